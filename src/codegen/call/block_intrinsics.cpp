// The intrinsics over whole byte buffers: AES encryption of 16-byte blocks
// with AES-NI, GCM counter blocks, GHASH by table rows, and XOR of byte
// ranges.  Every refusal happens before the first write and leaves 0 in rax.
#include "codegen/codegen.h"

#include "base/mode_flags.h"

void emit_movdqu_load_rbase(ByteBuf& code, int64_t x, int64_t d) {
    emit_bytes(code, {0xF3, 0x41, 0x0F, 0x6F, 0x40 + 8 * x, d & 0xFF});
}
void emit_movdqu_store_rbase(ByteBuf& code, int64_t x, int64_t d) {
    emit_bytes(code, {0xF3, 0x41, 0x0F, 0x7F, 0x40 + 8 * x, d & 0xFF});
}
void emit_pxor(ByteBuf& code, int64_t x) { emit_bytes(code, {0x66, 0x0F, 0xEF, 0xC4 + 8 * x}); }
void emit_aesenc(ByteBuf& code, int64_t x, int64_t last) {
    emit_bytes(code, {0x66, 0x0F, 0x38, last ? 0xDD : 0xDC, 0xC4 + 8 * x});
}
void emit_movdqu_xmm4_r9(ByteBuf& code) { emit_bytes(code, {0xF3, 0x41, 0x0F, 0x6F, 0x21}); }
void emit_movdqu_xmm4_rdx(ByteBuf& code) { emit_bytes(code, {0xF3, 0x0F, 0x6F, 0x22}); }
void emit_lea_rdx_r9_16(ByteBuf& code) { emit_bytes(code, {0x49, 0x8D, 0x51, 0x10}); }
void emit_aes_round_key_test(ByteBuf& code, std::vector<Fixup>& fixups, Label label) {
    emit_bytes(code, {0xF3, 0x0F, 0x6F, 0x22, 0x48, 0x39, 0xD3});  // movdqu xmm4, [rdx]; cmp rbx, rdx
    emit_lir_jcc(code, fixups, CC_JBE, label);
}
void emit_add_rdx_16(ByteBuf& code) { emit_bytes(code, {0x48, 0x83, 0xC2, 0x10}); }

