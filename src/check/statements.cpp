// The statement checker: dispatch, blocks, unsafe blocks, print and
// expression statements.
#include "check/check.h"

#include "base/base.h"

// Dispatches each statement node by kind and checks blocks, unsafe blocks, print and expression
// statements. check_stmt records the node's position before dispatching. A block wraps its
// statements in open_bindings and close_bindings. An unsafe block sets IN_UNSAFE for its single
// child statement and then restores the earlier value, so an enclosing unsafe block stays in
// effect. Print and expression statements reject unsupported kinds before calling check_expr. Any
// kind not in the switch fails with its numeric kind in the message.
static void check_block(int64_t n, const NodeList& nodes, LocalsMap& locals) {
    open_bindings(locals);
    for (int64_t k : nodes[size_t(n)].kids) check_stmt(k, nodes, locals);
    close_bindings(locals);
}

static void check_unsafe(int64_t n, const NodeList& nodes, LocalsMap& locals) {
    CheckerState& s = checker_state;
    if (s.PARALLEL_DEPTH > 0) check_fail("'unsafe' is not allowed inside a parallel loop");
    int64_t saved = s.IN_UNSAFE;
    s.IN_UNSAFE = 1;
    check_stmt(nodes[size_t(n)].kids[0], nodes, locals);
    s.IN_UNSAFE = saved;
}

static void check_print(int64_t n, const NodeList& nodes, LocalsMap& locals) {
    int64_t e = nodes[size_t(n)].kids[0];
    // The struct test comes first because a struct value's type code would otherwise reach the
    // container and resource tests below.
    if (expr_struct_id(e, nodes, locals) > 0) check_fail("print of struct not supported in the subset");
    int64_t t = expr_type(e, nodes, locals);
    if (t == TC_FILE) check_fail("print of a resource not supported in the subset");
    if (t == TC_BUF || t == TC_LIST || t == TC_MAP || t == TC_ARRAY)
        check_fail("print of container not supported in the subset");
    check_expr(e, nodes, locals);
}

static void check_expr_stmt(int64_t n, const NodeList& nodes, LocalsMap& locals) {
    int64_t e = nodes[size_t(n)].kids[0];
    const Node& en = nodes[size_t(e)];
    // A bare spawn is checked by check_spawn, and then its function's FN_RETURN_CODE entry must
    // exist and equal 0. A missing entry also stops compilation, telling the user to bind the task
    // with let.
    if (en.kind == NODE_SPAWN) {
        check_spawn(e, nodes, locals);
        const int64_t* code = map_find(program_shape.FN_RETURN_CODE, en.name);
        if (!code || *code != 0)
            die("veskc: a spawn without a handle requires an int result; bind other task results with 'let t = "
                "spawn ...'");
        return;
    }
    int64_t r = expr_struct_id(e, nodes, locals);
    // A positive struct id with variants identifies a Result or Option value, which may not be
    // dropped silently.
    if (r > 0 && variant_count(r) > 0)
        check_fail("an enum value (Result/Option) cannot be discarded; bind it, match it or use '?'");
    int64_t t = expr_type(e, nodes, locals);
    // A file or user resource dropped as a statement would lose its handle, so it must be bound,
    // closed or moved instead.
    if (t == TC_FILE || is_resource_code(t))
        check_fail("a resource cannot be discarded; bind it, close it or move it");
    check_expr(e, nodes, locals);
}

void check_stmt(int64_t n, const NodeList& nodes, LocalsMap& locals) {
    note_position(n, nodes);
    switch (nodes[size_t(n)].kind) {
        case NODE_BLOCK: check_block(n, nodes, locals); return;
        case NODE_UNSAFE: check_unsafe(n, nodes, locals); return;
        case NODE_LET: check_let(n, nodes, locals); return;
        case NODE_ASSIGN: check_assign(n, nodes, locals); return;
        case NODE_PRINT: check_print(n, nodes, locals); return;
        case NODE_EXPR_STMT: check_expr_stmt(n, nodes, locals); return;
        case NODE_MATCH: check_match(n, nodes, locals); return;
        case NODE_IF: check_if(n, nodes, locals); return;
        case NODE_WHILE: check_while(n, nodes, locals); return;
        case NODE_FOR: check_for(n, nodes, locals); return;
        case NODE_ELEM_ASSIGN: check_elem_assign(n, nodes, locals); return;
        case NODE_RETURN: check_return(n, nodes, locals); return;
        case NODE_BREAK:
        case NODE_CONTINUE: check_break_continue(n, nodes, locals); return;
        default: break;
    }
    check_fail("statement form not covered" + in_fn() + " (kind=" + std::to_string(nodes[size_t(n)].kind) + ")");
}
