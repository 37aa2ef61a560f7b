// Feeds arbitrary bytes to the whole compile as a main source file: every
// phase up to the finished image, which stays in memory.  Fatal errors unwind
// as VeskFatal; a crash, a sanitizer report or a hang is a finding.
#include <cstddef>
#include <cstdint>
#include <string>

#include "../support/compiler_state.h"
#include "driver/compile_phases.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    reset_compiler_state();
    // Stop compile_program after the checker; the later phases run below
    // without writing a file.
    mode_flags.CHECK_ONLY = 1;
    // Imports resolve below a folder that does not exist, so no input reads real files.
    mode_flags.SOURCE_DIR = "/nonexistent-vesk-fuzz/";
    try {
        compile_program(std::string(reinterpret_cast<const char*>(data), size), "");
        gate_mmio_builtins(program_tables.nodes);
        ByteBuf image = build_program_image();
        (void)image;
    } catch (const VeskFatal&) {
    }
    return 0;
}
