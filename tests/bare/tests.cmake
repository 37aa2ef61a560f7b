# Bare-metal images booted under QEMU (qemu-system-x86_64, TCG, serial on a
# file): every .vk under tests/bare/programs is one boot fixture, and three
# cases check the --boot image, the size limit and that no bare image holds
# a syscall instruction.  Without qemu the boot tests report themselves
# skipped (status 77); the two cases that need no machine always run.
file(GLOB VESK_BARE_PROGRAMS CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/programs/*.vk)
set(VESK_BARE_TESTS)
foreach(f ${VESK_BARE_PROGRAMS})
  get_filename_component(name ${f} NAME)
  add_test(NAME bare/${name}
           COMMAND ${VESK_PYTHON} ${CMAKE_CURRENT_LIST_DIR}/boot_run.py --veskc $<TARGET_FILE:veskc> ${f})
  list(APPEND VESK_BARE_TESTS bare/${name})
endforeach()
foreach(c boot-image too-large no-syscall)
  add_test(NAME bare/${c}
           COMMAND ${VESK_PYTHON} ${CMAKE_CURRENT_LIST_DIR}/boot_run.py --veskc $<TARGET_FILE:veskc> --case ${c})
  list(APPEND VESK_BARE_TESTS bare/${c})
endforeach()
set_tests_properties(${VESK_BARE_TESTS} PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 300)
