/*
 * Checks how the front end assigns type codes to expressions, along with the helpers for list
 * element codes, struct ids, field indexes, bytes views, map keys, declared return types, array
 * locals and place types. Each case parses a small program with init_node, then types the `let r`
 * initializer against a LocalsMap that gives each name a code. Results are compared as integer
 * codes or type text. Fatal paths are checked with EXPECT_EXIT for exit code 1 and the compiler's
 * message. Entries in name_tables are set after init_node parses, because parsing comes first and
 * the lookups that follow read those entries.
 */
#include <gtest/gtest.h>

#include "../front/test_support.h"

// Parses prelude + main with `let r = <e>;` as its last statement, runs the
// item scan, and returns the initializer's node index.
static int64_t init_node(const std::string& e, const std::string& prelude = "") {
    // The prelude goes before main, so its structs, enums and functions are declared. scan_items
    // runs before anything is typed, so that calls such as st() get their declared result. The
    // initializer is kids[0] of the last statement in main's body, the `let r` node.
    parse_source(prelude + "\nfn main() { let r = " + e + "; }");
    scan_items(program_tables.functions);
    const Node& body = node_at(body_of("main"));
    return node_at(body.kids.back()).kids[0];
}

// Pairs a local name with its type code. For example {"p", 2} makes p a value of the first record,
// P.
static LocalsMap locals_of(std::initializer_list<std::pair<const char*, int64_t>> entries) {
    LocalsMap m;
    for (auto& e : entries) map_set(m, e.first, e.second);
    return m;
}

static int64_t type_of(const std::string& e, const std::string& prelude = "", const LocalsMap& locals = LocalsMap{}) {
    int64_t n = init_node(e, prelude);
    return expr_type(n, program_tables.nodes, locals);
}

// The tests below read P as code 2, R2 as 3 and Color as 4, so the declaration order here fixes
// those numbers. NoOk is an enum with neither an Ok nor a Some variant.
static const char* PRELUDE =
    "struct P { x: int; w: u8; xs: List[string]; a: [4]int; }\n"
    "struct R2 { q: P; }\n"
    "enum Color { Red, Green }\n"
    "enum NoOk { A(int) }\n"
    "fn ri() -> Result[int,string] { return Result.Ok(1); }\n"
    "fn os() -> Option[string] { return Option.None; }\n"
    "fn rl() -> Result[List[int],string] { return Result.Err(\"e\"); }\n"
    "fn ls() -> List[P] { return List[P](); }\n"
    "fn st() -> string { return \"s\"; }\n"
    "fn nothing() {}\n";

// Plain literals, slices, constructors and unary operators. Note that u8(x) and -'a' both fall
// back to int, while a slice of a slice of bytes stays bytes.
TEST(ExprType, LiteralAndConstructorRows) {
    LocalsMap L = locals_of({{"s", TC_STRING}, {"b", TC_BYTES}, {"x", TC_INT}});
    struct Case {
        const char* e;
        int64_t code;
    } cases[] = {
        {"&x", TC_PTR},           {"s[1..3]", TC_STRING},   {"b[0..4]", TC_BYTES},   {"b[0..4][1..2]", TC_BYTES},
        {"\"a\"", TC_STRING},     {"'a'", TC_RUNE},         {"true", TC_BOOL},       {"1.5", TC_F64},
        {"Buf()", TC_BUF},        {"List[int]()", TC_LIST}, {"Map[string,int]()", TC_MAP}, {"buffer(8)", TC_BYTES},
        {"bytes(s)", TC_BYTES},   {"x[0]", TC_INT},         {"u8(x)", TC_INT},       {"[1, 2]", TC_ARRAY},
        {"1", TC_INT},            {"spawn nothing()", TC_INT}, {"!x", TC_BOOL},      {"-1.5", TC_F64},
        {"-'a'", TC_INT},         {"-x", TC_INT},
    };
    for (const Case& c : cases) EXPECT_EQ(type_of(c.e, PRELUDE, L), c.code) << c.e;
}

