#include "base/base.h"
#include "front/front.h"

int64_t parse_block(const std::string& src, const TokenList& tokens, int64_t& pos, ByteBuf& data, NodeList& nodes) {
    nest_enter(tokens, pos);
    expect_symbol(tokens, pos, src, "{");
    Node block = new_node(NODE_BLOCK);
    while (true) {
        if (token_is_symbol(tokens, pos, src, "}")) {
            pos += 1;
            break;
        }
        if (token_at(tokens, pos).kind == TOKEN_END) fail_at_token(tokens, pos, "unterminated block");
        block.kids.push_back(parse_block_item(src, tokens, pos, data, nodes));
    }
    nest_leave();
    return push_node(nodes, std::move(block));
}

int64_t parse_block_item(const std::string& src, const TokenList& tokens, int64_t& pos, ByteBuf& data,
                         NodeList& nodes) {
    Token t = token_at(tokens, pos);
    int64_t index = parse_statement(src, tokens, pos, data, nodes);
    Node& n = nodes[size_t(index)];
    if (n.line == 0) {
        n.line = t.line;
        n.column = t.column;
    }
    return index;
}

static int64_t parse_if_stmt(const std::string& src, const TokenList& tokens, int64_t& pos, ByteBuf& data,
                             NodeList& nodes) {
    // An else-if chain is read as a loop and linked from its end, so a long
    // chain does not nest calls.
    std::vector<Node> chain;
    int64_t else_part = -1;
    while (true) {
        pos += 1;  // "if"
        int64_t cond = parse_expr(src, tokens, pos, data, nodes);
        int64_t then_block = parse_block(src, tokens, pos, data, nodes);
        chain.push_back(new_node2(NODE_IF, cond, then_block));
        if (!token_is_word(tokens, pos, src, "else")) break;
        pos += 1;
        if (token_is_word(tokens, pos, src, "if")) continue;
        else_part = parse_block(src, tokens, pos, data, nodes);
        break;
    }
    for (size_t i = chain.size(); i-- > 0;) {
        if (else_part >= 0) chain[i].kids.push_back(else_part);
        else_part = push_node(nodes, chain[i]);
    }
    return else_part;
}

static int64_t parse_for_stmt(const std::string& src, const TokenList& tokens, int64_t& pos, ByteBuf& data,
                              NodeList& nodes, int64_t parallel) {
    pos += 1;  // "for"
    Node f = new_node(NODE_FOR);
    f.name = expect_identifier(tokens, pos, src);
    expect_word(tokens, pos, src, "in");
    int64_t first = parse_expr(src, tokens, pos, data, nodes);
    f.value = FOR_RANGE;
    if (match_symbol_pair(tokens, pos, src, ".", ".")) {
        pos += 2;
        int64_t last = parse_expr(src, tokens, pos, data, nodes);
        int64_t reduction = -1;
        if (token_is_word(tokens, pos, src, "reduce")) {
            if (parallel == 0) fail_at_token(tokens, pos, "'reduce' needs 'parallel for'");
            pos += 1;
            expect_symbol(tokens, pos, src, "(");
            std::string r = expect_identifier(tokens, pos, src);
            expect_symbol(tokens, pos, src, ")");
            reduction = push_node(nodes, make_name_node(r));
        }
        int64_t body = parse_block(src, tokens, pos, data, nodes);
        f.kids = {first, last, body};
        if (reduction >= 0) f.kids.push_back(reduction);
    } else {
        if (parallel == 1) fail_at_token(tokens, pos, "'parallel for' needs a range");
        int64_t body = parse_block(src, tokens, pos, data, nodes);
        f.kids = {first, body};
        f.value = FOR_COLLECTION;
    }
    if (parallel == 1) {
        f.value = f.kids.size() == 4 ? FOR_PARALLEL_REDUCE : FOR_PARALLEL;
        mark_uses_tasks();
    }
    return push_node(nodes, std::move(f));
}

