/*
 * Tests the checker's type predicates: allocation verdicts over function bodies, the rules of the
 * '?' operator, List type texts and element word counts, scoped name tables, function and variable
 * lookups, field value checks and f64 operands. Most tests parse a small program into
 * program_tables and then pick expression nodes out of main's body by statement position. They
 * call a predicate on each node and compare its result. Rejections are checked with EXPECT_EXIT
 * against exit code 1 and the "veskc:" message text. Some tests prime name_tables or a LocalsMap
 * by hand first, so the predicate sees a known variable or scope state.
 */
#include <gtest/gtest.h>

#include "../front/test_support.h"

// Parses src, runs the item scan and gives every function a FN_MAY_ALLOCATE
// and FN_BYTES_BY_VALUE entry of 0, as the checker driver does first.
static void parse_scanned(const std::string& src) {
    // Statement order matters: scan_items must see the parsed functions before the two tables are
    // seeded from program_tables.functions.
    parse_source(src);
    scan_items(program_tables.functions);
    for (const FnRecord& f : program_tables.functions) {
        map_set(name_tables.FN_MAY_ALLOCATE, f.name, int64_t(0));
        // by_value turns true when some bytes parameter has its bit in ref_mask clear. For
        // takes(b: bytes) bit 0 is clear, giving 1; for takes_ref(ref b: bytes) bit 0 is set,
        // giving 0.
        bool by_value = false;
        for (size_t i = 0; i < f.param_types.size(); i++)
            if (f.param_types[i] == "bytes" && !(f.ref_mask >> i & 1))
                by_value = true;
        // A function without a body (body below 0) is stored as 0 even with a by-value bytes
        // parameter.
        map_set(name_tables.FN_BYTES_BY_VALUE, f.name, int64_t(by_value && f.body >= 0));
    }
}

// Returns the pair (expr_may_allocate, expr_may_allocate_push) for the body of fn. The cases below
// show the second verdict differs only for push(ref xs, ...) and for calls of functions already
// marked in FN_MAY_ALLOCATE.
static std::pair<int64_t, int64_t> verdicts(const std::string& fn) {
    int64_t b = body_of(fn);
    return {expr_may_allocate(b, program_tables.nodes), expr_may_allocate_push(b, program_tables.nodes)};
}

