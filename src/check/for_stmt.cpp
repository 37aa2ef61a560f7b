// Sequential for statements: ranges and collections.
#include "check/check.h"

// Shadowing is refused only while a parallel loop is open (PARALLEL_DEPTH above zero); in plain
// sequential code a loop variable may reuse an outer name. A clash with the parallel index itself
// gets the more specific message.
static void check_for_shadowing(const std::string& var, const LocalsMap& locals) {
    const CheckerState& s = checker_state;
    if (s.PARALLEL_DEPTH > 0 && map_has(locals, var)) {
        if (var == s.PARALLEL_INDEX_VAR) check_fail("nested loop cannot shadow the parallel index");
        check_fail("nested loop cannot shadow an outer variable inside a parallel loop");
    }
}

static bool walkable_elem_text(const std::string& e) {
    // Matching is by exact text, so any element type text not in this list, such as a struct name,
    // is refused by the List loop check.
    static const char* const ok[] = {"int", "string", "bool", "rune", "u8", "u32", "i32", "u64", "file", "f64"};
    for (const char* t : ok)
        if (e == t) return true;
    return false;
}

// The loop variable's type after the collection rules.
static int64_t collection_var_type(int64_t x, const NodeList& nodes, LocalsMap& locals) {
    // The collection is checked as an expression first, so errors inside it are reported before
    // the loop rules are applied.
    check_expr(x, nodes, locals);
    const Node& xn = nodes[size_t(x)];
    int64_t t = expr_type(x, nodes, locals);
    if (t != TC_STRING && t != TC_ARRAY && t != TC_LIST && t != TC_MAP) {
        // A bytes view gets its own message with the index-based alternative; every other type
        // gets the general message.
        if (expr_is_bytes_view(x, nodes, locals, checker_state.CUR_FN_NAME))
            check_fail("a view cannot be iterated" + in_fn() +
                       "; use an index with len/byte_at, or clone(...) the slice");
        check_fail("for-in over a value iterates strings, arrays, Lists and Maps in this subset; to walk bytes use "
                   "'for i in 0..len(v)' with byte_at");
    }
    // The loop variable's type depends on the collection: a string gives rune, a Map gives string,
    // a List gives its element code and an array falls through to int.
    if (t == TC_STRING) return TC_RUNE;
    if (t == TC_MAP) {
        if (xn.kind != NODE_NAME) check_fail("for-in over a Map needs a Map variable");
        return TC_STRING;
    }
    if (t == TC_LIST) {
        // A List must be named directly or reached as a field of a named local. For example,
        // s.items passes, but a field of a call result or of another field fails.
        if (xn.kind == NODE_FIELD) {
            if (nodes[size_t(xn.kids[0])].kind != NODE_NAME)
                check_fail("a List field iterated by for-in needs a local struct" + in_fn());
        } else if (xn.kind != NODE_NAME) {
            check_fail("for-in over a List needs a List variable or a List field; bind a temporary with let first");
        }
        std::string l = list_type_of_expr(x, nodes, locals);
        // substr(5, size - 6) drops the first five characters and the last one, leaving the
        // element type text. An empty type text skips this check.
        if (!l.empty() && !walkable_elem_text(l.substr(5, l.size() - 6)))
            check_fail("for-in over a List of multi-word elements is not supported yet");
        return list_elem_code(locals, x, nodes);
    }
    return TC_INT;
}

void check_for(int64_t n, const NodeList& nodes, LocalsMap& locals) {
    CheckerState& s = checker_state;
    const Node& node = nodes[size_t(n)];
    if (node.value == FOR_PARALLEL || node.value == FOR_PARALLEL_REDUCE) {
        check_parallel_for(n, nodes, locals);
        return;
    }
    const std::string& var = node.name;
    check_for_shadowing(var, locals);
    int64_t var_type = TC_INT;
    bool never = false;
    bool repeats = true;
    if (node.value == FOR_COLLECTION) {
        var_type = collection_var_type(node.kids[0], nodes, locals);
    } else {
        check_expr(node.kids[0], nodes, locals);
        check_expr(node.kids[1], nodes, locals);
        const Node& a = nodes[size_t(node.kids[0])];
        const Node& b = nodes[size_t(node.kids[1])];
        // The trip count is known only when both bounds are integer literals, with d = b - a. For
        // example, 0..0 gives d = 0, so the body never runs. 3..4 gives d = 1, so it runs once.
        // 0..10 repeats. The difference is taken in __int128 so that it cannot overflow.
        if (a.kind == NODE_INT && b.kind == NODE_INT) {
            // Literal values are below 2^64; compare as wide integers.
            __int128 d = __int128(b.value) - __int128(a.value);
            if (d <= 0) {
                never = true;
                repeats = false;
            } else if (d == 1) {
                repeats = false;
            }
        }
    }
    // The body is always the last kid; the first kid is the collection or the lower bound.
    int64_t body = node.kids.back();
    // The loop variable is bound for the body alone.
    open_bindings(locals);
    bind_local(locals, var, var_type);
    // Journal entries past this mark are exactly the moves made by the body.
    size_t mark = s.MOVE_JOURNAL.size();
    int64_t suppressed = s.MOVES_SUPPRESSED;
    int64_t saved = enter_scope();
    // A body that can never run is still type-checked, but with moves suppressed, so nothing it
    // moves counts.
    if (never) s.MOVES_SUPPRESSED = 1;
    s.LOOP_DEPTH++;
    check_stmt(body, nodes, locals);
    s.LOOP_DEPTH--;
    s.MOVES_SUPPRESSED = suppressed;
    // A body that always returns, breaks or dies runs at most once, so its moves cannot repeat. A
    // continue does not count, because it starts another iteration.
    if (loop_body_leaves(body, nodes)) repeats = false;
    // A move in a body that can run twice would move the same value again.
    if (!never && repeats && s.MOVE_JOURNAL.size() > mark) check_fail("resource moved inside a loop" + in_fn());
    leave_scope(saved);
    // Runs after leave_scope, so the body's moves are re-marked as maybe-moved in the enclosing
    // scope, since the loop may run zero times.
    mark_maybe_moved_since(mark);
    close_bindings(locals);
}
