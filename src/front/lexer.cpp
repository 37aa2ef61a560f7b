/*
 * Turns source bytes into tokens on demand and serves them to the parser. lex_begin resets a
 * LexState, and lex_token skips blanks and // comments and returns one word, number, literal or
 * one-byte symbol, recording each line's start offset when asked. tokenize_source drains a whole
 * source into a list. The parser reads through peek_slow, which lexes lazily into a sliding window
 * and trims tokens far behind the current position. The remaining helpers turn a token's text into
 * a rune or integer value, checking first that integer literals fit in 64 bits.
 */
#include <cstring>

#include "base/base.h"
#include "front/front.h"

bool is_ident_start(uint8_t b) { return (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || b == '_'; }
bool is_digit(uint8_t b) { return b >= '0' && b <= '9'; }
bool is_hex_digit(uint8_t b) { return is_digit(b) || (b >= 'a' && b <= 'f') || (b >= 'A' && b <= 'F'); }
// A line feed is not a blank here: lex_token handles it itself so that it can count lines.
bool is_space(uint8_t b) { return b == ' ' || b == '\t' || b == '\r'; }

// Line and column are 1-based, and the column counts bytes, not runes.
[[noreturn]] static void fail_at(int64_t line, int64_t column, const std::string& message) {
    die("veskc: line " + std::to_string(line) + ", column " + std::to_string(column) + ": " + message);
}

void lex_begin(LexState& lex, std::string_view src, std::vector<uint32_t>* line_starts) {
    lex = LexState{};
    lex.src = src;
    lex.line_starts = line_starts;
    // A UTF-8 byte order mark is skipped, so the first line starts after it and column 1 is the
    // first byte past it.
    if (src.size() >= 3 && uint8_t(src[0]) == 0xEF && uint8_t(src[1]) == 0xBB && uint8_t(src[2]) == 0xBF) lex.p = 3;
    lex.line_start = lex.p;
    if (line_starts) line_starts->push_back(lex.line_start);
}

// Finds the closing quote of a literal whose opening quote is at open; a
// backslash steps over the byte after it.  A line feed or the end of the
// source before the closing quote ends the run at the opening quote.
static uint32_t literal_end(std::string_view src, uint32_t open, char quote, int64_t line, int64_t column,
                            const char* message) {
    size_t n = src.size();
    size_t q = open + 1;
    while (true) {
        if (q >= n) fail_at(line, column, message);
        uint8_t c = uint8_t(src[q]);
        if (c == '\n') fail_at(line, column, message);
        if (c == uint8_t(quote)) return uint32_t(q);
        // An escape is skipped as a pair, so an escaped quote does not close the literal; a
        // backslash before a line feed or the end of the source still fails.
        if (c == '\\') {
            if (q + 1 >= n || src[q + 1] == '\n') fail_at(line, column, message);
            q += 2;
            continue;
        }
        q += 1;
    }
}

Token lex_token(LexState& lex) {
    std::string_view src = lex.src;
    uint32_t n = uint32_t(src.size());
    uint32_t p = lex.p;
    auto at = [&](uint32_t i) { return uint8_t(src[i]); };
    // Blanks, line feeds and // comments are consumed before the token; a comment stops before its
    // line feed, so the next pass counts that line.
    while (p < n) {
        uint8_t b = at(p);
        if (b == '\n') {
            p += 1;
            lex.line += 1;
            lex.line_start = p;
            if (lex.line_starts) lex.line_starts->push_back(p);
        } else if (is_space(b)) {
            p += 1;
        } else if (b == '/' && p + 1 < n && at(p + 1) == '/') {
            const void* nl = memchr(src.data() + p, '\n', n - p);
            p = nl ? uint32_t(static_cast<const char*>(nl) - src.data()) : n;
        } else {
            break;
        }
    }
    Token t;
    t.line = lex.line;
    // The column is taken after the skip, so it points at the token's first byte.
    t.column = p - lex.line_start + 1;
    t.start = p;
    if (p >= n) {
        lex.p = n;
        t.kind = TOKEN_END;
        return t;
    }
    uint8_t b = at(p);
    uint32_t q = p + 1;
    // Words may hold digits after the first byte and are interned, so equal words share one
    // NameId.
    if (is_ident_start(b)) {
        while (q < n && (is_ident_start(at(q)) || is_digit(at(q)))) q++;
        t.kind = TOKEN_WORD;
        t.name = intern(src.substr(p, q - p));
    } else if (is_digit(b)) {
        t.kind = TOKEN_INT;
        // Only a lower-case 0x starts a hex literal; 0X lexes as the int 0 followed by a word
        // starting with X.
        if (b == '0' && q < n && at(q) == 'x') {
            q += 1;
            while (q < n && is_hex_digit(at(q))) q++;
        } else {
            while (q < n && is_digit(at(q))) q++;
            // A dot counts as a decimal point only with a digit after it, so 1..5 lexes as the int
            // 1, two '.' symbols and the int 5, which the range parser reads as a pair.
            if (q + 1 < n && at(q) == '.' && is_digit(at(q + 1))) {
                q += 1;
                while (q < n && is_digit(at(q))) q++;
                t.kind = TOKEN_FLOAT;
            }
        }
    } else if (b == '"' || b == '\'') {
        bool is_string = b == '"';
        uint32_t close = literal_end(src, p, char(b), t.line, t.column,
                                     is_string ? "unterminated string" : "unterminated rune");
        t.kind = is_string ? TOKEN_STRING : TOKEN_RUNE;
        // String and rune tokens cover only the bytes between the quotes, with escapes still
        // undecoded; the next token starts after the closing quote.
        t.start = p + 1;
        t.length = close - p - 1;
        lex.p = close + 1;
        return t;
    } else {
        // Any other byte, including one at or above 0x80 outside a literal, is a one-byte symbol;
        // two-byte operators such as => are matched by the parser as symbol pairs.
        t.kind = TOKEN_SYMBOL;
        t.symbol = b;
    }
    t.length = q - p;
    lex.p = q;
    return t;
}

// Collects every token, ending with exactly one TOKEN_END, without recording line starts.
void tokenize_source(std::string_view src, TokenList& tokens) {
    LexState lex;
    lex_begin(lex, src, nullptr);
    while (true) {
        tokens.push_back(lex_token(lex));
        if (tokens.back().kind == TOKEN_END) return;
    }
}

Token token_at(const TokenList& tokens, int64_t index) {
    // An index outside the list yields a default Token rather than failing.
    if (index < 0 || index >= int64_t(tokens.size())) return Token{};
    return tokens[size_t(index)];
}

std::string_view token_text(const TokenList& tokens, int64_t index, std::string_view src) {
    Token t = token_at(tokens, index);
    // A token whose span lies past the given source gives empty text.
    if (size_t(t.start) + t.length > src.size()) return "";
    return src.substr(t.start, t.length);
}

bool token_is_symbol(const TokenList& tokens, int64_t index, std::string_view src, std::string_view text) {
    return token_at(tokens, index).kind == TOKEN_SYMBOL && token_text(tokens, index, src) == text;
}

bool token_is_word(const TokenList& tokens, int64_t index, std::string_view src, std::string_view text) {
    return token_at(tokens, index).kind == TOKEN_WORD && token_text(tokens, index, src) == text;
}

// ---- the parser's token window ----

// Tokens this far behind the current one are dropped; no parse function
// looks back.
static constexpr int64_t WINDOW_KEEP = 64;
static constexpr size_t WINDOW_LIMIT = 4096;

Token peek_slow(Parser& p, int64_t index) {
    TokenStream& s = p.tokens;
    // Trimming runs only once the window holds WINDOW_LIMIT tokens and the position is more than
    // 2*WINDOW_KEEP past its first token. Then all but WINDOW_KEEP tokens behind the position are
    // erased. Example: first 0, pos 4000, 4096 tokens: 3936 are dropped and first becomes 3936.
    if (s.window.size() >= WINDOW_LIMIT && p.pos - s.first > 2 * WINDOW_KEEP) {
        int64_t drop = p.pos - s.first - WINDOW_KEEP;
        s.window.erase(s.window.begin(), s.window.begin() + drop);
        s.first += drop;
    }
    while (index - s.first >= int64_t(s.window.size())) {
        // Once TOKEN_END is lexed, any index past the end returns that END token, so lookahead at
        // the end of input is harmless.
        if (s.ended) return s.window.back();
        s.window.push_back(lex_token(s.lex));
        if (s.window.back().kind == TOKEN_END) s.ended = true;
    }
    // An index already trimmed away stops compilation as an internal error.
    if (index < s.first) die("veskc: internal error: token window");
    return s.window[size_t(index - s.first)];
}

std::string_view token_text(Parser& p, int64_t ahead) {
    Token t = peek(p, ahead);
    return p.tokens.lex.src.substr(t.start, t.length);
}

void fail_at_token(Parser& p, const std::string& message) {
    Token t = peek(p);
    fail_at(t.line, t.column, message);
}

int64_t lex_rune_literal(Parser& p) {
    std::string_view s = token_text(p);
    size_t n = s.size();
    auto b = [&](size_t i) { return int64_t(uint8_t(s[i])); };
    // Escapes arrive as two raw bytes, the backslash and one more byte, because the lexer left
    // them undecoded.
    if (n == 2 && s[0] == '\\') {
        switch (s[1]) {
            case 'n': return 10;
            case 't': return 9;
            case 'r': return 13;
            case '0': return 0;
            case '\'': return 39;
            case '"': return 34;
            case '\\': return 92;
            default: fail_at_token(p, "unknown rune escape");
        }
    }
    if (n == 1 && b(0) < 0x80) return b(0);
    // Multi-byte runes are decoded as UTF-8 by lead-byte range and length: é, bytes C3 A9, gives
    // (0xC3-0xC0)*64 + (0xA9-0x80) = 233.
    if (n == 2 && b(0) >= 0xC2 && b(0) <= 0xDF) return (b(0) - 0xC0) * 64 + (b(1) - 0x80);
    if (n == 3 && b(0) >= 0xE0 && b(0) <= 0xEF) return (b(0) - 0xE0) * 4096 + (b(1) - 0x80) * 64 + (b(2) - 0x80);
    if (n == 4 && b(0) >= 0xF0 && b(0) <= 0xF4)
        return (b(0) - 0xF0) * 262144 + (b(1) - 0x80) * 4096 + (b(2) - 0x80) * 64 + (b(3) - 0x80);
    // Any other shape ends here, such as two plain characters or a lead byte that does not match
    // the length.
    fail_at_token(p, "rune literal must hold exactly one rune");
}

int64_t parse_hex(std::string_view text) {
    uint64_t v = 0;
    // Digits start after the 0x prefix. An upper-case digit maps through c - 0x37, so 'A' (0x41)
    // gives 10. int_literal_value checks range before calling this.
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

int64_t int_from_text(std::string_view text) {
    if (text.size() > 2 && text[0] == '0' && text[1] == 'x') return parse_hex(text);
    size_t i = 0;
    bool negative = false;
    // A leading minus is read only on this decimal path. The negation is done in unsigned
    // arithmetic, so -9223372036854775808 comes out as INT64_MIN with no signed overflow.
    if (i < text.size() && text[i] == '-') {
        negative = true;
        i++;
    }
    // An empty string or a lone minus is rejected, as is any non-digit byte below.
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
static bool int_literal_too_large(std::string_view text) {
    // Leading zeros of a hex literal are ignored, so only more than 16 significant hex digits is
    // too large: 0x0000ffffffffffffffff fits.
    if (text.size() > 2 && text[0] == '0' && text[1] == 'x') {
        size_t i = 2;
        while (i < text.size() && text[i] == '0') i++;
        return text.size() - i > 16;
    }
    uint64_t v = 0;
    for (char ch : text) {
        // Text that is not all digits, such as a float token's, is reported as in range here.
        if (!is_digit(uint8_t(ch))) return false;
        uint64_t d = uint64_t(ch - '0');
        // The test comes before multiplying, so the running value never wraps:
        // 18446744073709551615 fits, while 18446744073709551616 is too large.
        if (v > (UINT64_MAX - d) / 10) return true;
        v = v * 10 + d;
    }
    return false;
}

void check_int_literal_range(Parser& p) {
    if (int_literal_too_large(token_text(p))) fail_at_token(p, "integer literal out of range");
}

int64_t int_literal_value(Parser& p) {
    // The range check comes first because int_from_text does not test for overflow itself.
    check_int_literal_range(p);
    return int_from_text(token_text(p));
}
