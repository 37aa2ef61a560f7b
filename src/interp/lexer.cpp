/*
 * Turns source bytes into a token vector: lex_source skips a leading UTF-8 byte order mark, blanks
 * and `//` comments, then picks a scanner by the first character of each token. The word, number,
 * string and operator scanners each advance `pos` and `column` together and append one token
 * through tok_push. Every error goes through lerr, which reports at the lexer's current line and
 * column. Identifiers are checked against KW_LIST and interned, and string contents are copied
 * into kept storage. A scan that reaches the end of input appends a final TOK_END token.
 */
#include "interp/lexer.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "interp/interp.h"

// A keyword token stores its index in this list, so reordering the list renumbers the keywords.
const char* const KW_LIST[KW_COUNT] = {
    "fn", "let", "const", "if", "else", "while", "for", "in",
    "return", "break", "continue", "struct", "enum", "import", "pub", "unsafe",
    "ref", "true", "false", "spawn", "parallel", "match",
};

// lex_operator tries these before OP1, so `<=` becomes one token rather than `<` followed by `=`.
const char* const OP2[11] = {"=>", "->", "..", "==", "!=", "<=", ">=", "&&", "||", "<<", ">>"};

const char* const OP1[24] = {"+", "-", "*", "/", "%", "=", "<", ">", "!", "~", "&", "|",
                             "^", "?", "(", ")", "{", "}", "[", "]", ",", ":", ";", "."};

// The formatted message is cut to 255 characters. It is reported at the lexer's current position,
// so a caller that wants another spot moves line and column first, as lex_string does for an
// unterminated string.
void lerr(Lexer* lx, const char* format, ...) {
    char msg[256];
    va_list ap;
    va_start(ap, format);
    vsnprintf(msg, sizeof msg, format, ap);
    va_end(ap);
    die_syntax(lx->path, static_cast<int>(lx->line), static_cast<int>(lx->column), msg);
}

void tok_push(Lexer* lx, const Tok& tok) {
    // The array starts with room for 256 tokens and doubles.
    if (lx->toks->size() == lx->toks->capacity()) lx->toks->reserve(lx->toks->empty() ? 256 : lx->toks->size() * 2);
    lx->toks->push_back(tok);
}

static bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
static bool is_digit(char c) { return c >= '0' && c <= '9'; }

static int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

static Tok tok_at(const Lexer* lx, uint32_t kind) {
    Tok t{};
    t.kind = kind;
    t.line = lx->line;
    t.column = lx->column;
    return t;
}

// A word continues through letters, digits and underscores. Keywords are matched by comparing
// lengths first, then bytes. The name is interned even for keywords.
static void lex_word(Lexer* lx) {
    Tok t = tok_at(lx, TOK_IDENT);
    int64_t start = lx->pos;
    while (lx->pos < lx->length && (is_letter(lx->src[lx->pos]) || is_digit(lx->src[lx->pos]))) lx->pos++;
    int32_t n = static_cast<int32_t>(lx->pos - start);
    lx->column += static_cast<uint32_t>(n);
    for (uint32_t k = 0; k < KW_COUNT; k++) {
        if (strlen(KW_LIST[k]) == static_cast<size_t>(n) && memcmp(KW_LIST[k], lx->src + start, static_cast<size_t>(n)) == 0) {
            t.kind = TOK_KEYWORD;
            t.keyword = k;
            break;
        }
    }
    t.name = intern_text(lx->src + start, n);
    tok_push(lx, t);
}

// Literals have no sign, because `-` is lexed as an operator. Underscores are skipped in both
// bases, so `1_000` gives 1000 and `0xF_F` gives 255.
static void lex_number(Lexer* lx) {
    Tok t = tok_at(lx, TOK_INT);
    const char* s = lx->src;
    int64_t p = lx->pos;
    uint64_t value = 0;
    if (s[p] == '0' && p + 1 < lx->length && (s[p + 1] == 'x' || s[p + 1] == 'X')) {
        p += 2;
        int64_t start = p;
        while (p < lx->length && (is_letter(s[p]) || is_digit(s[p]))) p++;
        if (p == start) lerr(lx, "empty hexadecimal literal");
        for (int64_t i = start; i < p; i++) {
            if (s[i] == '_') continue;
            int d = hex_value(s[i]);
            if (d < 0) lerr(lx, "invalid hexadecimal literal");
            value = value * 16 + static_cast<uint64_t>(d);
        }
    } else {
        while (p < lx->length && (is_digit(s[p]) || s[p] == '_')) {
            if (s[p] != '_') value = value * 10 + static_cast<uint64_t>(s[p] - '0');
            p++;
        }
        // The checks look one or two characters ahead. They reject `1.5`, `1e5` and `1e-5`, but
        // allow `1..3` and `1.len`, because there the dot is not followed by a digit.
        if (p < lx->length) {
            char c = s[p];
            bool next_digit = p + 1 < lx->length && is_digit(s[p + 1]);
            if (c == '.' && next_digit) lerr(lx, "float literals outside bootstrap subset");
            if (c == 'e' || c == 'E') {
                bool sign_digit = p + 2 < lx->length && (s[p + 1] == '+' || s[p + 1] == '-') && is_digit(s[p + 2]);
                if (next_digit || sign_digit) lerr(lx, "float literals outside bootstrap subset");
            }
            if (c == '"' || c == '\'') lerr(lx, "number followed by quote");
        }
    }
    t.integer = static_cast<int64_t>(value);
    lx->column += static_cast<uint32_t>(p - lx->pos);
    lx->pos = p;
    tok_push(lx, t);
}

