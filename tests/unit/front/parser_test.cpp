/*
 * Checks the parser by comparing a parenthesised text rendering of a parsed statement with
 * expected strings. The cases cover operator precedence and associativity, prefix and suffix
 * chains, consts, struct literals and variants, Result and Option resolution, statements, source
 * positions, fixed node numbers, spawn and task tracking, argument limits, and the decoding of
 * string literals into the data image. In the renderings a call shows name/refmask, an indexed
 * assignment shows its index count, and a match shows its arm count followed by quoted patterns.
 */
#include <gtest/gtest.h>

#include "test_support.h"

static std::string expr(const std::string& e, const std::string& prelude = "") {
    // Wraps the expression in a let so that it parses as the first statement of a function, which
    // is why every expected tree starts with (let r ...).
    return first_statement("let r = " + e + ";", prelude);
}

TEST(Parser, Precedence) {
    struct Case {
        const char* source;
        const char* tree;
    } cases[] = {
        {"1 + 2 * 3", "(let r (+ 1 (* 2 3)))"},
        {"a - b - c", "(let r (- (- a b) c))"},
        {"a / b % c", "(let r (% (/ a b) c))"},
        {"a | b ^ c & d", "(let r (| a (^ b (& c d))))"},
        {"a + b << c", "(let r (<< (+ a b) c))"},
        {"x << 2 + 1", "(let r (<< x (+ 2 1)))"},
        {"1 << 2 == 4", "(let r (== (<< 1 2) 4))"},
        {"x & 1 == 0", "(let r (== (& x 1) 0))"},
        {"a < b < c", "(let r (< (< a b) c))"},
        {"a == b != c", "(let r (!= (== a b) c))"},
        {"a || b && c", "(let r (&& (|| a b) c))"},
        {"a && b || c", "(let r (&& a (|| b c)))"},
        {"a = = b", "(let r (== a b))"},
        {"x < < 2", "(let r (<< x 2))"},
        {"p & & q", "(let r (&& p q))"},
        {"a & &b", "(let r (&& a b))"},
        {"-a * b", "(let r (* (neg a) b))"},
        {"a - -b", "(let r (- a (neg b)))"},
        {"a * *p", "(let r (* a (deref p)))"},
        {"a <= b >= c > d", "(let r (> (>= (<= a b) c) d))"},
    };
    // From the cases: & binds tighter than ^, which binds tighter than |; shifts sit below + but
    // above comparisons, so x & 1 == 0 groups as (x & 1) == 0; || binds tighter than &&; every
    // binary level is left associative. Doubled characters join even with spaces between them, so
    // "a & &b" is && and not address-of.
    for (const Case& c : cases) EXPECT_EQ(expr(c.source), c.tree) << c.source;
}

TEST(Parser, PrefixAndSuffixes) {
    struct Case {
        const char* source;
        const char* tree;
    } cases[] = {
        {"-x.y", "(let r (neg (field y x)))"},
        {"(-x).y", "(let r (field y (neg x)))"},
        {"a[1][2]", "(let r (index (index a 1) 2))"},
        {"s[0..n]", "(let r (view s 0 n))"},
        {"s[i + 1..len(s)]", "(let r (view s (+ i 1) (call len/0 s)))"},
        {"s[i.j]", "(let r (index s (field j i)))"},
        {"f()?", "(let r (try (call f/0)))"},
        {"xs[0]?", "(let r (try (index xs 0)))"},
        {"x??", "(let r (try (try x)))"},
        {"a.b[i].c[j..k]", "(let r (view (field c (index (field b a) i)) j k))"},
        {"!f()?", "(let r (not (try (call f/0))))"},
        {"&xs[0]", "(let r (addr (index xs 0)))"},
        {"--x", "(let r (neg (neg x)))"},
        {"!!b", "(let r (not (not b)))"},
        {"-*p", "(let r (neg (deref p)))"},
        {"f(ref a, b, ref c)", "(let r (call f/5 a b c))"},
        {"u8(x)", "(let r (cast1 x))"},
        {"u64(x)", "(let r (cast4 x))"},
        {"u8(x, y)", "(let r (call u8/0 x y))"},
        {"Buf()", "(let r (buf))"},
        {"Buf", "(let r Buf)"},
        {"Buf(8)", "(let r (call Buf/0 8))"},
        {"buffer(4)", "(let r (buffer 4))"},
        {"bytes(s)", "(let r (bytes s))"},
        {"List[int]()", "(let r (list int))"},
        {"List[ptr u8](16)", "(let r (list ptr u8 16))"},
        {"Map[string, int]()", "(let r (map))"},
        {"Map", "(let r Map)"},
        {"[1 2 3,]", "(let r (array 1 2 3))"},
        {"[]", "(let r (array))"},
        {"3.14", "(let r (f64 314/2))"},
        {"10.50", "(let r (f64 1050/2))"},
        {"'a'", "(let r (rune 97))"},
        {"true", "(let r true)"},
        {"(a)", "(let r a)"},
        {"spawn w(ref a)", "(let r (spawn w/1 a))"},
    };
    // Suffixes (field, index, view, ?) bind tighter than prefix operators, so -x.y negates the
    // field. A .. inside brackets makes a view, while i.j stays a field. A one-argument u8 or u64
    // call becomes a cast, but two arguments make an ordinary call. Buf() gives a buf node, while
    // Buf(8) is a plain call. A float keeps its digits and its count of decimals, trailing zero
    // included (10.50 gives 1050/2). An array accepts spaces between elements and a trailing
    // comma.
    for (const Case& c : cases) EXPECT_EQ(expr(c.source), c.tree) << c.source;
}

