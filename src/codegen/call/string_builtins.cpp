// The string, length and conversion builtins: len, byte_at, str, rune and
// int, lowered inline at the call site with their run-time checks.
#include "codegen/codegen.h"

#include <string>

#include "front/front.h"
#include "base/base.h"

static void gen_len(GenContext& g, int64_t x) {
    int64_t t = expr_type_of(g, x);
    if (gen_container_len(g, x)) return;
    if (t == TC_BUF || t == TC_LIST || t == TC_MAP || t == TC_BYTES || !place_type_text(x, g.nodes, g.locals).empty())
        not_available("len of containers and arrays");
    if (!expr_is_string(x, g.nodes, g.locals)) die("veskc: len only of Buf/List/string in this subset");
    gen_expr(g, x);
    gen_string_temp(g, x);
    emit_lir_memld8(g.code, X86_RAX, X86_RAX, 8);
}

static void gen_byte_at(GenContext& g, int64_t s, int64_t i) {
    if (!expr_is_string(s, g.nodes, g.locals)) die("veskc: byte_at requires string");
    gen_expr(g, s);
    gen_string_temp(g, s);
    emit_lir_push(g.code, X86_RAX);
    gen_expr(g, i);
    emit_lir_pop(g.code, X86_RCX);
    emit_lir_memld8(g.code, X86_RDX, X86_RCX, 8);
    emit_bytes(g.code, {0x48, 0x39, 0xD0});  // cmp rax, rdx
    RuntimeMessage m = runtime_message(RuntimeMessageKey::MSG_LIST_INDEX);
    emit_check_fatal(g.code, g.labels, g.fixups, 0x72, m.offset, m.length);  // jb: index below the length
    emit_lir_memld(g.code, X86_RCX, X86_RCX, 0);
    emit_bytes(g.code, {0x0F, 0xB6, 0x04, 0x01});  // movzx eax, byte [rcx+rax]
}

static void gen_str_of_bool(GenContext& g) {
    Label lfalse = new_label(g.labels);
    Label lend = new_label(g.labels);
    emit_lir_push(g.code, X86_RAX);
    emit_bytes(g.code, {0x48, 0xC7, 0xC7, 0x28, 0, 0, 0});  // mov rdi, 0x28
    emit_lir_call(g.code, g.fixups, runtime_state.labels.alloc);
    emit_lir_pop(g.code, X86_RDX);
    emit_bytes(g.code, {0x48, 0x85, 0xD2});  // test rdx, rdx
    emit_lir_jcc(g.code, g.fixups, CC_JE, lfalse);
    emit_lea_rcx_data(g.code, g.fixups, TRUE_TEXT_OFF);
    emit_lir_memst(g.code, X86_RCX, X86_RAX, 0);
    emit_bytes(g.code, {0x48, 0xC7, 0x40, 0x08, 4, 0, 0, 0});  // mov qword [rax+8], 4
    emit_jmp_label(g.code, g.fixups, lend);
    place_label(g.code, g.labels, lfalse);
    emit_lea_rcx_data(g.code, g.fixups, FALSE_TEXT_OFF);
    emit_lir_memst(g.code, X86_RCX, X86_RAX, 0);
    emit_bytes(g.code, {0x48, 0xC7, 0x40, 0x08, 5, 0, 0, 0});  // mov qword [rax+8], 5
    place_label(g.code, g.labels, lend);
    emit_set_backing_field(g.code, -1);
    emit_init_refcount(g.code);
}

static void gen_str(GenContext& g, int64_t x) {
    int64_t t = expr_type_of(g, x);
    if (t == TC_STRING) return gen_expr(g, x);
    if (t == TC_BYTES) return gen_str_of_bytes(g, x);
    if (t == TC_RUNE) not_available("str of rune");
    if (t == TC_F64) not_available("str of f64");
    gen_expr(g, x);
    if (expr_is_bool(x, g.nodes, g.locals)) return gen_str_of_bool(g);
    emit_lir_mov(g.code, X86_RDI, X86_RAX);
    emit_lir_call(g.code, g.fixups, runtime_state.labels.int_to_string);
}

static void gen_rune(GenContext& g, int64_t x) {
    gen_expr(g, x);
    if (expr_is_string(x, g.nodes, g.locals)) {
        gen_string_temp(g, x);
        // The first byte; an empty string gives 0 and is never read past.
        Label empty = new_label(g.labels);
        Label done = new_label(g.labels);
        emit_bytes(g.code, {0x48, 0x83, 0x78, 0x08, 0x00});  // cmp qword [rax+8], 0
        emit_lir_jcc(g.code, g.fixups, CC_JE, empty);
        emit_lir_memld(g.code, X86_RCX, X86_RAX, 0);
        emit_bytes(g.code, {0x0F, 0xB6, 0x01});  // movzx eax, byte [rcx]
        emit_jmp_label(g.code, g.fixups, done);
        place_label(g.code, g.labels, empty);
        emit_bytes(g.code, {0x31, 0xC0});  // xor eax, eax
        place_label(g.code, g.labels, done);
        return;
    }
    Label ok1 = new_label(g.labels);
    Label ok2 = new_label(g.labels);
    emit_bytes(g.code, {0x48, 0x3D, 0xFF, 0xFF, 0x10, 0x00});  // cmp rax, 0x10FFFF
    emit_lir_jcc(g.code, g.fixups, CC_JBE, ok1);
    emit_rt_fatal(g.code, g.labels, g.fixups, RuntimeMessageKey::MSG_RUNE_RANGE);
    place_label(g.code, g.labels, ok1);
    emit_bytes(g.code, {0x48, 0x3D, 0x00, 0xD8, 0x00, 0x00});  // cmp rax, 0xD800
    emit_lir_jcc(g.code, g.fixups, CC_JB, ok2);
    emit_bytes(g.code, {0x48, 0x3D, 0xFF, 0xDF, 0x00, 0x00});  // cmp rax, 0xDFFF
    emit_lir_jcc(g.code, g.fixups, CC_JA, ok2);
    emit_rt_fatal(g.code, g.labels, g.fixups, RuntimeMessageKey::MSG_RUNE_RANGE);
    place_label(g.code, g.labels, ok2);
}

