// The instruction layer: the code buffer with its labels and fixups, the
// LirInsn record with its lir listing, the emit functions of the LIR kinds,
// and the one x86-64 encoding core under both the LIR encoder and the
// runtime emitters (x86_encoding.cpp: the bytes of a mov, a lea or an ALU
// instruction are chosen there and nowhere else).
//
// Every code generator writes through this layer.  Code lands in the buffer
// in its final form; an operand decided later (a label, a data address, an
// absolute code address) is written as zeros and recorded as a Fixup, and
// resolve_fixups patches all of them once the image layout is known.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "base/base.h"

// ---- code_buffer.cpp ----------------------------------------------------

// A Label is an index into a label List; the entry holds the code offset at
// which the label was placed, or -1 while it is unplaced.
using Label = int64_t;

// One placeholder to patch: position is the code offset of the field's first
// byte; what target means depends on kind.
struct Fixup {
    int64_t position = 0;
    int64_t kind = 0;
    int64_t target = 0;
};

// FixupKind: what the target of a Fixup means and how its field is patched.
enum FixupKind : int64_t {
    FIXUP_CODE_REL32 = 1,      // 4 bytes: labels[target] - (position + 4)
    FIXUP_DATA_REL32 = 2,      // 4 bytes: data_origin + target - (position + 4)
    FIXUP_ABS64 = 3,           // 8 bytes: IMAGE_BASE + code_origin + labels[target]
    FIXUP_RAW32 = 4,           // 4 bytes: the low 32 bits of target
    FIXUP_WIN_STUB_REL32 = 5,  // 4 bytes: win_stub_labels[target] - (position + 4)
};

inline constexpr const char* MSG_UNRESOLVED_LABEL = "veskc: unresolved label";
inline constexpr const char* MSG_UNRESOLVED_WIN_LABEL = "veskc: unresolved Windows-local label";
inline constexpr const char* MSG_UNKNOWN_FIXUP_KIND = "veskc: unknown fixup kind";

// Append writers (on the code buffer or any byte buffer): the low 8, 32 or
// 64 bits of v, least significant byte first.
inline void emit_u8(ByteBuf& code, int64_t v) { put_u8(code, v); }
inline void emit_u32(ByteBuf& code, int64_t v) { put_u32le(code, v); }
inline void emit_u64(ByteBuf& code, int64_t v) { put_u64le(code, v); }

// Patch writers (on any byte buffer): overwrite bytes already there, each
// byte bounds-checked ("veskc: index out of bounds in List\n").  They are the
// shared buf_set_u8/u32/u64 under the names the code generators use.
inline void put_u8_at(ByteBuf& buf, int64_t pos, int64_t v) { buf_set_u8(buf, pos, v); }
inline void put_u32_at(ByteBuf& buf, int64_t pos, int64_t v) { buf_set_u32(buf, pos, v); }
inline void put_u64_at(ByteBuf& buf, int64_t pos, int64_t v) { buf_set_u64(buf, pos, v); }

// Appends an unplaced label (-1) and returns its index.
Label new_label(std::vector<int64_t>& labels);
// Places the label at the current end of the code; placing again moves it.
void place_label(const ByteBuf& code, std::vector<int64_t>& labels, Label label);
void add_fixup(std::vector<Fixup>& fixups, int64_t position, int64_t kind, int64_t target);

// Whole instructions whose last four bytes are a fixup field.
void emit_jmp_label(ByteBuf& code, std::vector<Fixup>& fixups, Label label);        // E9 rel32
void emit_call_label(ByteBuf& code, std::vector<Fixup>& fixups, Label label);       // E8 rel32
// op2 is the second opcode byte of a near jcc, 0x80 plus the condition number.
void emit_jcc_label(ByteBuf& code, std::vector<Fixup>& fixups, int64_t op2, Label label);  // 0F op2 rel32
void emit_lea_rcx_data(ByteBuf& code, std::vector<Fixup>& fixups, int64_t data_offset);  // lea rcx, [rip+d]
void emit_lea_rsi_data(ByteBuf& code, std::vector<Fixup>& fixups, int64_t data_offset);  // lea rsi, [rip+d]

