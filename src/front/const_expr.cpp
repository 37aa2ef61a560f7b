/*
 * Folds the constant expression of a const declaration to one int64_t while parsing, by recursive
 * descent over the tokens. eval_const_expr handles + and -, eval_const_term handles * / %, and
 * eval_const_primary handles parentheses, signs, integer literals and names already in
 * program_tables.CONSTS. Every operation wraps the way the generated code does, and each failure
 * ends the run at the current token through fail_at_token. eval_const_expr counts one nesting
 * level per call, so deeply nested parentheses hit the MAX_NEST_DEPTH limit.
 */
#include "front/front.h"

static int64_t eval_const_primary(Parser& p);

// Wrapping two's-complement arithmetic, as the generated programs compute.
static int64_t wrap_add(int64_t a, int64_t b) { return int64_t(uint64_t(a) + uint64_t(b)); }
static int64_t wrap_sub(int64_t a, int64_t b) { return int64_t(uint64_t(a) - uint64_t(b)); }
static int64_t wrap_mul(int64_t a, int64_t b) { return int64_t(uint64_t(a) * uint64_t(b)); }

// const-term = const-primary { ( "*" | "/" | "%" ) const-primary }
static int64_t eval_const_term(Parser& p) {
    int64_t v = eval_const_primary(p);
    while (true) {
        if (at_symbol(p, '*')) {
            p.pos += 1;
            v = wrap_mul(v, eval_const_primary(p));
        } else if (at_symbol(p, '/') || at_symbol(p, '%')) {
            bool divide = at_symbol(p, '/');
            p.pos += 1;
            int64_t d = eval_const_primary(p);
            // A zero divisor ends the run, and -1 takes the wrapped path below because INT64_MIN /
            // -1 is undefined in C++. Other divisors truncate toward zero, so -7 / 2 is -3 and -7
            // % 2 is -1.
            if (d == 0) fail_at_token(p, "const divides by zero");
            // The smallest value divided by -1 keeps its value, remainder 0.
            if (d == -1) v = divide ? wrap_sub(0, v) : 0;
            else v = divide ? v / d : v % d;
        } else {
            return v;
        }
    }
}

// const-expr = const-term { ( "+" | "-" ) const-term }
int64_t eval_const_expr(Parser& p) {
    nest_enter(p);
    int64_t v = eval_const_term(p);
    while (true) {
        if (at_symbol(p, '+')) {
            p.pos += 1;
            v = wrap_add(v, eval_const_term(p));
        } else if (at_symbol(p, '-')) {
            p.pos += 1;
            v = wrap_sub(v, eval_const_term(p));
        } else {
            nest_leave(p);
            return v;
        }
    }
}

// const-primary = "(" const-expr ")" | { "-" | "+" } const-primary | int | const name
static int64_t eval_const_primary(Parser& p) {
    if (at_symbol(p, '(')) {
        p.pos += 1;
        int64_t v = eval_const_expr(p);
        expect_symbol(p, ')');
        return v;
    }
    // An odd count of '-' negates the primary that follows, so '- + - 5' gives 5.
    if (at_symbol(p, '-') || at_symbol(p, '+')) {
        // A run of signs is folded in a loop rather than by recursion.
        bool negate = false;
        while (at_symbol(p, '-') || at_symbol(p, '+')) {
            if (at_symbol(p, '-')) negate = !negate;
            p.pos += 1;
        }
        int64_t v = eval_const_primary(p);
        return negate ? wrap_sub(0, v) : v;
    }
    Token t = peek(p);
    if (t.kind == TOKEN_INT) {
        int64_t v = int_literal_value(p);
        p.pos += 1;
        return v;
    }
    if (t.kind == TOKEN_WORD) {
        const std::string& w = name_text(t.name);
        // The name must already be in CONSTS when this token is read, and its stored value is used
        // as it is.
        const int64_t* v = map_find(program_tables.CONSTS, w);
        if (!v) fail_at_token(p, "const uses an undefined name: " + w);
        p.pos += 1;
        return *v;
    }
    // Any other token, end of input included, lands here, and fail_at_token does not return.
    fail_at_token(p, "const expects a number or another const");
}