void emit_aesni_encrypt_blocks(GenContext& g, int64_t n) {
    ByteBuf& c = g.code;
    if (mode_flags.TARGET_MACOS_ARM64) {
        emit_lir_movi(c, X86_RAX, 0, 1);
        return;
    }
    emit_push_var_address(g, kid(n, 0));
    emit_var_address_rax(g, kid(n, 1));
    emit_lir_mov(c, X86_RSI, X86_RAX);
    emit_lir_pop(c, X86_RDI);
    auto jcc = [&](int64_t cc, Label l) { emit_lir_jcc(c, g.fixups, cc, l); };
    Label fail = new_label(g.labels), end = new_label(g.labels), keys_ok = new_label(g.labels);
    Label loop4 = new_label(g.labels), tail = new_label(g.labels), done = new_label(g.labels);
    Label round4 = new_label(g.labels), last4 = new_label(g.labels);
    Label round1 = new_label(g.labels), last1 = new_label(g.labels);
    emit_bytes(c, {0x53, 0x51, 0x52, 0x41, 0x50, 0x41, 0x51, 0x41, 0x52});  // save rbx rcx rdx r8 r9 r10
    emit_lir_movi(c, X86_RAX, 1, 0);
    emit_bytes(c, {0x0F, 0xA2, 0xF7, 0xC1, 0x00, 0x00, 0x00, 0x02});  // cpuid; test ecx, AES-NI
    jcc(CC_JE, fail);
    emit_bytes(c, {0x48, 0x83, 0x3F, 0x00});  // cmp qword [rdi], 0
    jcc(CC_JE, fail);
    emit_bytes(c, {0x48, 0xF7, 0x07, 0x0F, 0x00, 0x00, 0x00});  // test qword [rdi], 15
    jcc(CC_JNE, fail);
    emit_bytes(c, {0x48, 0x8B, 0x16});  // mov rdx, [rsi]
    emit_bytes(c, {0x48, 0x81, 0xFA, 0xB0, 0x00, 0x00, 0x00});
    jcc(CC_JE, keys_ok);
    emit_bytes(c, {0x48, 0x81, 0xFA, 0xD0, 0x00, 0x00, 0x00});
    jcc(CC_JE, keys_ok);
    emit_bytes(c, {0x48, 0x81, 0xFA, 0xF0, 0x00, 0x00, 0x00});
    jcc(CC_JNE, fail);
    place_label(c, g.labels, keys_ok);
    emit_bytes(c, {0x4C, 0x8B, 0x47, 0xF8, 0x4C, 0x8B, 0x4E, 0xF8});  // mov r8, [rdi-8]; mov r9, [rsi-8]
    emit_bytes(c, {0x4C, 0x8B, 0x17, 0x49, 0xC1, 0xEA, 0x04});        // mov r10, [rdi]; shr r10, 4
    emit_bytes(c, {0x49, 0x8D, 0x5C, 0x11, 0xF0});                    // lea rbx, [r9+rdx-16]
    place_label(c, g.labels, loop4);
    emit_bytes(c, {0x49, 0x83, 0xFA, 0x04});  // cmp r10, 4
    jcc(CC_JB, tail);
    for (int64_t x = 0; x < 4; x++) emit_movdqu_load_rbase(c, x, 16 * x);
    emit_movdqu_xmm4_r9(c);
    for (int64_t x = 0; x < 4; x++) emit_pxor(c, x);
    emit_lea_rdx_r9_16(c);
    place_label(c, g.labels, round4);
    emit_aes_round_key_test(c, g.fixups, last4);
    for (int64_t x = 0; x < 4; x++) emit_aesenc(c, x, 0);
    emit_add_rdx_16(c);
    emit_jmp_label(c, g.fixups, round4);
    place_label(c, g.labels, last4);
    emit_movdqu_xmm4_rdx(c);
    for (int64_t x = 0; x < 4; x++) emit_aesenc(c, x, 1);
    for (int64_t x = 0; x < 4; x++) emit_movdqu_store_rbase(c, x, 16 * x);
    emit_bytes(c, {0x49, 0x83, 0xC0, 0x40, 0x49, 0x83, 0xEA, 0x04});  // add r8, 64; sub r10, 4
    emit_jmp_label(c, g.fixups, loop4);
    place_label(c, g.labels, tail);
    emit_bytes(c, {0x49, 0x83, 0xFA, 0x00});  // cmp r10, 0
    jcc(CC_JE, done);
    emit_movdqu_load_rbase(c, 0, 0);
    emit_movdqu_xmm4_r9(c);
    emit_bytes(c, {0x66, 0x0F, 0xEF, 0xC4});  // pxor xmm0, xmm4
    emit_lea_rdx_r9_16(c);
    place_label(c, g.labels, round1);
    emit_aes_round_key_test(c, g.fixups, last1);
    emit_bytes(c, {0x66, 0x0F, 0x38, 0xDC, 0xC4});  // aesenc xmm0, xmm4
    emit_add_rdx_16(c);
    emit_jmp_label(c, g.fixups, round1);
    place_label(c, g.labels, last1);
    emit_bytes(c, {0xF3, 0x0F, 0x6F, 0x22, 0x66, 0x0F, 0x38, 0xDD, 0xC4});  // movdqu xmm4, [rdx]; aesenclast
    emit_movdqu_store_rbase(c, 0, 0);
    emit_bytes(c, {0x49, 0x83, 0xC0, 0x10, 0x49, 0xFF, 0xCA});  // add r8, 16; dec r10
    emit_jmp_label(c, g.fixups, tail);
    place_label(c, g.labels, done);
    emit_lir_movi(c, X86_RAX, 1, 0);
    emit_jmp_label(c, g.fixups, end);
    place_label(c, g.labels, fail);
    emit_bytes(c, {0x31, 0xC0});
    place_label(c, g.labels, end);
    emit_bytes(c, {0x41, 0x5A, 0x41, 0x59, 0x41, 0x58, 0x5A, 0x59, 0x5B});  // restore
}