// String plus string stays string, but "a" + 1 gives int. Rune plus or minus int stays rune, rune
// minus rune gives int, and rune times int gives int. Any f64 operand makes arithmetic f64, except
// % which gives int. Comparisons and the logical operators give bool, whatever the operand types
// are.
TEST(ExprType, BinaryOperators) {
    LocalsMap L = locals_of({{"s", TC_STRING}, {"t", TC_STRING}, {"c", TC_RUNE}, {"f", TC_F64}});
    struct Case {
        const char* e;
        int64_t code;
    } cases[] = {
        {"\"a\" + \"b\"", TC_STRING}, {"s + t", TC_STRING},  {"s - t", TC_STRING}, {"\"a\" + 1", TC_INT},
        {"'a' + 1", TC_RUNE},        {"1 + 'a'", TC_RUNE},  {"'z' - 'a'", TC_INT}, {"c - 1", TC_RUNE},
        {"c + c", TC_RUNE},          {"1.5 * 2", TC_F64},   {"2 + 0.5", TC_F64},   {"f / 2", TC_F64},
        {"f % 2", TC_INT},           {"1.5 < 2.0", TC_BOOL}, {"s == t", TC_BOOL}, {"s && t", TC_BOOL},
        {"s || 1", TC_BOOL},         {"1 << 2", TC_INT},    {"c * 2", TC_INT},     {"s | 1", TC_INT},
    };
    for (const Case& c : cases) EXPECT_EQ(type_of(c.e, PRELUDE, L), c.code) << c.e;
    // op_yields_bool is the table behind the bool rows: equality and && are in it, bitwise or is
    // not.
    EXPECT_TRUE(op_yields_bool(BIN_EQ));
    EXPECT_TRUE(op_yields_bool(BIN_AND));
    EXPECT_FALSE(op_yields_bool(BIN_BIT_OR));
}

TEST(ExprType, RecordsVariantsTryAndFields) {
    // p has code 2 (P) and r has code 3 (R2), so r.q.x walks R2, then P, then the int field x.
    LocalsMap L = locals_of({{"p", 2}, {"r", 3}, {"n", TC_INT}});
    EXPECT_EQ(type_of("P { x: 1 }", PRELUDE, L), 2);
    EXPECT_EQ(type_of("Color.Green", PRELUDE, L), 4);
    int64_t ok = type_of("Result.Ok(1)", "fn g() -> Result[int,string] { return Result.Ok(1); }", L);
    // A Result variant takes the code of the Result instance named by the function's declared
    // return type.
    EXPECT_EQ(ok, type_code("Result[int,string]"));
    EXPECT_EQ(type_of("ri()?", PRELUDE, L), TC_INT);
    EXPECT_EQ(type_of("os()?", PRELUDE, L), TC_STRING);
    EXPECT_EQ(type_of("st()?", PRELUDE, L), TC_INT);  // not an enum
    EXPECT_EQ(type_of("NoOk.A(1)?", PRELUDE, L), TC_INT);  // no Ok or Some variant
    EXPECT_EQ(type_of("p.x", PRELUDE, L), TC_INT);
    EXPECT_EQ(type_of("p.w", PRELUDE, L), TC_INT);
    EXPECT_EQ(type_of("p.xs", PRELUDE, L), TC_LIST);
    EXPECT_EQ(type_of("p.a", PRELUDE, L), TC_ARRAY);
    EXPECT_EQ(type_of("r.q", PRELUDE, L), 2);
    EXPECT_EQ(type_of("r.q.x", PRELUDE, L), TC_INT);
    // An unknown field and a field read on a non-struct local are both fatal.
    EXPECT_EXIT(type_of("p.z", PRELUDE, L), testing::ExitedWithCode(1), "veskc: unknown field 'z' in 'P'");
    EXPECT_EXIT(type_of("n.x", PRELUDE, L), testing::ExitedWithCode(1),
                "veskc: field 'x' of value that is not a struct");
    // A struct literal node naming no record.
    int64_t n = init_node("1", PRELUDE);
    // init_node parses the prelude first, so P is declared but Nope is not.
    n = push_node(program_tables.nodes, NODE_STRUCT_LIT, {}, intern("Nope"));
    EXPECT_EXIT(expr_type(n, program_tables.nodes, L), testing::ExitedWithCode(1), "veskc: unknown struct 'Nope'");
}

