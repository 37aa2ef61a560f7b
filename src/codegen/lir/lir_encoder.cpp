// The emit function of each LirKind and the fixed x86-64 encoding behind it.
// No register allocation and no instruction choice beyond the immediate and
// displacement sizes: the arithmetic kinds work on rax and rbx.
#include "codegen/lir/lir.h"

#include "base/base.h"

static void check_reg(int64_t reg) {
    if (reg < 0 || reg > 15) die(MSG_LIR_BAD_REG);
}

// REX.W with R from the ModRM reg register and B from the r/m or base one.
static void emit_rex_w(ByteBuf& code, int64_t reg, int64_t base) {
    emit_u8(code, 0x48 | ((reg >> 3) & 1) << 2 | ((base >> 3) & 1));
}

static void emit_modrm_byte(ByteBuf& code, int64_t mod, int64_t reg, int64_t rm) {
    emit_u8(code, mod * 0x40 + (reg & 7) * 8 + (rm & 7));
}

static bool fits_i8(int64_t v) { return v >= -128 && v <= 127; }

static bool is_comparison(int64_t op) { return op >= 6 && op <= 11; }

int64_t setcc_opcode(int64_t op) {
    switch (op) {
    case 6: return 0x94;   // sete
    case 7: return 0x95;   // setne
    case 8: return 0x9C;   // setl
    case 9: return 0x9E;   // setle
    case 10: return 0x9F;  // setg
    case 11: return 0x9D;  // setge
    }
    die(MSG_LIR_BAD_OPERATOR);
}

void encode_setcc_movzx(ByteBuf& code, int64_t op2) {
    emit_u8(code, 0x0F);  // setcc al
    emit_u8(code, op2);
    emit_u8(code, 0xC0);
    emit_u8(code, 0x0F);  // movzx eax, al
    emit_u8(code, 0xB6);
    emit_u8(code, 0xC0);
}

int64_t jcc_opcode(int64_t cc) {
    switch (cc) {
    case CC_JE: return 0x84;
    case CC_JNE: return 0x85;
    case CC_JB: return 0x82;
    case CC_JAE: return 0x83;
    case CC_JA: return 0x87;
    case CC_JBE: return 0x86;
    case CC_JS: return 0x88;
    case CC_JNS: return 0x89;
    case CC_JGE: return 0x8D;
    case CC_JLE: return 0x8E;
    case CC_JG: return 0x8F;
    case CC_JL: return 0x8C;
    }
    die(MSG_LIR_BAD_COND);
}

static void bytes(ByteBuf& code, std::initializer_list<uint8_t> list) {
    for (uint8_t b : list) emit_u8(code, b);
}

void encode_alu(ByteBuf& code, int64_t op) {
    if (op == 1) return bytes(code, {0x48, 0x01, 0xD8});        // add rax, rbx
    if (op == 2) return bytes(code, {0x48, 0x29, 0xD8});        // sub rax, rbx
    if (op == 3) return bytes(code, {0x48, 0x0F, 0xAF, 0xC3});  // imul rax, rbx
    if (op == 4 || op == 5) {
        bytes(code, {0x48, 0x99,               // cqo
                     0x48, 0xF7, 0xFB});       // idiv rbx
        if (op == 5) bytes(code, {0x48, 0x89, 0xD0});  // mov rax, rdx
        return;
    }
    if (op == 16) return bytes(code, {0x48, 0x21, 0xD8});  // and rax, rbx
    if (op == 14) return bytes(code, {0x48, 0x09, 0xD8});  // or rax, rbx
    if (op == 15) return bytes(code, {0x48, 0x31, 0xD8});  // xor rax, rbx
    if (op == 17 || op == 18) {
        bytes(code, {0x48, 0x89, 0xD9});  // mov rcx, rbx
        bytes(code, {0x48, 0xD3, uint8_t(op == 17 ? 0xE0 : 0xE8)});  // shl / shr rax, cl
        return;
    }
    if (is_comparison(op)) {
        bytes(code, {0x48, 0x39, 0xD8});  // cmp rax, rbx
        encode_setcc_movzx(code, setcc_opcode(op));
        return;
    }
    die(MSG_LIR_BAD_OPERATOR);
}

