/*
 * Parses statements and blocks into syntax-tree nodes. Each parser pushes its children's node
 * indexes on p.kid_stack, or names on p.kid2_stack, and then passes the count to add_node. Nested
 * parses push and consume their own entries, so each caller finds only its own on top.
 * parse_statement dispatches on the first token and, after a leading word, on the token that
 * follows. nest_enter and nest_leave bracket each block so that the nesting depth is tracked.
 */
#include "base/base.h"
#include "front/front.h"

// block = "{" { block-item } "}"
int64_t parse_block(Parser& p) {
    nest_enter(p);
    expect_symbol(p, '{');
    size_t n = 0;
    while (true) {
        if (at_symbol(p, '}')) {
            p.pos += 1;
            break;
        }
        // End of input inside a block is reported here, instead of looping on the END token that
        // peek keeps returning.
        if (peek(p).kind == TOKEN_END) fail_at_token(p, "unterminated block");
        p.kid_stack.push_back(uint32_t(parse_block_item(p)));
        n++;
    }
    nest_leave(p);
    return add_node(p, NODE_BLOCK, n);
}

// block-item = statement, placed at its first token
int64_t parse_block_item(Parser& p) {
    Token t = peek(p);
    int64_t index = parse_statement(p);
    // The node is stamped with the statement's first token, so its position is where the statement
    // starts, not where its parser finished.
    stamp(p, index, t);
    return index;
}

// if-stmt = "if" expr block [ "else" ( if-stmt | block ) ]
static int64_t parse_if_stmt(Parser& p) {
    // An else-if chain is read as a loop and linked from its end, so a long
    // chain does not nest calls.
    size_t mark = p.kid_stack.size();
    int64_t else_part = -1;
    while (true) {
        p.pos += 1;  // "if"
        p.kid_stack.push_back(uint32_t(parse_expr(p)));
        p.kid_stack.push_back(uint32_t(parse_block(p)));
        if (!at_word(p, NAME_ELSE)) break;
        p.pos += 1;
        if (at_word(p, NAME_IF)) continue;
        else_part = parse_block(p);
        break;
    }
    // The (condition, block) pairs are copied off the stack and rebuilt from the last pair back,
    // each IF taking the one built before it as its else kid. For if a {A} else if b {B} else {C},
    // IF(b, B, C) is built first, then IF(a, A, that).
    std::vector<uint32_t> chain(p.kid_stack.begin() + long(mark), p.kid_stack.end());
    p.kid_stack.resize(mark);
    for (size_t i = chain.size() / 2; i-- > 0;) {
        p.kid_stack.push_back(chain[2 * i]);
        p.kid_stack.push_back(chain[2 * i + 1]);
        size_t n = 2;
        if (else_part >= 0) {
            p.kid_stack.push_back(uint32_t(else_part));
            n = 3;
        }
        else_part = add_node(p, NODE_IF, n);
    }
    return else_part;
}

// for-stmt = "for" word "in" expr ( ".." expr [ "reduce" "(" word ")" ] block | block )
static int64_t parse_for_stmt(Parser& p, int64_t parallel) {
    p.pos += 1;  // "for"
    NameId var = expect_identifier(p);
    expect_word(p, NAME_IN);
    int64_t first = parse_expr(p);
    int64_t form = FOR_RANGE;
    size_t n = 0;
    // A range needs the two '.' symbols the lexer returns for ..; without them, the expression is
    // the collection to iterate.
    if (at_symbol_pair(p, '.', '.')) {
        p.pos += 2;
        int64_t last = parse_expr(p);
        int64_t reduction = -1;
        if (at_word(p, NAME_REDUCE)) {
            if (parallel == 0) fail_at_token(p, "'reduce' needs 'parallel for'");
            p.pos += 1;
            expect_symbol(p, '(');
            NameId r = expect_identifier(p);
            expect_symbol(p, ')');
            // The reduction variable becomes a NODE_NAME kid placed after the body, so four kids
            // mean a reduce loop.
            reduction = add_node(p, NODE_NAME, 0, r);
        }
        int64_t body = parse_block(p);
        // The kids are held in locals and pushed only after the body is parsed, in the order
        // first, last, body.
        p.kid_stack.insert(p.kid_stack.end(), {uint32_t(first), uint32_t(last), uint32_t(body)});
        n = 3;
        if (reduction >= 0) {
            p.kid_stack.push_back(uint32_t(reduction));
            n = 4;
        }
    } else {
        if (parallel == 1) fail_at_token(p, "'parallel for' needs a range");
        int64_t body = parse_block(p);
        p.kid_stack.insert(p.kid_stack.end(), {uint32_t(first), uint32_t(body)});
        n = 2;
        form = FOR_COLLECTION;
    }
    if (parallel == 1) {
        // For a parallel loop, the form follows the kid count: with a reduction it is
        // FOR_PARALLEL_REDUCE, otherwise FOR_PARALLEL.
        form = n == 4 ? FOR_PARALLEL_REDUCE : FOR_PARALLEL;
        mark_uses_tasks();
    }
    return add_node(p, NODE_FOR, n, var, form);
}

