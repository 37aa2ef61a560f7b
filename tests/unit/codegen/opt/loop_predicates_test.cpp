/*
 * Checks the tree queries that loop analyses build on. These cover literal starts and steps of a
 * variable, address-taking, ref arguments, spawn or unsafe blocks, calls, buffers tied to a length
 * variable, the last statement of a block, small integer literals, and resolving which let a name
 * refers to. Each test compiles source with check_source, takes main's body with body_of and calls
 * one query at a time, clearing the output vector between calls.
 */
#include <gtest/gtest.h>

#include "opt_support.h"

namespace {

TEST(LoopPredicates, AssignedIntLiterals) {
    check_source("fn f() -> int { return 1; }\n"
                 "fn main() -> int { let i: int = 0; let j = 5; let k = -3; let m = f(); if true { let j = 2; } return 0; }\n");
    int64_t body = body_of("main");
    std::vector<int64_t> v;
    collect_assigned_int_literals(body, "i", v);
    EXPECT_EQ(v, std::vector<int64_t>{0});
    v.clear();
    collect_assigned_int_literals(body, "j", v);
    EXPECT_EQ(v, (std::vector<int64_t>{5, 2}));
    v.clear();
    collect_assigned_int_literals(body, "k", v);
    // A negative literal (-3) and a call (f()) both come back as -1.
    EXPECT_EQ(v, std::vector<int64_t>{-1});
    v.clear();
    collect_assigned_int_literals(body, "m", v);
    EXPECT_EQ(v, std::vector<int64_t>{-1});
    std::vector<int64_t> lets;
    subtree_lets_var(body, "j", lets);
    EXPECT_EQ(lets.size(), 2u);
}

TEST(LoopPredicates, StepsOfAVariable) {
    check_source("fn main() -> int { let x = 0; let n = 1;\n"
                 " x = x + 0; x = x + 2147483647; x = x + 2147483648; x = x + n; x = n + x; x = x + x; x = x - 1; x = 4;\n"
                 " return x; }\n");
    std::vector<int64_t> bad, steps;
    std::vector<std::string> names;
    collect_var_steps(body_of("main"), "x", bad, steps, names);
    EXPECT_EQ(steps, (std::vector<int64_t>{0, 2147483647, 0, 0}));
    EXPECT_EQ(names, (std::vector<std::string>{"", "", "n", "x"}));
    EXPECT_EQ(bad.size(), 4u);
}

TEST(LoopPredicates, AddressesRefsSpawnsAndCalls) {
    check_source("struct P { f: int; }\n"
                 "fn g(a: int, ref b: int) { b = a; }\n"
                 "fn h() {}\n"
                 "unsafe fn main() -> int { let x = 1; let y = 2; let p = P { f: 1 };\n"
                 " let q: ptr int = &x; let r: ptr int = &p.f; g(x, ref y); g(y, ref x); unsafe { } return 0; }\n");
    int64_t body = body_of("main");
    std::vector<int64_t> hits;
    expr_takes_address_of(body, "x", hits);
    EXPECT_EQ(hits.size(), 1u);
    hits.clear();
    expr_takes_address_of(body, "p", hits);
    EXPECT_EQ(hits.size(), 0u);
    hits.clear();
    subtree_passes_var_by_ref(body, "y", hits);
    EXPECT_EQ(hits.size(), 1u);
    hits.clear();
    subtree_passes_var_by_ref(body, "x", hits);
    EXPECT_EQ(hits.size(), 1u);
    hits.clear();
    subtree_has_spawn_or_unsafe(body, hits);
    EXPECT_EQ(hits.size(), 1u);
    hits.clear();
    subtree_has_call(body, hits);
    EXPECT_EQ(hits.size(), 2u);
}

TEST(LoopPredicates, BytesOfLength) {
    check_source("fn main() -> int { let n = 4; let a = buffer(n); let m = 3; let c = buffer(m);\n"
                 " let buf = Buf(); let b = bytes(buf); let k = len(b); let b2 = bytes(buf); return 0; }\n");
    int64_t body = body_of("main");
    // This sets the current body that the length queries below run in.
    codegen_state.CURRENT_BODY = body;
    std::vector<int64_t> lets;
    // Only a, made by buffer(n), is tied to n. c uses m.
    collect_bytes_of_length(body, "n", lets);
    ASSERT_EQ(lets.size(), 1u);
    EXPECT_EQ(name_of(lets[0]), "a");
    lets.clear();
    collect_bytes_of_length(body, "k", lets);
    ASSERT_EQ(lets.size(), 1u);
    // Only b is found. b2 also comes from buf, but it is not the source of k's len.
    EXPECT_EQ(name_of(lets[0]), "b");
    // len_source_of gives the bytes name that the variable was taken as len of, or an empty string
    // when there is none.
    EXPECT_EQ(len_source_of(body, "k"), "b");
    EXPECT_EQ(len_source_of(body, "n"), "");
}

TEST(LoopPredicates, BlockEndsAndLiterals) {
    check_source("fn main() -> int { let i = 0; while i < 3 { i = i + 1; } while i < 6 { i = i + 1; print(i); }\n"
                 " if i > 0 { i = 1; } let a = 300; let b = 255; let c = 256; let d = -1; let e = true; return 0; }\n");
    int64_t body = body_of("main");
    EXPECT_EQ(block_ends_with_assign_to(kid(nth_of_kind(body, NODE_WHILE, 0), 1), "i"), 1);
    // The second loop ends with print rather than the assignment, so it gives 0. main's body ends
    // with return, so it also gives 0.
    EXPECT_EQ(block_ends_with_assign_to(kid(nth_of_kind(body, NODE_WHILE, 1), 1), "i"), 0);
    EXPECT_EQ(block_ends_with_assign_to(body, "i"), 0);
    std::vector<int64_t> lets;
    nodes_of_kind(body, NODE_LET, lets);
    // The literal query gives the low byte: 300 = 256 + 44 gives 44, 256 gives 0, and 255 stays
    // 255. The literal -1 and the bool true both give -1. lets[0] is i and is skipped.
    EXPECT_EQ(is_int_literal_node(kid(lets[1], 0)), 44);
    EXPECT_EQ(is_int_literal_node(kid(lets[2], 0)), 255);
    EXPECT_EQ(is_int_literal_node(kid(lets[3], 0)), 0);
    EXPECT_EQ(is_int_literal_node(kid(lets[4], 0)), -1);
    EXPECT_EQ(is_int_literal_node(kid(lets[5], 0)), -1);
}

TEST(LoopPredicates, BindingsFollowTheBlocks) {
    check_source("fn main() -> int { let n = 1; let x = n; { let n = 2; let y = n; } let z = n;\n"
                 " for n in 0..3 { let w = n; } let n = 5; let v = n; return 0; }\n");
    int64_t body = body_of("main");
    std::vector<int64_t> lets;
    subtree_lets_var(body, "n", lets);
    // The for variable n is not a let, so there are only three lets.
    ASSERT_EQ(lets.size(), 3u);
    auto use_in = [&](const char* let_name) {
        std::vector<int64_t> all;
        nodes_of_kind(body, NODE_LET, all);
        for (int64_t l : all)
            if (name_of(l) == let_name) return kid(l, 0);
        return int64_t(-1);
    };
    // binding_at follows block scope. After the inner block closes, z sees the first let again.
    // The for variable gives BINDING_OTHER, and a name with no let in the body gives
    // BINDING_OUTER.
    EXPECT_EQ(binding_at(body, use_in("x"), "n"), lets[0]);
    EXPECT_EQ(binding_at(body, use_in("y"), "n"), lets[1]);
    EXPECT_EQ(binding_at(body, use_in("z"), "n"), lets[0]);
    EXPECT_EQ(binding_at(body, use_in("w"), "n"), BINDING_OTHER);
    EXPECT_EQ(binding_at(body, use_in("v"), "n"), lets[2]);
    EXPECT_EQ(binding_at(body, use_in("x"), "q"), BINDING_OUTER);
    // parent_in gives the node that directly encloses a node, and -1 for the root body.
    EXPECT_EQ(parent_in(body, lets[0]), body);
    EXPECT_EQ(parent_in(body, body), -1);
}

}  // namespace
