/*
 * Tests the passes that shape a program after parsing. scan_items fills program_shape's
 * per-function tables: labels, return string flag, return code, return type text and the no-return
 * set. decide_program_shape then uses those tables together with the output name and the mode
 * flags to pick the entry label and choose between executable and shared-library output, exiting
 * with a message on contradictions. scan_windows_need_flags and gate_mmio_builtins walk the node
 * table for calls to builtin names. Each test parses into program_tables first, and scan_items
 * must run before decide_program_shape.
 */
#include <gtest/gtest.h>

#include "../front/test_support.h"
#include "libtools/libtools.h"

TEST(ProgramShape, ItemScanTables) {
    parse_source("fn a() -> string { return \"s\"; }\nextern fn e(x: int) -> Option[int] from \"libx.so\";\n"
                 "fn main() {}\n");
    scan_items(program_tables.functions);
    const ProgramShape& ps = program_shape;
    EXPECT_TRUE(map_has(ps.FN_LABEL, "a"));
    EXPECT_FALSE(map_has(ps.FN_LABEL, "e"));  // extern functions get no code
    EXPECT_EQ(map_get(ps.FN_LABEL, "main", int64_t(-1)), 1);
    EXPECT_EQ(code_buffer.labels, (std::vector<int64_t>{-1, -1}));
    EXPECT_EQ(map_get(ps.FN_RETURNS_STRING, "a", int64_t(-1)), 1);
    EXPECT_EQ(map_get(ps.FN_RETURNS_STRING, "e", int64_t(-1)), 0);
    // An extern's declared return type is still recorded as a type code, even though it gets no
    // label.
    EXPECT_EQ(map_get(ps.FN_RETURN_CODE, "e", int64_t(-1)), type_code("Option[int]"));
    // main declares no return type, and its code is 0.
    EXPECT_EQ(map_get(ps.FN_RETURN_CODE, "main", int64_t(-1)), 0);
    // Unlike the label table, this list holds every function, extern ones included, in source
    // order. An empty text stands for no declared type, so main's index is 2.
    EXPECT_EQ(ps.FN_RETURN_TYPES, (std::vector<std::string>{"string", "Option[int]", ""}));
    EXPECT_EQ(map_get(ps.FN_RETURN_INDEX, "main", int64_t(-1)), 2);
    EXPECT_TRUE(map_has(ps.FN_RETURNS_NOTHING, "main"));
    EXPECT_FALSE(map_has(ps.FN_RETURNS_NOTHING, "a"));
    // With a main present and a plain output name, the program stays an executable whose entry is
    // main's label 1.
    decide_program_shape(program_tables.functions, "out");
    EXPECT_EQ(ps.ENTRY_LABEL, 1);
    EXPECT_EQ(mode_flags.OUTPUT_SHARED, 0);
}

TEST(ProgramShape, EntryLabelOfALibraryAndErrors) {
    parse_source("extern fn e() from \"libx.so\";\nfn helper() {}\npub fn api() {}\n");
    scan_items(program_tables.functions);
    // With no main and a public function present, a .so output name switches to shared output with
    // image base 0 and keeps the name as given.
    decide_program_shape(program_tables.functions, "out/libdemo.so");
    EXPECT_EQ(mode_flags.OUTPUT_SHARED, 1);
    EXPECT_EQ(mode_flags.IMAGE_BASE, 0u);
    EXPECT_EQ(mode_flags.SHARED_OUTPUT_NAME, "out/libdemo.so");
    EXPECT_EQ(program_shape.ENTRY_LABEL, map_get(program_shape.FN_LABEL, "helper", int64_t(-1)));  // first, public or not
    // Windows keeps its image base and takes the DLL form.
    parse_source("pub fn api() {}\n");
    mode_flags.TARGET_WINDOWS = 1;
    mode_flags.IMAGE_BASE = 0x140000000;
    scan_items(program_tables.functions);
    decide_program_shape(program_tables.functions, "demo.dll");
    EXPECT_EQ(mode_flags.OUTPUT_SHARED_WINDOWS, 1);
    EXPECT_EQ(mode_flags.IMAGE_BASE, 0x140000000u);
    // macOS x86-64 never takes the automatic library mode.
    parse_source("pub fn api() {}\n");
    mode_flags.TARGET_MACOS_X64 = 1;
    scan_items(program_tables.functions);
    // EXPECT_EXIT runs the call in a death-test child process, so whatever it changes there does
    // not reach the later parts of this test.
    EXPECT_EXIT(decide_program_shape(program_tables.functions, "x"), testing::ExitedWithCode(1),
                "veskc: program without 'fn main'");
    // A main that is only an extern declaration is rejected as the entry point.
    parse_source("extern fn main() from \"libx.so\";\n");
    scan_items(program_tables.functions);
    EXPECT_EXIT(decide_program_shape(program_tables.functions, "x"), testing::ExitedWithCode(1),
                "veskc: extern declaration cannot be the program entry point");
    parse_source("extern fn e() from \"libx.so\";\n");
    // Shared output is forced here, but the only function is an extern, so nothing could be
    // exported or entered.
    mode_flags.OUTPUT_SHARED = 1;
    scan_items(program_tables.functions);
    EXPECT_EXIT(decide_program_shape(program_tables.functions, "x"), testing::ExitedWithCode(1),
                "veskc: shared library has no function");
    parse_source("pub fn api() {}\n");
    mode_flags.TARGET_BARE = 1;
    scan_items(program_tables.functions);
    EXPECT_EXIT(decide_program_shape(program_tables.functions, "x"), testing::ExitedWithCode(1),
                "veskc: conflicting target words");
}

