# The lexer, the parser and the typing queries over arbitrary source text.
vesk_fuzz_target(front ${PROJECT_SOURCE_DIR}/tests/programs/front
  ${PROJECT_SOURCE_DIR}/tests/fuzz/front_fuzz.cpp ${VESK_FUZZ_CORE_SOURCES})