// pattern = "_" | word "." word [ "(" [ word { "," word } ] ")" ]
static NameId parse_match_pattern(Parser& p) {
    if (at_word(p, NAME_UNDERSCORE)) {
        p.pos += 1;
        // The wildcard is interned as '*;', a text that no identifier-based pattern can form.
        return intern("*;");
    }
    NameId first = expect_identifier(p);
    if (!at_symbol(p, '.')) {
        const std::string& f = name_text(first);
        if (first == NAME_OK || first == NAME_ERR)
            fail_at_token(p, "a match pattern is 'Enum.Variant', not a call: write 'Result." + f + "' instead of '" +
                                 f + "'");
        if (first == NAME_SOME || first == NAME_NONE_VARIANT)
            fail_at_token(p, "a match pattern is 'Enum.Variant', not a call: write 'Option." + f + "' instead of '" +
                                 f + "'");
        fail_at_token(p, "a match pattern is 'Enum.Variant', e.g. 'Result.Ok(n)'; got '" + f + "'");
    }
    p.pos += 1;
    // Only the variant name and binders are kept, as 'Variant;a,b'. Result.Ok(n) becomes 'Ok;n',
    // Option.None becomes 'None;', and an empty Ok() gives 'Ok;'. The enum name before the dot is
    // discarded.
    std::string pattern = name_text(expect_identifier(p)) + ";";
    if (at_symbol(p, '(')) {
        p.pos += 1;
        if (!at_symbol(p, ')')) {
            pattern += name_text(expect_identifier(p));
            while (at_symbol(p, ',')) {
                p.pos += 1;
                pattern += "," + name_text(expect_identifier(p));
            }
        }
        expect_symbol(p, ')');
    }
    return intern(pattern);
}

// match-stmt = "match" expr "{" { pattern "=>" block } "}"
static int64_t parse_match(Parser& p) {
    p.pos += 1;  // "match"
    size_t names = p.kid2_stack.size();
    p.kid_stack.push_back(uint32_t(parse_expr(p)));
    size_t n = 1;
    expect_symbol(p, '{');
    while (!at_symbol(p, '}')) {
        NameId pattern = parse_match_pattern(p);
        if (!at_symbol_pair(p, '=', '>')) fail_at_token(p, "expected '=>'");
        p.pos += 2;
        p.kid_stack.push_back(uint32_t(parse_block(p)));
        n++;
        p.kid2_stack.push_back(pattern);
    }
    expect_symbol(p, '}');
    size_t arms = p.kid2_stack.size() - names;
    // The kids are the scrutinee followed by one block per arm, so two arms give three kids. The
    // arm patterns go in kids2 in the same order, and the arm count is passed as add_node's last
    // argument.
    int64_t m = add_node(p, NODE_MATCH, n, NAME_NONE, int64_t(arms));
    set_kids2(*p.nodes, m, std::span<const NameId>(p.kid2_stack.data() + names, arms));
    // kid2_stack is cut back to where it stood, dropping only this match's patterns.
    p.kid2_stack.resize(names);
    return m;
}

// let-stmt = "let" word [ ":" declared-type ] "=" expr ";"
static int64_t parse_let(Parser& p) {
    p.pos += 1;
    NameId name = expect_identifier(p);
    NameId type = NAME_NONE;
    if (at_symbol(p, ':')) {
        p.pos += 1;
        type = parse_declared_type(p);
    }
    expect_symbol(p, '=');
    NameId saved = p.let_type;
    // The declared type, or NAME_NONE, is in p.let_type only while the initializer is parsed; the
    // outer value is saved and put back afterward.
    p.let_type = type;
    int64_t value = parse_expr(p);
    p.let_type = saved;
    expect_symbol(p, ';');
    int64_t let = add_node1(p, NODE_LET, value, name);
    // A declared type is kept as the node's single kids2 entry; without one, no kids2 are set.
    if (type != NAME_NONE) set_kids2(*p.nodes, let, std::span<const NameId>(&type, 1));
    return let;
}

// return-stmt = "return" [ expr ] ";"
static int64_t parse_return(Parser& p) {
    p.pos += 1;
    if (at_symbol(p, ';')) {
        p.pos += 1;
        // A bare return has no kids.
        return add_node(p, NODE_RETURN);
    }
    int64_t e = parse_expr(p);
    expect_symbol(p, ';');
    return add_node1(p, NODE_RETURN, e);
}

