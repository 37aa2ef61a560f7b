// The emit function of each LirKind and the fixed x86-64 encoding behind it.
// No register allocation and no instruction choice beyond the immediate and
// displacement sizes: the arithmetic kinds work on rax and rbx.  Every
// encoding that depends on a register, a base or a displacement is written by
// the encoding core (x86_encoding.cpp); what stays here is the choice of form
// per kind and the fixed sequences of the arithmetic kinds.
#include "base/base.h"
#include "codegen/lir/lir.h"
#include "front/front.h"

static void check_reg(int64_t reg) {
    if (reg < 0 || reg > 15) die(MSG_LIR_BAD_REG);
}

static bool is_comparison(int64_t op) { return op >= BIN_EQ && op <= BIN_GE; }

int64_t setcc_opcode(int64_t op) {
    switch (op) {
    case BIN_EQ: return 0x94;  // sete
    case BIN_NE: return 0x95;  // setne
    case BIN_LT: return 0x9C;  // setl
    case BIN_LE: return 0x9E;  // setle
    case BIN_GT: return 0x9F;  // setg
    case BIN_GE: return 0x9D;  // setge
    }
    die(MSG_LIR_BAD_OPERATOR);
}

static void bytes(ByteBuf& code, std::initializer_list<uint8_t> list) {
    for (uint8_t b : list) emit_u8(code, b);
}

void encode_setcc_movzx(ByteBuf& code, int64_t op2) {
    bytes(code, {0x0F, uint8_t(op2), 0xC0});  // setcc al
    bytes(code, {0x0F, 0xB6, 0xC0});          // movzx eax, al
}

