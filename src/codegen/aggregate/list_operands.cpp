// The List a builtin or a for-in works on is a place, never a value: a local,
// a ref parameter, a global or a List field of a struct variable.  These
// decide which first arguments are accepted and find their length word.
#include "codegen/codegen.h"

#include "base/base.h"

// Only validates the first argument and emits no code: it must be a named List variable, or a List
// field of a named struct variable that is local or ref, and anything else stops compilation.
void resolve_list_operand(GenContext& g, int64_t op_node) {
    int64_t x = kid(op_node, 0);
    if (node_kind(x) == NODE_FIELD) {
        int64_t obj = kid(x, 0);
        if (node_kind(obj) != NODE_NAME) die("veskc: List field requires a local struct");
        int64_t slot = lookup_var_slot(g.locals, std::string(name_of(obj)));
        // Globals are turned away here for fields, though gen_list_from_expr below does accept a
        // global struct's field.
        if (is_global_slot(slot)) die("veskc: List field requires a local or ref struct, not a global");
        // The slot's type code minus one gives the struct record's index.
        int64_t r = type_base(slot) - 1;
        const StructRecord& rec = struct_by_index(r);
        int64_t fi = field_index(r, std::string(name_of(x)));
        if (!is_list_type(rec.field_types[size_t(fi)])) die("veskc: List field required");
        return;
    }
    if (node_kind(x) != NODE_NAME) die("veskc: List operation requires a variable with ref");
    int64_t slot = lookup_var_slot(g.locals, std::string(name_of(x)));
    if (type_base(slot) != TC_LIST) die("veskc: List operation on value that is not a List");
}

// Leaves in RCX the address of the List's first word and performs no checks of its own. Field
// offsets count words downward: a field at word 2 of a frame struct at offset -16 gives rbp-32.
void resolve_list_storage(GenContext& g, int64_t op_node) {
    int64_t x = kid(op_node, 0);
    if (node_kind(x) == NODE_FIELD) {
        int64_t obj = kid(x, 0);
        int64_t slot = lookup_var_slot(g.locals, std::string(name_of(obj)));
        int64_t r = type_base(slot) - 1;
        const StructRecord& rec = struct_by_index(r);
        int64_t off = rec.field_offsets[size_t(field_index(r, std::string(name_of(x))))];
        // A ref slot holds a pointer in the frame, so the pointer is loaded first and the field
        // offset is applied to it.
        if (is_indirect_slot(slot)) {
            emit_lir_memld32(g.code, X86_RCX, X86_RBP, indirect_slot_offset(slot));
            emit_lir_lea(g.code, X86_RCX, X86_RCX, -8 * off);
        } else {
            emit_lir_lea(g.code, X86_RCX, X86_RBP, frame_slot_offset(slot) - 8 * off);
        }
        return;
    }
    emit_var_storage_rcx(g.code, g.fixups, lookup_var_slot(g.locals, std::string(name_of(x))));
}

// For anything other than a name, the element code comes from the type string by dropping the
// five-character "List[" prefix and the closing bracket, so "List[int]" gives "int". The size
// check keeps a string shorter than that from reaching substr.
int64_t list_operand_elem_code(GenContext& g, int64_t list_node) {
    if (node_kind(list_node) == NODE_NAME) return list_elem_code(g.locals, list_node, g.nodes);
    std::string t = list_type_of_expr(list_node, g.nodes, g.locals);
    if (is_list_type(t) && t.size() >= 6) return type_code(t.substr(5, t.size() - 6));
    return list_elem_code(g.locals, list_node, g.nodes);
}

int64_t list_operand_elem_words(GenContext& g, int64_t list_node) {
    return list_elem_words(list_node, g.nodes, g.locals);
}