TEST(ExprType, NamesAndPointers) {
    std::string globals = "let gs = \"g\";\nlet gi = 1;\n";
    // w and k carry 1024 times 3 above a low code, and both read as int. t7's bare 0x207 comes
    // back as it is. gs's local code of 5 times 1024 makes it int and hides the string global.
    LocalsMap L = locals_of({{"w", 1024 * 3 + 0x208}, {"k", 1024 * 3 + 0x20b}, {"t7", 0x207}, {"gs", 5 * 1024}});
    EXPECT_EQ(type_of("gi", globals, L), TC_INT);
    EXPECT_EQ(type_of("w", globals, L), TC_INT);   // width slots read as int
    EXPECT_EQ(type_of("k", globals, L), TC_INT);
    EXPECT_EQ(type_of("t7", globals, L), 0x207);   // passed on unchanged
    EXPECT_EQ(type_of("gs", globals, L), TC_INT);  // the local binding hides the string global
    EXPECT_EQ(type_of("gs", globals, LocalsMap{}), TC_STRING);
    // A name that is neither local nor global falls back to int rather than failing.
    EXPECT_EQ(type_of("nobody", globals, L), TC_INT);
    int64_t n = init_node("*p");
    // The element kind recorded for p decides the dereference: bool stays bool, while rune reads
    // as int.
    name_set(name_tables.PTR_ELEM_KIND, "p", PTR_ELEM_BOOL);
    EXPECT_EQ(expr_type(n, program_tables.nodes, LocalsMap{}), TC_BOOL);
    name_set(name_tables.PTR_ELEM_KIND, "p", PTR_ELEM_RUNE);
    EXPECT_EQ(expr_type(n, program_tables.nodes, LocalsMap{}), TC_INT);
    // q has no recorded element kind, and a call result is never tracked, so both dereferences are
    // fatal.
    n = init_node("*q");
    EXPECT_EXIT(expr_type(n, program_tables.nodes, LocalsMap{}), testing::ExitedWithCode(1),
                "veskc: dereference of an untracked pointer");
    n = init_node("*f()");
    EXPECT_EXIT(expr_type(n, program_tables.nodes, LocalsMap{}), testing::ExitedWithCode(1),
                "veskc: dereference of an untracked pointer");
}

// Builtins get fixed result codes, calls to prelude functions take their declared return type
// (nothing() gives int), and join with any arguments, or an unknown call, falls back to int.
TEST(ExprType, CallsFirstGroupJoinAndProgramFunctions) {
    struct Case {
        const char* e;
        int64_t code;
    } cases[] = {
        {"read_file(\"a\")", TC_STRING}, {"net_read(c, 4)", TC_STRING}, {"string_from_bytes(b)", TC_STRING},
        {"clmul64(a, b)", TC_BOOL},      {"task_any_ready()", TC_BOOL}, {"sar64(a, 1)", TC_INT},
        {"file_fd(f)", TC_INT},          {"bytes_ptr(b)", TC_PTR},      {"st()", TC_STRING},
        {"nothing()", TC_INT},           {"ls()", TC_LIST},             {"join(x)", TC_INT},
        {"join(t, 1)", TC_INT},          {"join()", TC_INT},            {"undefined_fn(1)", TC_INT},
    };
    for (const Case& c : cases) EXPECT_EQ(type_of(c.e, PRELUDE), c.code) << c.e;
    // Result rows create their instance on first typing.
    parse_source("fn main() { let a = try_open(\"p\"); let b = net_accept_wait(l, 1); let c = try_read_file(\"x\");"
                 " let d = try_close(f); }");
    scan_items(program_tables.functions);
    // The Result instance for try_open does not exist before typing, because expr_type creates it
    // on the first call.
    EXPECT_FALSE(map_has(record_tables.RECORD_NAMES, "Result[file,string]"));
    const Node& body = node_at(body_of("main"));
    auto t = [&](int i) { return expr_type(node_at(body.kids[size_t(i)]).kids[0], program_tables.nodes, LocalsMap{}); };
    int64_t a = t(0), b = t(1), c = t(2), d = t(3);
    EXPECT_EQ(a, type_code("Result[file,string]"));
    EXPECT_EQ(b, type_code("Result[file,int]"));
    EXPECT_EQ(c, type_code("Result[string,string]"));
    EXPECT_EQ(d, type_code("Result[int,string]"));
    EXPECT_EQ(t(0), a);  // the same instance again
    // This program declares no records, so the first instance created gets 2, the lowest record
    // code seen in these tests.
    EXPECT_EQ(a, 2);     // the first record of this program
    // join of a task handle.
    int64_t n = init_node("join(t)", PRELUDE);
    // join of a name takes the result code recorded for that task handle.
    name_set(name_tables.TASK_RESULT_CODE, "t", TC_BYTES);
    EXPECT_EQ(expr_type(n, program_tables.nodes, LocalsMap{}), TC_BYTES);
    // A program function named like a builtin is typed by its declaration.
    EXPECT_EQ(type_of("read_file(\"a\")", "fn read_file(p: string) -> int { return 1; }"), TC_INT);
    EXPECT_EQ(type_of("str(1)", "fn str(p: int) -> bool { return true; }"), TC_BOOL);
}

