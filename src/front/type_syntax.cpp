#include "front/front.h"
#include "types/types.h"

void expect_symbol(const TokenList& tokens, int64_t& pos, const std::string& src, const std::string& text) {
    if (!token_is_symbol(tokens, pos, src, text)) fail_at_token(tokens, pos, "expected '" + text + "'");
    pos += 1;
}

void expect_word(const TokenList& tokens, int64_t& pos, const std::string& src, const std::string& text) {
    if (!token_is_word(tokens, pos, src, text)) fail_at_token(tokens, pos, "expected '" + text + "'");
    pos += 1;
}

void expect_map_constructor_rest(const TokenList& tokens, int64_t& pos, const std::string& src) {
    expect_word(tokens, pos, src, "string");
    expect_symbol(tokens, pos, src, ",");
    expect_word(tokens, pos, src, "int");
    expect_symbol(tokens, pos, src, "]");
    expect_symbol(tokens, pos, src, "(");
    expect_symbol(tokens, pos, src, ")");
}

std::string expect_identifier(const TokenList& tokens, int64_t& pos, const std::string& src) {
    if (token_at(tokens, pos).kind != TOKEN_WORD) fail_at_token(tokens, pos, "expected identifier");
    std::string text = token_text(tokens, pos, src);
    pos += 1;
    return text;
}

std::string parse_type_name(const TokenList& tokens, int64_t& pos, const std::string& src) {
    // Iterative over the "ptr" prefixes, so a long run of them cannot exhaust the stack.
    std::string prefix;
    while (token_is_word(tokens, pos, src, "ptr")) {
        pos += 1;
        prefix += "ptr ";
    }
    if (token_at(tokens, pos).kind != TOKEN_WORD) fail_at_token(tokens, pos, "expected type");
    std::string name = token_text(tokens, pos, src);
    pos += 1;
    return prefix + name;
}

std::string parse_generic_type(const std::string& src, const TokenList& tokens, int64_t& pos) {
    std::string name = parse_type_name(tokens, pos, src);
    if (!token_is_symbol(tokens, pos, src, "[")) return name;
    if (name == "List") {
        pos += 1;
        std::string t = parse_type_name(tokens, pos, src);
        expect_symbol(tokens, pos, src, "]");
        return "List[" + t + "]";
    }
    if (name == "Map") {
        pos += 1;
        std::string k = parse_type_name(tokens, pos, src);
        expect_symbol(tokens, pos, src, ",");
        std::string v = parse_type_name(tokens, pos, src);
        expect_symbol(tokens, pos, src, "]");
        return "Map[" + k + "," + v + "]";
    }
    if (name == "Result") {
        nest_enter(tokens, pos);
        pos += 1;
        std::string t = parse_generic_type(src, tokens, pos);
        expect_symbol(tokens, pos, src, ",");
        std::string e = parse_generic_type(src, tokens, pos);
        expect_symbol(tokens, pos, src, "]");
        nest_leave();
        return instantiate_result(t, e);
    }
    if (name == "Option") {
        nest_enter(tokens, pos);
        pos += 1;
        std::string t = parse_generic_type(src, tokens, pos);
        expect_symbol(tokens, pos, src, "]");
        nest_leave();
        return instantiate_option(t);
    }
    return name;
}

std::string parse_declared_type(const std::string& src, const TokenList& tokens, int64_t& pos) {
    std::string prefix;
    while (token_is_symbol(tokens, pos, src, "[")) {
        pos += 1;
        if (token_at(tokens, pos).kind != TOKEN_INT) fail_at_token(tokens, pos, "expected array size");
        check_int_literal_range(tokens, pos, src);
        std::string n = token_text(tokens, pos, src);
        pos += 1;
        expect_symbol(tokens, pos, src, "]");
        prefix += "[" + n + "]";
    }
    Token t = token_at(tokens, pos);
    if (t.kind == TOKEN_WORD && (token_text_equals(t, src, "Result") || token_text_equals(t, src, "Option")) &&
        token_is_symbol(tokens, pos + 1, src, "["))
        return prefix + parse_generic_type(src, tokens, pos);
    return prefix + parse_type_name(tokens, pos, src);
}