// Table test: lookups, pop, set and math builtins give 0. Constructors, print, slices, '?', spawn,
// a string-returning call and a by-value bytes argument give 1. An allocating argument inside a
// non-allocating call also gives 1. Allocation nested in if and while gives 1 as well.
TEST(MayAllocate, KindsBuiltinsAndCalls) {
    std::string helpers =
        "fn inty() -> int { return 1; }\nfn stry() -> string { return \"s\"; }\n"
        "fn alloc_int() -> int { let l = List[int](); return 0; }\nfn takes(b: bytes) {}\n"
        "fn takes_ref(ref b: bytes) {}\nextern fn ext(a: int) -> int from \"libc.so.6\";\n";
    // may and push are the expected first and second verdict for body.
    struct Case {
        const char* body;
        int64_t may, push;
    } cases[] = {
        {"let a = 1 + 2; let n = len(xs); let g = get(ref xs, 0); set(ref m, \"k\", 1); let p = pop(ref xs);", 0, 0},
        {"let t = has(ref m, \"k\") && is_open(f); let u = mem_live() + mem_peak(); let k = key_at(ref m, 0);", 0, 0},
        {"let v = value_at(ref m, 0) + utf8_at(s, 0) + abs(1) + min(1, 2) + max(1, 2) + sqrt(1) + floor(1);", 0, 0},
        {"print(1);", 1, 1},
        {"let l = List[int]();", 1, 1},
        {"let m = Map[string,int]();", 1, 1},
        {"let b = Buf();", 1, 1},
        {"let b = buffer(4);", 1, 1},
        {"let v = s[0..1];", 1, 1},
        {"let r = inty()?;", 1, 1},
        {"let t = spawn inty();", 1, 1},
        {"let x = inty();", 0, 0},
        {"let x = stry();", 1, 1},
        {"let x = alloc_int();", 0, 0},  // FN_MAY_ALLOCATE of alloc_int is still 0 here
        {"takes(b);", 1, 1},
        {"takes_ref(ref b);", 0, 0},
        {"push(ref xs, 1);", 1, 0},
        {"push(ref s.items, 1);", 1, 1},
        {"push(xs, 1);", 1, 1},
        {"let c = byte_at(s, 0);", 1, 1},
        {"let c = str(1);", 1, 1},
        {"let x = inty(List[int]());", 1, 1},
        {"let p = P { x: 1 }; let e = \"lit\"; let c = a + b;", 0, 0},
        {"let c = a + stry();", 1, 1},
        {"let c = ext(1);", 0, 0},
        {"if a { while b { let l = List[int](); } }", 1, 1},
    };
    // Each case reparses from scratch, so every helper's FN_MAY_ALLOCATE entry is back to 0.
    for (const Case& c : cases) {
        // struct P is prepended so the literal P { x: 1 } in one case names a declared struct.
        parse_scanned("struct P { x: int; }\n" + helpers + "fn main() { " + c.body + " }");
        auto v = verdicts("main");
        EXPECT_EQ(v.first, c.may) << c.body;
        EXPECT_EQ(v.second, c.push) << c.body;
    }
    // Once the fixpoint marks alloc_int, calls of it count for expr_may_allocate only.
    parse_scanned(helpers + "fn main() { let x = alloc_int(); }");
    // Only this table entry changes between the earlier alloc_int case and this one, so the
    // difference in verdicts comes from it alone.
    map_set(name_tables.FN_MAY_ALLOCATE, "alloc_int", int64_t(1));
    EXPECT_EQ(verdicts("main"), std::make_pair(int64_t(1), int64_t(0)));
}

// A chain of 20000 additions gives a tree deep enough that a recursive walk could exhaust the
// stack. Both verdicts are expected to come back as 0.
TEST(MayAllocate, DeepTreesUseNoRecursion) {
    std::string e = "1";
    for (int i = 0; i < 20000; i++) e += " + 1";
    parse_scanned("fn main() { let x = " + e + "; }");
    EXPECT_EQ(verdicts("main"), std::make_pair(int64_t(0), int64_t(0)));
}

// check_try_operator gives 1 for Result and Option instances with one-word payloads, including a
// List and a resource payload, and 0 for the user enum R. Half has Ok but no Err, so it lacks a
// matching pair. Two's Ok carries two values and Zero's Ok carries none. Struct and Option
// payloads are refused.
TEST(TryOperator, RulesAndMessages) {
    // The parameter list of f names every generic instance the assertions below look up by text.
    parse_source(
        "struct Point { x: int; }\nresource Handle { f: file; }\n"
        "enum R { Err(string), Ok(int) }\nenum Half { Ok(int), None }\nenum Two { Ok(int, int), Err }\n"
        "enum Zero { Ok, Err }\n"
        "fn f(a: Result[int,string], b: Option[int], c: Option[List[int]], d: Result[Handle,string],"
        " e: Option[Point], g: Result[Option[int],string], h: Option[string]) {}\n");
    EXPECT_EQ(check_try_operator(struct_index("Result[int,string]")), 1);
    EXPECT_EQ(check_try_operator(struct_index("Option[int]")), 1);
    EXPECT_EQ(check_try_operator(struct_index("R")), 0);
    EXPECT_EQ(check_try_operator(struct_index("Option[List[int]]")), 1);
    EXPECT_EQ(check_try_operator(struct_index("Result[Handle,string]")), 1);
    EXPECT_EXIT(check_try_operator(struct_index("Half")), testing::ExitedWithCode(1),
                "veskc: '\\?' enum needs Ok/Err or Some/None");
    EXPECT_EXIT(check_try_operator(struct_index("Two")), testing::ExitedWithCode(1),
                "veskc: '\\?' success payload must have exactly one value");
    EXPECT_EXIT(check_try_operator(struct_index("Zero")), testing::ExitedWithCode(1),
                "veskc: '\\?' success payload must have exactly one value");
    EXPECT_EXIT(check_try_operator(struct_index("Option[Point]")), testing::ExitedWithCode(1),
                "veskc: '\\?' cannot move a Point payload yet \\(multi-word or struct-like\\); use match and "
                "re-return the value");
    EXPECT_EXIT(check_try_operator(struct_index("Result[Option[int],string]")), testing::ExitedWithCode(1),
                "veskc: '\\?' cannot move a Option\\[int\\] payload yet");
    // success_payload_type gives the success variant's payload text: string for Option[string],
    // int for Half's Ok(int). It gives an empty text for a plain struct.
    EXPECT_EQ(success_payload_type(struct_index("Option[string]")), "string");
    EXPECT_EQ(success_payload_type(struct_index("Half")), "int");
    EXPECT_EQ(success_payload_type(struct_index("Point")), "");
    // A success variant without payload never reads a later variant's payload.
    EXPECT_EQ(success_payload_type(struct_index("Zero")), "");
}

