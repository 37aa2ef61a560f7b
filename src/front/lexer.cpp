#include "base/base.h"
#include "front/front.h"

bool is_ident_start(uint8_t b) { return (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || b == '_'; }
bool is_digit(uint8_t b) { return b >= '0' && b <= '9'; }
bool is_hex_digit(uint8_t b) { return is_digit(b) || (b >= 'a' && b <= 'f') || (b >= 'A' && b <= 'F'); }
bool is_space(uint8_t b) { return b == ' ' || b == '\t' || b == '\r'; }

static void push_token(TokenList& tokens, int64_t kind, int64_t start, int64_t length, int64_t line, int64_t column) {
    tokens.push_back(Token{kind, start, length, line, column});
}

[[noreturn]] static void fail_at(int64_t line, int64_t column, const std::string& message) {
    die("veskc: line " + std::to_string(line) + ", column " + std::to_string(column) + ": " + message);
}

// Finds the closing quote of a literal whose opening quote is at open; a
// backslash steps over the byte after it.  A line feed or the end of the
// source before the closing quote ends the run at the opening quote.
static int64_t literal_end(const std::string& src, int64_t open, char quote, int64_t line, int64_t column,
                           const char* message) {
    int64_t n = int64_t(src.size());
    int64_t q = open + 1;
    while (true) {
        if (q >= n) fail_at(line, column, message);
        uint8_t c = uint8_t(src[size_t(q)]);
        if (c == '\n') fail_at(line, column, message);
        if (c == uint8_t(quote)) return q;
        if (c == '\\') {
            if (q + 1 >= n || src[size_t(q + 1)] == '\n') fail_at(line, column, message);
            q += 2;
            continue;
        }
        q += 1;
    }
}

void tokenize_source(const std::string& src, TokenList& tokens) {
    int64_t n = int64_t(src.size());
    int64_t p = 0, line = 1, column = 1;
    if (n >= 3 && uint8_t(src[0]) == 0xEF && uint8_t(src[1]) == 0xBB && uint8_t(src[2]) == 0xBF) p = 3;
    auto at = [&](int64_t i) { return uint8_t(src[size_t(i)]); };
    while (p < n) {
        uint8_t b = at(p);
        if (b == '\n') {
            line += 1;
            column = 1;
            p += 1;
        } else if (is_space(b)) {
            p += 1;
            column += 1;
        } else if (b == '/' && p + 1 < n && at(p + 1) == '/') {
            while (p < n && at(p) != '\n') {
                p += 1;
                column += 1;
            }
        } else if (is_ident_start(b)) {
            int64_t q = p + 1;
            while (q < n && (is_ident_start(at(q)) || is_digit(at(q)))) q++;
            push_token(tokens, TOKEN_WORD, p, q - p, line, column);
            column += q - p;
            p = q;
        } else if (is_digit(b)) {
            int64_t q = p + 1;
            int64_t kind = TOKEN_INT;
            if (b == '0' && q < n && at(q) == 'x') {
                q += 1;
                while (q < n && is_hex_digit(at(q))) q++;
            } else {
                while (q < n && is_digit(at(q))) q++;
                if (q + 1 < n && at(q) == '.' && is_digit(at(q + 1))) {
                    q += 1;
                    while (q < n && is_digit(at(q))) q++;
                    kind = TOKEN_FLOAT;
                }
            }
            push_token(tokens, kind, p, q - p, line, column);
            column += q - p;
            p = q;
        } else if (b == '"' || b == '\'') {
            bool is_string = b == '"';
            int64_t close = literal_end(src, p, char(b), line, column,
                                        is_string ? "unterminated string" : "unterminated rune");
            push_token(tokens, is_string ? TOKEN_STRING : TOKEN_RUNE, p + 1, close - p - 1, line, column);
            column += close + 1 - p;
            p = close + 1;
        } else {
            push_token(tokens, TOKEN_SYMBOL, p, 1, line, column);
            p += 1;
            column += 1;
        }
    }
    push_token(tokens, TOKEN_END, n, 0, line, column);
}

Token token_at(const TokenList& tokens, int64_t index) {
    if (index < 0 || index >= int64_t(tokens.size())) return Token{TOKEN_END, 0, 0, 0, 0};
    return tokens[size_t(index)];
}

std::string token_text(const TokenList& tokens, int64_t index, const std::string& src) {
    Token t = token_at(tokens, index);
    if (t.start < 0 || t.start + t.length > int64_t(src.size())) return "";
    return src.substr(size_t(t.start), size_t(t.length));
}

bool token_text_equals(const Token& token, const std::string& src, std::string_view text) {
    if (token.length != int64_t(text.size())) return false;
    if (token.start < 0 || token.start + token.length > int64_t(src.size())) return false;
    return src.compare(size_t(token.start), size_t(token.length), text) == 0;
}

bool token_is_symbol(const TokenList& tokens, int64_t index, const std::string& src, std::string_view text) {
    Token t = token_at(tokens, index);
    return t.kind == TOKEN_SYMBOL && token_text_equals(t, src, text);
}

bool token_is_word(const TokenList& tokens, int64_t index, const std::string& src, std::string_view text) {
    Token t = token_at(tokens, index);
    return t.kind == TOKEN_WORD && token_text_equals(t, src, text);
}

void fail_at_token(const TokenList& tokens, int64_t index, const std::string& message) {
    Token t = token_at(tokens, index);
    fail_at(t.line, t.column, message);
}

int64_t lex_rune_literal(const TokenList& tokens, int64_t index, const std::string& src) {
    std::string s = token_text(tokens, index, src);
    size_t n = s.size();
    auto b = [&](size_t i) { return int64_t(uint8_t(s[i])); };
    if (n == 2 && s[0] == '\\') {
        switch (s[1]) {
            case 'n': return 10;
            case 't': return 9;
            case 'r': return 13;
            case '0': return 0;
            case '\'': return 39;
            case '"': return 34;
            case '\\': return 92;
            default: fail_at_token(tokens, index, "unknown rune escape");
        }
    }
    if (n == 1 && b(0) < 0x80) return b(0);
    if (n == 2 && b(0) >= 0xC2 && b(0) <= 0xDF) return (b(0) - 0xC0) * 64 + (b(1) - 0x80);
    if (n == 3 && b(0) >= 0xE0 && b(0) <= 0xEF) return (b(0) - 0xE0) * 4096 + (b(1) - 0x80) * 64 + (b(2) - 0x80);
    if (n == 4 && b(0) >= 0xF0 && b(0) <= 0xF4)
        return (b(0) - 0xF0) * 262144 + (b(1) - 0x80) * 4096 + (b(2) - 0x80) * 64 + (b(3) - 0x80);
    fail_at_token(tokens, index, "rune literal must hold exactly one rune");
}

int64_t parse_hex(const std::string& text) {
    uint64_t v = 0;
    for (size_t i = 2; i < text.size(); i++) {
        uint8_t c = uint8_t(text[i]);
        uint64_t d;
        if (c >= '0' && c <= '9') d = c - '0';
        else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
        else d = uint64_t(c) - 0x37;
        v = v * 16 + d;
    }
    return int64_t(v);
}

int64_t int_from_text(const std::string& text) {
    if (text.size() > 2 && text[0] == '0' && text[1] == 'x') return parse_hex(text);
    size_t i = 0;
    bool negative = false;
    if (i < text.size() && text[i] == '-') {
        negative = true;
        i++;
    }
    if (i >= text.size()) die(MSG_INT_FROM_INVALID);
    uint64_t v = 0;
    for (; i < text.size(); i++) {
        uint8_t c = uint8_t(text[i]);
        if (!is_digit(c)) die(MSG_INT_FROM_INVALID);
        v = v * 10 + (c - '0');
    }
    return negative ? int64_t(0 - v) : int64_t(v);
}

// True when the literal's value needs more than 64 bits.
static bool int_literal_too_large(const std::string& text) {
    if (text.size() > 2 && text[0] == '0' && text[1] == 'x') {
        size_t i = 2;
        while (i < text.size() && text[i] == '0') i++;
        return text.size() - i > 16;
    }
    uint64_t v = 0;
    for (char ch : text) {
        if (!is_digit(uint8_t(ch))) return false;
        uint64_t d = uint64_t(ch - '0');
        if (v > (UINT64_MAX - d) / 10) return true;
        v = v * 10 + d;
    }
    return false;
}

void check_int_literal_range(const TokenList& tokens, int64_t index, const std::string& src) {
    if (int_literal_too_large(token_text(tokens, index, src))) fail_at_token(tokens, index, "integer literal out of range");
}

int64_t int_literal_value(const TokenList& tokens, int64_t index, const std::string& src) {
    check_int_literal_range(tokens, index, src);
    return int_from_text(token_text(tokens, index, src));
}
