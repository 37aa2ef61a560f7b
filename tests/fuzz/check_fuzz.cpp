// Feeds arbitrary bytes to `veskc --check` as a main source file: every phase
// up to and including the checker.  Fatal errors unwind as VeskFatal; a crash,
// a sanitizer report or a hang is a finding.
#include <cstddef>
#include <cstdint>
#include <string>

#include "../support/compiler_state.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    reset_compiler_state();
    mode_flags.CHECK_ONLY = 1;
    // Imports resolve below a folder that does not exist, so no input reads real files.
    mode_flags.SOURCE_DIR = "/nonexistent-vesk-fuzz/";
    try {
        compile_program(std::string(reinterpret_cast<const char*>(data), size), "");
    } catch (const VeskFatal&) {
    }
    return 0;
}
