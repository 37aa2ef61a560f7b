// The x86-64 encoding core: REX, ModRM, SIB and the displacement choice, and
// every instruction form built on them.  The LIR encoder (lir_encoder.cpp)
// and the runtime emitters both write their register- and address-dependent
// instructions through here, so each encoding exists once; the forms below
// write one instruction straight into the buffer and list nothing.
#include "codegen/lir/lir.h"

void emit_rex(ByteBuf& code, int64_t w, int64_t reg, int64_t base) {
    // Written even when it is the bare 0x40.
    emit_u8(code, REX + w * REX_W + ((reg >> 3) & 1) * REX_R + ((base >> 3) & 1) * REX_B);
}

// REX with the X bit of a SIB index register.
static void emit_rex_indexed(ByteBuf& code, int64_t w, int64_t reg, int64_t index, int64_t base) {
    emit_u8(code, REX + w * REX_W + ((reg >> 3) & 1) * REX_R + ((index >> 3) & 1) * REX_X + ((base >> 3) & 1) * REX_B);
}

int64_t disp_class(int64_t base, int64_t disp) {
    // rbp and r13 with mod 0 would mean rip-relative: they need a zero byte.
    if (disp == 0) return (base & 7) == (X86_RBP & 7) ? MOD_DISP8 : MOD_INDIRECT;
    if (fits_i8(disp)) return MOD_DISP8;
    return MOD_DISP32;
}

void emit_modrm(ByteBuf& code, int64_t mod, int64_t reg, int64_t base) {
    emit_modrm_reg(code, mod, reg, base);
    // r/m 100 announces a SIB byte; SIB_NO_INDEX is "no index, base rsp/r12".
    if ((base & 7) == (X86_RSP & 7)) emit_u8(code, SIB_NO_INDEX);
}

void emit_modrm_reg(ByteBuf& code, int64_t mod, int64_t reg, int64_t rm) {
    emit_u8(code, mod * 0x40 + (reg & 7) * 8 + (rm & 7));
}

void emit_disp(ByteBuf& code, int64_t cls, int64_t disp) {
    if (cls == MOD_DISP8) emit_u8(code, disp);
    if (cls == MOD_DISP32) emit_u32(code, disp);
}

void emit_mem_operand(ByteBuf& code, int64_t reg, int64_t base, int64_t disp, int64_t cls) {
    emit_modrm(code, cls, reg, base);
    emit_disp(code, cls, disp);
}

void emit_rm64(ByteBuf& code, int64_t opcode, int64_t reg, int64_t base, int64_t disp, int64_t cls) {
    emit_rex(code, 1, reg, base);
    emit_u8(code, opcode);
    emit_mem_operand(code, reg, base, disp, cls);
}

void emit_rm64_indexed(ByteBuf& code, int64_t opcode, int64_t reg, int64_t base, int64_t index, int64_t disp) {
    int64_t cls = disp_class(base, disp);
    emit_rex_indexed(code, 1, reg, index, base);
    emit_u8(code, opcode);
    emit_modrm_reg(code, cls, reg, X86_RSP);                    // r/m 100: a SIB byte follows
    emit_u8(code, SIB_SCALE8 + (index & 7) * 8 + (base & 7));   // SIB: base + index*8
    emit_disp(code, cls, disp);
}

void emit_rr64(ByteBuf& code, int64_t opcode, int64_t dst, int64_t src) {
    emit_rex(code, 1, src, dst);
    emit_u8(code, opcode);
    emit_modrm_reg(code, MOD_REG, src, dst);
}

// The optional REX of the 8-, 16- and 32-bit forms.
static void emit_rex_if_needed(ByteBuf& code, int64_t reg, int64_t base) {
    if (reg >= 8 || base >= 8) emit_rex(code, 0, reg, base);
}

// ---- memory forms ----

void emit_load64(ByteBuf& code, int64_t dst, int64_t base, int64_t disp) {
    emit_rm64(code, 0x8B, dst, base, disp, disp_class(base, disp));  // mov dst, qword [base + disp]
}

void emit_store64(ByteBuf& code, int64_t src, int64_t base, int64_t disp) {
    emit_rm64(code, 0x89, src, base, disp, disp_class(base, disp));  // mov qword [base + disp], src
}

void emit_load_u8(ByteBuf& code, int64_t dst, int64_t base, int64_t disp) {
    emit_rex(code, 0, dst, base);
    emit_u8(code, 0x0F);  // movzx dst32, byte [base + disp]
    emit_u8(code, 0xB6);
    emit_mem_operand(code, dst, base, disp, disp_class(base, disp));
}

void emit_load_u16(ByteBuf& code, int64_t dst, int64_t base, int64_t disp) {
    emit_rex(code, 0, dst, base);
    emit_u8(code, 0x0F);  // movzx dst32, word [base + disp]
    emit_u8(code, 0xB7);
    emit_mem_operand(code, dst, base, disp, disp_class(base, disp));
}

void emit_store8(ByteBuf& code, int64_t src, int64_t base, int64_t disp) {
    // Any REX turns sources 4..7 into spl, bpl, sil, dil instead of ah..bh.
    if (src >= 4 || base >= 8) emit_rex(code, 0, src, base);
    emit_u8(code, 0x88);  // mov byte [base + disp], src8
    emit_mem_operand(code, src, base, disp, disp_class(base, disp));
}

void emit_store16(ByteBuf& code, int64_t src, int64_t base, int64_t disp) {
    emit_u8(code, 0x66);  // operand-size prefix
    emit_rex_if_needed(code, src, base);
    emit_u8(code, 0x89);  // mov word [base + disp], src16
    emit_mem_operand(code, src, base, disp, disp_class(base, disp));
}

