// The builtin section of the call rules: the ref gate, containers, memory,
// tasks, clone, files, network, target availability, disk and text
// builtins, then the arguments and the moves of close.
#include "check/check.h"

#include "base/base.h"

bool is_crypto_intrinsic(const std::string& name);

// Every call here tests the argument count before asking for argument i.
static int64_t arg_type(const Node& node, size_t i, const NodeList& nodes, const LocalsMap& locals) {
    return expr_type(node.kids[i], nodes, locals);
}

// The borrowed first argument of a container method.
static void check_container_ref(const Node& node, const NodeList& nodes, const LocalsMap& locals) {
    const std::string& b = node.name;
    const Node& first = nodes[size_t(node.kids[0])];
    // A field as first argument borrows a List field of a local struct and is accepted only by
    // push, pop, get and set; the struct must be declared and not moved, and the named field's
    // type must be a List.
    if (first.kind == NODE_FIELD) {
        if (b != "push" && b != "pop" && b != "get" && b != "set")
            check_fail("only List operations accept a field borrow: '" + b + "'");
        const Node& object = nodes[size_t(first.kids[0])];
        if (object.kind != NODE_NAME) check_fail("a List field borrow needs a local struct" + in_fn());
        if (!is_declared_name(object.name, locals)) fail_undefined_variable(object.name);
        int64_t t = type_base(lookup_var_slot(locals, object.name));
        if (t < 2) check_fail("field borrow of a value that is not a struct" + in_fn());
        if (is_moved(object.name)) check_fail("use of moved value '" + object.name + "'");
        const StructRecord& rec = struct_by_index(t - 1);
        int64_t fi = field_index(t - 1, first.name);
        if (!is_list_type(rec.field_types[size_t(fi)])) check_fail("field '" + first.name + "' is not a List" + in_fn());
        return;
    }
    // Otherwise the borrowed first argument must be a declared variable name.
    if (first.kind != NODE_NAME) check_fail("container 'ref' requires a variable: '" + b + "'");
    if (!is_declared_name(first.name, locals)) fail_undefined_variable(first.name);
}

static void check_container_and_task_rules(const Node& node, const NodeList& nodes, const LocalsMap& locals) {
    const std::string& b = node.name;
    size_t count = node.kids.size();
    if (is_container_method(b)) {
        // node.value holds the call's ref marking: a container method needs at least one argument
        // and a value of exactly 1, and every other builtin needs 0.
        if (count < 1 || node.value != 1)
            check_fail("container operation requires 'ref' on the first argument only: '" + b + "'");
        check_container_ref(node, nodes, locals);
    } else if (node.value != 0) {
        check_fail("'" + b + "' does not accept 'ref' arguments");
    }
}

static void check_memory_task_clone(const Node& node, const NodeList& nodes, const LocalsMap& locals) {
    const std::string& b = node.name;
    size_t count = node.kids.size();
    // The remaining rules here fix argument counts or types that the later groups do not cover.
    if ((b == "mem_live" || b == "mem_peak") && count != 0) check_fail("'" + b + "' takes no arguments");
    // A task builtin without its argument is left to the arity rule.
    if ((b == "task_pending" || b == "task_join_last" || b == "task_join_any" || b == "task_any_ready") && count >= 1 &&
        arg_type(node, 0, nodes, locals) != TC_INT)
        check_fail(b + " expects an int task mark");
    if (b == "clone" && count != 1) check_fail("clone expects exactly one argument");
    // string_from_bytes has no entry in the arity table; its argument rule
    // keeps code generation from reading arguments that are not there.
    if (b == "string_from_bytes" &&
        (count != 2 || arg_type(node, 0, nodes, locals) != TC_BYTES || arg_type(node, 1, nodes, locals) != TC_INT))
        check_fail("string_from_bytes expects (bytes, length)");
}

// Wrong counts for open, write, close and is_open fail here; the typed checks run only when the
// count fits, leaving other counts to check_builtin_arity. close also accepts a user resource, and
// the closed handle must be a plain variable so check_builtin_tail can mark it moved.
void check_file_builtin(int64_t n, const NodeList& nodes, const LocalsMap& locals) {
    const Node& node = nodes[size_t(n)];
    const std::string& b = node.name;
    size_t count = node.kids.size();
    if (b == "open" && count != 2) check_fail("open expects two arguments");
    if (b == "write" && count != 2) check_fail("write expects two arguments");
    if ((b == "close" || b == "is_open") && count != 1) check_fail("'" + b + "' expects one argument");
    if ((b == "close" || b == "try_close" || b == "is_open") && count == 1) {
        int64_t t = arg_type(node, 0, nodes, locals);
        if (t != TC_FILE && !(b == "close" && is_resource_code(t)))
            check_fail("'" + b + "' expects a file handle" + in_fn());
        if (nodes[size_t(node.kids[0])].kind != NODE_NAME)
            check_fail("'" + b + "' requires a handle variable, not an expression," + in_fn());
    }
    if (b == "try_read_file" && count == 1 && arg_type(node, 0, nodes, locals) != TC_STRING)
        check_fail("try_read_file expects a string path" + in_fn());
    if (b == "try_read_file_beneath" && count == 2 &&
        (arg_type(node, 0, nodes, locals) != TC_STRING || arg_type(node, 1, nodes, locals) != TC_STRING))
        check_fail("try_read_file_beneath expects (string, string)" + in_fn());
    if ((b == "open" || b == "try_open") && count == 2 &&
        (arg_type(node, 0, nodes, locals) != TC_STRING || arg_type(node, 1, nodes, locals) != TC_STRING))
        check_fail(b + " expects (string, string)");
    if (b == "read_dir" && count == 1 && arg_type(node, 0, nodes, locals) != TC_STRING)
        check_fail("read_dir expects a string path" + in_fn());
}

