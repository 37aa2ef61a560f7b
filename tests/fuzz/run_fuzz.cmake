# Seeds a fresh corpus with every .vk file below SEEDS, then runs the fuzzer
# for RUNS inputs.  Any crash, sanitizer report or timeout fails the test.
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
file(GLOB_RECURSE seeds ${SEEDS}/*.vk)
set(i 0)
foreach(s ${seeds})
  math(EXPR i "${i} + 1")
  file(COPY_FILE ${s} ${WORK}/seed-${i}.vk)
endforeach()
execute_process(COMMAND ${FUZZER} -runs=${RUNS} -max_len=4096 -timeout=10 -rss_limit_mb=2048 ${WORK}
                RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "fuzzer ${FUZZER} failed (status ${rc})")
endif()
