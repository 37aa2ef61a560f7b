#include "front/front.h"

static int64_t eval_const_primary(const std::string& src, const TokenList& tokens, int64_t& pos);

// Wrapping two's-complement arithmetic, as the generated programs compute.
static int64_t wrap_add(int64_t a, int64_t b) { return int64_t(uint64_t(a) + uint64_t(b)); }
static int64_t wrap_sub(int64_t a, int64_t b) { return int64_t(uint64_t(a) - uint64_t(b)); }
static int64_t wrap_mul(int64_t a, int64_t b) { return int64_t(uint64_t(a) * uint64_t(b)); }

static int64_t eval_const_term(const std::string& src, const TokenList& tokens, int64_t& pos) {
    int64_t v = eval_const_primary(src, tokens, pos);
    while (true) {
        if (token_is_symbol(tokens, pos, src, "*")) {
            pos += 1;
            v = wrap_mul(v, eval_const_primary(src, tokens, pos));
        } else if (token_is_symbol(tokens, pos, src, "/") || token_is_symbol(tokens, pos, src, "%")) {
            bool divide = token_is_symbol(tokens, pos, src, "/");
            pos += 1;
            int64_t d = eval_const_primary(src, tokens, pos);
            if (d == 0) fail_at_token(tokens, pos, "const divides by zero");
            // The smallest value divided by -1 keeps its value, remainder 0.
            if (d == -1) v = divide ? wrap_sub(0, v) : 0;
            else v = divide ? v / d : v % d;
        } else {
            return v;
        }
    }
}

int64_t eval_const_expr(const std::string& src, const TokenList& tokens, int64_t& pos) {
    nest_enter(tokens, pos);
    int64_t v = eval_const_term(src, tokens, pos);
    while (true) {
        if (token_is_symbol(tokens, pos, src, "+")) {
            pos += 1;
            v = wrap_add(v, eval_const_term(src, tokens, pos));
        } else if (token_is_symbol(tokens, pos, src, "-")) {
            pos += 1;
            v = wrap_sub(v, eval_const_term(src, tokens, pos));
        } else {
            nest_leave();
            return v;
        }
    }
}

static int64_t eval_const_primary(const std::string& src, const TokenList& tokens, int64_t& pos) {
    if (token_is_symbol(tokens, pos, src, "(")) {
        pos += 1;
        int64_t v = eval_const_expr(src, tokens, pos);
        expect_symbol(tokens, pos, src, ")");
        return v;
    }
    if (token_is_symbol(tokens, pos, src, "-") || token_is_symbol(tokens, pos, src, "+")) {
        // A run of signs is folded in a loop rather than by recursion.
        bool negate = false;
        while (token_is_symbol(tokens, pos, src, "-") || token_is_symbol(tokens, pos, src, "+")) {
            if (token_is_symbol(tokens, pos, src, "-")) negate = !negate;
            pos += 1;
        }
        int64_t v = eval_const_primary(src, tokens, pos);
        return negate ? wrap_sub(0, v) : v;
    }
    Token t = token_at(tokens, pos);
    if (t.kind == TOKEN_INT) {
        int64_t v = int_literal_value(tokens, pos, src);
        pos += 1;
        return v;
    }
    if (t.kind == TOKEN_WORD) {
        std::string w = token_text(tokens, pos, src);
        const int64_t* v = map_find(program_tables.CONSTS, w);
        if (!v) fail_at_token(tokens, pos, "const uses an undefined name: " + w);
        pos += 1;
        return *v;
    }
    fail_at_token(tokens, pos, "const expects a number or another const");
}
