// The scalar crypto and wide-arithmetic intrinsics: carry-less products
// (PCLMULQDQ, tested through CPUID on every call), 128-bit multiply,
// arithmetic shift, and 64-bit loads and stores at byte offsets.  Each call
// is expanded at its call site; the bool ones leave 1 (done) or 0 (refused,
// nothing written) in rax.
#include "codegen/codegen.h"

#include <string>

#include "runtime/runtime.h"

// The storage address of the variable an argument names into rax.
void emit_var_address_rax(GenContext& g, int64_t arg) {
    int64_t slot = lookup_var_slot(g.locals, std::string(name_of(arg)));
    if (is_indirect_slot(slot)) {
        emit_lir_memld32(g.code, X86_RAX, X86_RBP, indirect_slot_offset(slot));
    } else if (is_global_slot(slot)) {
        emit_var_storage_rcx(g.code, g.fixups, slot);
        emit_lir_mov(g.code, X86_RAX, X86_RCX);
    } else {
        emit_frame_addr_rax(g.code, frame_slot_offset(slot));
    }
}

void emit_push_var_address(GenContext& g, int64_t arg) {
    emit_var_address_rax(g, arg);
    emit_lir_push(g.code, X86_RAX);
}

static void gen_push_value(GenContext& g, int64_t arg) {
    gen_expr(g, arg);
    emit_lir_push(g.code, X86_RAX);
}

// CPUID leaf 1 around saved rbx, rcx, rdx; jae fail when ECX bit 1
// (PCLMULQDQ) is clear.  The pops keep the carry flag of the bt.
static void emit_pclmul_test(GenContext& g, Label fail) {
    emit_bytes(g.code, {0x53, 0x51, 0x52});
    emit_lir_movi(g.code, X86_RAX, 1, 0);
    emit_bytes(g.code, {0x0F, 0xA2, 0x0F, 0xBA, 0xE1, 0x01});  // cpuid; bt ecx, 1
    emit_bytes(g.code, {0x5A, 0x59, 0x5B});
    emit_lir_jcc(g.code, g.fixups, CC_JAE, fail);
}

// The shared exits: mov rax, 1 (imm32 or imm64 form); jmp END; FAIL: [drop];
// xor eax, eax; END:.
void emit_bool_exits(GenContext& g, Label fail, int64_t wide, int64_t drop) {
    Label end = new_label(g.labels);
    emit_lir_movi(g.code, X86_RAX, 1, wide);
    emit_jmp_label(g.code, g.fixups, end);
    place_label(g.code, g.labels, fail);
    if (drop) emit_bytes(g.code, {0x48, 0x83, 0xC4, drop});  // add rsp, drop
    emit_bytes(g.code, {0x31, 0xC0});
    place_label(g.code, g.labels, end);
}

void emit_clmul64(GenContext& g, int64_t n) {
    ByteBuf& c = g.code;
    emit_push_var_address(g, kid(n, 0));
    gen_push_value(g, kid(n, 1));
    gen_expr(g, kid(n, 2));
    emit_lir_mov(c, X86_R9, X86_RAX);
    emit_lir_pop(c, X86_R8);
    emit_lir_pop(c, X86_RDI);
    Label fail = new_label(g.labels);
    emit_bytes(c, {0x48, 0x83, 0x3F, 0x10});  // cmp qword [rdi], 16
    emit_lir_jcc(c, g.fixups, CC_JB, fail);
    emit_pclmul_test(g, fail);
    emit_bytes(c, {0x4C, 0x8B, 0x57, 0xF8});              // mov r10, [rdi-8]
    emit_bytes(c, {0x66, 0x49, 0x0F, 0x6E, 0xC0});        // movq xmm0, r8
    emit_bytes(c, {0x66, 0x49, 0x0F, 0x6E, 0xC9});        // movq xmm1, r9
    emit_bytes(c, {0x66, 0x0F, 0x3A, 0x44, 0xC1, 0x00});  // pclmulqdq xmm0, xmm1, 0
    emit_bytes(c, {0xF3, 0x41, 0x0F, 0x7F, 0x02});        // movdqu [r10], xmm0
    emit_bool_exits(g, fail, 0, 0);
}

