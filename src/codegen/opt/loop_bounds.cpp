// The bounds analysis of `while i < n` loops over `bytes` values.  When the
// loop's shape guarantees that i stays below n in the whole body (i is bound
// once, changed only by the body's last statement i = i + step, n never
// changes) and n is the length of a `bytes` variable b, an index b[i] or
// b[i - k] needs no range check, or only the test for a negative index.
//
// The facts are read by name over the whole function body, so every name
// they rely on must denote one binding: i and b their single let, n its
// single let or the parameter, the same at the loop and where b was made.
// The `bytes` variables are then recorded by SlotCode, which no other live
// variable shares while the loop body is generated.
#include "codegen/codegen.h"

#include "codegen/opt/opt.h"

void reset_loop_analysis() { opt_state.loop_bounds = LoopBounds{}; }

// The variable is never assigned, is bound by at most one let, and neither
// its address nor a ref to it is taken anywhere in root.
bool is_never_changed(int64_t root, std::string_view name, std::vector<int64_t>* lets_out) {
    if (subtree_assigns_var(root, name)) return false;
    std::vector<int64_t> lets;
    subtree_lets_var(root, name, lets);
    if (lets.size() > 1) return false;
    std::vector<int64_t> hits;
    expr_takes_address_of(root, name, hits);
    subtree_passes_var_by_ref(root, name, hits);
    if (!hits.empty()) return false;
    if (lets_out) *lets_out = lets;
    return true;
}

// n's binding at the loop: its single let, or the parameter when it has no
// let; BINDING_OTHER when the name may denote anything else there.
int64_t loop_bound_binding(int64_t root, int64_t cond, std::string_view n, const std::vector<int64_t>& lets) {
    int64_t b = binding_at(root, cond, n);
    int64_t expected = lets.empty() ? BINDING_OUTER : lets[0];
    return b == expected ? b : BINDING_OTHER;
}

// The let of a `bytes` variable found for bound n denotes b at the loop, and
// the n its length came from is the loop's n.
bool bytes_let_matches(int64_t root, int64_t cond, int64_t let, int64_t n_binding, std::string_view n) {
    std::string_view b = name_of(let);
    if (binding_at(root, cond, b) != let) return false;
    int64_t init = kid(let, 0);
    if (node_kind(init) == NODE_BUFFER) return binding_at(root, kid(init, 0), n) == n_binding;
    // let b = bytes(x) with let n = len(b): that let must be n's binding,
    // and its b this one.
    if (n_binding < 0 || kid_count(n_binding) != 1) return false;
    int64_t len = kid(n_binding, 0);
    if (node_kind(len) != NODE_CALL || name_of(len) != "len" || kid_count(len) != 1) return false;
    int64_t arg = kid(len, 0);
    return node_kind(arg) == NODE_NAME && name_of(arg) == b && binding_at(root, arg, b) == let;
}

// The shape both loop analyses start from: `while i < n` over two plain int
// locals, in a function body without spawn or unsafe, and no call in the
// loop body.  Gives the two names and the slot of i.
bool is_plain_counted_loop(GenContext& g, int64_t root, int64_t cond, int64_t body, std::string_view& i,
                           std::string_view& n, int64_t& islot) {
    if (node_kind(cond) != NODE_BINARY || op_of(cond) != BIN_LT || kid_count(cond) != 2) return false;
    int64_t iv = kid(cond, 0);
    int64_t nv = kid(cond, 1);
    if (node_kind(iv) != NODE_NAME || node_kind(nv) != NODE_NAME) return false;
    i = name_of(iv);
    n = name_of(nv);
    islot = local_slot_of(g, iv);
    if (islot < 0 || local_slot_of(g, nv) < 0) return false;
    std::vector<int64_t> hits;
    subtree_has_spawn_or_unsafe(root, hits);
    if (!hits.empty()) return false;
    subtree_has_call(body, hits);
    return hits.empty();
}

