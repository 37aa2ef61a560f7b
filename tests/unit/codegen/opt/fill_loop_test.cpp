/*
 * Checks that the optimiser recognises a loop storing one constant byte into consecutive buffer
 * slots and turns it into a block fill, and that the emitted replacement is valid x86-64. Each
 * test first compiles source with check_source, then builds a LoopProbe over f with the listed
 * bindings. LoopProbe::fill(nth, ops) looks at the nth while loop and returns 1 and fills ops when
 * the loop matches, or returns 0 and leaves ops empty. The operands are the bytes variable's frame
 * offset, the index's frame offset, the fill byte and the index's start value.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <unistd.h>

#include "opt_support.h"

namespace {

// Places the prelude, loop and trailing statements in f's body. g gives a value that is not a
// literal, and the parameter p gives a length that is not the loop bound.
std::string fill_program(const std::string& prelude, const std::string& loop, const std::string& after = "") {
    return "fn g() -> int { return 0; }\nfn f(p: int) -> int {\n" + prelude + "\n" + loop + "\n" + after +
           "\n return 0;\n}\nfn main() -> int { return 0; }\n";
}

const char* LOOP = "while i < n { b[i] = 7; i = i + 1; }";
// The pairs give the names and type codes that LoopProbe uses to find each variable's frame slot.
// k is listed because the no-match cases add a let of k.
const std::vector<std::pair<std::string, int64_t>> BINDINGS = {
    {"p", TC_INT}, {"n", TC_INT}, {"b", TC_BYTES}, {"i", TC_INT}, {"k", TC_INT}};

TEST(FillLoop, MatchesTheIdiom) {
    check_source(fill_program("let n = 40; let b = buffer(n); let i = 3;", LOOP));
    LoopProbe p("f", BINDINGS);
    FillLoopOperands ops;
    ASSERT_EQ(p.fill(0, ops), 1);
    // The start operand 3 comes from the literal in let i = 3, and 7 is the stored value.
    EXPECT_EQ(ops, (FillLoopOperands{frame_slot_offset(p.slot("b")), frame_slot_offset(p.slot("i")), 7, 3}));
}

TEST(FillLoop, TheFillByteIsTheLowByte) {
    check_source(fill_program("let n = 40; let b = buffer(n); let i = 0;", "while i < n { b[i] = 255; i = i + 1; }"));
    LoopProbe p("f", BINDINGS);
    FillLoopOperands ops;
    ASSERT_EQ(p.fill(0, ops), 1);
    // The fill byte is operand index 2. A store of 255 keeps the value 255 unchanged.
    EXPECT_EQ(ops[2], 255);
}

struct NoMatch {
    const char* prelude;
    const char* loop;
    const char* after;
};

TEST(FillLoop, LoopsThatStayLoops) {
    // Each row differs from the matching form in one way: a step of 2, i assigned or re-let after
    // the loop, a start from a call, a start of 2147483648 (above 2^31 - 1), a <= bound, n or b
    // reassigned, an extra store in the body, a stored value from a call, an unsafe block, and a
    // buffer whose length is not n.
    const NoMatch cases[] = {
        {"let n = 40; let b = buffer(n); let i = 0;", "while i < n { b[i] = 7; i = i + 2; }", ""},
        {"let n = 40; let b = buffer(n); let i = 0;", LOOP, "i = 0;"},
        {"let n = 40; let b = buffer(n); let i = 0;", LOOP, "let i = 0;"},
        {"let n = 40; let b = buffer(n); let i = g();", LOOP, ""},
        {"let n = 40; let b = buffer(n); let i = 2147483648;", LOOP, ""},
        {"let n = 40; let b = buffer(n); let i = 0;", "while i <= n { b[i] = 7; i = i + 1; }", ""},
        {"let n = 40; let b = buffer(n); let i = 0;", LOOP, "n = 2;"},
        {"let n = 40; let b = buffer(n); let i = 0;", LOOP, "b = buffer(2);"},
        {"let n = 40; let b = buffer(n); let i = 0;", "while i < n { b[i] = 7; k = 1; i = i + 1; }", ""},
        {"let n = 40; let b = buffer(n); let i = 0;", "while i < n { b[i] = g(); i = i + 1; }", ""},
        {"let n = 40; let b = buffer(n); let i = 0;", LOOP, "unsafe { }"},
        {"let n = 40; let b = buffer(p); let i = 0;", LOOP, ""},
        // The loop is reached again without the let of i.
        {"let n = 40; let b = buffer(n); let i = 0;", "while k < 3 { while i < n { b[i] = 7; i = i + 1; } k = k + 1; }",
         ""},
        // The let of i is not a statement of the loop's block.
        {"let n = 40; let b = buffer(n); let i = 0;", "if p > 0 { while i < n { b[i] = 7; i = i + 1; } }", ""},
    };
    for (const NoMatch& c : cases) {
        // Every case gets a let of k, so the nested-loop case can use k as its outer counter.
        std::string prelude = std::string("let k = 0; ") + c.prelude;
        check_source(fill_program(prelude, c.loop, c.after));
        LoopProbe p("f", BINDINGS);
        FillLoopOperands ops;
        // This is a starts-with test. When the outer loop is while k, the inner fill loop is the
        // second while in f, so it is probed at index 1.
        size_t nth = std::string(c.loop).rfind("while k", 0) == 0 ? 1 : 0;
        EXPECT_EQ(p.fill(nth, ops), 0) << c.prelude << " | " << c.loop << " | " << c.after;
        // A refused match must leave the operand list empty, not partly filled.
        EXPECT_TRUE(ops.empty());
    }
}

// Here the let of i is in the outer loop's body, so i is reset to 0 before every run of the inner
// loop, and the inner loop (index 1) matches.
TEST(FillLoop, ALetInTheEnclosingLoopBodyRunsEachTime) {
    check_source(fill_program("let k = 0; let n = 40; let b = buffer(n);",
                              "while k < 3 { let i = 0; while i < n { b[i] = 7; i = i + 1; } k = k + 1; }"));
    LoopProbe p("f", BINDINGS);
    FillLoopOperands ops;
    EXPECT_EQ(p.fill(1, ops), 1);
}

TEST(FillLoop, AShadowedBoundStaysALoop) {
    // The loop's n is the inner let; b's length is the parameter n.
    check_source("fn f(n: int) -> int { let b = buffer(n);\n"
                 " { let n = 40; let i = 0; while i < n { b[i] = 7; i = i + 1; } }\n return 0; }\n"
                 "fn main() -> int { return 0; }\n");
    // The bindings list n twice, first the parameter and then the inner let, so each binding gets
    // its own slot.
    LoopProbe p("f", {{"n", TC_INT}, {"b", TC_BYTES}, {"n", TC_INT}, {"i", TC_INT}});
    FillLoopOperands ops;
    EXPECT_EQ(p.fill(0, ops), 0);
}

TEST(FillLoop, NeverForMacosArm64) {
    check_source(fill_program("let n = 40; let b = buffer(n); let i = 0;", LOOP));
    // With this target flag set, fill returns 0 even though the loop itself matches.
    mode_flags.TARGET_MACOS_ARM64 = 1;
    LoopProbe p("f", BINDINGS);
    FillLoopOperands ops;
    EXPECT_EQ(p.fill(0, ops), 0);
}

TEST(FillLoop, NotInsideAnAnalysedLoop) {
    check_source(fill_program("let n = 40; let b = buffer(n); let i = 0;", LOOP));
    LoopProbe p("f", BINDINGS);
    // An active loop-bounds record alone is enough to stop the match.
    opt_state.loop_bounds.active = 1;
    FillLoopOperands ops;
    EXPECT_EQ(p.fill(0, ops), 0);
}

TEST(FillLoop, TheReplacementDecodes) {
    reset_compiler_state();
    LoopProbe p("", {});
    // The operands are: bytes slot at -16, index slot at -32, fill byte 0xAB, start 5. The
    // expected text shows -16 as rbp-0x10 and -32 as rbp-0x20. The byte is repeated into
    // 0xabababab and broadcast to xmm2 for 16-byte stores, with single-byte stores as well. The
    // start 5 is added to the pointer and subtracted from the count.
    emit_fill_loop(p.g, FillLoopOperands{-16, -32, 0xAB, 5});
    // The process id keeps parallel test runs from writing to the same file.
    std::string path = "/tmp/vesk-fill-" + std::to_string(::getpid()) + ".bin";
    FILE* f = std::fopen(path.c_str(), "wb");
    std::fwrite(p.code.data(), 1, p.code.size(), f);
    std::fclose(f);
    // objdump reads the bytes as raw x86-64 in Intel syntax. If it cannot run, out stays empty and
    // every instruction check fails.
    FILE* d = popen(("objdump -D -b binary -m i386:x86-64 -M intel --no-show-raw-insn " + path + " 2>/dev/null").c_str(),
                    "r");
    std::string out;
    char line[256];
    while (d && std::fgets(line, sizeof line, d)) out += line;
    if (d) pclose(d);
    std::remove(path.c_str());
    for (const char* insn : {"lea    rcx,[rbp-0x10]", "mov    rax,QWORD PTR [rcx]", "mov    rdi,QWORD PTR [rcx-0x8]",
                             "add    rdi,0x5", "sub    rdx,0x5", "mov    QWORD PTR [rbp-0x20],rax",
                             "mov    eax,0xabababab", "movd   xmm2,eax", "pshufd xmm2,xmm2,0x0",
                             "movdqu XMMWORD PTR [rdi],xmm2", "mov    BYTE PTR [rdi],0xab", "and    rax,0xfffffffffffffff0"})
        EXPECT_NE(out.find(insn), std::string::npos) << insn << "\n" << out;
    // objdump prints (bad) for bytes it cannot decode, so this checks that the whole buffer
    // decodes.
    EXPECT_EQ(out.find("(bad)"), std::string::npos) << out;
}

}  // namespace