void encode_cmp(ByteBuf& code, int64_t op) {
    // The op only names the comparison; the jump that follows reads the flags.
    bytes(code, {0x48, 0x39, 0xD8});  // cmp rax, rbx
}

// Group-1 extension of an operator with an immediate form.
static int64_t group1_ext(int64_t op) {
    if (op == 1) return 0;   // add
    if (op == 14) return 1;  // or
    if (op == 16) return 4;  // and
    if (op == 2) return 5;   // sub
    if (op == 15) return 6;  // xor
    if (is_comparison(op)) return 7;  // cmp
    die(MSG_LIR_BAD_OPERATOR);
}

void encode_arithi(ByteBuf& code, int64_t op, int64_t imm) {
    if (op == 17 || op == 18) {
        bytes(code, {0x48, 0xC1, uint8_t(op == 17 ? 0xE0 : 0xE8)});  // shl / shr rax, imm8
        emit_u8(code, imm);
        return;
    }
    if (op == 3) {
        if (fits_i8(imm)) {
            bytes(code, {0x48, 0x6B, 0xC0});  // imul rax, rax, imm8
            emit_u8(code, imm);
        } else {
            bytes(code, {0x48, 0x69, 0xC0});  // imul rax, rax, imm32
            emit_u32(code, imm);
        }
        return;
    }
    int64_t ext = group1_ext(op);
    if (fits_i8(imm)) {
        bytes(code, {0x48, 0x83});
        emit_modrm_byte(code, 3, ext, 0);
        emit_u8(code, imm);
    } else {
        bytes(code, {0x48, 0x81});
        emit_modrm_byte(code, 3, ext, 0);
        emit_u32(code, imm);
    }
    if (is_comparison(op)) encode_setcc_movzx(code, setcc_opcode(op));
}

void encode_pow2(ByteBuf& code, int64_t op, int64_t divisor) {
    if (op != 4 && op != 5) die(MSG_LIR_BAD_OPERATOR);
    if (divisor < 1 || divisor > 0x80000000LL || (divisor & (divisor - 1)) != 0) die(MSG_LIR_BAD_OPERATOR);
    int64_t k = 0;
    for (int64_t d = divisor; d > 1; d /= 2) k++;
    if (k == 0) {
        // Division by 1 leaves rax as it is; the remainder is 0.
        if (op == 5) bytes(code, {0x31, 0xC0});  // xor eax, eax
        return;
    }
    if (op == 4) {
        // Add d - 1 to a negative dividend first, so the shift rounds toward zero.
        bytes(code, {0x48, 0x89, 0xC1});        // mov rcx, rax
        bytes(code, {0x48, 0x99});              // cqo
        bytes(code, {0x48, 0x81, 0xE2});        // and rdx, d - 1
        emit_u32(code, divisor - 1);
        bytes(code, {0x48, 0x01, 0xD0});        // add rax, rdx
        bytes(code, {0x48, 0xC1, 0xF8});        // sar rax, k
        emit_u8(code, k);
        return;
    }
    // rdx := d - 1 for a negative dividend, else 0; remainder = ((x + rdx) & (d - 1)) - rdx.
    bytes(code, {0x48, 0x89, 0xC2});              // mov rdx, rax
    bytes(code, {0x48, 0xC1, 0xFA, 0x3F});        // sar rdx, 63
    bytes(code, {0x48, 0xC1, 0xEA});              // shr rdx, 64 - k
    emit_u8(code, 64 - k);
    bytes(code, {0x48, 0x01, 0xD0});              // add rax, rdx
    bytes(code, {0x48, 0x25});                    // and rax, d - 1
    emit_u32(code, divisor - 1);
    bytes(code, {0x48, 0x29, 0xD0});              // sub rax, rdx
}

