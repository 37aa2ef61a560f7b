// List and Map locals: their let forms (the program's arguments included),
// assignments to List and Map variables and List fields, and a List leaving
// its function.
#include "codegen/codegen.h"

#include "base/base.h"

// The base slot is read before frame_reserve, so the returned SlotCode names the first reserved
// word: base times 1024 plus the type code. For example, with slot_count at 7 and TC_LIST, the
// result is 7*1024+TC_LIST.
static int64_t new_words(GenContext& g, int64_t words, int64_t type_code, const char* message) {
    int64_t base = g.slot_count;
    frame_reserve(g.slot_count, words, message);
    return base * 1024 + type_code;
}

static void record_list_facts(const std::string& name, const std::string& list_type, int64_t code, int64_t words) {
    name_bind(name);
    list_var_enter(name, list_type);
    name_set(name_tables.LIST_ELEM_CODE, name, code);
    name_set(name_tables.LIST_ELEM_WORDS, name, words);
}

// Returns 1 once the let is generated as a List or a Map local. It returns 0 when the initialiser
// is neither, leaving the statement to the other let forms.
int64_t gen_container_let(GenContext& g, int64_t stmt, int64_t init) {
    std::string name(name_of(stmt));
    // A call to args with no arguments means the program's arguments only while no user function
    // named args exists.
    bool is_args = node_kind(init) == NODE_CALL && name_of(init) == "args" && kid_count(init) == 0 &&
                   !find_function("args");
    if (is_args || expr_is_list(init, g.nodes, g.locals)) {
        std::string t = is_args ? "List[string]" : list_type_of_expr(init, g.nodes, g.locals);
        int64_t words = list_elem_words(init, g.nodes, g.locals);
        int64_t code = is_args ? TC_STRING : list_operand_elem_code(g, init);
        // A List takes two frame words; a Map below takes one.
        int64_t slot = new_words(g, 2, TC_LIST, "veskc: List does not fit in the frame (512 slots)");
        // The element struct is recorded on the slot before gen_list_value fills it.
        list_elem_struct_set(slot, list_elem_struct(t));
        gen_list_value(g, init, slot);
        // The name is bound once its value exists, so `let l = l` copies the
        // List the name meant before.
        bind_local(g, name, slot);
        record_list_facts(name, t, code, words);
        int64_t k = node_kind(init);
        // Calls and try results skip gen_track_local, but every List is pushed to owned, so
        // gen_block drops it at its closing brace.
        if (k != NODE_CALL && k != NODE_TRY) gen_track_local(g, slot, DROP_LIST);
        codegen_state.owned.push_back(OwnedLocal{slot, DROP_LIST});
        return 1;
    }
    if (expr_is_map(init, g.nodes, g.locals)) {
        int64_t slot = new_words(g, 1, TC_MAP, "veskc: Map does not fit in the frame (512 slots)");
        gen_map_value(g, init, slot);
        bind_local(g, name, slot);
        name_bind(name);
        gen_track_local(g, slot, DROP_MAP);
        codegen_state.owned.push_back(OwnedLocal{slot, DROP_MAP});
        return 1;
    }
    return 0;
}

// A Map variable owns its block unless it is a global or a Map parameter
// received with ref.
static bool owns_map(int64_t slot) {
    // Globals and ref Map parameters share a block owned elsewhere. Indirect slot indexes of 64
    // and above count as owned because the mask has 64 bits. For example, index 2 with mask 0b100
    // is a ref, so it is not owned.
    if (is_global_slot(slot)) return false;
    if (!is_indirect_slot(slot)) return true;
    int64_t i = slot_index(slot) - INDIRECT_SLOT_FIRST;
    int64_t mask = FN_REF_MASK(codegen_state.CURRENT_FN_NAME, 0);
    return !(i < 64 && ((mask >> i) & 1));
}