// list_type_of_expr finds the List type of each let initializer. Sources are a constructor,
// args(), a function's return type, a registered local, a struct field, a '?'-unwrapped Result and
// a List global. A non-List value such as ri() or rn()? gives an empty text. list_elem_words
// counts words per element: 3 for P's three int fields, 1 otherwise.
TEST(ListTypes, TypeTextsAndElementWords) {
    std::string prelude =
        "struct P { a: int; b: int; c: int; }\nstruct S { items: List[P]; n: int; }\n"
        "let gl = List[string]();\n"
        "fn lp() -> List[P] { return List[P](); }\nfn ri() -> int { return 1; }\n"
        "fn rl() -> Result[List[int],string] { return Result.Err(\"e\"); }\n"
        "fn rn() -> Result[int,string] { return Result.Err(\"e\"); }\n";
    parse_source(prelude + "fn main() { let r = List[P](4); let a = args(); let b = lp(); let c = ri(); let d = xs;"
                           " let e = s.items; let f = rl()?; let g = rn()?; let h = gl; let i = 5; let j = s.n;"
                           " let k = List[Nope](0); let l = List[bool](0); let m = List[u8](0); }");
    scan_items(program_tables.functions);
    // Records how many List registry entries the globals made (gl here) before main's local xs is
    // entered.
    name_tables.LIST_VAR_GLOBALS = int64_t(name_tables.LIST_VAR_NAMES.size());
    name_tables_begin_function("main");
    name_bind("xs");
    list_var_enter("xs", "List[int]");
    name_set(name_tables.LIST_ELEM_WORDS, "xs", 1);
    LocalsMap L;
    // type_base keeps only the part below 1024, so 3 * 1024 + TC_LIST marks xs as a List local.
    map_set(L, "xs", int64_t(3 * 1024 + TC_LIST));
    map_set(L, "s", int64_t(3));
    const Node& body = node_at(body_of("main"));
    // at(i) is the first kid of statement i, the initializer of that let.
    auto at = [&](int i) { return node_at(body.kids[size_t(i)]).kids[0]; };
    const NodeList& N = program_tables.nodes;
    EXPECT_EQ(list_type_of_expr(at(0), N, L), "List[P]");
    EXPECT_EQ(list_type_of_expr(at(1), N, L), "List[string]");
    EXPECT_EQ(list_type_of_expr(at(2), N, L), "List[P]");
    EXPECT_EQ(list_type_of_expr(at(3), N, L), "");
    EXPECT_EQ(list_type_of_expr(at(4), N, L), "List[int]");
    EXPECT_EQ(list_type_of_expr(at(5), N, L), "List[P]");
    EXPECT_EQ(list_type_of_expr(at(6), N, L), "List[int]");
    EXPECT_EQ(list_type_of_expr(at(7), N, L), "");
    EXPECT_EQ(list_type_of_expr(at(8), N, L), "List[string]");  // the List global
    EXPECT_EQ(list_type_of_expr(at(9), N, L), "");
    EXPECT_EQ(list_elem_words(at(0), N, L), 3);
    EXPECT_EQ(list_elem_words(at(2), N, L), 3);
    EXPECT_EQ(list_elem_words(at(3), N, L), 1);
    EXPECT_EQ(list_elem_words(at(4), N, L), 1);
    EXPECT_EQ(list_elem_words(at(5), N, L), 3);
    EXPECT_EQ(list_elem_words(at(6), N, L), 1);
    EXPECT_EQ(list_elem_words(at(9), N, L), 1);
    // Statement 11 is List[Nope](0), whose element struct is not declared, so the word count
    // cannot be found.
    EXPECT_EXIT(list_elem_words(at(11), N, L), testing::ExitedWithCode(1), "veskc: unknown struct 'Nope'");
    EXPECT_EQ(list_elem_words(at(12), N, L), 1);
    EXPECT_EQ(list_elem_words(at(13), N, L), 1);
    const StructRecord& s = struct_by_index(struct_index("S"));
    // The third argument is the field's position in S: items is 0 and n is 1.
    EXPECT_EQ(field_list_elem_words("List[P]", s, 0), 3);
    EXPECT_EQ(field_list_elem_words("int", s, 1), 1);
    // A local of another type hides the List registry entries of the name.
    LocalsMap other;
    map_set(other, "xs", int64_t(TC_INT));
    // The same expression now finds no List type, since xs is typed TC_INT here.
    EXPECT_EQ(list_type_of_expr(at(4), N, other), "");
    // Entries of an earlier function are not searched.
    name_tables_begin_function("next");
    EXPECT_EQ(list_type_of_expr(at(4), N, L), "");
    EXPECT_EQ(elem_words("f64"), 1);
}

