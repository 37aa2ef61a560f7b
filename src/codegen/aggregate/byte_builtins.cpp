// The builtins over byte data and fixed arrays: append_u8 and append_bytes
// on a Buf, len of bytes, Buf and arrays, str of bytes (validated as UTF-8
// and copied), and the live and peak byte counts of the heap accounting.
#include "codegen/codegen.h"

#include <string>

#include "base/base.h"

static void gen_append_u8(GenContext& g, int64_t n) {
    int64_t b = kid(n, 0);
    if (node_kind(b) != NODE_NAME) die("veskc: append_u8 requires a Buf variable with ref");
    int64_t slot = lookup_var_slot(g.locals, std::string(name_of(b)));
    if (type_base(slot) != TC_BUF) die("veskc: append_u8 on value that is not a Buf");
    gen_expr(g, kid(n, 1));
    emit_lir_push(g.code, X86_RAX);
    emit_var_storage_rcx(g.code, g.fixups, slot);
    emit_lir_mov(g.code, X86_RDI, X86_RCX);
    emit_lir_movi(g.code, X86_RSI, 1, 0);
    emit_lir_call(g.code, g.fixups, runtime_state.labels.list_push_slot);
    emit_lir_pop(g.code, X86_RCX);
    emit_bytes(g.code, {0x88, 0x08});  // mov byte [rax], cl
    gen_account_const(g, 1);
}

static void gen_append_bytes(GenContext& g, int64_t n) {
    int64_t b = kid(n, 0);
    int64_t s = kid(n, 1);
    if (!expr_is_buf(b, g.nodes, g.locals) || node_kind(b) != NODE_NAME) die("veskc: append_bytes expects Buf");
    if (!expr_is_string(s, g.nodes, g.locals))
        die("veskc: append_bytes takes a string, not bytes: append the text directly, append_bytes(ref b, \"ab\")");
    gen_expr(g, s);
    gen_string_temp(g, s);
    emit_lir_push(g.code, X86_RAX);
    emit_lir_mov(g.code, X86_RSI, X86_RAX);
    emit_var_storage_rcx(g.code, g.fixups, lookup_var_slot(g.locals, std::string(name_of(b))));
    emit_lir_mov(g.code, X86_RDI, X86_RCX);
    emit_lir_call(g.code, g.fixups, runtime_state.labels.buf_append_bytes);
    emit_lir_pop(g.code, X86_RAX);
    emit_lir_memld8(g.code, X86_RDI, X86_RAX, 8);
    emit_lir_call(g.code, g.fixups, runtime_state.labels.mem_account);
}

// len of bytes, Buf and array places; 0 when x is none of them.
static int64_t gen_byte_data_len(GenContext& g, int64_t x) {
    std::string text = place_type_text(x, g.nodes, g.locals);
    if (!text.empty()) {
        emit_lir_movi(g.code, X86_RAX, array_len(text), 1);
        return 1;
    }
    int64_t slot = byte_data_name_slot(g, x);
    if (slot >= 0) {
        emit_var_storage_rcx(g.code, g.fixups, slot);
        emit_lir_memld(g.code, X86_RAX, X86_RCX, 0);
        return 1;
    }
    if (expr_type_of(g, x) != TC_BYTES) return 0;
    gen_expr(g, x);
    emit_lir_memld(g.code, X86_RAX, X86_RAX, 0);
    return 1;
}

