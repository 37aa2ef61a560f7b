// if and while statements.
#include "check/check.h"

static bool literal_bool(int64_t n, const NodeList& nodes, int64_t value) {
    // This is true only for a literal bool node carrying exactly the value asked for (1 or 0); a
    // computed condition always gives false.
    return nodes[size_t(n)].kind == NODE_BOOL && nodes[size_t(n)].value == value;
}

// One arm in its own move scope; an arm that always leaves passes no moves on.
static void check_arm(int64_t arm, bool never_runs, const NodeList& nodes, LocalsMap& locals) {
    CheckerState& s = checker_state;
    int64_t suppressed = s.MOVES_SUPPRESSED;
    int64_t saved = enter_scope();
    // The mark is taken after entering the arm's scope, so only this arm's moves can be rolled
    // back.
    size_t arm_mark = s.MOVE_JOURNAL.size();
    // An arm behind a literal condition that rules it out is checked with moves suppressed.
    if (never_runs) s.MOVES_SUPPRESSED = 1;
    check_stmt(arm, nodes, locals);
    s.MOVES_SUPPRESSED = suppressed;
    // An arm that always returns, breaks, continues or dies passes nothing to the code after the
    // if, so its journal entries are dropped.
    if (arm_always_leaves(arm, nodes)) rollback_moves(arm_mark);
    leave_scope(saved);
}

void check_if(int64_t n, const NodeList& nodes, LocalsMap& locals) {
    const Node& node = nodes[size_t(n)];
    int64_t cond = node.kids[0];
    if (expr_type(cond, nodes, locals) != TC_BOOL) check_fail("if condition requires bool" + in_fn());
    check_expr(cond, nodes, locals);
    // With a literal true condition the else arm is dead; with a literal false condition the then
    // arm is dead.
    bool is_true = literal_bool(cond, nodes, 1);
    bool is_false = literal_bool(cond, nodes, 0);
    size_t mark = checker_state.MOVE_JOURNAL.size();
    check_arm(node.kids[1], is_false, nodes, locals);
    if (node.kids.size() > 2) check_arm(node.kids[2], is_true, nodes, locals);
    // Whatever either arm moved becomes maybe-moved after the if, since only one arm runs.
    mark_maybe_moved_since(mark);
}

void check_while(int64_t n, const NodeList& nodes, LocalsMap& locals) {
    CheckerState& s = checker_state;
    const Node& node = nodes[size_t(n)];
    int64_t cond = node.kids[0];
    int64_t body = node.kids[1];
    if (expr_type(cond, nodes, locals) != TC_BOOL) check_fail("while condition requires bool" + in_fn());
    bool is_false = literal_bool(cond, nodes, 0);
    size_t mark = s.MOVE_JOURNAL.size();
    int64_t suppressed = s.MOVES_SUPPRESSED;
    int64_t saved = enter_scope();
    check_expr(cond, nodes, locals);
    // With a literal false condition the body never runs, so its moves are suppressed.
    if (is_false) s.MOVES_SUPPRESSED = 1;
    s.LOOP_DEPTH++;
    check_stmt(body, nodes, locals);
    s.LOOP_DEPTH--;
    s.MOVES_SUPPRESSED = suppressed;
    // Only break, return or die excuse a move inside the body; continue does not, because it
    // repeats the loop.
    if (!is_false && !loop_body_leaves(body, nodes) && s.MOVE_JOURNAL.size() > mark)
        check_fail("resource moved inside a loop" + in_fn());
    leave_scope(saved);
    mark_maybe_moved_since(mark);
}