void encode_mov(ByteBuf& code, int64_t dst, int64_t src) {
    check_reg(dst);
    check_reg(src);
    emit_rex_w(code, src, dst);
    emit_u8(code, 0x89);  // mov dst, src
    emit_modrm_byte(code, 3, src, dst);
}

void encode_movi(ByteBuf& code, int64_t reg, int64_t imm, int64_t wide) {
    check_reg(reg);
    if (wide == 1) {
        emit_rex_w(code, 0, reg);
        emit_u8(code, 0xB8 + (reg & 7));  // movabs reg, imm64
        emit_u64(code, imm);
        return;
    }
    if (reg >= 8) emit_u8(code, 0x41);
    emit_u8(code, 0xB8 + (reg & 7));  // mov reg32, imm32 (zero-extends)
    emit_u32(code, imm);
}

void encode_push_pop(ByteBuf& code, int64_t kind, int64_t reg) {
    check_reg(reg);
    if (reg >= 8) emit_u8(code, 0x41);
    emit_u8(code, (kind == LIR_POP ? 0x58 : 0x50) + (reg & 7));
}

void encode_frame(ByteBuf& code, int64_t frame_bytes, int64_t force32) {
    if (force32 == 1 || !fits_i8(frame_bytes)) {
        bytes(code, {0x48, 0x81, 0xEC});  // sub rsp, imm32
        emit_u32(code, frame_bytes);
    } else {
        bytes(code, {0x48, 0x83, 0xEC});  // sub rsp, imm8
        emit_u8(code, frame_bytes);
    }
}

// ModRM for a [base + disp] operand; rsp and r12 as a base need the SIB byte
// 0x24 (no index), since r/m 100 announces a SIB byte.
static void emit_base_modrm(ByteBuf& code, int64_t mod, int64_t reg, int64_t base) {
    emit_modrm_byte(code, mod, reg, base);
    if ((base & 7) == 4) emit_u8(code, 0x24);
}

static void emit_displacement(ByteBuf& code, int64_t mod, int64_t disp) {
    if (mod == 1) emit_u8(code, disp);
    if (mod == 2) emit_u32(code, disp);
}

// mod of the automatic rule: rbp and r13 (low bits 101) always carry a
// displacement, because mod 0 with those bits means rip-relative.
static int64_t auto_mod(int64_t base, int64_t disp) {
    if (disp == 0 && (base & 7) != 5) return 0;
    if (fits_i8(disp)) return 1;
    return 2;
}

void encode_lea(ByteBuf& code, int64_t dst, int64_t base, int64_t disp) {
    check_reg(dst);
    check_reg(base);
    emit_rex_w(code, dst, base);
    emit_u8(code, 0x8D);  // lea dst, [base + disp32]
    emit_base_modrm(code, 2, dst, base);
    emit_u32(code, disp);
}

void encode_mem(ByteBuf& code, bool store, int64_t reg, int64_t base, int64_t disp, int64_t pin) {
    check_reg(reg);
    check_reg(base);
    int64_t mod = 2;
    if (pin == PIN_AUTO) {
        mod = auto_mod(base, disp);
    } else if (pin == PIN_DISP8) {
        if ((base & 7) == 4) die(MSG_DISP8_PIN_BASE);
        if (!fits_i8(disp)) die(MSG_DISP8_PIN_RANGE);
        mod = 1;
    }
    emit_rex_w(code, reg, base);
    emit_u8(code, store ? 0x89 : 0x8B);  // mov [base + disp], reg / mov reg, [base + disp]
    emit_base_modrm(code, mod, reg, base);
    emit_displacement(code, mod, disp);
}