// rdx bytes at rsi must be well-formed UTF-8 (RFC 3629): lead bytes C2..DF
// with one continuation byte, E0..EF with two, F0..F4 with three; the first
// continuation byte after E0 is A0..BF, after ED 80..9F, after F0 90..BF,
// after F4 80..8F.  r8 is the index, r9 the continuation bytes still
// expected, r10d and r11d the range of the first one.
static void emit_utf8_validation(GenContext& g) {
    ByteBuf& c = g.code;
    Label top = new_label(g.labels), multi = new_label(g.labels), three = new_label(g.labels);
    Label four = new_label(g.labels), not_e0 = new_label(g.labels), not_f0 = new_label(g.labels);
    Label lead = new_label(g.labels), more = new_label(g.labels), bad = new_label(g.labels);
    Label ok = new_label(g.labels);
    auto jcc = [&](int64_t cc, Label l) { emit_lir_jcc(c, g.fixups, cc, l); };
    auto cmp_eax = [&](int64_t v) { emit_u8(c, 0x3D), emit_u32(c, v); };      // cmp eax, imm32
    auto cmp_ecx = [&](int64_t v) { emit_bytes(c, {0x81, 0xF9}), emit_u32(c, v); };  // cmp ecx, imm32
    auto set = [&](int64_t op, int64_t v) { emit_bytes(c, {0x41, op}), emit_u32(c, v); };  // mov r9d/r10d/r11d
    emit_bytes(c, {0x45, 0x31, 0xC0});  // xor r8d, r8d
    place_label(c, g.labels, top);
    emit_bytes(c, {0x49, 0x39, 0xD0});  // cmp r8, rdx
    jcc(CC_JAE, ok);
    emit_bytes(c, {0x42, 0x0F, 0xB6, 0x04, 0x06});  // movzx eax, byte [rsi+r8]
    cmp_eax(0x80);
    jcc(CC_JAE, multi);
    emit_bytes(c, {0x49, 0xFF, 0xC0});  // inc r8
    emit_jmp_label(c, g.fixups, top);
    place_label(c, g.labels, multi);
    set(0xBA, 0x80);
    set(0xBB, 0xBF);
    cmp_eax(0xC2);
    jcc(CC_JB, bad);
    set(0xB9, 1);
    cmp_eax(0xDF);
    jcc(CC_JBE, lead);
    place_label(c, g.labels, three);
    set(0xB9, 2);
    cmp_eax(0xEF);
    jcc(CC_JA, four);
    cmp_eax(0xE0);
    jcc(CC_JNE, not_e0);
    set(0xBA, 0xA0);
    emit_jmp_label(c, g.fixups, lead);
    place_label(c, g.labels, not_e0);
    cmp_eax(0xED);
    jcc(CC_JNE, lead);
    set(0xBB, 0x9F);
    emit_jmp_label(c, g.fixups, lead);
    place_label(c, g.labels, four);
    set(0xB9, 3);
    cmp_eax(0xF4);
    jcc(CC_JA, bad);
    cmp_eax(0xF0);
    jcc(CC_JNE, not_f0);
    set(0xBA, 0x90);
    emit_jmp_label(c, g.fixups, lead);
    place_label(c, g.labels, not_f0);
    cmp_eax(0xF4);
    jcc(CC_JNE, lead);
    set(0xBB, 0x8F);
    place_label(c, g.labels, lead);
    emit_bytes(c, {0x48, 0x89, 0xD7, 0x4C, 0x29, 0xC7, 0x48, 0xFF, 0xCF});  // rdi := rdx - r8 - 1
    emit_bytes(c, {0x4C, 0x39, 0xCF});                                      // cmp rdi, r9
    jcc(CC_JB, bad);
    emit_bytes(c, {0x49, 0xFF, 0xC0, 0x42, 0x0F, 0xB6, 0x0C, 0x06});  // inc r8; movzx ecx, byte [rsi+r8]
    emit_bytes(c, {0x44, 0x39, 0xD1});                                // cmp ecx, r10d
    jcc(CC_JB, bad);
    emit_bytes(c, {0x44, 0x39, 0xD9});  // cmp ecx, r11d
    jcc(CC_JA, bad);
    emit_bytes(c, {0x49, 0xFF, 0xC0, 0x49, 0xFF, 0xC9});  // inc r8; dec r9
    place_label(c, g.labels, more);
    emit_bytes(c, {0x4D, 0x85, 0xC9});  // test r9, r9
    jcc(CC_JE, top);
    emit_bytes(c, {0x42, 0x0F, 0xB6, 0x0C, 0x06});  // movzx ecx, byte [rsi+r8]
    cmp_ecx(0x80);
    jcc(CC_JB, bad);
    cmp_ecx(0xBF);
    jcc(CC_JA, bad);
    emit_bytes(c, {0x49, 0xFF, 0xC0, 0x49, 0xFF, 0xC9});  // inc r8; dec r9
    emit_jmp_label(c, g.fixups, more);
    place_label(c, g.labels, bad);
    emit_rt_fatal(c, g.labels, g.fixups, RuntimeMessageKey::MSG_BAD_UTF8);
    place_label(c, g.labels, ok);
}

void gen_str_of_bytes(GenContext& g, int64_t x) {
    gen_bytes_data_rsi_rdx(g, x);
    emit_utf8_validation(g);
    emit_bytes(g.code, {0x56, 0x52});  // push rsi; push rdx
    emit_lir_mov(g.code, X86_RDI, X86_RDX);
    emit_lir_call(g.code, g.fixups, runtime_state.labels.alloc);
    emit_lir_mov(g.code, X86_R10, X86_RAX);
    // The data block is also the backing block, with one share.
    emit_bytes(g.code, {0x49, 0xC7, 0x42, 0xF8, 0x01, 0x00, 0x00, 0x00, 0x41, 0x52});  // mov qword [r10-8], 1; push r10
    emit_bytes(g.code, {0x48, 0xC7, 0xC7, 0x28, 0x00, 0x00, 0x00});                    // mov rdi, 0x28
    emit_lir_call(g.code, g.fixups, runtime_state.labels.alloc);
    emit_bytes(g.code, {0x41, 0x5A, 0x59, 0x5E});  // pop r10; pop rcx; pop rsi
    emit_lir_memst(g.code, X86_R10, X86_RAX, 0);
    emit_bytes(g.code, {0x48, 0x89, 0x48, 0x08});  // mov [rax+8], rcx
    emit_set_backing_field(g.code, X86_R10);
    emit_init_refcount(g.code);
    emit_lir_mov(g.code, X86_RDI, X86_R10);
    emit_bytes(g.code, {0xF3, 0xA4});  // rep movsb
}

static void gen_heap_count(GenContext& g, int64_t offset) {
    emit_load_thread_state_reg(g.code, g.fixups, X86_RAX);
    emit_lir_memld(g.code, X86_RAX, X86_RAX, offset);
}

int64_t gen_byte_data_builtin(GenContext& g, int64_t n) {
    std::string_view name = name_of(n);
    int64_t argc = kid_count(n);
    if (name == "append_u8" && argc == 2) return gen_append_u8(g, n), 1;
    if (name == "append_bytes" && argc == 2) return gen_append_bytes(g, n), 1;
    if (name == "len" && argc == 1) return gen_byte_data_len(g, kid(n, 0));
    if (name == "mem_live" && argc == 0) return gen_heap_count(g, HEAP_LIVE_OFF), 1;
    if (name == "mem_peak" && argc == 0) return gen_heap_count(g, HEAP_PEAK_OFF), 1;
    return 0;
}
