// Integer constants of the tree and the compile-time value of one operator
// over two of them.  The results are exactly those of the generated code:
// 64-bit wrapping arithmetic, truncating division, a remainder with the
// dividend's sign, comparisons as 1 or 0.  The compiler itself never traps:
// a divisor of -1 is a negation, and a zero divisor is left to the program,
// which reports it when (and if) it runs the division.
#include "codegen/opt/opt.h"

#include "front/front.h"

bool is_int_const(int64_t n) {
    if (node_kind(n) == NODE_INT) return true;
    return node_kind(n) == NODE_NEG && kid_count(n) == 1 && node_kind(kid(n, 0)) == NODE_INT;
}

int64_t int_const_value(int64_t n) {
    if (node_kind(n) == NODE_INT) return value_of(n);
    return int64_t(0 - uint64_t(value_of(kid(n, 0))));
}

bool is_foldable_op(int64_t op) { return (op >= BIN_ADD && op <= BIN_GE) || (op >= BIN_BIT_OR && op <= BIN_BIT_AND); }

int64_t fold_int_binary(int64_t op, int64_t left, int64_t right, int64_t* out) {
    uint64_t l = uint64_t(left);
    uint64_t r = uint64_t(right);
    int64_t v = 0;
    switch (op) {
    case BIN_ADD: v = int64_t(l + r); break;
    case BIN_SUB: v = int64_t(l - r); break;
    case BIN_MUL: v = int64_t(l * r); break;
    case BIN_DIV:
        if (right == 0) return 0;
        v = right == -1 ? int64_t(0 - l) : left / right;
        break;
    case BIN_MOD:
        if (right == 0) return 0;
        v = right == -1 ? 0 : left % right;
        break;
    case BIN_EQ: v = left == right; break;
    case BIN_NE: v = left != right; break;
    case BIN_LT: v = left < right; break;
    case BIN_LE: v = left <= right; break;
    case BIN_GT: v = left > right; break;
    case BIN_GE: v = left >= right; break;
    case BIN_BIT_OR: v = int64_t(l | r); break;
    case BIN_XOR: v = int64_t(l ^ r); break;
    case BIN_BIT_AND: v = int64_t(l & r); break;
    default: return 0;
    }
    *out = v;
    return 1;
}
