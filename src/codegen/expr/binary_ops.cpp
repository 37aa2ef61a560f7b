// The expression entry and the binary operators: type rules, string
// concatenation and comparison, f64 arithmetic, the lazy operators, the
// division shortcuts, immediate operands and the general stack form with its
// run-time checks.
#include "codegen/codegen.h"

#include "front/front.h"
#include "base/base.h"

GenContext make_context(ByteBuf& code, const NodeList& nodes, LocalsMap& locals, std::vector<int64_t>& labels,
                        std::vector<Fixup>& fixups, const NameMap<int64_t>& fn_labels, int64_t print_int_label,
                        int64_t& slot_count) {
    return GenContext{code, nodes, locals, labels, fixups, fn_labels, print_int_label, slot_count};
}

// The entry the type layer's f64 operand helper calls.
void gen_expr(ByteBuf& code, int64_t n, const NodeList& nodes, LocalsMap& locals, std::vector<int64_t>& labels,
              std::vector<Fixup>& fixups, const NameMap<int64_t>& fn_labels, int64_t print_int_label,
              int64_t& slot_count) {
    GenContext g = make_context(code, nodes, locals, labels, fixups, fn_labels, print_int_label, slot_count);
    gen_expr(g, n);
}

// A node's type is fixed where it stands, so it is computed once: the
// operators of a long chain ask for their operands' types at every level.
int64_t expr_type_of(GenContext& g, int64_t n) {
    std::vector<int64_t>& cache = codegen_state.type_cache;
    if (n >= int64_t(cache.size())) cache.resize(size_t(n) + 1 + cache.size() / 2, -1);
    if (cache[size_t(n)] < 0) cache[size_t(n)] = expr_type(n, g.nodes, g.locals);
    return cache[size_t(n)];
}

int64_t const_divisor(int64_t n) { return node_kind(n) == NODE_INT ? value_of(n) : 0; }

void gen_expr(GenContext& g, int64_t n) {
    int64_t depth = int64_t(codegen_state.temps.size());
    if (node_kind(n) == NODE_BINARY)
        gen_binary_op(g, n);
    else
        gen_expr_node(g, n);
    // The operands' temporaries stay while a bytes view may point into them.
    bool keeps = node_kind(n) == NODE_VIEW && expr_type_of(g, n) == TC_BYTES;
    if (int64_t(codegen_state.temps.size()) > depth && !keeps) gen_release_temps(g, depth, true);
    gen_list_return_temp(g, n);
    if (node_kind(n) == NODE_CALL && expr_type_of(g, n) == TC_BYTES && find_function(std::string(name_of(n))))
        gen_bytes_return_temp(g, n);
}

// Left operand on the machine stack, right operand in rbx, left back in rax.
static void gen_operands_rax_rbx(GenContext& g, int64_t left, int64_t right) {
    gen_expr(g, left);
    emit_lir_push(g.code, X86_RAX);
    gen_expr(g, right);
    emit_lir_mov(g.code, X86_RBX, X86_RAX);
    emit_lir_pop(g.code, X86_RAX);
}

// The IEEE result of an f64 comparison in rax: with a NaN operand only !=
// holds.  < and <= compare the swapped operands with seta / setae, which
// the unordered flags (CF set) make false.
static void emit_f64_compare(ByteBuf& code, int64_t op) {
    switch (op) {
    case BIN_EQ:
        emit_bytes(code, {0x66, 0x0F, 0x2E, 0xC1});  // ucomisd xmm0, xmm1
        emit_bytes(code, {0x0F, 0x94, 0xC0, 0x0F, 0x9B, 0xC1, 0x20, 0xC8});  // sete al; setnp cl; and al, cl
        break;
    case BIN_NE:
        emit_bytes(code, {0x66, 0x0F, 0x2E, 0xC1});  // ucomisd xmm0, xmm1
        emit_bytes(code, {0x0F, 0x95, 0xC0, 0x0F, 0x9A, 0xC1, 0x08, 0xC8});  // setne al; setp cl; or al, cl
        break;
    case BIN_LT:
    case BIN_LE:
        emit_bytes(code, {0x66, 0x0F, 0x2E, 0xC8});  // ucomisd xmm1, xmm0
        emit_bytes(code, {0x0F, uint8_t(op == BIN_LT ? 0x97 : 0x93), 0xC0});  // seta / setae al
        break;
    default:
        emit_bytes(code, {0x66, 0x0F, 0x2E, 0xC1});  // ucomisd xmm0, xmm1
        emit_bytes(code, {0x0F, uint8_t(op == BIN_GT ? 0x97 : 0x93), 0xC0});  // seta / setae al
        break;
    }
    emit_bytes(code, {0x0F, 0xB6, 0xC0});  // movzx eax, al
}

