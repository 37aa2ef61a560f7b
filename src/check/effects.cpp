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
    std::vector<int64_t> todo{n};
    while (!todo.empty()) {
        int64_t i = todo.back();
        todo.pop_back();
        if (i < 0 || i >= int64_t(nodes.size())) continue;
        const Node& node = nodes[size_t(i)];
        if (node.kind == NODE_NAME && map_has(p.GLOBAL_SLOT, node.name) && !map_has(p.CONSTS, node.name))
            mask |= EFFECT_GLOBAL;
        if (node.kind == NODE_CALL) {
            if (is_io_builtin(node.name) || node.name == "die" || node.name == "exit") mask |= EFFECT_IO;
            if (map_has(p.EXTERN_LIBS, node.name)) mask |= EFFECT_EXTERN;
            mask |= map_get(fx, node.name, int64_t(0));
            if (is_task_builtin(node.name)) mask |= EFFECT_TASK;
            if (is_unsafe_builtin(node.name) || map_get(p.UNSAFE_FNS, node.name, int64_t(0)) == 1)
                mask |= EFFECT_UNSAFE;
        }
        if (node.kind == NODE_EXPR_STMT && !node.kids.empty() && node.kids[0] >= 0 &&
            node.kids[0] < int64_t(nodes.size()) && nodes[size_t(node.kids[0])].kind == NODE_SPAWN)
            mask |= EFFECT_TASK;
        if (node.kind == NODE_SPAWN) mask |= map_get(fx, node.name, int64_t(0));
        if (node.kind == NODE_UNSAFE || node.kind == NODE_ADDR || node.kind == NODE_DEREF) mask |= EFFECT_UNSAFE;
        for (int64_t k : node.kids) todo.push_back(k);
    }
    return mask;
}
