// Parallel for loops, reductions and the pre-pass over their bodies.
#include "check/check.h"

void note_written_var(const std::string& name) {
    CheckerState& s = checker_state;
    // Only outer variables written inside a parallel loop are recorded. The reduction variable and
    // names without an outer binding are exempt.
    if (name.empty() || name == s.REDUCTION_VAR || !is_outer_in_parallel_loop(name)) return;
    auto it = s.WRITTEN_VARS.find(name);
    // A name already flagged is not added twice, so WRITTEN_LIST holds each name once and in
    // first-write order.
    if (it != s.WRITTEN_VARS.end() && it->second == 1) return;
    s.WRITTEN_VARS[name] = 1;
    s.WRITTEN_LIST.push_back(name);
}

void collect_written_vars(int64_t n, const NodeList& nodes) {
    const Node& node = nodes[size_t(n)];
    // The walk covers the whole subtree. It records element assignments, plain name targets, the
    // root of an index target and the named base of a field target.
    if (node.kind == NODE_ELEM_ASSIGN) note_written_var(node.name);
    if (node.kind == NODE_ASSIGN) {
        const Node& t = nodes[size_t(node.kids[0])];
        if (t.kind == NODE_NAME) note_written_var(t.name);
        if (t.kind == NODE_INDEX) note_written_var(lvalue_root_name(node.kids[0], nodes));
        if (t.kind == NODE_FIELD && nodes[size_t(t.kids[0])].kind == NODE_NAME)
            note_written_var(nodes[size_t(t.kids[0])].name);
    }
    for (int64_t k : node.kids) collect_written_vars(k, nodes);
}

static bool written(const std::string& name) {
    auto it = checker_state.WRITTEN_VARS.find(name);
    // A name counts as written only while its flag is 1; clearing sets it back to 0.
    return it != checker_state.WRITTEN_VARS.end() && it->second == 1;
}

void check_parallel_target(int64_t n, const NodeList& nodes, const LocalsMap& locals) {
    const Node& node = nodes[size_t(n)];
    // The place being assigned is not itself a read, so a bare name target passes. For an index
    // target only the index expression is read-checked, plus the base when it is not a plain name.
    if (node.kind == NODE_NAME) return;
    if (node.kind == NODE_INDEX) {
        if (nodes[size_t(node.kids[0])].kind != NODE_NAME) check_parallel_target(node.kids[0], nodes, locals);
        check_parallel_body(node.kids[1], nodes, locals);
        return;
    }
    if (node.kind == NODE_FIELD) {
        check_parallel_target(node.kids[0], nodes, locals);
        return;
    }
    check_parallel_body(n, nodes, locals);
}

void check_parallel_body(int64_t n, const NodeList& nodes, const LocalsMap& locals) {
    const CheckerState& s = checker_state;
    const Node& node = nodes[size_t(n)];
    switch (node.kind) {
        case NODE_ELEM_ASSIGN:
            for (int64_t k : node.kids) check_parallel_body(k, nodes, locals);
            return;
        case NODE_ASSIGN:
            check_parallel_target(node.kids[0], nodes, locals);
            check_parallel_body(node.kids[1], nodes, locals);
            return;
        case NODE_CALL: {
            const std::string& f = node.name;
            const int64_t* fx = map_find(s.FN_EFFECTS, f);
            // io builtins, die and exit are refused outright.
            if (is_io_builtin(f) || f == "die" || f == "exit") check_fail("'" + f + "' is not allowed inside a parallel loop");
            // Unsafe builtins without an effects entry and functions marked EFFECT_UNSAFE are
            // refused. Any other function with nonzero effects is refused next, so the unsafe
            // message takes precedence. Functions with zero effects pass.
            if (is_unsafe_builtin(f) && !fx)
                check_fail("calling '" + f + "' inside a parallel loop may perform unsafe operations");
            if (fx && (*fx & EFFECT_UNSAFE))
                check_fail("calling '" + f + "' inside a parallel loop may perform unsafe operations");
            if (fx && *fx != 0) check_fail("calling '" + f + "' inside a parallel loop would touch shared state");
            for (int64_t k : node.kids) check_parallel_body(k, nodes, locals);
            return;
        }
        case NODE_INDEX: {
            std::string root = lvalue_root_name(n, nodes);
            // Reading a written array is allowed only when its first index is the parallel index.
            // For example, with loop index i, a[i] passes but a[j] fails.
            if (written(root) && first_index_name(n, nodes) != s.PARALLEL_INDEX_VAR)
                check_fail("parallel loop cannot read written variable '" + root + "'");
            if (nodes[size_t(node.kids[0])].kind != NODE_NAME) check_parallel_body(node.kids[0], nodes, locals);
            for (size_t i = 1; i < node.kids.size(); i++) check_parallel_body(node.kids[i], nodes, locals);
            return;
        }
        case NODE_NAME: {
            const int64_t* slot = map_find(locals, node.name);
            // A name read fails if it is an outer file or a variable written somewhere in the loop
            // body.
            if (slot && type_base(*slot) == TC_FILE && is_outer_in_parallel_loop(node.name))
                check_fail("parallel loop cannot use outer file '" + node.name + "'");
            if (written(node.name)) check_fail("parallel loop cannot read written variable '" + node.name + "'");
            return;
        }
        default:
            for (int64_t k : node.kids) check_parallel_body(k, nodes, locals);
            return;
    }
}

