// The lir listing: the line of every LirKind, the name tables, and the
// per-function flush, in lir mode and out of it.
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "base/base.h"
#include "codegen/lir/lir.h"
#include "lir_test_support.h"

namespace {

using LirListingTest = FreshLirState;

// Each case gives one LirInsn as kind, a, b, c and the exact text lir_to_text must produce. a
// names a register, op or condition depending on the kind, and b is a register, immediate or label
// number. c is a displacement, or for MOVI and FRAME a value the text leaves out.
TEST_F(LirListingTest, LineOfEveryKind) {
    // For LD and ST, b packs two registers: the low four bits pick the base and the bits above
    // pick the index. So 6 + 16 * 11 = 182 gives base 6 (arg1) and index 11 (aux3), while b = 2
    // gives base dx and index 0 (acc).
    struct Case {
        LirInsn insn;
        const char* text;
    } cases[] = {
        {{LIR_ARITH, 18, 0, 0}, "arith shr"},
        {{LIR_ARITH, 1, 0, 0}, "arith add"},
        {{LIR_POW2, 4, 8, 0}, "pow2 div : 8"},
        {{LIR_POW2, 5, 1, 0}, "pow2 mod : 1"},
        {{LIR_MOV, 5, 4, 0}, "mov fp, sp"},
        {{LIR_MOV, 0, 15, 0}, "mov acc, task"},
        {{LIR_MEMLD, 0, 5, -8}, "ld acc, [fp + -8]"},
        {{LIR_MEMST, 0, 5, 16}, "st [fp + 16], acc"},
        {{LIR_JCC, 12, 7, 0}, "jl @L7"},
        {{LIR_JCC, 11, 7, 0}, "jg @L7"},
        {{LIR_MOVI, 3, -5, 1}, "movi div : -5"},
        {{LIR_MOVI, 9, 1, 0}, "movi aux1 : 1"},
        {{LIR_ARITHI, 8, 5, 0}, "arithi lt : 5"},
        {{LIR_ARITHI, 2, -200, 0}, "arithi sub : -200"},
        {{LIR_CALL, 0, 42, 0}, "call @L42"},
        {{LIR_MOVA, 1, 3, 0}, "mova idx @L3"},
        {{LIR_PUSH, 12, 0, 0}, "push poola"},
        {{LIR_POP, 13, 0, 0}, "pop live"},
        {{LIR_LEA, 7, 5, -16}, "lea arg0, [fp + -16]"},
        {{LIR_MEMLD32, 0, 5, -8}, "ld acc, [fp + -8]"},
        {{LIR_MEMST32, 3, 2, 0}, "st [dx + 0], div"},
        {{LIR_FRAME, 0, 32768, 1}, "frame 32768"},
        {{LIR_FRAME, 0, 32, 0}, "frame 32"},
        {{LIR_MEMLD8, 2, 1, -8}, "ld dx, [idx + -8]"},
        {{LIR_MEMST8, 8, 14, 127}, "st [poolb + 127], aux0"},
        {{LIR_CMP, 8, 0, 0}, "cmp lt, rax, rbx"},
        {{LIR_CMP, 11, 0, 0}, "cmp ge, rax, rbx"},
        {{LIR_LD, 0, 2, 8}, "ld acc, [dx + acc*8 + 8]"},
        {{LIR_ST, 3, 2, 8}, "st [dx + acc*8 + 8], div"},
        {{LIR_LD, 10, 6 + 16 * 11, -24}, "ld aux2, [arg1 + aux3*8 + -24]"},
    };
    for (const Case& c : cases) {
        // MEMLD and MEMLD32 give the same text, so only the kind in the message tells such cases
        // apart when one fails.
        EXPECT_EQ(lir_to_text(c.insn), c.text) << "kind " << c.insn.kind;
    }
}

// Register indices 0 to 15 map to the names the listing prints. Op codes 12 and 13 are not
// checked, and condition code 0 is never asked for since the loop starts at 1.
TEST_F(LirListingTest, NameTables) {
    const char* regs[16] = {"acc",  "idx",  "dx",   "div",  "sp",    "fp",   "arg1",  "arg0",
                            "aux0", "aux1", "aux2", "aux3", "poola", "live", "poolb", "task"};
    for (int r = 0; r < 16; r++) EXPECT_EQ(lir_reg_name(r), regs[r]);
    std::pair<int, const char*> ops[] = {{1, "add"}, {2, "sub"}, {3, "mul"},  {4, "div"},  {5, "mod"},  {6, "eq"},
                                         {7, "ne"},  {8, "lt"},  {9, "le"},   {10, "gt"},  {11, "ge"},  {14, "or"},
                                         {15, "xor"}, {16, "and"}, {17, "shl"}, {18, "shr"}};
    for (auto [op, name] : ops) EXPECT_EQ(lir_op_name(op), name);
    const char* ccs[13] = {"", "je", "jne", "jb", "jae", "ja", "jbe", "js", "jns", "jge", "jle", "jg", "jl"};
    for (int cc = 1; cc <= 12; cc++) EXPECT_EQ(lir_cc_name(cc), ccs[cc]);
}

// The expected side is written in raw numbers, so it pins both the kind code each constructor
// stores and the slots it fills. For example, lir_frame(64, 1) must put 64 in b and 1 in c and
// leave a at 0.
TEST_F(LirListingTest, Constructors) {
    struct Case {
        LirInsn got;
        LirInsn want;
    } cases[] = {
        {lir_alu(3), {1, 3, 0, 0}},          {lir_cmp(9), {0x13, 9, 0, 0}},
        {lir_pow2(5, 16), {2, 5, 16, 0}},    {lir_mov(1, 2), {3, 1, 2, 0}},
        {lir_movi(3, -5, 1), {7, 3, -5, 1}}, {lir_jcc(12, 7), {6, 12, 7, 0}},
        {lir_arithi(1, 8), {8, 1, 8, 0}},    {lir_call(9), {9, 0, 9, 0}},
        {lir_mova(6, 4), {0x0a, 6, 4, 0}},   {lir_make2(LIR_PUSH, 5), {0x0b, 5, 0, 0}},
        {lir_lea(7, 5, -16), {0x0d, 7, 5, -16}}, {lir_frame(64, 1), {0x10, 0, 64, 1}},
        {lir_make4(LIR_LD, 0, 0x12, 8), {0x14, 0, 0x12, 8}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.got.kind, c.want.kind);
        EXPECT_EQ(c.got.a, c.want.a) << "kind " << c.want.kind;
        EXPECT_EQ(c.got.b, c.want.b) << "kind " << c.want.kind;
        EXPECT_EQ(c.got.c, c.want.c) << "kind " << c.want.kind;
    }
}

// The value counter advances the same way whether or not lir mode is on, and a fresh state starts
// it at %v0.
TEST_F(LirListingTest, ValueNamesCountInEveryMode) {
    EXPECT_EQ(new_lir_value(), "%v0");
    EXPECT_EQ(new_lir_value(), "%v1");
    mode_flags.MODE_LIR = 1;
    EXPECT_EQ(new_lir_value(), "%v2");
}

// The way the function generator drives the listing: flush, rename, emit.
static void start_function(const std::string& name) {
    // Flushing first writes the previous function's pending lines under its own name; without it
    // they would appear under the new name.
    lir_flush_function();
    code_buffer.listing.function_name = name;
    // Resetting the counter makes each function number its values from %v0 again.
    code_buffer.listing.value_counter = 0;
}

TEST_F(LirListingTest, FunctionsInLirMode) {
    mode_flags.MODE_LIR = 1;
    ByteBuf& code = code_buffer.code;
    // X86_RBP lists as fp, so x86 register numbers index the same name table as lir_reg_name. With
    // no start yet, this line is headed by the empty name, hence the leading ":".
    emit_lir_push(code, X86_RBP);  // before any function: under the empty name
    start_function("f");
    emit_lir_memld(code, X86_RAX, X86_RBP, -8);
    lir_push_line("%v0 = index");
    // A function whose pending list is empty at flush time gets no heading, so "quiet" leaves no
    // trace in the text.
    start_function("quiet");  // lists nothing: no heading
    start_function("g");
    emit_lir_jcc(code, code_buffer.fixups, CC_JL, 7);
    emit_lir_frame(code, 32768, 1);
    // The last function's lines stay pending until this flush; without it "g:" and its two lines
    // would be missing.
    lir_flush_function();
    EXPECT_EQ(lir_listing_text(),
              ":\npush fp\n"
              "f:\nld acc, [fp + -8]\n%v0 = index\n"
              "g:\njl @L7\nframe 32768\n");
    EXPECT_TRUE(code_buffer.listing.pending.empty());
}

TEST_F(LirListingTest, LinesAfterTheLastStartGoUnderItsName) {
    mode_flags.MODE_LIR = 1;
    start_function("main");
    emit_lir_pop(code_buffer.code, X86_R13);
    // No start precedes the stub, so its line joins the pending lines of "main" and is flushed
    // with them. output holds the heading and each line as separate entries without newlines.
    emit_lir_call(code_buffer.code, code_buffer.fixups, 2);  // a task stub after the last function
    lir_flush_function();
    EXPECT_EQ(code_buffer.listing.output, (std::vector<std::string>{"main:", "pop live", "call @L2"}));
}

// Runs the same four emitters twice, with lir mode off and then on, and requires that only the
// listing differs, never the encoded bytes.
TEST_F(LirListingTest, NothingOutsideLirModeAndTheSameBytes) {
    auto emit_some = [](ByteBuf& code, std::vector<Fixup>& fixups) {
        emit_lir_memst(code, X86_RBX, X86_RBP, -200);
        emit_lir_arithi(code, 8, 5);
        emit_lir_mova(code, fixups, X86_RSI, 0);
        emit_lir_pow2(code, 5, 8);
    };
    start_function("f");
    emit_some(code_buffer.code, code_buffer.fixups);
    lir_push_line("copy");
    // With lir mode off, neither the emitters nor lir_push_line queue anything, so this flush
    // writes no heading and no lines.
    lir_flush_function();
    EXPECT_TRUE(code_buffer.listing.pending.empty());
    EXPECT_TRUE(code_buffer.listing.output.empty());
    ByteBuf plain = code_buffer.code;

    // Starting the second run from an empty buffer lets its bytes be compared with the first run's
    // whole buffer.
    code_buffer = CodeBuffer{};
    mode_flags.MODE_LIR = 1;
    start_function("f");
    emit_some(code_buffer.code, code_buffer.fixups);
    // One pending line per emitter call: four calls give four lines.
    EXPECT_EQ(code_buffer.listing.pending.size(), 4u);
    EXPECT_EQ(bytes_hex(code_buffer.code), bytes_hex(plain));
}

// The listing goes to file descriptor 1 as a stream: a redirection that
// appends keeps what the file held.
TEST_F(LirListingTest, ListingAppendsToStandardOutput) {
    // mkstemp replaces the XXXXXX in place, so path names the created file afterwards.
    char path[] = "/tmp/vesk_lir_out_XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, "before\n", 7), 7);
    ::close(fd);

    mode_flags.MODE_LIR = 1;
    start_function("main");
    emit_lir_mov(code_buffer.code, X86_RBP, X86_RSP);

    // Flushing stdio first keeps text already buffered for standard output from landing in the
    // temporary file once descriptor 1 is swapped.
    std::fflush(stdout);
    // The saved duplicate lets descriptor 1 be restored after the write, so later test output goes
    // to the real standard output.
    int saved = dup(1);
    int out = ::open(path, O_WRONLY | O_APPEND);
    ASSERT_GE(out, 0);
    // Descriptor 1 now refers to the file opened with O_APPEND; closing out afterwards leaves fd 1
    // as its only reference.
    dup2(out, 1);
    ::close(out);
    // No flush follows the mov, yet the expected text contains it, so this call also writes the
    // pending lines of main.
    lir_write_listing();
    dup2(saved, 1);
    ::close(saved);

    // "before" surviving at the front shows the listing was appended rather than written over the
    // start of the file.
    EXPECT_EQ(read_file(path), "before\nmain:\nmov fp, sp\n");
    unlink(path);
}

}  // namespace
