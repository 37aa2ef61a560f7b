# Tasks and parallel loops under real threads: every fixture of
# tests/programs/tasks many times, pinned and on all CPUs; and the peak RSS
# of ten thousand spawns against one.
add_test(NAME tasks/race_runs
         COMMAND ${VESK_PYTHON} ${CMAKE_CURRENT_LIST_DIR}/race_runs.py $<TARGET_FILE:veskc>
                 ${CMAKE_CURRENT_LIST_DIR}/../programs/tasks ${CMAKE_BINARY_DIR}/tasks-race-scratch 50)
set_tests_properties(tasks/race_runs PROPERTIES TIMEOUT 1000)
add_test(NAME tasks/peak_rss
         COMMAND ${VESK_PYTHON} ${CMAKE_CURRENT_LIST_DIR}/peak_rss.py $<TARGET_FILE:veskc>
                 ${CMAKE_BINARY_DIR}/tasks-rss-scratch)
set_tests_properties(tasks/peak_rss PROPERTIES TIMEOUT 300)