static void gen_f64_binary(GenContext& g, int64_t left, int64_t right, int64_t op) {
    gen_expr(g, left);
    emit_lir_frame(g.code, 8, 0);                      // sub rsp, 8
    emit_bytes(g.code, {0xF2, 0x0F, 0x11, 0x04, 0x24});  // movsd [rsp], xmm0
    gen_expr(g, right);
    emit_bytes(g.code, {0xF2, 0x0F, 0x10, 0xC8});        // movsd xmm1, xmm0
    emit_bytes(g.code, {0xF2, 0x0F, 0x10, 0x04, 0x24});  // movsd xmm0, [rsp]
    emit_bytes(g.code, {0x48, 0x83, 0xC4, 0x08});        // add rsp, 8
    if (op >= BIN_EQ && op <= BIN_GE) return emit_f64_compare(g.code, op);
    uint8_t o = op == BIN_ADD ? 0x58 : op == BIN_SUB ? 0x5C : op == BIN_MUL ? 0x59 : 0x5E;
    emit_bytes(g.code, {0xF2, 0x0F, o, 0xC1});  // addsd / subsd / mulsd / divsd xmm0, xmm1
}

static void gen_lazy(GenContext& g, int64_t left, int64_t right, int64_t op) {
    Label s = new_label(g.labels);
    Label e = new_label(g.labels);
    gen_expr(g, left);
    emit_bytes(g.code, {0x48, 0x85, 0xC0});  // test rax, rax
    emit_lir_jcc(g.code, g.fixups, op == BIN_AND ? CC_JE : CC_JNE, s);
    gen_expr(g, right);
    emit_bytes(g.code, {0x48, 0x85, 0xC0, 0x0F, 0x95, 0xC0, 0x0F, 0xB6, 0xC0});  // test; setne al; movzx
    emit_jmp_label(g.code, g.fixups, e);
    place_label(g.code, g.labels, s);
    if (op == BIN_AND)
        emit_bytes(g.code, {0x31, 0xC0});  // xor eax, eax
    else
        emit_lir_movi(g.code, X86_RAX, 1, 0);
    place_label(g.code, g.labels, e);
}

// Division by -1: the quotient is the negation (INT64_MIN stays INT64_MIN)
// and the remainder 0, never the processor's overflow trap.
static void emit_div_by_minus_one(ByteBuf& code, int64_t op) {
    if (op == BIN_DIV)
        emit_bytes(code, {0x48, 0xF7, 0xD8});  // neg rax
    else
        emit_bytes(code, {0x31, 0xC0});  // xor eax, eax
}

static bool is_pow2_divisor(int64_t d) { return d > 0 && d <= 0x80000000LL && (d & (d - 1)) == 0; }
static bool fits_imm32(int64_t c) { return c >= -0x80000000LL && c <= 0x7FFFFFFFLL; }

static bool immediate_usable(int64_t op, int64_t c) {
    if (!fits_imm32(c)) return false;
    if (op == BIN_SHL || op == BIN_SHR) return c >= 0 && c < 64;
    if (op == BIN_DIV || op == BIN_MOD) return c != 0;
    return (op >= BIN_ADD && op <= BIN_MUL) || (op >= BIN_EQ && op <= BIN_GE) || (op >= BIN_BIT_OR && op <= BIN_BIT_AND);
}

