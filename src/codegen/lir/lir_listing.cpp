// The LirInsn record, its listing line and the per-function lir listing.
#include "codegen/lir/lir.h"

#include <cerrno>
#include <unistd.h>

#include "base/base.h"
#include "front/front.h"

// Each builder fills the fields it does not use with 0. The label kinds keep the label in b, which
// is where both the encoder and the listing read it; lir_call leaves a at 0. lir_frame puts the
// size in b and the force32 flag in c.
LirInsn lir_alu(int64_t op) { return LirInsn{LIR_ARITH, op, 0, 0}; }
LirInsn lir_cmp(int64_t op) { return LirInsn{LIR_CMP, op, 0, 0}; }
LirInsn lir_pow2(int64_t op, int64_t divisor) { return LirInsn{LIR_POW2, op, divisor, 0}; }
LirInsn lir_mov(int64_t dst, int64_t src) { return LirInsn{LIR_MOV, dst, src, 0}; }
LirInsn lir_movi(int64_t reg, int64_t imm, int64_t wide) { return LirInsn{LIR_MOVI, reg, imm, wide}; }
LirInsn lir_jcc(int64_t cc, Label label) { return LirInsn{LIR_JCC, cc, label, 0}; }
LirInsn lir_arithi(int64_t op, int64_t imm) { return LirInsn{LIR_ARITHI, op, imm, 0}; }
LirInsn lir_call(Label label) { return LirInsn{LIR_CALL, 0, label, 0}; }
LirInsn lir_mova(int64_t reg, Label label) { return LirInsn{LIR_MOVA, reg, label, 0}; }
LirInsn lir_make2(int64_t kind, int64_t a) { return LirInsn{kind, a, 0, 0}; }
LirInsn lir_lea(int64_t dst, int64_t base, int64_t disp) { return LirInsn{LIR_LEA, dst, base, disp}; }
LirInsn lir_frame(int64_t bytes, int64_t force32) { return LirInsn{LIR_FRAME, 0, bytes, force32}; }
LirInsn lir_make4(int64_t kind, int64_t a, int64_t b, int64_t c) { return LirInsn{kind, a, b, c}; }

// Maps the 16 x86 registers to their listing names. Any value outside these cases, such as 16 or
// -1, dies.
std::string lir_reg_name(int64_t reg) {
    switch (LirReg(reg)) {
    case X86_RAX: return "acc";
    case X86_RCX: return "idx";
    case X86_RDX: return "dx";
    case X86_RBX: return "div";
    case X86_RSP: return "sp";
    case X86_RBP: return "fp";
    case X86_RSI: return "arg1";
    case X86_RDI: return "arg0";
    case X86_R8: return "aux0";
    case X86_R9: return "aux1";
    case X86_R10: return "aux2";
    case X86_R11: return "aux3";
    case X86_R12: return "poola";
    case X86_R13: return "live";
    case X86_R14: return "poolb";
    case X86_R15: return "task";
    }
    die(MSG_LIR_BAD_REG);
}

// Covers the binary operators that the arithmetic encoders accept; any other operator dies.
std::string lir_op_name(int64_t op) {
    switch (op) {
    case BIN_ADD: return "add";
    case BIN_SUB: return "sub";
    case BIN_MUL: return "mul";
    case BIN_DIV: return "div";
    case BIN_MOD: return "mod";
    case BIN_EQ: return "eq";
    case BIN_NE: return "ne";
    case BIN_LT: return "lt";
    case BIN_LE: return "le";
    case BIN_GT: return "gt";
    case BIN_GE: return "ge";
    case BIN_BIT_OR: return "or";
    case BIN_XOR: return "xor";
    case BIN_BIT_AND: return "and";
    case BIN_SHL: return "shl";
    case BIN_SHR: return "shr";
    }
    die(MSG_LIR_BAD_OPERATOR);
}

std::string lir_cc_name(int64_t cc) {
    switch (CondCode(cc)) {
    case CC_JE: return "je";
    case CC_JNE: return "jne";
    case CC_JB: return "jb";
    case CC_JAE: return "jae";
    case CC_JA: return "ja";
    case CC_JBE: return "jbe";
    case CC_JS: return "js";
    case CC_JNS: return "jns";
    case CC_JGE: return "jge";
    case CC_JLE: return "jle";
    case CC_JG: return "jg";
    case CC_JL: return "jl";
    }
    die(MSG_LIR_BAD_COND);
}

static std::string num(int64_t v) { return std::to_string(v); }

// Label 7 gives "@L7".
static std::string label_text(int64_t label) { return "@L" + num(label); }

// The operand texts are appended piece by piece: GCC 12 misreads
// "[" + std::string&& (a prepend) as an overlapping copy (-Wrestrict).