void check_reduction(int64_t n, const std::string& r, const NodeList& nodes) {
    const Node& node = nodes[size_t(n)];
    if (node.kind == NODE_ASSIGN) {
        const Node& t = nodes[size_t(node.kids[0])];
        // Every assignment to the reduction variable r must have the form r = r + e, where e is
        // not r itself. For example, s = s + x passes, while s = x + s and s = s + s fail.
        if (t.kind == NODE_NAME && t.name == r) {
            const Node& v = nodes[size_t(node.kids[1])];
            bool ok = v.kind == NODE_BINARY && v.op == BIN_ADD && v.kids.size() == 2;
            if (ok) {
                const Node& l = nodes[size_t(v.kids[0])];
                const Node& e = nodes[size_t(v.kids[1])];
                ok = l.kind == NODE_NAME && l.name == r && !(e.kind == NODE_NAME && e.name == r);
            }
            if (!ok) check_fail("reduction '" + r + "' is written only as '" + r + " = " + r + " + expr;'");
            // Assignments to other names fall through to the generic walk of all kids.
            check_reduction(node.kids[1], r, nodes);
            return;
        }
    }
    for (int64_t k : node.kids) check_reduction(k, r, nodes);
}

void check_parallel_for(int64_t n, const NodeList& nodes, LocalsMap& locals) {
    CheckerState& s = checker_state;
    const Node& node = nodes[size_t(n)];
    const std::string& var = node.name;
    int64_t body = node.kids[2];
    bool reduce = node.value == FOR_PARALLEL_REDUCE;
    std::string saved_reduction = s.REDUCTION_VAR;
    // The reduction variable must already be a local int. REDUCTION_VAR is set before the pre-pass
    // so that note_written_var exempts it.
    if (reduce) {
        const std::string& r = nodes[size_t(node.kids[3])].name;
        const int64_t* slot = map_find(locals, r);
        if (!slot) check_fail("reduction variable '" + r + "' is not declared before the loop");
        if (is_global_slot(*slot) || type_base(*slot) != TC_INT)
            check_fail("reduction variable '" + r + "' must be a local int");
        s.REDUCTION_VAR = r;
        check_reduction(body, r, nodes);
    }
    if (map_has(program_tables.SPAWNED_SET, s.CUR_FN_NAME))
        check_fail("'parallel for' inside task function '" + s.CUR_FN_NAME +
                   "' has no arena: the blocks would carve from the task's own chunk");
    if (s.PARALLEL_DEPTH > 0 && map_has(locals, var)) {
        if (var == s.PARALLEL_INDEX_VAR) check_fail("nested loop cannot shadow the parallel index");
        check_fail("nested loop cannot shadow an outer variable inside a parallel loop");
    }
    // The bounds are checked before the index is bound, so they cannot refer to it.
    check_expr(node.kids[0], nodes, locals);
    check_expr(node.kids[1], nodes, locals);
    open_bindings(locals);
    bind_local(locals, var, TC_INT);
    // The outer index is stacked so that a nested parallel loop can restore it at the end.
    s.PARALLEL_INDEX_STACK.push_back(s.PARALLEL_INDEX_VAR);
    s.PARALLEL_INDEX_VAR = var;
    // Only the names this loop adds after this mark are cleared at the end. Names an outer loop's
    // pre-pass already flagged are not re-added and stay set.
    size_t mark = s.WRITTEN_LIST.size();
    size_t journal = s.MOVE_JOURNAL.size();
    // Literal bounds decide whether the body runs never, once or more often,
    // as for a sequential range loop.
    bool never = false;
    bool repeats = true;
    const Node& a = nodes[size_t(node.kids[0])];
    const Node& b = nodes[size_t(node.kids[1])];
    if (a.kind == NODE_INT && b.kind == NODE_INT) {
        // never is d <= 0 and repeats is d > 1. For example, 2..3 gives d = 1, a single pass.
        __int128 d = __int128(b.value) - __int128(a.value);
        never = d <= 0;
        repeats = d > 1;
    }
    int64_t suppressed = s.MOVES_SUPPRESSED;
    s.PARALLEL_DEPTH++;
    // Writes are gathered before the read checks, so a read placed before the write in the body is
    // still caught.
    collect_written_vars(body, nodes);
    check_parallel_body(body, nodes, locals);
    // Suppression is set only for check_stmt; the parallel read checks above run regardless.
    if (never) s.MOVES_SUPPRESSED = 1;
    s.LOOP_DEPTH++;
    check_stmt(body, nodes, locals);
    s.LOOP_DEPTH--;
    s.MOVES_SUPPRESSED = suppressed;
    // Every iteration would repeat a move made in the body.
    if (!never && repeats && !loop_body_leaves(body, nodes) && s.MOVE_JOURNAL.size() > journal)
        check_fail("resource moved inside a loop" + in_fn());
    s.PARALLEL_DEPTH--;
    // The written flags are cleared in reverse order of recording, which pairs with the mark taken
    // before the pre-pass.
    while (s.WRITTEN_LIST.size() > mark) {
        s.WRITTEN_VARS[s.WRITTEN_LIST.back()] = 0;
        s.WRITTEN_LIST.pop_back();
    }
    s.PARALLEL_INDEX_VAR = s.PARALLEL_INDEX_STACK.back();
    s.PARALLEL_INDEX_STACK.pop_back();
    close_bindings(locals);
    // The reduction variable is restored only when this loop set it.
    if (reduce) s.REDUCTION_VAR = saved_reduction;
}