// Patches every fixup in list order.  data_origin is the data image's offset
// counted from code byte 0; code_origin (HEADER_ROOM) is the offset of code
// byte 0 from IMAGE_BASE (mode_flags).  Kind-5 fixups name labels of the
// Windows shims' own label List, which the OS layer owns and passes in; on
// every other target that List is empty.
void resolve_fixups(ByteBuf& code, const std::vector<int64_t>& labels, const std::vector<Fixup>& fixups,
                    int64_t data_origin, int64_t code_origin,
                    const std::vector<int64_t>& win_stub_labels = {});

// ---- lir_listing.cpp ----------------------------------------------------

// One instruction of a function body; operand words a kind does not use are 0.
struct LirInsn {
    int64_t kind = 0;
    int64_t a = 0;
    int64_t b = 0;
    int64_t c = 0;
};

// An op word is a BinaryOp of the parser (BIN_ADD .. BIN_SHR, front/front.h);
// the arithmetic kinds take + - * / % == != < <= > >= | ^ & << >>.
//
// LirKind: the kind word of a LirInsn.  The record keeps it as an int64_t;
// the dispatchers switch on LirKind(kind), so -Wswitch names a kind left out.
enum LirKind : int64_t {
    LIR_ARITH = 0x01,    // a op: rax := rax op rbx
    LIR_POW2 = 0x02,     // a op (div/mod), b divisor (power of two)
    LIR_MOV = 0x03,      // a dst, b src
    LIR_MEMLD = 0x04,    // a reg, b base, c disp; displacement by value
    LIR_MEMST = 0x05,    // a reg, b base, c disp; displacement by value
    LIR_JCC = 0x06,      // a CondCode, b Label
    LIR_MOVI = 0x07,     // a reg, b immediate, c wide (1 = imm64)
    LIR_ARITHI = 0x08,   // a op, b immediate
    LIR_CALL = 0x09,     // b Label
    LIR_MOVA = 0x0a,     // a reg, b Label (absolute address)
    LIR_PUSH = 0x0b,     // a reg
    LIR_POP = 0x0c,      // a reg
    LIR_LEA = 0x0d,      // a dst, b base, c disp (always disp32)
    LIR_MEMLD32 = 0x0e,  // as LIR_MEMLD, always disp32
    LIR_MEMST32 = 0x0f,  // as LIR_MEMST, always disp32
    LIR_FRAME = 0x10,    // b bytes, c force32: sub rsp, bytes
    LIR_MEMLD8 = 0x11,   // as LIR_MEMLD, always disp8
    LIR_MEMST8 = 0x12,   // as LIR_MEMST, always disp8
    LIR_CMP = 0x13,      // a op (BIN_EQ .. BIN_GE): cmp rax, rbx, flags only
    LIR_LD = 0x14,       // a reg, b base + 16*index, c disp: mov reg, [base+index*8+disp]
    LIR_ST = 0x15,       // a reg, b base + 16*index, c disp: mov [base+index*8+disp], reg
};

// The b word of LIR_LD and LIR_ST: base register in bits 0-3, index in bits 4-7.
inline int64_t lir_pack_base_index(int64_t base, int64_t index) { return base + 16 * index; }
inline int64_t lir_packed_base(int64_t packed) { return packed & 15; }
inline int64_t lir_packed_index(int64_t packed) { return (packed >> 4) & 15; }

