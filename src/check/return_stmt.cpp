// return, break and continue.
#include "check/check.h"

#include "base/base.h"

// Checks return statements against the enclosing function's declared result, and checks where
// break and continue may appear. check_return rejects any return inside a parallel loop and
// requires a value exactly when the function is not listed in FN_RETURNS_NOTHING. It then compares
// the expression's type code with CURRENT_RETURN_CODE one kind at a time. A resource must be
// returned as a struct literal, a call or a named move. The moved name is marked only after
// check_expr has run, so the expression is still checked while that name is live.
void check_return(int64_t n, const NodeList& nodes, LocalsMap& locals) {
    const CheckerState& s = checker_state;
    const Node& node = nodes[size_t(n)];
    if (s.PARALLEL_DEPTH > 0) check_fail("'return' is not allowed inside a parallel loop");
    bool returns_nothing = map_has(program_shape.FN_RETURNS_NOTHING, s.CUR_FN_NAME);
    if (node.kids.empty()) {
        if (!returns_nothing) check_fail("'return' without value in function '" + s.CUR_FN_NAME + "'");
        return;
    }
    if (returns_nothing) check_fail("void function '" + s.CUR_FN_NAME + "' cannot return a value");
    int64_t e = node.kids[0];
    const Node& en = nodes[size_t(e)];
    check_view_store(e, nodes, locals);
    int64_t r = s.CURRENT_RETURN_CODE;
    int64_t v = expr_type(e, nodes, locals);
    // ref_name is reused below, so every later 'ref' rejection applies only when the returned
    // expression is a bare parameter name.
    bool ref_name = en.kind == NODE_NAME && is_ref_param(en.name);
    if (ref_name && (r == TC_BYTES || r == TC_FILE || r == TC_BUF || r == TC_MAP))
        check_fail("cannot return a 'ref' parameter '" + en.name + "'");
    if ((r == TC_FILE || v == TC_FILE) && en.kind == NODE_FIELD)
        check_fail("cannot return the file field '" + en.name + "' out of a resource" + in_fn());
    // Each of these checks fails when exactly one side has the kind: a bool function returning an
    // int fails, and two ints pass. Kinds not listed here, such as int against a struct code, are
    // left to the resource test and check_expr.
    if ((r == TC_BOOL) != (v == TC_BOOL)) check_fail("return incompatible with bool" + in_fn());
    if ((r == TC_STRING) != (v == TC_STRING)) check_fail("return incompatible with string" + in_fn());
    if ((r == TC_BYTES) != (v == TC_BYTES)) check_fail("return incompatible with bytes" + in_fn());
    if ((r == TC_LIST) != (v == TC_LIST)) check_fail("return incompatible with List" + in_fn());
    if (v == TC_LIST && ref_name) check_fail("cannot return a 'ref' List out of '" + s.CUR_FN_NAME + "'");
    std::string moved;
    if (is_resource_code(r) || is_resource_code(v)) {
        if (v != r) check_fail("incompatible user resource return" + in_fn());
        // A struct literal or a call yields a fresh value, so no local binding gives up ownership
        // and moved stays empty.
        if (en.kind == NODE_STRUCT_LIT || en.kind == NODE_CALL) {
        } else if (en.kind == NODE_NAME) {
            if (ref_name) check_fail("cannot return a 'ref' resource out of '" + s.CUR_FN_NAME + "'");
            moved = en.name;
        } else {
            check_fail("a user resource is returned as a literal, a move or a constructor call" + in_fn());
        }
    }
    // For bytes, only a named value or a call result may be returned. Other bytes expressions stop
    // here even after their types matched.
    if (r == TC_BYTES && en.kind != NODE_NAME && en.kind != NODE_CALL)
        check_fail("bytes return not supported" + in_fn());
    check_expr(e, nodes, locals);
    if (!moved.empty()) mark_moved(moved);
}

void check_break_continue(int64_t n, const NodeList& nodes, LocalsMap& locals) {
    const CheckerState& s = checker_state;
    if (s.PARALLEL_DEPTH > 0) check_fail("'break'/'continue' is not allowed inside a parallel loop");
    // The depth test runs after the parallel test, so a break inside a parallel loop gets the
    // parallel message even when LOOP_DEPTH is nonzero.
    if (s.LOOP_DEPTH == 0) check_fail("'break'/'continue' outside a loop" + in_fn());
}
