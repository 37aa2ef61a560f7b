// Conditions that jump: `&&` and `||` become control flow and a comparison
// leaves its outcome in the flags for one jcc, so no 0/1 value is made.  The
// pattern emitters handle an equality chain of one local, a range test of
// one local and single comparisons; what they decline the caller tests as a
// value.
#include "codegen/codegen.h"

#include <string>

// Turns a condition into a jump without making a 0/1 value. gen_branch_if first tries gen_jump_if,
// which tries the equality-chain and range patterns, then splits `||` and `&&` through mutual
// recursion, then leaves one comparison's flags through gen_cmp_flags. If every form declines,
// generic_test evaluates the condition into rax and tests it. Each pattern returns 0 only before
// it has emitted anything, so the next form can be tried on the same code buffer. fits_imm32
// guards each constant written as a 32-bit immediate, which the CPU sign-extends to 64 bits.
static bool fits_imm32(int64_t c) { return c >= -0x80000000LL && c <= 0x7FFFFFFFLL; }

// Signed condition codes, because ints compare as signed. Every op not listed falls through to
// JGE, so only the comparison operators that gen_cmp_flags admits should reach here.
int64_t cc_true_for_op(int64_t op) {
    switch (op) {
    case BIN_EQ: return CC_JE;
    case BIN_NE: return CC_JNE;
    case BIN_LT: return CC_JL;
    case BIN_LE: return CC_JLE;
    case BIN_GT: return CC_JG;
    }
    return CC_JGE;
}

// Each code is the complement of the one cc_true_for_op picks for the same op, for example LT
// gives JGE, so the jump is taken exactly when the comparison fails.
int64_t cc_false_for_op(int64_t op) {
    switch (op) {
    case BIN_EQ: return CC_JNE;
    case BIN_NE: return CC_JE;
    case BIN_LT: return CC_JGE;
    case BIN_LE: return CC_JG;
    case BIN_GT: return CC_JLE;
    }
    return CC_JL;
}

// Checking kid_count as well as the operator lets callers read kid(n, 0) and kid(n, 1) without
// another check.
static bool is_binary(int64_t n, int64_t op) {
    return node_kind(n) == NODE_BINARY && op_of(n) == op && kid_count(n) == 2;
}

// Forward declaration, because gen_jump_if and gen_branch_if call each other.
static void gen_branch_if(GenContext& g, int64_t cond, Label label, bool when);

// Any nonzero rax counts as true: callers pass JNE to jump on true and JE to jump on false.
static void generic_test(GenContext& g, int64_t cond, int64_t cc, Label label) {
    gen_expr(g, cond);
    emit_bytes(g.code, {0x48, 0x85, 0xC0});  // test rax, rax
    emit_lir_jcc(g.code, g.fixups, cc, label);
}

// One body for both senses: when is true the jump is taken when cond holds.
// An operator that agrees with the sense (|| for true, && for false) jumps
// from each operand; the other one skips past the right operand when the
// left decides.
static int64_t gen_jump_if(GenContext& g, int64_t cond, Label label, bool when) {
    // gen_cmp_local takes a jump-when-false flag and gen_cmp_local_const a jump-when-true flag, so
    // the sense is inverted for the first and passed straight to the second.
    if (gen_cmp_local(g, cond, label, when ? 0 : 1)) return 1;
    if (gen_cmp_local_const(g, cond, label, when ? 1 : 0)) return 1;
    int64_t same = when ? BIN_OR : BIN_AND;
    int64_t other = when ? BIN_AND : BIN_OR;
    if (is_binary(cond, same)) {
        gen_branch_if(g, kid(cond, 0), label, when);
        gen_branch_if(g, kid(cond, 1), label, when);
        return 1;
    }
    // Example with when false and `a || b`: a jumps to skip if true, because the whole condition
    // then holds; b jumps to label if false; skip is placed after both.
    if (is_binary(cond, other)) {
        Label skip = new_label(g.labels);
        gen_branch_if(g, kid(cond, 0), skip, !when);
        gen_branch_if(g, kid(cond, 1), label, when);
        place_label(g.code, g.labels, skip);
        return 1;
    }
    // The flags come from comparing left with right, so the operator's own condition code, or its
    // complement, decides the jump.
    if (gen_cmp_flags(g, cond)) {
        int64_t op = op_of(cond);
        emit_lir_jcc(g.code, g.fixups, when ? cc_true_for_op(op) : cc_false_for_op(op), label);
        return 1;
    }
    return 0;
}

static void gen_branch_if(GenContext& g, int64_t cond, Label label, bool when) {
    if (gen_jump_if(g, cond, label, when) == 0) generic_test(g, cond, when ? CC_JNE : CC_JE, label);
}