int64_t jcc_opcode(int64_t cc) {
    switch (CondCode(cc)) {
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

void encode_alu(ByteBuf& code, int64_t op) {
    if (op == BIN_ADD) return bytes(code, {0x48, 0x01, 0xD8});        // add rax, rbx
    if (op == BIN_SUB) return bytes(code, {0x48, 0x29, 0xD8});        // sub rax, rbx
    if (op == BIN_MUL) return bytes(code, {0x48, 0x0F, 0xAF, 0xC3});  // imul rax, rbx
    if (op == BIN_DIV || op == BIN_MOD) {
        bytes(code, {0x48, 0x99,               // cqo
                     0x48, 0xF7, 0xFB});       // idiv rbx
        if (op == BIN_MOD) bytes(code, {0x48, 0x89, 0xD0});  // mov rax, rdx
        return;
    }
    if (op == BIN_BIT_AND) return bytes(code, {0x48, 0x21, 0xD8});  // and rax, rbx
    if (op == BIN_BIT_OR) return bytes(code, {0x48, 0x09, 0xD8});   // or rax, rbx
    if (op == BIN_XOR) return bytes(code, {0x48, 0x31, 0xD8});      // xor rax, rbx
    if (op == BIN_SHL) {
        return bytes(code, {0x48, 0x89, 0xD9,    // mov rcx, rbx
                            0x48, 0xD3, 0xE0});  // shl rax, cl
    }
    if (op == BIN_SHR) {
        return bytes(code, {0x48, 0x89, 0xD9,    // mov rcx, rbx
                            0x48, 0xD3, 0xE8});  // shr rax, cl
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
    if (op == BIN_ADD) return GROUP1_ADD;
    if (op == BIN_BIT_OR) return GROUP1_OR;
    if (op == BIN_BIT_AND) return GROUP1_AND;
    if (op == BIN_SUB) return GROUP1_SUB;
    if (op == BIN_XOR) return GROUP1_XOR;
    if (is_comparison(op)) return GROUP1_CMP;
    die(MSG_LIR_BAD_OPERATOR);
}

void encode_arithi(ByteBuf& code, int64_t op, int64_t imm) {
    if (op == BIN_SHL) return bytes(code, {0x48, 0xC1, 0xE0, uint8_t(imm)});  // shl rax, imm8
    if (op == BIN_SHR) return bytes(code, {0x48, 0xC1, 0xE8, uint8_t(imm)});  // shr rax, imm8
    if (op == BIN_MUL) {
        if (fits_i8(imm)) {
            bytes(code, {0x48, 0x6B, 0xC0});  // imul rax, rax, imm8
            emit_u8(code, imm);
        } else {
            bytes(code, {0x48, 0x69, 0xC0});  // imul rax, rax, imm32
            emit_u32(code, imm);
        }
        return;
    }
    emit_alu_imm(code, group1_ext(op), X86_RAX, imm);  // op rax, imm8 / imm32
    if (is_comparison(op)) encode_setcc_movzx(code, setcc_opcode(op));
}

void encode_pow2(ByteBuf& code, int64_t op, int64_t divisor) {
    if (op != BIN_DIV && op != BIN_MOD) die(MSG_LIR_BAD_OPERATOR);
    if (divisor < 1 || divisor > 0x80000000LL || (divisor & (divisor - 1)) != 0) die(MSG_LIR_BAD_OPERATOR);
    int64_t k = 0;
    for (int64_t d = divisor; d > 1; d /= 2) k++;
    if (k == 0) {
        // Division by 1 leaves rax as it is; the remainder is 0.
        if (op == BIN_MOD) bytes(code, {0x31, 0xC0});  // xor eax, eax
        return;
    }
    if (op == BIN_DIV) {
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
    emit_mov_reg(code, dst, src);
}

void encode_movi(ByteBuf& code, int64_t reg, int64_t imm, int64_t wide) {
    check_reg(reg);
    if (wide == 1) {
        emit_mov_imm64(code, reg, imm);
    } else {
        emit_mov_imm32(code, reg, imm);
    }
}

void encode_push_pop(ByteBuf& code, int64_t kind, int64_t reg) {
    check_reg(reg);
    if (kind == LIR_POP) {
        emit_pop_reg(code, reg);
    } else {
        emit_push_reg(code, reg);
    }
}

void encode_frame(ByteBuf& code, int64_t frame_bytes, int64_t force32) {
    // sub rsp, imm8 / imm32; the forced form keeps the frame size patchable.
    if (force32 == 1) {
        emit_alu_imm32(code, GROUP1_SUB, X86_RSP, frame_bytes);
    } else {
        emit_alu_imm(code, GROUP1_SUB, X86_RSP, frame_bytes);
    }
}

void encode_lea(ByteBuf& code, int64_t dst, int64_t base, int64_t disp) {
    check_reg(dst);
    check_reg(base);
    emit_rm64(code, 0x8D, dst, base, disp, MOD_DISP32);  // lea dst, [base + disp32]
}

void encode_mem(ByteBuf& code, bool store, int64_t reg, int64_t base, int64_t disp, int64_t pin) {
    check_reg(reg);
    check_reg(base);
    int64_t cls = MOD_DISP32;
    if (pin == PIN_AUTO) {
        cls = disp_class(base, disp);
    } else if (pin == PIN_DISP8) {
        if ((base & 7) == (X86_RSP & 7)) die(MSG_DISP8_PIN_BASE);
        if (!fits_i8(disp)) die(MSG_DISP8_PIN_RANGE);
        cls = MOD_DISP8;
    }
    emit_rm64(code, store ? 0x89 : 0x8B, reg, base, disp, cls);  // mov [base + disp], reg / mov reg, [base + disp]
}

void encode_mem_indexed(ByteBuf& code, bool store, int64_t reg, int64_t base, int64_t index, int64_t disp) {
    check_reg(reg);
    check_reg(base);
    check_reg(index);
    // SIB index 100 means "no index", so rsp cannot be one.
    if (index == X86_RSP) die(MSG_INDEX_REG_RSP);
    emit_rm64_indexed(code, store ? 0x89 : 0x8B, reg, base, index, disp);  // mov [base + index*8 + disp], reg / back
}

void encode_jcc(ByteBuf& code, std::vector<Fixup>& fixups, int64_t cc, Label label) {
    emit_jcc_label(code, fixups, jcc_opcode(cc), label);
}

void encode_call(ByteBuf& code, std::vector<Fixup>& fixups, Label label) {
    emit_call_label(code, fixups, label);
}

void encode_mova(ByteBuf& code, std::vector<Fixup>& fixups, int64_t reg, Label label) {
    check_reg(reg);
    emit_mov_imm64(code, reg, 0);  // movabs reg, absolute address of the label
    add_fixup(fixups, int64_t(code.size()) - 8, FIXUP_ABS64, label);
}

void encode_lir(ByteBuf& code, const LirInsn& insn) {
    switch (LirKind(insn.kind)) {
    case LIR_ARITH: return encode_alu(code, insn.a);
    case LIR_POW2: return encode_pow2(code, insn.a, insn.b);
    case LIR_MOV: return encode_mov(code, insn.a, insn.b);
    case LIR_MEMLD: return encode_mem(code, false, insn.a, insn.b, insn.c, PIN_AUTO);
    case LIR_MEMST: return encode_mem(code, true, insn.a, insn.b, insn.c, PIN_AUTO);
    case LIR_MOVI: return encode_movi(code, insn.a, insn.b, insn.c);
    case LIR_ARITHI: return encode_arithi(code, insn.a, insn.b);
    case LIR_PUSH:
    case LIR_POP: return encode_push_pop(code, insn.kind, insn.a);
    case LIR_LEA: return encode_lea(code, insn.a, insn.b, insn.c);
    case LIR_MEMLD32: return encode_mem(code, false, insn.a, insn.b, insn.c, PIN_DISP32);
    case LIR_MEMST32: return encode_mem(code, true, insn.a, insn.b, insn.c, PIN_DISP32);
    case LIR_FRAME: return encode_frame(code, insn.b, insn.c);
    case LIR_MEMLD8: return encode_mem(code, false, insn.a, insn.b, insn.c, PIN_DISP8);
    case LIR_MEMST8: return encode_mem(code, true, insn.a, insn.b, insn.c, PIN_DISP8);
    case LIR_CMP: return encode_cmp(code, insn.a);
    case LIR_LD:
    case LIR_ST:
        return encode_mem_indexed(code, insn.kind == LIR_ST, insn.a, lir_packed_base(insn.b), lir_packed_index(insn.b),
                                  insn.c);
    case LIR_JCC:
    case LIR_CALL:
    case LIR_MOVA:
        break;  // the label kinds need the fixup List and never come here
    }
    die(MSG_LIR_BAD_KIND);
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
    emit_insn(code, lir_make4(LIR_LD, reg, lir_pack_base_index(base, index), disp));
}
void emit_lir_st(ByteBuf& code, int64_t reg, int64_t base, int64_t index, int64_t disp) {
    emit_insn(code, lir_make4(LIR_ST, reg, lir_pack_base_index(base, index), disp));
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
