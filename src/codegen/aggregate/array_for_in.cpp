// for x in a over a fixed array: a literal laid out in fresh frame words, or
// an array variable iterated where it lies.  The bound is fixed at compile
// time and each element is read afresh, so stores made by the body are seen
// by later passes.
#include "codegen/codegen.h"

#include <string>

#include "base/base.h"

static constexpr const char* MSG_LOOP_SLOTS = "veskc: more than 512 local slots";

bool is_array_for_in(GenContext& g, int64_t stmt) {
    if (value_of(stmt) != FOR_COLLECTION) return false;
    int64_t c = kid(stmt, 0);
    if (node_kind(c) == NODE_ARRAY_LIT) return true;
    return expr_type_of(g, c) == TC_ARRAY;
}

void gen_array_for_in(GenContext& g, int64_t stmt) {
    int64_t coll = kid(stmt, 0);
    int64_t body = kid(stmt, 1);
    int64_t saved = g.slot_count;
    std::string text;
    int64_t base;
    if (node_kind(coll) == NODE_ARRAY_LIT) {
        text = array_literal_type(g, coll);
        base = g.slot_count;
        frame_reserve(g.slot_count, array_len(text), MSG_LOOP_SLOTS);
        emit_array_literal(g, coll, base, text);
    } else {
        text = place_type_text(coll, g.nodes, g.locals);
        if (text.empty() || node_kind(coll) != NODE_NAME) die("veskc: for-in needs an array variable or literal");
        if (type_size_words(array_elem_type(text)) != 1)
            die("veskc: for-in iterates single-word array elements in this subset");
        base = slot_index(lookup_var_slot(g.locals, std::string(name_of(coll))));
    }
    int64_t var = g.slot_count * 1024;
    frame_reserve(g.slot_count, 1, MSG_LOOP_SLOTS);
    int64_t idx = g.slot_count * 1024;
    frame_reserve(g.slot_count, 1, MSG_LOOP_SLOTS);
    int64_t n = array_len(text);

    Label lexit = new_label(g.labels);
    Label lstep = new_label(g.labels);
    Label lhead = new_label(g.labels);
    emit_lir_movi(g.code, X86_RAX, 0, 1);
    emit_store_rax_var(g.code, idx);
    size_t undo = codegen_state.bind_undo.size();
    name_scope_enter();
    name_bind(std::string(name_of(stmt)));
    bind_local(g, name_of(stmt), var);
    codegen_state.loops.push_back(LoopContext{lexit, lstep, int64_t(codegen_state.owned.size()),
                                              int64_t(codegen_state.arenas.size())});
    place_label(g.code, g.labels, lhead);
    emit_load_rax_var(g.code, idx);
    emit_lir_mov(g.code, X86_RBX, X86_RAX);
    emit_lir_movi(g.code, X86_RAX, n, 1);
    emit_bytes(g.code, {0x48, 0x39, 0xC3});  // cmp rbx, rax
    emit_lir_jcc(g.code, g.fixups, CC_JGE, lexit);
    emit_frame_addr_rax(g.code, frame_slot_offset(base * 1024));
    emit_lir_push(g.code, X86_RAX);
    emit_load_rax_var(g.code, idx);
    emit_bytes(g.code, {0x48, 0xC1, 0xE0, 0x03});  // shl rax, 3
    emit_bytes(g.code, {0x48, 0xF7, 0xD8});        // neg rax
    emit_lir_pop(g.code, X86_RCX);
    emit_bytes(g.code, {0x48, 0x01, 0xC8});  // add rax, rcx
    emit_lir_memld(g.code, X86_RAX, X86_RAX, 0);
    emit_store_rax_var(g.code, var);
    gen_block(g, body);
    place_label(g.code, g.labels, lstep);
    emit_load_rax_var(g.code, idx);
    emit_bytes(g.code, {0x48, 0x83, 0xC0, 0x01});  // add rax, 1
    emit_store_rax_var(g.code, idx);
    codegen_state.loops.pop_back();
    emit_jmp_label(g.code, g.fixups, lhead);
    place_label(g.code, g.labels, lexit);
    // The loop variable is gone after the loop.
    name_scope_leave();
    std::vector<BindUndo>& log = codegen_state.bind_undo;
    while (log.size() > undo) {
        map_set(g.locals, log.back().name, log.back().old_slot);
        log.pop_back();
    }
    g.slot_count = saved;
}
