// Blocks: a block scopes its bindings, drops the values its locals own at
// its closing brace and gives its frame words back to the statements after
// it.
#include "codegen/codegen.h"

void gen_block(GenContext& g, int64_t block) {
    int64_t owned = int64_t(codegen_state.owned.size());
    int64_t saved = g.slot_count;
    size_t undo = codegen_state.bind_undo.size();
    bool marked = gen_open_arena(g, block, true);
    name_scope_enter();
    for (int64_t i = 0; i < kid_count(block); i++) gen_stmt_scoped(g, kid(block, i));
    name_scope_leave();
    // The drops come first, so the blocks they free count as freed when
    // the rewind checks the region.
    gen_pop_locals_to(g, owned);
    if (marked) gen_close_arena(g);
    g.slot_count = saved;
    // The names bound inside the block are gone after it; an enclosing
    // binding of the same name is visible again.
    std::vector<BindUndo>& log = codegen_state.bind_undo;
    while (log.size() > undo) {
        map_set(g.locals, log.back().name, log.back().old_slot);
        log.pop_back();
    }
}

void gen_stmt_scoped(GenContext& g, int64_t stmt) {
    int64_t depth = int64_t(codegen_state.temps.size());
    gen_stmt(g, stmt);
    gen_release_temps(g, depth, true);
}

void bind_local(GenContext& g, std::string_view name, int64_t slot) {
    std::string key(name);
    if (const int64_t* old = map_find(g.locals, key)) codegen_state.bind_undo.push_back(BindUndo{key, *old});
    map_set(g.locals, key, slot);
}

// ---- arena marks ----
// A scope that may allocate records the heap's bump pointer and chunk epoch
// in two frame words on entry and rewinds to them on exit; the runtime
// rewinds only when everything laid since the mark has been freed.

void gen_arena_mark(GenContext& g, int64_t d1, int64_t d2) {
    emit_load_thread_state(g.code, g.fixups, 0x48, 0x15);  // rdx := ThreadState
    emit_bytes(g.code, {0x48, 0x8B, 0x02});                // mov rax, [rdx]: cur
    emit_bytes(g.code, {0x48, 0x89, 0x85}), emit_u32(g.code, d1);  // mov [rbp+d1], rax
    emit_bytes(g.code, {0x48, 0x8B, 0x42, 0x58});          // mov rax, [rdx+0x58]: chunk epoch
    emit_bytes(g.code, {0x48, 0x89, 0x85}), emit_u32(g.code, d2);  // mov [rbp+d2], rax
}

void gen_arena_rewind(GenContext& g, int64_t d1, int64_t d2) {
    emit_lir_push(g.code, X86_RAX);
    emit_lir_push(g.code, X86_RAX);
    emit_lir_memld32(g.code, X86_RDI, X86_RBP, d1);
    emit_lir_memld32(g.code, X86_RSI, X86_RBP, d2);
    const RuntimeLabels& rt = runtime_state.labels;
    emit_lir_call(g.code, g.fixups, program_tables.PROGRAM_USES_TASKS ? rt.arena_rewind_locked : rt.arena_rewind);
    emit_lir_pop(g.code, X86_RAX);
    emit_lir_pop(g.code, X86_RAX);
}

void gen_arena_unwind_to(GenContext& g, int64_t depth) {
    const std::vector<ArenaMark>& marks = codegen_state.arenas;
    for (int64_t i = int64_t(marks.size()) - 1; i >= depth; i--)
        gen_arena_rewind(g, marks[size_t(i)].cur_disp, marks[size_t(i)].epoch_disp);
}

bool gen_open_arena(GenContext& g, int64_t node, bool push_form) {
    if (codegen_state.BLOCK_ARENAS != 1) return false;
    int64_t may = push_form ? expr_may_allocate_push(node, g.nodes) : expr_may_allocate(node, g.nodes);
    if (may != 1) return false;
    int64_t d1 = frame_slot_offset(g.slot_count * 1024);
    frame_reserve(g.slot_count, 2, "veskc: more than 512 local slots");
    codegen_state.arenas.push_back(ArenaMark{d1, d1 - 8});
    gen_arena_mark(g, d1, d1 - 8);
    return true;
}

void gen_close_arena(GenContext& g) {
    ArenaMark m = codegen_state.arenas.back();
    codegen_state.arenas.pop_back();
    gen_arena_rewind(g, m.cur_disp, m.epoch_disp);
}
