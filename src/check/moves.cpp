// Move tracking: which variables the function being checked has moved, per
// lexical scope.
#include "check/check.h"

std::string scoped_key(const std::string& name) {
    const CheckerState& s = checker_state;
    return s.CUR_FN_NAME + "#" + std::to_string(s.SCOPE_ID) + "#" + name;
}

bool moved_in_scope(int64_t scope, const std::string& name) {
    const CheckerState& s = checker_state;
    std::string key = s.CUR_FN_NAME + "#" + std::to_string(scope) + "#" + name;
    return s.MOVED.count(key) != 0 || s.MAYBE_MOVED.count(key) != 0;
}

bool is_moved(const std::string& name) {
    const CheckerState& s = checker_state;
    if (moved_in_scope(s.SCOPE_ID, name)) return true;
    for (size_t i = s.SCOPE_STACK.size(); i-- > 0;)
        if (moved_in_scope(s.SCOPE_STACK[i], name)) return true;
    return false;
}

int64_t enter_scope() {
    CheckerState& s = checker_state;
    int64_t saved = s.SCOPE_ID;
    s.SCOPE_STACK.push_back(s.SCOPE_ID);
    s.SCOPE_ID = s.SCOPE_NEXT++;
    return saved;
}

void leave_scope(int64_t saved) {
    CheckerState& s = checker_state;
    s.SCOPE_ID = saved;
    if (!s.SCOPE_STACK.empty()) s.SCOPE_STACK.pop_back();
}

// New keys are logged so that a binding scope can forget the moves of its
// own bindings when it closes.
static void add_move_key(const std::string& name, bool maybe) {
    CheckerState& s = checker_state;
    std::string key = scoped_key(name);
    std::unordered_set<std::string>& set = maybe ? s.MAYBE_MOVED : s.MOVED;
    if (set.insert(key).second) s.MOVE_KEY_LOG.push_back(MoveKeyEntry{key, name, maybe});
}

void mark_moved(const std::string& name) {
    CheckerState& s = checker_state;
    if (s.MOVES_SUPPRESSED != 0) return;
    add_move_key(name, false);
    s.MOVE_JOURNAL.push_back(name);
}

void mark_maybe_moved_since(size_t mark) {
    CheckerState& s = checker_state;
    for (size_t i = mark; i < s.MOVE_JOURNAL.size(); i++) add_move_key(s.MOVE_JOURNAL[i], true);
}

void rollback_moves(size_t mark) {
    CheckerState& s = checker_state;
    if (s.MOVE_JOURNAL.size() > mark) s.MOVE_JOURNAL.resize(mark);
}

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
