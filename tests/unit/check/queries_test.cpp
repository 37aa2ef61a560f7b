/*
 * Checks single checker queries on parsed programs. The queries cover the OS service bits of a
 * body, whether a builtin is called, type codes from names, the always-leaves predicates, the
 * spawn and target rules, message positions and builtin arity. Fatal cases run in a child process
 * through capture_fatal. Some tests change the parsed nodes or the mode flags between parsing and
 * check_program, to reach rules that a plain source cannot reach.
 */
#include <gtest/gtest.h>

#include "check_support.h"

// Finds the named function and returns the OS service bits its body uses, or -1 when no function
// has that name.
static int64_t os_bits_of(const std::string& fn) {
    for (const FnRecord& f : program_tables.functions)
        if (f.name == fn) return uses_os_service_builtin(f.body, program_tables.nodes);
    return -1;
}

TEST(BuiltinQueries, OsServiceBitsAndProgramCalls) {
    parse_for_check(
        "fn udp(a: bytes, p: bytes) -> bytes { return net_udp_exchange(a, 53, p, 512); }\n"
        "fn dirs() -> int { let d = read_dir(\".\"); return 0; }\n"
        "fn clock() -> int { return clock_monotonic_ms(); }\n"
        "fn beneath() -> int { let r = try_read_file_beneath(\"a\", \"b\"); return 0; }\n"
        "fn none() -> int { return 1; }\n"
        "fn main() -> int { return 0; }\n");
    EXPECT_EQ(os_bits_of("udp"), OS_USE_NET);
    EXPECT_EQ(os_bits_of("dirs"), OS_USE_READ_DIR);
    EXPECT_EQ(os_bits_of("clock"), OS_USE_CLOCK);
    EXPECT_EQ(os_bits_of("beneath"), OS_USE_READ_FILE_IN_DIR);
    EXPECT_EQ(os_bits_of("none"), 0);
    // program_calls_builtin searches every node of the program, so it sees the call in udp and
    // finds no net_listen anywhere.
    EXPECT_EQ(program_calls_builtin("net_udp_exchange", program_tables.nodes), 1);
    EXPECT_EQ(program_calls_builtin("net_listen", program_tables.nodes), 0);
}

TEST(BuiltinQueries, ShadowedNameCountsForBitsOnly) {
    parse_for_check(
        "fn net_read(a: int, b: int) -> int { return a; }\n"
        "fn main() -> int { return net_read(1, 2); }\n");
    // A user function named like an OS builtin still sets the bit for its callers, but
    // program_calls_builtin does not count the call as a builtin call.
    EXPECT_EQ(os_bits_of("main"), OS_USE_NET);
    EXPECT_EQ(program_calls_builtin("net_read", program_tables.nodes), 0);
}

TEST(TypeNames, ParameterCodesAndKindWords) {
    reset_compiler_state();
    // u64 maps to the int code, and pointer, Map and List names map to their kind codes whatever
    // their parameters are.
    EXPECT_EQ(type_code_of_name("u64"), TC_INT);
    EXPECT_EQ(type_code_of_name("ptr u8"), TC_PTR);
    EXPECT_EQ(type_code_of_name("Map[string,int]"), TC_MAP);
    EXPECT_EQ(type_code_of_name("List[List[int]]"), TC_LIST);
    // An array type name is taken as an unknown struct name, and a pointer to string is refused
    // with its own message.
    EXPECT_EQ(capture_fatal([] { type_code_of_name("[4]int"); }).err, "veskc: unknown struct '[4]int'");
    EXPECT_EQ(capture_fatal([] { type_code_of_name("ptr string"); }).err,
              "veskc: pointer element type 'string' is outside the subset");
    EXPECT_EQ(type_kind_name(0x209), "width type");
    // A small code such as 5 is named as a struct, and TC_TASK as a task.
    EXPECT_EQ(type_kind_name(5), "struct");
    EXPECT_EQ(type_kind_name(TC_TASK), "task");
}

