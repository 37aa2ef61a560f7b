/*
 * Checks the loop-bounds analysis, which lets a loop indexing buffers with a counter bounded by
 * their length drop bounds checks. LoopProbe::analyse returns 1 when it fills the
 * opt_state.loop_bounds record. check_of(k) gives the check kind for the kth indexing in f, which
 * depends on whether that record is active. The refused cases show what stops the analysis:
 * reassignments, lets and unsafe blocks after the loop, other bounds, calls and tasks.
 */
#include <gtest/gtest.h>

#include "opt_support.h"

namespace {

using Bindings = std::vector<std::pair<std::string, int64_t>>;

// main's loop with the stated prelude and body.
std::string loop_program(const std::string& params, const std::string& prelude, const std::string& cond,
                         const std::string& body, const std::string& after = "") {
    // g returns its argument, so it can wrap an element in a call. s collects reads so they are
    // used, and it is the function's result.
    return "fn g(x: int) -> int { return x; }\n"
           "fn f(" + params + ") -> int {\n" + prelude + "\n let s = 0;\n while " + cond + " {\n" + body + "\n }\n" + after +
           "\n return s;\n}\nfn main() -> int { return 0; }\n";
}

const Bindings BASIC = {{"n", TC_INT}, {"b", TC_BYTES}, {"i", TC_INT}, {"s", TC_INT}};

TEST(LoopBounds, ALoopOverABufferDropsTheCheck) {
    check_source(loop_program("", "let n = 8; let b = buffer(n); let i = 0;", "i < n", "s = s + b[i]; i = i + 1;"));
    LoopProbe p("f", BASIC);
    ASSERT_EQ(p.analyse(), 1);
    EXPECT_EQ(p.check_of(0), CHECK_NONE);
    const LoopBounds& lb = opt_state.loop_bounds;
    EXPECT_EQ(lb.index_slot, p.slot("i"));
    EXPECT_EQ(lb.bytes_slots[0], p.slot("b"));
    // The slot after the last tracked bytes variable holds -1.
    EXPECT_EQ(lb.bytes_slots[1], -1);
    // After the loop the record is idle and the check is back.
    opt_state.loop_bounds.active = 0;
    // The result of check_of depends on whether the record is active, not only on the analysed
    // loop.
    EXPECT_EQ(p.check_of(0), CHECK_FULL);
}

TEST(LoopBounds, AViewOfABufWithItsLength) {
    check_source(loop_program("", "let buf = Buf(); let b = bytes(buf); let n = len(b); let i = 0;", "i < n",
                              "s = s + b[i]; i = i + 1;"));
    LoopProbe p("f", {{"buf", TC_BUF}, {"b", TC_BYTES}, {"n", TC_INT}, {"i", TC_INT}, {"s", TC_INT}});
    ASSERT_EQ(p.analyse(), 1);
    EXPECT_EQ(p.check_of(0), CHECK_NONE);
}

TEST(LoopBounds, DifferencesUpToTheStart) {
    // The index starts at 2. b[i - 2] and b[i - 1] never go below 0 and stay below n, so they need
    // no check. b[i - 3] can be -1 and b[i + 1] can reach n, so both keep the full check. The
    // constant b[2] also keeps the full check.
    check_source(loop_program("", "let n = 8; let b = buffer(n); let i = 2;", "i < n",
                              "s = s + b[i - 2] + b[i - 1] + b[i - 3] + b[i + 1] + b[2]; i = i + 1;"));
    LoopProbe p("f", BASIC);
    ASSERT_EQ(p.analyse(), 1);
    EXPECT_EQ(p.check_of(0), CHECK_NONE);
    EXPECT_EQ(p.check_of(1), CHECK_NONE);
    EXPECT_EQ(p.check_of(2), CHECK_FULL);
    EXPECT_EQ(p.check_of(3), CHECK_FULL);
    EXPECT_EQ(p.check_of(4), CHECK_FULL);
}

TEST(LoopBounds, AStartThatIsNoLiteralKeepsTheSignCheck) {
    check_source(loop_program("start: int", "let n = 8; let b = buffer(n); let i = start;", "i < n",
                              "s = s + b[i] + b[i - 1]; i = i + 1;"));
    LoopProbe p("f", {{"start", TC_INT}, {"n", TC_INT}, {"b", TC_BYTES}, {"i", TC_INT}, {"s", TC_INT}});
    ASSERT_EQ(p.analyse(), 1);
    EXPECT_EQ(p.check_of(0), CHECK_SIGN);
    EXPECT_EQ(p.check_of(1), CHECK_FULL);
}

TEST(LoopBounds, ANamedStepKeepsTheSignCheck) {
    check_source(loop_program("d: int", "let n = 8; let b = buffer(n); let i = 1;", "i < n",
                              "s = s + b[i] + b[i - 1]; i = i + d;"));
    LoopProbe p("f", {{"d", TC_INT}, {"n", TC_INT}, {"b", TC_BYTES}, {"i", TC_INT}, {"s", TC_INT}});
    ASSERT_EQ(p.analyse(), 1);
    EXPECT_EQ(p.check_of(0), CHECK_SIGN);
    EXPECT_EQ(p.check_of(1), CHECK_SIGN);
}

struct Refused {
    const char* params;
    const char* prelude;
    const char* cond;
    const char* body;
    const char* after;
};

TEST(LoopBounds, LoopsThatAreNotAnalysed) {
    // The rows refuse: an increment before the read, an element passed to a call, len(b) in the
    // body, a <= bound, an n - 1 bound, n or i reassigned or re-let after the loop, an unsafe
    // block, b reassigned, and a buffer of length m bounded by n.
    const Refused cases[] = {
        {"", "let n = 8; let b = buffer(n); let i = 0;", "i < n", "i = i + 1; s = s + b[i - 1];", ""},
        {"", "let n = 8; let b = buffer(n); let i = 0;", "i < n", "s = s + g(b[i]); i = i + 1;", ""},
        {"", "let n = 8; let b = buffer(n); let i = 0;", "i < n", "s = s + len(b) + b[i]; i = i + 1;", ""},
        {"", "let n = 8; let b = buffer(n); let i = 0;", "i <= n", "s = s + b[i]; i = i + 1;", ""},
        {"", "let n = 8; let b = buffer(n); let i = 0;", "i < n - 1", "s = s + b[i]; i = i + 1;", ""},
        {"", "let n = 8; let b = buffer(n); let i = 0;", "i < n", "s = s + b[i]; i = i + 1;", "n = 3;"},
        {"", "let n = 8; let b = buffer(n); let i = 0;", "i < n", "s = s + b[i]; i = i + 1;", "let n = 3;"},
        {"", "let n = 8; let b = buffer(n); let i = 0;", "i < n", "s = s + b[i]; i = i + 1;", "let i = 3;"},
        {"", "let n = 8; let b = buffer(n); let i = 0;", "i < n", "s = s + b[i]; i = i + 1;", "i = i - 1;"},
        {"", "let n = 8; let b = buffer(n); let i = 0;", "i < n", "s = s + b[i]; i = i + 1;", "unsafe { }"},
        {"", "let n = 8; let b = buffer(n); let i = 0;", "i < n", "s = s + b[i]; i = i + 1;", "b = buffer(3);"},
        {"", "let m = 8; let n = 8; let b = buffer(m); let i = 0;", "i < n", "s = s + b[i]; i = i + 1;", ""},
    };
    for (const Refused& c : cases) {
        check_source(loop_program(c.params, c.prelude, c.cond, c.body, c.after));
        LoopProbe p("f", {{"m", TC_INT}, {"n", TC_INT}, {"b", TC_BYTES}, {"i", TC_INT}, {"s", TC_INT}});
        EXPECT_EQ(p.analyse(), 0) << c.prelude << " | " << c.cond << " | " << c.body << " | " << c.after;
        // A refused loop leaves the record inactive, so every indexing keeps the full check.
        EXPECT_EQ(opt_state.loop_bounds.active, 0);
        EXPECT_EQ(p.check_of(0), CHECK_FULL) << c.body;
    }
}

TEST(LoopBounds, AContinueIsAllowed) {
    check_source(loop_program("", "let n = 8; let b = buffer(n); let i = 0;", "i < n",
                              "if s > 100 { i = i; } s = s + b[i]; i = i + 1;"));
    LoopProbe p("f", BASIC);
    EXPECT_EQ(p.analyse(), 0);  // a second assignment to i
    check_source(loop_program("", "let n = 8; let b = buffer(n); let i = 0;", "i < n",
                              "s = s + b[i]; if s > 100 { continue; } i = i + 1;"));
    LoopProbe q("f", BASIC);
    EXPECT_EQ(q.analyse(), 1);
}

TEST(LoopBounds, OnlyTheOutermostLoopIsAnalysed) {
    check_source(loop_program("", "let n = 8; let b = buffer(n); let i = 0; let m = 2; let c = buffer(m);", "i < n",
                              "let j = 0; while j < m { s = s + b[i] + c[j]; j = j + 1; } i = i + 1;"));
    LoopProbe p("f", {{"n", TC_INT}, {"b", TC_BYTES}, {"i", TC_INT}, {"m", TC_INT}, {"c", TC_BYTES}, {"s", TC_INT},
                      {"j", TC_INT}});
    // The outer loop is analysed. The inner loop is not, and its c[j] keeps the full check.
    ASSERT_EQ(p.analyse(0), 1);
    EXPECT_EQ(p.analyse(1), 0);
    EXPECT_EQ(p.check_of(0), CHECK_NONE);
    EXPECT_EQ(p.check_of(1), CHECK_FULL);
}

TEST(LoopBounds, AtMostFourBytesVariables) {
    check_source(loop_program("", "let n = 8; let b1 = buffer(n); let b2 = buffer(n); let b3 = buffer(n); "
                              "let b4 = buffer(n); let b5 = buffer(n); let i = 0;",
                              "i < n", "s = s + b1[i] + b2[i] + b3[i] + b4[i] + b5[i]; i = i + 1;"));
    LoopProbe p("f", {{"n", TC_INT}, {"b1", TC_BYTES}, {"b2", TC_BYTES}, {"b3", TC_BYTES}, {"b4", TC_BYTES},
                      {"b5", TC_BYTES}, {"i", TC_INT}, {"s", TC_INT}});
    // Only four bytes variables are tracked. The first four drop their checks, and the fifth, b5,
    // keeps the full check.
    ASSERT_EQ(p.analyse(), 1);
    for (size_t k = 0; k < 4; k++) EXPECT_EQ(p.check_of(k), CHECK_NONE) << k;
    EXPECT_EQ(p.check_of(4), CHECK_FULL);
}

TEST(LoopBounds, AnotherVariableMayStillQualify) {
    // Reassigning a after the loop costs only a its check. b still drops its check.
    check_source(loop_program("", "let n = 8; let a = buffer(n); let b = buffer(n); let i = 0;", "i < n",
                              "s = s + a[i] + b[i]; i = i + 1;", "a = buffer(2);"));
    LoopProbe p("f", {{"n", TC_INT}, {"a", TC_BYTES}, {"b", TC_BYTES}, {"i", TC_INT}, {"s", TC_INT}});
    ASSERT_EQ(p.analyse(), 1);
    EXPECT_EQ(p.check_of(0), CHECK_FULL);
    EXPECT_EQ(p.check_of(1), CHECK_NONE);
}

TEST(LoopBounds, TasksTurnItOff) {
    check_source("fn w() -> int { return 1; }\n" +
                 loop_program("", "let n = 8; let b = buffer(n); let i = 0;", "i < n", "s = s + b[i]; i = i + 1;",
                              "let t = spawn w(); s = s + join(t);"));
    LoopProbe p("f", BASIC);
    EXPECT_EQ(p.analyse(), 0);
}

// A name that the loop reads must denote the binding the analysis read.
TEST(LoopBounds, AShadowedBoundKeepsTheChecks) {
    // The loop's n is the inner let; b's length is the parameter n.
    check_source("fn f(n: int) -> int { let b = buffer(n); let i = 0; let s = 0;\n"
                 " { let n = 100; while i < n { s = s + b[i]; i = i + 1; } }\n return s; }\n"
                 "fn main() -> int { return 0; }\n");
    // Both bindings of n are listed, in declaration order.
    LoopProbe p("f", {{"n", TC_INT}, {"b", TC_BYTES}, {"i", TC_INT}, {"s", TC_INT}, {"n", TC_INT}});
    EXPECT_EQ(p.analyse(), 0);
    EXPECT_EQ(p.check_of(0), CHECK_FULL);
}

TEST(LoopBounds, AShadowedIndexKeepsTheChecks) {
    // The loop runs over the parameter i; the one let of i comes later.
    check_source(loop_program("i: int", "let n = 8; let b = buffer(n);", "i < n", "s = s + b[i]; i = i + 1;",
                              "{ let i = 0; s = s + i; }"));
    LoopProbe p("f", {{"i", TC_INT}, {"n", TC_INT}, {"b", TC_BYTES}, {"s", TC_INT}});
    EXPECT_EQ(p.analyse(), 0);
    EXPECT_EQ(p.check_of(0), CHECK_FULL);
}

TEST(LoopBounds, ASecondBindingOfTheBytesNameKeepsTheCheck) {
    // A second let of b in a later block is enough to refuse the loop.
    check_source(loop_program("", "let n = 8; let b = buffer(n); let i = 0;", "i < n", "s = s + b[i]; i = i + 1;",
                              "{ let b = buffer(1); s = s + b[0]; }"));
    LoopProbe p("f", BASIC);
    EXPECT_EQ(p.analyse(), 0);
    EXPECT_EQ(p.check_of(0), CHECK_FULL);
}

}  // namespace