// "[base + disp]"
static std::string direct_operand(int64_t base, int64_t disp) {
    // A negative displacement keeps its sign after the plus: base rbp with disp -16 gives "[fp +
    // -16]".
    std::string text = "[";
    text += lir_reg_name(base);
    text += " + ";
    text += num(disp);
    return text + "]";
}

// "[base + index*8 + disp]", both registers packed in one word.
static std::string indexed_operand(int64_t packed, int64_t disp) {
    // Unpacks the word with the same helpers the encoder uses for LIR_LD and LIR_ST. For example,
    // base rbx, index rcx and disp 8 give "[div + idx*8 + 8]".
    int64_t base = lir_packed_base(packed);
    int64_t index = lir_packed_index(packed);
    std::string text = "[";
    text += lir_reg_name(base);
    text += " + ";
    text += lir_reg_name(index);
    text += "*8 + ";
    text += num(disp);
    return text + "]";
}

// The encoder lists each record before encoding it, so in lir mode a bad kind dies here first. The
// pinned kinds (MEMLD32, MEMST8 and the rest) print the same text as the plain ld and st, and
// frame prints only the size, so neither the chosen displacement width nor force32 shows in the
// listing.
std::string lir_to_text(const LirInsn& insn) {
    switch (LirKind(insn.kind)) {
    case LIR_ARITH: return "arith " + lir_op_name(insn.a);
    case LIR_POW2: return "pow2 " + lir_op_name(insn.a) + " : " + num(insn.b);
    case LIR_MOV: return "mov " + lir_reg_name(insn.a) + ", " + lir_reg_name(insn.b);
    case LIR_MEMLD:
    case LIR_MEMLD32:
    case LIR_MEMLD8: return "ld " + lir_reg_name(insn.a) + ", " + direct_operand(insn.b, insn.c);
    case LIR_MEMST:
    case LIR_MEMST32:
    case LIR_MEMST8: return "st " + direct_operand(insn.b, insn.c) + ", " + lir_reg_name(insn.a);
    case LIR_JCC: return lir_cc_name(insn.a) + " " + label_text(insn.b);
    case LIR_MOVI: return "movi " + lir_reg_name(insn.a) + " : " + num(insn.b);
    case LIR_ARITHI: return "arithi " + lir_op_name(insn.a) + " : " + num(insn.b);
    case LIR_CALL: return "call " + label_text(insn.b);
    case LIR_MOVA: return "mova " + lir_reg_name(insn.a) + " " + label_text(insn.b);
    case LIR_PUSH: return "push " + lir_reg_name(insn.a);
    case LIR_POP: return "pop " + lir_reg_name(insn.a);
    case LIR_LEA: return "lea " + lir_reg_name(insn.a) + ", " + direct_operand(insn.b, insn.c);
    case LIR_FRAME: return "frame " + num(insn.b);
    case LIR_CMP: return "cmp " + lir_op_name(insn.a) + ", rax, rbx";
    case LIR_LD: return "ld " + lir_reg_name(insn.a) + ", " + indexed_operand(insn.b, insn.c);
    case LIR_ST: return "st " + indexed_operand(insn.b, insn.c) + ", " + lir_reg_name(insn.a);
    }
    die(MSG_LIR_BAD_KIND);
}

// Produces "%v0", "%v1" and so on from the counter in the shared listing. Each call advances the
// counter, and nothing here resets it.
std::string new_lir_value() {
    LirListing& l = code_buffer.listing;
    std::string name = "%v" + num(l.value_counter);
    l.value_counter += 1;
    return name;
}

// Outside lir mode the line is dropped. In lir mode it joins the same pending list that list_insn
// fills, so hand-written lines and instruction lines keep their emission order.
void lir_push_line(const std::string& line) {
    if (mode_flags.MODE_LIR != 1) return;
    code_buffer.listing.pending.push_back(line);
}

// Moves the pending lines under a "name:" header. function_name must still name the function that
// produced them when this runs. If nothing is pending, no header is written, so a function with no
// listed lines leaves no trace.
void lir_flush_function() {
    if (mode_flags.MODE_LIR != 1) return;
    LirListing& l = code_buffer.listing;
    if (l.pending.empty()) return;
    l.output.push_back(l.function_name + ":");
    for (const std::string& line : l.pending) l.output.push_back(line);
    l.pending.clear();
}

// Every line ends in a newline, the last one included; an empty output gives an empty string.
std::string lir_listing_text() {
    std::string text;
    for (const std::string& line : code_buffer.listing.output) {
        text += line;
        text += "\n";
    }
    return text;
}

// Flushes first so that the last function's pending lines are not lost. write on fd 1 may take
// only part of the text, so the loop resumes at the offset done. An EINTR is retried, while any
// other failure or a zero-byte write dies.
void lir_write_listing() {
    lir_flush_function();
    std::string text = lir_listing_text();
    size_t done = 0;
    while (done < text.size()) {
        ssize_t n = ::write(1, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) die(MSG_IO_ERROR);
        done += size_t(n);
    }
}
