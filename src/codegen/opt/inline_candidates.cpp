// Which functions the `opt` mode may expand at their call sites: one to six
// `int` parameters, an `int` result, no `ref` parameter, no effect at all,
// and a small body built only from integer statements and expressions (no
// call, so a recursive function never qualifies).  The analysis runs once
// per function before any code is generated, in every mode; only the
// decision at a call site looks at the mode.
#include "codegen/opt/opt.h"

#include "check/check.h"
#include "front/front.h"
#include "types/types.h"

OptState opt_state;

static bool is_inline_kind(int64_t k) {
    switch (k) {
    case NODE_BLOCK: case NODE_LET: case NODE_ASSIGN: case NODE_IF: case NODE_WHILE: case NODE_RETURN:
    case NODE_EXPR_STMT: case NODE_INT: case NODE_BOOL: case NODE_NAME: case NODE_BINARY: case NODE_NEG:
        return true;
    default: return false;
    }
}

// The walk's map changes under expr_type's memo of deep expressions.
static void set_walk_type(LocalsMap& types, std::string_view name, int64_t t) {
    map_set(types, std::string(name), t);
    name_tables.TYPE_EPOCH++;
}

int64_t inline_body_budget(int64_t node, int64_t budget, LocalsMap& types) {
    const NodeList& nodes = program_tables.nodes;
    int64_t k = node_kind(node);
    if (!is_inline_kind(k)) return 0;
    if (k == NODE_LET && kid2_count(node) != 0) return 0;
    if ((k == NODE_IF || k == NODE_WHILE) && expr_type(kid(node, 0), nodes, types) != TC_BOOL) return 0;
    if (k == NODE_LET) {
        int64_t t = expr_type(kid(node, 0), nodes, types);
        if (t != TC_INT && t != TC_BOOL) return 0;
        set_walk_type(types, name_of(node), t);
    }
    if (k == NODE_ASSIGN) {
        int64_t target = kid(node, 0);
        if (node_kind(target) != NODE_NAME) return 0;
        int64_t t = expr_type(kid(node, 1), nodes, types);
        if (t != TC_INT && t != TC_BOOL) return 0;
        if (map_has(types, std::string(name_of(target)))) set_walk_type(types, name_of(target), t);
    }
    if (budget <= 0) return 0;
    budget -= 1;
    for (int64_t i = 0; i < kid_count(node); i++) {
        budget = inline_body_budget(kid(node, i), budget, types);
        if (budget == 0) return 0;
    }
    return budget;
}

void analyse_inline_candidate(const FnRecord& fn) {
    OptState& os = opt_state;
    InlineCandidate c;
    c.body = fn.body;
    c.arity = fn.param_count;
    auto refuse = [&] {
        c.inlinable = 0;
        map_set(os.inline_candidates, fn.name, c);
    };
    if (fn.param_count < 1 || fn.param_count > 6) return refuse();
    if (fn.return_type != "int") return refuse();
    if (FN_REF_MASK(fn.name, 0) != 0) return refuse();
    if (map_get(checker_state.FN_EFFECTS, fn.name, int64_t(0)) != 0) return refuse();
    int64_t start = int64_t(os.INLINE_PARAM_NAMES.size());
    for (int64_t i = 0; i < fn.param_count; i++) {
        os.INLINE_PARAM_NAMES.push_back(fn.param_names[size_t(i)]);
        if (fn.param_types[size_t(i)] != "int") return refuse();
    }
    c.first_param = start;
    // A parameter is typed by its own binding, never by a global of the
    // same name.
    LocalsMap types;
    for (int64_t i = 0; i < fn.param_count; i++) map_set(types, fn.param_names[size_t(i)], TC_INT);
    name_tables.TYPE_EPOCH++;
    int64_t left = inline_body_budget(fn.body, INLINE_NODE_BUDGET, types);
    name_tables.TYPE_EPOCH++;
    if (left == 0) return refuse();
    c.cost = INLINE_NODE_BUDGET - left;
    c.inlinable = 1;
    c.expansions = 0;
    map_set(os.inline_candidates, fn.name, c);
}
