// Every expression node but the binary operators: literals, names, casts,
// negation and `!`, and the hand-off of calls.  Kinds whose generators come
// with later work end the compile with a clear message.
#include "codegen/codegen.h"

#include <string>

#include "base/base.h"

// Generates each non-binary expression node: gen_expr_node dispatches on node kind and leaves the
// value in rax, or in xmm0 for an f64. A string literal yields a newly allocated heap object;
// record and bytes names yield addresses rather than loaded words. emit_narrow_element reduces rax
// to a narrow integer kind in place: u8 and u32 mask, and writing eax also clears the upper 32
// bits, while i32 shifts left then arithmetically right by 32 to sign-extend. Any other kind
// leaves rax unchanged.
void emit_narrow_element(ByteBuf& code, int64_t kind) {
    switch (kind) {
    case NARROW_U8: emit_bytes(code, {0x25, 0xFF, 0x00, 0x00, 0x00}); break;  // and eax, 0xFF
    case NARROW_U32: emit_bytes(code, {0x25, 0xFF, 0xFF, 0xFF, 0xFF}); break;  // and eax, 0xFFFFFFFF
    case NARROW_I32: emit_bytes(code, {0x48, 0xC1, 0xE0, 0x20, 0x48, 0xC1, 0xF8, 0x20}); break;  // shl/sar 32
    }
}

static void gen_f64_literal(GenContext& g, int64_t n) {
    // The literal holds its digits as an integer and its count of decimal places in op_of.
    // Example: value 314 with op 2 gives p = 100 and xmm0 = 3.14.
    int64_t p = 1;
    for (int64_t i = 0; i < op_of(n); i++) p *= 10;
    emit_lir_movi(g.code, X86_RAX, value_of(n), 1);
    emit_bytes(g.code, {0xF2, 0x48, 0x0F, 0x2A, 0xC0});  // cvtsi2sd xmm0, rax
    emit_lir_movi(g.code, X86_RAX, p, 1);
    emit_bytes(g.code, {0xF2, 0x48, 0x0F, 0x2A, 0xC8});  // cvtsi2sd xmm1, rax
    emit_bytes(g.code, {0xF2, 0x0F, 0x5E, 0xC1});        // divsd xmm0, xmm1
}

static void gen_string_literal(GenContext& g, int64_t n) {
    emit_bytes(g.code, {0x48, 0xC7, 0xC7, 0x28, 0, 0, 0});  // mov rdi, 0x28
    emit_lir_call(g.code, g.fixups, runtime_state.labels.alloc);
    emit_lea_rcx_data(g.code, g.fixups, value_of(n));
    // The object's first word is the data pointer and the word at +8 is the length. The backing
    // field is set from -1, whereas a view passes its source's backing block.
    emit_lir_memst(g.code, X86_RCX, X86_RAX, 0);
    emit_bytes(g.code, {0x48, 0xC7, 0x40, 0x08});  // mov qword [rax+8], len
    emit_u32(g.code, op_of(n));
    emit_set_backing_field(g.code, -1);
    emit_init_refcount(g.code);
}

static void gen_global_name(GenContext& g, int64_t n) {
    std::string name(name_of(n));
    // Both lookups fall back to 0 when the name is missing. Byte data and record types (from
    // TC_FIRST_RECORD up to but not including TC_BUF) yield their address; f64 loads into xmm0;
    // every other type loads its word into rax.
    int64_t t = map_get(program_tables.GLOBAL_TYPE, name, int64_t(0));
    int64_t offset = map_get(program_tables.GLOBALS, name, int64_t(0));
    if (t == TC_BYTES || (t >= TC_FIRST_RECORD && t < TC_BUF))
        emit_rip_data(g.code, g.fixups, {0x48, 0x8D, 0x05}, offset);  // lea rax, [rip+d]
    else if (t == TC_F64)
        emit_rip_data(g.code, g.fixups, {0xF2, 0x0F, 0x10, 0x05}, offset);  // movsd xmm0, [rip+d]
    else
        emit_rip_data(g.code, g.fixups, {0x48, 0x8B, 0x05}, offset);  // mov rax, [rip+d]
}

