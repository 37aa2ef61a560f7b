// The List and Map builtins of the call dispatcher: the Map forms of set,
// get and has when the container is a Map, has, key_at, value_at, the List
// forms of push, get, set and pop, len of a List or Map, and args().
#include "codegen/codegen.h"

#include "base/base.h"

namespace {

bool is_container_name(const std::string& name) {
    static const char* const names[] = {"push", "pop", "get", "set", "has", "key_at", "value_at", "append_u8",
                                        "append_bytes"};
    for (const char* n : names)
        if (name == n) return true;
    return false;
}

// The call's value holds one bit per argument marked ref, bit 0 for the first, so 1 is the only
// accepted nonzero mask. A plain name always passes; a field passes only for push, pop, get and
// set, and only when it is a field of a named variable.
void check_ref_marks(GenContext& g, int64_t n, const std::string& name) {
    int64_t mask = value_of(n);
    if (mask == 0 || kid_count(n) == 0) return;
    if (mask != 1) die("veskc: container operation requires ref only on the first argument");
    int64_t x = kid(n, 0);
    if (node_kind(x) == NODE_NAME) return;
    bool field_ok = name == "push" || name == "pop" || name == "get" || name == "set";
    if (node_kind(x) == NODE_FIELD && field_ok) {
        if (node_kind(kid(x, 0)) != NODE_NAME) die("veskc: List field borrow requires a local struct");
        return;
    }
    (void)g;
    die("veskc: container ref requires variable");
}

// Only literal strings, bools, f64s and runes, and names of known locals or globals whose type is
// not int, are rejected here; unknown names and other expressions pass.
void check_map_value(GenContext& g, int64_t v) {
    int64_t k = node_kind(v);
    if (k == NODE_STRING || k == NODE_BOOL || k == NODE_F64 || k == NODE_RUNE) die("veskc: Map value must be int");
    if (k == NODE_NAME) {
        std::string name(name_of(v));
        if ((map_has(g.locals, name) || map_has(program_tables.GLOBAL_TYPE, name)) && expr_type_of(g, v) != TC_INT)
            die("veskc: Map value must be int");
    }
}

}  // namespace

// Returns 0 when x is neither a Map nor a List so the dispatcher can try another len; otherwise
// leaves the count in rax and returns 1.
int64_t gen_container_len(GenContext& g, int64_t x) {
    bool is_map = expr_is_map(x, g.nodes, g.locals);
    bool is_list = expr_is_list(x, g.nodes, g.locals);
    if (!is_map && !is_list) return 0;
    if (node_kind(x) == NODE_NAME) {
        int64_t slot = lookup_var_slot(g.locals, std::string(name_of(x)));
        // A local Map's frame word holds the address of its block, and the count is the first word
        // there; Lists and global Maps keep the count as the variable's own first word.
        if (is_map && !is_global_slot(slot)) {
            emit_lir_memld32(g.code, X86_RAX, X86_RBP, slot_disp_any(slot));
            emit_lir_memld(g.code, X86_RAX, X86_RAX, 0);
            return 1;
        }
        emit_load_var_rax(g.code, g.fixups, slot);
        return 1;
    }
    if (node_kind(x) == NODE_FIELD && node_kind(kid(x, 0)) == NODE_NAME) {
        int64_t slot = lookup_var_slot(g.locals, std::string(name_of(kid(x, 0))));
        // A struct slot's type code is its record index plus one; w is the List field's word
        // offset, so its length word sits at -8*w from word 0.
        int64_t r = type_base(slot) - 1;
        int64_t w = struct_by_index(r).field_offsets[size_t(field_index(r, std::string(name_of(x))))];
        // A ref struct parameter's frame word holds the address of the caller's struct.
        if (is_indirect_slot(slot))
            emit_lir_memld32(g.code, X86_RCX, X86_RBP, indirect_slot_offset(slot));
        else
            emit_var_storage_rcx(g.code, g.fixups, slot);
        emit_lir_memld32(g.code, X86_RAX, X86_RCX, -8 * w);
        return 1;
    }
    // Any other expression leaves the container's address in rax, with the count at offset 0.
    gen_expr(g, x);
    emit_lir_memld(g.code, X86_RAX, X86_RAX, 0);
    return 1;
}

// Returns 1 once code is emitted and 0 to hand the call back to the dispatcher.
int64_t gen_container_builtin(GenContext& g, int64_t n) {
    std::string name(name_of(n));
    int64_t argc = kid_count(n);
    if (name == "args" && argc == 0) {
        emit_rip_data(g.code, g.fixups, {0x48, 0x8D, 0x05}, DESK_ARGS_LIST_OFF);  // lea rax, [rip+d]
        return 1;
    }
    if (name == "len" && argc == 1) return gen_container_len(g, kid(n, 0));
    if (!is_container_name(name)) return 0;
    // These two names pass the name check but are left to the dispatcher.
    if (name == "append_u8" || name == "append_bytes") return 0;
    check_ref_marks(g, n, name);
    // The Map forms of set and get are chosen first, only when the first argument is a Map; has,
    // key_at and value_at take the Map form with no such test.
    bool first_is_map = argc > 0 && expr_is_map(kid(n, 0), g.nodes, g.locals);
    if (name == "set" && argc == 3 && first_is_map) {
        check_map_key_string(kid(n, 1), g.nodes, g.locals);
        check_map_value(g, kid(n, 2));
        gen_map_set(g, n);
        return 1;
    }
    if (name == "get" && argc == 2 && first_is_map) {
        check_map_key_string(kid(n, 1), g.nodes, g.locals);
        gen_map_get(g, n);
        return 1;
    }
    if (name == "has" && argc == 2) {
        check_map_key_string(kid(n, 1), g.nodes, g.locals);
        gen_map_has(g, n);
        return 1;
    }
    if ((name == "key_at" || name == "value_at") && argc == 2) {
        gen_map_entry_at(g, n, name == "key_at" ? 0 : 1);
        return 1;
    }
    if (name == "push" && argc == 2) {
        gen_list_push(g, n);
        // push counts 8 and pop counts -8 through gen_account_const, so the two calls balance.
        gen_account_const(g, 8);
        return 1;
    }
    if (name == "get" && argc == 2) {
        gen_list_get(g, n);
        return 1;
    }
    if (name == "set" && argc == 3) {
        gen_list_set(g, n);
        return 1;
    }
    if (name == "pop" && argc == 1) {
        gen_list_pop(g, n);
        gen_account_const(g, -8);
        return 1;
    }
    return 0;
}
