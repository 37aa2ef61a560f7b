/*
 * Checks UTF-8, builds the key=value metadata text for the .vesk section, and computes the SysV
 * ELF hash of a name. The full metadata form takes its version and SONAME from library_names, so
 * those must be set before it is called.
 */
#include "base/base.h"
#include "libtools/libtools.h"

static const char* METADATA_TARGET_LINE = "target=x86_64-linux\n";

bool is_valid_utf8(const std::string& text) {
    size_t i = 0;
    while (i < text.size()) {
        uint8_t lead = uint8_t(text[i]);
        // The lead byte fixes the sequence length. For example, 0xE2 has top nibble 0xE and length
        // 3. A stray continuation byte (0x80 to 0xBF) or any lead of 0xF8 and above gives 0 and
        // fails.
        size_t length = lead < 0x80           ? 1
                        : (lead >> 5) == 0x6  ? 2
                        : (lead >> 4) == 0xE  ? 3
                        : (lead >> 3) == 0x1E ? 4
                                              : 0;
        if (length == 0 || i + length > text.size()) return false;
        uint32_t code_point = length == 1 ? lead : length == 2 ? (lead & 0x1F) : length == 3 ? (lead & 0x0F) : (lead & 0x07);
        for (size_t k = 1; k < length; k++) {
            uint8_t next = uint8_t(text[i + k]);
            if ((next & 0xC0) != 0x80) return false;
            code_point = (code_point << 6) | (next & 0x3F);
        }
        // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
        static const uint32_t smallest[5] = {0, 0, 0x80, 0x800, 0x10000};
        // smallest is indexed by length. For example, the two-byte form C0 80 decodes to 0, which
        // is below 0x80, so it is refused as overlong.
        if (code_point < smallest[length] || code_point > 0x10FFFF) return false;
        if (code_point >= 0xD800 && code_point <= 0xDFFF) return false;
        i += length;
    }
    return true;
}

std::string write_library_metadata() {
    const LibVersion& v = library_names.version;
    std::string text = "vesk=1\n";
    text += "abi=" + mode_flags.ABI_TAG + "\n";
    text += "name=" + library_base_name() + "\n";
    if (v.set)
        text += "version=" + std::to_string(v.major) + "." + std::to_string(v.minor) + "." +
                std::to_string(v.patch) + "\n";
    text += "soname=" + library_names.SONAME + "\n";
    text += METADATA_TARGET_LINE;
    // The name and soname come from the command line and the output path.
    if (!is_valid_utf8(text)) die(MSG_INVALID_UTF8);
    return text;
}

std::string write_short_library_metadata() {
    return "vesk=1\nabi=" + mode_flags.ABI_TAG + "\n" + METADATA_TARGET_LINE;
}

uint32_t elf_sysv_hash(const std::string& name) {
    uint32_t h = 0;
    for (char c : name) {
        // Example: "a" gives h = 0x61. Once bits 28 to 31 fill, g folds them into bits 4 to 7 and
        // then clears them.
        h = (h << 4) + uint8_t(c);
        uint32_t g = h & 0xF0000000u;
        if (g != 0) h = (h ^ (g >> 24)) & 0x0FFFFFFFu;
    }
    return h;
}
