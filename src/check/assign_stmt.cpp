// Assignment statements.
#include "check/check.h"

static bool is_int_literal(int64_t n, const NodeList& nodes) { return is_numeric_literal_expr(n, nodes) != 0; }

// Constants, outer variables written in a parallel loop (other than REDUCTION_VAR) and undeclared
// names are refused. The type comparison runs only for a local slot that is_global_var does not
// report; globals get the string rule at the end.
static void assign_to_name(int64_t x, int64_t v, const NodeList& nodes, LocalsMap& locals) {
    const CheckerState& s = checker_state;
    const std::string& name = nodes[size_t(x)].name;
    const Node& vn = nodes[size_t(v)];
    if (map_has(program_tables.CONSTS, name)) check_fail("cannot assign to constant '" + name + "'");
    if (is_outer_in_parallel_loop(name) && name != s.REDUCTION_VAR)
        check_fail("parallel loop cannot write to outer variable '" + name + "'");
    if (!is_declared_name(name, locals)) fail_undefined_variable(name);
    int64_t vt = expr_type(v, nodes, locals);
    // Only a bare file-typed name on the right is marked moved; a file from any other expression
    // is not tracked here.
    if (vt == TC_FILE && vn.kind == NODE_NAME) {
        if (is_ref_param(vn.name)) check_fail("cannot move out of a 'ref' parameter '" + vn.name + "'");
        mark_moved(vn.name);
    }
    const int64_t* slot = map_find(locals, name);
    if (slot && !is_global_var(name, locals)) {
        int64_t tt = type_base(*slot);
        // The bool and string checks are symmetric: either side being bool without the other
        // fails, so int into bool and bool into int are both refused, and likewise for string.
        if ((tt == TC_BOOL) != (vt == TC_BOOL)) check_fail("assignment incompatible with bool" + in_fn());
        if ((tt == TC_STRING) != (vt == TC_STRING)) check_fail("assignment incompatible with string" + in_fn());
        // For an f64 target, x = 3 passes as an integer literal, while x = n with n an int fails.
        if (tt == TC_F64 && vt != TC_F64 && !is_int_literal(v, nodes))
            check_fail("f64 requires f64 or integer literal" + in_fn());
        if (tt == TC_BYTES && map_has(name_tables.REF_BYTES_PARAMS, s.CUR_FN_NAME + "." + name))
            check_fail("reassignment of bytes ref parameter not supported");
        if (tt != TC_BUF && expr_is_buf(v, nodes, locals))
            check_fail("assignment of Buf to variable that is not Buf");
        if (tt != TC_LIST && expr_is_list(v, nodes, locals))
            check_fail("assignment of List to variable that is not List");
        if (tt != TC_MAP && expr_is_map(v, nodes, locals))
            check_fail("assignment of Map to variable that is not Map");
        // A struct id r is held in a slot as type r + 1, so r = 3 matches only tt = 4; a
        // non-positive r skips the check.
        int64_t r = expr_struct_id(v, nodes, locals);
        if (r > 0 && r + 1 != tt) check_fail("incompatible struct assignment in '" + name + "'");
        // Copying one List name into another carries over the source's LIST_ELEM_CODE, so later
        // checks on the target see the same element code.
        if (tt == TC_LIST && expr_is_list(v, nodes, locals) && vn.kind == NODE_NAME &&
            name_has(name_tables.LIST_ELEM_CODE, vn.name))
            name_set(name_tables.LIST_ELEM_CODE, name, name_get(name_tables.LIST_ELEM_CODE, vn.name, 0));
    }
    // Runs for any name in GLOBALS, whether or not the local branch above ran; a missing
    // GLOBAL_TYPE entry reads as 0.
    if (map_has(program_tables.GLOBALS, name)) {
        int64_t gt = map_get(program_tables.GLOBAL_TYPE, name, int64_t(0));
        if (gt == TC_STRING && vt != TC_STRING) check_fail("assignment to global string requires string");
        if (gt != TC_STRING && vt == TC_STRING) check_fail("non-string global does not accept string");
    }
}

// Only stores into a field of a named local struct are accepted: the object must be a NODE_NAME
// whose slot type is at least 2, and its record is struct index type - 1. check_expr runs first,
// so the field access is validated before the record is read.
static void assign_to_field(int64_t x, int64_t v, const NodeList& nodes, LocalsMap& locals) {
    const Node& xn = nodes[size_t(x)];
    check_expr(x, nodes, locals);
    const Node& o = nodes[size_t(xn.kids[0])];
    if (o.kind != NODE_NAME) check_fail("assignment to field of expression not supported");
    if (is_outer_in_parallel_loop(o.name)) check_fail("parallel loop cannot write to outer variable '" + o.name + "'");
    int64_t slot = lookup_var_slot(locals, o.name);
    if (type_base(slot) < 2) check_fail("assignment to field of value that is not a struct");
    const StructRecord& rec = struct_by_index(type_base(slot) - 1);
    int64_t fi = field_index(type_base(slot) - 1, xn.name);
    const std::string& ft = rec.field_types[size_t(fi)];
    // File and nested struct fields are refused; any other field type goes through
    // check_field_value_type, and a List field also needs a List value.
    if (ft == "file") check_fail("cannot assign a file field; a resource field is owned by its resource" + in_fn());
    if (map_has(record_tables.RECORD_NAMES, ft)) check_fail("assignment to a struct field is not supported" + in_fn());
    check_field_value_type(ft, v, nodes, locals);
    if (is_list_type(ft) && !expr_is_list(v, nodes, locals)) check_fail("List field only accepts List");
}