// One row of the network argument table: up to two builtin names sharing a rule, the argument
// count it applies to and one type letter per argument.
struct NetRule {
    const char* names[2];
    size_t count;
    const char* kinds;  // i int, b bytes, f file, w string or bytes
    const char* message;  // "{b}" stands for the called name
};

// A name may appear in rows for different counts: net_listen with one argument needs an int port,
// with two it needs bytes then an int.
static const NetRule NET_RULES[] = {
    {{"net_listen", "net_connect"}, 1, "i", "{b} expects a port"},
    {{"net_listen", "net_connect"}, 2, "bi", "{b} expects (IPv4 bytes, port)"},
    {{"net_listen6", "net_connect6"}, 2, "bi", "{b} expects (IPv6 bytes[16], port)"},
    {{"net_accept", ""}, 1, "f", "net_accept expects a listener handle"},
    {{"net_dup", ""}, 1, "f", "net_dup expects a file handle"},
    {{"net_wait_readable", ""}, 3, "ffi", "net_wait_readable expects (listener, control listener, timeout ms)"},
    {{"net_accept_wait", ""}, 2, "ff", "net_accept_wait expects two listener handles"},
    {{"net_accept_wait_signal", ""}, 3, "ffi",
     "net_accept_wait_signal expects (listener, control listener, signal fd)"},
    {{"net_read", "net_try_read"}, 2, "fi", "{b} expects (handle, max)"},
    {{"net_try_write", ""}, 2, "fw", "net_try_write expects (file, string or bytes)"},
    {{"net_set_timeout", ""}, 2, "fi", "net_set_timeout expects (file, milliseconds)"},
    {{"net_udp_exchange", ""}, 4, "bibi", "net_udp_exchange expects (IPv4 bytes, port, payload, max)"},
    {{"net_udp_exchange6", ""}, 4, "bibi", "net_udp_exchange6 expects (IPv6 bytes, port, payload, max)"},
    {{"net_udp_exchange_timeout", "net_udp_exchange6_timeout"}, 5, "bibii",
     "{b} expects (address bytes, port, payload bytes, max, timeout_ms)"},
};

// Every row is tried; a row whose names or count do not fit the call is skipped, so a count that
// matches no row is left to the arity table. The first argument that does not match its letter
// fails with the row's message, {b} replaced by the called name.
void check_network_builtin(int64_t n, const NodeList& nodes, const LocalsMap& locals) {
    const Node& node = nodes[size_t(n)];
    for (const NetRule& r : NET_RULES) {
        if (node.name != r.names[0] && node.name != r.names[1]) continue;
        if (node.kids.size() != r.count) continue;
        for (size_t i = 0; i < r.count; i++) {
            int64_t t = arg_type(node, i, nodes, locals);
            char k = r.kinds[i];
            bool ok = (k == 'i' && t == TC_INT) || (k == 'b' && t == TC_BYTES) || (k == 'f' && t == TC_FILE) ||
                      (k == 'w' && (t == TC_STRING || t == TC_BYTES));
            if (!ok) {
                std::string m = r.message;
                size_t at = m.find("{b}");
                if (at != std::string::npos) m.replace(at, 3, node.name);
                check_fail(m + in_fn());
            }
        }
    }
}

// Builtins that check_builtin_tail refuses when TARGET_BARE is 1.
static const char* const BARE_REFUSED[] = {
    "open", "try_open", "read_file", "write_file", "try_read_file", "write", "try_read_file_beneath", "close",
    "try_close", "is_open", "read_dir", "net_listen", "net_accept", "net_listen6", "net_connect", "net_connect6",
    "net_read", "net_dup", "net_accept_wait", "net_accept_wait_signal", "net_try_read", "net_try_write",
    "net_set_timeout", "net_wait_readable", "net_udp_exchange", "net_udp_exchange6", "net_udp_exchange_timeout",
    "net_udp_exchange6_timeout", "net_random_u16",
};