TEST(LeavePredicates, StatementShapes) {
    parse_for_check(
        "fn main() -> int {\n"
        "    let c = true;\n"
        "    if c { return 1; } else { return 2; }\n"
        "    if c { return 1; }\n"
        "    { print(1); return 0; print(2); }\n"
        "    while true { return 1; }\n"
        "    die(\"x\");\n"
        "    exit(1);\n"
        "    if c { break; } else { continue; }\n"
        "    return 0;\n"
        "}\n");
    const NodeList& nodes = program_tables.nodes;
    // s holds the statements of main in order: s[0] is the let, s[1] the if whose two arms both
    // return, and so on down to s[7], the if that ends in break and continue.
    const Node s_node = nodes[size_t(program_tables.functions[0].body)];
    std::span<const uint32_t> s = s_node.kids;
    EXPECT_TRUE(body_always_returns(s[1], nodes));
    // An if without an else can fall through, so it does not always return.
    EXPECT_FALSE(body_always_returns(s[2], nodes));
    EXPECT_TRUE(body_always_returns(s[3], nodes));
    // A while true loop whose body returns is not counted as always returning.
    EXPECT_FALSE(body_always_returns(s[4], nodes));
    // die counts as always returning.
    EXPECT_TRUE(body_always_returns(s[5], nodes));
    // exit(1) is not taken as leaving an arm, although die counts as returning.
    EXPECT_FALSE(arm_always_leaves(s[6], nodes));
    EXPECT_FALSE(body_always_returns(s[7], nodes));
    // With break in one arm and continue in the other, the if always leaves its arm without
    // returning, yet it does not count as leaving the loop body.
    EXPECT_TRUE(arm_always_leaves(s[7], nodes));
    EXPECT_FALSE(loop_body_leaves(s[7], nodes));
}

// A task that calls an extern needs threads with their own thread-local
// storage; raw clone threads (no pthread, no _beginthreadex) are refused.
TEST(Spawn, ExternCalleeNeedsNativeThreads) {
    const std::string src =
        "extern fn getpid() -> int from \"libc.so.6\";\n"
        "fn w() -> int { unsafe { return getpid(); } }\n"
        "fn main() -> int { let t = spawn w(); return join(t); }\n";
    // Both thread back ends are turned off after parsing and before checking, so the check must
    // refuse the spawn.
    FatalResult r = capture_fatal([&] {
        parse_for_check(src);
        program_shape.THREADS_VIA_PTHREAD = 0;
        program_shape.WIN_BEGINTHREADEX = 0;
        check_program();
    });
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err,
              "veskc: check: spawn of 'w' is not supported: it calls an extern function without isolated native "
              "thread-local storage (fail-closed)");
    // With pthread still off, setting the macOS arm64 target lets the same program pass with exit
    // status 0.
    r = capture_fatal([&] {
        parse_for_check(src);
        program_shape.THREADS_VIA_PTHREAD = 0;
        mode_flags.TARGET_MACOS_ARM64 = 1;
        check_program();
    });
    EXPECT_EQ(r.status, 0) << r.err;
}

// The parser builds struct literals only for declared records, so the
// checker's unknown-struct rule is reached here through a renamed node.
TEST(StructLiterals, UnknownStructIsLocated) {
    FatalResult r = capture_fatal([] {
        parse_for_check("struct P { x: int; }\nfn main() -> int {\n    let p = P { x: 1 };\n    return 0;\n}\n");
        // After parsing and before the check, every struct literal is renamed to Q, a name that no
        // struct declares.
        for (NodeRec& n : program_tables.nodes.recs)
            if (n.kind == NODE_STRUCT_LIT) n.name = intern("Q");
        check_program();
    });
    EXPECT_EQ(r.err, "veskc: check: line 3, column 13: unknown struct 'Q'");
}

TEST(Statements, FormNotCovered) {
    FatalResult r = capture_fatal([] {
        parse_for_check("fn main() -> int {\n    let x = 1 + 2;\n    return 0;\n}\n");
        // Takes the body's first statement, the let, and that statement's first child, the 1 + 2
        // expression.
        const Node& body = program_tables.nodes[size_t(program_tables.functions[0].body)];
        int64_t let_node = body.kids[0];
        int64_t binary = program_tables.nodes[size_t(let_node)].kids[0];
        // Overwrites the body's first child index with the binary expression, so the checker finds
        // an expression where a statement belongs and reports its kind.
        program_tables.nodes.kid_index[node_rec(program_tables.functions[0].body).kid_start] = uint32_t(binary);
        check_program();
    });
    EXPECT_EQ(r.err, "veskc: check: statement form not covered in 'main' (kind=23)");
}

