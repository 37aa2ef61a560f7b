# vesk0's lexer and parser over arbitrary input, seeded with its fixtures.
vesk_fuzz_target(vesk0 ${PROJECT_SOURCE_DIR}/tests/programs/vesk0
                 ${PROJECT_SOURCE_DIR}/tests/fuzz/vesk0_fuzz.cpp
                 ${PROJECT_SOURCE_DIR}/src/interp/common.cpp ${PROJECT_SOURCE_DIR}/src/interp/lexer.cpp
                 ${PROJECT_SOURCE_DIR}/src/interp/parser.cpp ${PROJECT_SOURCE_DIR}/src/interp/values.cpp
                 ${PROJECT_SOURCE_DIR}/src/interp/interp.cpp)