static void lex_string(Lexer* lx) {
    // The token takes the opening quote's line and column, and the unterminated-string error
    // reports from there.
    Tok t = tok_at(lx, TOK_STRING);
    lx->pos++;
    lx->column++;
    std::string buf;
    buf.reserve(32);
    for (;;) {
        if (lx->pos >= lx->length) {
            lx->line = t.line;
            lx->column = t.column;
            lerr(lx, "unterminated string");
        }
        char c = lx->src[lx->pos];
        if (c == '"') {
            lx->pos++;
            lx->column++;
            break;
        }
        if (c == '\n') {
            lx->line++;
            lx->column = 1;
            lerr(lx, "newline inside string; use \\n");
        }
        if (c == '\\') {
            lx->pos++;
            lx->column++;
            // A backslash at the end of input reads as 0 and is reported as the invalid escape
            // `\?`.
            char e = lx->pos < lx->length ? lx->src[lx->pos] : 0;
            char out;
            switch (e) {
                case '"': out = '"'; break;
                case '\'': out = '\''; break;
                case '\\': out = '\\'; break;
                case '0': out = 0; break;
                case 'n': out = '\n'; break;
                case 'r': out = '\r'; break;
                case 't': out = '\t'; break;
                default: lerr(lx, "invalid escape \\%c", e == 0 ? '?' : e);
            }
            buf.push_back(out);
            lx->pos++;
            lx->column++;
            continue;
        }
        buf.push_back(c);
        lx->pos++;
        lx->column++;
    }
    // An empty string leaves `str` and `str_len` as tok_at initialised them, and no bytes are
    // kept.
    if (!buf.empty()) {
        t.str = keep_bytes(buf.data(), buf.size());
        t.str_len = static_cast<uint32_t>(buf.size());
    }
    tok_push(lx, t);
}

static void lex_operator(Lexer* lx) {
    Tok t = tok_at(lx, TOK_OP);
    char c = lx->src[lx->pos];
    if (lx->pos + 1 < lx->length) {
        char d = lx->src[lx->pos + 1];
        for (const char* op : OP2) {
            if (op[0] == c && op[1] == d) {
                t.op = op;
                lx->pos += 2;
                lx->column += 2;
                tok_push(lx, t);
                return;
            }
        }
    }
    for (const char* op : OP1) {
        if (op[0] == c) {
            t.op = op;
            lx->pos++;
            lx->column++;
            tok_push(lx, t);
            return;
        }
    }
    // A byte outside printable ASCII is shown as `?` in the message.
    char shown = (c >= 0x20 && c <= 0x7E) ? c : '?';
    char msg[48];
    snprintf(msg, sizeof msg, "unexpected character '%c'", shown);
    lerr(lx, "%s", msg);
}

void lex_source(const char* bytes, int64_t length, const char* path, std::vector<Tok>* out) {
    Lexer lx{bytes, length, 0, 1, 1, path, out};
    out->clear();
    // Skipping the byte order mark does not advance the column, so the first token still starts at
    // column 1.
    if (length >= 3 && static_cast<uint8_t>(bytes[0]) == 0xEF && static_cast<uint8_t>(bytes[1]) == 0xBB &&
        static_cast<uint8_t>(bytes[2]) == 0xBF)
        lx.pos = 3;
    while (lx.pos < lx.length) {
        char c = bytes[lx.pos];
        if (c == ' ' || c == '\t' || c == '\r') {
            lx.pos++;
            lx.column++;
        } else if (c == '\n') {
            lx.pos++;
            lx.line++;
            lx.column = 1;
        } else if (c == '/' && lx.pos + 1 < lx.length && bytes[lx.pos + 1] == '/') {
            // The comment stops before the newline, so the next pass through the loop counts the
            // line.
            while (lx.pos < lx.length && bytes[lx.pos] != '\n') {
                lx.pos++;
                lx.column++;
            }
        } else if (is_letter(c)) {
            lex_word(&lx);
        } else if (is_digit(c)) {
            lex_number(&lx);
        } else if (c == '"') {
            lex_string(&lx);
        } else if (c == '\'') {
            lerr(&lx, "rune literals outside bootstrap subset");
        } else {
            lex_operator(&lx);
        }
    }
    // The end token carries the position just past the last character.
    tok_push(&lx, tok_at(&lx, TOK_END));
}
