# The lexer, the parser and the typing queries over arbitrary source text.
vesk_fuzz_target(front ${PROJECT_SOURCE_DIR}/tests/programs/front
  ${PROJECT_SOURCE_DIR}/tests/fuzz/front_fuzz.cpp
  ${PROJECT_SOURCE_DIR}/src/front/lexer.cpp ${PROJECT_SOURCE_DIR}/src/front/syntax_tree.cpp ${PROJECT_SOURCE_DIR}/src/front/type_syntax.cpp ${PROJECT_SOURCE_DIR}/src/front/expressions.cpp
  ${PROJECT_SOURCE_DIR}/src/front/statements.cpp ${PROJECT_SOURCE_DIR}/src/front/functions.cpp ${PROJECT_SOURCE_DIR}/src/front/declarations.cpp ${PROJECT_SOURCE_DIR}/src/front/const_expr.cpp
  ${PROJECT_SOURCE_DIR}/src/front/parse_file.cpp
  ${PROJECT_SOURCE_DIR}/src/types/type_codes.cpp ${PROJECT_SOURCE_DIR}/src/types/records.cpp ${PROJECT_SOURCE_DIR}/src/types/instances.cpp ${PROJECT_SOURCE_DIR}/src/types/name_tables.cpp
  ${PROJECT_SOURCE_DIR}/src/types/declared_types.cpp ${PROJECT_SOURCE_DIR}/src/types/expr_type.cpp ${PROJECT_SOURCE_DIR}/src/types/field_types.cpp ${PROJECT_SOURCE_DIR}/src/types/may_allocate.cpp
  ${PROJECT_SOURCE_DIR}/src/types/try_and_lists.cpp ${PROJECT_SOURCE_DIR}/src/types/lookups.cpp
  ${PROJECT_SOURCE_DIR}/src/driver/host.cpp ${PROJECT_SOURCE_DIR}/src/driver/path_helpers.cpp ${PROJECT_SOURCE_DIR}/src/driver/data_image_head.cpp
  ${PROJECT_SOURCE_DIR}/src/image/byte_writers.cpp ${PROJECT_SOURCE_DIR}/src/image/import_registry.cpp
  ${PROJECT_SOURCE_DIR}/src/codegen/lir/code_buffer.cpp)
