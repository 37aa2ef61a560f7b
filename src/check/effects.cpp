// Function effects: the EffectMask of a syntax subtree.
#include "check/check.h"

// A call to any of these names, to die or to exit, adds EFFECT_IO.
static const char* const IO_BUILTINS[] = {
    "write_file", "read_file", "open", "try_read_file_beneath", "close", "write", "is_open",
    "net_try_write", "net_set_timeout", "net_wait_readable", "net_dup", "net_accept_wait",
    "net_accept_wait_signal", "clock_monotonic_ms",
};

static const char* const TASK_BUILTINS[] = {
    "task_mark", "task_pending", "task_join_last", "task_join_any", "task_any_ready",
};

bool is_io_builtin(const std::string& name) {
    for (const char* b : IO_BUILTINS)
        if (name == b) return true;
    return false;
}

static bool is_task_builtin(const std::string& name) {
    for (const char* b : TASK_BUILTINS)
        if (name == b) return true;
    return false;
}

// The effects of node i itself; a call or spawn of a program function adds
// the callee's FN_EFFECTS, which is left to the caller: callee gets the
// called name (NAME_NONE when the node calls nothing).
static int64_t own_effects(uint32_t i, const NodeList& nodes, NameId& callee) {
    const ProgramTables& p = program_tables;
    const NodeRec& r = nodes.recs[i];
    callee = NAME_NONE;
    switch (r.kind) {
        case NODE_NAME: {
            const std::string& name = name_text(r.name);
            return map_has(p.GLOBAL_SLOT, name) && !map_has(p.CONSTS, name) ? EFFECT_GLOBAL : 0;
        }
        case NODE_CALL: {
            int64_t mask = 0;
            const std::string& name = name_text(r.name);
            if (is_io_builtin(name) || r.name == NAME_DIE || name == "exit") mask |= EFFECT_IO;
            if (map_has(p.EXTERN_LIBS, name)) mask |= EFFECT_EXTERN;
            // Every call sets callee, builtins included; names with no FN_EFFECTS entry add 0 in
            // expr_effects and get position -1 in the fixpoint.
            callee = r.name;
            if (is_task_builtin(name)) mask |= EFFECT_TASK;
            const FnRecord* fn = find_function(r.name);
            if (is_unsafe_builtin(name) || (fn && fn->is_unsafe == 1)) mask |= EFFECT_UNSAFE;
            return mask;
        }
        case NODE_EXPR_STMT: {
            // Node i's children run from its kid_start to the next node's kid_start, or to the end
            // of kid_index for the last node; an expression statement whose first child is a spawn
            // adds EFFECT_TASK.
            uint32_t end = i + 1 < nodes.recs.size() ? nodes.recs[i + 1].kid_start : uint32_t(nodes.kid_index.size());
            return end > r.kid_start && nodes.recs[nodes.kid_index[r.kid_start]].kind == NODE_SPAWN ? EFFECT_TASK : 0;
        }
        // A spawn adds nothing itself; the spawned function's effects reach the caller through
        // callee.
        case NODE_SPAWN: callee = r.name; return 0;
        case NODE_UNSAFE:
        case NODE_ADDR:
        case NODE_DEREF: return EFFECT_UNSAFE;
        default: return 0;
    }
}

// Visits every node of the subtree at n with an explicit stack: bodies can
// nest deeper than the host stack allows.
template <class Visit>
static void each_node(int64_t n, const NodeList& nodes, Visit visit) {
    // Children are pushed in order and popped in reverse; order does not matter because callers
    // only OR masks or collect names. An index outside the list visits nothing.
    std::vector<uint32_t> todo;
    if (n >= 0 && n < int64_t(nodes.size())) todo.push_back(uint32_t(n));
    while (!todo.empty()) {
        uint32_t i = todo.back();
        todo.pop_back();
        visit(i);
        const NodeRec& r = nodes.recs[i];
        uint32_t end = i + 1 < nodes.recs.size() ? nodes.recs[i + 1].kid_start : uint32_t(nodes.kid_index.size());
        todo.insert(todo.end(), nodes.kid_index.begin() + r.kid_start, nodes.kid_index.begin() + end);
    }
}

// Uses the current FN_EFFECTS, so after effects_fixpoint the result includes the full effects of
// every called program function.
int64_t expr_effects(int64_t n, const NodeList& nodes) {
    const NameMap<int64_t>& fx = checker_state.FN_EFFECTS;
    int64_t mask = 0;
    each_node(n, nodes, [&](uint32_t i) {
        NameId callee;
        mask |= own_effects(i, nodes, callee);
        if (callee != NAME_NONE) mask |= map_get(fx, name_text(callee), int64_t(0));
    });
    return mask;
}

// Keeps the subtree's own mask apart from its called names, with duplicates kept, so
// effects_fixpoint can combine them with callee masks that change between passes.
BodyEffects body_effects(int64_t n, const NodeList& nodes) {
    BodyEffects e;
    each_node(n, nodes, [&](uint32_t i) {
        NameId callee;
        e.own |= own_effects(i, nodes, callee);
        if (callee != NAME_NONE) e.callees.push_back(callee);
    });
    return e;
}
