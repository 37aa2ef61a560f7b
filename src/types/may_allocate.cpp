/*
 * Decides conservatively whether evaluating an expression might allocate. It walks the subtree and
 * answers 1 at the first allocating node kind or call. There are two call rules: the general one,
 * and a push variant for expr_may_allocate_push. The push variant judges program functions by
 * their declared return and by-value bytes flag, and lets a push onto a named variable through.
 * Calls that neither rule recognises count as allocating.
 */
#include "base/base.h"
#include "types/types.h"

static bool is_allocating_kind(int64_t kind) {
    return kind == NODE_LIST_NEW || kind == NODE_MAP_NEW || kind == NODE_BUF_NEW || kind == NODE_BUFFER || kind == NODE_BYTES ||
           kind == NODE_SPAWN || kind == NODE_PRINT || kind == NODE_TRY || kind == NODE_VIEW;
}

static bool is_non_allocating_builtin(const std::string& n) {
    static const char* const names[] = {"len", "get",  "has",      "key_at",   "value_at", "is_open",
                                        "mem_live", "mem_peak", "pop", "set", "utf8_at", "abs",
                                        "min", "max", "sqrt", "floor"};
    for (const char* s : names)
        if (n == s) return true;
    return false;
}

static bool allocating_return(const std::string& n) {
    const int64_t* c = map_find(program_shape.FN_RETURN_CODE, n);
    // Declared returns with codes from TC_BUF to TC_BYTES count as allocating.
    return c && *c >= TC_BUF && *c <= TC_BYTES;
}

static int64_t call_may_allocate(const Node& call) {
    const std::string& n = call.name;
    const NameTables& nt = name_tables;
    int64_t verdict = 0;
    if (const int64_t* v = map_find(nt.FN_MAY_ALLOCATE, n)) verdict |= *v;
    if (const int64_t* v = map_find(nt.FN_BYTES_BY_VALUE, n)) verdict |= *v;
    if (allocating_return(n)) verdict = 1;
    // A name with neither a recorded verdict nor a declared return, and not on the builtin list,
    // is assumed to allocate.
    if (!map_has(nt.FN_MAY_ALLOCATE, n) && !map_has(program_shape.FN_RETURN_CODE, n) &&
        !is_non_allocating_builtin(n))
        verdict = 1;
    return verdict != 0 ? 1 : 0;
}

static int64_t call_may_allocate_push(const Node& call, const NodeList& nodes) {
    const std::string& n = call.name;
    if (find_function(call.name_id))
        return allocating_return(n) || map_get(name_tables.FN_BYTES_BY_VALUE, n, int64_t(0)) == 1 ? 1 : 0;
    // A push onto a named variable, with the low bit of value set, is taken as not allocating.
    bool push_onto_variable = n == "push" && !call.kids.empty() && (call.value & 1) != 0 &&
                              nodes[size_t(call.kids[0])].kind == NODE_NAME;
    if (push_onto_variable) return 0;
    return is_non_allocating_builtin(n) ? 0 : 1;
}

// Walks the subtree with an explicit LIFO worklist, so deep trees do not
// deepen the compiler's stack.
static int64_t walk(int64_t root, const NodeList& nodes, bool push_variant) {
    std::vector<uint32_t> work{uint32_t(root)};
    while (!work.empty()) {
        uint32_t i = work.back();
        work.pop_back();
        const NodeRec& r = nodes.recs[i];
        if (is_allocating_kind(r.kind)) return 1;
        if (r.kind == NODE_CALL) {
            const Node& node = nodes[i];
            int64_t v = push_variant ? call_may_allocate_push(node, nodes) : call_may_allocate(node);
            if (v) return 1;
        }
        // A node's children are the kid_index entries from its kid_start up to the next node's
        // kid_start, or up to the end of kid_index for the last node.
        uint32_t end = i + 1 < nodes.recs.size() ? nodes.recs[i + 1].kid_start : uint32_t(nodes.kid_index.size());
        // Children are popped last first. The order does not change the answer, because any
        // allocating node ends the walk.
        work.insert(work.end(), nodes.kid_index.begin() + r.kid_start, nodes.kid_index.begin() + end);
    }
    return 0;
}

int64_t expr_may_allocate(int64_t root, const NodeList& nodes) { return walk(root, nodes, false); }
int64_t expr_may_allocate_push(int64_t root, const NodeList& nodes) { return walk(root, nodes, true); }
