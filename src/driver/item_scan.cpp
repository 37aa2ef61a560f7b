/*
 * Fills program_shape from the parsed program before checking. It records flags for what the
 * Windows target must import, each function's code label and return-type facts, which function the
 * image enters through, and whether the memory-mapped peek and poke builtins are used. scan_items
 * must run before decide_program_shape, which reads the labels it creates. Extern functions get no
 * label, so they can never be the entry.
 */
#include "base/base.h"
#include "codegen/lir/lir.h"
#include "driver/driver.h"
#include "os/os.h"
#include "libtools/libtools.h"
#include "types/types.h"

// Any call whose name_id find_function does not resolve counts, so a user or extern function with
// a builtin's name hides that builtin from the scans below.
bool is_builtin_call(const Node& node) {
    return node.kind == NODE_CALL && !find_function(node.name_id);
}

// Clears the four flags, then sets them from call nodes. The signal and DNS-file flags are set by
// name before the builtin test, so a user function with one of those names also turns them on.
void scan_windows_need_flags(const NodeList& nodes) {
    ProgramShape& ps = program_shape;
    ps.NEED_NET = 0;
    ps.WIN_NEED_SOCKETS = 0;
    ps.WIN_NEED_SIGNALS = 0;
    ps.WIN_NEED_DNS_FILES = 0;
    static const char* const socket_builtins[] = {
        "net_listen", "net_connect", "net_accept", "net_read", "net_try_write", "net_listen6", "net_connect6",
        "net_wait_readable", "net_try_read", "net_set_timeout", "net_udp_exchange", "net_udp_exchange6",
        "net_udp_exchange_timeout", "net_udp_exchange6_timeout", "net_accept_wait", "net_accept_wait_signal"};
    for (size_t i = 0; i < nodes.size(); i++) {
        const Node& node = nodes[i];
        if (node.kind != NODE_CALL) continue;
        const std::string& n = node.name;
        if (n == "net_accept_wait_signal") ps.WIN_NEED_SIGNALS = 1;
        if (n == "net_dns_ipv4_system" || n == "net_dns_ipv6_system") ps.WIN_NEED_DNS_FILES = 1;
        if (!is_builtin_call(node)) continue;
        // Only a seven-kid syscall whose first kid is the integer literal 289 counts; a number
        // computed at run time is not seen.
        if (n == "syscall" && node.kids.size() == 7) {
            const Node& first = nodes[node.kids[0]];
            if (first.kind == NODE_INT && first.value == 289) ps.WIN_NEED_SIGNALS = 1;
        }
        if (n == "net_random_u16") ps.NEED_NET = 1;
        for (const char* s : socket_builtins) {
            if (n == s) {
                ps.NEED_NET = 1;
                ps.WIN_NEED_SOCKETS = 1;
            }
        }
    }
}

// The return index is taken before the push, so the first function gets 0 and the second 1. An
// empty return type also marks the function as returning nothing.
void scan_items(const std::vector<FnRecord>& functions) {
    ProgramShape& ps = program_shape;
    for (const FnRecord& f : functions) {
        if (!map_has(program_tables.EXTERN_LIBS, f.name)) map_set(ps.FN_LABEL, f.name, new_label(code_buffer.labels));
        map_set(ps.FN_RETURNS_STRING, f.name, int64_t(f.return_type == "string" ? 1 : 0));
        map_set(ps.FN_RETURN_CODE, f.name, type_code(f.return_type));
        map_set(ps.FN_RETURN_INDEX, f.name, int64_t(ps.FN_RETURN_TYPES.size()));
        ps.FN_RETURN_TYPES.push_back(f.return_type);
        if (f.return_type.empty()) map_set(ps.FN_RETURNS_NOTHING, f.name, int64_t(1));
    }
}

void decide_program_shape(const std::vector<FnRecord>& functions, const std::string& output_path) {
    ProgramShape& ps = program_shape;
    ModeFlags& m = mode_flags;
    const ProgramTables& pt = program_tables;
    if (map_has(pt.EXTERN_LIBS, "main")) die("veskc: extern declaration cannot be the program entry point");
    // With no main and no shared word, any non-extern pub function turns the output into a shared
    // library. On macos-x86-64 this does not happen, and the run ends below for lack of main.
    if (m.OUTPUT_SHARED == 0 && !map_has(ps.FN_LABEL, "main")) {
        bool has_pub = false;
        for (const FnRecord& f : functions)
            if (!map_has(pt.EXTERN_LIBS, f.name) && f.is_pub == 1) has_pub = true;
        if (has_pub && !m.TARGET_MACOS_X64) {
            // A bare image cannot be a shared library.
            if (m.TARGET_BARE) die("veskc: conflicting target words");
            m.OUTPUT_SHARED = 1;
            // Only the Linux form zeroes IMAGE_BASE; the bases that the macOS arm64 and Windows
            // words set are kept.
            if (!m.TARGET_MACOS_ARM64 && !m.TARGET_WINDOWS) m.IMAGE_BASE = 0;
            m.SHARED_OUTPUT_NAME = output_path;
            library_output_names();
        }
    }
    if (m.OUTPUT_SHARED == 1 && m.TARGET_WINDOWS) m.OUTPUT_SHARED_WINDOWS = 1;
    // When main exists it is always the entry, even for a shared library.
    if (map_has(ps.FN_LABEL, "main")) {
        ps.ENTRY_LABEL = map_get(ps.FN_LABEL, "main", int64_t(-1));
        return;
    }
    // Without main, a shared library enters at the first non-extern function in the functions
    // list.
    if (m.OUTPUT_SHARED == 1) {
        for (const FnRecord& f : functions) {
            if (!map_has(pt.EXTERN_LIBS, f.name)) {
                ps.ENTRY_LABEL = map_get(ps.FN_LABEL, f.name, int64_t(-1));
                return;
            }
        }
        die("veskc: shared library has no function");
    }
    die("veskc: program without 'fn main'");
}

void gate_mmio_builtins(const NodeList& nodes) {
    // Only a node whose name is one of the four can matter, and every node
    // name was interned by the parser: a program that never spells them is
    // done without a walk.
    NameId mmio[4] = {find_name("peek8"), find_name("peek64"), find_name("poke8"), find_name("poke64")};
    if (mmio[0] == NO_NAME && mmio[1] == NO_NAME && mmio[2] == NO_NAME && mmio[3] == NO_NAME) return;
    for (size_t i = 0; i < nodes.size(); i++) {
        NameId id = nodes.recs[i].name;
        if (id != mmio[0] && id != mmio[1] && id != mmio[2] && id != mmio[3]) continue;
        const Node& node = nodes[i];
        if (!is_builtin_call(node)) continue;
        const std::string& n = node.name;
        if (n != "peek8" && n != "peek64" && n != "poke8" && n != "poke64") continue;
        // When the target has the window, each builtin use sets USES_MMIO; otherwise the first
        // such call ends the run.
        if (!target_has_mmio_window())
            die("veskc: check: '" + n + "' is not available on the Windows " +
                "target: the window is a fixed-address mapping, and there is no " +
                "address the OS will hand out at 0x1000");
        program_shape.USES_MMIO = 1;
    }
}