static void gen_general_binary(GenContext& g, int64_t left, int64_t right, int64_t op) {
    gen_operands_rax_rbx(g, left, right);
    if (op == BIN_DIV || op == BIN_MOD) {
        Label ok = new_label(g.labels);
        emit_bytes(g.code, {0x48, 0x85, 0xDB});  // test rbx, rbx
        emit_lir_jcc(g.code, g.fixups, CC_JNE, ok);
        emit_rt_fatal(g.code, g.labels, g.fixups, RuntimeMessageKey::MSG_DIV_ZERO);
        place_label(g.code, g.labels, ok);
        Label divide = new_label(g.labels);
        Label done = new_label(g.labels);
        emit_bytes(g.code, {0x48, 0x83, 0xFB, 0xFF});  // cmp rbx, -1
        emit_jcc_label(g.code, g.fixups, 0x85, divide);  // jne
        emit_div_by_minus_one(g.code, op);
        emit_jmp_label(g.code, g.fixups, done);
        place_label(g.code, g.labels, divide);
        emit_lir_arith(g.code, op);
        place_label(g.code, g.labels, done);
        return;
    }
    if (op == BIN_SHL || op == BIN_SHR) {
        Label ok = new_label(g.labels);
        emit_bytes(g.code, {0x48, 0x83, 0xFB, 0x3F});  // cmp rbx, 63
        emit_lir_jcc(g.code, g.fixups, CC_JBE, ok);
        emit_rt_fatal(g.code, g.labels, g.fixups, RuntimeMessageKey::MSG_SHIFT_RANGE);
        place_label(g.code, g.labels, ok);
    }
    emit_lir_arith(g.code, op);
}

void gen_binary_op(GenContext& g, int64_t n) {
    int64_t op = op_of(n);
    int64_t left = kid(n, 0);
    int64_t right = kid(n, 1);
    int64_t lt = expr_type_of(g, left);
    int64_t rt = expr_type_of(g, right);
    if (mode_flags.MODE_OPT && is_foldable_op(op) && is_int_const(left) && is_int_const(right)) {
        int64_t out = 0;
        if (fold_int_binary(op, int_const_value(left), int_const_value(right), &out))
            return emit_lir_movi(g.code, X86_RAX, out, 1);
    }
    if ((op == BIN_OR || op == BIN_AND) && !(lt == TC_BOOL && rt == TC_BOOL))
        die("veskc: logical operators require bool");
    if (lt == TC_BOOL || rt == TC_BOOL) {
        if (op == BIN_EQ || op == BIN_NE) {
            if (lt != rt) die("veskc: bool comparison requires two bool values");
        } else if (op != BIN_OR && op != BIN_AND) {
            die("veskc: numeric operation does not accept bool");
        }
    }
    if (lt == TC_STRING || rt == TC_STRING) {
        bool both = lt == TC_STRING && rt == TC_STRING;
        if (!both || !(op == BIN_ADD || (op >= BIN_EQ && op <= BIN_GE)))
            die("veskc: operation incompatible with string");
        if (op == BIN_ADD)
            emit_string_concat(g, left, right);
        else
            emit_string_compare(g, left, right, op);
        return;
    }
    if (lt == TC_F64 || rt == TC_F64) return gen_f64_binary(g, left, right, op);
    if (op == BIN_OR || op == BIN_AND) return gen_lazy(g, left, right, op);
    if (op == BIN_DIV || op == BIN_MOD) {
        int64_t d = const_divisor(right);
        if (is_pow2_divisor(d)) {
            gen_expr(g, left);
            emit_lir_pow2(g.code, op, d);
            return;
        }
        if (is_int_const(right) && int_const_value(right) == -1) {
            gen_expr(g, left);
            emit_div_by_minus_one(g.code, op);
            return;
        }
    }
    if (is_int_const(right) && immediate_usable(op, int_const_value(right))) {
        int64_t c = int_const_value(right);
        gen_expr(g, left);
        if (op == BIN_DIV || op == BIN_MOD) {
            emit_lir_movi(g.code, X86_RBX, c, c < 0 ? 1 : 0);
            emit_lir_arith(g.code, op);
        } else {
            emit_lir_arithi(g.code, op, c);
        }
        return;
    }
    if ((op == BIN_ADD || op == BIN_MUL) && is_int_const(left) && immediate_usable(op, int_const_value(left))) {
        gen_expr(g, right);
        emit_lir_arithi(g.code, op, int_const_value(left));
        return;
    }
    gen_general_binary(g, left, right, op);
}