void encode_mem_indexed(ByteBuf& code, bool store, int64_t reg, int64_t base, int64_t index, int64_t disp) {
    check_reg(reg);
    check_reg(base);
    check_reg(index);
    // SIB index 100 means "no index", so rsp cannot be one.
    if (index == X86_RSP) die(MSG_INDEX_REG_RSP);
    int64_t mod = auto_mod(base, disp);
    emit_u8(code, 0x48 | ((reg >> 3) & 1) << 2 | ((index >> 3) & 1) << 1 | ((base >> 3) & 1));
    emit_u8(code, store ? 0x89 : 0x8B);
    emit_modrm_byte(code, mod, reg, 4);
    emit_u8(code, 3 * 0x40 + (index & 7) * 8 + (base & 7));  // SIB: scale 8
    emit_displacement(code, mod, disp);
}

void encode_jcc(ByteBuf& code, std::vector<Fixup>& fixups, int64_t cc, Label label) {
    emit_jcc_label(code, fixups, jcc_opcode(cc), label);
}

void encode_call(ByteBuf& code, std::vector<Fixup>& fixups, Label label) {
    emit_call_label(code, fixups, label);
}

void encode_mova(ByteBuf& code, std::vector<Fixup>& fixups, int64_t reg, Label label) {
    check_reg(reg);
    emit_rex_w(code, 0, reg);
    emit_u8(code, 0xB8 + (reg & 7));  // movabs reg, absolute address of the label
    int64_t at = int64_t(code.size());
    emit_u64(code, 0);
    add_fixup(fixups, at, FIXUP_ABS64, label);
}

void encode_lir(ByteBuf& code, const LirInsn& insn) {
    int64_t k = insn.kind;
    if (k == LIR_LD || k == LIR_ST) {
        encode_mem_indexed(code, k == LIR_ST, insn.a, insn.b & 15, (insn.b >> 4) & 15, insn.c);
    } else if (k == LIR_PUSH || k == LIR_POP) {
        encode_push_pop(code, k, insn.a);
    } else if (k == LIR_FRAME) {
        encode_frame(code, insn.b, insn.c);
    } else if (k == LIR_LEA) {
        encode_lea(code, insn.a, insn.b, insn.c);
    } else if (k == LIR_MEMLD) {
        encode_mem(code, false, insn.a, insn.b, insn.c, PIN_AUTO);
    } else if (k == LIR_MEMLD32) {
        encode_mem(code, false, insn.a, insn.b, insn.c, PIN_DISP32);
    } else if (k == LIR_MEMLD8) {
        encode_mem(code, false, insn.a, insn.b, insn.c, PIN_DISP8);
    } else if (k == LIR_MEMST) {
        encode_mem(code, true, insn.a, insn.b, insn.c, PIN_AUTO);
    } else if (k == LIR_MEMST32) {
        encode_mem(code, true, insn.a, insn.b, insn.c, PIN_DISP32);
    } else if (k == LIR_MEMST8) {
        encode_mem(code, true, insn.a, insn.b, insn.c, PIN_DISP8);
    } else if (k == LIR_MOV) {
        encode_mov(code, insn.a, insn.b);
    } else if (k == LIR_MOVI) {
        encode_movi(code, insn.a, insn.b, insn.c);
    } else if (k == LIR_POW2) {
        encode_pow2(code, insn.a, insn.b);
    } else if (k == LIR_CMP) {
        encode_cmp(code, insn.a);
    } else if (k == LIR_ARITHI) {
        encode_arithi(code, insn.a, insn.b);
    } else if (k == LIR_ARITH) {
        encode_alu(code, insn.a);
    } else {
        // The label kinds need the fixup List and never come here.
        die(MSG_LIR_BAD_KIND);
    }
}

// In lir mode the record's line joins the pending lines of the function.
static void list_insn(const LirInsn& insn) {
    if (mode_flags.MODE_LIR == 1) code_buffer.listing.pending.push_back(lir_to_text(insn));
}