TEST(Parser, ConstsRecordsAndVariants) {
    std::string prelude =
        "const N = 4; struct Point { x: int; y: int; } enum Color { Red, Green(int, string) }\n";
    // Consts are substituted at parse time, so N becomes the literal 4.
    EXPECT_EQ(expr("N", prelude), "(let r 4)");
    // The field values come first, then the field names quoted in the order written; both a
    // missing comma and a trailing comma are accepted.
    EXPECT_EQ(expr("Point { x: 1 y: 2, }", prelude), "(let r (struct Point 1 2 'x' 'y'))");
    // Variants are numbered in declaration order, so Green is 1 and Red is 0.
    EXPECT_EQ(expr("Color.Green(1, \"a\")", prelude), "(let r (variant Color.1 1 \"a\"))");
    EXPECT_EQ(expr("Color.Red", prelude), "(let r (variant Color.0))");
    EXPECT_EQ(expr("Point.x", prelude), "(let r (field x Point))");
    // A record declared later is no record yet.
    EXPECT_EQ(first_statement("let c = Later.A;") , "(let c (field A Later))");
    // N(1): the const replaces the name and the "(" is left unconsumed, so the
    // statement fails at it.
    EXPECT_EXIT(parse_source("const N = 4; fn main() { let r = N(1); }"), testing::ExitedWithCode(1),
                "line 1, column 35: expected ';'");
}

TEST(Parser, ResultAndOptionResolution) {
    parse_source(
        "fn f() -> Result[int,string] { return Result.Ok(1); }\n"
        "fn g() -> Option[string] { let o: Option[int] = Option.None; return Option.Some(\"a\"); }");
    const Node& ret = node_at(node_at(body_of("f")).kids[0]);
    // Ok is variant 0 of the Result instance taken from f's declared return type.
    EXPECT_EQ(tree_text(ret.kids[0]), "(variant Result[int,string].0 1)");
    const Node& let = node_at(node_at(body_of("g")).kids[0]);
    // The return type qualifies first.
    EXPECT_EQ(tree_text(let.kids[0]), "(variant Option[string].1)");
    ASSERT_EQ(let.kids2.size(), 1u);
    // The let keeps its own annotation in kids2 unchanged, even though the initializer was
    // resolved against Option[string].
    EXPECT_EQ(std::vector<std::string>{let.kids2[0]}, std::vector<std::string>{"Option[int]"});
}

