// The checker's builtin vocabulary: name sets and argument counts.
#include "check/check.h"

// is_builtin searches this table in order. Its length is fixed by CHECKER_BUILTIN_COUNT in
// check.h, so an added name needs that count raised.
const char* const CHECKER_BUILTIN_NAMES[CHECKER_BUILTIN_COUNT] = {
    "aesni_encrypt_blocks", "xor_bytes16_at", "ghash_table_rows_xor_window", "clmul64", "clmul64x3", "sar64",
    "load64le", "load64be", "store64be", "xor_bytes3", "gcm_counter_blocks", "umul128", "die", "exit",
    "read_file", "write_file", "len", "byte_at", "str", "rune", "int", "u8", "bytes", "buffer", "open",
    "try_open", "try_close", "try_read_file", "write", "close", "is_open", "try_read_file_beneath", "poke",
    "outb", "push", "pop", "get", "set", "has", "key_at", "value_at", "append_u8", "append_bytes", "args",
    "print", "mem_live", "mem_peak", "disk_byte", "disk_set_byte", "read_dir", "net_listen", "net_listen6",
    "net_accept", "net_connect", "net_connect6", "net_dup", "net_accept_wait", "net_accept_wait_signal",
    "net_read", "net_try_read", "net_try_write", "net_set_timeout", "net_wait_readable", "net_udp_exchange",
    "net_udp_exchange6", "net_udp_exchange_timeout", "net_udp_exchange6_timeout", "net_random_u16",
    "clock_monotonic_ms", "task_mark", "task_pending", "task_join_last", "task_join_any", "task_any_ready",
    "bytes_ptr", "file_fd", "string_from_bytes", "clone",
};

// poke and outb are unsafe like poke8: they write to memory and ports.
static const char* const UNSAFE_BUILTIN_NAMES[] = {
    "peek8", "peek64", "poke8", "poke64", "bytes_ptr", "file_fd", "syscall", "poke", "outb",
};

// Every name here is also in CHECKER_BUILTIN_NAMES. is_container_method only answers membership.
static const char* const CONTAINER_METHOD_NAMES[] = {
    "push", "pop", "get", "set", "has", "key_at", "value_at", "append_u8", "append_bytes",
};

// The empty string is listed, so is_spawnable_type("") is true along with the five named types.
static const char* const SPAWNABLE_PARAM_TYPES[] = {"", "int", "bool", "string", "rune", "file"};

struct BuiltinArity {
    const char* name;
    int64_t count;
};

// Entries are grouped by argument count, and builtin_arity returns the first match. Names with no
// entry, such as "syscall" or "peek8", get -1, and check_builtin_arity skips them. net_listen,
// net_listen6, net_connect and net_connect6 are listed with 1 but also accept 2.
static const BuiltinArity BUILTIN_ARITY[] = {
    {"net_random_u16", 0}, {"args", 0}, {"mem_live", 0}, {"mem_peak", 0}, {"clock_monotonic_ms", 0},
    {"task_mark", 0},

    {"die", 1}, {"exit", 1}, {"read_file", 1}, {"len", 1}, {"str", 1}, {"rune", 1}, {"int", 1}, {"u8", 1},
    {"bytes", 1}, {"buffer", 1}, {"close", 1}, {"try_close", 1}, {"try_read_file", 1}, {"is_open", 1},
    {"pop", 1}, {"print", 1}, {"read_dir", 1}, {"net_listen", 1}, {"net_listen6", 1}, {"net_accept", 1},
    {"net_connect", 1}, {"net_connect6", 1}, {"net_dup", 1}, {"clone", 1}, {"task_pending", 1},
    {"task_join_last", 1}, {"task_join_any", 1}, {"task_any_ready", 1},

    {"aesni_encrypt_blocks", 2}, {"sar64", 2}, {"load64le", 2}, {"load64be", 2}, {"write_file", 2},
    {"open", 2}, {"try_open", 2}, {"try_read_file_beneath", 2}, {"write", 2}, {"byte_at", 2}, {"poke", 2},
    {"outb", 2}, {"push", 2}, {"get", 2}, {"has", 2}, {"key_at", 2}, {"value_at", 2}, {"append_u8", 2},
    {"append_bytes", 2}, {"net_read", 2}, {"net_try_read", 2}, {"net_try_write", 2}, {"net_set_timeout", 2},
    {"net_accept_wait", 2}, {"disk_byte", 2},

    {"xor_bytes16_at", 3}, {"clmul64", 3}, {"store64be", 3}, {"gcm_counter_blocks", 3},
    {"net_wait_readable", 3}, {"net_accept_wait_signal", 3}, {"set", 3}, {"disk_set_byte", 3},

    {"xor_bytes3", 4}, {"umul128", 4}, {"net_udp_exchange", 4}, {"net_udp_exchange6", 4},

    {"net_udp_exchange_timeout", 5}, {"net_udp_exchange6_timeout", 5},

    {"clmul64x3", 7}, {"ghash_table_rows_xor_window", 7},
};

// Exact, case-sensitive comparison against each table entry in turn. The three predicates below
// work the same way.
bool is_builtin(const std::string& name) {
    for (const char* b : CHECKER_BUILTIN_NAMES)
        if (name == b) return true;
    return false;
}

bool is_unsafe_builtin(const std::string& name) {
    for (const char* b : UNSAFE_BUILTIN_NAMES)
        if (name == b) return true;
    return false;
}

bool is_container_method(const std::string& name) {
    for (const char* b : CONTAINER_METHOD_NAMES)
        if (name == b) return true;
    return false;
}

bool is_spawnable_type(const std::string& t) {
    for (const char* b : SPAWNABLE_PARAM_TYPES)
        if (t == b) return true;
    return false;
}

// -1 marks a name with no entry. Every listed count is 0 or more, so the sign tells the two cases
// apart.
int64_t builtin_arity(const std::string& name) {
    for (const BuiltinArity& a : BUILTIN_ARITY)
        if (name == a.name) return a.count;
    return -1;
}

void check_builtin_arity(const std::string& name, int64_t count) {
    int64_t expected = builtin_arity(name);
    // An unlisted name passes here whatever the count.
    if (expected < 0) return;
    bool two_form = name == "net_listen" || name == "net_listen6" || name == "net_connect" || name == "net_connect6";
    // Only an exact count of 2 lifts the expected count of the two-form builtins. net_connect with
    // 2 arguments passes, but with 3 it fails saying it expects 1.
    if (two_form && count == 2) expected = 2;
    if (count == expected) return;
    check_fail("'" + name + "' expects " + std::to_string(expected) + " argument(s)" + in_fn());
}
