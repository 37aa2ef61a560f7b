/*
 * Checks the name interning table and the accessors over the compact node tree. Pre-interned texts
 * keep fixed ids, new names are numbered from PRE_NAME_COUNT, and growing the table leaves ids and
 * text addresses where they were. The second test parses a small program and walks main's body
 * with kid, kid2, name_of, op_of and value_of to check literal values, call ref masks, positions
 * and the function-record queries. The third test checks that parsing caps tree depth at
 * MAX_TREE_DEPTH.
 */
#include <gtest/gtest.h>

#include "test_support.h"

TEST(NameTable, PreInternedIdsAndInterning) {
    // The reset makes alpha the first new name, so it gets id PRE_NAME_COUNT.
    reset_compiler_state();
    struct Case {
        NameId id;
        const char* text;
    } cases[] = {{NAME_NONE, ""}, {NAME_FN, "fn"}, {NAME_LET, "let"}, {NAME_MAP_STRING_INT, "Map[string,int]"},
                 {NAME_NONE_VARIANT, "None"}, {NAME_DIE, "die"}};
    for (const Case& c : cases) {
        // Interning an already present text returns its existing id instead of adding a new one.
        EXPECT_EQ(intern(c.text), c.id) << c.text;
        EXPECT_EQ(name_text(c.id), c.text);
    }
    // find_name only looks a name up; an unknown text gives NO_NAME and is not added.
    EXPECT_EQ(find_name("never_seen_before"), NO_NAME);
    NameId a = intern("alpha");
    EXPECT_EQ(a, NameId(PRE_NAME_COUNT));
    // Growing the table keeps every id and every text where it was.
    const std::string* text = &name_text(a);
    for (int i = 0; i < 5000; i++) intern("n" + std::to_string(i));
    EXPECT_EQ(intern("alpha"), a);
    EXPECT_EQ(&name_text(a), text);
    // n0 to n4999 were interned right after alpha, so n4999 has id a + 5000.
    EXPECT_EQ(find_name("n4999"), a + 5000);
}

TEST(NodeAccessors, FieldsOfTheCompactTree) {
    parse_source(
        "const BIG = 5000000000;\nstruct P { x: int; }\n"
        "fn main() {\n  let s: string = \"a\\tb\";\n  let b = -BIG + f(ref s, 2);\n  let p = P { x: 1 };\n"
        "  let q = 18446744073709551615;\n}\nfn f(ref a: string, b: int) -> int { return b; }");
    int64_t body = body_of("main");
    ASSERT_EQ(node_kind(body), NODE_BLOCK);
    ASSERT_EQ(kid_count(body), 4);
    int64_t let_s = kid(body, 0);
    EXPECT_EQ(name_of(let_s), "s");
    EXPECT_EQ(name_id(let_s), find_name("s"));
    // For a let, kid2 holds the declared type text.
    ASSERT_EQ(kid2_count(let_s), 1);
    EXPECT_EQ(kid2(let_s, 0), "string");
    int64_t str = kid(let_s, 0);
    EXPECT_EQ(node_kind(str), NODE_STRING);
    EXPECT_EQ(name_of(str), "a\\tb");
    EXPECT_EQ(op_of(str), 3);  // bytes after unescaping
    int64_t sum = kid(kid(body, 1), 0);
    EXPECT_EQ(op_of(sum), BIN_ADD);
    int64_t neg = kid(sum, 0);
    EXPECT_EQ(node_kind(neg), NODE_NEG);
    EXPECT_EQ(value_of(kid(neg, 0)), 5000000000);  // wider than 32 bits
    // In f(ref s, 2) only argument 0 is ref, so the call's value is the mask 1.
    int64_t call = kid(sum, 1);
    EXPECT_EQ(name_of(call), "f");
    EXPECT_EQ(value_of(call), 1);  // ref mask
    EXPECT_EQ(kid_count(call), 2);
    int64_t lit = kid(kid(body, 2), 0);
    ASSERT_EQ(kid2_count(lit), 1);
    EXPECT_EQ(kid2(lit, 0), "x");
    // 18446744073709551615 is 2^64 − 1, all bits set, which reads back as -1.
    EXPECT_EQ(value_of(kid(kid(body, 3), 0)), -1);  // all 64 bits
    EXPECT_EQ(line_of(kid(body, 1)), 5);
    EXPECT_EQ(column_of(kid(body, 1)), 3);
    // The function record answers the parameter queries.
    const FnRecord* f = find_function(std::string_view("f"));
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(FN_ARITY("f"), 2);
    // The parameter masks set one bit per parameter: a is a string at bit 0, giving 1, and b is an
    // int at bit 1, giving 2.
    EXPECT_EQ(FN_STRING_PARAMS("f"), 1);
    EXPECT_EQ(FN_INT_PARAMS("f"), 2);
    EXPECT_EQ(FN_REF_MASK("f"), 1);
    EXPECT_EQ(FN_ARITY("nope"), -1);
    EXPECT_EQ(fn_param_type(*f, 1), "int");
    // A position past the last parameter gives an empty type.
    EXPECT_EQ(fn_param_type(*f, 2), "");
    EXPECT_EQ(list_elem_text("List[P]"), "P");
    // list_elem_text only unwraps List[...]; other type text gives an empty result.
    EXPECT_EQ(list_elem_text("Map[string,int]"), "");
}

// Every tree the parser returns is at most MAX_TREE_DEPTH deep, chains
// included; a deeper one is refused where it grows past the limit.
TEST(NodeAccessors, TreeDepthIsBounded) {
    std::string chain = "1";
    // MAX_TREE_DEPTH additions chained onto "1" nest past the limit, so parse_source exits and
    // reports the line of the let.
    for (int64_t i = 0; i < MAX_TREE_DEPTH; i++) chain += "+1";
    EXPECT_EXIT(parse_source("fn main() {\n  let x = " + chain + ";\n}"), testing::ExitedWithCode(1),
                "veskc: line 2, column [0-9]+: nesting too deep");
    std::string fields;
    // A field chain ten levels short of the limit parses, and the deepest level recorded stays
    // within MAX_TREE_DEPTH.
    for (int64_t i = 0; i < MAX_TREE_DEPTH - 10; i++) fields += ".x";
    parse_source("fn main() {\n  let y = s" + fields + ";\n}");
    EXPECT_LE(int64_t(program_tables.nodes.max_depth), MAX_TREE_DEPTH);
}