TEST(Parser, Statements) {
    struct Case {
        const char* source;
        const char* tree;
    } cases[] = {
        {"{}", "{}"},
        {"{ {} }", "{ {}}"},
        {"x = 1;", "(assign x 1)"},
        {"p.x.y = 1;", "(assign (field y (field x p)) 1)"},
        {"p.f;", "(expr (field f p))"},
        {"*p = 2;", "(assign (deref p) 2)"},
        {"a[i][j] = v;", "(elem a/2 i j v)"},
        {"print(a);", "(print a)"},
        {"return;", "(return)"},
        {"return 1;", "(return 1)"},
        {"break;", "(break)"},
        {"continue;", "(continue)"},
        {"f(1);", "(expr (call f/0 1))"},
        {"unsafe { }", "(unsafe {})"},
        {"unsafe;", "(expr unsafe)"},
        {"while c { }", "(while c {})"},
        {"if a {} else if b {} else {}", "(if a {} (if b {} {}))"},
        {"for i in 0 .. n {}", "(for0 i 0 n {})"},
        {"for x in xs {}", "(for1 x xs {})"},
        {"parallel for i in 0 .. n {}", "(for2 i 0 n {})"},
        {"parallel for i in 0..n reduce(s) {}", "(for3 i 0 n {} s)"},
        {"let a: [4]int = [1, 2, 3, 4];", "(let a (array 1 2 3 4) '[4]int')"},
        {"x <= y;", "(expr (<= x y))"},
        {"match e { _ => {} }", "(match/1 e {} '*;')"},
        {"match e {}", "(match/0 e)"},
        {"match e { Shape.Circle(r) => {} Other.Dot() => {} X.Y(a, b) => {} }",
         "(match/3 e {} {} {} 'Circle;r' 'Dot;' 'Y;a,b')"},
        {"match o { Option.Some(x) => {} Option.None => {} }", "(match/2 o {} {} 'Some;x' 'None;')"},
    };
    // From the cases: an else-if nests as an if in the else slot; the for forms are for0 over a
    // range, for1 over a collection, for2 for a parallel range, and for3 when a reduce variable is
    // added last; match patterns drop the enum qualifier, _ becomes *, and bindings follow the
    // semicolon; unsafe without a block parses as an expression.
    for (const Case& c : cases) EXPECT_EQ(first_statement(c.source), c.tree) << c.source;
}

TEST(Parser, Positions) {
    parse_source("fn main() {\n  let x = a + b * c;\n  if a {} else if b {}\n}");
    int64_t body = body_of("main");
    EXPECT_EQ(line_of(body), 0);  // function bodies keep line 0
    int64_t let = kid(body, 0);
    EXPECT_EQ(line_of(let), 2);
    EXPECT_EQ(column_of(let), 3);
    int64_t sum = kid(let, 0);
    EXPECT_EQ(line_of(sum), 2);
    // Column 11 is where a starts, so the outer binary takes its left operand's column, not the
    // column of the + at 13.
    EXPECT_EQ(column_of(sum), 11);
    EXPECT_EQ(line_of(kid(sum, 1)), 0);  // inner binary: no position
    EXPECT_EQ(column_of(kid(sum, 1)), 0);
    EXPECT_EQ(column_of(kid(sum, 0)), 11);  // operand: stamped by parse_operand
    int64_t ifs = kid(body, 1);
    EXPECT_EQ(line_of(ifs), 3);
    EXPECT_EQ(line_of(kid(ifs, 2)), 0);  // else-if keeps line 0
}

TEST(Parser, NodeKindsAndOpsAreFixedNumbers) {
    // These pinned values catch any reordering of the node and operator enums.
    EXPECT_EQ(NODE_FOR, 9);
    EXPECT_EQ(NODE_INT, 0x14);
    EXPECT_EQ(NODE_DEREF, 0x32);
    EXPECT_EQ(NODE_MATCH, 0x2c);
    EXPECT_EQ(BIN_OR, 12);
    EXPECT_EQ(BIN_AND, 13);
    EXPECT_EQ(BIN_SHR, 18);
}

TEST(Parser, SpawnsAndTasks) {
    parse_source("fn w(a: int) {} fn main() { spawn w(1); spawn w(2); task_pending(); let t = task_mark; }");
    // w was spawned twice but is listed once.
    EXPECT_EQ(program_tables.SPAWNED_FNS, std::vector<std::string>{"w"});
    EXPECT_EQ(program_tables.PROGRAM_USES_TASKS, 1);
    parse_source("fn main() { let t = task_pending; }");
    // A bare reference to task_pending without a call leaves PROGRAM_USES_TASKS at 0, while the
    // call above or a parallel for sets it.
    EXPECT_EQ(program_tables.PROGRAM_USES_TASKS, 0);
    parse_source("fn main() { parallel for i in 0..2 {} }");
    EXPECT_EQ(program_tables.PROGRAM_USES_TASKS, 1);
}

