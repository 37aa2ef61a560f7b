// Whether control can fall out of a statement, and the rule that a by-value
// parameter carrying a resource is consumed.
#include "check/check.h"

static bool leaves(int64_t n, const NodeList& nodes, bool break_leaves, bool continue_leaves);

// Statements at least this deep have their answers remembered: the arms of
// an else-if chain ask about the rest of the chain at every level.
static constexpr uint16_t MEMO_DEPTH = 32;

// An index outside the node list answers false. Shallow statements are computed directly;
// statements at depth MEMO_DEPTH or deeper are cached in LEAVES_MEMO.
bool stmt_always_leaves(int64_t n, const NodeList& nodes, bool break_leaves, bool continue_leaves) {
    if (n < 0 || n >= int64_t(nodes.size())) return false;
    if (nodes.recs[size_t(n)].depth < MEMO_DEPTH) return leaves(n, nodes, break_leaves, continue_leaves);
    // The key packs the node index with both flags. For example, node 5 with only break_leaves set
    // gives (5 << 2) | 2 = 22.
    uint64_t key = uint64_t(n) << 2 | (break_leaves ? 2 : 0) | (continue_leaves ? 1 : 0);
    auto it = checker_state.LEAVES_MEMO.find(key);
    if (it != checker_state.LEAVES_MEMO.end()) return it->second;
    bool v = leaves(n, nodes, break_leaves, continue_leaves);
    checker_state.LEAVES_MEMO[key] = v;
    return v;
}

static bool leaves(int64_t n, const NodeList& nodes, bool break_leaves, bool continue_leaves) {
    const Node& node = nodes[size_t(n)];
    switch (node.kind) {
        case NODE_RETURN: return true;
        case NODE_BREAK: return break_leaves;
        case NODE_CONTINUE: return continue_leaves;
        // A block leaves as soon as any one of its statements always leaves; anything after that
        // statement is never reached.
        case NODE_BLOCK:
            for (int64_t k : node.kids)
                if (stmt_always_leaves(k, nodes, break_leaves, continue_leaves)) return true;
            return false;
        case NODE_IF:
            // An if without an else can fall through; with an else, both arms must leave.
            if (node.kids.size() < 3) return false;
            return stmt_always_leaves(node.kids[1], nodes, break_leaves, continue_leaves) &&
                   stmt_always_leaves(node.kids[2], nodes, break_leaves, continue_leaves);
        case NODE_MATCH:
            // The first kid is the scrutinee, so a match with no arms counts as falling through.
            // Otherwise every arm must leave.
            if (node.kids.size() < 2) return false;
            for (size_t i = 1; i < node.kids.size(); i++)
                if (!stmt_always_leaves(node.kids[i], nodes, break_leaves, continue_leaves)) return false;
            return true;
        case NODE_UNSAFE:
            return !node.kids.empty() && stmt_always_leaves(node.kids[0], nodes, break_leaves, continue_leaves);
        case NODE_EXPR_STMT:
            // An expression statement leaves only when it is a direct call named die; any other
            // call is assumed to return.
            return !node.kids.empty() && node.kids[0] < int64_t(nodes.size()) &&
                   nodes[size_t(node.kids[0])].kind == NODE_CALL && nodes[size_t(node.kids[0])].name == "die";
        default: return false;
    }
}

// These give three views of one walk. body_always_returns counts only return and die.
// arm_always_leaves also counts break and continue. loop_body_leaves counts break but not
// continue.
bool body_always_returns(int64_t n, const NodeList& nodes) { return stmt_always_leaves(n, nodes, false, false); }
bool arm_always_leaves(int64_t n, const NodeList& nodes) { return stmt_always_leaves(n, nodes, true, true); }
bool loop_body_leaves(int64_t n, const NodeList& nodes) { return stmt_always_leaves(n, nodes, true, false); }

bool param_matched_in_body(int64_t body, const std::string& p, const NodeList& nodes) {
    if (body < 0 || body >= int64_t(nodes.size())) return false;
    // Only the body's top-level statements are scanned, so a match on the parameter nested inside
    // an if or a loop is not found.
    for (int64_t k : nodes[size_t(body)].kids) {
        const Node& s = nodes[size_t(k)];
        if (s.kind != NODE_MATCH || s.kids.empty()) continue;
        const Node& scrutinee = nodes[size_t(s.kids[0])];
        if (scrutinee.kind == NODE_NAME && scrutinee.name == p) return true;
    }
    return false;
}

void check_resource_params(const FnRecord& fn, int64_t refmask, const NodeList& nodes) {
    for (int64_t k = 0; k < int64_t(fn.param_names.size()); k++) {
        // Bit k of refmask marks parameter k as ref and exempts it. For example, refmask 0b10
        // skips parameter 1. Parameters from index 63 onward have no bit, so they are always
        // checked.
        if (k < 63 && ((refmask >> k) & 1)) continue;
        const std::string& t = fn.param_types[size_t(k)];
        // Only parameters whose type names a record that holds a resource must be consumed by a
        // top-level match.
        if (!map_has(record_tables.RECORD_NAMES, t)) continue;
        if (!enum_holds_resource(struct_index(t))) continue;
        if (!param_matched_in_body(fn.body, fn.param_names[size_t(k)], nodes))
            check_fail("parameter '" + fn.param_names[size_t(k)] + "' carries a resource in '" + fn.name +
                       "' and is never consumed; match it in the body");
    }
}
