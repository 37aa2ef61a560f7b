// Fuzz entry for vesk0's lexer and parser: any bytes either parse or end in a
// syntax or load error; nothing may crash.  Built with -DVESK_FUZZ, the fatal
// paths throw VeskFatal instead of ending the process.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "interp/interp.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    interp_reset();
    std::string text(reinterpret_cast<const char*>(data), size);
    // Imports resolve next to this path, which names no directory, so every
    // import fails the same way on every machine.
    const char* path = "/nonexistent-vesk0-fuzz/input.vk";
    try {
        if (!utf8_well_formed(reinterpret_cast<const uint8_t*>(text.data()), static_cast<int64_t>(size)))
            return 0;
        Program program;
        parse_program(text.c_str(), static_cast<int64_t>(size), path, &program);
    } catch (VeskFatal&) {
    }
    return 0;
}
