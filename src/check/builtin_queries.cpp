// Which OS-service builtins a program calls: read by the compile pipeline
// after the checker.
#include "check/check.h"

const char* const NETWORK_BUILTIN_NAMES[18] = {
    "net_listen", "net_listen6", "net_accept", "net_connect", "net_connect6", "net_dup",
    "net_accept_wait", "net_accept_wait_signal", "net_read", "net_try_read", "net_try_write",
    "net_set_timeout", "net_wait_readable", "net_udp_exchange", "net_udp_exchange6",
    "net_udp_exchange_timeout", "net_udp_exchange6_timeout", "net_random_u16",
};

static int64_t os_service_bits(const std::string& name) {
    if (name == "read_dir") return OS_USE_READ_DIR;
    for (const char* b : NETWORK_BUILTIN_NAMES)
        if (name == b) return OS_USE_NET;
    if (name == "clock_monotonic_ms") return OS_USE_CLOCK;
    if (name == "try_read_file_beneath") return OS_USE_READ_FILE_IN_DIR;
    return 0;
}

int64_t uses_os_service_builtin(int64_t n, const NodeList& nodes) {
    int64_t mask = 0;
    std::vector<int64_t> todo{n};
    while (!todo.empty()) {
        int64_t i = todo.back();
        todo.pop_back();
        if (i < 0 || i >= int64_t(nodes.size())) continue;
        const Node& node = nodes[size_t(i)];
        if (node.kind == NODE_CALL) mask |= os_service_bits(node.name);
        for (int64_t k : node.kids) todo.push_back(k);
    }
    return mask;
}

int64_t program_calls_builtin(const std::string& b, const NodeList& nodes) {
    if (is_program_function(b)) return 0;
    NameId id = find_name(b);
    if (id == NO_NAME) return 0;
    for (const NodeRec& r : nodes.recs)
        if (r.kind == NODE_CALL && r.name == id) return 1;
    return 0;
}