// Tests scoping of name_tables. The global xs has a LIST_ELEM_CODE entry of 0. Binding xs in f
// hides it. A block scope adds an entry and a List registry entry. Leaving the scope drops both,
// along with the PTR_ELEM_KIND entry for p. Starting g makes the global's entry visible again, and
// LIST_VAR_BASE is 1, the one global registry entry.
TEST(NameTables, BindingsFollowScopes) {
    parse_source("let xs = List[int]();\nfn main() {}\n");
    NameTables& nt = name_tables;
    EXPECT_EQ(name_get(nt.LIST_ELEM_CODE, "xs", -1), 0);  // the global's entry
    name_tables_begin_function("f");
    name_bind("xs");  // a parameter xs: int
    EXPECT_FALSE(name_has(nt.LIST_ELEM_CODE, "xs"));
    name_scope_enter();
    name_bind("xs");
    name_set(nt.LIST_ELEM_CODE, "xs", TC_STRING);
    list_var_enter("xs", "List[string]");
    name_set(nt.PTR_ELEM_KIND, "p", PTR_ELEM_U8);
    EXPECT_EQ(name_get(nt.LIST_ELEM_CODE, "xs", -1), TC_STRING);
    name_scope_leave();
    EXPECT_FALSE(name_has(nt.LIST_ELEM_CODE, "xs"));  // back to the parameter's binding
    EXPECT_FALSE(name_has(nt.PTR_ELEM_KIND, "p"));
    EXPECT_EQ(nt.LIST_VAR_NAMES.size(), 1u);          // the block's entry is gone
    name_tables_begin_function("g");                   // g does not rebind xs
    EXPECT_EQ(name_get(nt.LIST_ELEM_CODE, "xs", -1), 0);
    EXPECT_EQ(nt.CURRENT_FN_NAME, "g");
    EXPECT_EQ(nt.LIST_VAR_BASE, 1);
}