void emit_store32(ByteBuf& code, int64_t src, int64_t base, int64_t disp) {
    emit_rex_if_needed(code, src, base);
    emit_u8(code, 0x89);  // mov dword [base + disp], src32
    emit_mem_operand(code, src, base, disp, disp_class(base, disp));
}

void emit_store_imm32(ByteBuf& code, int64_t base, int64_t disp, int64_t imm) {
    emit_rex_if_needed(code, 0, base);
    emit_u8(code, 0xC7);  // mov dword [base + disp], imm32
    emit_mem_operand(code, 0, base, disp, disp_class(base, disp));
    emit_u32(code, imm);
}

void emit_lea(ByteBuf& code, int64_t dst, int64_t base, int64_t disp) {
    emit_rm64(code, 0x8D, dst, base, disp, disp_class(base, disp));  // lea dst, [base + disp]
}

// ---- register and immediate forms ----

void emit_mov_reg(ByteBuf& code, int64_t dst, int64_t src) { emit_rr64(code, 0x89, dst, src); }  // mov dst, src
void emit_add_reg(ByteBuf& code, int64_t dst, int64_t src) { emit_rr64(code, 0x01, dst, src); }  // add dst, src
void emit_sub_reg(ByteBuf& code, int64_t dst, int64_t src) { emit_rr64(code, 0x29, dst, src); }  // sub dst, src
void emit_xor_reg(ByteBuf& code, int64_t dst, int64_t src) { emit_rr64(code, 0x31, dst, src); }  // xor dst, src
void emit_cmp_reg(ByteBuf& code, int64_t dst, int64_t src) { emit_rr64(code, 0x39, dst, src); }  // cmp dst, src
void emit_test_reg(ByteBuf& code, int64_t dst, int64_t src) { emit_rr64(code, 0x85, dst, src); }  // test dst, src

void emit_div(ByteBuf& code, int64_t reg) {
    emit_rex(code, 1, 0, reg);
    emit_u8(code, 0xF7);  // div reg
    emit_modrm_reg(code, MOD_REG, GROUP3_DIV, reg);
}

void emit_mov_imm32(ByteBuf& code, int64_t reg, int64_t imm) {
    emit_rex_if_needed(code, 0, reg);
    emit_u8(code, 0xB8 + (reg & 7));  // mov reg32, imm32 (zero-extends)
    emit_u32(code, imm);
}

void emit_mov_imm64(ByteBuf& code, int64_t reg, int64_t imm) {
    emit_rex(code, 1, 0, reg);
    emit_u8(code, 0xB8 + (reg & 7));  // movabs reg, imm64
    emit_u64(code, imm);
}

// Group 1 on a 64-bit register: 83 with a sign-extended byte, or 81 with
// four bytes.
static void emit_group1(ByteBuf& code, int64_t ext, int64_t reg, int64_t imm, bool imm8) {
    emit_rex(code, 1, 0, reg);
    emit_u8(code, imm8 ? 0x83 : 0x81);
    emit_modrm_reg(code, MOD_REG, ext, reg);
    if (imm8) {
        emit_u8(code, imm);
    } else {
        emit_u32(code, imm);
    }
}

void emit_alu_imm(ByteBuf& code, int64_t ext, int64_t reg, int64_t imm) { emit_group1(code, ext, reg, imm, fits_i8(imm)); }
void emit_alu_imm32(ByteBuf& code, int64_t ext, int64_t reg, int64_t imm) { emit_group1(code, ext, reg, imm, false); }

void emit_add_imm(ByteBuf& code, int64_t reg, int64_t imm) { emit_alu_imm(code, GROUP1_ADD, reg, imm); }
void emit_or_imm(ByteBuf& code, int64_t reg, int64_t imm) { emit_alu_imm(code, GROUP1_OR, reg, imm); }
void emit_and_imm(ByteBuf& code, int64_t reg, int64_t imm) { emit_alu_imm(code, GROUP1_AND, reg, imm); }
void emit_sub_imm(ByteBuf& code, int64_t reg, int64_t imm) { emit_alu_imm(code, GROUP1_SUB, reg, imm); }
void emit_xor_imm(ByteBuf& code, int64_t reg, int64_t imm) { emit_alu_imm(code, GROUP1_XOR, reg, imm); }
void emit_cmp_imm(ByteBuf& code, int64_t reg, int64_t imm) { emit_alu_imm(code, GROUP1_CMP, reg, imm); }

void emit_push_reg(ByteBuf& code, int64_t reg) {
    emit_rex_if_needed(code, 0, reg);
    emit_u8(code, 0x50 + (reg & 7));  // push reg
}

void emit_pop_reg(ByteBuf& code, int64_t reg) {
    emit_rex_if_needed(code, 0, reg);
    emit_u8(code, 0x58 + (reg & 7));  // pop reg
}

void emit_cmp_al_imm8(ByteBuf& code, int64_t imm) {
    emit_u8(code, 0x3C);  // cmp al, imm8
    emit_u8(code, imm);
}

void emit_rol16_8(ByteBuf& code, int64_t reg) {
    emit_u8(code, 0x66);  // operand-size prefix
    emit_rex_if_needed(code, 0, reg);
    emit_u8(code, 0xC1);  // rol reg16, 8
    emit_modrm_reg(code, MOD_REG, GROUP2_ROL, reg);
    emit_u8(code, 0x08);
}

void emit_rep_movsb(ByteBuf& code) {
    emit_u8(code, 0xF3);  // rep movsb
    emit_u8(code, 0xA4);
}
