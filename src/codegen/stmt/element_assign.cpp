// Stores into part of a value: an element of a fixed array (a[i] = e,
// a[i][j] = e), a byte of a bytes variable (b[i] = e) and an element of an
// array reached through another expression (s.arr[i] = e).  Every index is
// checked unsigned before the store.
#include "codegen/codegen.h"

#include <string>

#include "base/base.h"

static bool is_number_value(int64_t t) {
    return !(t == TC_BUF || t == TC_LIST || t == TC_MAP || t == TC_BYTES || t == TC_ARRAY || t == TC_F64 ||
             t == TC_STRING || t == TC_BOOL);
}

static bool is_scalar_elem(const std::string& e) { return e == "int" || narrow_int_kind(e) > 0; }

static void gen_array_elem_assign(GenContext& g, int64_t stmt, int64_t slot) {
    std::string name(name_of(stmt));
    int64_t n = kid_count(stmt) - 1;
    int64_t value = kid(stmt, n);
    std::string elem = array_type_of_var(name);
    std::vector<std::string> levels;
    for (int64_t k = 0; k < n; k++) {
        levels.push_back(elem);
        elem = array_elem_type(elem);
    }
    if (is_array_type(elem)) die("veskc: array assignment needs all indices");
    if (!is_scalar_elem(elem)) die("veskc: array element type not supported");
    if (!is_number_value(expr_type_of(g, value))) die("veskc: array element assignment needs a number");
    gen_expr(g, value);
    emit_lir_push(g.code, X86_RAX);
    emit_bytes(g.code, {0x48, 0x31, 0xC0});  // xor rax, rax: the running byte offset
    emit_lir_push(g.code, X86_RAX);
    for (int64_t k = 0; k < n; k++) {
        const std::string& tk = levels[size_t(k)];
        gen_expr(g, kid(stmt, k));
        emit_bytes(g.code, {0x48, 0x3D});  // cmp rax, imm32
        emit_u32(g.code, array_len(tk));
        emit_index_check(g, 0x72, RuntimeMessageKey::MSG_ARRAY_INDEX);
        emit_bytes(g.code, {0x48, 0x69, 0xC0});  // imul rax, rax, imm32
        emit_u32(g.code, 8 * type_size_words(array_elem_type(tk)));
        emit_lir_pop(g.code, X86_RCX);
        emit_bytes(g.code, {0x48, 0x01, 0xC1});  // add rcx, rax
        emit_lir_push(g.code, X86_RCX);
    }
    emit_lir_pop(g.code, X86_RCX);
    emit_lir_pop(g.code, X86_RAX);
    emit_narrow_element(g.code, narrow_int_kind(elem));
    emit_lir_lea(g.code, X86_RDX, X86_RBP, frame_slot_offset(slot));
    emit_bytes(g.code, {0x48, 0x29, 0xCA});  // sub rdx, rcx
    emit_lir_memst(g.code, X86_RAX, X86_RDX, 0);
}

// b[i] = v on a bytes variable, wherever its two words live.
static void gen_byte_elem_assign(GenContext& g, int64_t stmt, int64_t slot) {
    if (value_of(stmt) != 1) die("veskc: bytes index chain too long");
    int64_t index = kid(stmt, 0);
    int64_t value = kid(stmt, 1);
    int64_t lit = is_int_literal_node(value);
    if (lit < 0) {
        gen_expr(g, value);
        emit_lir_push(g.code, X86_RAX);
    }
    gen_expr(g, index);
    emit_byte_index_check(g, name_of(stmt), slot, index);
    if (lit < 0) {
        emit_lir_pop(g.code, X86_RCX);
        emit_bytes(g.code, {0x88, 0x0C, 0x02});  // mov [rdx+rax], cl
    } else {
        emit_bytes(g.code, {0xC6, 0x04, 0x02});  // mov byte [rdx+rax], ib
        emit_u8(g.code, lit);
    }
}

void gen_elem_assign(GenContext& g, int64_t stmt) {
    int64_t slot = lookup_var_slot(g.locals, std::string(name_of(stmt)));
    int64_t t = type_base(slot);
    if (t == TC_PTR) die("veskc: pointer indexing is not supported; use explicit dereference");
    if (t == TC_ARRAY) return gen_array_elem_assign(g, stmt, slot);
    if (t != TC_BYTES) die("veskc: index assignment only on bytes or fixed arrays");
    gen_byte_elem_assign(g, stmt, slot);
}

// x[i] = e where x is an array place other than a plain variable.
void gen_index_target_assign(GenContext& g, int64_t target, int64_t value) {
    int64_t x = kid(target, 0);
    std::string ty = place_type_text(x, g.nodes, g.locals);
    if (ty.empty()) die("veskc: unsupported assignment target");
    std::string elem = array_elem_type(ty);
    if (is_array_type(elem)) die("veskc: array assignment needs all indices");
    if (!is_scalar_elem(elem)) die("veskc: array element type not supported");
    int64_t et = expr_type_of(g, value);
    if (!is_number_value(et) || et == TC_FILE) die("veskc: array element assignment needs a number");
    gen_expr(g, value);
    emit_lir_push(g.code, X86_RAX);
    gen_expr(g, x);
    emit_array_element_addr(g, ty, kid(target, 1));
    emit_lir_pop(g.code, X86_RDX);
    switch (narrow_int_kind(elem)) {
    case NARROW_U8: emit_bytes(g.code, {0x81, 0xE2, 0xFF, 0x00, 0x00, 0x00}); break;  // and edx, 0xff
    case NARROW_U32: emit_bytes(g.code, {0x81, 0xE2, 0xFF, 0xFF, 0xFF, 0xFF}); break;  // and edx, 0xffffffff
    case NARROW_I32: emit_bytes(g.code, {0x48, 0xC1, 0xE2, 0x20, 0x48, 0xC1, 0xFA, 0x20}); break;  // shl/sar 32
    default: break;
    }
    emit_lir_memst(g.code, X86_RDX, X86_RAX, 0);
}
