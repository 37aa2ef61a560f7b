// Blocks: a block scopes its bindings, drops the values its locals own at
// its closing brace and gives its frame words back to the statements after
// it.
#include "codegen/codegen.h"

void gen_block(GenContext& g, int64_t block) {
    int64_t owned = int64_t(codegen_state.owned.size());
    int64_t saved = g.slot_count;
    size_t undo = codegen_state.bind_undo.size();
    for (int64_t i = 0; i < kid_count(block); i++) gen_stmt_scoped(g, kid(block, i));
    gen_pop_locals_to(g, owned);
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
