// Element assignment: a[i] = e; and a[i][j] = e;
#include "check/check.h"

// The children are the index expressions followed by the value, and node.value gives the number of
// indices.
void check_elem_assign(int64_t n, const NodeList& nodes, LocalsMap& locals) {
    const CheckerState& s = checker_state;
    const Node& node = nodes[size_t(n)];
    const std::string& name = node.name;
    int64_t k = node.value;
    std::vector<int64_t> idx(node.kids.begin(), node.kids.end() - 1);
    int64_t v = node.kids.back();
    if (!is_declared_name(name, locals)) fail_undefined_variable(name);
    int64_t t = type_base(lookup_var_slot(locals, name));
    if (t == TC_PTR) check_pointer_index();
    // Inside a parallel loop, a write to a variable declared outside it must index first by the
    // loop variable, so each iteration writes its own element.
    if (is_outer_in_parallel_loop(name)) {
        const Node& x0 = nodes[size_t(idx[0])];
        if (x0.kind != NODE_NAME || x0.name != s.PARALLEL_INDEX_VAR)
            check_fail("parallel loop write must use the loop variable '" + s.PARALLEL_INDEX_VAR +
                       "' as the first index");
    }
    if (t == TC_ARRAY) {
        for (int64_t kid : node.kids) check_expr(kid, nodes, locals);
        std::string a = local_array_elem_type(name);
        for (int64_t x : idx)
            if (expr_type(x, nodes, locals) != TC_INT) check_fail("index must be an integer");
        if (a.empty()) return;
        int64_t d = 0;
        // Peels one array level per index; if the element type runs out before k levels there are
        // too many indices.
        while (d < k && is_array_type(a)) {
            a = array_elem_type(a);
            d++;
        }
        if (d < k) check_fail("too many indices on '" + name + "'");
        int64_t w = expr_type(v, nodes, locals);
        // An integer literal is accepted for an f64 element; any other value must have exactly the
        // element's type code.
        bool f64_literal = a == "f64" && w == TC_INT && is_numeric_literal_expr(v, nodes);
        if (!f64_literal && w != type_code(a)) check_fail("array element requires '" + a + "'" + in_fn());
        if (narrow_int_kind(a) > 0) check_int_literal_range(v, a, nodes);
        return;
    }
    // Any other target fails; bytes take exactly one integer index, and the value must be an int
    // within the u8 range.
    if (t != TC_BYTES) check_fail("index assignment only on bytes or fixed arrays" + in_fn());
    if (k != 1) check_fail("a byte has no further indices" + in_fn());
    check_expr(idx[0], nodes, locals);
    check_expr(v, nodes, locals);
    if (expr_type(idx[0], nodes, locals) != TC_INT) check_fail("index must be an integer");
    if (expr_type(v, nodes, locals) != TC_INT) check_fail("bytes element requires an integer (u8)" + in_fn());
    check_int_literal_range(v, "u8", nodes);
}
