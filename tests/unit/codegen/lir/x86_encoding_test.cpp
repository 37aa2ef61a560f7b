// The direct x86-64 encoders of the runtime emitters: the fixed byte cases
// and, over every register, base and displacement class, objdump's reading.
#include <functional>

#include <gtest/gtest.h>

#include "base/base.h"
#include "codegen/lir/lir.h"
#include "lir_test_support.h"

namespace {

// One fixed encoding case: the emitter under test, the exact bytes it must write as hex text, and
// objdump's text. The text is nullptr for fragments that are not whole instructions.
struct DirectCase {
    const char* what;
    std::function<void(ByteBuf&)> emit;
    const char* bytes;
    const char* disasm;
};

// The cases sit on encoding edges: rsp and r12 bases need a SIB byte (24), and rbp and r13 bases
// cannot use the no-displacement form, so they get a zero disp8 (45 00). Byte stores of sil need
// an empty REX 40, and the immediates straddle the 127/128 and -128/-129 boundaries between the 83
// and 81 forms.
const DirectCase DIRECT_CASES[] = {
    {"load64 rdi, rsp+0x18", [](ByteBuf& c) { emit_load64(c, 7, 4, 0x18); }, "48 8B 7C 24 18",
     "mov rdi,QWORD PTR [rsp+0x18]"},
    {"load64 rax, r12", [](ByteBuf& c) { emit_load64(c, 0, 12, 0); }, "49 8B 04 24", "mov rax,QWORD PTR [r12]"},
    {"load64 rax, r13", [](ByteBuf& c) { emit_load64(c, 0, 13, 0); }, "49 8B 45 00", "mov rax,QWORD PTR [r13+0x0]"},
    {"store64 r12, rax+8", [](ByteBuf& c) { emit_store64(c, 12, 0, 8); }, "4C 89 60 08",
     "mov QWORD PTR [rax+0x8],r12"},
    {"load_u8 eax, rdi", [](ByteBuf& c) { emit_load_u8(c, 0, 7, 0); }, "40 0F B6 07",
     "rex movzx eax,BYTE PTR [rdi]"},
    {"load_u16 ecx, rdi", [](ByteBuf& c) { emit_load_u16(c, 1, 7, 0); }, "40 0F B7 0F",
     "rex movzx ecx,WORD PTR [rdi]"},
    {"store8 sil, rdi", [](ByteBuf& c) { emit_store8(c, 6, 7, 0); }, "40 88 37", "mov BYTE PTR [rdi],sil"},
    {"store8 al, r12+15", [](ByteBuf& c) { emit_store8(c, 0, 12, 15); }, "41 88 44 24 0F",
     "mov BYTE PTR [r12+0xf],al"},
    {"store8 bl, r12+1", [](ByteBuf& c) { emit_store8(c, 3, 12, 1); }, "41 88 5C 24 01", "mov BYTE PTR [r12+0x1],bl"},
    {"store8 cl, rax", [](ByteBuf& c) { emit_store8(c, 1, 0, 0); }, "88 08", "mov BYTE PTR [rax],cl"},
    {"store16 bx, rsp+2", [](ByteBuf& c) { emit_store16(c, 3, 4, 2); }, "66 89 5C 24 02", "mov WORD PTR [rsp+0x2],bx"},
    {"store32 r8d, rbp-4", [](ByteBuf& c) { emit_store32(c, 8, 5, -4); }, "44 89 45 FC",
     "mov DWORD PTR [rbp-0x4],r8d"},
    {"store_imm32 rsp, 2", [](ByteBuf& c) { emit_store_imm32(c, 4, 0, 2); }, "C7 04 24 02 00 00 00",
     "mov DWORD PTR [rsp],0x2"},
    {"store_imm32 r13+0x100", [](ByteBuf& c) { emit_store_imm32(c, 13, 0x100, -1); },
     "41 C7 85 00 01 00 00 FF FF FF FF", "mov DWORD PTR [r13+0x100],0xffffffff"},
    {"lea r9, rsp+16", [](ByteBuf& c) { emit_lea(c, 9, 4, 16); }, "4C 8D 4C 24 10", "lea r9,[rsp+0x10]"},
    {"add rsp, 8", [](ByteBuf& c) { emit_add_imm(c, 4, 8); }, "48 83 C4 08", "add rsp,0x8"},
    {"sub rsp, 0x1000", [](ByteBuf& c) { emit_sub_imm(c, 4, 0x1000); }, "48 81 EC 00 10 00 00", "sub rsp,0x1000"},
    {"cmp rax, -1", [](ByteBuf& c) { emit_cmp_imm(c, 0, -1); }, "48 83 F8 FF", "cmp rax,0xffffffffffffffff"},
    {"cmp rax, 127", [](ByteBuf& c) { emit_cmp_imm(c, 0, 127); }, "48 83 F8 7F", "cmp rax,0x7f"},
    {"cmp rax, -128", [](ByteBuf& c) { emit_cmp_imm(c, 0, -128); }, "48 83 F8 80", "cmp rax,0xffffffffffffff80"},
    {"cmp rax, 128", [](ByteBuf& c) { emit_cmp_imm(c, 0, 128); }, "48 81 F8 80 00 00 00", "cmp rax,0x80"},
    {"cmp rax, -129", [](ByteBuf& c) { emit_cmp_imm(c, 0, -129); }, "48 81 F8 7F FF FF FF",
     "cmp rax,0xffffffffffffff7f"},
    {"or rdx, 1", [](ByteBuf& c) { emit_or_imm(c, 2, 1); }, "48 83 CA 01", "or rdx,0x1"},
    {"and r11, 0xff", [](ByteBuf& c) { emit_and_imm(c, 11, 0xff); }, "49 81 E3 FF 00 00 00", "and r11,0xff"},
    {"xor rcx, 3", [](ByteBuf& c) { emit_xor_imm(c, 1, 3); }, "48 83 F1 03", "xor rcx,0x3"},
    {"mov r10d, 1", [](ByteBuf& c) { emit_mov_imm32(c, 10, 1); }, "41 BA 01 00 00 00", "mov r10d,0x1"},
    {"movabs r14", [](ByteBuf& c) { emit_mov_imm64(c, 14, -2); }, "49 BE FE FF FF FF FF FF FF FF",
     "movabs r14,0xfffffffffffffffe"},
    {"div rcx", [](ByteBuf& c) { emit_div(c, 1); }, "48 F7 F1", "div rcx"},
    {"div r9", [](ByteBuf& c) { emit_div(c, 9); }, "49 F7 F1", "div r9"},
    {"rol ax, 8", [](ByteBuf& c) { emit_rol16_8(c, 0); }, "66 C1 C0 08", "rol ax,0x8"},
    {"rol r9w, 8", [](ByteBuf& c) { emit_rol16_8(c, 9); }, "66 41 C1 C1 08", "rol r9w,0x8"},
    {"add rax, rbx", [](ByteBuf& c) { emit_add_reg(c, 0, 3); }, "48 01 D8", "add rax,rbx"},
    {"add rax, r9", [](ByteBuf& c) { emit_add_reg(c, 0, 9); }, "4C 01 C8", "add rax,r9"},
    {"cmp rax, r13", [](ByteBuf& c) { emit_cmp_reg(c, 0, 13); }, "4C 39 E8", "cmp rax,r13"},
    {"mov rdi, rax", [](ByteBuf& c) { emit_mov_reg(c, 7, 0); }, "48 89 C7", "mov rdi,rax"},
    {"sub r8, rcx", [](ByteBuf& c) { emit_sub_reg(c, 8, 1); }, "49 29 C8", "sub r8,rcx"},
    {"xor rax, rax", [](ByteBuf& c) { emit_xor_reg(c, 0, 0); }, "48 31 C0", "xor rax,rax"},
    {"test rax, rax", [](ByteBuf& c) { emit_test_reg(c, 0, 0); }, "48 85 C0", "test rax,rax"},
    {"cmp al, 10", [](ByteBuf& c) { emit_cmp_al_imm8(c, 10); }, "3C 0A", "cmp al,0xa"},
    {"rep movsb", [](ByteBuf& c) { emit_rep_movsb(c); }, "F3 A4", "rep movs BYTE PTR es:[rdi],BYTE PTR ds:[rsi]"},
    // The building blocks on their own.
    {"rex 0,0,0", [](ByteBuf& c) { emit_rex(c, 0, 0, 0); }, "40", nullptr},
    {"rex 1,9,12", [](ByteBuf& c) { emit_rex(c, 1, 9, 12); }, "4D", nullptr},
    {"modrm rsp", [](ByteBuf& c) { emit_modrm(c, 1, 0, 4); }, "44 24", nullptr},
    {"disp class 2", [](ByteBuf& c) { emit_disp(c, 2, -2); }, "FE FF FF FF", nullptr},
    {"disp class 0", [](ByteBuf& c) { emit_disp(c, 0, 5); }, "", nullptr},
};

// Each case starts from an empty buffer, so the bytes compared are only that emitter's. The
// disassembly check is skipped for fragment cases.
TEST(X86DirectTest, FixedCasesBytesAndDisassembly) {
    for (const DirectCase& c : DIRECT_CASES) {
        ByteBuf code;
        c.emit(code);
        EXPECT_EQ(bytes_hex(code), c.bytes) << c.what;
        if (c.disasm) {
            EXPECT_EQ(objdump_text(code), c.disasm) << c.what;
        }
    }
}

// Class 0 means no displacement bytes, 1 means one byte and 2 means four. Zero gives class 0
// except for bases whose low three bits are 101 (rbp 5, r13 13), which get class 1. Otherwise
// -128..127 gives 1 and anything wider gives 2; for example, base 5 disp 128 gives 2.
TEST(X86DirectTest, DisplacementClasses) {
    struct Case {
        int64_t base, disp, cls;
    } cases[] = {{0, 0, 0}, {4, 0, 0}, {12, 0, 0}, {5, 0, 1}, {13, 0, 1}, {0, 127, 1},
                 {0, -128, 1}, {5, 128, 2}, {0, -129, 2}, {7, 1, 1}, {7, 0x7fffffff, 2}};
    for (const Case& c : cases) EXPECT_EQ(disp_class(c.base, c.disp), c.cls) << c.base << " " << c.disp;
}

TEST(X86DirectTest, MemoryInstructionsOverEveryRegisterAndBase) {
    // The displacements cover zero, both sides of the one-byte range and both ends of the 32-bit
    // range.
    const int64_t disps[] = {0, 1, -1, 127, -128, 128, -129, 0x7fffffff, -0x7fffffffLL - 1};
    // Bytes each displacement class adds, indexed by class.
    const int64_t disp_bytes[3] = {0, 1, 4};
    ByteBuf code;
    std::vector<Expected> expected;
    // The sweep emits 16 × 16 × 9 × 8 = 18432 instructions plus 144 store_imm32 ones, all into one
    // buffer, so objdump runs once.
    for (int64_t reg = 0; reg < 16; reg++) {
        for (int64_t base = 0; base < 16; base++) {
            for (int64_t disp : disps) {
                int64_t cls = disp_class(base, disp);
                // The displacement appears only when one is encoded, so base 13 with disp 0 (class
                // 1) reads "[r13+0x0]" while base 0 reads "[rax]".
                std::string mem = "[" + reg64_name(base) + disp_text(disp, cls != 0) + "]";
                // tail counts a SIB byte for bases with low bits 100 (rsp, r12) plus the
                // displacement bytes. Base 12 with disp 128 gives 1 + 4 = 5, so its load64 is 3 +
                // 5 = 8 bytes.
                int64_t tail = ((base & 7) == 4 ? 1 : 0) + disp_bytes[cls];
                // A register or base of 8 or more needs a REX prefix to carry the extra bit.
                bool high = reg >= 8 || base >= 8;
                std::string what = "reg " + std::to_string(reg) + " base " + std::to_string(base) + " disp " +
                                   std::to_string(disp);
                emit_load64(code, reg, base, disp);
                // The 3 covers REX.W, the opcode and ModRM, all present in every 64-bit form.
                expected.push_back({"load64 " + what, "mov " + reg64_name(reg) + ",QWORD PTR " + mem, 3 + tail});
                emit_store64(code, reg, base, disp);
                expected.push_back({"store64 " + what, "mov QWORD PTR " + mem + "," + reg64_name(reg), 3 + tail});
                emit_lea(code, reg, base, disp);
                expected.push_back({"lea " + what, "lea " + reg64_name(reg) + "," + mem, 3 + tail});
                // A REX with no bit set shows as objdump's "rex" prefix.
                std::string bare = high ? "" : "rex ";
                emit_load_u8(code, reg, base, disp);
                // The 4 is REX, 0F, the opcode and ModRM. These emitters always write a REX, so
                // without high registers objdump shows it as a bare prefix.
                expected.push_back({"load_u8 " + what, bare + "movzx " + reg32_name(reg) + ",BYTE PTR " + mem,
                                    4 + tail});
                emit_load_u16(code, reg, base, disp);
                expected.push_back({"load_u16 " + what, bare + "movzx " + reg32_name(reg) + ",WORD PTR " + mem,
                                    4 + tail});
                emit_store8(code, reg, base, disp);
                // A byte store needs REX when reg is 4 or more (sil rather than dh, or r8b and up)
                // or when base is 8 or more; the added 1 is ModRM.
                expected.push_back({"store8 " + what, "mov BYTE PTR " + mem + "," + reg8_name(reg),
                                    (reg >= 4 || base >= 8 ? 2 : 1) + 1 + tail});
                emit_store16(code, reg, base, disp);
                // The 66 operand-size prefix always precedes the opcode, and REX is added only
                // when a high register is used.
                expected.push_back({"store16 " + what, "mov WORD PTR " + mem + "," + reg16_name(reg),
                                    (high ? 3 : 2) + 1 + tail});
                emit_store32(code, reg, base, disp);
                expected.push_back({"store32 " + what, "mov DWORD PTR " + mem + "," + reg32_name(reg),
                                    (high ? 2 : 1) + 1 + tail});
                // store_imm32 encodes no register operand, so one pass per base and displacement,
                // under reg 0, covers it.
                if (reg == 0) {
                    emit_store_imm32(code, base, disp, 0x1234);
                    // Only a base of 8 or more needs REX here, and the final 4 is the imm32.
                    expected.push_back({"store_imm32 " + what, "mov DWORD PTR " + mem + ",0x1234",
                                        (base >= 8 ? 2 : 1) + 1 + tail + 4});
                }
            }
        }
    }
    // A wrong length in one emitter moves every later offset and can change how objdump splits the
    // rest of the buffer, so the earliest mismatch is the one to read.
    check_sweep(code, expected);
}

// Covers the register-to-register forms over all 16 × 16 pairs, then for each register div, both
// immediate moves, the 16-bit rotate and six ALU ops at six immediates. That makes 1536 + 640 =
// 2176 instructions in one buffer.
TEST(X86DirectTest, RegisterInstructionsOverEveryRegister) {
    struct RegReg {
        void (*emit)(ByteBuf&, int64_t, int64_t);
        const char* mnemonic;
    } regreg[] = {{emit_mov_reg, "mov"}, {emit_add_reg, "add"}, {emit_sub_reg, "sub"},
                  {emit_xor_reg, "xor"}, {emit_cmp_reg, "cmp"}, {emit_test_reg, "test"}};
    struct AluImm {
        void (*emit)(ByteBuf&, int64_t, int64_t);
        const char* mnemonic;
    } aluimm[] = {{emit_add_imm, "add"}, {emit_or_imm, "or"},   {emit_and_imm, "and"},
                  {emit_sub_imm, "sub"}, {emit_xor_imm, "xor"}, {emit_cmp_imm, "cmp"}};
    ByteBuf code;
    std::vector<Expected> expected;
    for (int64_t dst = 0; dst < 16; dst++) {
        for (int64_t src = 0; src < 16; src++) {
            for (const RegReg& r : regreg) {
                r.emit(code, dst, src);
                // REX.W, opcode and ModRM make three bytes for every pair, since REX.W is always
                // written.
                expected.push_back({std::string(r.mnemonic) + " " + std::to_string(dst) + "," + std::to_string(src),
                                    std::string(r.mnemonic) + " " + reg64_name(dst) + "," + reg64_name(src), 3});
            }
        }
    }
    for (int64_t reg = 0; reg < 16; reg++) {
        std::string what = " reg " + std::to_string(reg);
        // rex adds one byte for the forms without REX.W, which need a prefix only for r8 to r15.
        int64_t rex = reg >= 8 ? 1 : 0;
        emit_div(code, reg);
        expected.push_back({"div" + what, "div " + reg64_name(reg), 3});
        emit_mov_imm32(code, reg, 0x80000000LL);
        // B8+r with an imm32 writes the 32-bit register, so 0x80000000 appears unextended with the
        // 32-bit register name.
        expected.push_back({"mov_imm32" + what, "mov " + reg32_name(reg) + ",0x80000000", 5 + rex});
        emit_mov_imm64(code, reg, INT64_MIN);
        // movabs is the 10-byte REX.W B8+r form with a full 64-bit immediate.
        expected.push_back({"mov_imm64" + what, "movabs " + reg64_name(reg) + ",0x8000000000000000", 10});
        emit_rol16_8(code, reg);
        // 66 C1 /0 08 is four bytes, plus REX for r8w and up.
        expected.push_back({"rol16" + what, "rol " + reg16_name(reg) + ",0x8", 4 + rex});
        // The values sit on both sides of the signed 8-bit range, plus the largest positive 32-bit
        // immediate.
        for (int64_t imm : {int64_t(0), int64_t(127), int64_t(-128), int64_t(128), int64_t(-129), int64_t(0x7fffffff)}) {
            // Immediates that fit a signed byte use the 4-byte 83 form and the rest use the 7-byte
            // 81 form. imm_hex prints negatives sign-extended to 64 bits, as objdump does, so -128
            // reads 0xffffffffffffff80.
            bool short_form = imm >= -128 && imm <= 127;
            for (const AluImm& a : aluimm) {
                a.emit(code, reg, imm);
                expected.push_back({std::string(a.mnemonic) + what + " imm " + std::to_string(imm),
                                    std::string(a.mnemonic) + " " + reg64_name(reg) + "," + imm_hex(imm),
                                    short_form ? 4 : 7});
            }
        }
    }
    check_sweep(code, expected);
}

}  // namespace