void emit_gcm_counter_blocks(GenContext& g, int64_t n) {
    ByteBuf& c = g.code;
    emit_push_var_address(g, kid(n, 0));
    emit_push_var_address(g, kid(n, 1));
    gen_expr(g, kid(n, 2));
    emit_lir_mov(c, X86_RDX, X86_RAX);
    emit_lir_pop(c, X86_RSI);
    emit_lir_pop(c, X86_RDI);
    auto jcc = [&](int64_t cc, Label l) { emit_lir_jcc(c, g.fixups, cc, l); };
    Label fail = new_label(g.labels), loop = new_label(g.labels), done = new_label(g.labels);
    emit_bytes(c, {0x48, 0x85, 0xD2});  // test rdx, rdx
    jcc(CC_JS, fail);
    emit_bytes(c, {0x48, 0x83, 0x3E, 0x0C});  // cmp qword [rsi], 12
    jcc(CC_JB, fail);
    emit_bytes(c, {0x48, 0x8B, 0x07, 0xA8, 0x0F});  // mov rax, [rdi]; test al, 15
    jcc(CC_JNE, fail);
    emit_bytes(c, {0x49, 0x89, 0xC2, 0x49, 0xC1, 0xEA, 0x04});  // mov r10, rax; shr r10, 4
    emit_lir_movi(c, X86_RAX, 0xFFFFFFFF, 1);
    emit_bytes(c, {0x48, 0x39, 0xC2});  // cmp rdx, rax
    jcc(CC_JA, fail);
    emit_lir_movi(c, X86_RAX, 0x100000000, 1);
    emit_bytes(c, {0x48, 0x29, 0xD0, 0x49, 0x39, 0xC2});  // sub rax, rdx; cmp r10, rax
    jcc(CC_JA, fail);
    emit_bytes(c, {0x4C, 0x8B, 0x47, 0xF8, 0x4C, 0x8B, 0x4E, 0xF8});  // mov r8, [rdi-8]; mov r9, [rsi-8]
    emit_bytes(c, {0x4D, 0x8B, 0x19, 0x41, 0x8B, 0x71, 0x08});        // mov r11, [r9]; mov esi, [r9+8]
    place_label(c, g.labels, loop);
    emit_bytes(c, {0x4D, 0x85, 0xD2});  // test r10, r10
    jcc(CC_JE, done);
    emit_bytes(c, {0x4D, 0x89, 0x18, 0x41, 0x89, 0x70, 0x08});              // mov [r8], r11; mov [r8+8], esi
    emit_bytes(c, {0x89, 0xD0, 0x0F, 0xC8, 0x41, 0x89, 0x40, 0x0C});        // mov eax, edx; bswap eax; mov [r8+12], eax
    emit_bytes(c, {0x49, 0x83, 0xC0, 0x10, 0x48, 0xFF, 0xC2, 0x49, 0xFF, 0xCA});  // add r8, 16; inc rdx; dec r10
    emit_jmp_label(c, g.fixups, loop);
    place_label(c, g.labels, done);
    emit_bool_exits(g, fail, 1, 0);
}

