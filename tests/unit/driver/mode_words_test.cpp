/*
 * Checks how target and setting words fold into the global mode_flags. flags_after resets the
 * flags to their defaults, applies the words in the given order and returns a copy. When target
 * words are combined, the last one decides the image base: for example, "windows" then "shared"
 * gives 0, while "shared" then "windows" gives 0x140000000. The final case checks that a
 * 63-character ABI tag containing '.', '_', '-', an upper-case letter and a digit is kept exactly
 * as given.
 */
#include <gtest/gtest.h>

#include "../../support/fatal.h"
#include "driver/driver.h"

static ModeFlags flags_after(const std::vector<std::string>& words) {
    mode_flags = ModeFlags{};
    for (const std::string& w : words) apply_mode_word(w);
    return mode_flags;
}

TEST(ModeWords, FlagsAndImageBase) {
    struct Case {
        std::vector<std::string> words;
        uint64_t base;
    } cases[] = {{{}, 0x400000},
                 {{"bare"}, 0x8000},
                 {{"windows"}, 0x140000000},
                 {{"windows-gui"}, 0x140000000},
                 {{"macos-arm64"}, 0x400000},
                 {{"macos-x86-64"}, 0x10000000},
                 {{"shared"}, 0},
                 {{"shared-macos-arm64"}, 0x400000},
                 {{"shared-windows"}, 0x140000000},
                 {{"windows", "shared"}, 0},
                 {{"shared", "windows"}, 0x140000000},
                 {{"windows", "macos-x86-64"}, 0x10000000},
                 {{"macos-x86-64", "windows"}, 0x140000000}};
    // With no words the base is the default 0x400000.
    for (const Case& c : cases) EXPECT_EQ(flags_after(c.words).IMAGE_BASE, c.base);

    // The three code-generation words each set their own flag, so the sum is 3 only if all of them
    // took effect.
    ModeFlags m = flags_after({"lir", "no-idioms", "opt"});
    EXPECT_EQ(m.MODE_LIR + m.MODE_NO_IDIOMS + m.MODE_OPT, 3);
    m = flags_after({"windows-gui"});
    EXPECT_EQ(m.TARGET_WINDOWS, 1);
    EXPECT_EQ(m.TARGET_WINDOWS_GUI, 1);
    m = flags_after({"shared-windows"});
    EXPECT_EQ(m.TARGET_WINDOWS + m.OUTPUT_SHARED + m.OUTPUT_SHARED_WINDOWS, 3);
    m = flags_after({"shared-macos-arm64"});
    EXPECT_EQ(m.TARGET_MACOS_ARM64 + m.OUTPUT_SHARED, 2);
}

TEST(ModeWords, SettingWords) {
    // An empty value after "libname=" leaves LIB_NAME empty. A later "abi=" replaces an earlier
    // one, so v3 wins over v2.
    ModeFlags m = flags_after({"libname=", "icon=app.ico", "abi=v2", "abi=v3"});
    EXPECT_EQ(m.LIB_NAME, "");
    EXPECT_EQ(m.ICON_PATH, "app.ico");
    EXPECT_EQ(m.ABI_TAG, "v3");
    // With no abi word, the tag is the default text.
    EXPECT_EQ(flags_after({}).ABI_TAG, "vesk-abi-1");
    std::string tag63(63, 'a');
    tag63[5] = '.';
    tag63[6] = '_';
    tag63[7] = '-';
    tag63[8] = 'Z';
    tag63[9] = '9';
    EXPECT_EQ(flags_after({"abi=" + tag63}).ABI_TAG, tag63);
}