// elem-assign = word "[" expr "]" { "[" expr "]" } "=" expr ";"
static int64_t parse_elem_assign(Parser& p, NameId w) {
    // Skips the target word and its '['.
    p.pos += 2;
    size_t n = 0;
    while (true) {
        p.kid_stack.push_back(uint32_t(parse_expr(p)));
        n++;
        expect_symbol(p, ']');
        if (!at_symbol(p, '[')) break;
        p.pos += 1;
    }
    if (!at_symbol(p, '=')) fail_at_token(p, "index only in assignment");
    p.pos += 1;
    int64_t count = int64_t(n);
    p.kid_stack.push_back(uint32_t(parse_expr(p)));
    expect_symbol(p, ';');
    // The kids are the index expressions and then the value, and the count of indexes goes with
    // them: a[i][j] = v gives kids i, j, v and count 2.
    return add_node(p, NODE_ELEM_ASSIGN, n + 1, w, count);
}

// statement = block | "*" postfix "=" expr ";" | let-stmt | if-stmt | "while" expr block
//           | [ "parallel" ] for-stmt | ( "break" | "continue" ) ";" | "unsafe" block | match-stmt
//           | return-stmt | "print" "(" expr ")" ";" | elem-assign | word "=" expr ";"
//           | postfix [ "=" expr ] ";" | expr ";"
int64_t parse_statement(Parser& p) {
    if (at_symbol(p, '{')) return parse_block(p);
    // A store through a pointer: the target is parsed as a postfix expression and wrapped in
    // NODE_DEREF.
    if (at_symbol(p, '*')) {
        p.pos += 1;
        int64_t target = parse_postfix(p);
        int64_t deref = add_node1(p, NODE_DEREF, target);
        expect_symbol(p, '=');
        int64_t value = parse_expr(p);
        expect_symbol(p, ';');
        return add_node2(p, NODE_ASSIGN, deref, value);
    }
    Token t = peek(p);
    if (t.kind != TOKEN_WORD) fail_at_token(p, "expected statement");
    NameId w = t.name;
    switch (w) {
        case NAME_LET: return parse_let(p);
        case NAME_IF: return parse_if_stmt(p);
        case NAME_WHILE: {
            p.pos += 1;
            int64_t cond = parse_expr(p);
            int64_t body = parse_block(p);
            return add_node2(p, NODE_WHILE, cond, body);
        }
        case NAME_PARALLEL:
            p.pos += 1;
            if (!at_word(p, NAME_FOR)) fail_at_token(p, "'parallel' is only valid as 'parallel for'");
            return parse_for_stmt(p, 1);
        case NAME_FOR: return parse_for_stmt(p, 0);
        case NAME_BREAK:
        case NAME_CONTINUE:
            p.pos += 1;
            expect_symbol(p, ';');
            return add_node(p, w == NAME_BREAK ? NODE_BREAK : NODE_CONTINUE);
        case NAME_UNSAFE:
            // 'unsafe' not followed by '{' leaves the switch and is handled by the checks below.
            if (!at_symbol(p, '{', 1)) break;
            p.pos += 1;
            return add_node1(p, NODE_UNSAFE, parse_block(p));
        case NAME_MATCH: return parse_match(p);
        case NAME_RETURN: return parse_return(p);
        case NAME_PRINT: {
            p.pos += 1;
            expect_symbol(p, '(');
            int64_t value = parse_expr(p);
            expect_symbol(p, ')');
            expect_symbol(p, ';');
            return add_node1(p, NODE_PRINT, value);
        }
        default: break;
    }
    // Past the keywords, the token after the leading word picks the form: '[' for an element
    // assignment, '=' for a plain assignment to a name, '.' for a field target or call, and
    // anything else for an expression statement.
    if (at_symbol(p, '[', 1)) return parse_elem_assign(p, w);
    if (at_symbol(p, '=', 1)) {
        int64_t target = add_node(p, NODE_NAME, 0, w);
        p.pos += 2;
        int64_t value = parse_expr(p);
        expect_symbol(p, ';');
        return add_node2(p, NODE_ASSIGN, target, value);
    }
    if (at_symbol(p, '.', 1)) {
        // A postfix such as word.field may be assigned to, or it may stand alone as a statement.
        int64_t target = parse_postfix(p);
        if (at_symbol(p, '=')) {
            p.pos += 1;
            int64_t value = parse_expr(p);
            expect_symbol(p, ';');
            return add_node2(p, NODE_ASSIGN, target, value);
        }
        expect_symbol(p, ';');
        return add_node1(p, NODE_EXPR_STMT, target);
    }
    int64_t e = parse_expr(p);
    expect_symbol(p, ';');
    return add_node1(p, NODE_EXPR_STMT, e);
}
