# Instruction checks of code generation: every .vk under
# tests/programs/codegen/asm is compiled, its functions disassembled and
# matched against the expectations in its leading comments.
file(GLOB VESK_ASMCHECKS CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/programs/codegen/asm/*.vk)
foreach(f ${VESK_ASMCHECKS})
  get_filename_component(name ${f} NAME)
  add_test(NAME asmcheck/${name}
           COMMAND ${VESK_PYTHON} ${CMAKE_CURRENT_SOURCE_DIR}/asmcheck/asmcheck.py --veskc $<TARGET_FILE:veskc> ${f})
endforeach()