static int64_t parse_match(const std::string& src, const TokenList& tokens, int64_t& pos, ByteBuf& data,
                           NodeList& nodes) {
    pos += 1;  // "match"
    Node m = new_node(NODE_MATCH);
    m.kids.push_back(parse_expr(src, tokens, pos, data, nodes));
    expect_symbol(tokens, pos, src, "{");
    while (!token_is_symbol(tokens, pos, src, "}")) {
        std::string pattern;
        if (token_is_word(tokens, pos, src, "_")) {
            pos += 1;
            pattern = "*;";
        } else {
            std::string first = expect_identifier(tokens, pos, src);
            if (!token_is_symbol(tokens, pos, src, ".")) {
                if (first == "Ok" || first == "Err")
                    fail_at_token(tokens, pos, "a match pattern is 'Enum.Variant', not a call: write 'Result." + first +
                                                   "' instead of '" + first + "'");
                if (first == "Some" || first == "None")
                    fail_at_token(tokens, pos, "a match pattern is 'Enum.Variant', not a call: write 'Option." + first +
                                                   "' instead of '" + first + "'");
                fail_at_token(tokens, pos, "a match pattern is 'Enum.Variant', e.g. 'Result.Ok(n)'; got '" + first + "'");
            }
            pos += 1;
            pattern = expect_identifier(tokens, pos, src) + ";";
            if (token_is_symbol(tokens, pos, src, "(")) {
                pos += 1;
                if (!token_is_symbol(tokens, pos, src, ")")) {
                    pattern += expect_identifier(tokens, pos, src);
                    while (token_is_symbol(tokens, pos, src, ",")) {
                        pos += 1;
                        pattern += "," + expect_identifier(tokens, pos, src);
                    }
                }
                expect_symbol(tokens, pos, src, ")");
            }
        }
        if (!match_symbol_pair(tokens, pos, src, "=", ">")) fail_at_token(tokens, pos, "expected '=>'");
        pos += 2;
        m.kids.push_back(parse_block(src, tokens, pos, data, nodes));
        m.kids2.push_back(pattern);
    }
    expect_symbol(tokens, pos, src, "}");
    m.value = int64_t(m.kids2.size());
    return push_node(nodes, std::move(m));
}