// An optional '-' and at least one decimal digit; a value beyond 64 bits
// fails like any other invalid text.
static void gen_int_of_string(GenContext& g, int64_t s) {
    if (!expr_is_string(s, g.nodes, g.locals)) die("veskc: int() only from string in this subset");
    gen_expr(g, s);
    gen_string_temp(g, s);
    Label start = new_label(g.labels);
    Label loop = new_label(g.labels);
    Label bad = new_label(g.labels);
    Label end = new_label(g.labels);
    Label digits = new_label(g.labels);
    Label positive = new_label(g.labels);
    Label done = new_label(g.labels);
    emit_lir_memld(g.code, X86_RDI, X86_RAX, 0);
    emit_lir_memld8(g.code, X86_RCX, X86_RAX, 8);
    emit_bytes(g.code, {0x4D, 0x31, 0xC0, 0x48, 0x31, 0xD2, 0x4D, 0x31, 0xC9});  // r8, rdx, r9 := 0
    emit_bytes(g.code, {0x48, 0x85, 0xC9});  // test rcx, rcx
    emit_lir_jcc(g.code, g.fixups, CC_JE, start);
    emit_bytes(g.code, {0x0F, 0xB6, 0x07, 0x83, 0xF8, 0x2D});  // movzx eax, byte [rdi]; cmp eax, '-'
    emit_lir_jcc(g.code, g.fixups, CC_JNE, start);
    emit_bytes(g.code, {0x41, 0xB9, 0x01, 0x00, 0x00, 0x00, 0x48, 0xFF, 0xC2});  // mov r9d, 1; inc rdx
    place_label(g.code, g.labels, start);
    emit_lir_mov(g.code, X86_R10, X86_RDX);
    place_label(g.code, g.labels, loop);
    emit_bytes(g.code, {0x48, 0x39, 0xCA});  // cmp rdx, rcx
    emit_lir_jcc(g.code, g.fixups, CC_JAE, end);
    emit_bytes(g.code, {0x0F, 0xB6, 0x04, 0x17, 0x83, 0xF8, 0x30});  // movzx eax, byte [rdi+rdx]; cmp eax, '0'
    emit_lir_jcc(g.code, g.fixups, CC_JB, bad);
    emit_bytes(g.code, {0x83, 0xF8, 0x39});  // cmp eax, '9'
    emit_lir_jcc(g.code, g.fixups, CC_JA, bad);
    // Past 2^63 / 10 another digit cannot fit.
    emit_lir_movi(g.code, X86_R11, 922337203685477580LL, 1);
    emit_bytes(g.code, {0x4D, 0x39, 0xD8});  // cmp r8, r11
    emit_lir_jcc(g.code, g.fixups, CC_JA, bad);
    emit_bytes(g.code, {0x83, 0xE8, 0x30, 0x4D, 0x6B, 0xC0, 0x0A, 0x49, 0x01, 0xC0, 0x48, 0xFF, 0xC2});
    // The magnitude may reach 2^63 only for a negative text.
    emit_lir_movi(g.code, X86_R11, INT64_MIN, 1);
    emit_bytes(g.code, {0x4D, 0x39, 0xD8});  // cmp r8, r11
    emit_lir_jcc(g.code, g.fixups, CC_JA, bad);
    emit_lir_jcc(g.code, g.fixups, CC_JB, loop);
    emit_bytes(g.code, {0x4D, 0x85, 0xC9});  // test r9, r9
    emit_lir_jcc(g.code, g.fixups, CC_JE, bad);
    emit_jmp_label(g.code, g.fixups, loop);
    place_label(g.code, g.labels, bad);
    emit_rt_fatal(g.code, g.labels, g.fixups, RuntimeMessageKey::MSG_INT_PARSE);
    place_label(g.code, g.labels, end);
    emit_bytes(g.code, {0x49, 0x39, 0xD2});  // cmp r10, rdx
    emit_lir_jcc(g.code, g.fixups, CC_JNE, digits);
    emit_rt_fatal(g.code, g.labels, g.fixups, RuntimeMessageKey::MSG_INT_PARSE);
    place_label(g.code, g.labels, digits);
    emit_bytes(g.code, {0x4D, 0x85, 0xC9});  // test r9, r9
    emit_lir_jcc(g.code, g.fixups, CC_JE, positive);
    emit_bytes(g.code, {0x49, 0xF7, 0xD8});  // neg r8
    place_label(g.code, g.labels, positive);
    emit_lir_mov(g.code, X86_RAX, X86_R8);
    place_label(g.code, g.labels, done);
}

int64_t gen_string_builtin(GenContext& g, int64_t n) {
    std::string_view name = name_of(n);
    int64_t argc = kid_count(n);
    if (name == "len" && argc == 1) return gen_len(g, kid(n, 0)), 1;
    if (name == "byte_at" && argc == 2) return gen_byte_at(g, kid(n, 0), kid(n, 1)), 1;
    if (name == "str" && argc == 1) return gen_str(g, kid(n, 0)), 1;
    if (name == "rune" && argc == 1) return gen_rune(g, kid(n, 0)), 1;
    if (name == "int" && argc == 1) return gen_int_of_string(g, kid(n, 0)), 1;
    return 0;
}
