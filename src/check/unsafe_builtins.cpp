// Unsafe builtins and syscall.
#include "check/check.h"

#include "base/base.h"

// Checks calls to the unsafe builtins. Each call needs IN_UNSAFE and no enclosing parallel loop.
// The peek, poke and outb names then get argument counts, and bytes_ptr and file_fd get exactly
// one argument of bytes or file. syscall gets seven int or pointer arguments, and only on targets
// with Linux syscalls or on Windows. Every argument is passed to check_expr last, after these
// rules.
void check_unsafe_builtin(int64_t n, const NodeList& nodes, const LocalsMap& locals) {
    const CheckerState& s = checker_state;
    const Node& node = nodes[size_t(n)];
    const std::string& b = node.name;
    size_t count = node.kids.size();
    if (s.PARALLEL_DEPTH > 0) check_fail("calling '" + b + "' inside a parallel loop may perform unsafe operations");
    if (s.IN_UNSAFE == 0) check_fail("'" + b + "' is only allowed inside unsafe");
    if ((b == "peek8" || b == "peek64") && count != 1) check_fail("'" + b + "' expects one argument");
    if ((b == "poke8" || b == "poke64" || b == "poke" || b == "outb") && count != 2)
        check_fail("'" + b + "' expects two arguments");
    if (b == "bytes_ptr" || b == "file_fd") {
        if (count != 1) check_fail("'" + b + "' expects one argument");
        int64_t a = node.kids[0];
        int64_t t = expr_type(a, nodes, locals);
        if (b == "bytes_ptr") {
            if (t != TC_BYTES) check_fail("bytes_ptr expects bytes");
            // The bytes argument must be a name or a bytes view. A slice that yields a temporary,
            // not a view, has no lasting buffer to point into.
            if (nodes[size_t(a)].kind != NODE_NAME && !expr_is_bytes_view(a, nodes, locals, s.CUR_FN_NAME))
                check_fail("bytes_ptr needs a buffer or a view, not a temporary slice");
        } else if (t != TC_FILE) {
            check_fail("file_fd expects file");
        }
    }
    if (b == "syscall") {
        // Seven children are the syscall number followed by six argument registers.
        if (count != 7) check_fail("'syscall' expects the number and six arguments");
        if (node.value != 0) check_fail("'syscall' takes values and pointers, not 'ref'");
        if (!target_has_linux_syscalls() && mode_flags.TARGET_WINDOWS != 1)
            check_fail("'syscall' needs the Linux syscall ABI, which this bare-metal target does not have" + in_fn());
        for (size_t i = 0; i < count; i++) {
            int64_t t = expr_type(node.kids[i], nodes, locals);
            // The reported position is 1-based, so a bad syscall number itself is reported as
            // argument 1.
            if (t != TC_INT && t != TC_PTR) check_fail("syscall argument " + std::to_string(i + 1) + " must be int or ptr");
        }
    }
    for (int64_t a : node.kids) check_expr(a, nodes, locals);
}
