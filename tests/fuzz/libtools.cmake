# The library tools' image readers over damaged ELF, Mach-O and PE images;
# the target builds its own starting images, so it needs no seed files.
vesk_fuzz_target(libtools ${PROJECT_SOURCE_DIR}/tests/programs/libtools
  ${PROJECT_SOURCE_DIR}/tests/fuzz/libtools_fuzz.cpp ${VESK_FUZZ_CORE_SOURCES})
