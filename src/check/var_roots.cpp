// Variable roots of place expressions, declaration depth in parallel loops,
// and the slot and target predicates the rules share.
#include "check/check.h"

#include "driver/driver.h"

// Shared helpers for the checker rules. lvalue_root_name and first_index_name walk down the first
// child of index and field nodes, and stop with "" on any other node or an out-of-range id.
// is_outer_in_parallel_loop compares the parallel depth where a name was declared with the current
// depth. is_global_var treats a GLOBALS name as global unless a local binding shadows it with a
// slot outside the global range.
std::string lvalue_root_name(int64_t n, const NodeList& nodes) {
    while (n >= 0 && n < int64_t(nodes.size())) {
        const Node& node = nodes[size_t(n)];
        if (node.kind == NODE_NAME) return node.name;
        // For a.b[i] the walk goes from the index node to the field node and then to a, which is
        // returned. A call or literal at the root gives "".
        if ((node.kind != NODE_INDEX && node.kind != NODE_FIELD) || node.kids.empty()) return "";
        n = node.kids[0];
    }
    return "";
}

std::string first_index_name(int64_t n, const NodeList& nodes) {
    while (n >= 0 && n < int64_t(nodes.size())) {
        const Node& node = nodes[size_t(n)];
        // For a[i][j] the outer object a[i] is not a name, so the walk moves to a[i], whose object
        // a is a name, and returns "i". This is the innermost index, and a non-name index gives
        // "".
        if (node.kind != NODE_INDEX || node.kids.size() < 2) return "";
        const Node& object = nodes[size_t(node.kids[0])];
        if (object.kind == NODE_NAME) {
            const Node& index = nodes[size_t(node.kids[1])];
            return index.kind == NODE_NAME ? index.name : "";
        }
        n = node.kids[0];
    }
    return "";
}

bool is_outer_in_parallel_loop(const std::string& name) {
    const CheckerState& s = checker_state;
    if (s.PARALLEL_DEPTH == 0) return false;
    auto it = s.DECL_PARALLEL_DEPTH.find(name);
    if (it == s.DECL_PARALLEL_DEPTH.end()) return false;
    // A name declared at depth 1 and seen at depth 2 is outer and gives true. A name declared at
    // the current depth, or one never recorded, gives false.
    return it->second < s.PARALLEL_DEPTH;
}

void check_pointer_index() {
    if (checker_state.PARALLEL_DEPTH > 0) check_fail("pointer indexing is not allowed inside a parallel loop");
    // This always fails. Inside a parallel loop, the more specific message is raised first.
    check_fail("pointer indexing is not supported; use explicit dereference");
}

bool is_global_slot(int64_t code) {
    // A slot code holds its word number times 1024, so code 5*1024 is word 5. Global slots are the
    // words from GLOBAL_SLOT_BASE up to but not including 0x1800.
    int64_t word = code / 1024;
    return word >= GLOBAL_SLOT_BASE && word < 0x1800;
}

bool is_global_var(const std::string& name, const LocalsMap& locals) {
    if (!map_has(program_tables.GLOBALS, name)) return false;
    const int64_t* v = map_find(locals, name);
    // A name listed in GLOBALS with no local entry is global. A local entry counts as global only
    // if its slot lies in the global range.
    if (!v) return true;
    return is_global_slot(*v);
}