TEST(Parser, ManyPlainArgumentsAndRefLimit) {
    std::string args;
    for (int i = 0; i < 70; i++) args += (i ? ", " : "") + std::string("1");
    parse_source("fn main() { f(" + args + "); }");
    const Node& call = node_at(node_at(node_at(body_of("main")).kids[0]).kids[0]);
    // Seventy plain arguments are allowed; the limit applies to ref arguments only.
    EXPECT_EQ(call.kids.size(), 70u);
    std::string refs;
    for (int i = 0; i < 63; i++) refs += "1, ";
    parse_source("fn main() { f(" + refs + "x); }");
    // A ref in argument position 63 is refused, while position 62 is accepted and sets bit 62 of
    // the call's mask.
    EXPECT_EXIT(parse_source("fn main() { f(" + refs + "ref x); }"), testing::ExitedWithCode(1),
                "veskc: too many ref arguments");
    std::string refs62;
    for (int i = 0; i < 62; i++) refs62 += "1, ";
    parse_source("fn main() { f(" + refs62 + "ref x); }");
    EXPECT_EQ(node_at(node_at(node_at(body_of("main")).kids[0]).kids[0]).value, int64_t(1) << 62);
}

TEST(Parser, StringLiteralsAreDecodedIntoTheDataImage) {
    parse_source("fn main() { print(\"a\\tb\\\\c\\\"d\"); print(\"\"); print(\"hello\"); print(\"hello\"); }");
    const Node& body = node_at(body_of("main"));
    const Node& s1 = node_at(node_at(body.kids[0]).kids[0]);
    // Each literal's unescaped bytes are appended to the data image: value is the byte offset, op
    // is the byte length, and name keeps the escaped source text.
    EXPECT_EQ(s1.value, DATA_HEAD_BYTES);  // the first parser byte directly after the head
    EXPECT_EQ(s1.op, 7);
    EXPECT_EQ(s1.name, "a\\tb\\\\c\\\"d");
    std::string bytes(data_image.bytes.begin() + s1.value, data_image.bytes.begin() + s1.value + 7);
    EXPECT_EQ(bytes, "a\tb\\c\"d");
    const Node& empty = node_at(node_at(body.kids[1]).kids[0]);
    // The empty literal takes no bytes, so it sits at the offset right after the 7 bytes of the
    // first literal.
    EXPECT_EQ(empty.value, DATA_HEAD_BYTES + 7);
    EXPECT_EQ(empty.op, 0);
    const Node& h1 = node_at(node_at(body.kids[2]).kids[0]);
    const Node& h2 = node_at(node_at(body.kids[3]).kids[0]);
    EXPECT_EQ(h2.value, h1.value + 5);  // no sharing
    // 7 + 0 + 5 + 5 = 17 bytes, since the two "hello" literals each get their own copy.
    EXPECT_EQ(int64_t(data_image.bytes.size()), DATA_HEAD_BYTES + 17);
}

TEST(Parser, UnescapeEdgeCases) {
    ByteBuf b;
    // The return value is the number of bytes written; \0 writes a single zero byte.
    EXPECT_EQ(unescape_string_literal(b, "\\0"), 1);
    EXPECT_EQ(b, ByteBuf{0});
    b.clear();
    EXPECT_EQ(unescape_string_literal(b, "ab\\"), 3);  // a trailing backslash stays
    EXPECT_EQ(b.back(), '\\');
    // An escape letter it does not know exits with code 1.
    EXPECT_EXIT(unescape_string_literal(b, "\\q"), testing::ExitedWithCode(1),
                "veskc: unknown escape in a string literal");
}

TEST(Parser, PushNodeIndexes) {
    NodeList nodes;
    // push_node returns the index of the node it appended.
    EXPECT_EQ(push_node(nodes, NODE_INT), 0);
    EXPECT_EQ(push_node(nodes, NODE_INT), 1);
}