// The compile form with `bare` reaches code generation, which is not built
// yet; the checker's verdict on a valid bare-metal program is checked here.
TEST(Targets, BareProgramWithDiskBuiltinsPasses) {
    const std::string src =
        "fn main() -> int {\n"
        "    let v = disk_byte(0, 1);\n"
        "    disk_set_byte(0, 1, v + 1);\n"
        "    print(v);\n"
        "    return 0;\n"
        "}\n";
    FatalResult r = capture_fatal([&] {
        parse_for_check(src);
        // disk_byte and disk_set_byte pass only with TARGET_BARE set; the same source on the
        // default target fails with the message below.
        mode_flags.TARGET_BARE = 1;
        check_program();
    });
    EXPECT_EQ(r.status, 0) << r.err;
    r = capture_fatal([&] {
        parse_for_check(src);
        check_program();
    });
    EXPECT_EQ(r.err,
              "veskc: check: 'disk_byte' is only available on the bare-metal target (here, use the file builtins) in "
              "'main'");
}

TEST(Messages, LocationAndPositions) {
    reset_compiler_state();
    checker_state.CUR_FN_NAME = "f";
    EXPECT_EQ(capture_fatal([] { fail_undefined_variable("x"); }).err, "veskc: check: undefined variable 'x' in 'f'");
    // Positions on a file of 12 lines: line k starts at offset 10 * (k - 1).
    SourceFile& file = program_tables.files.emplace_back();
    // The file starts at position 1, so a position is 1 plus the offset, and line k begins at
    // offset 10 * (k - 1).
    file.base = 1;
    for (uint32_t k = 0; k < 12; k++) file.line_starts.push_back(10 * k);
    auto pos = [](uint32_t line, uint32_t column) { return 1 + 10 * (line - 1) + column - 1; };
    checker_state.CUR_POS = pos(12, 5);
    EXPECT_EQ(capture_fatal([] { fail_undefined_variable("x"); }).err,
              "veskc: check: line 12, column 5: undefined variable 'x' in 'f'");
    // A node without a position takes its first child's; a childless one
    // leaves the position as it was.
    NodeList nodes;
    push_node(nodes, NODE_INT);
    nodes.recs[0].pos = pos(7, 9);
    nodes.recs[0].flags |= NODE_OWN_POS;
    uint32_t first = 0;
    push_node(nodes, NODE_NEG, std::span<const uint32_t>(&first, 1));
    push_node(nodes, NODE_BLOCK);
    EXPECT_EQ(node_line(1, nodes), 7);
    EXPECT_EQ(node_column(1, nodes), 9);
    EXPECT_EQ(node_line(-1, nodes), 0);
    note_position(2, nodes);
    EXPECT_EQ(line_at(checker_state.CUR_POS), 12);
    note_position(1, nodes);
    EXPECT_EQ(line_at(checker_state.CUR_POS), 7);
    EXPECT_EQ(column_at(checker_state.CUR_POS), 9);
}

TEST(Arity, TableAndTwoArgumentNetworkForms) {
    reset_compiler_state();
    checker_state.CUR_FN_NAME = "m";
    int64_t named = 0;
    for (const char* b : CHECKER_BUILTIN_NAMES)
        if (builtin_arity(b) >= 0) named++;
    // 75 of the checker's builtin names have a fixed arity. bytes_ptr and string_from_bytes give
    // -1, and check_builtin_arity accepts any count for them, 9 here.
    EXPECT_EQ(named, 75);
    EXPECT_EQ(builtin_arity("bytes_ptr"), -1);
    EXPECT_EQ(builtin_arity("string_from_bytes"), -1);
    // net_listen is accepted with 2 arguments and net_connect6 with 1, but 3 arguments for
    // net_listen fail with a message that names only 1.
    check_builtin_arity("net_listen", 2);
    check_builtin_arity("net_connect6", 1);
    check_builtin_arity("string_from_bytes", 9);
    EXPECT_EQ(capture_fatal([] { check_builtin_arity("net_listen", 3); }).err,
              "veskc: check: 'net_listen' expects 1 argument(s) in 'm'");
    // An empty type name counts as spawnable and u8 does not. abs is not a builtin here, and
    // syscall is an unsafe builtin that is_builtin does not list.
    EXPECT_TRUE(is_spawnable_type(""));
    EXPECT_FALSE(is_spawnable_type("u8"));
    EXPECT_FALSE(is_builtin("abs"));
    EXPECT_TRUE(is_unsafe_builtin("syscall"));
    EXPECT_FALSE(is_builtin("syscall"));
}
