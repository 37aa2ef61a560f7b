/*
 * Checks the tokenizer through a compact dump in which every token, END included, is rendered as
 * kind:text@line:column and the whole string is compared, so one expected line covers kinds, spans
 * and positions together. Further tests cover the END token and token_at past the end, integer
 * text conversion, rune literal decoding to code points, and the word and symbol predicates over a
 * token list.
 */
#include <gtest/gtest.h>

#include "test_support.h"

// kind:text@line:column for every token, END included.
static std::string lex(const std::string& src) {
    TokenList toks;
    tokenize_source(src, toks);
    std::string out;
    for (size_t i = 0; i < toks.size(); i++) {
        const Token& t = toks[i];
        if (!out.empty()) out += " ";
        // token_text slices the token out of src by its index, so the dump shows the exact source
        // bytes, quotes excluded for strings and runes.
        out += std::to_string(t.kind) + ":" + std::string(token_text(toks, int64_t(i), src)) + "@" + std::to_string(t.line) + ":" +
               std::to_string(t.column);
    }
    return out;
}

TEST(Lexer, TokenTable) {
    struct Case {
        const char* src;
        const char* tokens;
    } cases[] = {
        {"", "5:@1:1"},
        {"\xEF\xBB\xBF", "5:@1:1"},
        {"x=1", "1:x@1:1 4:=@1:2 3:1@1:3 5:@1:4"},
        {"\tx=1", "1:x@1:2 4:=@1:3 3:1@1:4 5:@1:5"},
        {"a\n", "1:a@1:1 5:@2:1"},
        {"==<=", "4:=@1:1 4:=@1:2 4:<@1:3 4:=@1:4 5:@1:5"},
        {"-5", "4:-@1:1 3:5@1:2 5:@1:3"},
        {"1.5 1. 1.x", "6:1.5@1:1 3:1@1:5 4:.@1:6 3:1@1:8 4:.@1:9 1:x@1:10 5:@1:11"},
        {"1.2.3", "6:1.2@1:1 4:.@1:4 3:3@1:5 5:@1:6"},
        {"0x1F 0b101 007", "3:0x1F@1:1 3:0@1:6 1:b101@1:7 3:007@1:12 5:@1:15"},
        {"0X1F 1e5", "3:0@1:1 1:X1F@1:2 3:1@1:6 1:e5@1:7 5:@1:9"},
        {"123abc _x9", "3:123@1:1 1:abc@1:4 1:_x9@1:8 5:@1:11"},
        {"\"a\\\"b\" x", "2:a\\\"b@1:1 1:x@1:8 5:@1:9"},
        {"'\xC3\xA9'", "7:\xC3\xA9@1:1 5:@1:5"},
        {"a // c \"x\n b", "1:a@1:1 1:b@2:2 5:@2:3"},
        {"\"//x\"", "2://x@1:1 5:@1:6"},
        {"\r\n\f\v", "4:\f@2:1 4:\v@2:2 5:@2:3"},
        {"\xC3\xA9", "4:\xC3@1:1 4:\xA9@1:2 5:@1:3"},
        {"a/b", "1:a@1:1 4:/@1:2 1:b@1:3 5:@1:4"},
    };
    for (const Case& c : cases) EXPECT_EQ(lex(c.src), c.tokens) << "source: " << c.src;
}

TEST(Lexer, EndTokenAndTokenAtPastEnd) {
    TokenList toks;
    tokenize_source("\xEF\xBB\xBF", toks);
    ASSERT_EQ(toks.size(), 1u);
    // The three-byte mark is consumed, so the END token starts at byte offset 3.
    EXPECT_EQ(toks[0].start, 3);
    // An index past the list yields an END token with line and column 0 instead of failing.
    Token past = token_at(toks, 7);
    EXPECT_EQ(past.kind, TOKEN_END);
    EXPECT_EQ(past.line, 0);
    EXPECT_EQ(past.column, 0);
}

TEST(Lexer, IntegerConversions) {
    EXPECT_EQ(int_from_text("0x1F"), 31);
    EXPECT_EQ(int_from_text("0xff"), 255);
    EXPECT_EQ(int_from_text("0xFF"), 255);
    // Sixteen hex digits fill all 64 bits, which read as the signed value -1.
    EXPECT_EQ(int_from_text("0xffffffffffffffff"), -1);
    EXPECT_EQ(int_from_text("007"), 7);
    EXPECT_EQ(int_from_text("-12"), -12);
    EXPECT_EQ(int_from_text("18446744073709551616"), 0);  // wraps: no range test here
    // A bare prefix or a lone minus has no digits and exits with code 1.
    EXPECT_EXIT(int_from_text("0x"), testing::ExitedWithCode(1), "int\\(\\) from invalid string");
    EXPECT_EXIT(int_from_text("-"), testing::ExitedWithCode(1), "int\\(\\) from invalid string");
}

TEST(Lexer, RuneLiterals) {
    struct Case {
        const char* src;
        int64_t value;
    } cases[] = {{"'a'", 97},         {"'\\n'", 10},     {"'\\t'", 9},  {"'\\r'", 13}, {"'\\0'", 0},
                 {"'\\''", 39},       {"'\\\"'", 34},    {"'\\\\'", 92}, {"'\xC3\xA9'", 233},
                 {"'\xF0\x9F\x98\x80'", 31 * 4096 + 24 * 64}, {"'\xE2\x82\xAC'", 0x20AC}};
    // The multi-byte cases check UTF-8 decoding to the code point: C3 A9 gives (0x03 << 6) | 0x29
    // = 233, and the four-byte case gives 31 × 4096 + 24 × 64.
    for (const Case& c : cases) {
        // A fresh Parser for each case keeps lexer state from one source out of the next.
        Parser p;
        lex_begin(p.tokens.lex, c.src, nullptr);
        EXPECT_EQ(lex_rune_literal(p), c.value) << c.src;
    }
}

TEST(Lexer, TokenTests) {
    std::string src = "fn ( x";
    TokenList toks;
    tokenize_source(src, toks);
    EXPECT_TRUE(token_is_word(toks, 0, src, "fn"));
    // The kind is checked as well as the text, so a word token never counts as a symbol.
    EXPECT_FALSE(token_is_symbol(toks, 0, src, "fn"));
    EXPECT_TRUE(token_is_symbol(toks, 1, src, "("));
    EXPECT_FALSE(token_is_word(toks, 2, src, "xy"));
    // An index past the end answers false instead of failing.
    EXPECT_FALSE(token_is_word(toks, 99, src, "x"));
}