static void gen_local_name(GenContext& g, int64_t n) {
    int64_t slot = lookup_var_slot(g.locals, std::string(name_of(n)));
    int64_t t = type_base(slot);
    if (t == TC_ARRAY) die("veskc: array used as a value");
    if (t == TC_F64) {
        // An indirect f64 slot holds the variable's address, which is loaded into rcx before the
        // value is read through it.
        if (is_indirect_slot(slot)) {
            emit_lir_memld32(g.code, X86_RCX, X86_RBP, indirect_slot_offset(slot));
            emit_bytes(g.code, {0xF2, 0x0F, 0x10, 0x01});  // movsd xmm0, [rcx]
            return;
        }
        emit_bytes(g.code, {0xF2, 0x0F, 0x10, 0x85});  // movsd xmm0, [rbp+d32]
        emit_u32(g.code, frame_slot_offset(slot));
        return;
    }
    if (t >= TC_FIRST_RECORD && t < TC_BUF) return gen_record_var_address(g, slot);
    if (t == TC_BYTES) return gen_bytes_name(g, slot);
    emit_load_var_rax(g.code, g.fixups, slot);
}

static void gen_negate(GenContext& g, int64_t n) {
    int64_t e = kid(n, 0);
    int64_t t = expr_type_of(g, e);
    if (t == TC_BOOL) die("veskc: numeric negation does not accept bool");
    if (t == TC_STRING) die("veskc: string negation not supported");
    gen_expr(g, e);
    if (t == TC_F64) {
        // Builds 1 << 63 and xors it into xmm0, which flips only the sign bit, so 0.0 becomes
        // -0.0.
        emit_lir_movi(g.code, X86_RAX, 1, 1);
        emit_bytes(g.code, {0x48, 0xC1, 0xE0, 0x3F});        // shl rax, 63
        emit_bytes(g.code, {0x66, 0x48, 0x0F, 0x6E, 0xC8});  // movq xmm1, rax
        emit_bytes(g.code, {0x66, 0x0F, 0x57, 0xC1});        // xorpd xmm0, xmm1
        return;
    }
    // Two's complement negation; the most negative int64 maps to itself.
    emit_bytes(g.code, {0x48, 0xF7, 0xD8});  // neg rax
}

static void gen_not(GenContext& g, int64_t n) {
    int64_t e = kid(n, 0);
    if (expr_type_of(g, e) != TC_BOOL) die("veskc: ! operator requires bool");
    gen_expr(g, e);
    // sete turns 0 into 1 and any nonzero value into 0; movzx clears the rest of rax.
    emit_bytes(g.code, {0x48, 0x85, 0xC0, 0x0F, 0x94, 0xC0, 0x0F, 0xB6, 0xC0});  // test; sete al; movzx
}

void gen_expr_node(GenContext& g, int64_t n) {
    int64_t k = node_kind(n);
    switch (k) {
    case NODE_INT:
    case NODE_BOOL:
    case NODE_RUNE: emit_lir_movi(g.code, X86_RAX, value_of(n), 1); return;
    case NODE_NAME:
        if (is_global_var(std::string(name_of(n)), g.locals))
            gen_global_name(g, n);
        else
            gen_local_name(g, n);
        return;
    case NODE_F64: gen_f64_literal(g, n); return;
    case NODE_STRING: gen_string_literal(g, n); return;
    case NODE_CAST:
        gen_expr(g, kid(n, 0));
        emit_narrow_element(g.code, value_of(n));
        return;
    case NODE_NEG: gen_negate(g, n); return;
    case NODE_NOT: gen_not(g, n); return;
    case NODE_CALL:
        // A nonzero argument count from inline_decision means the call body is emitted in place
        // instead of called.
        if (int64_t argc = inline_decision(g, n)) return emit_inlined_call(g, n, argc);
        gen_call(g, n);
        return;
    case NODE_FIELD: gen_field_read(g, n); return;
    case NODE_STRUCT_LIT: die("veskc: struct literal only in let or variable assignment");
    case NODE_ADDR: emit_address_of(g, kid(n, 0)); return;
    case NODE_DEREF: gen_deref_expr(g, n); return;
    case NODE_INDEX: gen_index_expr(g, n); return;
    case NODE_TRY: gen_try(g, n); return;
    case NODE_VARIANT: gen_enum_variant(g, n); return;
    case NODE_VIEW: gen_view_expr(g, n); return;
    case NODE_BUFFER: gen_buffer_expr(g, n); return;
    case NODE_BYTES: gen_bytes_expr(g, n); return;
    case NODE_ARRAY_LIT: not_available("arrays");
    case NODE_SPAWN: gen_spawn(g, n, ""); return;
    case NODE_LIST_NEW: not_available("Lists");
    case NODE_MAP_NEW: not_available("Maps");
    case NODE_BUF_NEW: not_available("Buf");
    }
    // Any kind the switch does not return for ends the compile, and the message names its kind, op
    // and name.
    die("veskc: unsupported expression kind=" + std::to_string(k) + " op=" + std::to_string(op_of(n)) +
        " name=" + std::string(name_of(n)));
}