void emit_clmul64x3(GenContext& g, int64_t n) {
    ByteBuf& c = g.code;
    emit_push_var_address(g, kid(n, 0));
    for (int64_t k = 1; k <= 6; k++) gen_push_value(g, kid(n, k));
    Label fail = new_label(g.labels);
    emit_bytes(c, {0x48, 0x8B, 0x44, 0x24, 0x30});  // mov rax, [rsp+0x30]
    emit_bytes(c, {0x48, 0x83, 0x38, 0x30});        // cmp qword [rax], 48
    emit_lir_jcc(c, g.fixups, CC_JB, fail);
    emit_pclmul_test(g, fail);
    emit_bytes(c, {0x4C, 0x8B, 0x54, 0x24, 0x30});  // mov r10, [rsp+0x30]
    emit_bytes(c, {0x4D, 0x8B, 0x52, 0xF8});        // mov r10, [r10-8]
    for (int64_t k = 0; k < 3; k++) {
        int64_t a = 0x28 - 0x10 * k, b = 0x20 - 0x10 * k;
        emit_bytes(c, {0x48, 0x8B, 0x44, 0x24, a});  // mov rax, [rsp+a]
        if (b == 0) emit_bytes(c, {0x48, 0x8B, 0x14, 0x24});  // mov rdx, [rsp]
        else emit_bytes(c, {0x48, 0x8B, 0x54, 0x24, b});      // mov rdx, [rsp+b]
        emit_bytes(c, {0x66, 0x48, 0x0F, 0x6E, 0xC0, 0x66, 0x48, 0x0F, 0x6E, 0xCA});  // movq xmm0, rax; movq xmm1, rdx
        emit_bytes(c, {0x66, 0x0F, 0x3A, 0x44, 0xC1, 0x00});  // pclmulqdq xmm0, xmm1, 0
        if (k == 0) emit_bytes(c, {0xF3, 0x41, 0x0F, 0x7F, 0x02});    // movdqu [r10], xmm0
        else emit_bytes(c, {0xF3, 0x41, 0x0F, 0x7F, 0x42, 0x10 * k});  // movdqu [r10+16k], xmm0
    }
    emit_bytes(c, {0x48, 0x83, 0xC4, 0x38});  // add rsp, 0x38
    emit_bool_exits(g, fail, 1, 0x38);
}

static void gen_sar64(GenContext& g, int64_t n) {
    gen_expr(g, kid(n, 0));
    int64_t count = kid(n, 1);
    if (node_kind(count) == NODE_INT && value_of(count) >= 0 && value_of(count) <= 63) {
        emit_bytes(g.code, {0x48, 0xC1, 0xF8, value_of(count)});  // sar rax, imm8
        return;
    }
    emit_lir_push(g.code, X86_RAX);
    gen_expr(g, count);
    emit_lir_mov(g.code, X86_RCX, X86_RAX);
    emit_lir_pop(g.code, X86_RAX);
    emit_bytes(g.code, {0x48, 0xD3, 0xF8});  // sar rax, cl
}

void emit_load64be(GenContext& g, int64_t n, int64_t big_endian) {
    ByteBuf& c = g.code;
    gen_push_value(g, kid(n, 0));
    gen_expr(g, kid(n, 1));
    emit_lir_pop(c, X86_RCX);
    Label fail = new_label(g.labels), end = new_label(g.labels);
    emit_bytes(c, {0x48, 0x85, 0xC0});  // test rax, rax
    emit_lir_jcc(c, g.fixups, CC_JS, fail);
    emit_bytes(c, {0x48, 0x83, 0x39, 0x08});  // cmp qword [rcx], 8
    emit_lir_jcc(c, g.fixups, CC_JB, fail);
    emit_bytes(c, {0x48, 0x8B, 0x11, 0x48, 0x83, 0xEA, 0x08});  // mov rdx, [rcx]; sub rdx, 8
    emit_bytes(c, {0x48, 0x39, 0xD0});                          // cmp rax, rdx
    emit_lir_jcc(c, g.fixups, CC_JA, fail);
    emit_lir_memld(c, X86_RCX, X86_RCX, -8);
    emit_bytes(c, {0x48, 0x01, 0xC1, 0x48, 0x8B, 0x01});  // add rcx, rax; mov rax, [rcx]
    if (big_endian) emit_bytes(c, {0x48, 0x0F, 0xC8});    // bswap rax
    emit_jmp_label(c, g.fixups, end);
    place_label(c, g.labels, fail);
    emit_rt_fatal(c, g.labels, g.fixups, RuntimeMessageKey::MSG_LIST_INDEX);
    place_label(c, g.labels, end);
}