// The arity matters: clone(), open(s) and is_open() with the wrong argument count fall back to
// int, while the full forms give string, file and bool.
TEST(ExprType, CallsSecondGroup) {
    LocalsMap L = locals_of({{"xs", TC_LIST}, {"m", TC_MAP}, {"f", TC_FILE}, {"s", TC_STRING}});
    struct Case {
        const char* e;
        int64_t code;
    } cases[] = {
        {"clone(s)", TC_STRING}, {"clone()", TC_INT},      {"str(1)", TC_STRING},   {"key_at(m, 0)", TC_STRING},
        {"open(s, 1)", TC_FILE}, {"open(s)", TC_INT},      {"is_open(f)", TC_BOOL}, {"is_open()", TC_INT},
        {"args()", TC_LIST},     {"rune(s)", TC_RUNE},     {"has(m, s)", TC_BOOL},  {"get(m, \"k\")", TC_INT},
        {"pop()", TC_INT},       {"len(xs)", TC_INT},
    };
    for (const Case& c : cases) EXPECT_EQ(type_of(c.e, PRELUDE, L), c.code) << c.e;
    // get on the result of ls(), a List[P], gives P's code 2 because the element type comes from
    // the declaration.
    EXPECT_EQ(type_of("get(ls(), 0)", PRELUDE, L), 2);
    int64_t n = init_node("get(xs, 0)", PRELUDE);
    // For a local list, get reads the element code recorded under that name.
    name_set(name_tables.LIST_ELEM_CODE, "xs", TC_STRING);
    EXPECT_EQ(expr_type(n, program_tables.nodes, L), TC_STRING);
}

// list_elem_code gives a list's element code, or 0 when the expression is not known to be a list.
// For example, st(), args(), ri()? and a map all give 0. bb's code is bytes plus 0x1800 times
// 1024.
TEST(FieldTypes, ListElementCodesViewsAndMapKeys) {
    LocalsMap L = locals_of({{"p", 2}, {"k", TC_INT}, {"ks", TC_STRING}, {"m", TC_MAP}, {"bb", 0x1800 * 1024 + TC_BYTES}});
    auto elem = [&](const char* e) { return list_elem_code(L, init_node(e, PRELUDE), program_tables.nodes); };
    EXPECT_EQ(elem("List[string](0)"), TC_STRING);
    EXPECT_EQ(elem("List[f64](0)"), TC_F64);
    EXPECT_EQ(elem("List[P](4)"), type_code("P"));
    // bool, rune and the width names are one-word elements like int.
    EXPECT_EQ(elem("List[bool](4)"), TC_BOOL);
    EXPECT_EQ(elem("List[rune](4)"), TC_RUNE);
    EXPECT_EQ(elem("List[u8](4)"), TC_INT);
    EXPECT_EXIT(elem("List[Nope](4)"), testing::ExitedWithCode(1), "veskc: unknown struct 'Nope'");
    EXPECT_EQ(elem("p.xs"), TC_STRING);
    EXPECT_EQ(elem("p.x"), TC_INT);
    EXPECT_EQ(elem("ls()"), type_code("P"));
    // p.xs takes its string elements from P's field declaration, and rl()? unwraps
    // Result[List[int],string] to reach int.
    EXPECT_EQ(elem("st()"), 0);
    EXPECT_EQ(elem("args()"), 0);
    EXPECT_EQ(elem("rl()?"), TC_INT);
    EXPECT_EQ(elem("ri()?"), 0);
    EXPECT_EQ(elem("m"), 0);
    int64_t r = expr_struct_id(init_node("P { x: 1 }", PRELUDE), program_tables.nodes, L);
    EXPECT_EQ(r, struct_index("P"));
    EXPECT_EQ(expr_struct_id(init_node("\"s\"", PRELUDE), program_tables.nodes, L), 0);
    // xs is the third field of P, so its zero-based index is 2.
    EXPECT_EQ(field_index(struct_index("P"), "xs"), 2);
    // Views over bytes the function does not own.
    parse_source("fn f(ref b: bytes, c: bytes) { let r = b[0..4][1..2]; let q = c[0..1]; let z = bb[0..1]; }");
    // The key is written as function.param, so f.b marks b as a ref parameter of f. Slices of b
    // are views, while slices of the owned c are not.
    map_set(name_tables.REF_BYTES_PARAMS, "f.b", int64_t(1));
    const Node& body = node_at(body_of("f"));
    auto view = [&](int i) { return expr_is_bytes_view(node_at(body.kids[size_t(i)]).kids[0], program_tables.nodes, L, "f"); };
    EXPECT_EQ(view(0), 1);
    EXPECT_EQ(view(1), 0);
    EXPECT_EQ(view(2), 1);  // an indirect bytes slot
    // The same node checked under function g finds no g.b entry, so it is not a view.
    EXPECT_EQ(expr_is_bytes_view(node_at(body.kids[0]).kids[0], program_tables.nodes, L, "g"), 0);
    // Map keys.
    const char* bad_keys[] = {"1", "true", "1.5", "'a'", "List[int]()", "Map[string,int]()", "Buf()", "buffer(1)", "k"};
    for (const char* key : bad_keys)
        EXPECT_EXIT(check_map_key_string(init_node(key, PRELUDE), program_tables.nodes, L), testing::ExitedWithCode(1),
                    "veskc: Map key must be string")
            << key;
    // These calls must return normally. An unknown name passes, because the check rejects only
    // expressions known not to be strings.
    const char* good_keys[] = {"ks", "\"a\"", "ks[0..2]", "st()", "unknown_name"};
    for (const char* key : good_keys) check_map_key_string(init_node(key, PRELUDE), program_tables.nodes, L);
}

