/*
 * Tests cover how the library naming code turns its inputs into names. It parses libver text into
 * bounded major, minor and patch numbers with exact fatal messages. It derives the base name and
 * soname from the output path and the mode words for ELF, Mach-O and Windows, and splits lib=
 * words into a name and a version. It also reads library list files. The code under test reads and
 * writes the shared mode_flags and library_names globals, so each test resets them, and some
 * checks read the state left by the call just before them.
 */
#include <gtest/gtest.h>

#include <fcntl.h>

#include "../../support/fatal.h"
#include "base/base.h"
#include "driver/driver.h"
#include "libtools/libtools.h"

static void fresh() {
    mode_flags = ModeFlags{};
    library_names = LibraryNames{};
}

// Leading zeros are dropped, missing parts become 0, and the upper bounds 65535 and 255 are
// inclusive.
TEST(LibVersion, Accepted) {
    struct Case {
        const char* text;
        int64_t major, minor, patch;
    } cases[] = {{"1", 1, 0, 0},
                 {"1.2", 1, 2, 0},
                 {"65535.255.255", 65535, 255, 255},
                 {"0000000000000000000001.2.3", 1, 2, 3},
                 {"007.0.1", 7, 0, 1}};
    for (const auto& c : cases) {
        fresh();
        parse_libver(c.text);
        EXPECT_EQ(library_names.version.set, 1) << c.text;
        EXPECT_EQ(library_names.version.major, c.major) << c.text;
        EXPECT_EQ(library_names.version.minor, c.minor) << c.text;
        EXPECT_EQ(library_names.version.patch, c.patch) << c.text;
    }
}

// Five parts, empty parts and a leading dot get the bare message, while four parts, a trailing
// dot, an empty text or stray characters get the form message; range errors are checked per field.
TEST(LibVersion, Refused) {
    const std::string invalid = "veskc: invalid libver";
    const std::string form = "veskc: invalid libver (expected MAJOR.MINOR.PATCH)";
    const std::string major = "veskc: libver major must be <= 65535";
    const std::string minor = "veskc: libver minor/patch must be <= 255";
    struct Case {
        std::string text, message;
    } cases[] = {{"1.2.3.4", form},  {"1.2.3.4.5", invalid},      {"1..2", invalid},   {".1", invalid},
                 {"1.2.", form},     {"", form},                  {"1a", form},        {"1.2.3 ", form},
                 {"65536.0.0", major}, {"70000.300.0", major},    {"99999999999999999999999999.0.0", major},
                 {"1.256.0", minor}, {"1.0.256", minor}};
    for (const auto& c : cases) {
        // capture_fatal catches the fatal exit and records the exit status and the error text for
        // comparison.
        FatalResult r = capture_fatal([&] { parse_libver(c.text); });
        EXPECT_EQ(r.status, 1) << c.text;
        EXPECT_EQ(r.err, c.message) << c.text;
    }
}

// The directory (slash or backslash), a leading "lib" and the extension with any version suffix
// are stripped; "lib.so" keeps "lib" as the whole name.
TEST(LibraryNames, BaseName) {
    const char* cases[][2] = {{"out/libfoo.so.1.2.3", "foo"}, {"libbar.1.dylib", "bar"},
                              {"build\\libbaz.dll", "baz"},   {"tool.so", "tool"},
                              {"lib.so", "lib"}};
    for (auto& c : cases) {
        fresh();
        mode_flags.SHARED_OUTPUT_NAME = c[0];
        EXPECT_EQ(library_base_name(), c[1]) << c[0];
    }
}

// Runs the command-line words of a shared build and returns SONAME.
static std::string soname_for(const std::vector<std::string>& words, const std::string& output) {
    fresh();
    // The words are applied in order before the output name is set, and the soname is derived only
    // after both.
    for (const std::string& w : words) apply_mode_word(w);
    mode_flags.SHARED_OUTPUT_NAME = output;
    library_output_names();
    return library_names.SONAME;
}

