// The image readers of --lib-info and --lib-check over damaged images.  The
// first input byte picks a well-formed starting image (or none: the rest of
// the input is the image), the next two a length to cut it to, and every
// further three bytes overwrite one byte (a 16-bit offset and the value), so
// the mutations reach the fields behind the magic numbers.  Every reader
// must end with a result or a fatal message, never read outside the image.
#include <cstddef>
#include <cstdint>
#include <string>

#include "../unit/libtools/image_builders.h"
#include "driver/host.h"
#include "libtools/libtools.h"

static std::string starting_image(uint8_t choice) {
    switch (choice % 4) {
    case 1: {
        ElfSpec s;
        s.strings = {"libc.so.6", "libdep.so.1", "libme.so.1"};
        s.dynamic = {{1, 1}, {1, 11}, {14, 23}};
        s.with_sections = true;
        s.metadata = "vesk=1\nabi=vesk-abi-1\nname=me\nsoname=libme.so.1\ntarget=x86_64-linux\n";
        return build_elf(s);
    }
    case 2:
        return build_macho(0x0100000C, {{0x19, ""}, {0xD, "@rpath/libme.1.dylib"}, {0xC, "/usr/lib/libSystem.B.dylib"},
                                        {0x80000018, "libweak.dylib"}});
    case 3: {
        PeSpec s;
        s.dll_name = "libme.dll";
        s.imports = {"kernel32.dll", "libdep.dll"};
        return build_pe(s);
    }
    default:
        return "";
    }
}

template <class F>
static void guarded(F body) {
    try {
        body();
    } catch (const VeskFatal&) {
    }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 3) return 0;
    std::string image = starting_image(data[0]);
    size_t at = 1;
    if (image.empty()) {
        image.assign(reinterpret_cast<const char*>(data + 1), size - 1);
    } else {
        size_t cut = size_t(data[1]) | size_t(data[2]) << 8;
        if (cut != 0 && cut < image.size()) image.resize(cut);
        for (at = 3; at + 3 <= size && !image.empty(); at += 3) {
            size_t offset = (size_t(data[at]) | size_t(data[at + 1]) << 8) % image.size();
            image[offset] = char(data[at + 2]);
        }
    }
    guarded([&] { lib_info_report(image); });
    guarded([&] { image_identity(image); });
    guarded([&] { image_abi(image); });
    std::vector<std::string> needed;
    std::string name;
    guarded([&] { elf_needed_libraries(image, needed, name); });
    guarded([&] { macho_needed_libraries(image, needed, name); });
    guarded([&] { pe_needed_libraries(image, needed); });
    return 0;
}
