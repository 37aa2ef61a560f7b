// Function effects: the EffectMask of a syntax subtree.
#include "check/check.h"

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

int64_t expr_effects(int64_t n, const NodeList& nodes) {
    const ProgramTables& p = program_tables;
    const NameMap<int64_t>& fx = checker_state.FN_EFFECTS;
    // An explicit stack: bodies can nest deeper than the host stack allows.
    int64_t mask = 0;
    std::vector<uint32_t> todo;
    if (n >= 0 && n < int64_t(nodes.size())) todo.push_back(uint32_t(n));
    while (!todo.empty()) {
        uint32_t i = todo.back();
        todo.pop_back();
        const NodeRec& r = nodes.recs[i];
        uint32_t end = i + 1 < nodes.recs.size() ? nodes.recs[i + 1].kid_start : uint32_t(nodes.kid_index.size());
        switch (r.kind) {
            case NODE_NAME: {
                const std::string& name = name_text(r.name);
                if (map_has(p.GLOBAL_SLOT, name) && !map_has(p.CONSTS, name)) mask |= EFFECT_GLOBAL;
                break;
            }
            case NODE_CALL: {
                const std::string& name = name_text(r.name);
                if (is_io_builtin(name) || r.name == NAME_DIE || name == "exit") mask |= EFFECT_IO;
                if (map_has(p.EXTERN_LIBS, name)) mask |= EFFECT_EXTERN;
                mask |= map_get(fx, name, int64_t(0));
                if (is_task_builtin(name)) mask |= EFFECT_TASK;
                const FnRecord* callee = find_function(r.name);
                if (is_unsafe_builtin(name) || (callee && callee->is_unsafe == 1)) mask |= EFFECT_UNSAFE;
                break;
            }
            case NODE_EXPR_STMT:
                if (end > r.kid_start && nodes.recs[nodes.kid_index[r.kid_start]].kind == NODE_SPAWN) mask |= EFFECT_TASK;
                break;
            case NODE_SPAWN: mask |= map_get(fx, name_text(r.name), int64_t(0)); break;
            case NODE_UNSAFE:
            case NODE_ADDR:
            case NODE_DEREF: mask |= EFFECT_UNSAFE; break;
            default: break;
        }
        todo.insert(todo.end(), nodes.kid_index.begin() + r.kid_start, nodes.kid_index.begin() + end);
    }
    return mask;
}