static void gen_map_assign(GenContext& g, int64_t slot, int64_t value) {
    // The new value is built in a temporary before the old block is dropped, so a value that reads
    // the variable still sees its old Map.
    int64_t temp = new_words(g, 1, TC_MAP, "veskc: assignment temporary does not fit in the frame");
    gen_map_value(g, value, temp);
    // A Map the variable does not own keeps its block and receives the new entries by copy.
    if (!owns_map(slot)) return gen_map_copy_entries(g, slot, temp);
    gen_drop_container(g, slot, DROP_MAP);
    emit_frame_load_rax(g.code, frame_slot_offset(temp));
    emit_frame_store_rax(g.code, slot_disp_any(slot));
    // The temporary's word is zeroed after the move, so the moved block is held by slot alone.
    emit_lir_movi(g.code, X86_RAX, 0, 0);
    emit_frame_store_rax(g.code, frame_slot_offset(temp));
    gen_track_local(g, slot, DROP_MAP);
}

int64_t gen_container_assign(GenContext& g, int64_t stmt) {
    int64_t target = kid(stmt, 0);
    int64_t value = kid(stmt, 1);
    if (node_kind(target) == NODE_FIELD) {
        int64_t obj = kid(target, 0);
        if (node_kind(obj) != NODE_NAME) return 0;
        const int64_t* bs = map_find(g.locals, std::string(name_of(obj)));
        // Only locals whose type base lies from TC_FIRST_RECORD up to (not including) TC_BUF are
        // records; their struct index is the base minus one.
        if (!bs || type_base(*bs) < TC_FIRST_RECORD || type_base(*bs) >= TC_BUF) return 0;
        int64_t r = type_base(*bs) - 1;
        const StructRecord& rec = struct_by_index(r);
        int64_t fi = field_index(r, std::string(name_of(target)));
        const std::string& ft = rec.field_types[size_t(fi)];
        if (!is_list_type(ft)) return 0;
        if (!expr_is_list(value, g.nodes, g.locals)) die("veskc: List field only accepts List");
        // Field offsets count words and are stored at negative displacements: an offset of 2
        // becomes -16.
        gen_assign_via_temp(g, value, *bs, -8 * rec.field_offsets[size_t(fi)]);
        return 1;
    }
    if (node_kind(target) != NODE_NAME) return 0;
    std::string name(name_of(target));
    const int64_t* s = map_find(g.locals, name);
    if (!s) return 0;
    int64_t slot = *s;
    int64_t t = type_base(slot);
    if (expr_is_list(value, g.nodes, g.locals) || t == TC_LIST) {
        if (t != TC_LIST) die("veskc: assignment of List to variable that is not List");
        std::string lt = list_type_of_expr(target, g.nodes, g.locals);
        std::string vt = list_type_of_expr(value, g.nodes, g.locals);
        // When either element type text is empty, the compatibility check is skipped.
        if (!lt.empty() && !vt.empty() && lt != vt) die("veskc: incompatible List element type in assignment");
        gen_assign_via_temp(g, value, slot, 0);
        return 1;
    }
    if (expr_is_map(value, g.nodes, g.locals) || t == TC_MAP) {
        if (t != TC_MAP) die("veskc: assignment of Map to variable that is not Map");
        gen_map_assign(g, slot, value);
        return 1;
    }
    return 0;
}

// keep receives the slot whose List was boxed for return; the call and try forms leave keep as it
// was.
int64_t gen_list_return(GenContext& g, int64_t e, int64_t& keep) {
    int64_t k = node_kind(e);
    if (k == NODE_NAME) {
        int64_t slot = lookup_var_slot(g.locals, std::string(name_of(e)));
        // Only a direct local List can be returned by name.
        if (is_indirect_slot(slot) || is_global_slot(slot) || type_base(slot) != TC_LIST)
            die("veskc: List return requires a local list");
        gen_box_pair_for_return(g, slot, DROP_LIST);
        keep = slot;
        return 1;
    }
    if (k == NODE_CALL && name_of(e) == "args" && !find_function("args")) {
        int64_t slot = new_words(g, 2, TC_LIST, "veskc: return copy does not fit in the frame");
        list_elem_struct_set(slot, LIST_ELEMS_STRING);
        gen_list_value(g, e, slot);
        gen_box_pair_for_return(g, slot, DROP_LIST);
        keep = slot;
        return 1;
    }
    if (k == NODE_CALL || k == NODE_TRY) {
        gen_expr(g, e);
        // A call or try result is already fresh, so it is withdrawn from the pending temporaries
        // and leaves with the return.
        pending_temp_cancel(e);
        return 1;
    }
    die("veskc: List return form not covered");
}