int64_t parse_statement(const std::string& src, const TokenList& tokens, int64_t& pos, ByteBuf& data,
                        NodeList& nodes) {
    ProgramTables& pt = program_tables;
    if (token_is_symbol(tokens, pos, src, "{")) return parse_block(src, tokens, pos, data, nodes);
    if (token_is_symbol(tokens, pos, src, "*")) {
        pos += 1;
        int64_t target = parse_postfix(src, tokens, pos, data, nodes);
        int64_t deref = push_node(nodes, new_node1(NODE_DEREF, target));
        expect_symbol(tokens, pos, src, "=");
        int64_t value = parse_expr(src, tokens, pos, data, nodes);
        expect_symbol(tokens, pos, src, ";");
        return push_node(nodes, new_node2(NODE_ASSIGN, deref, value));
    }
    if (token_at(tokens, pos).kind != TOKEN_WORD) fail_at_token(tokens, pos, "expected statement");
    std::string w = token_text(tokens, pos, src);
    if (w == "let") {
        pos += 1;
        Node let = new_node(NODE_LET);
        let.name = expect_identifier(tokens, pos, src);
        std::string type;
        if (token_is_symbol(tokens, pos, src, ":")) {
            pos += 1;
            type = parse_declared_type(src, tokens, pos);
        }
        expect_symbol(tokens, pos, src, "=");
        std::string saved = pt.CURRENT_LET_TYPE;
        pt.CURRENT_LET_TYPE = type;
        int64_t value = parse_expr(src, tokens, pos, data, nodes);
        pt.CURRENT_LET_TYPE = saved;
        expect_symbol(tokens, pos, src, ";");
        let.kids = {value};
        if (!type.empty()) let.kids2 = {type};
        return push_node(nodes, std::move(let));
    }
    if (w == "if") return parse_if_stmt(src, tokens, pos, data, nodes);
    if (w == "while") {
        pos += 1;
        int64_t cond = parse_expr(src, tokens, pos, data, nodes);
        int64_t body = parse_block(src, tokens, pos, data, nodes);
        return push_node(nodes, new_node2(NODE_WHILE, cond, body));
    }
    if (w == "parallel") {
        pos += 1;
        if (!token_is_word(tokens, pos, src, "for"))
            fail_at_token(tokens, pos, "'parallel' is only valid as 'parallel for'");
        return parse_for_stmt(src, tokens, pos, data, nodes, 1);
    }
    if (w == "for") return parse_for_stmt(src, tokens, pos, data, nodes, 0);
    if (w == "break" || w == "continue") {
        pos += 1;
        expect_symbol(tokens, pos, src, ";");
        return push_node(nodes, new_node(w == "break" ? NODE_BREAK : NODE_CONTINUE));
    }
    if (w == "unsafe" && token_is_symbol(tokens, pos + 1, src, "{")) {
        pos += 1;
        int64_t block = parse_block(src, tokens, pos, data, nodes);
        return push_node(nodes, new_node1(NODE_UNSAFE, block));
    }
    if (w == "match") return parse_match(src, tokens, pos, data, nodes);
    if (w == "return") {
        pos += 1;
        Node r = new_node(NODE_RETURN);
        if (token_is_symbol(tokens, pos, src, ";")) {
            pos += 1;
            return push_node(nodes, std::move(r));
        }
        r.kids = {parse_expr(src, tokens, pos, data, nodes)};
        expect_symbol(tokens, pos, src, ";");
        return push_node(nodes, std::move(r));
    }
    if (w == "print") {
        pos += 1;
        expect_symbol(tokens, pos, src, "(");
        int64_t value = parse_expr(src, tokens, pos, data, nodes);
        expect_symbol(tokens, pos, src, ")");
        expect_symbol(tokens, pos, src, ";");
        return push_node(nodes, new_node1(NODE_PRINT, value));
    }
    if (token_is_symbol(tokens, pos + 1, src, "[")) {
        pos += 2;
        Node e = new_node(NODE_ELEM_ASSIGN);
        e.name = w;
        while (true) {
            e.kids.push_back(parse_expr(src, tokens, pos, data, nodes));
            expect_symbol(tokens, pos, src, "]");
            if (!token_is_symbol(tokens, pos, src, "[")) break;
            pos += 1;
        }
        if (!token_is_symbol(tokens, pos, src, "=")) fail_at_token(tokens, pos, "index only in assignment");
        pos += 1;
        e.value = int64_t(e.kids.size());
        e.kids.push_back(parse_expr(src, tokens, pos, data, nodes));
        expect_symbol(tokens, pos, src, ";");
        return push_node(nodes, std::move(e));
    }
    if (token_is_symbol(tokens, pos + 1, src, "=")) {
        int64_t target = push_node(nodes, make_name_node(w));
        pos += 2;
        int64_t value = parse_expr(src, tokens, pos, data, nodes);
        expect_symbol(tokens, pos, src, ";");
        return push_node(nodes, new_node2(NODE_ASSIGN, target, value));
    }
    if (token_is_symbol(tokens, pos + 1, src, ".")) {
        int64_t target = parse_postfix(src, tokens, pos, data, nodes);
        if (token_is_symbol(tokens, pos, src, "=")) {
            pos += 1;
            int64_t value = parse_expr(src, tokens, pos, data, nodes);
            expect_symbol(tokens, pos, src, ";");
            return push_node(nodes, new_node2(NODE_ASSIGN, target, value));
        }
        expect_symbol(tokens, pos, src, ";");
        return push_node(nodes, new_node1(NODE_EXPR_STMT, target));
    }
    int64_t e = parse_expr(src, tokens, pos, data, nodes);
    expect_symbol(tokens, pos, src, ";");
    return push_node(nodes, new_node1(NODE_EXPR_STMT, e));
}