void emit_ghash_table_multiply(ByteBuf& c) {
    emit_bytes(c, {0x66, 0x0F, 0xEF, 0xC0});  // pxor xmm0, xmm0
    for (int64_t i = 0; i < 16; i++) {
        emit_bytes(c, {0x4D, 0x8D, 0x8B});  // lea r9, [r11 + 0x200 i]
        emit_u32(c, 0x200 * i);
        emit_bytes(c, {0x41, 0x0F, 0xB6, 0x40, i});  // movzx eax, byte [r8+i]
        emit_bytes(c, {0x89, 0xC2, 0xC1, 0xE8, 0x04, 0x48, 0xC1, 0xE0, 0x04, 0x4C, 0x01, 0xC8});  // high-nibble row
        emit_bytes(c, {0xF3, 0x0F, 0x6F, 0x08, 0x66, 0x0F, 0xEF, 0xC1});
        emit_bytes(c, {0x83, 0xE2, 0x0F, 0x48, 0xC1, 0xE2, 0x04, 0x48, 0x89, 0xD1});  // low-nibble row
        emit_bytes(c, {0x48, 0x81, 0xC1, 0x00, 0x01, 0x00, 0x00, 0x4C, 0x01, 0xC9});
        emit_bytes(c, {0xF3, 0x0F, 0x6F, 0x11, 0x66, 0x0F, 0xEF, 0xC2});
    }
    emit_bytes(c, {0xF3, 0x41, 0x0F, 0x7F, 0x00});  // movdqu [r8], xmm0
}

void emit_ghash_table_rows_xor_window(GenContext& g, int64_t n) {
    ByteBuf& c = g.code;
    gen_expr(g, kid(n, 6));
    emit_lir_push(c, X86_RAX);
    gen_expr(g, kid(n, 5));
    emit_lir_push(c, X86_RAX);
    gen_expr(g, kid(n, 3));
    emit_lir_push(c, X86_RAX);
    emit_push_var_address(g, kid(n, 4));
    emit_push_var_address(g, kid(n, 2));
    emit_push_var_address(g, kid(n, 1));
    emit_push_var_address(g, kid(n, 0));
    for (int64_t r : {X86_RDI, X86_RSI, X86_RDX, X86_RCX, X86_R8, X86_R9, X86_R10}) emit_lir_pop(c, r);
    auto jcc = [&](int64_t cc, Label l) { emit_lir_jcc(c, g.fixups, cc, l); };
    Label fail = new_label(g.labels), loop = new_label(g.labels), zero = new_label(g.labels);
    Label end = new_label(g.labels);
    emit_bytes(c, {0x4D, 0x85, 0xC0});
    jcc(CC_JS, fail);
    emit_bytes(c, {0x4D, 0x85, 0xC9});
    jcc(CC_JS, fail);
    emit_bytes(c, {0x4D, 0x85, 0xD2});
    jcc(CC_JS, fail);
    emit_bytes(c, {0x48, 0x83, 0x3F, 0x10});
    jcc(CC_JB, fail);
    emit_bytes(c, {0x48, 0x83, 0x3E, 0x10});
    jcc(CC_JB, fail);
    emit_bytes(c, {0x48, 0x81, 0x3A, 0x00, 0x20, 0x00, 0x00});  // cmp qword [rdx], 0x2000
    jcc(CC_JB, fail);
    emit_lir_memld(c, X86_RAX, X86_RDX, 0);
    emit_bytes(c, {0x48, 0x2D, 0x00, 0x20, 0x00, 0x00, 0x4C, 0x3B, 0xC0});  // sub rax, 0x2000; cmp r8, rax
    jcc(CC_JA, fail);
    emit_lir_memld(c, X86_RAX, X86_RCX, 0);
    emit_bytes(c, {0x4C, 0x29, 0xC8});  // sub rax, r9
    jcc(CC_JS, fail);
    emit_bytes(c, {0x48, 0xC1, 0xE8, 0x04, 0x4C, 0x3B, 0xD0});  // shr rax, 4; cmp r10, rax
    jcc(CC_JA, fail);
    emit_lir_memld(c, X86_R11, X86_RDX, -8);
    emit_bytes(c, {0x4D, 0x01, 0xC3});  // add r11, r8
    emit_lir_memld(c, X86_RAX, X86_RCX, -8);
    emit_bytes(c, {0x4C, 0x01, 0xC8});  // add rax, r9
    emit_lir_mov(c, X86_RSI, X86_RAX);
    emit_lir_memld(c, X86_RAX, X86_RDI, -8);
    emit_lir_mov(c, X86_RDI, X86_R10);
    emit_lir_mov(c, X86_R8, X86_RAX);
    emit_bytes(c, {0x48, 0x85, 0xFF});
    jcc(CC_JE, zero);
    emit_bytes(c, {0x49, 0x39, 0xF0});
    jcc(CC_JE, fail);
    emit_bytes(c, {0x4D, 0x39, 0xD8});
    jcc(CC_JE, fail);
    emit_bytes(c, {0x4C, 0x39, 0xDE});
    jcc(CC_JE, fail);
    place_label(c, g.labels, loop);
    emit_bytes(c, {0xF3, 0x41, 0x0F, 0x6F, 0x08, 0xF3, 0x0F, 0x6F, 0x16});  // state and block
    emit_bytes(c, {0x66, 0x0F, 0xEF, 0xCA, 0xF3, 0x41, 0x0F, 0x7F, 0x08});  // pxor; store state
    emit_ghash_table_multiply(c);
    emit_bytes(c, {0x48, 0x83, 0xC6, 0x10, 0x48, 0x83, 0xEF, 0x01});  // next block; count down
    jcc(CC_JNE, loop);
    emit_lir_movi(c, X86_RAX, 1, 1);
    emit_jmp_label(c, g.fixups, end);
    place_label(c, g.labels, zero);
    emit_ghash_table_multiply(c);
    emit_lir_movi(c, X86_RAX, 1, 1);
    emit_jmp_label(c, g.fixups, end);
    place_label(c, g.labels, fail);
    emit_bytes(c, {0x31, 0xC0});
    place_label(c, g.labels, end);
}

