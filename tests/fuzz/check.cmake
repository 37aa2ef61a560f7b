# The whole of check mode (parse, item scan, program shape, checker) over
# arbitrary source text, seeded with the checker's fixtures.
vesk_fuzz_target(check ${PROJECT_SOURCE_DIR}/tests/programs/check
  ${PROJECT_SOURCE_DIR}/tests/fuzz/check_fuzz.cpp ${VESK_FUZZ_CORE_SOURCES})
