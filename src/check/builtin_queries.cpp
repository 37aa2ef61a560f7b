// Which OS-service builtins a program calls: read by the compile pipeline
// after the checker.
#include "check/check.h"

// The eighteen network builtins. os_service_bits and os_service_ids both loop over this one list,
// so a name added here is reported as OS_USE_NET with no other change.
const char* const NETWORK_BUILTIN_NAMES[18] = {
    "net_listen", "net_listen6", "net_accept", "net_connect", "net_connect6", "net_dup",
    "net_accept_wait", "net_accept_wait_signal", "net_read", "net_try_read", "net_try_write",
    "net_set_timeout", "net_wait_readable", "net_udp_exchange", "net_udp_exchange6",
    "net_udp_exchange_timeout", "net_udp_exchange6_timeout", "net_random_u16",
};

// Gives each listed name exactly one OS_USE_* bit and any other name 0. For example, "read_dir"
// gives 1, "net_read" gives 2 and "print" gives 0.
static int64_t os_service_bits(const std::string& name) {
    if (name == "read_dir") return OS_USE_READ_DIR;
    for (const char* b : NETWORK_BUILTIN_NAMES)
        if (name == b) return OS_USE_NET;
    if (name == "clock_monotonic_ms") return OS_USE_CLOCK;
    if (name == "try_read_file_beneath") return OS_USE_READ_FILE_IN_DIR;
    return 0;
}

// The ids of the names os_service_bits answers for, with their bits; names
// the parser never met have no id and cannot be called.
static std::vector<std::pair<NameId, int64_t>> os_service_ids() {
    std::vector<std::pair<NameId, int64_t>> ids;
    auto add = [&](const char* name) {
        NameId id = find_name(name);
        // Names the parser never interned come back as NO_NAME and are dropped, so the list can be
        // empty.
        if (id != NO_NAME) ids.push_back({id, os_service_bits(name)});
    };
    add("read_dir");
    for (const char* b : NETWORK_BUILTIN_NAMES) add(b);
    add("clock_monotonic_ms");
    add("try_read_file_beneath");
    return ids;
}

int64_t uses_os_service_builtin(int64_t n, const NodeList& nodes) {
    std::vector<std::pair<NameId, int64_t>> ids = os_service_ids();
    // With no ids no call can match, so the walk is skipped.
    if (ids.empty()) return 0;
    int64_t mask = 0;
    std::vector<int64_t> todo{n};
    while (!todo.empty()) {
        int64_t i = todo.back();
        todo.pop_back();
        // Child indices outside the record list are skipped, not read.
        if (i < 0 || i >= int64_t(nodes.size())) continue;
        const NodeRec& r = nodes.recs[size_t(i)];
        if (r.kind == NODE_CALL)
            for (const auto& [id, bits] : ids)
                if (r.name == id) mask |= bits;
        // A record's children are kid_index[kid_start of this record .. kid_start of the next
        // record]. The last record runs to the end of kid_index.
        uint32_t end = size_t(i) + 1 < nodes.recs.size() ? nodes.recs[size_t(i) + 1].kid_start
                                                          : uint32_t(nodes.kid_index.size());
        todo.insert(todo.end(), nodes.kid_index.begin() + r.kid_start, nodes.kid_index.begin() + end);
    }
    return mask;
}

// Scans every record of the program, not a subtree, and stops at the first matching call.
int64_t program_calls_builtin(const std::string& b, const NodeList& nodes) {
    if (is_program_function(b)) return 0;
    NameId id = find_name(b);
    if (id == NO_NAME) return 0;
    for (const NodeRec& r : nodes.recs)
        if (r.kind == NODE_CALL && r.name == id) return 1;
    return 0;
}
