// Direct x86-64 encoders for the runtime emitters: one instruction each,
// written straight into the buffer and never listed.
#include "codegen/lir/lir.h"

void emit_rex(ByteBuf& code, int64_t w, int64_t reg, int64_t base) {
    // Written even when it is the bare 0x40.
    emit_u8(code, 0x40 + w * 8 + ((reg >> 3) & 1) * 4 + ((base >> 3) & 1));
}

int64_t disp_class(int64_t base, int64_t disp) {
    // rbp and r13 with mod 0 would mean rip-relative: they need a zero byte.
    if (disp == 0) return (base & 7) == 5 ? 1 : 0;
    if (disp >= -128 && disp <= 127) return 1;
    return 2;
}

void emit_modrm(ByteBuf& code, int64_t mod, int64_t reg, int64_t base) {
    emit_u8(code, mod * 0x40 + (reg & 7) * 8 + (base & 7));
    // r/m 100 announces a SIB byte; 0x24 is "no index, base rsp/r12".
    if ((base & 7) == 4) emit_u8(code, 0x24);
}

void emit_disp(ByteBuf& code, int64_t cls, int64_t disp) {
    if (cls == 1) emit_u8(code, disp);
    if (cls == 2) emit_u32(code, disp);
}

// Operand part shared by every memory instruction: ModRM (+SIB), displacement.
static void emit_mem_operand(ByteBuf& code, int64_t reg, int64_t base, int64_t disp) {
    int64_t cls = disp_class(base, disp);
    emit_modrm(code, cls, reg, base);
    emit_disp(code, cls, disp);
}

// The optional REX of the 8-, 16- and 32-bit stores.
static void emit_rex_if_needed(ByteBuf& code, int64_t src, int64_t base) {
    if (src >= 8 || base >= 8) emit_rex(code, 0, src, base);
}

void emit_load64(ByteBuf& code, int64_t dst, int64_t base, int64_t disp) {
    emit_rex(code, 1, dst, base);
    emit_u8(code, 0x8B);  // mov dst, qword [base + disp]
    emit_mem_operand(code, dst, base, disp);
}

void emit_store64(ByteBuf& code, int64_t src, int64_t base, int64_t disp) {
    emit_rex(code, 1, src, base);
    emit_u8(code, 0x89);  // mov qword [base + disp], src
    emit_mem_operand(code, src, base, disp);
}

void emit_load_u8(ByteBuf& code, int64_t dst, int64_t base, int64_t disp) {
    emit_rex(code, 0, dst, base);
    emit_u8(code, 0x0F);  // movzx dst32, byte [base + disp]
    emit_u8(code, 0xB6);
    emit_mem_operand(code, dst, base, disp);
}

void emit_load_u16(ByteBuf& code, int64_t dst, int64_t base, int64_t disp) {
    emit_rex(code, 0, dst, base);
    emit_u8(code, 0x0F);  // movzx dst32, word [base + disp]
    emit_u8(code, 0xB7);
    emit_mem_operand(code, dst, base, disp);
}

void emit_store8(ByteBuf& code, int64_t src, int64_t base, int64_t disp) {
    // Any REX turns sources 4..7 into spl, bpl, sil, dil instead of ah..bh.
    if (src >= 4 || base >= 8) emit_rex(code, 0, src, base);
    emit_u8(code, 0x88);  // mov byte [base + disp], src8
    emit_mem_operand(code, src, base, disp);
}

void emit_store16(ByteBuf& code, int64_t src, int64_t base, int64_t disp) {
    emit_u8(code, 0x66);  // operand-size prefix
    emit_rex_if_needed(code, src, base);
    emit_u8(code, 0x89);  // mov word [base + disp], src16
    emit_mem_operand(code, src, base, disp);
}

void emit_store32(ByteBuf& code, int64_t src, int64_t base, int64_t disp) {
    emit_rex_if_needed(code, src, base);
    emit_u8(code, 0x89);  // mov dword [base + disp], src32
    emit_mem_operand(code, src, base, disp);
}

void emit_store_imm32(ByteBuf& code, int64_t base, int64_t disp, int64_t imm) {
    if (base >= 8) emit_u8(code, 0x41);
    emit_u8(code, 0xC7);  // mov dword [base + disp], imm32
    emit_mem_operand(code, 0, base, disp);
    emit_u32(code, imm);
}