// LirReg: the x86-64 register numbers.
enum LirReg : int64_t {
    X86_RAX = 0,   // "acc"
    X86_RCX = 1,   // "idx"
    X86_RDX = 2,   // "dx"
    X86_RBX = 3,   // "div"
    X86_RSP = 4,   // "sp"
    X86_RBP = 5,   // "fp"
    X86_RSI = 6,   // "arg1"
    X86_RDI = 7,   // "arg0"
    X86_R8 = 8,    // "aux0"
    X86_R9 = 9,    // "aux1"
    X86_R10 = 10,  // "aux2"
    X86_R11 = 11,  // "aux3"
    X86_R12 = 12,  // "poola"
    X86_R13 = 13,  // "live"
    X86_R14 = 14,  // "poolb"
    X86_R15 = 15,  // "task"
};

// CondCode: the condition of a LIR_JCC and of every conditional jump that
// the condition generator requests.
enum CondCode : int64_t {
    CC_JE = 1,    // equal
    CC_JNE = 2,   // not equal
    CC_JB = 3,    // unsigned below
    CC_JAE = 4,   // unsigned above or equal
    CC_JA = 5,    // unsigned above
    CC_JBE = 6,   // unsigned below or equal
    CC_JS = 7,    // sign set
    CC_JNS = 8,   // sign clear
    CC_JGE = 9,   // signed greater or equal
    CC_JLE = 10,  // signed less or equal
    CC_JG = 11,   // signed greater
    CC_JL = 12,   // signed less
};

// The listing of a whole compile.  pending holds the lines of the function
// being generated; lir_flush_function moves them to output under a heading.
struct LirListing {
    std::vector<std::string> pending;
    std::vector<std::string> output;
    std::string function_name;
    int64_t value_counter = 0;
};

// What the instruction layer keeps for the whole run: the program's code
// buffer, its label List and Fixup List (the code generators take them by
// reference, so a test may use buffers of its own), and the lir listing.
struct CodeBuffer {
    ByteBuf code;
    std::vector<int64_t> labels;
    std::vector<Fixup> fixups;
    LirListing listing;
};

extern CodeBuffer code_buffer;

// Constructors.
LirInsn lir_alu(int64_t op);
LirInsn lir_cmp(int64_t op);
LirInsn lir_pow2(int64_t op, int64_t divisor);
LirInsn lir_mov(int64_t dst, int64_t src);
LirInsn lir_movi(int64_t reg, int64_t imm, int64_t wide);
LirInsn lir_jcc(int64_t cc, Label label);
LirInsn lir_arithi(int64_t op, int64_t imm);
LirInsn lir_call(Label label);
LirInsn lir_mova(int64_t reg, Label label);
LirInsn lir_make2(int64_t kind, int64_t a);                              // push, pop
LirInsn lir_lea(int64_t dst, int64_t base, int64_t disp);
LirInsn lir_frame(int64_t bytes, int64_t force32);
LirInsn lir_make4(int64_t kind, int64_t a, int64_t b, int64_t c);        // the memory kinds

// The listing line of an instruction, e.g. "ld acc, [fp + -8]".
std::string lir_to_text(const LirInsn& insn);
std::string lir_reg_name(int64_t reg);
std::string lir_op_name(int64_t op);
std::string lir_cc_name(int64_t cc);

// "%v" and the next value number; counts in every mode.
std::string new_lir_value();
// In lir mode (mode_flags.MODE_LIR), append a line to the pending lines.
void lir_push_line(const std::string& line);
// In lir mode, when lines are pending: "name:" and the lines go to output.
void lir_flush_function();
// The text of every output line, each followed by "\n".
std::string lir_listing_text();
// Flushes the last function and writes the listing to standard output
// (file descriptor 1) as a stream, so a redirection that appends appends.
void lir_write_listing();

// ---- lir_encoder.cpp ----------------------------------------------------

// DispPin: displacement choice of the direct memory kinds.
inline constexpr int64_t PIN_AUTO = 0;    // size follows the value
inline constexpr int64_t PIN_DISP32 = 1;  // always four bytes (fixed length)
inline constexpr int64_t PIN_DISP8 = 2;   // always one byte