TEST(ProgramShape, CheckModeTakesTheLibraryShape) {
    reset_compiler_state();
    mode_flags.CHECK_ONLY = 1;
    // In check-only mode with an empty output name, a program without main still compiles (result
    // 0) and takes the library shape. The output name stays empty, and the entry is the first
    // function, helper.
    EXPECT_EQ(compile_program("fn helper() -> int { return 1; }\npub fn api() -> int { return helper(); }\n", ""), 0);
    EXPECT_EQ(mode_flags.OUTPUT_SHARED, 1);
    EXPECT_EQ(mode_flags.IMAGE_BASE, 0u);
    EXPECT_EQ(mode_flags.SHARED_OUTPUT_NAME, "");
    EXPECT_EQ(program_shape.ENTRY_LABEL, map_get(program_shape.FN_LABEL, "helper", int64_t(-1)));
}

TEST(ProgramShape, WindowsNeedFlags) {
    struct Case {
        const char* body;
        int64_t net, sockets, signals, dns;
    } cases[] = {
        {"syscall(289, 1, 2, 3, 4, 5, 6);", 0, 0, 1, 0},
        {"syscall(289, 1, 2, 3, 4, 5);", 0, 0, 0, 0},
        {"let n = 289; syscall(n, 1, 2, 3, 4, 5, 6);", 0, 0, 0, 0},
        {"net_random_u16();", 1, 0, 0, 0},
        {"net_listen(1);", 1, 1, 0, 0},
        {"net_udp_exchange6_timeout(1);", 1, 1, 0, 0},
        {"net_accept_wait_signal(1);", 1, 1, 1, 0},
        {"net_dns_ipv6_system(1);", 0, 0, 0, 1},
        {"net_dup(1);", 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        parse_source(std::string("fn main() { ") + c.body + " }");
        // Each loop pass parses a fresh program and checks all four flags after the scan, so one
        // case's flags must not carry into the next.
        scan_windows_need_flags(program_tables.nodes);
        const ProgramShape& ps = program_shape;
        EXPECT_EQ(ps.NEED_NET, c.net) << c.body;
        EXPECT_EQ(ps.WIN_NEED_SOCKETS, c.sockets) << c.body;
        EXPECT_EQ(ps.WIN_NEED_SIGNALS, c.signals) << c.body;
        EXPECT_EQ(ps.WIN_NEED_DNS_FILES, c.dns) << c.body;
    }
    // User functions of those names: net_listen no longer counts, the DNS name still does.
    parse_source("fn net_listen(a: int) {}\nfn net_dns_ipv4_system(a: int) {}\n"
                 "fn main() { net_listen(1); net_dns_ipv4_system(1); }");
    // A program function named net_listen shadows the builtin, so NEED_NET stays 0. The DNS name
    // is still counted even though the program defines it too.
    scan_windows_need_flags(program_tables.nodes);
    EXPECT_EQ(program_shape.NEED_NET, 0);
    EXPECT_EQ(program_shape.WIN_NEED_DNS_FILES, 1);
}

TEST(ProgramShape, MmioGate) {
    // A poke8 call inside an unsafe block marks the program as using MMIO.
    parse_source("fn main() { unsafe { poke8(1, 2); } }");
    gate_mmio_builtins(program_tables.nodes);
    EXPECT_EQ(program_shape.USES_MMIO, 1);
    parse_source("fn main() { let x = peek64(8); }");
    mode_flags.TARGET_MACOS_X64 = 1;
    // The peek64 call makes the check exit with status 1 and the message shown, on the target
    // flags set at this point.
    EXPECT_EXIT(gate_mmio_builtins(program_tables.nodes), testing::ExitedWithCode(1),
                "veskc: check: 'peek64' is not available on the Windows target: the window is a fixed-address "
                "mapping, and there is no address the OS will hand out at 0x1000");
    parse_source("fn peek8(a: int) -> int { return a; }\nfn main() { let x = peek8(8); }");
    mode_flags.TARGET_WINDOWS = 1;
    gate_mmio_builtins(program_tables.nodes);  // a program function of that name is no builtin
    EXPECT_EQ(program_shape.USES_MMIO, 0);
}