void emit_xor_bytes16_at(GenContext& g, int64_t n) {
    ByteBuf& c = g.code;
    gen_expr(g, kid(n, 2));
    emit_lir_push(c, X86_RAX);
    emit_push_var_address(g, kid(n, 0));
    emit_var_address_rax(g, kid(n, 1));
    emit_lir_mov(c, X86_RSI, X86_RAX);
    emit_lir_pop(c, X86_RDI);
    emit_lir_pop(c, X86_RDX);
    auto jcc = [&](int64_t cc, Label l) { emit_lir_jcc(c, g.fixups, cc, l); };
    Label fail = new_label(g.labels);
    emit_bytes(c, {0x48, 0x85, 0xD2});
    jcc(CC_JS, fail);
    emit_bytes(c, {0x48, 0x83, 0x3F, 0x10});
    jcc(CC_JB, fail);
    emit_bytes(c, {0x48, 0x83, 0x3E, 0x10});
    jcc(CC_JB, fail);
    emit_bytes(c, {0x48, 0x8B, 0x06, 0x48, 0x83, 0xE8, 0x10, 0x48, 0x39, 0xC2});  // rdx above len(src) - 16?
    jcc(CC_JA, fail);
    emit_bytes(c, {0x4C, 0x8B, 0x47, 0xF8, 0x4C, 0x8B, 0x4E, 0xF8, 0x49, 0x01, 0xD1});
    emit_bytes(c, {0x49, 0x8B, 0x01, 0x49, 0x8B, 0x49, 0x08});  // both source words first
    emit_bytes(c, {0x49, 0x33, 0x00, 0x49, 0x33, 0x48, 0x08});
    emit_bytes(c, {0x49, 0x89, 0x00, 0x49, 0x89, 0x48, 0x08});
    emit_bool_exits(g, fail, 1, 0);
}

