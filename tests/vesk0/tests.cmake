# vesk0 against inputs no static fixture can hold: a generated program with
# very many declarations, FIFOs as source files, and standard output that
# cannot be written.  Each case is one test of hostile_inputs.py.
foreach(case many_functions fifo_main fifo_import stdout_full stdout_closed)
  add_test(NAME vesk0/hostile/${case}
           COMMAND ${VESK_PYTHON} ${CMAKE_CURRENT_LIST_DIR}/hostile_inputs.py
                   --vesk0 $<TARGET_FILE:vesk0> ${case})
  set_tests_properties(vesk0/hostile/${case} PROPERTIES ENVIRONMENT "ASAN_OPTIONS=detect_leaks=0")
endforeach()
