// Message forms and the current source position of the checker.
#include "check/check.h"

std::string check_location() {
    const CheckerState& s = checker_state;
    if (s.CUR_LINE <= 0) return "";
    return " line " + std::to_string(s.CUR_LINE) + ", column " + std::to_string(s.CUR_COLUMN) + ":";
}

std::string in_fn() { return " in '" + checker_state.CUR_FN_NAME + "'"; }

void check_fail(const std::string& text) { die("veskc: check: " + text); }

void fail_undefined_variable(const std::string& name) {
    die("veskc: check:" + check_location() + " undefined variable '" + name + "'" + in_fn());
}

// Positions: a node without one takes its first child's.
int64_t node_line(int64_t n, const NodeList& nodes) {
    while (n >= 0 && n < int64_t(nodes.size())) {
        const Node& node = nodes[size_t(n)];
        if (node.line > 0) return node.line;
        if (node.kids.empty()) return 0;
        n = node.kids[0];
    }
    return 0;
}

int64_t node_column(int64_t n, const NodeList& nodes) {
    while (n >= 0 && n < int64_t(nodes.size())) {
        const Node& node = nodes[size_t(n)];
        if (node.column > 0) return node.column;
        if (node.kids.empty()) return 0;
        n = node.kids[0];
    }
    return 0;
}

void note_position(int64_t n, const NodeList& nodes) {
    int64_t line = node_line(n, nodes);
    if (line > 0) {
        checker_state.CUR_LINE = line;
        checker_state.CUR_COLUMN = node_column(n, nodes);
    }
}

bool is_declared_name(const std::string& name, const LocalsMap& locals) {
    return map_has(locals, name) || map_has(program_tables.GLOBAL_TYPE, name) ||
           map_has(program_tables.CONSTS, name);
}
