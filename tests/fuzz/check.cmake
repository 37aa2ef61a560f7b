# The whole of check mode (parse, item scan, program shape, checker) over
# arbitrary source text, seeded with the checker's fixtures.
file(GLOB_RECURSE VESK_CHECK_FUZZ_SOURCES ${PROJECT_SOURCE_DIR}/src/*.cpp)
list(FILTER VESK_CHECK_FUZZ_SOURCES EXCLUDE REGEX "/src/interp/|/src/driver/main\\.cpp$|/src/types/f64_operand\\.cpp$")
vesk_fuzz_target(check ${PROJECT_SOURCE_DIR}/tests/programs/check
  ${PROJECT_SOURCE_DIR}/tests/fuzz/check_fuzz.cpp ${VESK_CHECK_FUZZ_SOURCES})