void gen_branch_if_false(GenContext& g, int64_t cond, Label label) { gen_branch_if(g, cond, label, false); }
void gen_branch_if_true(GenContext& g, int64_t cond, Label label) { gen_branch_if(g, cond, label, true); }
int64_t gen_jump_if_false(GenContext& g, int64_t cond, Label label) { return gen_jump_if(g, cond, label, false); }
int64_t gen_jump_if_true(GenContext& g, int64_t cond, Label label) { return gen_jump_if(g, cond, label, true); }

static const int64_t* local_slot(GenContext& g, int64_t name_node) {
    if (node_kind(name_node) != NODE_NAME) return nullptr;
    return map_find(g.locals, std::string(name_of(name_node)));
}

// Returns 0 without emitting for a non-comparison, for any string or f64 operand, and for bool
// operands unless both are bool under == or !=. Otherwise it returns 1 with the flags set for one
// jcc.
int64_t gen_cmp_flags(GenContext& g, int64_t cond) {
    if (node_kind(cond) != NODE_BINARY || op_of(cond) < BIN_EQ || op_of(cond) > BIN_GE) return 0;
    int64_t op = op_of(cond);
    int64_t left = kid(cond, 0);
    int64_t right = kid(cond, 1);
    int64_t lt = expr_type_of(g, left);
    int64_t rt = expr_type_of(g, right);
    if (lt == TC_STRING || rt == TC_STRING || lt == TC_F64 || rt == TC_F64) return 0;
    if ((lt == TC_BOOL || rt == TC_BOOL) && !((op == BIN_EQ || op == BIN_NE) && lt == TC_BOOL && rt == TC_BOOL))
        return 0;
    // A power-of-two remainder tested against zero is one test instruction.
    if (op == BIN_EQ || op == BIN_NE) {
        // m is the operand that is compared with literal zero, on either side. Example: x % 8 == 0
        // emits test rax, 7, and ZF is set exactly when the low three bits are zero, which also
        // holds for negative x. The bound c <= 2^31 keeps c - 1 a positive imm32.
        int64_t m = -1;
        if (is_int_const(right) && int_const_value(right) == 0)
            m = left;
        else if (is_int_const(left) && int_const_value(left) == 0)
            m = right;
        if (m >= 0 && is_binary(m, BIN_MOD) && is_int_const(kid(m, 1))) {
            int64_t c = int_const_value(kid(m, 1));
            if (c >= 2 && c <= 0x80000000LL && (c & (c - 1)) == 0) {
                gen_expr(g, kid(m, 0));
                emit_bytes(g.code, {0x48, 0xF7, 0xC0});  // test rax, imm32
                emit_u32(g.code, c - 1);
                return 1;
            }
        }
    }
    // When loop register caching is on and the left operand is the local held in r13, the compare
    // uses that register directly with no load. This applies only with r13 on the left.
    const LoopRegCache& cache = codegen_state.reg_cache;
    if (cache.on == 1) {
        const int64_t* ls = local_slot(g, left);
        if (ls && *ls == cache.r13_slot) {
            const int64_t* rs = local_slot(g, right);
            if (rs && *rs == cache.r12_slot) {
                emit_bytes(g.code, {0x4D, 0x39, 0xE5});  // cmp r13, r12
                return 1;
            }
            if (is_int_const(right) && fits_imm32(int_const_value(right))) {
                emit_bytes(g.code, {0x49, 0x81, 0xFD});  // cmp r13, imm32
                emit_u32(g.code, int_const_value(right));
                return 1;
            }
        }
    }
    // A name or literal on the left is evaluated after the right, which is already saved in rbx.
    // This avoids the push and pop of the general case.
    if (node_kind(left) == NODE_NAME || node_kind(left) == NODE_INT) {
        gen_expr(g, right);
        emit_lir_mov(g.code, X86_RBX, X86_RAX);
        gen_expr(g, left);
        emit_lir_cmp(g.code, op);
        return 1;
    }
    if (is_int_const(right) && fits_imm32(int_const_value(right))) {
        gen_expr(g, left);
        emit_bytes(g.code, {0x48, 0x3D});  // cmp rax, imm32
        emit_u32(g.code, int_const_value(right));
        return 1;
    }
    // General case: left is pushed while right is computed, then it returns to rax, with right in
    // rbx.
    gen_expr(g, left);
    emit_lir_push(g.code, X86_RAX);
    gen_expr(g, right);
    emit_lir_mov(g.code, X86_RBX, X86_RAX);
    emit_lir_pop(g.code, X86_RAX);
    emit_lir_cmp(g.code, op);
    return 1;
}

// The equality chain: a tree of `||` whose leaves all compare one name with
// a constant.
struct EqualityChain {
    // Name of the first leaf's variable; every later leaf must use the same name.
    std::string_view name;
    // Node of that name; it is -1 until the first leaf is seen.
    int64_t var = -1;
    // Constants in leaf order, from left to right, with duplicates kept.
    std::vector<int64_t> consts;
};

