/*
 * Checks how functions are judged as inline candidates. analysed compiles the source, runs
 * analyse_inline_candidate on every non-extern function and returns the stored entry for one name,
 * or null. An entry records whether the function is inlinable, its cost in syntax-tree nodes, its
 * arity, its expansion count, its body node and where its parameter names begin in
 * INLINE_PARAM_NAMES.
 */
#include <gtest/gtest.h>

#include "opt_support.h"

namespace {

const InlineCandidate* analysed(const std::string& src, const std::string& fn) {
    check_source(src);
    for (const FnRecord& f : program_tables.functions)
        if (!map_has(program_tables.EXTERN_LIBS, f.name)) analyse_inline_candidate(f);
    return map_find(opt_state.inline_candidates, fn);
}

std::string with_main(const std::string& fns) { return fns + "\nfn main() -> int { return 0; }\n"; }

TEST(InlineCandidates, AddCostsFiveNodes) {
    const InlineCandidate* c = analysed(with_main("fn add(a: int, b: int) -> int { return a + b; }"), "add");
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->inlinable, 1);
    // The cost 5 counts the block, the return, the addition and the two names.
    EXPECT_EQ(c->cost, 5);
    EXPECT_EQ(c->arity, 2);
    EXPECT_EQ(c->expansions, 0);
    EXPECT_EQ(c->body, body_of("add"));
    // The parameter names are stored next to each other from first_param onward, in declaration
    // order.
    EXPECT_EQ(opt_state.INLINE_PARAM_NAMES[size_t(c->first_param)], "a");
    EXPECT_EQ(opt_state.INLINE_PARAM_NAMES[size_t(c->first_param + 1)], "b");
}

struct Case {
    const char* fn;
    int64_t inlinable;
};

TEST(InlineCandidates, AcceptsOnlySmallIntegerFunctions) {
    // From the rows: no parameters is refused, seven is refused and six is accepted. Parameters
    // that are not int, a return type that is not int, no return type and ref parameters are
    // refused. An untyped let of an int expression or a comparison is accepted, but an annotated
    // let or a string let is refused. Assigning to a parameter and a while loop are accepted.
    // Unary not, recursion, break and a print call are refused.
    const Case cases[] = {
        {"fn f() -> int { return 1; }", 0},
        {"fn f(a: int, b: int, c: int, d: int, e: int, g: int, h: int) -> int { return a; }", 0},
        {"fn f(a: int, b: int, c: int, d: int, e: int, g: int) -> int { return a + g; }", 1},
        {"fn f(a: bool) -> int { return 1; }", 0},
        {"fn f(a: u8) -> int { return 1; }", 0},
        {"fn f(a: string) -> int { return 1; }", 0},
        {"fn f(a: int) -> bool { return a > 1; }", 0},
        {"fn f(a: int) { let b = a; }", 0},
        {"fn f(ref a: int) -> int { return a; }", 0},
        {"fn f(a: int) -> int { let x = a * 2; return x; }", 1},
        {"fn f(a: int) -> int { let x: int = a * 2; return x; }", 0},
        {"fn f(a: int) -> int { let s = \"x\"; return a; }", 0},
        {"fn f(a: int, b: int) -> int { let t = a < b; if t { return 1; } return 0; }", 1},
        {"fn f(x: int) -> int { x = x + 1; return x; }", 1},
        {"fn f(c: int) -> int { if !(c > 1) { return 1; } return 0; }", 0},
        {"fn f(c: int) -> int { return f(c); }", 0},
        {"fn f(c: int) -> int { while c > 1 { break; } return 0; }", 0},
        {"fn f(c: int) -> int { while c > 1 { c = c - 1; } return c; }", 1},
        {"fn f(c: int) -> int { print(c); return c; }", 0},
    };
    for (const Case& k : cases) {
        const InlineCandidate* c = analysed(with_main(k.fn), "f");
        ASSERT_NE(c, nullptr) << k.fn;
        EXPECT_EQ(c->inlinable, k.inlinable) << k.fn;
    }
}

TEST(InlineCandidates, AGlobalReadRefusesByItsEffect) {
    // f only reads g, but main writes it, and f is still refused.
    const InlineCandidate* c = analysed("let g = 3;\nfn f(a: int) -> int { return a + g; }\nfn main() -> int { g = 4; return 0; }\n", "f");
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->inlinable, 0);
}

// 1 block + 1 return + k binary nodes + (k + 1) names = 2k + 3 nodes.
std::string sum_of_names(int64_t k) {
    std::string e = "a";
    for (int64_t i = 0; i < k; i++) e += " + a";
    return "fn f(a: int) -> int { return " + e + "; }";
}

// By the formula above, k = 98 gives 2 * 98 + 3 = 199 nodes, which is still accepted.
TEST(InlineCandidates, TheBudgetEndsAt199Nodes) {
    const InlineCandidate* c = analysed(with_main(sum_of_names(98)), "f");  // 199 nodes
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->inlinable, 1);
    EXPECT_EQ(c->cost, 199);
    // A negation makes it 200.
    std::string e = "-a";
    for (int i = 0; i < 98; i++) e += " + a";
    c = analysed(with_main("fn f(a: int) -> int { return " + e + "; }"), "f");
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->inlinable, 0);
}

TEST(InlineCandidates, ExternFunctionsGetNoEntry) {
    const InlineCandidate* c = analysed("extern fn labs(x: int) -> int from \"libc.so.6\";\n" + with_main(""), "labs");
    EXPECT_EQ(c, nullptr);
    // main takes no parameters, so it gets an entry but is refused, like the first row of the
    // table above.
    EXPECT_EQ(map_find(opt_state.inline_candidates, std::string("main"))->inlinable, 0);
}

}  // namespace
