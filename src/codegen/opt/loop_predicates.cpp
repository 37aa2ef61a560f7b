// Read-only questions about a subtree that the loop analyses ask before
// they change how a `while` loop is compiled.  Each walks the kids (never
// kids2) in pre-order over the whole subtree; they compare variables by
// name, and binding_at tells which binding a name denotes at a node.
#include "codegen/codegen.h"

#include "codegen/opt/opt.h"

static bool is_name(int64_t n, std::string_view name) { return node_kind(n) == NODE_NAME && name_of(n) == name; }

void collect_assigned_int_literals(int64_t node, std::string_view name, std::vector<int64_t>& values) {
    if (node_kind(node) == NODE_LET && name_of(node) == name) {
        bool literal = kid_count(node) == 1 && node_kind(kid(node, 0)) == NODE_INT;
        values.push_back(literal ? value_of(kid(node, 0)) : -1);
    }
    for (int64_t i = 0; i < kid_count(node); i++) collect_assigned_int_literals(kid(node, i), name, values);
}

void collect_var_steps(int64_t node, std::string_view name, std::vector<int64_t>& bad, std::vector<int64_t>& steps,
                       std::vector<std::string>& step_names) {
    if (node_kind(node) == NODE_ASSIGN && kid_count(node) == 2 && is_name(kid(node, 0), name)) {
        int64_t v = kid(node, 1);
        bool step_form = node_kind(v) == NODE_BINARY && op_of(v) == BIN_ADD && kid_count(v) == 2 &&
                         is_name(kid(v, 0), name);
        int64_t r = step_form ? kid(v, 1) : -1;
        if (step_form && node_kind(r) == NODE_INT && value_of(r) >= 0 && value_of(r) <= 0x7FFFFFFF) {
            steps.push_back(value_of(r));
            step_names.push_back("");
        } else if (step_form && node_kind(r) == NODE_NAME) {
            steps.push_back(0);
            step_names.push_back(std::string(name_of(r)));
        } else {
            bad.push_back(1);
        }
    }
    for (int64_t i = 0; i < kid_count(node); i++) collect_var_steps(kid(node, i), name, bad, steps, step_names);
}

void expr_takes_address_of(int64_t node, std::string_view name, std::vector<int64_t>& hits) {
    if (node_kind(node) == NODE_ADDR && kid_count(node) == 1 && is_name(kid(node, 0), name)) hits.push_back(1);
    for (int64_t i = 0; i < kid_count(node); i++) expr_takes_address_of(kid(node, i), name, hits);
}

void subtree_passes_var_by_ref(int64_t node, std::string_view name, std::vector<int64_t>& hits) {
    if (node_kind(node) == NODE_CALL && value_of(node) != 0) {
        uint64_t mask = uint64_t(value_of(node));
        for (int64_t p = 0; p < kid_count(node) && p < 63; p++)
            if (((mask >> p) & 1) && is_name(kid(node, p), name)) hits.push_back(1);
    }
    for (int64_t i = 0; i < kid_count(node); i++) subtree_passes_var_by_ref(kid(node, i), name, hits);
}

std::string len_source_of(int64_t node, std::string_view n) {
    if (node_kind(node) == NODE_LET && name_of(node) == n && kid_count(node) == 1) {
        int64_t e = kid(node, 0);
        if (node_kind(e) == NODE_CALL && name_of(e) == "len" && kid_count(e) == 1 && node_kind(kid(e, 0)) == NODE_NAME)
            return std::string(name_of(kid(e, 0)));
    }
    for (int64_t i = 0; i < kid_count(node); i++) {
        std::string found = len_source_of(kid(node, i), n);
        if (!found.empty()) return found;
    }
    return "";
}

// The length search of a `bytes(...)` let runs over the whole body being
// generated, whatever subtree the walk is given.
void collect_bytes_of_length(int64_t node, std::string_view n, std::vector<int64_t>& lets) {
    if (node_kind(node) == NODE_LET && kid_count(node) == 1) {
        int64_t e = kid(node, 0);
        if (node_kind(e) == NODE_BUFFER && kid_count(e) == 1 && is_name(kid(e, 0), n)) lets.push_back(node);
        if (node_kind(e) == NODE_BYTES) {
            std::string source = len_source_of(codegen_state.CURRENT_BODY, n);
            if (!source.empty() && source == name_of(node)) lets.push_back(node);
        }
    }
    for (int64_t i = 0; i < kid_count(node); i++) collect_bytes_of_length(kid(node, i), n, lets);
}

void subtree_has_spawn_or_unsafe(int64_t node, std::vector<int64_t>& hits) {
    if (node_kind(node) == NODE_SPAWN || node_kind(node) == NODE_UNSAFE) hits.push_back(1);
    for (int64_t i = 0; i < kid_count(node); i++) subtree_has_spawn_or_unsafe(kid(node, i), hits);
}

int64_t block_ends_with_assign_to(int64_t node, std::string_view name) {
    if (node_kind(node) != NODE_BLOCK || kid_count(node) == 0) return 0;
    int64_t last = kid(node, kid_count(node) - 1);
    return node_kind(last) == NODE_ASSIGN && kid_count(last) == 2 && is_name(kid(last, 0), name) ? 1 : 0;
}

void subtree_has_call(int64_t node, std::vector<int64_t>& hits) {
    if (node_kind(node) == NODE_CALL) hits.push_back(1);
    for (int64_t i = 0; i < kid_count(node); i++) subtree_has_call(kid(node, i), hits);
}

void subtree_lets_var(int64_t node, std::string_view name, std::vector<int64_t>& lets) {
    if (node_kind(node) == NODE_LET && name_of(node) == name) lets.push_back(node);
    for (int64_t i = 0; i < kid_count(node); i++) subtree_lets_var(kid(node, i), name, lets);
}

int64_t is_int_literal_node(int64_t node) { return node_kind(node) == NODE_INT ? (value_of(node) & 0xFF) : -1; }

// ---- bindings ----

// The chain of nodes from root down to node (both included); empty when
// node is not inside root.
static bool path_to(int64_t from, int64_t node, std::vector<int64_t>& path) {
    path.push_back(from);
    if (from == node) return true;
    for (int64_t i = 0; i < kid_count(from); i++)
        if (path_to(kid(from, i), node, path)) return true;
    path.pop_back();
    return false;
}

int64_t parent_in(int64_t root, int64_t node) {
    std::vector<int64_t> path;
    if (!path_to(root, node, path) || path.size() < 2) return -1;
    return path[path.size() - 2];
}

// Blocks scope their lets: a let binds from the statement after it to the
// end of its block, and a later let of the same name in the block replaces
// it.  A for variable binds over the loop's body; a match binds names of its
// patterns over the arms, which are not told apart here.
int64_t binding_at(int64_t root, int64_t node, std::string_view name) {
    std::vector<int64_t> path;
    if (!path_to(root, node, path)) return BINDING_OTHER;
    int64_t binding = BINDING_OUTER;
    for (size_t d = 0; d + 1 < path.size(); d++) {
        int64_t at = path[d];
        int64_t next = path[d + 1];
        int64_t k = node_kind(at);
        if (k == NODE_FOR && name_of(at) == name) binding = BINDING_OTHER;
        if (k == NODE_MATCH) binding = BINDING_OTHER;
        if (k != NODE_BLOCK) continue;
        for (int64_t i = 0; i < kid_count(at) && kid(at, i) != next; i++) {
            int64_t s = kid(at, i);
            if (node_kind(s) == NODE_LET && name_of(s) == name) binding = s;
        }
    }
    return binding;
}
