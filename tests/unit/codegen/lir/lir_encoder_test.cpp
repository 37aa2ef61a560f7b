// The encoder of every LirKind: each instruction's bytes as fixed for it,
// its meaning as objdump reads it back, and its lir listing line.
#include <functional>

#include <gtest/gtest.h>

#include "base/base.h"
#include "codegen/lir/lir.h"
#include "lir_test_support.h"

namespace {

using LirEncoderTest = FreshLirState;

using Emit = std::function<void(ByteBuf&, std::vector<Fixup>&)>;

// One row of the encoding table: a label for failure messages, a callable that appends one LIR
// instruction to a code buffer and its fixup list, and the three readings the test requires of
// that instruction.
struct EncodingCase {
    const char* what;
    Emit emit;
    const char* bytes;   // hex as fixed for the instruction
    const char* disasm;  // objdump's reading, instructions joined by "; "
    const char* lir;     // the listing line
};

// Rows sit where the encoder must switch forms: displacements of 127 and 128 or -128 and -129 move
// from a one-byte to a four-byte field, bases rbp and r13 keep a zero displacement byte, bases rsp
// and r12 add a SIB byte, immediates outside -128..127 take the longer form, and a power of two of
// 1 yields no bytes for div and a zeroed eax for mod. Each listing line names registers with the
// encoder's own names, so the rows also pin that naming.
const EncodingCase ENCODING_CASES[] = {
    // Arithmetic on rax and rbx.
    {"arith add", [](ByteBuf& c, auto&) { emit_lir_arith(c, 1); }, "48 01 D8", "add rax,rbx", "arith add"},
    {"arith sub", [](ByteBuf& c, auto&) { emit_lir_arith(c, 2); }, "48 29 D8", "sub rax,rbx", "arith sub"},
    {"arith mul", [](ByteBuf& c, auto&) { emit_lir_arith(c, 3); }, "48 0F AF C3", "imul rax,rbx", "arith mul"},
    {"arith div", [](ByteBuf& c, auto&) { emit_lir_arith(c, 4); }, "48 99 48 F7 FB", "cqo; idiv rbx", "arith div"},
    {"arith mod", [](ByteBuf& c, auto&) { emit_lir_arith(c, 5); }, "48 99 48 F7 FB 48 89 D0",
     "cqo; idiv rbx; mov rax,rdx", "arith mod"},
    {"arith and", [](ByteBuf& c, auto&) { emit_lir_arith(c, 16); }, "48 21 D8", "and rax,rbx", "arith and"},
    {"arith or", [](ByteBuf& c, auto&) { emit_lir_arith(c, 14); }, "48 09 D8", "or rax,rbx", "arith or"},
    {"arith xor", [](ByteBuf& c, auto&) { emit_lir_arith(c, 15); }, "48 31 D8", "xor rax,rbx", "arith xor"},
    {"arith shl", [](ByteBuf& c, auto&) { emit_lir_arith(c, 17); }, "48 89 D9 48 D3 E0", "mov rcx,rbx; shl rax,cl",
     "arith shl"},
    {"arith shr", [](ByteBuf& c, auto&) { emit_lir_arith(c, 18); }, "48 89 D9 48 D3 E8", "mov rcx,rbx; shr rax,cl",
     "arith shr"},
    {"arith eq", [](ByteBuf& c, auto&) { emit_lir_arith(c, 6); }, "48 39 D8 0F 94 C0 0F B6 C0",
     "cmp rax,rbx; sete al; movzx eax,al", "arith eq"},
    {"arith ne", [](ByteBuf& c, auto&) { emit_lir_arith(c, 7); }, "48 39 D8 0F 95 C0 0F B6 C0",
     "cmp rax,rbx; setne al; movzx eax,al", "arith ne"},
    {"arith lt", [](ByteBuf& c, auto&) { emit_lir_arith(c, 8); }, "48 39 D8 0F 9C C0 0F B6 C0",
     "cmp rax,rbx; setl al; movzx eax,al", "arith lt"},
    {"arith le", [](ByteBuf& c, auto&) { emit_lir_arith(c, 9); }, "48 39 D8 0F 9E C0 0F B6 C0",
     "cmp rax,rbx; setle al; movzx eax,al", "arith le"},
    {"arith gt", [](ByteBuf& c, auto&) { emit_lir_arith(c, 10); }, "48 39 D8 0F 9F C0 0F B6 C0",
     "cmp rax,rbx; setg al; movzx eax,al", "arith gt"},
    {"arith ge", [](ByteBuf& c, auto&) { emit_lir_arith(c, 11); }, "48 39 D8 0F 9D C0 0F B6 C0",
     "cmp rax,rbx; setge al; movzx eax,al", "arith ge"},
    {"cmp lt", [](ByteBuf& c, auto&) { emit_lir_cmp(c, 8); }, "48 39 D8", "cmp rax,rbx", "cmp lt, rax, rbx"},
    {"cmp eq", [](ByteBuf& c, auto&) { emit_lir_cmp(c, 6); }, "48 39 D8", "cmp rax,rbx", "cmp eq, rax, rbx"},

    // Powers of two.
    {"pow2 div 8", [](ByteBuf& c, auto&) { emit_lir_pow2(c, 4, 8); },
     "48 89 C1 48 99 48 81 E2 07 00 00 00 48 01 D0 48 C1 F8 03",
     "mov rcx,rax; cqo; and rdx,0x7; add rax,rdx; sar rax,0x3", "pow2 div : 8"},
    {"pow2 mod 8", [](ByteBuf& c, auto&) { emit_lir_pow2(c, 5, 8); },
     "48 89 C2 48 C1 FA 3F 48 C1 EA 3D 48 01 D0 48 25 07 00 00 00 48 29 D0",
     "mov rdx,rax; sar rdx,0x3f; shr rdx,0x3d; add rax,rdx; and rax,0x7; sub rax,rdx", "pow2 mod : 8"},
    {"pow2 div 1", [](ByteBuf& c, auto&) { emit_lir_pow2(c, 4, 1); }, "", "", "pow2 div : 1"},
    {"pow2 mod 1", [](ByteBuf& c, auto&) { emit_lir_pow2(c, 5, 1); }, "31 C0", "xor eax,eax", "pow2 mod : 1"},
    {"pow2 div 2^31", [](ByteBuf& c, auto&) { emit_lir_pow2(c, 4, 0x80000000LL); },
     "48 89 C1 48 99 48 81 E2 FF FF FF 7F 48 01 D0 48 C1 F8 1F",
     "mov rcx,rax; cqo; and rdx,0x7fffffff; add rax,rdx; sar rax,0x1f", "pow2 div : 2147483648"},
    {"pow2 mod 2", [](ByteBuf& c, auto&) { emit_lir_pow2(c, 5, 2); },
     "48 89 C2 48 C1 FA 3F 48 C1 EA 3F 48 01 D0 48 25 01 00 00 00 48 29 D0",
     "mov rdx,rax; sar rdx,0x3f; shr rdx,0x3f; add rax,rdx; and rax,0x1; sub rax,rdx", "pow2 mod : 2"},

    // Immediate forms.
    {"arithi add 8", [](ByteBuf& c, auto&) { emit_lir_arithi(c, 1, 8); }, "48 83 C0 08", "add rax,0x8",
     "arithi add : 8"},
    {"arithi sub 200", [](ByteBuf& c, auto&) { emit_lir_arithi(c, 2, 200); }, "48 81 E8 C8 00 00 00",
     "sub rax,0xc8", "arithi sub : 200"},
    {"arithi mul 10", [](ByteBuf& c, auto&) { emit_lir_arithi(c, 3, 10); }, "48 6B C0 0A", "imul rax,rax,0xa",
     "arithi mul : 10"},
    {"arithi mul 1000", [](ByteBuf& c, auto&) { emit_lir_arithi(c, 3, 1000); }, "48 69 C0 E8 03 00 00",
     "imul rax,rax,0x3e8", "arithi mul : 1000"},
    {"arithi mul -128", [](ByteBuf& c, auto&) { emit_lir_arithi(c, 3, -128); }, "48 6B C0 80",
     "imul rax,rax,0xffffffffffffff80", "arithi mul : -128"},
    {"arithi shl 3", [](ByteBuf& c, auto&) { emit_lir_arithi(c, 17, 3); }, "48 C1 E0 03", "shl rax,0x3",
     "arithi shl : 3"},
    {"arithi shr 63", [](ByteBuf& c, auto&) { emit_lir_arithi(c, 18, 63); }, "48 C1 E8 3F", "shr rax,0x3f",
     "arithi shr : 63"},
    {"arithi lt 5", [](ByteBuf& c, auto&) { emit_lir_arithi(c, 8, 5); }, "48 83 F8 05 0F 9C C0 0F B6 C0",
     "cmp rax,0x5; setl al; movzx eax,al", "arithi lt : 5"},
    {"arithi ge 1000", [](ByteBuf& c, auto&) { emit_lir_arithi(c, 11, 1000); },
     "48 81 F8 E8 03 00 00 0F 9D C0 0F B6 C0", "cmp rax,0x3e8; setge al; movzx eax,al", "arithi ge : 1000"},
    {"arithi or -128", [](ByteBuf& c, auto&) { emit_lir_arithi(c, 14, -128); }, "48 83 C8 80",
     "or rax,0xffffffffffffff80", "arithi or : -128"},
    {"arithi and 128", [](ByteBuf& c, auto&) { emit_lir_arithi(c, 16, 128); }, "48 81 E0 80 00 00 00",
     "and rax,0x80", "arithi and : 128"},
    {"arithi xor -129", [](ByteBuf& c, auto&) { emit_lir_arithi(c, 15, -129); }, "48 81 F0 7F FF FF FF",
     "xor rax,0xffffffffffffff7f", "arithi xor : -129"},
    {"arithi add 127", [](ByteBuf& c, auto&) { emit_lir_arithi(c, 1, 127); }, "48 83 C0 7F", "add rax,0x7f",
     "arithi add : 127"},

    // Register moves and immediates.
    {"mov rbp, rsp", [](ByteBuf& c, auto&) { emit_lir_mov(c, 5, 4); }, "48 89 E5", "mov rbp,rsp", "mov fp, sp"},
    {"mov rax, r15", [](ByteBuf& c, auto&) { emit_lir_mov(c, 0, 15); }, "4C 89 F8", "mov rax,r15", "mov acc, task"},
    {"mov r15, rax", [](ByteBuf& c, auto&) { emit_lir_mov(c, 15, 0); }, "49 89 C7", "mov r15,rax", "mov task, acc"},
    {"mov r9, r10", [](ByteBuf& c, auto&) { emit_lir_mov(c, 9, 10); }, "4D 89 D1", "mov r9,r10", "mov aux1, aux2"},
    {"movi eax 5", [](ByteBuf& c, auto&) { emit_lir_movi(c, 0, 5, 0); }, "B8 05 00 00 00", "mov eax,0x5",
     "movi acc : 5"},
    {"movi rbx -5 wide", [](ByteBuf& c, auto&) { emit_lir_movi(c, 3, -5, 1); }, "48 BB FB FF FF FF FF FF FF FF",
     "movabs rbx,0xfffffffffffffffb", "movi div : -5"},
    {"movi r9d 1", [](ByteBuf& c, auto&) { emit_lir_movi(c, 9, 1, 0); }, "41 B9 01 00 00 00", "mov r9d,0x1",
     "movi aux1 : 1"},
    {"movi eax -1", [](ByteBuf& c, auto&) { emit_lir_movi(c, 0, -1, 0); }, "B8 FF FF FF FF", "mov eax,0xffffffff",
     "movi acc : -1"},
    {"movi r15 wide", [](ByteBuf& c, auto&) { emit_lir_movi(c, 15, 0x123456789LL, 1); },
     "49 BF 89 67 45 23 01 00 00 00", "movabs r15,0x123456789", "movi task : 4886718345"},
    {"push rbp", [](ByteBuf& c, auto&) { emit_lir_push(c, 5); }, "55", "push rbp", "push fp"},
    {"push r12", [](ByteBuf& c, auto&) { emit_lir_push(c, 12); }, "41 54", "push r12", "push poola"},
    {"pop r13", [](ByteBuf& c, auto&) { emit_lir_pop(c, 13); }, "41 5D", "pop r13", "pop live"},
    {"pop rax", [](ByteBuf& c, auto&) { emit_lir_pop(c, 0); }, "58", "pop rax", "pop acc"},

    // Frames.
    {"frame 32", [](ByteBuf& c, auto&) { emit_lir_frame(c, 32, 0); }, "48 83 EC 20", "sub rsp,0x20", "frame 32"},
    {"frame 127", [](ByteBuf& c, auto&) { emit_lir_frame(c, 127, 0); }, "48 83 EC 7F", "sub rsp,0x7f", "frame 127"},
    {"frame 128", [](ByteBuf& c, auto&) { emit_lir_frame(c, 128, 0); }, "48 81 EC 80 00 00 00", "sub rsp,0x80",
     "frame 128"},
    {"frame 16 force32", [](ByteBuf& c, auto&) { emit_lir_frame(c, 16, 1); }, "48 81 EC 10 00 00 00",
     "sub rsp,0x10", "frame 16"},

    // Direct memory, automatic displacement.
    {"memld rbp-8", [](ByteBuf& c, auto&) { emit_lir_memld(c, 0, 5, -8); }, "48 8B 45 F8",
     "mov rax,QWORD PTR [rbp-0x8]", "ld acc, [fp + -8]"},
    {"memld rbp+0", [](ByteBuf& c, auto&) { emit_lir_memld(c, 0, 5, 0); }, "48 8B 45 00",
     "mov rax,QWORD PTR [rbp+0x0]", "ld acc, [fp + 0]"},
    {"memld rax+0", [](ByteBuf& c, auto&) { emit_lir_memld(c, 0, 0, 0); }, "48 8B 00", "mov rax,QWORD PTR [rax]",
     "ld acc, [acc + 0]"},
    {"memld r13+0", [](ByteBuf& c, auto&) { emit_lir_memld(c, 0, 13, 0); }, "49 8B 45 00",
     "mov rax,QWORD PTR [r13+0x0]", "ld acc, [live + 0]"},
    {"memld rbp+127", [](ByteBuf& c, auto&) { emit_lir_memld(c, 0, 5, 127); }, "48 8B 45 7F",
     "mov rax,QWORD PTR [rbp+0x7f]", "ld acc, [fp + 127]"},
    {"memld rbp+128", [](ByteBuf& c, auto&) { emit_lir_memld(c, 0, 5, 128); }, "48 8B 85 80 00 00 00",
     "mov rax,QWORD PTR [rbp+0x80]", "ld acc, [fp + 128]"},
    {"memld rbp-128", [](ByteBuf& c, auto&) { emit_lir_memld(c, 0, 5, -128); }, "48 8B 45 80",
     "mov rax,QWORD PTR [rbp-0x80]", "ld acc, [fp + -128]"},
    {"memld rbp-129", [](ByteBuf& c, auto&) { emit_lir_memld(c, 0, 5, -129); }, "48 8B 85 7F FF FF FF",
     "mov rax,QWORD PTR [rbp-0x81]", "ld acc, [fp + -129]"},
    {"memld r15, rsp+8", [](ByteBuf& c, auto&) { emit_lir_memld(c, 15, 4, 8); }, "4C 8B 7C 24 08",
     "mov r15,QWORD PTR [rsp+0x8]", "ld task, [sp + 8]"},
    {"memld rcx, r12", [](ByteBuf& c, auto&) { emit_lir_memld(c, 1, 12, 0); }, "49 8B 0C 24",
     "mov rcx,QWORD PTR [r12]", "ld idx, [poola + 0]"},
    {"memst rbp-200", [](ByteBuf& c, auto&) { emit_lir_memst(c, 0, 5, -200); }, "48 89 85 38 FF FF FF",
     "mov QWORD PTR [rbp-0xc8],rax", "st [fp + -200], acc"},
    {"memst r9, r13+0x1000", [](ByteBuf& c, auto&) { emit_lir_memst(c, 9, 13, 0x1000); }, "4D 89 8D 00 10 00 00",
     "mov QWORD PTR [r13+0x1000],r9", "st [live + 4096], aux1"},

    // Pinned displacements.
    {"memld32 rbp-8", [](ByteBuf& c, auto&) { emit_lir_memld32(c, 0, 5, -8); }, "48 8B 85 F8 FF FF FF",
     "mov rax,QWORD PTR [rbp-0x8]", "ld acc, [fp + -8]"},
    {"memld32 rax+0", [](ByteBuf& c, auto&) { emit_lir_memld32(c, 0, 0, 0); }, "48 8B 80 00 00 00 00",
     "mov rax,QWORD PTR [rax+0x0]", "ld acc, [acc + 0]"},
    {"memst32 rdx+0", [](ByteBuf& c, auto&) { emit_lir_memst32(c, 3, 2, 0); }, "48 89 9A 00 00 00 00",
     "mov QWORD PTR [rdx+0x0],rbx", "st [dx + 0], div"},
    {"memld8 rcx-8", [](ByteBuf& c, auto&) { emit_lir_memld8(c, 2, 1, -8); }, "48 8B 51 F8",
     "mov rdx,QWORD PTR [rcx-0x8]", "ld dx, [idx + -8]"},
    {"memld8 rax+0", [](ByteBuf& c, auto&) { emit_lir_memld8(c, 0, 0, 0); }, "48 8B 40 00",
     "mov rax,QWORD PTR [rax+0x0]", "ld acc, [acc + 0]"},
    {"memst8 r14+127", [](ByteBuf& c, auto&) { emit_lir_memst8(c, 8, 14, 127); }, "4D 89 46 7F",
     "mov QWORD PTR [r14+0x7f],r8", "st [poolb + 127], aux0"},

    // Indexed.
    {"ld rdx+rax*8+8", [](ByteBuf& c, auto&) { emit_lir_ld(c, 0, 2, 0, 8); }, "48 8B 44 C2 08",
     "mov rax,QWORD PTR [rdx+rax*8+0x8]", "ld acc, [dx + acc*8 + 8]"},
    {"st rdx+rax*8+8", [](ByteBuf& c, auto&) { emit_lir_st(c, 3, 2, 0, 8); }, "48 89 5C C2 08",
     "mov QWORD PTR [rdx+rax*8+0x8],rbx", "st [dx + acc*8 + 8], div"},
    {"ld rdx+rax*8", [](ByteBuf& c, auto&) { emit_lir_ld(c, 0, 2, 0, 0); }, "48 8B 04 C2",
     "mov rax,QWORD PTR [rdx+rax*8]", "ld acc, [dx + acc*8 + 0]"},
    {"ld rbp+rcx*8+0", [](ByteBuf& c, auto&) { emit_lir_ld(c, 0, 5, 1, 0); }, "48 8B 44 CD 00",
     "mov rax,QWORD PTR [rbp+rcx*8+0x0]", "ld acc, [fp + idx*8 + 0]"},
    {"ld rdx+rcx*8+0x200", [](ByteBuf& c, auto&) { emit_lir_ld(c, 0, 2, 1, 0x200); }, "48 8B 84 CA 00 02 00 00",
     "mov rax,QWORD PTR [rdx+rcx*8+0x200]", "ld acc, [dx + idx*8 + 512]"},
    {"st r12, rsp+rcx*8+16", [](ByteBuf& c, auto&) { emit_lir_st(c, 12, 4, 1, 16); }, "4C 89 64 CC 10",
     "mov QWORD PTR [rsp+rcx*8+0x10],r12", "st [sp + idx*8 + 16], poola"},

    // lea: always disp32.
    {"lea rdi, rbp-16", [](ByteBuf& c, auto&) { emit_lir_lea(c, 7, 5, -16); }, "48 8D BD F0 FF FF FF",
     "lea rdi,[rbp-0x10]", "lea arg0, [fp + -16]"},
    {"lea rax, rsp+8", [](ByteBuf& c, auto&) { emit_lir_lea(c, 0, 4, 8); }, "48 8D 84 24 08 00 00 00",
     "lea rax,[rsp+0x8]", "lea acc, [sp + 8]"},
    {"lea r9, r12+0", [](ByteBuf& c, auto&) { emit_lir_lea(c, 9, 12, 0); }, "4D 8D 8C 24 00 00 00 00",
     "lea r9,[r12+0x0]", "lea aux1, [poola + 0]"},

    // Label references (unresolved: the zero field points at the next byte).
    {"jcc jl", [](ByteBuf& c, auto& f) { emit_lir_jcc(c, f, 12, 7); }, "0F 8C 00 00 00 00", "jl 0x6", "jl @L7"},
    {"call", [](ByteBuf& c, auto& f) { emit_lir_call(c, f, 42); }, "E8 00 00 00 00", "call 0x5", "call @L42"},
    {"mova rsi", [](ByteBuf& c, auto& f) { emit_lir_mova(c, f, 6, 3); }, "48 BE 00 00 00 00 00 00 00 00",
     "movabs rsi,0x0", "mova arg1 @L3"},
    {"mova r13", [](ByteBuf& c, auto& f) { emit_lir_mova(c, f, 13, 0); }, "49 BD 00 00 00 00 00 00 00 00",
     "movabs r13,0x0", "mova live @L0"},
};

// Under MODE_LIR the test requires every row to leave exactly one pending listing line beside its
// bytes and its disassembly.
TEST_F(LirEncoderTest, EveryKindBytesDisassemblyAndListing) {
    mode_flags.MODE_LIR = 1;
    for (const EncodingCase& c : ENCODING_CASES) {
        // Replaced per row, so bytes, fixups and pending lines hold only this row's output.
        code_buffer = CodeBuffer{};
        c.emit(code_buffer.code, code_buffer.fixups);
        EXPECT_EQ(bytes_hex(code_buffer.code), c.bytes) << c.what;
        EXPECT_EQ(objdump_text(code_buffer.code), c.disasm) << c.what << ": " << bytes_hex(code_buffer.code);
        // ASSERT ends the test on a wrong count before pending[0] is read from a list that may be
        // empty.
        ASSERT_EQ(code_buffer.listing.pending.size(), 1u) << c.what;
        EXPECT_EQ(code_buffer.listing.pending[0], c.lir) << c.what;
    }
}

// Positions are byte offsets into the one growing buffer; branches record a CODE_REL32 fixup and
// mova an ABS64 fixup, each with the label index passed in as its target.
TEST_F(LirEncoderTest, LabelKindsRecordTheirFixups) {
    ByteBuf& code = code_buffer.code;
    std::vector<Fixup>& fixups = code_buffer.fixups;
    emit_lir_jcc(code, fixups, CC_JL, 7);
    emit_lir_call(code, fixups, 8);
    emit_lir_mova(code, fixups, X86_RSI, 9);
    ASSERT_EQ(fixups.size(), 3u);
    // jcc at 0: field 2 bytes in; call at 6: field at 7; mova at 0x0b: field at 0x0d.
    EXPECT_EQ(fixups[0].position, 2);
    EXPECT_EQ(fixups[0].kind, FIXUP_CODE_REL32);
    EXPECT_EQ(fixups[0].target, 7);
    EXPECT_EQ(fixups[1].position, 7);
    EXPECT_EQ(fixups[1].kind, FIXUP_CODE_REL32);
    EXPECT_EQ(fixups[1].target, 8);
    EXPECT_EQ(fixups[2].position, 0x0d);
    EXPECT_EQ(fixups[2].kind, FIXUP_ABS64);
    EXPECT_EQ(fixups[2].target, 9);
}

// Emits all twelve conditions, odd codes back to the label at offset 0 and even ones ahead to a
// label placed after them, then checks the opcode table, the resolved targets and the listing
// names.
TEST_F(LirEncoderTest, EveryConditionJumpsToItsLabel) {
    // Both tables are indexed by condition code, so slot 0 is filler and codes run 1 to 12; each
    // opcode is the byte after 0F in the six-byte near jump.
    const char* names[13] = {"", "je", "jne", "jb", "jae", "ja", "jbe", "js", "jns", "jge", "jle", "jg", "jl"};
    const int64_t opcodes[13] = {0, 0x84, 0x85, 0x82, 0x83, 0x87, 0x86, 0x88, 0x89, 0x8D, 0x8E, 0x8F, 0x8C};
    ByteBuf code;
    std::vector<int64_t> labels;
    std::vector<Fixup> fixups;
    Label back = new_label(labels);
    Label ahead = new_label(labels);
    place_label(code, labels, back);
    for (int cc = 1; cc <= 12; cc++) {
        // jcc_opcode is checked against the table before the jump for that code is emitted.
        EXPECT_EQ(jcc_opcode(cc), opcodes[cc]);
        emit_lir_jcc(code, fixups, cc, cc % 2 ? back : ahead);
    }
    place_label(code, labels, ahead);  // 12 jumps of 6 bytes: 0x48
    resolve_fixups(code, labels, fixups, 0, 0x110);
    std::vector<DisasmLine> d = objdump_disassemble(code);
    ASSERT_EQ(d.size(), 12u) << objdump_text(code);
    for (int cc = 1; cc <= 12; cc++) {
        // Odd codes resolve to 0x0 and even ones to 0x48; cc 2 (jne) at 0x06 ends at 0x0C, so its
        // field holds 0x48 - 0x0C = 0x3C.
        EXPECT_EQ(d[cc - 1].text, std::string(names[cc]) + (cc % 2 ? " 0x0" : " 0x48")) << "cc " << cc;
        EXPECT_EQ(lir_cc_name(cc), names[cc]);
    }
}

// Zero, both edges of the signed byte range and both edges of the signed 32-bit range.
const int64_t DISPS[] = {0, 1, -1, 8, -8, 127, -128, 128, -129, 0x7fffffff, -0x7fffffffLL - 1};

// mod != 0 tells disp_text whether a displacement field is encoded; the table's rows show objdump
// printing [rbp+0x0] for an encoded zero and [rax] when there is none.
std::string mem_operand(int64_t base, int64_t disp, int64_t mod) {
    return "[" + reg64_name(base) + disp_text(disp, mod != 0) + "]";
}

// Failure label naming the kind and the numeric operands, so a mismatch deep in a sweep can be
// traced to its inputs.
std::string what_of(const char* kind, int64_t reg, int64_t base, int64_t disp) {
    return std::string(kind) + " reg " + std::to_string(reg) + " base " + std::to_string(base) + " disp " +
           std::to_string(disp);
}

// Sweeps all 16 registers against all 16 bases and each value in DISPS into one buffer; expected
// holds, in emission order, one entry per instruction with objdump's text and its byte length, and
// the whole list goes to check_sweep.
TEST_F(LirEncoderTest, DirectMemoryKindsOverEveryRegisterAndBase) {
    ByteBuf code;
    std::vector<Expected> expected;
    for (int64_t reg = 0; reg < 16; reg++) {
        for (int64_t base = 0; base < 16; base++) {
            // A base whose low three bits are 4 (rsp, r12) needs a SIB byte, since that ModRM r/m
            // value announces one.
            int64_t sib = (base & 7) == 4 ? 1 : 0;
            for (int64_t disp : DISPS) {
                // mod as the automatic forms must choose it: no displacement for zero unless the
                // base's low bits are 5 (rbp, r13), where mod 0 selects a different addressing
                // form, else disp8 for -128..127 and disp32 otherwise. Base rbp with disp 0 gives
                // mod 1 and 3 + 0 + 1 = 4 bytes, the memld rbp+0 row.
                int64_t auto_mod = disp == 0 && (base & 7) != 5 ? 0 : (disp >= -128 && disp <= 127 ? 1 : 2);
                // Bytes the displacement field takes for mod 0, 1 and 2.
                int64_t size_of_mod[3] = {0, 1, 4};
                std::string r = reg64_name(reg);
                emit_lir_memld(code, reg, base, disp);
                // 3 counts REX, opcode and ModRM; every row of the table shows a REX byte on these
                // 64-bit loads and stores.
                expected.push_back({what_of("memld", reg, base, disp),
                                    "mov " + r + ",QWORD PTR " + mem_operand(base, disp, auto_mod),
                                    3 + sib + size_of_mod[auto_mod]});
                emit_lir_memst(code, reg, base, disp);
                expected.push_back({what_of("memst", reg, base, disp),
                                    "mov QWORD PTR " + mem_operand(base, disp, auto_mod) + "," + r,
                                    3 + sib + size_of_mod[auto_mod]});
                // The pinned 32 forms and lea carry a four-byte displacement whatever disp is, so
                // their length is 7 plus the SIB byte; lea rax, rsp+8 gives 8 bytes, as in the
                // table.
                emit_lir_memld32(code, reg, base, disp);
                expected.push_back({what_of("memld32", reg, base, disp),
                                    "mov " + r + ",QWORD PTR " + mem_operand(base, disp, 2), 7 + sib});
                emit_lir_memst32(code, reg, base, disp);
                expected.push_back({what_of("memst32", reg, base, disp),
                                    "mov QWORD PTR " + mem_operand(base, disp, 2) + "," + r, 7 + sib});
                emit_lir_lea(code, reg, base, disp);
                expected.push_back({what_of("lea", reg, base, disp), "lea " + r + "," + mem_operand(base, disp, 2),
                                    7 + sib});
                // The disp8 pins are emitted only where they can be encoded; SIB bases and
                // displacements outside a byte are refused, as the death tests check.
                if ((base & 7) != 4 && disp >= -128 && disp <= 127) {
                    emit_lir_memld8(code, reg, base, disp);
                    expected.push_back({what_of("memld8", reg, base, disp),
                                        "mov " + r + ",QWORD PTR " + mem_operand(base, disp, 1), 4});
                    emit_lir_memst8(code, reg, base, disp);
                    expected.push_back({what_of("memst8", reg, base, disp),
                                        "mov QWORD PTR " + mem_operand(base, disp, 1) + "," + r, 4});
                }
            }
        }
    }
    check_sweep(code, expected);
}

// Sweeps reg, base and every index but rsp over four displacements that land in each mod; the
// length is 4 (REX, opcode, ModRM, SIB) plus the displacement bytes.
TEST_F(LirEncoderTest, IndexedKindsOverEveryRegisterBaseAndIndex) {
    ByteBuf code;
    std::vector<Expected> expected;
    for (int64_t reg = 0; reg < 16; reg++) {
        for (int64_t base = 0; base < 16; base++) {
            for (int64_t index = 0; index < 16; index++) {
                // Index bits 100 without REX.X mean no index at all, so only rsp is skipped; r12
                // shares those bits but stays valid through REX.X.
                if (index == X86_RSP) continue;
                for (int64_t disp : {int64_t(0), int64_t(8), int64_t(-128), int64_t(128)}) {
                    // With a SIB byte, base low bits 5 and mod 0 mean no base register, so rbp and
                    // r13 keep a disp8 of 0, as the 5-byte ld rbp+rcx*8+0 row shows.
                    int64_t mod = disp == 0 && (base & 7) != 5 ? 0 : (disp >= -128 && disp <= 127 ? 1 : 2);
                    int64_t size_of_mod[3] = {0, 1, 4};
                    std::string operand = "[" + reg64_name(base) + "+" + reg64_name(index) + "*8" +
                                          disp_text(disp, mod != 0) + "]";
                    std::string what = what_of("ld/st", reg, base, disp) + " index " + std::to_string(index);
                    emit_lir_ld(code, reg, base, index, disp);
                    expected.push_back({what, "mov " + reg64_name(reg) + ",QWORD PTR " + operand,
                                        4 + size_of_mod[mod]});
                    emit_lir_st(code, reg, base, index, disp);
                    expected.push_back({what, "mov QWORD PTR " + operand + "," + reg64_name(reg),
                                        4 + size_of_mod[mod]});
                }
            }
        }
    }
    check_sweep(code, expected);
}

// Covers every dst/src pair for mov and every register for push, pop, both movi forms and mova.
TEST_F(LirEncoderTest, RegisterKindsOverEveryRegister) {
    ByteBuf code;
    std::vector<Fixup> fixups;
    std::vector<Expected> expected;
    for (int64_t dst = 0; dst < 16; dst++) {
        for (int64_t src = 0; src < 16; src++) {
            emit_lir_mov(code, dst, src);
            // mov is 3 bytes for every pair because the REX prefix is present anyway and carries
            // the high register bits.
            expected.push_back({"mov " + std::to_string(dst) + "," + std::to_string(src),
                                "mov " + reg64_name(dst) + "," + reg64_name(src), 3});
        }
    }
    for (int64_t reg = 0; reg < 16; reg++) {
        std::string what = "reg " + std::to_string(reg);
        // push, pop and the 32-bit movi need a REX byte only for r8 to r15, which carry a fourth
        // register bit.
        int64_t rex = reg >= 8 ? 1 : 0;
        emit_lir_push(code, reg);
        expected.push_back({"push " + what, "push " + reg64_name(reg), 1 + rex});
        emit_lir_pop(code, reg);
        expected.push_back({"pop " + what, "pop " + reg64_name(reg), 1 + rex});
        for (int64_t imm : {int64_t(0), int64_t(1), int64_t(-1), int64_t(0x7fffffff), int64_t(-0x7fffffffLL - 1)}) {
            emit_lir_movi(code, reg, imm, 0);
            // objdump shows the 32-bit form's immediate as an unsigned 32-bit value, hence the
            // uint32_t cast: -1 is expected as 0xffffffff.
            expected.push_back({"movi " + what, "mov " + reg32_name(reg) + "," + imm_hex(uint32_t(imm)), 5 + rex});
        }
        for (int64_t imm : {int64_t(0), int64_t(-1), int64_t(0x123456789abcdefLL), INT64_MIN}) {
            emit_lir_movi(code, reg, imm, 1);
            // The wide form is 10 bytes for every immediate, REX.W, opcode and an eight-byte
            // immediate, even for 0 or -1.
            expected.push_back({"movi wide " + what, "movabs " + reg64_name(reg) + "," + imm_hex(imm), 10});
        }
        // mova's fixups are collected but never resolved here, so its immediate stays zero and
        // reads back as 0x0.
        emit_lir_mova(code, fixups, reg, 0);
        expected.push_back({"mova " + what, "movabs " + reg64_name(reg) + ",0x0", 10});
    }
    check_sweep(code, expected);
}

// Runs each immediate operator over immediates at the signed-byte and signed-32-bit edges, then
// shifts and frames, checking the chosen form by instruction length.
TEST_F(LirEncoderTest, ImmediateFormsAtTheirBoundaries) {
    struct Op {
        int64_t op;
        const char* mnemonic;
        bool compare;
    } ops[] = {{1, "add", false}, {2, "sub", false}, {14, "or", false}, {15, "xor", false}, {16, "and", false},
               {6, "sete", true}, {7, "setne", true}, {8, "setl", true}, {9, "setle", true},
               {10, "setg", true}, {11, "setge", true}};
    // LIR operator names indexed by operator number, used only for failure labels; 12 and 13 are
    // blank here.
    const char* lirops[19] = {"", "add", "sub", "mul", "div", "mod", "eq", "ne", "lt", "le",
                              "gt", "ge", "", "", "or", "xor", "and", "shl", "shr"};
    ByteBuf code;
    std::vector<Expected> expected;
    for (int64_t imm : {int64_t(0), int64_t(1), int64_t(-1), int64_t(127), int64_t(-128), int64_t(128),
                        int64_t(-129), int64_t(0x7fffffff), int64_t(-0x7fffffffLL - 1)}) {
        // Imm8 forms cover -128..127 and give 4 bytes; 128 and -129 need the 7-byte imm32 form.
        bool short_form = imm >= -128 && imm <= 127;
        std::string what = " imm " + std::to_string(imm);
        for (const Op& o : ops) {
            emit_lir_arithi(code, o.op, imm);
            std::string lirop = lirops[o.op];
            // A comparison expands to three instructions, cmp, a set on al and a zero-extension
            // into eax, so three entries are expected per emit; only the cmp's length depends on
            // the immediate.
            if (o.compare) {
                expected.push_back({lirop + what, "cmp rax," + imm_hex(imm), short_form ? 4 : 7});
                expected.push_back({lirop + what, std::string(o.mnemonic) + " al", 3});
                expected.push_back({lirop + what, "movzx eax,al", 3});
            } else {
                expected.push_back({lirop + what, std::string(o.mnemonic) + " rax," + imm_hex(imm),
                                    short_form ? 4 : 7});
            }
        }
        // mul takes the three-operand imul with rax as source and destination, under the same
        // length rule.
        emit_lir_arithi(code, 3, imm);
        expected.push_back({"mul" + what, "imul rax,rax," + imm_hex(imm), short_form ? 4 : 7});
    }
    // Shift counts fit one byte, so each shift is 4 bytes whatever the count.
    for (int64_t count : {0, 1, 31, 63}) {
        emit_lir_arithi(code, 17, count);
        expected.push_back({"shl", "shl rax," + imm_hex(count), 4});
        emit_lir_arithi(code, 18, count);
        expected.push_back({"shr", "shr rax," + imm_hex(count), 4});
    }
    for (int64_t bytes : {0, 8, 127, 128, 4096, 32768}) {
        for (int64_t force32 : {0, 1}) {
            emit_lir_frame(code, bytes, force32);
            expected.push_back({"frame " + std::to_string(bytes), "sub rsp," + imm_hex(bytes),
                                force32 == 1 || bytes > 127 ? 7 : 4});
        }
    }
    check_sweep(code, expected);
}

// The arithmetic kinds run on this machine agree with the language's
// integer semantics: 64-bit wrapping, signed division toward zero.
TEST_F(LirEncoderTest, ArithmeticRunsWithItsMeaning) {
    // The list ends at INT64_MIN + 1, so no pair divides INT64_MIN by -1, a quotient that int64_t
    // cannot hold.
    const int64_t values[] = {0, 1, -1, 2, -2, 7, -7, 8, -8, 9, -9, 1000003, -1000003, INT64_MAX, INT64_MIN + 1};
    for (int64_t a : values) {
        for (int64_t b : values) {
            // Encodes one kind into a fresh buffer and runs it through run_rax_rbx with the
            // current a and b.
            auto run = [&](auto emit) {
                ByteBuf code;
                emit(code);
                return run_rax_rbx(code, a, b);
            };
            std::string what = std::to_string(a) + " op " + std::to_string(b);
            // References are computed on unsigned copies so add, sub, mul and shl wrap modulo 2^64
            // as the machine does, instead of overflowing signed arithmetic.
            uint64_t ua = uint64_t(a), ub = uint64_t(b);
            EXPECT_EQ(run([](ByteBuf& c) { emit_lir_arith(c, 1); }), int64_t(ua + ub)) << what;
            EXPECT_EQ(run([](ByteBuf& c) { emit_lir_arith(c, 2); }), int64_t(ua - ub)) << what;
            EXPECT_EQ(run([](ByteBuf& c) { emit_lir_arith(c, 3); }), int64_t(ua * ub)) << what;
            // Division and remainder are skipped for b == 0; C++ / and % truncate toward zero,
            // which the generated code is required to match.
            if (b != 0) {
                EXPECT_EQ(run([](ByteBuf& c) { emit_lir_arith(c, 4); }), a / b) << what;
                EXPECT_EQ(run([](ByteBuf& c) { emit_lir_arith(c, 5); }), a % b) << what;
            }
            EXPECT_EQ(run([](ByteBuf& c) { emit_lir_arith(c, 8); }), a < b ? 1 : 0) << what;
            EXPECT_EQ(run([](ByteBuf& c) { emit_lir_arith(c, 11); }), a >= b ? 1 : 0) << what;
            EXPECT_EQ(run([](ByteBuf& c) { emit_lir_arith(c, 15); }), a ^ b) << what;
            // Shift counts outside 0..63 are left out, where the C++ shift is undefined.
            if (b >= 0 && b < 64) {
                EXPECT_EQ(run([](ByteBuf& c) { emit_lir_arith(c, 17); }), int64_t(ua << b)) << what;
                EXPECT_EQ(run([](ByteBuf& c) { emit_lir_arith(c, 18); }), int64_t(ua >> b)) << what;
            }
        }
        // At k = 31 the mask d - 1 is 0x7fffffff, the largest value the signed 32-bit and
        // immediate holds, as the pow2 div 2^31 row shows.
        for (int64_t k = 0; k <= 31; k++) {
            int64_t d = int64_t(1) << k;
            ByteBuf div, mod;
            emit_lir_pow2(div, 4, d);
            emit_lir_pow2(mod, 5, d);
            // rbx is passed 0 because the power-of-two forms read only rax, as their listed
            // instructions show.
            EXPECT_EQ(run_rax_rbx(div, a, 0), a / d) << a << " / " << d;
            EXPECT_EQ(run_rax_rbx(mod, a, 0), a % d) << a << " % " << d;
        }
        // Immediates inside and outside the signed-byte range, so both the short and the long
        // forms are run.
        for (int64_t imm : {int64_t(5), int64_t(-5), int64_t(200), int64_t(-200)}) {
            ByteBuf add, mul, lt;
            emit_lir_arithi(add, 1, imm);
            emit_lir_arithi(mul, 3, imm);
            emit_lir_arithi(lt, 8, imm);
            // The same unsigned wrapping is the reference for immediates; -5 and -200 reach the
            // sign-extended short and long forms.
            EXPECT_EQ(run_rax_rbx(add, a, 0), int64_t(uint64_t(a) + uint64_t(imm))) << a << " + " << imm;
            EXPECT_EQ(run_rax_rbx(mul, a, 0), int64_t(uint64_t(a) * uint64_t(imm))) << a << " * " << imm;
            EXPECT_EQ(run_rax_rbx(lt, a, 0), a < imm ? 1 : 0) << a << " < " << imm;
        }
    }
    // The edge cases named for the power-of-two forms.
    ByteBuf div8, mod8;
    emit_lir_pow2(div8, 4, 8);
    emit_lir_pow2(mod8, 5, 8);
    // Div by 8 biases negatives by 7 before sar 3, so -7 + 7 = 0 gives 0 and -9 + 7 = -2 gives -1,
    // truncating toward zero rather than flooring.
    EXPECT_EQ(run_rax_rbx(div8, -7, 0), 0);
    EXPECT_EQ(run_rax_rbx(div8, -9, 0), -1);
    // Mod of -9: the bias is 7, (-9 + 7) & 7 = 6, and 6 - 7 = -1, keeping the dividend's sign as
    // C++ % does.
    EXPECT_EQ(run_rax_rbx(mod8, -9, 0), -1);
    // mov eax, imm32 zero-extends: -1 leaves 2^32 - 1.
    ByteBuf movi;
    emit_lir_movi(movi, X86_RAX, -1, 0);
    // rax starts at -5, so its upper half is set and only a zero-extending write leaves
    // 0xFFFFFFFF.
    EXPECT_EQ(run_rax_rbx(movi, -5, 0), 0xFFFFFFFFLL);
}

using LirEncoderDeathTest = LirEncoderTest;

// rsp and r12 share the low bits that demand a SIB byte, so both the load and the store pin refuse
// them.
TEST_F(LirEncoderDeathTest, Disp8PinOnASibBase) {
    ByteBuf code;
    EXPECT_EXIT(emit_lir_memld8(code, 0, X86_RSP, 8), ::testing::ExitedWithCode(1),
                "^veskc: disp8 pin requires a SIB-free base$");
    EXPECT_EXIT(emit_lir_memst8(code, 0, X86_R12, 8), ::testing::ExitedWithCode(1),
                "^veskc: disp8 pin requires a SIB-free base$");
}

TEST_F(LirEncoderDeathTest, OperandsTheEncodingCannotExpress) {
    ByteBuf code;
    // 128 does not fit a disp8 pin, even on a base that needs no SIB.
    EXPECT_EXIT(emit_lir_memld8(code, 0, X86_RBP, 128), ::testing::ExitedWithCode(1),
                "^veskc: disp8 pin requires a displacement from -128 to 127$");
    // rsp as index has no encoding, which is why the indexed sweep skips it.
    EXPECT_EXIT(emit_lir_ld(code, 0, X86_RDX, X86_RSP, 8), ::testing::ExitedWithCode(1),
                "^veskc: rsp cannot be an index register$");
    // There is no immediate division: arithi with operator 4 is refused.
    EXPECT_EXIT(emit_lir_arithi(code, 4, 3), ::testing::ExitedWithCode(1),
                "^veskc: internal: no encoding for this lir operator$");
    // pow2 takes only powers of two; 12 is refused with the operator message.
    EXPECT_EXIT(emit_lir_pow2(code, 4, 12), ::testing::ExitedWithCode(1),
                "^veskc: internal: no encoding for this lir operator$");
    EXPECT_EXIT(encode_lir(code, LirInsn{LIR_CALL, 0, 1, 0}), ::testing::ExitedWithCode(1),
                "^veskc: internal: unknown lir instruction kind$");
}

}  // namespace
