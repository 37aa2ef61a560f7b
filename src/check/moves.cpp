// Move tracking: which variables the function being checked has moved, per
// lexical scope.
#include "check/check.h"

static uint64_t move_key(const std::string& name) {
    // The interned function name fills the high 32 bits and the variable name the low 32, so equal
    // names in different functions never share marks.
    return (uint64_t(intern(checker_state.CUR_FN_NAME)) << 32) | intern(name);
}

static bool scope_open(int64_t scope) {
    const CheckerState& s = checker_state;
    // Scope 0 is always open. Any other scope is open only while its SCOPE_OPEN flag is set, and
    // an id beyond the table counts as closed.
    return scope == 0 || (size_t(scope) < s.SCOPE_OPEN.size() && s.SCOPE_OPEN[size_t(scope)] != 0);
}

bool is_moved(const std::string& name) {
    const CheckerState& s = checker_state;
    if (s.MOVES.empty()) return false;
    auto it = s.MOVES.find(move_key(name));
    if (it == s.MOVES.end()) return false;
    // A name counts as moved only if one of its marks lies in a scope that is still open; leaving
    // a scope therefore forgets the moves made in it.
    for (const MoveMark& m : it->second)
        if (scope_open(m.scope)) return true;
    return false;
}

int64_t enter_scope() {
    CheckerState& s = checker_state;
    int64_t saved = s.SCOPE_ID;
    s.SCOPE_STACK.push_back(s.SCOPE_ID);
    // Ids come from SCOPE_NEXT and are never reused, so marks left in a closed scope can never
    // become live again.
    s.SCOPE_ID = s.SCOPE_NEXT++;
    if (s.SCOPE_OPEN.size() <= size_t(s.SCOPE_ID)) s.SCOPE_OPEN.resize(size_t(s.SCOPE_ID) + 1, 0);
    s.SCOPE_OPEN[size_t(s.SCOPE_ID)] = 1;
    return saved;
}

void leave_scope(int64_t saved) {
    CheckerState& s = checker_state;
    if (size_t(s.SCOPE_ID) < s.SCOPE_OPEN.size()) s.SCOPE_OPEN[size_t(s.SCOPE_ID)] = 0;
    s.SCOPE_ID = saved;
    if (!s.SCOPE_STACK.empty()) s.SCOPE_STACK.pop_back();
}

// New marks are logged so that a binding scope can forget the moves of its
// own bindings when it closes.
static void add_move_key(const std::string& name, bool maybe) {
    CheckerState& s = checker_state;
    uint64_t key = move_key(name);
    std::vector<MoveMark>& marks = s.MOVES[key];
    // A mark with the same scope and the same maybe flag is added only once.
    for (const MoveMark& m : marks)
        if (m.scope == s.SCOPE_ID && m.maybe == maybe) return;
    MoveMark mark{s.SCOPE_ID, maybe};
    marks.push_back(mark);
    // MOVE_KEY_LOG records every new mark together with its key and name.
    s.MOVE_KEY_LOG.push_back(MoveKeyEntry{key, mark, name});
}

void mark_moved(const std::string& name) {
    CheckerState& s = checker_state;
    // While suppressed, a move leaves neither a mark nor a journal entry.
    if (s.MOVES_SUPPRESSED != 0) return;
    add_move_key(name, false);
    s.MOVE_JOURNAL.push_back(name);
}

// Callers run this after leave_scope, so the journal's moves are re-marked as maybe-moves in the
// enclosing scope.
void mark_maybe_moved_since(size_t mark) {
    CheckerState& s = checker_state;
    for (size_t i = mark; i < s.MOVE_JOURNAL.size(); i++) add_move_key(s.MOVE_JOURNAL[i], true);
}

// Only the journal is truncated; marks already placed in MOVES remain.
void rollback_moves(size_t mark) {
    CheckerState& s = checker_state;
    if (s.MOVE_JOURNAL.size() > mark) s.MOVE_JOURNAL.resize(mark);
}

// Journal entries naming any of names, which are an arm's bindings, are dropped; order is kept for
// the rest.
void merge_moves_since(size_t mark, const std::vector<std::string>& names) {
    CheckerState& s = checker_state;
    if (mark >= s.MOVE_JOURNAL.size()) return;
    std::vector<std::string> kept(s.MOVE_JOURNAL.begin(), s.MOVE_JOURNAL.begin() + long(mark));
    for (size_t i = mark; i < s.MOVE_JOURNAL.size(); i++) {
        bool dropped = false;
        for (const std::string& n : names)
            if (n == s.MOVE_JOURNAL[i]) dropped = true;
        if (!dropped) kept.push_back(s.MOVE_JOURNAL[i]);
    }
    s.MOVE_JOURNAL = std::move(kept);
}

bool is_ref_param(const std::string& name) {
    return checker_state.REF_PARAMS.count(checker_state.CUR_FN_NAME + "#" + name) != 0;
}
