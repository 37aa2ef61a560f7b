# The whole compile (check mode, code generation, image assembly in memory)
# over arbitrary source text, seeded with the fixtures of check mode and of
# code generation.
vesk_fuzz_target(compile ${PROJECT_SOURCE_DIR}/tests/programs
  ${PROJECT_SOURCE_DIR}/tests/fuzz/compile_fuzz.cpp ${VESK_FUZZ_CORE_SOURCES})
