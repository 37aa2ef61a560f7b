/*
 * Parses the compile form's optional words into mode_flags. Target words set their family flag and
 * image base, the lib words set the library name and version, and the icon and abi values are
 * checked. Words apply in command-line order, so a later word's IMAGE_BASE replaces an earlier
 * one's.
 */
#include "driver/driver.h"
#include "libtools/libtools.h"

// Accepts 1 to 63 characters, each an ASCII letter, digit, dot, underscore or hyphen: 'v1.2-x'
// passes, while 'a b' fails on the space.
static bool abi_tag_valid(const std::string& tag) {
    if (tag.empty() || tag.size() > 63) return false;
    for (char c : tag) {
        bool ok = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                  c == '.' || c == '_' || c == '-';
        if (!ok) return false;
    }
    return true;
}

static void apply_lib_word(const std::string& value) {
    size_t at = value.rfind('@');
    if (at == std::string::npos || at == 0) {
        mode_flags.LIB_NAME = value;
        return;
    }
    mode_flags.LIB_NAME = substring(value, 0, int64_t(at));
    parse_libver(substring_from(value, int64_t(at) + 1));
}

void apply_mode_word(const std::string& word) {
    ModeFlags& m = mode_flags;
    if (word == "lir") {
        m.MODE_LIR = 1;
    } else if (word == "no-idioms") {
        m.MODE_NO_IDIOMS = 1;
    } else if (word == "opt") {
        m.MODE_OPT = 1;
    } else if (word == "bare") {
        m.TARGET_BARE = 1;
        m.IMAGE_BASE = 0x8000;
    } else if (word == "windows") {
        m.TARGET_WINDOWS = 1;
        m.IMAGE_BASE = 0x140000000;
    } else if (word == "windows-gui") {
        m.TARGET_WINDOWS = 1;
        m.TARGET_WINDOWS_GUI = 1;
        m.IMAGE_BASE = 0x140000000;
    } else if (word == "macos-arm64") {
        m.TARGET_MACOS_ARM64 = 1;
        m.IMAGE_BASE = 0x400000;
    } else if (word == "macos-x86-64") {
        m.TARGET_MACOS_X64 = 1;
        m.IMAGE_BASE = 0x10000000;
    } else if (word == "shared") {
        m.OUTPUT_SHARED = 1;
        m.IMAGE_BASE = 0;
    } else if (word == "shared-macos-arm64") {
        m.OUTPUT_SHARED = 1;
        m.TARGET_MACOS_ARM64 = 1;
        m.IMAGE_BASE = 0x400000;
    } else if (word == "shared-windows") {
        m.TARGET_WINDOWS = 1;
        m.OUTPUT_SHARED = 1;
        m.OUTPUT_SHARED_WINDOWS = 1;
        m.IMAGE_BASE = 0x140000000;
    } else if (starts_with(word, "libver=")) {
        parse_libver(substring_from(word, 7));
    } else if (starts_with(word, "libname=")) {
        m.LIB_NAME = substring_from(word, 8);
    } else if (starts_with(word, "lib=")) {
        apply_lib_word(substring_from(word, 4));
    } else if (starts_with(word, "icon=")) {
        std::string path = substring_from(word, 5);
        if (path.empty()) die("veskc: icon= needs a path");
        m.ICON_PATH = path;
    } else if (starts_with(word, "abi=")) {
        std::string tag = substring_from(word, 4);
        if (!abi_tag_valid(tag)) die("veskc: invalid abi tag");
        m.ABI_TAG = tag;
    } else {
        die("veskc: unknown mode word");
    }
}

// Counts the four family flags, not the words. 'windows shared-windows' sets TARGET_WINDOWS twice,
// counts as one family and passes.
void check_target_words() {
    const ModeFlags& m = mode_flags;
    int families = int(m.TARGET_BARE != 0) + int(m.TARGET_WINDOWS != 0) +
                   int(m.TARGET_MACOS_ARM64 != 0) + int(m.TARGET_MACOS_X64 != 0);
    if (families > 1 || (m.TARGET_BARE && m.OUTPUT_SHARED)) die("veskc: conflicting target words");
}