static void assign_to_index(int64_t x, int64_t v, const NodeList& nodes, LocalsMap& locals) {
    const CheckerState& s = checker_state;
    // Inside a parallel loop, a write into an outer array must use PARALLEL_INDEX_VAR as its first
    // index.
    if (is_outer_in_parallel_loop(lvalue_root_name(x, nodes)) && first_index_name(x, nodes) != s.PARALLEL_INDEX_VAR)
        check_fail("parallel loop write must use the loop variable '" + s.PARALLEL_INDEX_VAR + "' as the first index");
    check_expr(x, nodes, locals);
    std::string pt = place_type_text(nodes[size_t(x)].kids[0], nodes, locals);
    if (pt.empty()) check_fail("unsupported assignment target" + in_fn());
    // array_elem_type strips one array layer, so an element text still starting with '[' means the
    // target was indexed fewer times than the array has dimensions.
    std::string et = array_elem_type(pt);
    if (!et.empty() && et[0] == '[') check_fail("array assignment needs all indices");
    if (et != "int" && narrow_int_kind(et) == 0) check_fail("array element type not supported");
    int64_t vt = expr_type(v, nodes, locals);
    // The value is refused only for these non-number type codes; any other code passes.
    if (vt == TC_BOOL || vt == TC_STRING || vt == TC_F64 || vt == TC_BYTES || vt == TC_BUF || vt == TC_LIST ||
        vt == TC_MAP || vt == TC_ARRAY || vt == TC_FILE)
        check_fail("array element assignment needs a number");
}

// kids[0] is the target and kids[1] the value. Rules on the whole target's slot type run first,
// then the value is checked, then the ref-parameter, resource-enum and List element rules, and
// last the target kind picks a specific routine.
void check_assign(int64_t n, const NodeList& nodes, LocalsMap& locals) {
    const Node& a = nodes[size_t(n)];
    int64_t x = a.kids[0];
    int64_t v = a.kids[1];
    const Node& xn = nodes[size_t(x)];
    const Node& vn = nodes[size_t(v)];
    if (xn.kind == NODE_NAME) {
        if (const int64_t* slot = map_find(locals, xn.name)) {
            int64_t tt = type_base(*slot);
            if (is_resource_code(tt)) check_fail("a user resource cannot be assigned" + in_fn());
            if (tt == TC_ARRAY) check_fail("assignment to whole array not supported" + in_fn());
            if (tt == TC_TASK) check_fail("a task handle cannot be reassigned; join it and spawn a new one");
        }
    }
    check_view_store(v, nodes, locals);
    check_expr(v, nodes, locals);
    // A ref parameter of a Buf, Map, bytes, file, List or resource type cannot be copied into a
    // variable; ref parameters of other types pass.
    if (vn.kind == NODE_NAME && is_ref_param(vn.name)) {
        int64_t vt = expr_type(v, nodes, locals);
        if (vt == TC_BUF || vt == TC_MAP || vt == TC_BYTES || vt == TC_FILE || vt == TC_LIST || is_resource_code(vt))
            check_fail("cannot assign the 'ref' parameter '" + vn.name + "' to a variable" + in_fn() +
                       "; pass it as 'ref'");
    }
    int64_t r = expr_struct_id(v, nodes, locals);
    // A struct id with variants that holds a resource is refused as an assigned value.
    if (r > 0 && variant_count(r) > 0 && enum_holds_resource(r))
        check_fail("a resource-bearing Result/Option cannot be assigned; match it, use '?' or return it");
    // Both List element texts must match when both are known; an empty text on either side skips
    // the comparison.
    if (expr_is_list(x, nodes, locals) && expr_is_list(v, nodes, locals)) {
        std::string lx = list_type_of_expr(x, nodes, locals);
        std::string lv = list_type_of_expr(v, nodes, locals);
        if (!lx.empty() && !lv.empty() && lx != lv) check_fail("incompatible List element type in assignment");
    }
    switch (xn.kind) {
        case NODE_NAME: assign_to_name(x, v, nodes, locals); return;
        case NODE_FIELD: assign_to_field(x, v, nodes, locals); return;
        case NODE_INDEX: assign_to_index(x, v, nodes, locals); return;
        case NODE_DEREF:
            check_expr(x, nodes, locals);
            // For a dereference target the two expression type codes must be equal.
            if (expr_type(x, nodes, locals) != expr_type(v, nodes, locals))
                check_fail("dereference assignment type mismatch" + in_fn());
            return;
        default: break;
    }
    // Any other target kind is still checked as an expression, so its own errors come first, and
    // then it fails.
    check_expr(x, nodes, locals);
    check_fail("unsupported assignment target" + in_fn());
}
