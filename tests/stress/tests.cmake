# The stress table: hostile inputs written while the test runs (see stress.py).
add_test(NAME stress/check_hostile_inputs
         COMMAND ${VESK_PYTHON} ${CMAKE_CURRENT_LIST_DIR}/stress.py $<TARGET_FILE:veskc>
                 ${CMAKE_BINARY_DIR}/stress-scratch $<IF:$<BOOL:${VESK_SANITIZE}>,sanitized,plain>)
set_tests_properties(stress/check_hostile_inputs PROPERTIES TIMEOUT 1200)
