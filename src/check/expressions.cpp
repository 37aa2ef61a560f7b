// The expression checker: dispatch, value forms, the walk over children and
// the deferred moves.
#include "check/check.h"

// Checkers for these node kinds are declared here and used by check_expr below.
void check_try(int64_t n, const NodeList& nodes, const LocalsMap& locals);
void check_variant(int64_t n, const NodeList& nodes, const LocalsMap& locals);
void check_field_access(int64_t n, const NodeList& nodes, const LocalsMap& locals);
void check_operator_types(int64_t n, const NodeList& nodes, const LocalsMap& locals);

static void check_list_new(const Node& node, const NodeList& nodes, const LocalsMap& locals) {
    if (is_resource_name(node.name)) check_fail("a user resource cannot be stored in a List" + in_fn());
    // The constructor takes no argument or exactly one int capacity.
    if (!node.kids.empty() && (node.kids.size() != 1 || expr_type(node.kids[0], nodes, locals) != TC_INT))
        check_fail("List constructor capacity must be one int");
}

static void check_pointer_op(const Node& node, const NodeList& nodes, const LocalsMap& locals) {
    const CheckerState& s = checker_state;
    // Only the operand is checked and check_expr returns at once, so walk_children never runs for
    // & or *.
    if (s.PARALLEL_DEPTH > 0) check_fail("pointer operations are not allowed inside a parallel loop");
    if (s.IN_UNSAFE == 0) check_fail(std::string("'") + (node.kind == NODE_ADDR ? "&" : "*") + "' requires an unsafe block");
    check_expr(node.kids[0], nodes, locals);
}

static void check_index(const Node& node, const NodeList& nodes, const LocalsMap& locals) {
    int64_t t = expr_type(node.kids[0], nodes, locals);
    if (t == TC_PTR) check_pointer_index();
    if (t == TC_STRING) check_fail("string has no byte indexing; iterate runes or slice");
    if (t == TC_LIST || t == TC_MAP) check_fail("container index syntax is not supported; use get(ref ...)");
    if (node.kids.size() > 1 && expr_type(node.kids[1], nodes, locals) != TC_INT) check_fail("index must be an integer");
}

static void check_name(const Node& node, const LocalsMap& locals) {
    if (!is_declared_name(node.name, locals)) fail_undefined_variable(node.name);
    if (is_moved(node.name)) check_fail("use of moved value '" + node.name + "'" + in_fn());
    const int64_t* slot = map_find(locals, node.name);
    // The base type is the slot value modulo 1024; any other use of a task handle name fails.
    if (slot && (*slot % 1024) == TC_TASK) check_fail("a task handle can only be joined");
}

static void walk_children(int64_t n, const NodeList& nodes, const LocalsMap& locals) {
    CheckerState& s = checker_state;
    const Node& node = nodes[size_t(n)];
    for (size_t i = 0; i < node.kids.size(); i++) {
        int64_t suppressed = s.MOVES_SUPPRESSED;
        size_t mark = s.MOVE_JOURNAL.size();
        // The right operand of && or || may not run: it gets its own scope, and moves made in it
        // become maybe-moved afterwards.
        bool short_circuit = node.kind == NODE_BINARY && (node.op == BIN_AND || node.op == BIN_OR) && i == 1;
        int64_t saved = 0;
        bool never = false;
        if (short_circuit) {
            saved = enter_scope();
            const Node& left = nodes[size_t(node.kids[0])];
            // When the left side is literal false for && or literal true for ||, the right side
            // never runs, so its moves are suppressed and rolled back; in false && f(x), x stays
            // usable.
            if (left.kind == NODE_BOOL &&
                ((node.op == BIN_AND && left.value == 0) || (node.op == BIN_OR && left.value == 1))) {
                s.MOVES_SUPPRESSED = 1;
                never = true;
            }
        }
        check_expr(node.kids[i], nodes, locals);
        // The suppression flag is restored after each child, so it covers only the right operand
        // it was set for.
        s.MOVES_SUPPRESSED = suppressed;
        if (short_circuit) {
            leave_scope(saved);
            if (never)
                rollback_moves(mark);
            else
                mark_maybe_moved_since(mark);
        }
    }
}

int64_t check_expr(int64_t n, const NodeList& nodes, const LocalsMap& locals) {
    CheckerState& s = checker_state;
    // Recording the position first makes a failure in this node report this node's line and
    // column.
    note_position(n, nodes);
    const Node& node = nodes[size_t(n)];
    switch (node.kind) {
        case NODE_LIST_NEW: check_list_new(node, nodes, locals); break;
        case NODE_ADDR:
        // Kinds that return here check their own children; the others fall through to
        // walk_children.
        case NODE_DEREF: check_pointer_op(node, nodes, locals); return 0;
        case NODE_VIEW:
            if (node.kids.size() >= 3 && (expr_type(node.kids[1], nodes, locals) != TC_INT ||
                                          expr_type(node.kids[2], nodes, locals) != TC_INT))
                check_fail("slice bounds must be integers");
            break;
        case NODE_INDEX:
            if (!node.kids.empty()) check_index(node, nodes, locals);
            break;
        case NODE_SPAWN: check_fail("spawn can only initialize a local: 'let t = spawn f(...)'");
        case NODE_NAME: check_name(node, locals); return 0;
        case NODE_CALL: check_call(n, nodes, locals); return 0;
        case NODE_TRY: check_try(n, nodes, locals); return 0;
        case NODE_VARIANT: check_variant(n, nodes, locals); return 0;
        case NODE_STRUCT_LIT:
            if (!map_has(record_tables.RECORD_NAMES, node.name))
                die("veskc: check:" + check_location() + " unknown struct '" + node.name + "'");
            check_struct_literal(n, nodes, locals);
            break;
        case NODE_FIELD: check_field_access(n, nodes, locals); return 0;
        case NODE_CAST:
        case NODE_NEG:
        case NODE_NOT:
        case NODE_BINARY: check_operator_types(n, nodes, locals); break;
        default: break;
    }
    walk_children(n, nodes, locals);
    // Deferred moves are applied only after all children are checked, so a name used and moved in
    // the same expression counts as moved only once the whole expression is done.
    while (!s.DEFERRED_MOVES.empty()) {
        std::string name = s.DEFERRED_MOVES.back();
        s.DEFERRED_MOVES.pop_back();
        mark_moved(name);
    }
    // Always returns 0; callers get expression types from expr_type, not from this result.
    return 0;
}