inline constexpr const char* MSG_DISP8_PIN_BASE = "veskc: disp8 pin requires a SIB-free base";
inline constexpr const char* MSG_DISP8_PIN_RANGE = "veskc: disp8 pin requires a displacement from -128 to 127";
inline constexpr const char* MSG_INDEX_REG_RSP = "veskc: rsp cannot be an index register";
inline constexpr const char* MSG_LIR_BAD_OPERATOR = "veskc: internal: no encoding for this lir operator";
inline constexpr const char* MSG_LIR_BAD_KIND = "veskc: internal: unknown lir instruction kind";
inline constexpr const char* MSG_LIR_BAD_COND = "veskc: internal: unknown lir condition";
inline constexpr const char* MSG_LIR_BAD_REG = "veskc: internal: unknown lir register";

// Emit functions: build the record, list it in lir mode, encode it at once.
// The arithmetic kinds work on rax (left operand and result) and rbx (right).
void emit_lir_arith(ByteBuf& code, int64_t op);
void emit_lir_cmp(ByteBuf& code, int64_t op);
void emit_lir_pow2(ByteBuf& code, int64_t op, int64_t divisor);
void emit_lir_arithi(ByteBuf& code, int64_t op, int64_t imm);
void emit_lir_mov(ByteBuf& code, int64_t dst, int64_t src);
void emit_lir_memld(ByteBuf& code, int64_t reg, int64_t base, int64_t disp);
void emit_lir_memst(ByteBuf& code, int64_t reg, int64_t base, int64_t disp);
void emit_lir_memld32(ByteBuf& code, int64_t reg, int64_t base, int64_t disp);
void emit_lir_memst32(ByteBuf& code, int64_t reg, int64_t base, int64_t disp);
void emit_lir_memld8(ByteBuf& code, int64_t reg, int64_t base, int64_t disp);
void emit_lir_memst8(ByteBuf& code, int64_t reg, int64_t base, int64_t disp);
void emit_lir_ld(ByteBuf& code, int64_t reg, int64_t base, int64_t index, int64_t disp);
void emit_lir_st(ByteBuf& code, int64_t reg, int64_t base, int64_t index, int64_t disp);
void emit_lir_lea(ByteBuf& code, int64_t dst, int64_t base, int64_t disp);
void emit_lir_movi(ByteBuf& code, int64_t reg, int64_t imm, int64_t wide);
void emit_lir_push(ByteBuf& code, int64_t reg);
void emit_lir_pop(ByteBuf& code, int64_t reg);
void emit_lir_frame(ByteBuf& code, int64_t bytes, int64_t force32);
void emit_lir_jcc(ByteBuf& code, std::vector<Fixup>& fixups, int64_t cc, Label label);
void emit_lir_call(ByteBuf& code, std::vector<Fixup>& fixups, Label label);
void emit_lir_mova(ByteBuf& code, std::vector<Fixup>& fixups, int64_t reg, Label label);

// Encoder entry points.  encode_lir takes every kind except the three that
// reference a label (LIR_JCC, LIR_CALL, LIR_MOVA), which need the fixup List.
void encode_lir(ByteBuf& code, const LirInsn& insn);
void encode_alu(ByteBuf& code, int64_t op);
void encode_cmp(ByteBuf& code, int64_t op);
void encode_pow2(ByteBuf& code, int64_t op, int64_t divisor);
void encode_arithi(ByteBuf& code, int64_t op, int64_t imm);
void encode_mov(ByteBuf& code, int64_t dst, int64_t src);
void encode_movi(ByteBuf& code, int64_t reg, int64_t imm, int64_t wide);
void encode_push_pop(ByteBuf& code, int64_t kind, int64_t reg);
void encode_frame(ByteBuf& code, int64_t bytes, int64_t force32);
void encode_lea(ByteBuf& code, int64_t dst, int64_t base, int64_t disp);
void encode_mem(ByteBuf& code, bool store, int64_t reg, int64_t base, int64_t disp, int64_t pin);
void encode_mem_indexed(ByteBuf& code, bool store, int64_t reg, int64_t base, int64_t index, int64_t disp);
void encode_jcc(ByteBuf& code, std::vector<Fixup>& fixups, int64_t cc, Label label);
void encode_call(ByteBuf& code, std::vector<Fixup>& fixups, Label label);
void encode_mova(ByteBuf& code, std::vector<Fixup>& fixups, int64_t reg, Label label);
// The second byte of the setcc of a comparison op (BIN_EQ .. BIN_GE, signed).
int64_t setcc_opcode(int64_t op);
// setcc al; movzx eax, al.
void encode_setcc_movzx(ByteBuf& code, int64_t op2);
// The second opcode byte of the near jcc of a CondCode.
int64_t jcc_opcode(int64_t cc);

