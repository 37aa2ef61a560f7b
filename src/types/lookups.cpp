/*
 * Small checks and lookups used while compiling: variable slots and function labels that must
 * exist, the privacy of calls across files, yes-or-no type tests built on expr_type, and the
 * operand rules for struct fields and f64 arithmetic. Each failing check stops compilation through
 * die with a message, and the yes-or-no helpers return 1 or 0.
 */
#include "base/base.h"
#include "types/types.h"

int64_t lookup_var_slot(const LocalsMap& locals, const std::string& name) {
    const int64_t* v = map_find(locals, name);
    if (!v) die("veskc: undeclared variable '" + name + "'");
    return *v;
}

void check_private_call(const std::string& name) {
    const FnRecord* callee = find_function(name);
    if (!callee) return;
    const FnRecord* caller = find_function(name_tables.CURRENT_FN_NAME);
    // A private callee may only be called from its own file. When there is no current function,
    // the caller's file is taken as 0.
    if (callee->file != (caller ? caller->file : 0) && callee->is_pub == 0)
        die("veskc: call to private function '" + name + "'");
}

int64_t lookup_function(const NameMap<int64_t>& labels, const std::string& name) {
    const int64_t* label = map_find(labels, name);
    if (!label) die("veskc: unknown function '" + name + "'");
    // The privacy check runs only after the label is found, so an unknown name is reported as
    // unknown rather than as private.
    check_private_call(name);
    return *label;
}

int64_t expr_is_bool(int64_t n, const NodeList& nodes, const LocalsMap& locals) {
    return expr_type(n, nodes, locals) == TC_BOOL ? 1 : 0;
}
int64_t expr_is_buf(int64_t n, const NodeList& nodes, const LocalsMap& locals) {
    return expr_type(n, nodes, locals) == TC_BUF ? 1 : 0;
}
int64_t expr_is_list(int64_t n, const NodeList& nodes, const LocalsMap& locals) {
    return expr_type(n, nodes, locals) == TC_LIST ? 1 : 0;
}
int64_t expr_is_string(int64_t n, const NodeList& nodes, const LocalsMap& locals) {
    return expr_type(n, nodes, locals) == TC_STRING ? 1 : 0;
}
int64_t expr_is_map(int64_t n, const NodeList& nodes, const LocalsMap& locals) {
    return expr_type(n, nodes, locals) == TC_MAP ? 1 : 0;
}

int64_t check_field_value_type(const std::string& field_type, int64_t n, const NodeList& nodes,
                               const LocalsMap& locals) {
    int64_t t = expr_type(n, nodes, locals);
    // Works both ways: bool fields take only bool values, and bool values go only into bool
    // fields.
    if ((field_type == "bool") != (t == TC_BOOL)) die("veskc: field incompatible with bool");
    if (field_type == "int" && t == TC_STRING) die("veskc: int field does not accept string");
    if (field_type == "string" && t != TC_STRING) die("veskc: string field requires string");
    return 0;
}

int64_t is_numeric_literal_expr(int64_t n, const NodeList& nodes) {
    const Node& node = nodes[size_t(n)];
    if (node.kind == NODE_INT) return 1;
    // A negated integer literal such as -3 also counts as a numeric literal.
    if (node.kind == NODE_NEG && !node.kids.empty() && nodes[size_t(node.kids[0])].kind == NODE_INT) return 1;
    return 0;
}

int64_t find_struct_field(const Node& literal, const std::string& name) {
    for (size_t i = 0; i < literal.kids2.size(); i++)
        if (literal.kids2[i] == name) return int64_t(i);
    return -1;
}

int64_t width_kind_size(int64_t kind) {
    if (kind == PTR_ELEM_U8 || kind == PTR_ELEM_BOOL) return 1;
    if (kind == PTR_ELEM_U32 || kind == PTR_ELEM_I32) return 4;
    return 8;
}

int64_t div_512_by(int64_t n) {
    if (n == 0) die("veskc: division by zero\n");
    return 512 / n;
}

// e.g. n = 24: 512 / 24 = 21, and 21 * 24 + 1 = 505. n = 0 stops compilation in div_512_by.
int64_t div_512_times_plus_one(int64_t n) { return div_512_by(n) * n + 1; }

int64_t check_f64_operand_type(int64_t n, const NodeList& nodes, const LocalsMap& locals) {
    int64_t t = expr_type(n, nodes, locals);
    // Integer literals are accepted as f64 operands; any other expression that is not f64 is
    // rejected. check_f64_operand then converts the accepted non-f64 value after generating it.
    if (t != TC_F64 && is_numeric_literal_expr(n, nodes) == 0) die("veskc: f64 requires f64 or integer literal");
    return t;
}