// Emits nothing; it only collects. Example: `x == 1 || 3 == x || x == 7` gives name x and consts
// [1, 3, 7]. It returns 0 for any leaf that is not name == int constant, names another variable,
// or does not fit imm32.
static int64_t gen_cmp_operands(int64_t n, EqualityChain& chain) {
    if (is_binary(n, BIN_OR)) return gen_cmp_operands(kid(n, 0), chain) && gen_cmp_operands(kid(n, 1), chain);
    if (!is_binary(n, BIN_EQ)) return 0;
    int64_t var;
    int64_t c;
    if (node_kind(kid(n, 0)) == NODE_NAME && is_int_const(kid(n, 1))) {
        var = kid(n, 0);
        c = int_const_value(kid(n, 1));
    } else if (node_kind(kid(n, 1)) == NODE_NAME && is_int_const(kid(n, 0))) {
        var = kid(n, 1);
        c = int_const_value(kid(n, 0));
    } else {
        return 0;
    }
    if (!fits_imm32(c)) return 0;
    if (chain.var < 0) {
        chain.name = name_of(var);
        chain.var = var;
    } else if (name_of(var) != chain.name) {
        return 0;
    }
    chain.consts.push_back(c);
    return 1;
}

// Only a frame int that is not indirect, not global and not in r13 qualifies, so gen_expr loads
// its plain value.
static bool plain_int_local(GenContext& g, int64_t name_node) {
    const int64_t* slot = local_slot(g, name_node);
    if (!slot || is_indirect_slot(*slot) || is_global_slot(*slot) || is_r13_slot(*slot)) return false;
    return expr_type_of(g, name_node) == TC_INT;
}

// Declines when the program uses tasks and for chains of fewer than two constants. Example: x == 1
// || x == 2 with jump-when-false emits cmp 1, je hit; cmp 2, je hit; jmp label; hit:. With
// jump-when-true each je goes straight to label.
int64_t gen_cmp_local(GenContext& g, int64_t cond, Label label, int64_t jump_when_false) {
    if (program_tables.PROGRAM_USES_TASKS) return 0;
    if (!is_binary(cond, BIN_OR)) return 0;
    EqualityChain chain;
    if (!gen_cmp_operands(cond, chain) || chain.consts.size() < 2) return 0;
    if (!plain_int_local(g, chain.var)) return 0;
    gen_expr(g, chain.var);
    Label hit = jump_when_false ? new_label(g.labels) : label;
    for (int64_t c : chain.consts) {
        emit_bytes(g.code, {0x48, 0x3D});  // cmp rax, imm32
        emit_u32(g.code, c);
        emit_lir_jcc(g.code, g.fixups, CC_JE, hit);
    }
    if (jump_when_false) {
        emit_jmp_label(g.code, g.fixups, label);
        place_label(g.code, g.labels, hit);
    }
    return 1;
}

// Matches only `v >= lo && v <= hi` with one name and two int literals. Subtracting lo and
// comparing unsigned against hi - lo covers both bounds in one jump. Example: lo 10, hi 20: v 5
// becomes -5, a huge unsigned value above 10, so JA is taken, while v 15 gives 5 and JBE is taken.
// The bound checks keep lo and hi - lo non-negative imm32 values.
int64_t gen_cmp_local_const(GenContext& g, int64_t cond, Label label, int64_t jump_when_true) {
    if (program_tables.PROGRAM_USES_TASKS) return 0;
    if (!is_binary(cond, BIN_AND)) return 0;
    int64_t ge = kid(cond, 0);
    int64_t le = kid(cond, 1);
    if (!is_binary(ge, BIN_GE) || !is_binary(le, BIN_LE)) return 0;
    int64_t var = kid(ge, 0);
    if (node_kind(var) != NODE_NAME || node_kind(kid(le, 0)) != NODE_NAME) return 0;
    if (name_of(var) != name_of(kid(le, 0))) return 0;
    if (node_kind(kid(ge, 1)) != NODE_INT || node_kind(kid(le, 1)) != NODE_INT) return 0;
    int64_t lo = value_of(kid(ge, 1));
    int64_t hi = value_of(kid(le, 1));
    if (!plain_int_local(g, var)) return 0;
    if (lo < 0 || lo > 0x7FFFFFFF || hi < lo || hi - lo > 0x7FFFFFFF) return 0;
    gen_expr(g, var);
    if (lo != 0) {
        emit_bytes(g.code, {0x48, 0x2D});  // sub rax, imm32
        emit_u32(g.code, lo);
    }
    emit_bytes(g.code, {0x48, 0x3D});  // cmp rax, imm32
    emit_u32(g.code, hi - lo);
    emit_lir_jcc(g.code, g.fixups, jump_when_true ? CC_JBE : CC_JA, label);
    return 1;
}