// Writes lib.vk with a private hidden, a public shown and a caller of hidden into a per-process
// temporary directory. It then imports the file from the main program. Private functions resolve
// only when CURRENT_FN_NAME belongs to lib.vk.
TEST(Lookups, VariablesFunctionsAndTests) {
    auto dir = std::string("/tmp/vesk-lookups-") + std::to_string(::getpid());
    std::system(("mkdir -p " + dir).c_str());
    {
        FILE* f = std::fopen((dir + "/lib.vk").c_str(), "w");
        std::fputs("fn hidden() {}\npub fn shown() {}\nfn lib_caller() { hidden(); }\n", f);
        std::fclose(f);
    }
    // The compiler state is reset and the data image head laid out before parse_program.
    // SOURCE_DIR ends in '/' so that import "lib.vk" names the file written above.
    reset_compiler_state();
    lay_out_data_image_head(data_image);
    mode_flags.SOURCE_DIR = dir + "/";
    parse_program("import \"lib.vk\";\nfn mine() {}\nfn main() {}\n");
    scan_items(program_tables.functions);
    const NameMap<int64_t>& labels = program_shape.FN_LABEL;
    name_tables.CURRENT_FN_NAME = "main";
    // A successful lookup must return the same label FN_LABEL holds for the name.
    EXPECT_EQ(lookup_function(labels, "shown"), map_get(labels, "shown", int64_t(-1)));
    EXPECT_EQ(lookup_function(labels, "mine"), map_get(labels, "mine", int64_t(-1)));
    EXPECT_EXIT(lookup_function(labels, "hidden"), testing::ExitedWithCode(1), "veskc: call to private function 'hidden'");
    EXPECT_EXIT(lookup_function(labels, "nope"), testing::ExitedWithCode(1), "veskc: unknown function 'nope'");
    name_tables.CURRENT_FN_NAME = "lib_caller";
    EXPECT_EQ(lookup_function(labels, "hidden"), map_get(labels, "hidden", int64_t(-1)));
    name_tables.CURRENT_FN_NAME = "not_a_function";  // counts as the main file
    EXPECT_EQ(lookup_function(labels, "mine"), map_get(labels, "mine", int64_t(-1)));
    // check_private_call rejects hidden because CURRENT_FN_NAME still counts as the main file.
    EXPECT_EXIT(check_private_call("hidden"), testing::ExitedWithCode(1), "veskc: call to private function 'hidden'");
    LocalsMap L;
    // lookup_var_slot returns the stored value unchanged, here 7 * 1024 + 1 = 7169.
    map_set(L, "a", int64_t(7 * 1024 + 1));
    EXPECT_EQ(lookup_var_slot(L, "a"), 7 * 1024 + 1);
    EXPECT_EXIT(lookup_var_slot(L, "x_1"), testing::ExitedWithCode(1), "veskc: undeclared variable 'x_1'");
    std::system(("rm -rf " + dir).c_str());
}