// Goes on to ok when the n-byte range at r8 (out) starts at the range at
// reg, or the two do not overlap; refuses when they partly overlap.
static void emit_range_test(GenContext& g, int64_t reg_bits, Label ok, Label fail) {
    ByteBuf& c = g.code;
    // reg_bits: the REX.R/B and ModRM bytes for r9 (1) or r10 (2).
    int64_t rb = reg_bits;
    emit_bytes(c, {0x4D, 0x39, 0xC0 + 8 * rb});  // cmp r8, reg
    emit_lir_jcc(c, g.fixups, CC_JE, ok);
    emit_bytes(c, {0x4C, 0x89, 0xC0, 0x4C, 0x01, 0xD8, 0x4C, 0x39, 0xC0 + 8 * rb});  // r8 + n <= reg?
    emit_lir_jcc(c, g.fixups, CC_JBE, ok);
    emit_bytes(c, {0x4C, 0x89, 0xC0 + 8 * rb, 0x4C, 0x01, 0xD8, 0x4C, 0x39, 0xC0});  // reg + n above r8?
    emit_lir_jcc(c, g.fixups, CC_JA, fail);
    place_label(c, g.labels, ok);
}

void emit_xor_bytes3(GenContext& g, int64_t n) {
    ByteBuf& c = g.code;
    emit_push_var_address(g, kid(n, 0));
    emit_push_var_address(g, kid(n, 1));
    emit_push_var_address(g, kid(n, 2));
    gen_expr(g, kid(n, 3));
    emit_lir_mov(c, X86_RDX, X86_RAX);
    emit_lir_pop(c, X86_R10);
    emit_lir_pop(c, X86_RSI);
    emit_lir_pop(c, X86_RDI);
    auto jcc = [&](int64_t cc, Label l) { emit_lir_jcc(c, g.fixups, cc, l); };
    Label fail = new_label(g.labels), a_ok = new_label(g.labels), b_ok = new_label(g.labels);
    Label loop16 = new_label(g.labels), tail = new_label(g.labels), done = new_label(g.labels);
    emit_bytes(c, {0x48, 0x85, 0xD2});
    jcc(CC_JS, fail);
    emit_bytes(c, {0x48, 0x8B, 0x07, 0x48, 0x39, 0xC2});
    jcc(CC_JA, fail);
    emit_bytes(c, {0x48, 0x8B, 0x06, 0x48, 0x39, 0xC2});
    jcc(CC_JA, fail);
    emit_bytes(c, {0x49, 0x8B, 0x02, 0x48, 0x39, 0xC2});
    jcc(CC_JA, fail);
    emit_bytes(c, {0x4C, 0x8B, 0x47, 0xF8, 0x4C, 0x8B, 0x4E, 0xF8, 0x4D, 0x8B, 0x52, 0xF8, 0x49, 0x89, 0xD3});
    emit_range_test(g, 1, a_ok, fail);
    emit_range_test(g, 2, b_ok, fail);
    emit_bytes(c, {0x4C, 0x89, 0xD9});  // mov rcx, r11
    place_label(c, g.labels, loop16);
    emit_bytes(c, {0x48, 0x83, 0xF9, 0x10});
    jcc(CC_JB, tail);
    emit_bytes(c, {0xF3, 0x41, 0x0F, 0x6F, 0x01, 0xF3, 0x41, 0x0F, 0x6F, 0x0A});
    emit_bytes(c, {0x66, 0x0F, 0xEF, 0xC1, 0xF3, 0x41, 0x0F, 0x7F, 0x00});
    emit_bytes(c, {0x49, 0x83, 0xC0, 0x10, 0x49, 0x83, 0xC1, 0x10, 0x49, 0x83, 0xC2, 0x10, 0x48, 0x83, 0xE9, 0x10});
    emit_jmp_label(c, g.fixups, loop16);
    place_label(c, g.labels, tail);
    emit_bytes(c, {0x48, 0x85, 0xC9});
    jcc(CC_JE, done);
    emit_bytes(c, {0x41, 0x0F, 0xB6, 0x01, 0x41, 0x32, 0x02, 0x41, 0x88, 0x00});
    emit_bytes(c, {0x49, 0xFF, 0xC0, 0x49, 0xFF, 0xC1, 0x49, 0xFF, 0xC2, 0x48, 0xFF, 0xC9});
    emit_jmp_label(c, g.fixups, tail);
    place_label(c, g.labels, done);
    emit_bool_exits(g, fail, 1, 0);
}
