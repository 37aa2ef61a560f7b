// Address-of and dereference inside unsafe code.  A pointer local records
// the element kind of its target when it is bound, and every access through
// it reads or writes exactly that width.
#include "codegen/codegen.h"

#include <string>

#include "base/base.h"

int64_t emit_deref(GenContext& g, int64_t p) {
    if (node_kind(p) != NODE_NAME || !name_has(name_tables.PTR_ELEM_KIND, std::string(name_of(p))))
        die("veskc: dereference of an untracked pointer");
    (void)g;
    return name_get(name_tables.PTR_ELEM_KIND, std::string(name_of(p)), 0);
}

void emit_address_of(GenContext& g, int64_t x) {
    if (node_kind(x) == NODE_NAME) {
        int64_t slot = lookup_var_slot(g.locals, std::string(name_of(x)));
        if (type_base(slot) == TC_ARRAY) die("veskc: address of an array needs an indexed element");
        if (is_indirect_slot(slot)) {
            emit_lir_memld32(g.code, X86_RAX, X86_RBP, indirect_slot_offset(slot));
        } else if (is_global_slot(slot)) {
            emit_rip_data(g.code, g.fixups, {0x48, 0x8D, 0x05}, global_slot_entry(slot));  // lea rax, [rip+d]
        } else {
            emit_frame_addr_rax(g.code, frame_slot_offset(slot));
        }
        return;
    }
    if (node_kind(x) == NODE_INDEX && node_kind(kid(x, 0)) == NODE_NAME) {
        int64_t a = kid(x, 0);
        const int64_t* slot = map_find(g.locals, std::string(name_of(a)));
        if (slot && type_base(*slot) == TC_ARRAY) {
            std::string t = place_type_text(a, g.nodes, g.locals);
            emit_array_base_addr(g, a);
            emit_array_element_addr(g, t, kid(x, 1));
            return;
        }
    }
    die("veskc: address form outside the subset");
}

void gen_deref_expr(GenContext& g, int64_t n) {
    int64_t p = kid(n, 0);
    gen_expr(g, p);
    switch (emit_deref(g, p)) {
    case PTR_ELEM_U8:
    case PTR_ELEM_BOOL: emit_bytes(g.code, {0x48, 0x0F, 0xB6, 0x00}); return;  // movzx rax, byte [rax]
    case PTR_ELEM_U32: emit_bytes(g.code, {0x8B, 0x00}); return;               // mov eax, [rax]
    case PTR_ELEM_I32: emit_bytes(g.code, {0x48, 0x63, 0x00}); return;         // movsxd rax, dword [rax]
    default: emit_lir_memld(g.code, X86_RAX, X86_RAX, 0); return;
    }
}

// *p = e: the pointer first, then the value, stored at the target's width.
void gen_deref_assign(GenContext& g, int64_t target, int64_t value) {
    int64_t p = kid(target, 0);
    int64_t k = emit_deref(g, p);
    gen_expr(g, p);
    emit_lir_push(g.code, X86_RAX);
    gen_expr(g, value);
    emit_lir_pop(g.code, X86_RCX);
    switch (k) {
    case PTR_ELEM_U8:
    case PTR_ELEM_BOOL: emit_bytes(g.code, {0x88, 0x01}); return;  // mov [rcx], al
    case PTR_ELEM_U32:
    case PTR_ELEM_I32: emit_bytes(g.code, {0x89, 0x01}); return;  // mov [rcx], eax
    default: emit_lir_memst(g.code, X86_RAX, X86_RCX, 0); return;
    }
}