void emit_lea(ByteBuf& code, int64_t dst, int64_t base, int64_t disp) {
    emit_rex(code, 1, dst, base);
    emit_u8(code, 0x8D);  // lea dst, [base + disp]
    emit_mem_operand(code, dst, base, disp);
}

// REX.W op ModRM(3, src, dst): the two-register ALU forms.
static void emit_reg_reg(ByteBuf& code, int64_t opcode, int64_t dst, int64_t src) {
    emit_rex(code, 1, src, dst);
    emit_u8(code, opcode);
    emit_u8(code, 0xC0 + (src & 7) * 8 + (dst & 7));
}

void emit_mov_reg(ByteBuf& code, int64_t dst, int64_t src) { emit_reg_reg(code, 0x89, dst, src); }
void emit_add_reg(ByteBuf& code, int64_t dst, int64_t src) { emit_reg_reg(code, 0x01, dst, src); }
void emit_sub_reg(ByteBuf& code, int64_t dst, int64_t src) { emit_reg_reg(code, 0x29, dst, src); }
void emit_xor_reg(ByteBuf& code, int64_t dst, int64_t src) { emit_reg_reg(code, 0x31, dst, src); }
void emit_cmp_reg(ByteBuf& code, int64_t dst, int64_t src) { emit_reg_reg(code, 0x39, dst, src); }
void emit_test_reg(ByteBuf& code, int64_t dst, int64_t src) { emit_reg_reg(code, 0x85, dst, src); }

void emit_div(ByteBuf& code, int64_t reg) {
    emit_rex(code, 1, 0, reg);
    emit_u8(code, 0xF7);  // div reg
    emit_u8(code, 0xC0 + 6 * 8 + (reg & 7));
}

void emit_mov_imm32(ByteBuf& code, int64_t reg, int64_t imm) {
    if (reg >= 8) emit_u8(code, 0x41);
    emit_u8(code, 0xB8 + (reg & 7));  // mov reg32, imm32
    emit_u32(code, imm);
}

void emit_mov_imm64(ByteBuf& code, int64_t reg, int64_t imm) {
    emit_rex(code, 1, 0, reg);
    emit_u8(code, 0xB8 + (reg & 7));  // movabs reg, imm64
    emit_u64(code, imm);
}

void emit_alu_imm(ByteBuf& code, int64_t ext, int64_t reg, int64_t imm) {
    emit_rex(code, 1, 0, reg);
    bool short_form = imm >= -128 && imm <= 127;
    emit_u8(code, short_form ? 0x83 : 0x81);
    emit_u8(code, 0xC0 + (ext & 7) * 8 + (reg & 7));
    if (short_form) {
        emit_u8(code, imm);
    } else {
        emit_u32(code, imm);
    }
}

void emit_add_imm(ByteBuf& code, int64_t reg, int64_t imm) { emit_alu_imm(code, 0, reg, imm); }
void emit_or_imm(ByteBuf& code, int64_t reg, int64_t imm) { emit_alu_imm(code, 1, reg, imm); }
void emit_and_imm(ByteBuf& code, int64_t reg, int64_t imm) { emit_alu_imm(code, 4, reg, imm); }
void emit_sub_imm(ByteBuf& code, int64_t reg, int64_t imm) { emit_alu_imm(code, 5, reg, imm); }
void emit_xor_imm(ByteBuf& code, int64_t reg, int64_t imm) { emit_alu_imm(code, 6, reg, imm); }
void emit_cmp_imm(ByteBuf& code, int64_t reg, int64_t imm) { emit_alu_imm(code, 7, reg, imm); }

void emit_cmp_al_imm8(ByteBuf& code, int64_t imm) {
    emit_u8(code, 0x3C);  // cmp al, imm8
    emit_u8(code, imm);
}

void emit_rol16_8(ByteBuf& code, int64_t reg) {
    emit_u8(code, 0x66);  // operand-size prefix
    if (reg >= 8) emit_u8(code, 0x41);
    emit_u8(code, 0xC1);  // rol reg16, 8
    emit_u8(code, 0xC0 + (reg & 7));
    emit_u8(code, 0x08);
}

void emit_rep_movsb(ByteBuf& code) {
    emit_u8(code, 0xF3);  // rep movsb
    emit_u8(code, 0xA4);
}