static void emit_insn(ByteBuf& code, const LirInsn& insn) {
    list_insn(insn);
    encode_lir(code, insn);
}

void emit_lir_arith(ByteBuf& code, int64_t op) { emit_insn(code, lir_alu(op)); }
void emit_lir_cmp(ByteBuf& code, int64_t op) { emit_insn(code, lir_cmp(op)); }
void emit_lir_pow2(ByteBuf& code, int64_t op, int64_t divisor) { emit_insn(code, lir_pow2(op, divisor)); }
void emit_lir_arithi(ByteBuf& code, int64_t op, int64_t imm) { emit_insn(code, lir_arithi(op, imm)); }
void emit_lir_mov(ByteBuf& code, int64_t dst, int64_t src) { emit_insn(code, lir_mov(dst, src)); }

void emit_lir_memld(ByteBuf& code, int64_t reg, int64_t base, int64_t disp) {
    emit_insn(code, lir_make4(LIR_MEMLD, reg, base, disp));
}
void emit_lir_memst(ByteBuf& code, int64_t reg, int64_t base, int64_t disp) {
    emit_insn(code, lir_make4(LIR_MEMST, reg, base, disp));
}
void emit_lir_memld32(ByteBuf& code, int64_t reg, int64_t base, int64_t disp) {
    emit_insn(code, lir_make4(LIR_MEMLD32, reg, base, disp));
}
void emit_lir_memst32(ByteBuf& code, int64_t reg, int64_t base, int64_t disp) {
    emit_insn(code, lir_make4(LIR_MEMST32, reg, base, disp));
}
void emit_lir_memld8(ByteBuf& code, int64_t reg, int64_t base, int64_t disp) {
    emit_insn(code, lir_make4(LIR_MEMLD8, reg, base, disp));
}
void emit_lir_memst8(ByteBuf& code, int64_t reg, int64_t base, int64_t disp) {
    emit_insn(code, lir_make4(LIR_MEMST8, reg, base, disp));
}
void emit_lir_ld(ByteBuf& code, int64_t reg, int64_t base, int64_t index, int64_t disp) {
    emit_insn(code, lir_make4(LIR_LD, reg, base + 16 * index, disp));
}
void emit_lir_st(ByteBuf& code, int64_t reg, int64_t base, int64_t index, int64_t disp) {
    emit_insn(code, lir_make4(LIR_ST, reg, base + 16 * index, disp));
}

void emit_lir_lea(ByteBuf& code, int64_t dst, int64_t base, int64_t disp) { emit_insn(code, lir_lea(dst, base, disp)); }
void emit_lir_movi(ByteBuf& code, int64_t reg, int64_t imm, int64_t wide) {
    emit_insn(code, lir_movi(reg, imm, wide));
}
void emit_lir_push(ByteBuf& code, int64_t reg) { emit_insn(code, lir_make2(LIR_PUSH, reg)); }
void emit_lir_pop(ByteBuf& code, int64_t reg) { emit_insn(code, lir_make2(LIR_POP, reg)); }
void emit_lir_frame(ByteBuf& code, int64_t frame_bytes, int64_t force32) {
    emit_insn(code, lir_frame(frame_bytes, force32));
}

void emit_lir_jcc(ByteBuf& code, std::vector<Fixup>& fixups, int64_t cc, Label label) {
    LirInsn insn = lir_jcc(cc, label);
    list_insn(insn);
    encode_jcc(code, fixups, insn.a, insn.b);
}

void emit_lir_call(ByteBuf& code, std::vector<Fixup>& fixups, Label label) {
    LirInsn insn = lir_call(label);
    list_insn(insn);
    encode_call(code, fixups, insn.b);
}

void emit_lir_mova(ByteBuf& code, std::vector<Fixup>& fixups, int64_t reg, Label label) {
    LirInsn insn = lir_mova(reg, label);
    list_insn(insn);
    encode_mova(code, fixups, insn.a, insn.b);
}