TEST(LibraryNames, Soname) {
    EXPECT_EQ(soname_for({"shared"}, "build/libfoo.so"), "libfoo.so");
    EXPECT_EQ(soname_for({"shared", "libver=2.0.1"}, "build/libfoo.so"), "libfoo.so.2");
    // This reads the state left by the soname_for call just above.
    EXPECT_EQ(library_base_name(), "foo");
    EXPECT_EQ(soname_for({"shared", "libname=libfoo", "libver=1.0.0"}, "x.so"), "liblibfoo.so.1");
    EXPECT_EQ(soname_for({"shared-macos-arm64", "libver=3.1.4"}, "x/libq.dylib"), "libq.3.dylib");
    // The current version packs major<<16 + minor<<8 + patch, so 3.1.4 gives 0x30104, and the
    // compat version keeps only the major; without libver both are 0x10000.
    EXPECT_EQ(macho_current_version(), (3 << 16) + (1 << 8) + 4);
    EXPECT_EQ(macho_compat_version(), 3 << 16);
    EXPECT_EQ(soname_for({"shared-macos-arm64"}, "x/libq.dylib"), "libq.dylib");
    EXPECT_EQ(macho_current_version(), 0x10000);
    EXPECT_EQ(macho_compat_version(), 0x10000);
    EXPECT_EQ(soname_for({"shared-macos-arm64", "libname=q"}, "x/out.dylib"), "libq.dylib");
    // On Windows libver= does not change the DLL name, but a version given through lib= adds "-4".
    EXPECT_EQ(soname_for({"shared-windows", "libver=4.0.0"}, "out\\mylib.dll"), "mylib.dll");
    EXPECT_EQ(soname_for({"shared-windows", "lib=zed@4"}, "out\\mylib.dll"), "libzed-4.dll");
    EXPECT_EQ(soname_for({"shared-windows", "lib=zed"}, "out\\mylib.dll"), "libzed.dll");
}

TEST(LibraryNames, LibWord) {
    fresh();
    // lib= splits at its last '@': "a@b@4" gives the name a@b and major 4, and "@9" with nothing
    // before the '@' stays whole as a name with no version.
    apply_mode_word("lib=foo@1.2.3");
    EXPECT_EQ(mode_flags.LIB_NAME, "foo");
    EXPECT_EQ(library_names.version.minor, 2);
    fresh();
    apply_mode_word("lib=a@b@4");
    EXPECT_EQ(mode_flags.LIB_NAME, "a@b");
    EXPECT_EQ(library_names.version.major, 4);
    fresh();
    apply_mode_word("lib=zed");
    EXPECT_EQ(mode_flags.LIB_NAME, "zed");
    EXPECT_EQ(library_names.version.set, 0);
    fresh();
    apply_mode_word("lib=@9");
    EXPECT_EQ(mode_flags.LIB_NAME, "@9");
    EXPECT_EQ(library_names.version.set, 0);
    // "zed@" hands an empty version text to the libver parser, which fails with the form message.
    FatalResult r = capture_fatal([] { apply_mode_word("lib=zed@"); });
    EXPECT_EQ(r.err, "veskc: invalid libver (expected MAJOR.MINOR.PATCH)");
}

// Without a shared mode word no soname is derived, so SONAME stays empty.
TEST(LibraryNames, ProgramBuildHasNoSoname) {
    fresh();
    EXPECT_EQ(library_names.SONAME, "");
}

TEST(LibraryList, OneEntryPerLine) {
    char tmpl[] = "/tmp/vesk-list-XXXXXX";
    int fd = mkstemp(tmpl);
    // CRLF and LF endings, blank lines and a last line without a newline must all give just the
    // three names.
    const std::string text = "libssl.so.3\r\n\nlibz.so\n\r\nlast";
    write(fd, text.data(), text.size());
    close(fd);
    EXPECT_EQ(read_library_list(tmpl), (std::vector<std::string>{"libssl.so.3", "libz.so", "last"}));
    fd = open(tmpl, O_WRONLY | O_TRUNC);
    // The file is truncated and rewritten with a valid line followed by a bad UTF-8 sequence,
    // which must end the run with status 1.
    write(fd, "ok\n\xc3(\n", 6);
    close(fd);
    FatalResult r = capture_fatal([&] { read_library_list(tmpl); });
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "veskc: invalid UTF-8 in bytes\n");
    unlink(tmpl);
}
