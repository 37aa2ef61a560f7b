// Binding scopes: a block, a loop statement or a match arm hides what it
// binds from the code after it.
#include "check/check.h"

// Records the current size of locals and of the three undo logs; close_bindings cuts each back to
// these marks, so opens and closes must pair up, innermost first.
void open_bindings(LocalsMap& locals) {
    CheckerState& s = checker_state;
    s.BINDING_SCOPES.push_back(
        BindingScope{locals.keys.size(), s.LOCALS_UNDO.size(), s.DEPTH_UNDO.size(), s.BOUND_NAMES.size()});
    name_scope_enter();
}

void bind_local(LocalsMap& locals, const std::string& name, int64_t code) {
    CheckerState& s = checker_state;
    // Outside any scope the binding is simply set with no undo entry.
    if (!s.BINDING_SCOPES.empty()) {
        const BindingScope& top = s.BINDING_SCOPES.back();
        auto it = locals.index.find(name);
        // Only a name whose slot existed before the scope is saved; a name first added inside it
        // is removed when locals are truncated.
        if (it != locals.index.end() && it->second < top.locals_size)
            s.LOCALS_UNDO.push_back(SlotUndo{name, true, locals.values[it->second]});
        auto d = s.DECL_PARALLEL_DEPTH.find(name);
        // The parallel depth is saved for every binding, with had false when the name had none, so
        // closing erases it instead of restoring it.
        s.DEPTH_UNDO.push_back(
            SlotUndo{name, d != s.DECL_PARALLEL_DEPTH.end(), d != s.DECL_PARALLEL_DEPTH.end() ? d->second : 0});
        // The journal and key-log sizes taken here let forget_moves_of drop only the moves
        // recorded after this binding.
        s.BOUND_NAMES.push_back(BoundName{name, s.MOVE_JOURNAL.size(), s.MOVE_KEY_LOG.size()});
    }
    map_set(locals, name, code);
    s.DECL_PARALLEL_DEPTH[name] = s.PARALLEL_DEPTH;
    name_bind(name);
}

// The moves recorded for a binding of the closing scope concern that
// binding alone, not an outer variable of the same name.
static void forget_moves_of(const BoundName& b) {
    CheckerState& s = checker_state;
    // Everything before the binding's mark is kept, and after it only entries for other names;
    // journal [a, f, b, f] with mark 1 and name f becomes [a, b].
    if (s.MOVE_JOURNAL.size() > b.journal) {
        std::vector<std::string> kept(s.MOVE_JOURNAL.begin(), s.MOVE_JOURNAL.begin() + long(b.journal));
        for (size_t i = b.journal; i < s.MOVE_JOURNAL.size(); i++)
            if (s.MOVE_JOURNAL[i] != b.name) kept.push_back(s.MOVE_JOURNAL[i]);
        s.MOVE_JOURNAL = std::move(kept);
    }
    if (s.MOVE_KEY_LOG.size() > b.key_log) {
        std::vector<MoveKeyEntry> kept(s.MOVE_KEY_LOG.begin(), s.MOVE_KEY_LOG.begin() + long(b.key_log));
        for (size_t i = b.key_log; i < s.MOVE_KEY_LOG.size(); i++) {
            const MoveKeyEntry& e = s.MOVE_KEY_LOG[i];
            // For a logged key move of this name, one matching mark (same scope and maybe) is
            // removed from that key's MOVES list, and the log entry is dropped.
            if (e.name == b.name) {
                std::vector<MoveMark>& marks = s.MOVES[e.key];
                for (size_t k = 0; k < marks.size(); k++) {
                    if (marks[k].scope == e.mark.scope && marks[k].maybe == e.mark.maybe) {
                        marks.erase(marks.begin() + long(k));
                        break;
                    }
                }
            } else
                kept.push_back(e);
        }
        s.MOVE_KEY_LOG = std::move(kept);
    }
}

void close_bindings(LocalsMap& locals) {
    CheckerState& s = checker_state;
    BindingScope top = s.BINDING_SCOPES.back();
    s.BINDING_SCOPES.pop_back();
    // Moves are forgotten while BOUND_NAMES still holds this scope's bindings, before it is
    // truncated.
    for (size_t i = top.bound; i < s.BOUND_NAMES.size(); i++) forget_moves_of(s.BOUND_NAMES[i]);
    s.BOUND_NAMES.resize(top.bound);

    // Restored newest first, so when a name from before the scope was rebound twice inside it, the
    // oldest saved value, the one from before the scope, is written last and stays.
    for (size_t i = s.LOCALS_UNDO.size(); i-- > top.locals_undo;)
        locals.values[locals.index[s.LOCALS_UNDO[i].name]] = s.LOCALS_UNDO[i].old;
    s.LOCALS_UNDO.resize(top.locals_undo);
    // Names added inside the scope sit at positions top.locals_size and beyond; their index
    // entries are erased and the vectors truncated, while older names keep their positions.
    for (size_t i = top.locals_size; i < locals.keys.size(); i++) locals.index.erase(locals.keys[i]);
    locals.keys.resize(top.locals_size);
    locals.values.resize(top.locals_size);

    // Depths are restored newest first for the same reason as the locals.
    for (size_t i = s.DEPTH_UNDO.size(); i-- > top.depth_undo;) {
        const SlotUndo& u = s.DEPTH_UNDO[i];
        if (u.had)
            s.DECL_PARALLEL_DEPTH[u.name] = u.old;
        else
            s.DECL_PARALLEL_DEPTH.erase(u.name);
    }
    s.DEPTH_UNDO.resize(top.depth_undo);
    name_scope_leave();
}