int64_t analyse_loop_bounds(GenContext& g, int64_t cond, int64_t body) {
    LoopBounds& lb = opt_state.loop_bounds;
    int64_t root = codegen_state.CURRENT_BODY;
    if (root < 0) return 0;
    if (lb.active != 0) return 0;
    std::string_view i, n;
    int64_t islot = 0;
    if (!is_plain_counted_loop(g, root, cond, body, i, n, islot)) return 0;
    std::vector<int64_t> hits;
    std::vector<int64_t> starts;
    collect_assigned_int_literals(root, i, starts);
    if (starts.size() != 1) return 0;
    std::vector<int64_t> i_lets;
    subtree_lets_var(root, i, i_lets);
    if (i_lets.size() != 1 || binding_at(root, cond, i) != i_lets[0]) return 0;
    std::vector<int64_t> bad;
    std::vector<int64_t> steps;
    std::vector<std::string> step_names;
    collect_var_steps(root, i, bad, steps, step_names);
    if (!bad.empty() || steps.size() != 1) return 0;
    if (!block_ends_with_assign_to(body, i)) return 0;
    int64_t start = starts[0];
    int64_t may_be_negative = start < 0 || !step_names[0].empty() ? 1 : 0;
    std::vector<int64_t> n_lets;
    if (!is_never_changed(root, n, &n_lets)) return 0;
    expr_takes_address_of(root, i, hits);
    subtree_passes_var_by_ref(root, i, hits);
    if (!hits.empty()) return 0;
    int64_t n_binding = loop_bound_binding(root, cond, n, n_lets);
    if (n_binding == BINDING_OTHER) return 0;
    std::vector<int64_t> candidates;
    collect_bytes_of_length(root, n, candidates);
    if (candidates.empty()) return 0;
    LoopBounds rec;
    int64_t count = 0;
    for (int64_t let : candidates) {
        std::string_view b = name_of(let);
        if (!is_never_changed(root, b, nullptr) || !bytes_let_matches(root, cond, let, n_binding, n)) continue;
        const int64_t* slot = map_find(g.locals, std::string(b));
        if (!slot || is_global_slot(*slot) || is_indirect_slot(*slot) || is_r13_slot(*slot) ||
            type_base(*slot) != TC_BYTES)
            continue;
        if (count < LOOP_BOUNDS_NAMES) rec.bytes_slots[count] = *slot;
        count++;
    }
    if (count == 0) return 0;
    rec.index_slot = islot;
    rec.start_value = start;
    rec.may_be_negative = may_be_negative;
    rec.active = 1;
    lb = rec;
    return 1;
}

int64_t index_needs_no_bounds_check(GenContext& g, std::string_view name, int64_t slot, int64_t index) {
    (void)name;
    const LoopBounds& lb = opt_state.loop_bounds;
    if (lb.active == 0) return CHECK_FULL;
    if (is_global_slot(slot) || is_indirect_slot(slot)) return CHECK_FULL;
    bool recorded = false;
    for (int64_t s : lb.bytes_slots) recorded = recorded || (s >= 0 && s == slot);
    if (!recorded) return CHECK_FULL;
    int64_t proven = lb.may_be_negative ? CHECK_SIGN : CHECK_NONE;
    auto is_index_var = [&](int64_t n) {
        if (node_kind(n) != NODE_NAME) return false;
        const int64_t* s = map_find(g.locals, std::string(name_of(n)));
        return s && *s == lb.index_slot;
    };
    if (node_kind(index) == NODE_NAME) return is_index_var(index) ? proven : CHECK_FULL;
    if (node_kind(index) == NODE_BINARY && op_of(index) == BIN_SUB && kid_count(index) == 2 &&
        is_index_var(kid(index, 0)) && node_kind(kid(index, 1)) == NODE_INT) {
        int64_t k = value_of(kid(index, 1));
        if (k >= 0 && k <= lb.start_value) return proven;
    }
    return CHECK_FULL;
}
