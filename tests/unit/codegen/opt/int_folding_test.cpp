/*
 * Checks constant folding of integer binary operators against the results the generated code
 * produces. fold_int_binary returns 1 and writes the result on success; it returns 0 and leaves
 * the output untouched otherwise. is_foldable_op picks the operators that take part, and
 * is_int_const and int_const_value decide which expressions count as integer constants.
 */
#include <gtest/gtest.h>

#include <climits>

#include "opt_support.h"

namespace {

struct FoldCase {
    int64_t op;
    int64_t left;
    int64_t right;
    // value is only compared when folded is 1. Otherwise the output must still hold its earlier
    // value.
    int64_t folded;  // 1 when folded
    int64_t value;
};

TEST(IntFolding, FoldsWithTheResultsOfTheGeneratedCode) {
    // Division truncates toward zero (-7 / 2 = -3) and the remainder takes the dividend's sign (-7
    // % 2 = -1, 7 % -2 = 1). Overflow wraps, so INT64_MAX + 1 = INT64_MIN and INT64_MIN / -1 =
    // INT64_MIN. Comparisons give 0 or 1, and a zero divisor is not folded.
    const FoldCase cases[] = {
        {BIN_DIV, 7, 2, 1, 3},
        {BIN_DIV, -7, 2, 1, -3},
        {BIN_MOD, -7, 2, 1, -1},
        {BIN_MOD, 7, -2, 1, 1},
        {BIN_MOD, -7, -2, 1, -1},
        {BIN_ADD, INT64_MAX, 1, 1, INT64_MIN},
        {BIN_SUB, -INT64_MAX, 2, 1, INT64_MAX},
        {BIN_MUL, INT64_MAX, 2, 1, -2},
        {BIN_DIV, INT64_MIN, -1, 1, INT64_MIN},
        {BIN_MOD, INT64_MIN, -1, 1, 0},
        {BIN_DIV, 9, -1, 1, -9},
        {BIN_LT, 3, 5, 1, 1},
        {BIN_LT, -3, 2, 1, 1},
        {BIN_NE, 5, 5, 1, 0},
        {BIN_EQ, 5, 5, 1, 1},
        {BIN_LE, 5, 5, 1, 1},
        {BIN_GT, -1, 0, 1, 0},
        {BIN_GE, 0, -1, 1, 1},
        {BIN_BIT_OR, 6, 3, 1, 7},
        {BIN_XOR, 6, 3, 1, 5},
        {BIN_BIT_AND, 6, 3, 1, 2},
        {BIN_DIV, 5, 0, 0, 0},
        {BIN_MOD, 5, 0, 0, 0},
    };
    for (const FoldCase& c : cases) {
        // 77 is a sentinel that shows whether the output was written.
        int64_t out = 77;
        EXPECT_EQ(fold_int_binary(c.op, c.left, c.right, &out), c.folded) << c.op << " " << c.left << " " << c.right;
        EXPECT_EQ(out, c.folded ? c.value : 77) << c.op << " " << c.left << " " << c.right;
    }
}

TEST(IntFolding, TheFoldableOperators) {
    // The loop assumes BIN_ADD through BIN_SHR form one unbroken range. Within it, only the
    // logical or and and operators and the two shifts are not foldable.
    for (int64_t op = BIN_ADD; op <= BIN_SHR; op++) {
        bool foldable = op != BIN_OR && op != BIN_AND && op != BIN_SHL && op != BIN_SHR;
        EXPECT_EQ(is_foldable_op(op), foldable) << op;
    }
}

TEST(IntFolding, OnlyLiteralsAndNegatedLiteralsAreConstants) {
    check_source("fn f(x: int) -> int { return x; }\n"
                 "fn main() -> int { let a = -5; let b = -(-5); let c = -a; let d = (2 + 3); let e = 9223372036854775808; return 0; }\n");
    int64_t body = body_of("main");
    std::vector<int64_t> lets;
    nodes_of_kind(body, NODE_LET, lets);
    ASSERT_EQ(lets.size(), 5u);
    EXPECT_TRUE(is_int_const(kid(lets[0], 0)));
    EXPECT_EQ(int_const_value(kid(lets[0], 0)), -5);
    EXPECT_FALSE(is_int_const(kid(lets[1], 0)));
    EXPECT_FALSE(is_int_const(kid(lets[2], 0)));
    EXPECT_FALSE(is_int_const(kid(lets[3], 0)));
    EXPECT_TRUE(is_int_const(kid(lets[4], 0)));
    EXPECT_EQ(int_const_value(kid(lets[4], 0)), INT64_MIN);
}

}  // namespace