void emit_new_string_object(GenContext& g) {
    emit_lir_push(g.code, X86_RCX);
    emit_lir_push(g.code, X86_RDX);
    emit_bytes(g.code, {0x48, 0xC7, 0xC7, 0x28, 0, 0, 0});  // mov rdi, 0x28
    emit_lir_call(g.code, g.fixups, runtime_state.labels.alloc);
    emit_lir_pop(g.code, X86_RDX);
    emit_lir_pop(g.code, X86_RCX);
    emit_lir_memst(g.code, X86_RCX, X86_RAX, 0);   // data
    emit_lir_memst8(g.code, X86_RDX, X86_RAX, 8);  // length
    emit_set_backing_field(g.code, -1);
    emit_init_refcount(g.code);
}

// Fresh operand strings (results of calls, literals, inner concatenations)
// are parked and released once the operator is done, so a chain of
// concatenations leaves only its result behind.
static void gen_string_operands(GenContext& g, int64_t left, int64_t right) {
    gen_expr(g, left);
    gen_string_temp(g, left);
    emit_lir_push(g.code, X86_RAX);
    gen_expr(g, right);
    gen_string_temp(g, right);
    emit_lir_mov(g.code, X86_R9, X86_RAX);
    emit_lir_pop(g.code, X86_RBX);
}

void emit_string_concat(GenContext& g, int64_t left, int64_t right) {
    gen_string_operands(g, left, right);
    emit_lir_memld8(g.code, X86_RDI, X86_RBX, 8);
    emit_bytes(g.code, {0x49, 0x03, 0x79, 0x08});  // add rdi, [r9+8]
    emit_lir_mov(g.code, X86_R8, X86_RDI);
    emit_lir_call(g.code, g.fixups, runtime_state.labels.alloc);
    emit_lir_mov(g.code, X86_R10, X86_RAX);
    emit_bytes(g.code, {0x49, 0xC7, 0x42, 0xF8, 1, 0, 0, 0});  // mov qword [r10-8], 1
    emit_lir_memld(g.code, X86_RSI, X86_RBX, 0);
    emit_lir_memld8(g.code, X86_RCX, X86_RBX, 8);
    emit_lir_mov(g.code, X86_RDI, X86_R10);
    emit_bytes(g.code, {0xF3, 0xA4});  // rep movsb
    emit_lir_memld(g.code, X86_RSI, X86_R9, 0);
    emit_lir_memld8(g.code, X86_RCX, X86_R9, 8);
    emit_bytes(g.code, {0xF3, 0xA4});  // rep movsb
    emit_bytes(g.code, {0x48, 0xC7, 0xC7, 0x28, 0, 0, 0});  // mov rdi, 0x28
    emit_lir_call(g.code, g.fixups, runtime_state.labels.alloc);
    emit_lir_memst(g.code, X86_R10, X86_RAX, 0);
    emit_lir_memst8(g.code, X86_R8, X86_RAX, 8);
    emit_set_backing_field(g.code, X86_R10);
    emit_init_refcount(g.code);
}

void emit_string_compare(GenContext& g, int64_t left, int64_t right, int64_t op) {
    gen_string_operands(g, left, right);
    Label l = new_label(g.labels);
    emit_lir_memld8(g.code, X86_RCX, X86_RBX, 8);
    emit_lir_memld8(g.code, X86_RDX, X86_R9, 8);
    emit_lir_mov(g.code, X86_RAX, X86_RCX);
    emit_bytes(g.code, {0x48, 0x39, 0xD0, 0x48, 0x0F, 0x47, 0xC2});  // cmp rax, rdx; cmova rax, rdx
    emit_lir_mov(g.code, X86_RCX, X86_RAX);
    emit_lir_memld(g.code, X86_RSI, X86_RBX, 0);
    emit_lir_memld(g.code, X86_RDI, X86_R9, 0);
    emit_bytes(g.code, {0xF3, 0xA6});  // repe cmpsb
    emit_lir_jcc(g.code, g.fixups, CC_JNE, l);
    emit_lir_memld8(g.code, X86_RAX, X86_RBX, 8);
    emit_bytes(g.code, {0x49, 0x3B, 0x41, 0x08});  // cmp rax, [r9+8]
    place_label(g.code, g.labels, l);
    static const uint8_t setcc[6] = {0x94, 0x95, 0x92, 0x96, 0x97, 0x93};  // e ne b be a ae
    encode_setcc_movzx(g.code, setcc[op - BIN_EQ]);
}
