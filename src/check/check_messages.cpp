// Message forms and the current source position of the checker.
#include "check/check.h"

std::string check_location() {
    const CheckerState& s = checker_state;
    int64_t line = line_at(s.CUR_POS);
    if (line <= 0) return "";
    return " line " + std::to_string(line) + ", column " + std::to_string(column_at(s.CUR_POS)) + ":";
}

std::string in_fn() { return " in '" + checker_state.CUR_FN_NAME + "'"; }

void check_fail(const std::string& text) { die("veskc: check: " + text); }

void fail_undefined_variable(const std::string& name) {
    die("veskc: check:" + check_location() + " undefined variable '" + name + "'" + in_fn());
}

// Positions: a node without one takes its first child's (the parser gives
// every node that answer when it makes the node).
int64_t node_line(int64_t n, const NodeList& nodes) {
    if (n < 0 || n >= int64_t(nodes.size())) return 0;
    return line_at(nodes.recs[size_t(n)].pos);
}

int64_t node_column(int64_t n, const NodeList& nodes) {
    if (n < 0 || n >= int64_t(nodes.size())) return 0;
    return column_at(nodes.recs[size_t(n)].pos);
}

void note_position(int64_t n, const NodeList& nodes) {
    uint32_t pos = nodes.recs[size_t(n)].pos;
    if (pos != 0) checker_state.CUR_POS = pos;
}

bool is_declared_name(const std::string& name, const LocalsMap& locals) {
    return map_has(locals, name) || map_has(program_tables.GLOBAL_TYPE, name) ||
           map_has(program_tables.CONSTS, name);
}
