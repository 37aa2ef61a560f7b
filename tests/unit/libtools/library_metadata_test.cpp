// The ".vesk" metadata texts and the SysV symbol hash.
#include <gtest/gtest.h>

#include "base/base.h"
#include "libtools/libtools.h"

namespace {

// Each row sets up the library globals through set_up_library and gives the exact text
// write_library_metadata must return; lib_name uses an empty string for "none", while libver and
// abi use nullptr.
struct MetadataCase {
    const char* what;
    const char* lib_name;  // libname= (empty: none)
    const char* libver;    // libver= (nullptr: none)
    const char* abi;       // abi= (nullptr: the default tag)
    const char* output;    // the shared output's path
    const char* expected;  // write_library_metadata()
};

// The rows show these rules: the soname carries only the major number ("1.2.3" gives libzed.so.1,
// "007.0.10" gives libq.so.7), there is no version line without libver, and an empty lib_name is
// taken from the output path ("out/libfoo.so" gives foo).
const MetadataCase FULL_CASES[] = {
    {"name and version", "zed", "1.2.3", nullptr, "build/libzed.so",
     "vesk=1\nabi=vesk-abi-1\nname=zed\nversion=1.2.3\nsoname=libzed.so.1\ntarget=x86_64-linux\n"},
    {"name without a version has no version line", "zed", nullptr, nullptr, "build/libzed.so",
     "vesk=1\nabi=vesk-abi-1\nname=zed\nsoname=libzed.so\ntarget=x86_64-linux\n"},
    {"name and soname from the output path", "", nullptr, nullptr, "out/libfoo.so",
     "vesk=1\nabi=vesk-abi-1\nname=foo\nsoname=libfoo.so\ntarget=x86_64-linux\n"},
    {"version numbers without leading zeros, and an abi tag", "q", "007.0.10", "local.2", "libq.so",
     "vesk=1\nabi=local.2\nname=q\nversion=7.0.10\nsoname=libq.so.7\ntarget=x86_64-linux\n"},
    {"UTF-8 names pass", "\xc3\xa9t\xc3\xa9", nullptr, nullptr, "x.so",
     "vesk=1\nabi=vesk-abi-1\nname=\xc3\xa9t\xc3\xa9\nsoname=lib\xc3\xa9t\xc3\xa9.so\ntarget=x86_64-linux\n"},
};

// Both globals are reset first so that one case cannot carry name, version or ABI into the next;
// library_output_names runs last because the soname it derives reads the name, version and output
// path set above.
void set_up_library(const MetadataCase& c) {
    mode_flags = ModeFlags{};
    library_names = LibraryNames{};
    mode_flags.OUTPUT_SHARED = 1;
    mode_flags.LIB_NAME = c.lib_name;
    if (c.libver) parse_libver(c.libver);
    if (c.abi) mode_flags.ABI_TAG = c.abi;
    mode_flags.SHARED_OUTPUT_NAME = c.output;
    library_output_names();
}

TEST(LibraryMetadata, FullForm) {
    for (const MetadataCase& c : FULL_CASES) {
        set_up_library(c);
        // c.what labels the failing row, since all cases share one test.
        EXPECT_EQ(write_library_metadata(), c.expected) << c.what;
    }
}

TEST(LibraryMetadata, ShortForm) {
    mode_flags = ModeFlags{};
    library_names = LibraryNames{};
    // The short form has only the vesk, abi and target lines, and the abi falls back to vesk-abi-1
    // when ABI_TAG is unset.
    EXPECT_EQ(write_short_library_metadata(), "vesk=1\nabi=vesk-abi-1\ntarget=x86_64-linux\n");
    mode_flags.ABI_TAG = "local.2";
    EXPECT_EQ(write_short_library_metadata(), "vesk=1\nabi=local.2\ntarget=x86_64-linux\n");
    // A program build never names a library, whatever the settings.
    mode_flags.LIB_NAME = "zed";
    // Even with a name and a parsed version in the globals, the short form must leave out name,
    // version and soname.
    parse_libver("1.2.3");
    EXPECT_EQ(write_short_library_metadata(), "vesk=1\nabi=local.2\ntarget=x86_64-linux\n");
}

// EXPECT_EXIT runs the block in a child process, so the exit on bad bytes does not end the test
// run; each name is malformed UTF-8 in a different way, one of them cut short at its end.
TEST(LibraryMetadata, InvalidUtf8NameEndsTheRun) {
    const char* bad_names[] = {"\xff", "a\xc0\xafz", "\xed\xa0\x80", "\xf4\x90\x80\x80", "tail\xe2\x82"};
    for (const char* name : bad_names) {
        // The expected text stays empty because the process must exit before any text is returned.
        MetadataCase c = {"", name, nullptr, nullptr, "libx.so", ""};
        EXPECT_EXIT(
            {
                set_up_library(c);
                write_library_metadata();
            },
            testing::ExitedWithCode(1), "^veskc: invalid UTF-8 in bytes\n$")
            << "name bytes of length " << strlen(name);
    }
    // A bad output path reaches the text through the derived name and soname.
    MetadataCase from_path = {"", "", nullptr, nullptr, "out/lib\xfe.so", ""};
    // Here lib_name is empty, so the bad byte enters only through the name and soname derived from
    // the output path.
    EXPECT_EXIT(
        {
            set_up_library(from_path);
            write_library_metadata();
        },
        testing::ExitedWithCode(1), "^veskc: invalid UTF-8 in bytes\n$");
}

// The empty name hashes to 0, and the high-byte rows show that bytes are taken as unsigned values
// 0..255.
TEST(LibraryMetadata, SysvHash) {
    struct HashCase {
        std::string name;
        uint32_t expected;
    };
    const HashCase cases[] = {
        {"", 0},
        {"printf", 0x077905A6},
        {"libzed.so.1", 0x0B277C11},
        {"vesk-abi-1", 0x0E304891},
        {"abcdefghijklmnopqrstuvwxyz", 0x08D1E00A},  // the high nibble folds back many times
        {"\xff\xfe\xfd\xfc\xfb\xfa\xf9\xf8", 0x0EDCCA78},  // bytes count as 0..255
    };
    for (const HashCase& c : cases) {
        EXPECT_EQ(elf_sysv_hash(c.name), c.expected) << "name '" << c.name << "'";
        // Every result must stay below 0x10000000, so the top four bits are always clear, whatever
        // the input.
        EXPECT_LT(elf_sysv_hash(c.name), 0x10000000u);
    }
}

}  // namespace