// Statements a to k sit at positions 0 to 10. Only plain literals and a single minus count as
// numeric literals: --1, 1 + 2 and 1.5 do not. find_struct_field returns the first matching field
// position in the literal, so the repeated y gives 0.
TEST(Lookups, TypeTestsFieldValuesAndLiterals) {
    parse_source("struct P { x: int; y: int; }\nfn main() { let a = true; let b = Buf(); let c = List[int](); let d = \"s\"; let e = Map[string,int]();"
                 " let f = 1; let g = -1; let h = --1; let i = 1 + 2; let j = 1.5; let k = P { y: 1, x: 2, y: 3 }; }");
    const Node& body = node_at(body_of("main"));
    auto at = [&](int i) { return node_at(body.kids[size_t(i)]).kids[0]; };
    const NodeList& N = program_tables.nodes;
    LocalsMap L;
    EXPECT_EQ(expr_is_bool(at(0), N, L), 1);
    EXPECT_EQ(expr_is_buf(at(1), N, L), 1);
    EXPECT_EQ(expr_is_list(at(2), N, L), 1);
    EXPECT_EQ(expr_is_string(at(3), N, L), 1);
    EXPECT_EQ(expr_is_map(at(4), N, L), 1);
    EXPECT_EQ(expr_is_map(at(3), N, L), 0);
    EXPECT_EQ(is_numeric_literal_expr(at(5), N), 1);
    EXPECT_EQ(is_numeric_literal_expr(at(6), N), 1);
    EXPECT_EQ(is_numeric_literal_expr(at(7), N), 0);
    EXPECT_EQ(is_numeric_literal_expr(at(8), N), 0);
    EXPECT_EQ(is_numeric_literal_expr(at(9), N), 0);
    EXPECT_EQ(check_field_value_type("bool", at(0), N, L), 0);
    EXPECT_EQ(check_field_value_type("int", at(9), N, L), 0);  // an int field accepts an f64 here
    EXPECT_EQ(check_field_value_type("string", at(3), N, L), 0);
    EXPECT_EXIT(check_field_value_type("bool", at(5), N, L), testing::ExitedWithCode(1), "veskc: field incompatible with bool");
    EXPECT_EXIT(check_field_value_type("int", at(0), N, L), testing::ExitedWithCode(1), "veskc: field incompatible with bool");
    EXPECT_EXIT(check_field_value_type("int", at(3), N, L), testing::ExitedWithCode(1),
                "veskc: int field does not accept string");
    EXPECT_EXIT(check_field_value_type("string", at(5), N, L), testing::ExitedWithCode(1),
                "veskc: string field requires string");
    const Node& lit = node_at(at(10));
    EXPECT_EQ(find_struct_field(lit, "y"), 0);
    EXPECT_EQ(find_struct_field(lit, "x"), 1);
    EXPECT_EQ(find_struct_field(lit, "z"), -1);
    // bool and u8 take 1 byte, u32 and i32 take 4, and int takes 8.
    EXPECT_EQ(width_kind_size(PTR_ELEM_U8), 1);
    EXPECT_EQ(width_kind_size(PTR_ELEM_BOOL), 1);
    EXPECT_EQ(width_kind_size(PTR_ELEM_U32), 4);
    EXPECT_EQ(width_kind_size(PTR_ELEM_I32), 4);
    EXPECT_EQ(width_kind_size(PTR_ELEM_INT), 8);
    // 512 / 3 truncates to 170, and 170 * 3 + 1 = 511 for div_512_times_plus_one.
    EXPECT_EQ(div_512_by(3), 170);
    EXPECT_EQ(div_512_times_plus_one(3), 511);
    EXPECT_EXIT(div_512_by(0), testing::ExitedWithCode(1), "veskc: division by zero");
}

// check_f64_operand_type gives TC_F64 for a float literal and TC_INT for an integer literal,
// signed or not. It rejects an int variable and a computed integer such as 1 + 2.
TEST(Lookups, F64Operands) {
    parse_source("fn main() { let a = 2.5; let b = 3; let c = -3; let d = n; let e = 1 + 2; }");
    const Node& body = node_at(body_of("main"));
    auto at = [&](int i) { return node_at(body.kids[size_t(i)]).kids[0]; };
    LocalsMap L;
    map_set(L, "n", int64_t(TC_INT));
    EXPECT_EQ(check_f64_operand_type(at(0), program_tables.nodes, L), TC_F64);
    EXPECT_EQ(check_f64_operand_type(at(1), program_tables.nodes, L), TC_INT);
    EXPECT_EQ(check_f64_operand_type(at(2), program_tables.nodes, L), TC_INT);
    EXPECT_EXIT(check_f64_operand_type(at(3), program_tables.nodes, L), testing::ExitedWithCode(1),
                "veskc: f64 requires f64 or integer literal");
    EXPECT_EXIT(check_f64_operand_type(at(4), program_tables.nodes, L), testing::ExitedWithCode(1),
                "veskc: f64 requires f64 or integer literal");
}