void emit_store64be(GenContext& g, int64_t n) {
    ByteBuf& c = g.code;
    emit_push_var_address(g, kid(n, 0));
    gen_push_value(g, kid(n, 1));
    gen_expr(g, kid(n, 2));
    emit_lir_mov(c, X86_RDX, X86_RAX);
    emit_lir_pop(c, X86_RAX);
    emit_lir_pop(c, X86_RCX);
    Label fail = new_label(g.labels);
    emit_bytes(c, {0x48, 0x85, 0xC0});  // test rax, rax
    emit_lir_jcc(c, g.fixups, CC_JS, fail);
    emit_bytes(c, {0x48, 0x83, 0x39, 0x08});  // cmp qword [rcx], 8
    emit_lir_jcc(c, g.fixups, CC_JB, fail);
    emit_bytes(c, {0x48, 0x8B, 0x31, 0x48, 0x83, 0xEE, 0x08});  // mov rsi, [rcx]; sub rsi, 8
    emit_bytes(c, {0x48, 0x39, 0xF0});                          // cmp rax, rsi
    emit_lir_jcc(c, g.fixups, CC_JA, fail);
    emit_lir_memld(c, X86_RSI, X86_RCX, -8);
    emit_bytes(c, {0x48, 0x01, 0xC6, 0x48, 0x0F, 0xCA, 0x48, 0x89, 0x16});  // add rsi, rax; bswap rdx; mov [rsi], rdx
    emit_bool_exits(g, fail, 1, 0);
}

void emit_umul128(GenContext& g, int64_t n) {
    ByteBuf& c = g.code;
    lookup_var_slot(g.locals, std::string(name_of(kid(n, 0))));
    lookup_var_slot(g.locals, std::string(name_of(kid(n, 1))));
    emit_push_var_address(g, kid(n, 0));
    emit_push_var_address(g, kid(n, 1));
    gen_push_value(g, kid(n, 2));
    gen_expr(g, kid(n, 3));
    emit_lir_mov(c, X86_R9, X86_RAX);
    emit_lir_pop(c, X86_RAX);
    emit_bytes(c, {0x49, 0xF7, 0xE1});  // mul r9
    emit_lir_pop(c, X86_R10);
    emit_lir_pop(c, X86_R11);
    emit_bytes(c, {0x49, 0x89, 0x03, 0x49, 0x89, 0x12});  // mov [r11], rax; mov [r10], rdx
    emit_lir_movi(c, X86_RAX, 1, 1);
}

int64_t gen_crypto_intrinsic(GenContext& g, int64_t n) {
    std::string_view name = name_of(n);
    int64_t argc = kid_count(n);
    if (name == "aesni_encrypt_blocks" && argc == 2) return emit_aesni_encrypt_blocks(g, n), 1;
    if (name == "xor_bytes16_at" && argc == 3) return emit_xor_bytes16_at(g, n), 1;
    if (name == "clmul64" && argc == 3) return emit_clmul64(g, n), 1;
    if (name == "clmul64x3" && argc == 7) return emit_clmul64x3(g, n), 1;
    if (name == "sar64" && argc == 2) return gen_sar64(g, n), 1;
    if ((name == "load64le" || name == "load64be") && argc == 2)
        return emit_load64be(g, n, name == "load64be" ? 1 : 0), 1;
    if (name == "store64be" && argc == 3) return emit_store64be(g, n), 1;
    if (name == "xor_bytes3" && argc == 4) return emit_xor_bytes3(g, n), 1;
    if (name == "gcm_counter_blocks" && argc == 3) return emit_gcm_counter_blocks(g, n), 1;
    if (name == "umul128" && argc == 4) return emit_umul128(g, n), 1;
    if (name == "ghash_table_rows_xor_window" && argc == 7) return emit_ghash_table_rows_xor_window(g, n), 1;
    return 0;
}
