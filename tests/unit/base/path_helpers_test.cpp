/*
 * Checks the string and path helpers on edge inputs: empty strings, UTF-8 text, both slash kinds,
 * version suffixes and dot segments. Most tests loop over input/output pairs and print the input
 * when a case fails.
 */
#include <gtest/gtest.h>

#include "../../support/fatal.h"
#include "base/base.h"

// A cut point equal to the length, or a range whose start is at or past its end, gives an empty
// string.
TEST(PathHelpers, StartsWithAndSubstrings) {
    EXPECT_TRUE(starts_with("", ""));
    EXPECT_TRUE(starts_with("lib", ""));
    EXPECT_FALSE(starts_with("li", "lib"));
    EXPECT_TRUE(starts_with("libz", "lib"));
    EXPECT_EQ(substring_from("abc", 3), "");
    EXPECT_EQ(substring_from("abc", 1), "bc");
    EXPECT_EQ(substring("abcdef", 1, 4), "bcd");
    EXPECT_EQ(substring("abc", 2, 2), "");
    EXPECT_EQ(substring("abc", 2, 1), "");
}

TEST(PathHelpers, CutInsideCharacterIsFatal) {
    // "é" is two bytes; cutting after its first byte would leave invalid UTF-8.
    FatalResult r = capture_fatal([] { substring_from("\xc3\xa9x", 1); });
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "veskc: invalid UTF-8 in bytes\n");
    // Cutting at offset 2 ends on a character boundary, so the two-byte character comes back
    // whole.
    EXPECT_EQ(substring("\xc3\xa9x", 0, 2), "\xc3\xa9");
}

struct Case {
    const char* in;
    const char* out;
};

TEST(PathHelpers, Basename) {
    const Case cases[] = {{"a\\b/c", "c"}, {"a/b\\c", "c"}, {"dir/", ""}, {"name", "name"}, {"", ""}};
    for (const Case& c : cases) EXPECT_EQ(path_basename(c.in), c.out) << c.in;
}

TEST(PathHelpers, StripSuffix) {
    EXPECT_EQ(strip_suffix("libz.so", ".so"), "libz");
    EXPECT_EQ(strip_suffix("libz.so", ".dll"), "libz.so");
    EXPECT_EQ(strip_suffix("so", ".so"), "so");
    EXPECT_EQ(strip_suffix("x", ""), "x");
}

TEST(PathHelpers, StripVersionSuffix) {
    // Besides plain version numbers such as "libx.so.1.2" losing both parts, the table pins the
    // borderline cases: "libfoo2", ".5" and "a.b" stay unchanged, while "lib.a2" drops ".a2".
    const Case cases[] = {{"libssl.so.3", "libssl.so"}, {"x.1", "x"},        {"libx.so.1.2", "libx.so"},
                          {"libfoo2", "libfoo2"},        {".5", ".5"},       {"lib.a2", "lib"},
                          {"", ""},                      {"a.b", "a.b"}};
    for (const Case& c : cases) EXPECT_EQ(strip_version_suffix(c.in), c.out) << c.in;
}

TEST(PathHelpers, DirOf) {
    // Dot segments are resolved before the cut, so "./a/../b/main.vk" gives "b/". A backslash is
    // not a separator for dir_of, unlike for path_basename.
    const Case cases[] = {{"main.vk", ""},  {"src/main.vk", "src/"},    {"/main.vk", "/"},
                          {"./a/../b/main.vk", "b/"}, {"dir\\main.vk", ""}, {"./main.vk", ""},
                          {"../x/m.vk", "../x/"}};
    for (const Case& c : cases) EXPECT_EQ(dir_of(c.in), c.out) << c.in;
}

TEST(PathHelpers, NormalizePath) {
    // Dot segments are resolved on the text alone. A ".." above the start of a relative path is
    // kept ("a/../../b" gives "../b"), "/.." stays at the root, a trailing slash survives, and
    // multibyte names pass through unchanged.
    const Case cases[] = {{"a/b/../c", "a/c"}, {"a//b/./c/", "a/b/c/"}, {"../x", "../x"},
                          {"a/../../b", "../b"}, {"./", ""},           {".", ""},
                          {"/", "/"},           {"/a/../", "/"},        {"", ""},
                          {"/../a", "/../a"},   {"src/lib/util.vk", "src/lib/util.vk"},
                          {"src/../common.vk", "common.vk"},
                          {"d\xc3\xa9j\xc3\xa0/./x", "d\xc3\xa9j\xc3\xa0/x"}};
    for (const Case& c : cases) EXPECT_EQ(normalize_path(c.in), c.out) << c.in;
}