// ---- x86_encoding.cpp ---------------------------------------------------
// The one x86-64 encoding core.  REX, ModRM, SIB and the displacement choice
// are written here and nowhere else: the LIR encoder above maps each LirKind
// onto these forms, and the runtime emitters call them directly.  Each form
// writes one instruction straight into the buffer and lists nothing; any
// base register works (rsp and r12 get their SIB byte, rbp and r13 always
// carry a displacement), and unless a class is passed the displacement size
// follows the value.  The registers are X86_* numbers.

// REX prefix bits.
inline constexpr int64_t REX = 0x40;
inline constexpr int64_t REX_W = 0x08;  // 64-bit operand size
inline constexpr int64_t REX_R = 0x04;  // ModRM reg field register 8..15
inline constexpr int64_t REX_X = 0x02;  // SIB index register 8..15
inline constexpr int64_t REX_B = 0x01;  // r/m, SIB base or opcode register 8..15

// ModRM mod field; the first three double as the displacement class.
inline constexpr int64_t MOD_INDIRECT = 0;  // [base], no displacement
inline constexpr int64_t MOD_DISP8 = 1;     // [base + disp8]
inline constexpr int64_t MOD_DISP32 = 2;    // [base + disp32]
inline constexpr int64_t MOD_REG = 3;       // register direct

inline constexpr int64_t SIB_NO_INDEX = 0x24;  // scale 1, no index, base rsp/r12
inline constexpr int64_t SIB_SCALE8 = 0xC0;    // scale bits of index*8

// Operation numbers in the ModRM reg field of the group opcodes.
inline constexpr int64_t GROUP1_ADD = 0;  // 81 / 83
inline constexpr int64_t GROUP1_OR = 1;
inline constexpr int64_t GROUP1_AND = 4;
inline constexpr int64_t GROUP1_SUB = 5;
inline constexpr int64_t GROUP1_XOR = 6;
inline constexpr int64_t GROUP1_CMP = 7;
inline constexpr int64_t GROUP2_ROL = 0;  // C1
inline constexpr int64_t GROUP3_DIV = 6;  // F7

inline bool fits_i8(int64_t v) { return v >= -128 && v <= 127; }

// Building blocks.
void emit_rex(ByteBuf& code, int64_t w, int64_t reg, int64_t base);  // always written, also a bare 0x40
// The automatic displacement class of [base + disp]: MOD_INDIRECT, MOD_DISP8 or MOD_DISP32.
int64_t disp_class(int64_t base, int64_t disp);
// ModRM of a [base + ...] operand, followed by SIB_NO_INDEX for rsp and r12.
void emit_modrm(ByteBuf& code, int64_t mod, int64_t reg, int64_t base);
// The bare ModRM byte mod*0x40 + (reg & 7)*8 + (rm & 7), for register-direct forms.
void emit_modrm_reg(ByteBuf& code, int64_t mod, int64_t reg, int64_t rm);
void emit_disp(ByteBuf& code, int64_t cls, int64_t disp);
// ModRM (+SIB) and displacement of [base + disp] in class cls.
void emit_mem_operand(ByteBuf& code, int64_t reg, int64_t base, int64_t disp, int64_t cls);

