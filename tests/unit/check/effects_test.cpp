/*
 * Checks the effect bits the checker computes for each function. A direct use sets a bit, and bits
 * flow from callees to callers until nothing changes, so every member of a cycle ends with the
 * union of the cycle's bits. Results are read through effects_of, which gives -1 for an unknown
 * function.
 */
#include <gtest/gtest.h>

#include "check_support.h"

// f and g call each other; only g names an I/O builtin.  The fixpoint must
// give both the I/O bit whichever of the two is declared first.
TEST(Effects, MutualRecursionReachesBothOrders) {
    const std::string f = "fn f(n: int) -> int { if n > 0 { return g(n - 1); } return 0; }\n";
    const std::string g = "fn g(n: int) -> int { write_file(\"out\", \"x\"); return f(n); }\n";
    const std::string main_fn = "fn main() -> int { return f(3); }\n";
    // The same three functions are checked in both orders, and f must get g's bit even when f is
    // declared first.
    for (const std::string& src : {f + g + main_fn, g + f + main_fn}) {
        check_source(src);
        EXPECT_EQ(effects_of("f"), EFFECT_IO) << src;
        EXPECT_EQ(effects_of("g"), EFFECT_IO) << src;
        EXPECT_EQ(effects_of("main"), EFFECT_IO) << src;
    }
}

TEST(Effects, ThreeFunctionCycleCollectsEveryBit) {
    check_source(
        "let counter = 0;\n"
        "fn a(n: int) -> int { if n > 0 { return b(n - 1); } return counter; }\n"
        "fn b(n: int) -> int { unsafe { let v = peek8(0); } return c(n); }\n"
        "fn c(n: int) -> int { let m = task_mark(); return a(n); }\n"
        "fn main() -> int { return 0; }\n");
    // Each function in the cycle adds one bit: a reads a global, b calls peek8 inside unsafe, and
    // c calls task_mark. All three end with the union of those bits, and main, which calls none of
    // them, gets 0.
    int64_t all = EFFECT_GLOBAL | EFFECT_UNSAFE | EFFECT_TASK;
    EXPECT_EQ(effects_of("a"), all);
    EXPECT_EQ(effects_of("b"), all);
    EXPECT_EQ(effects_of("c"), all);
    EXPECT_EQ(effects_of("main"), 0);
}

TEST(Effects, SingleBits) {
    check_source(
        "const K = 4;\n"
        "let g = 1;\n"
        "extern fn getpid() -> int from \"libc.so.6\";\n"
        "fn pure() -> int { return K; }\n"
        "fn global() -> int { return g; }\n"
        "fn io() -> int { exit(0); return 0; }\n"
        "fn dying() -> int { die(\"x\"); }\n"
        "fn printing() -> int { print(1); return 0; }\n"
        "fn ext() -> int { unsafe { return getpid(); } }\n"
        "fn w(n: int) -> int { return n; }\n"
        "fn spawns() -> int { spawn w(1); return 0; }\n"
        "fn binds() -> int { let t = spawn w(1); return join(t); }\n"
        "fn main() -> int { return 0; }\n");
    // Reading a const is not a global effect. exit and die both set the I/O bit, while print sets
    // none.
    EXPECT_EQ(effects_of("pure"), 0);
    EXPECT_EQ(effects_of("global"), EFFECT_GLOBAL);
    EXPECT_EQ(effects_of("io"), EFFECT_IO);
    EXPECT_EQ(effects_of("dying"), EFFECT_IO);
    EXPECT_EQ(effects_of("printing"), 0);
    // Every extern is unsafe to call, and the unsafe block marks it too.
    EXPECT_EQ(effects_of("ext"), EFFECT_UNSAFE | EFFECT_EXTERN);
    // The extern itself carries no bits; only its caller does.
    EXPECT_EQ(effects_of("getpid"), 0);
    EXPECT_EQ(effects_of("spawns"), EFFECT_TASK);
    // A spawn whose task is joined in the same function leaves no task bit, while a spawn without
    // a join sets it.
    EXPECT_EQ(effects_of("binds"), 0);
}

TEST(Effects, PokeAndOutbAreUnsafe) {
    check_source(
        "fn p() -> int { unsafe { poke(0, 1); } return 0; }\n"
        "fn o() -> int { unsafe { outb(0, 1); } return 0; }\n"
        "fn main() -> int { return 0; }\n");
    EXPECT_EQ(effects_of("p"), EFFECT_UNSAFE);
    EXPECT_EQ(effects_of("o"), EFFECT_UNSAFE);
    // Outside an unsafe block, poke ends the check with this message, which has no trailing
    // newline.
    FatalResult r = check_failure("fn main() -> int { poke(0, 1); return 0; }\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "veskc: check: 'poke' is only allowed inside unsafe");
}
