# Fuzz targets: each tests/fuzz/<name>.cmake calls vesk_fuzz_target.  A target
# is built by clang with libFuzzer, AddressSanitizer and UBSan from the given
# sources (-DVESK_FUZZ makes fatal errors unwind instead of exiting) and runs a
# bounded number of inputs, seeded with the fixture files of SEED_DIR.
option(VESK_FUZZ "Build and run the bounded fuzz targets" ON)
find_program(VESK_CLANGXX NAMES clang++ clang++-14)
# veskc's own sources for targets that exercise the compiler: everything but
# its main and the interpreter.
file(GLOB_RECURSE VESK_FUZZ_CORE_SOURCES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/src/*.cpp)
list(FILTER VESK_FUZZ_CORE_SOURCES EXCLUDE REGEX "/src/interp/|/src/driver/main\\.cpp$")
set(VESK_FUZZ_RUNS 20000 CACHE STRING "inputs each fuzz target runs in the test suite")

set(VESK_FUZZ_FLAGS -std=c++20 -g -O1 -DVESK_FUZZ -fno-sanitize-recover=all -I${PROJECT_SOURCE_DIR}/src)

# Each source is compiled once into an object that every target linking it
# shares, as its own build step, so the targets build in parallel and a
# change recompiles only what it touches.
function(vesk_fuzz_object src out_var)
  file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR} ${src})
  set(obj ${CMAKE_BINARY_DIR}/fuzz/obj/${rel}.o)
  get_property(done GLOBAL PROPERTY VESK_FUZZ_OBJ_${rel} SET)
  if(NOT done)
    set_property(GLOBAL PROPERTY VESK_FUZZ_OBJ_${rel} 1)
    get_filename_component(dir ${obj} DIRECTORY)
    add_custom_command(OUTPUT ${obj}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${dir}
      COMMAND ${VESK_CLANGXX} ${VESK_FUZZ_FLAGS} -fsanitize=fuzzer-no-link,address,undefined
              -MD -MF ${obj}.d -c ${src} -o ${obj}
      DEPENDS ${src} DEPFILE ${obj}.d WORKING_DIRECTORY ${PROJECT_SOURCE_DIR} VERBATIM)
  endif()
  set(${out_var} ${obj} PARENT_SCOPE)
endfunction()

function(vesk_fuzz_target name seed_dir)
  if(NOT VESK_FUZZ)
    return()
  endif()
  if(NOT VESK_CLANGXX)
    message(WARNING "clang++ not found: fuzz target ${name} is not built")
    return()
  endif()
  set(out ${CMAKE_BINARY_DIR}/fuzz/${name})
  set(objs)
  foreach(src ${ARGN})
    vesk_fuzz_object(${src} obj)
    list(APPEND objs ${obj})
  endforeach()
  add_custom_command(OUTPUT ${out}
    COMMAND ${VESK_CLANGXX} -fsanitize=fuzzer,address,undefined ${objs} -o ${out}
    DEPENDS ${objs} VERBATIM)
  add_custom_target(fuzz_${name} ALL DEPENDS ${out})
  add_test(NAME fuzz/${name}
           COMMAND ${CMAKE_COMMAND} -DFUZZER=${out} -DSEEDS=${seed_dir} -DRUNS=${VESK_FUZZ_RUNS}
                   -DWORK=${CMAKE_BINARY_DIR}/fuzz/${name}-corpus -P ${CMAKE_CURRENT_LIST_DIR}/run_fuzz.cmake)
endfunction()

file(GLOB VESK_FUZZ_FILES ${CMAKE_CURRENT_LIST_DIR}/*.cmake)
foreach(f ${VESK_FUZZ_FILES})
  get_filename_component(n ${f} NAME)
  if(NOT n STREQUAL "tests.cmake" AND NOT n STREQUAL "run_fuzz.cmake")
    include(${f})
  endif()
endforeach()