// The 64-bit forms every mov, lea and two-register ALU instruction goes through.
// REX.W opcode [base + disp] with the displacement in class cls (8B load, 89 store, 8D lea).
void emit_rm64(ByteBuf& code, int64_t opcode, int64_t reg, int64_t base, int64_t disp, int64_t cls);
// REX.W opcode [base + index*8 + disp], automatic class; index is never rsp.
void emit_rm64_indexed(ByteBuf& code, int64_t opcode, int64_t reg, int64_t base, int64_t index, int64_t disp);
// REX.W opcode ModRM(3, src, dst): op dst, src.
void emit_rr64(ByteBuf& code, int64_t opcode, int64_t dst, int64_t src);

void emit_load64(ByteBuf& code, int64_t dst, int64_t base, int64_t disp);    // mov dst, [base+disp]
void emit_store64(ByteBuf& code, int64_t src, int64_t base, int64_t disp);   // mov [base+disp], src
void emit_load_u8(ByteBuf& code, int64_t dst, int64_t base, int64_t disp);   // movzx dst32, byte [..]
void emit_load_u16(ByteBuf& code, int64_t dst, int64_t base, int64_t disp);  // movzx dst32, word [..]
void emit_store8(ByteBuf& code, int64_t src, int64_t base, int64_t disp);    // mov byte [..], src8
void emit_store16(ByteBuf& code, int64_t src, int64_t base, int64_t disp);   // mov word [..], src16
void emit_store32(ByteBuf& code, int64_t src, int64_t base, int64_t disp);   // mov dword [..], src32
void emit_store_imm32(ByteBuf& code, int64_t base, int64_t disp, int64_t imm);  // mov dword [..], imm32
void emit_lea(ByteBuf& code, int64_t dst, int64_t base, int64_t disp);       // lea dst, [base+disp]

void emit_mov_reg(ByteBuf& code, int64_t dst, int64_t src);
void emit_add_reg(ByteBuf& code, int64_t dst, int64_t src);
void emit_sub_reg(ByteBuf& code, int64_t dst, int64_t src);
void emit_xor_reg(ByteBuf& code, int64_t dst, int64_t src);
void emit_cmp_reg(ByteBuf& code, int64_t dst, int64_t src);
void emit_test_reg(ByteBuf& code, int64_t dst, int64_t src);
void emit_div(ByteBuf& code, int64_t reg);                        // unsigned rdx:rax / reg
void emit_mov_imm32(ByteBuf& code, int64_t reg, int64_t imm);     // mov reg32, imm32 (zero-extends)
void emit_mov_imm64(ByteBuf& code, int64_t reg, int64_t imm);     // movabs reg, imm64
void emit_alu_imm(ByteBuf& code, int64_t ext, int64_t reg, int64_t imm);    // group-1 ext reg, imm8 or imm32
void emit_alu_imm32(ByteBuf& code, int64_t ext, int64_t reg, int64_t imm);  // the same, always imm32
void emit_add_imm(ByteBuf& code, int64_t reg, int64_t imm);
void emit_or_imm(ByteBuf& code, int64_t reg, int64_t imm);
void emit_and_imm(ByteBuf& code, int64_t reg, int64_t imm);
void emit_sub_imm(ByteBuf& code, int64_t reg, int64_t imm);
void emit_xor_imm(ByteBuf& code, int64_t reg, int64_t imm);
void emit_cmp_imm(ByteBuf& code, int64_t reg, int64_t imm);
void emit_push_reg(ByteBuf& code, int64_t reg);
void emit_pop_reg(ByteBuf& code, int64_t reg);
void emit_cmp_al_imm8(ByteBuf& code, int64_t imm);
void emit_rol16_8(ByteBuf& code, int64_t reg);                    // rol reg16, 8
void emit_rep_movsb(ByteBuf& code);