TEST(DeclaredTypes, ReturnTypesArraysAndPlaces) {
    // fn_return_type returns the declared type text, including an extern's. A function with no
    // return type, or one that does not exist, gives an empty string.
    int64_t n = init_node("1", PRELUDE + std::string("extern fn ex() -> u32 from \"libc.so.6\";"));
    EXPECT_EQ(fn_return_type("st"), "string");
    EXPECT_EQ(fn_return_type("nothing"), "");
    EXPECT_EQ(fn_return_type("nobody"), "");
    EXPECT_EQ(fn_return_type("ex"), "u32");
    (void)n;
    // An array local entered while another function was current is not visible in main, so the
    // lookup is fatal.
    name_tables_begin_function("earlier");
    array_local_enter("m", "[9]int");
    name_tables_begin_function("main");
    EXPECT_EXIT(array_type_of_var("m"), testing::ExitedWithCode(1), "veskc: array type lost for 'm'");
    array_local_enter("m", "[4][3]int");
    name_scope_enter();
    // An inner scope's entry hides the outer one until name_scope_leave brings the outer entry
    // back.
    array_local_enter("m", "[2]int");
    EXPECT_EQ(array_type_of_var("m"), "[2]int");
    name_scope_leave();
    EXPECT_EQ(array_type_of_var("m"), "[4][3]int");
    // place_type_text gives the array type text of a place. It is empty for scalars, literals, and
    // an index that consumes the last dimension (p.a[1]).
    LocalsMap L = locals_of({{"m", 7 * 1024 + TC_ARRAY}, {"p", 2}, {"x", TC_INT}});
    auto place = [&](const char* e) { return place_type_text(init_node(e, PRELUDE), program_tables.nodes, L); };
    EXPECT_EQ(place("p.a"), "[4]int");
    EXPECT_EQ(place("p.a[1]"), "");
    EXPECT_EQ(place("p.x"), "");
    EXPECT_EQ(place("x"), "");
    EXPECT_EQ(place("1"), "");
    // init_node re-parses, so re-enter the array local for the plain-variable rows.
    auto place_m = [&](const char* e) {
        int64_t i = init_node(e, PRELUDE);
        name_tables_begin_function("main");
        array_local_enter("m", "[4][3]int");
        return place_type_text(i, program_tables.nodes, L);
    };
    EXPECT_EQ(place_m("m"), "[4][3]int");
    // Each index strips one leading dimension: [4][3]int becomes [3]int and then empty.
    EXPECT_EQ(place_m("m[1]"), "[3]int");
    EXPECT_EQ(place_m("m[1][2]"), "");
}
