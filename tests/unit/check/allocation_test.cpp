/*
 * Checks the per-function facts the checker records in name_tables: whether a function may
 * allocate, whether it takes bytes by value, which bytes parameters are passed by ref, and the
 * element words and type codes of List variables. The lookup helpers give -1 for a function the
 * tables do not hold.
 */
#include <gtest/gtest.h>

#include "check_support.h"

static int64_t may_allocate(const std::string& fn) { return map_get(name_tables.FN_MAY_ALLOCATE, fn, int64_t(-1)); }
static int64_t by_value(const std::string& fn) { return map_get(name_tables.FN_BYTES_BY_VALUE, fn, int64_t(-1)); }

// up and down call only each other or leaf, so they can get the flag only from leaf's List through
// the cycle. plain and main reach no allocation.
TEST(Allocation, CalleesPassTheFactUpThroughRecursion) {
    check_source(
        "fn leaf() -> int { let xs = List[int](); return len(xs); }\n"
        "fn up(n: int) -> int { if n > 0 { return down(n - 1); } return leaf(); }\n"
        "fn down(n: int) -> int { return up(n); }\n"
        "fn plain(n: int) -> int { return n + 1; }\n"
        "fn main() -> int { return plain(1); }\n");
    EXPECT_EQ(may_allocate("leaf"), 1);
    EXPECT_EQ(may_allocate("up"), 1);
    EXPECT_EQ(may_allocate("down"), 1);
    EXPECT_EQ(may_allocate("plain"), 0);
    EXPECT_EQ(may_allocate("main"), 0);
}

TEST(Allocation, BytesByValueAndRefBytesParams) {
    check_source(
        "extern fn ext(p: ptr u8) -> int from \"libc.so.6\";\n"
        "fn copy(b: bytes) -> int { return len(b); }\n"
        "fn borrow(ref b: bytes) -> int { return len(b); }\n"
        "fn main() -> int { return 0; }\n");
    // A bytes parameter without ref counts as by value. The ref form is listed as
    // "function.parameter" in REF_BYTES_PARAMS instead, and an extern gets 0 for both facts.
    EXPECT_EQ(by_value("copy"), 1);
    EXPECT_EQ(by_value("borrow"), 0);
    EXPECT_EQ(by_value("ext"), 0);
    EXPECT_EQ(may_allocate("ext"), 0);
    EXPECT_TRUE(map_has(name_tables.REF_BYTES_PARAMS, "borrow.b"));
    EXPECT_FALSE(map_has(name_tables.REF_BYTES_PARAMS, "copy.b"));
}

// Words per List element: one for every scalar element, the record size for
// records; parameters and List lets alike.
TEST(ListTables, ElementWordsAndCodes) {
    check_source(
        "struct P { x: int; y: int; }\n"
        "fn main() -> int { return 0; }\n"
        "fn f(xs: List[bool], ps: List[P], rs: List[rune]) -> int {\n"
        "    let fs = List[f64]();\n"
        "    let qs = List[P]();\n"
        "    return 0;\n"
        "}\n");
    const NameTables& t = name_tables;
    EXPECT_EQ(name_get(t.LIST_ELEM_WORDS, "xs", -1), 1);
    // P has two int fields, so each element of ps takes two words.
    EXPECT_EQ(name_get(t.LIST_ELEM_WORDS, "ps", -1), 2);
    EXPECT_EQ(name_get(t.LIST_ELEM_WORDS, "rs", -1), 1);
    EXPECT_EQ(name_get(t.LIST_ELEM_CODE, "xs", -1), TC_BOOL);
    // A record element's code is its struct index plus one.
    EXPECT_EQ(name_get(t.LIST_ELEM_CODE, "ps", -1), struct_index("P") + 1);
    // The body's own lets went with the body's scope.
    EXPECT_FALSE(name_has(t.LIST_ELEM_CODE, "fs"));
    // Parameters are added in order, so rs, the last one, ends LIST_VAR_NAMES once the body's lets
    // are gone.
    EXPECT_EQ(t.LIST_VAR_NAMES.back(), "rs");
}
