// What push and set may store, and views that may not be kept.
#include "check/check.h"

// True only for a bare name whose local slot has base type TC_LIST; fields, indexing and other
// targets return false, and push and set then skip their element checks.
static bool is_list_variable(int64_t n, const NodeList& nodes, const LocalsMap& locals) {
    const Node& node = nodes[size_t(n)];
    if (node.kind != NODE_NAME) return false;
    const int64_t* slot = map_find(locals, node.name);
    return slot && type_base(*slot) == TC_LIST;
}

void check_push(int64_t n, const NodeList& nodes, const LocalsMap& locals) {
    const Node& node = nodes[size_t(n)];
    int64_t target = node.kids[0];
    int64_t value = node.kids[1];
    if (!is_list_variable(target, nodes, locals)) return;
    int64_t e = list_elem_code(locals, target, nodes);
    // Element codes from 2 through 0x1ff are taken as struct type codes.
    bool is_struct = e >= 2 && e <= 0x1ff;
    int64_t t = expr_type(value, nodes, locals);
    // A string goes only into a List of strings and only a string goes there; a bool cannot go
    // into a List of int, so pushing true onto a List<int> fails.
    if ((e == TC_STRING && t != TC_STRING) || (e != TC_STRING && t == TC_STRING) || (e == TC_INT && t == TC_BOOL))
        check_fail("push of value incompatible with the List element");
    if (is_struct && t != e) check_fail("push of struct incompatible with the List element");
    check_view_store(value, nodes, locals);
}

void check_set(int64_t n, const NodeList& nodes, const LocalsMap& locals) {
    const ProgramTables& p = program_tables;
    const Node& node = nodes[size_t(n)];
    int64_t target = node.kids[0];
    int64_t key = node.kids[1];
    int64_t value = node.kids[2];
    const Node& vn = nodes[size_t(value)];
    // For a Map, the key must be a string, and the value fails when it is a string, bool or f64
    // literal, or a local or global name whose type is not int; other value forms are not tested
    // here.
    if (expr_type(target, nodes, locals) == TC_MAP) {
        check_map_key_string(key, nodes, locals);
        bool literal = vn.kind == NODE_STRING || vn.kind == NODE_BOOL || vn.kind == NODE_F64;
        bool bad_var = vn.kind == NODE_NAME && (map_has(locals, vn.name) || map_has(p.GLOBAL_TYPE, vn.name)) &&
                       expr_type(value, nodes, locals) != TC_INT;
        if (literal || bad_var) check_fail("Map value must be int");
        return;
    }
    if (!is_list_variable(target, nodes, locals)) return;
    int64_t e = list_elem_code(locals, target, nodes);
    bool is_struct = e >= 2 && e <= 0x1ff;
    int64_t t = expr_type(value, nodes, locals);
    if ((e == TC_STRING && t != TC_STRING) || (e != TC_STRING && t == TC_STRING) || (e == TC_INT && t == TC_BOOL) ||
        (is_struct && t != e))
        check_fail("set of value incompatible with the List element");
    // A struct stored by set must be a named variable or a struct literal, not a call or other
    // expression.
    if (is_struct && vn.kind != NODE_NAME && vn.kind != NODE_STRUCT_LIT)
        check_fail("set of struct in List requires variable or literal");
}

void check_view_store(int64_t n, const NodeList& nodes, const LocalsMap& locals) {
    // Fails when the value is a bytes view of a borrowed buffer in the current function, so a List
    // cannot keep a pointer into caller memory.
    if (expr_is_bytes_view(n, nodes, locals, checker_state.CUR_FN_NAME))
        check_fail("a view cannot be stored: 'b[a..c]' of a borrowed buffer points into the caller's memory. Use it "
                   "inside the expression, pass it to a ref parameter, or copy it with clone()" +
                   in_fn());
}