// Order matters: struct literal arguments, the literal rune range, target availability and disk
// arguments come first, then check_builtin_arity, per-builtin argument types, push, set and Map
// key rules, the argument expressions themselves, and last the move made by close.
void check_builtin_tail(int64_t n, const NodeList& nodes, const LocalsMap& locals) {
    const Node& node = nodes[size_t(n)];
    const std::string& b = node.name;
    size_t count = node.kids.size();
    // Only push and set may take a struct literal directly as an argument.
    if (b != "push" && b != "set")
        for (int64_t a : node.kids)
            if (nodes[size_t(a)].kind == NODE_STRUCT_LIT)
                check_fail("a struct literal argument is only accepted by push and set; bind it with let" + in_fn());
    // A literal rune must be a Unicode scalar value: at most 0x10FFFF and outside the surrogates
    // 0xD800 to 0xDFFF; the unsigned cast also refuses negatives, since -1 becomes 2^64-1.
    if (b == "rune" && count == 1) {
        const Node& a = nodes[size_t(node.kids[0])];
        if (a.kind == NODE_INT && (uint64_t(a.value) > 0x10FFFF || (a.value >= 0xD800 && a.value <= 0xDFFF)))
            check_fail("rune out of range" + in_fn());
    }
    if (b == "str" && count == 1 && arg_type(node, 0, nodes, locals) == TC_F64)
        check_fail("str() of an f64 is not in the subset; use print" + in_fn());
    if (b == "exit" && count == 1 && arg_type(node, 0, nodes, locals) != TC_INT)
        check_fail("exit expects an int code" + in_fn());
    if (b == "write" && count == 2 && arg_type(node, 0, nodes, locals) != TC_FILE)
        check_fail("write expects a file handle" + in_fn());
    // On the bare target the filesystem and network builtins and clock_monotonic_ms are refused;
    // on any other target disk_byte and disk_set_byte are refused instead.
    if (mode_flags.TARGET_BARE == 1) {
        for (const char* r : BARE_REFUSED)
            if (b == r)
                check_fail("'" + b +
                           "' needs a filesystem, which this bare-metal target does not have; use disk_byte/disk_set_byte "
                           "on '" +
                           checker_state.CUR_FN_NAME + "'");
        if (b == "clock_monotonic_ms") check_fail("clock_monotonic_ms requires the Linux host target");
    } else if (b == "disk_byte" || b == "disk_set_byte") {
        check_fail("'" + b + "' is only available on the bare-metal target (here, use the file builtins)" + in_fn());
    }
    if (b == "disk_byte" && count == 2)
        for (size_t i = 0; i < 2; i++)
            if (arg_type(node, i, nodes, locals) != TC_INT)
                check_fail("disk_byte expects (sector: int, offset: int)" + in_fn());
    if (b == "disk_set_byte" && count == 3)
        for (size_t i = 0; i < 3; i++)
            if (arg_type(node, i, nodes, locals) != TC_INT)
                check_fail("disk_set_byte expects (sector: int, offset: int, value: int)" + in_fn());
    // Arity comes after the target rules, so a builtin refused for the target reports that message
    // even with a wrong count.
    check_builtin_arity(b, int64_t(count));
    if (b == "len" && count == 1) {
        int64_t t = arg_type(node, 0, nodes, locals);
        // len accepts string, bytes, List, Map, array and Buf arguments.
        if (t != TC_STRING && t != TC_BYTES && t != TC_LIST && t != TC_MAP && t != TC_ARRAY && t != TC_BUF)
            check_fail("len expects a string, bytes, container or array" + in_fn());
    }
    if (b == "byte_at" && count == 2 &&
        (arg_type(node, 0, nodes, locals) != TC_STRING || arg_type(node, 1, nodes, locals) != TC_INT))
        check_fail("byte_at expects (string, int)");
    if (b == "append_bytes" && count == 2) {
        int64_t t = arg_type(node, 1, nodes, locals);
        if (t != TC_STRING)
            check_fail("append_bytes takes a string as its second argument, got '" + type_kind_name(t) +
                       "': append the text directly, append_bytes(ref b, \"ab\")" + in_fn());
    }
    // push and set are handed on only with their exact counts; other counts have already failed
    // the arity check or pass untouched.
    if (b == "push" && count == 2) check_push(n, nodes, locals);
    if (b == "set" && count == 3) check_set(n, nodes, locals);
    if (b == "has" && count == 2) check_map_key_string(node.kids[1], nodes, locals);
    // get's key is checked as a Map key only when its first argument is a Map.
    if (b == "get" && count == 2 && expr_is_map(node.kids[0], nodes, locals))
        check_map_key_string(node.kids[1], nodes, locals);
    for (int64_t a : node.kids) check_expr(a, nodes, locals);
    // A named handle given to close or try_close is marked moved only after the argument
    // expressions have been checked.
    if ((b == "close" || b == "try_close") && count == 1 && nodes[size_t(node.kids[0])].kind == NODE_NAME)
        mark_moved(nodes[size_t(node.kids[0])].name);
}

// Crypto intrinsics take their own rule in place of the ref and container rule; every call then
// passes the remaining four groups in this order.
void check_builtin_call(int64_t n, const NodeList& nodes, const LocalsMap& locals) {
    const Node& node = nodes[size_t(n)];
    if (is_crypto_intrinsic(node.name))
        check_crypto_intrinsic(n, nodes, locals);
    else
        check_container_and_task_rules(node, nodes, locals);
    check_memory_task_clone(node, nodes, locals);
    check_file_builtin(n, nodes, locals);
    check_network_builtin(n, nodes, locals);
    check_builtin_tail(n, nodes, locals);
}
