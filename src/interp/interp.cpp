/*
 * A tree-walking evaluator for vesk programs held in the process-wide InterpState. prepare_program
 * first gives every node an exec_form, links to its first three children, a may_store flag
 * (whether evaluating it can write a caller-visible variable) and an int_pure flag. run_program
 * then evaluates consts, then globals, then main through call_fn. exec_block and exec_stmt run
 * statements, restoring variables rebound by let from a shadow stack when a block ends. eval_node
 * evaluates expressions and returns either its out slot, which the caller owns, or a borrowed
 * pointer into a variable or literal, while ieval computes int-only expressions straight to an
 * int64. vesk0_run reads limits from the environment and runs everything on a thread whose stack
 * is sized for the call-depth limit.
 */
#include "interp/interp.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <new>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

// Never destroyed: parse results and names stay valid until the process ends.
InterpState& interp = *new InterpState();

// Index b of this table and of BUILTIN_ARITY describes builtin number b, the callee value used by
// call_builtin and form_of.
const char* const BUILTIN_NAMES[BUILTIN_COUNT] = {
    "args", "read_file", "write_file", "die", "len", "byte_at", "int", "str", "u8", "buffer",
    "bytes", "append_u8", "append_bytes", "push", "pop", "get", "set", "has", "Buf", "print",
};

// Arguments each builtin reads; a call with fewer is refused before it runs.
static const int32_t BUILTIN_ARITY[BUILTIN_COUNT] = {0, 1, 2, 1, 1, 2, 1, 1, 1, 1, 1, 2, 2, 2, 1, 2, 3, 2, 0, 1};

// Kept byte strings and interned names are freed before the state is replaced, because assigning a
// fresh InterpState would drop the vector holding those pointers without freeing them.
void interp_reset() {
    for (char* b : interp.kept_bytes) free(b);
    interp.kept_bytes.clear();
    intern_reset();
    interp = InterpState{};
}

// The NUL-terminated copy is registered in kept_bytes, so it lives until interp_reset frees it.
const char* keep_bytes(const char* bytes, size_t n) {
    char* b = static_cast<char*>(xmalloc(n + 1));
    if (n) memcpy(b, bytes, n);
    b[n] = 0;
    interp.kept_bytes.push_back(b);
    return b;
}

// Only too few arguments are refused: len(a, b) passes with got 2 and need 1, and the extra
// argument is simply never read.
static void arity_check(const SyntaxNode* call, const char* name, int32_t need) {
    int32_t got = static_cast<int32_t>(call->kids.size());
    if (got < need) rterr(call, "%s expects %d argument(s), got %d", name, need, got);
}

// ---- conversions that raise at a node ----

int64_t asint_x(const SyntaxNode* node, const Value& v) {
    // Ints and bools give their integer field, with a bool giving 0 or 1; a text string is parsed
    // by as_int_string; a bytes value, which is VK_STR without is_string, is refused.
    switch (v.kind) {
        case VK_INT:
        case VK_BOOL: return v.integer;
        case VK_STR:
            if (v.is_string) return as_int_string(v.data, v.length);
            rterr(node, "cannot convert bytes to int");
        default: rterr(node, "cannot convert %s to int", type_name_of(v));
    }
}

// ---- variables ----

Cell cell_of(SyntaxNode* node, Frame* frame) {
    // A local resolves only when a frame exists and holds its slot, and a ref slot yields the
    // caller's variable it points to. Const and global initialisers run with a null frame, so a
    // local reference there falls through to the undefined-variable error.
    if (node->kind == NK_VAR && node->slot >= 0) {
        if (node->slot_kind == SLOT_LOCAL && frame && node->slot < frame->n) {
            FrameSlot& s = frame->slots[node->slot];
            return Cell{s.ref ? s.ref : &s.value, &s.type, 0};
        }
        if (node->slot_kind == SLOT_GLOBAL) {
            size_t i = static_cast<size_t>(node->slot);
            return Cell{&interp.GV[i], &interp.GV_TY[i], interp.GV_CONST[i]};
        }
    }
    rterr(node, "undefined variable %s", node->name ? node->name->text : "?");
}

// A variable's value for reading; locals take the short way.
static inline Value* var_value(SyntaxNode* node, Frame* frame) {
    // The local test repeats cell_of's first branch so that the common read avoids building a
    // Cell; globals and everything else go through cell_of.
    Value* v;
    if (node->slot_kind == SLOT_LOCAL && frame && node->slot >= 0 && node->slot < frame->n) {
        FrameSlot& s = frame->slots[node->slot];
        v = s.ref ? s.ref : &s.value;
    } else {
        v = cell_of(node, frame).value;
    }
    // A variable whose slot is still unbound, for example one read before its let has run, is
    // refused here.
    if (v->kind == VK_UNBOUND) rterr(node, "use of uninitialized value %s", node->name->text);
    return v;
}

// Works on magnitudes as unsigned values, so INT64_MIN has a representable magnitude. The quotient
// truncates toward zero and the remainder takes the dividend's sign: -7 / 2 gives magnitude 3,
// negated to -3; -7 % 2 gives -1; 7 % -2 gives 1. INT64_MIN / -1 gives magnitude 2^63, with no
// sign change, which converts to INT64_MIN instead of trapping.
static int64_t divide(int64_t a, int64_t b, bool remainder) {
    uint64_t ua = a < 0 ? 0 - static_cast<uint64_t>(a) : static_cast<uint64_t>(a);
    uint64_t ub = b < 0 ? 0 - static_cast<uint64_t>(b) : static_cast<uint64_t>(b);
    if (remainder) {
        uint64_t r = ua % ub;
        return static_cast<int64_t>(a < 0 ? 0 - r : r);
    }
    uint64_t q = ua / ub;
    return static_cast<int64_t>((a < 0) != (b < 0) ? 0 - q : q);
}

// The bitwise operators and shifts, which no int form of their own covers.
static int64_t int_bits(SyntaxNode* node, int32_t op, int64_t a, int64_t b) {
    // Reached from int_op's default and from int_infix when OP is not a fixed operator, such as
    // the -1 of F_INFIX_OTHER.
    uint64_t ua = static_cast<uint64_t>(a), ub = static_cast<uint64_t>(b);
    switch (op) {
        case OP_BITAND: return a & b;
        case OP_BITOR: return a | b;
        case OP_BITXOR: return a ^ b;
        case OP_SHL:
        case OP_SHR:
            // The count is tested as unsigned, so a negative count becomes huge and is refused
            // along with counts above 63.
            if (ub > 63) rterr(node, "shift count out of range");
            // The left shift is done unsigned, so bits shifted past bit 63 are dropped; the right
            // shift operates on the signed value.
            return op == OP_SHL ? static_cast<int64_t>(ua << ub) : a >> ub;
        default: rterr(node, "invalid binary operator");
    }
}

// The range relies on the OP_LT..OP_GE constants being consecutive. OP_EQ and OP_NE are outside
// it, because infix_values answers them before it asks.
static bool is_comparison(int32_t op) { return op >= OP_LT && op <= OP_GE; }

// The operator OP on two ints, the common case, computed without a detour.
template <int32_t OP>
static inline int64_t int_infix(SyntaxNode* node, int64_t a, int64_t b) {
    // OP is a compile-time constant, so each instance reduces to one case. Add, subtract and
    // multiply run on unsigned values, so overflow wraps modulo 2^64 (INT64_MAX + 1 gives
    // INT64_MIN). Non-negative division uses the native operators, and any negative operand goes
    // through divide. Comparisons yield 0 or 1.
    uint64_t ua = static_cast<uint64_t>(a), ub = static_cast<uint64_t>(b);
    switch (OP) {
        case OP_ADD: return static_cast<int64_t>(ua + ub);
        case OP_SUB: return static_cast<int64_t>(ua - ub);
        case OP_MUL: return static_cast<int64_t>(ua * ub);
        case OP_DIV:
        case OP_MOD:
            if (b == 0) rterr(node, "division by zero");
            if (a >= 0 && b > 0) return OP == OP_DIV ? a / b : a % b;
            return divide(a, b, OP == OP_MOD);
        case OP_LT: return a < b;
        case OP_LE: return a <= b;
        case OP_GT: return a > b;
        case OP_GE: return a >= b;
        case OP_EQ: return a == b;
        case OP_NE: return a != b;
        // With OP = -1 the runtime operator stored on the node decides, which covers the bitwise
        // operators and shifts.
        default: return int_bits(node, node->op, a, b);
    }
}

// Any binary operator but && and || on two ints.
static int64_t int_op(SyntaxNode* node, int32_t op, int64_t a, int64_t b) {
    // The runtime-dispatch version, for callers whose operator is not a template constant. OP_EQ
    // and OP_NE have no case here; infix_values handles both before it calls this.
    switch (op) {
        case OP_ADD: return int_infix<OP_ADD>(node, a, b);
        case OP_SUB: return int_infix<OP_SUB>(node, a, b);
        case OP_MUL: return int_infix<OP_MUL>(node, a, b);
        case OP_DIV: return int_infix<OP_DIV>(node, a, b);
        case OP_MOD: return int_infix<OP_MOD>(node, a, b);
        case OP_LT: return int_infix<OP_LT>(node, a, b);
        case OP_LE: return int_infix<OP_LE>(node, a, b);
        case OP_GT: return int_infix<OP_GT>(node, a, b);
        case OP_GE: return int_infix<OP_GE>(node, a, b);
        default: return int_bits(node, op, a, b);
    }
}

// ---- int expressions ----

// The hot helpers are forced in line where the build optimises.  Without
// optimisation every inlined copy's locals would take stack room of their
// own, in every frame of a deep recursion.
#if defined(__OPTIMIZE__)
#define VESK_INLINE inline __attribute__((always_inline))
#else
#define VESK_INLINE inline
#endif

// Expressions marked int_pure (literals, variables, operators, len, get and
// indexing over such) store nothing and call nothing.  ieval computes them
// straight to an int, the common case; it returns false, having done
// nothing observable, as soon as an operand is not an int, and the caller
// then evaluates the expression the general way.  Its errors are the ones
// the general way raises at the same point.  A comparison gives 0 or 1.
static bool ieval(SyntaxNode* n, Frame* frame, int64_t* r);
static int32_t field_pos(SyntaxNode* node, int32_t struct_index);

// Unlike is_comparison this range includes F_EQ and F_NE, so it relies on F_LT..F_NE being
// consecutive.
static inline bool is_comparison_form(int32_t form) { return form >= F_LT && form <= F_NE; }

// The int or List a variable operand of ieval holds; null when unbound.
static inline Value* pure_var(SyntaxNode* n, Frame* frame) {
    // No bounds check on the slot: ieval only reaches nodes marked int_pure, and int_pure admits a
    // local only when its slot is below the function's slot count.
    Value* v;
    if (n->exec_form == F_LOCAL) {
        FrameSlot& s = frame->slots[n->slot];
        v = s.ref ? s.ref : &s.value;
    } else {
        v = &interp.GV[static_cast<size_t>(n->slot)];
    }
    return v->kind == VK_UNBOUND ? nullptr : v;
}

// An operand of an int operator: literals and locals are read right here.
static VESK_INLINE bool ieval_operand(SyntaxNode* k, Frame* frame, int64_t* r) {
    // Literals and locals are read without a recursive call; an int_pure literal comes only from
    // NK_INT, so its integer field is its value.
    if (k->exec_form == F_SCALAR_LITERAL) {
        *r = k->literal.integer;  // int_pure literals are ints
        return true;
    }
    if (k->exec_form == F_LOCAL) {
        FrameSlot& s = frame->slots[k->slot];
        Value* v = s.ref ? s.ref : &s.value;
        // A local holding anything but an int makes the whole int evaluation give up, so the
        // general path takes over.
        if (v->kind != VK_INT) return false;
        *r = v->integer;
        return true;
    }
    return ieval(k, frame, r);
}

// A variable whose value ieval's short ways may read: a local of a frame
// that holds its slot, or a global.
static inline bool is_pure_var(const SyntaxNode* n) {
    // The int_pure test is what guarantees that a local's slot lies inside the frame before
    // pure_var indexes it directly.
    return (n->exec_form == F_LOCAL || n->exec_form == F_GLOBAL) && n->int_pure;
}

template <int32_t OP>
static inline bool ieval_infix(SyntaxNode* n, Frame* frame, int64_t* r) {
    // The left operand is read before the right, matching the general path. If the right one fails
    // after the left succeeded, nothing observable happened, because pure expressions neither
    // store nor call.
    int64_t a, b;
    if (!ieval_operand(n->k0, frame, &a) || !ieval_operand(n->k1, frame, &b)) return false;
    *r = int_infix<OP>(n, a, b);
    return true;
}

static bool ieval(SyntaxNode* n, Frame* frame, int64_t* r) {
    // Deep operator chains recurse through ieval, so the native stack is checked at each level.
    stack_check();
    switch (n->exec_form) {
        case F_SCALAR_LITERAL:
            // A bool literal is not an int, so the caller falls back to the general path, which
            // keeps it a bool.
            if (n->literal.kind != VK_INT) return false;
            *r = n->literal.integer;
            return true;
        case F_LOCAL:
        case F_GLOBAL: {
            Value* v = pure_var(n, frame);
            if (!v || v->kind != VK_INT) return false;
            *r = v->integer;
            return true;
        }
        // Strings, bytes, Bufs and Lists give their length and Maps their entry count; any other
        // kind falls back, so the general path raises its own error.
        case F_LEN: {
            Value* v = pure_var(n->k0, frame);
            if (!v) return false;
            if (v->kind == VK_STR || v->kind == VK_BUF || v->kind == VK_LIST) *r = v->length;
            else if (v->kind == VK_MAP) *r = v->map->count;
            else return false;
            return true;
        }
        case F_FIELD: {
            Value* b = pure_var(n->k0, frame);
            if (!b || b->kind != VK_STRUCT) return false;
            // field_pos raises the same missing-field error the general path would.
            Value* f = &b->strct->fields[field_pos(n, b->strct->struct_index)];
            if (f->kind != VK_INT) return false;
            *r = f->integer;
            return true;
        }
        // get is handled here only for Lists; a Map argument falls back to builtin_get. Indexing
        // accepts strings, bytes, Bufs and Lists, and the bounds messages match the general path.
        // A byte comes back as 0..255.
        case F_GET:
        case F_INDEX: {
            Value* c = pure_var(n->k0, frame);
            if (!c) return false;
            bool bytes = c->kind == VK_STR || c->kind == VK_BUF;
            if (c->kind != VK_LIST && (n->exec_form == F_GET || !bytes)) return false;
            int64_t i;
            if (!ieval_operand(n->k1, frame, &i)) return false;
            if (i < 0 || i >= c->length) rterr(n, bytes ? "index out of bounds" : "List index out of bounds");
            if (bytes) {
                *r = c->data[i];
                return true;
            }
            // A non-int item falls back; the general path then evaluates the index again, which is
            // harmless because the index is pure.
            if (c->items[i].kind != VK_INT) return false;
            *r = c->items[i].integer;
            return true;
        }
        case F_ADD: return ieval_infix<OP_ADD>(n, frame, r);
        case F_SUB: return ieval_infix<OP_SUB>(n, frame, r);
        case F_MUL: return ieval_infix<OP_MUL>(n, frame, r);
        case F_DIV: return ieval_infix<OP_DIV>(n, frame, r);
        case F_MOD: return ieval_infix<OP_MOD>(n, frame, r);
        case F_LT: return ieval_infix<OP_LT>(n, frame, r);
        case F_LE: return ieval_infix<OP_LE>(n, frame, r);
        case F_GT: return ieval_infix<OP_GT>(n, frame, r);
        case F_GE: return ieval_infix<OP_GE>(n, frame, r);
        case F_EQ: return ieval_infix<OP_EQ>(n, frame, r);
        case F_NE: return ieval_infix<OP_NE>(n, frame, r);
        case F_INFIX_OTHER: return ieval_infix<-1>(n, frame, r);
        default: return false;
    }
}

// ieval of an operator over literals and locals computed in line, the
// shape of most conditions and right sides; deeper trees go to ieval.
template <int32_t OP>
static VESK_INLINE bool ieval_shallow_op(SyntaxNode* n, Frame* frame, int64_t* r) {
    // The same work as ieval_infix, but forced in line so that literal and local operands cost no
    // call at all.
    int64_t a, b;
    if (!ieval_operand(n->k0, frame, &a) || !ieval_operand(n->k1, frame, &b)) return false;
    *r = int_infix<OP>(n, a, b);
    return true;
}

// Literals and locals are read directly and one operator level is computed in line. Globals and
// deeper or other forms go to ieval, which returns false where ieval_shallow would.
static VESK_INLINE bool ieval_shallow(SyntaxNode* n, Frame* frame, int64_t* r) {
    switch (n->exec_form) {
        case F_SCALAR_LITERAL:
        case F_LOCAL: return ieval_operand(n, frame, r);
        case F_ADD: return ieval_shallow_op<OP_ADD>(n, frame, r);
        case F_SUB: return ieval_shallow_op<OP_SUB>(n, frame, r);
        case F_MUL: return ieval_shallow_op<OP_MUL>(n, frame, r);
        case F_DIV: return ieval_shallow_op<OP_DIV>(n, frame, r);
        case F_MOD: return ieval_shallow_op<OP_MOD>(n, frame, r);
        case F_LT: return ieval_shallow_op<OP_LT>(n, frame, r);
        case F_LE: return ieval_shallow_op<OP_LE>(n, frame, r);
        case F_GT: return ieval_shallow_op<OP_GT>(n, frame, r);
        case F_GE: return ieval_shallow_op<OP_GE>(n, frame, r);
        case F_EQ: return ieval_shallow_op<OP_EQ>(n, frame, r);
        case F_NE: return ieval_shallow_op<OP_NE>(n, frame, r);
        default: return ieval(n, frame, r);
    }
}

// Stores the result of ieval for the node `from` into an unbound or
// released place, converted to `type` as coerce would.
static inline void put_scalar(Value* dst, SyntaxNode* from, int64_t x, const TypeRef* type) {
    // A comparison result stays a bool unless the target type is int or u8, in which case it
    // becomes 0 or 1. A u8 target keeps only the low byte of other results, so 300 is stored as
    // 44. The destination is written without being released first.
    bool as_bool = is_comparison_form(from->exec_form);
    if (type && (type->kind == TY_INT || type->kind == TY_U8)) {
        put_int(dst, type->kind == TY_U8 && !as_bool ? (x & 0xFF) : x);
    } else if (as_bool) {
        put_bool(dst, x != 0);
    } else {
        put_int(dst, x);
    }
}

// Any result not placed in tmp is copied, so the caller always owns what it receives.
static inline Value eval_owned(SyntaxNode* node, Frame* frame) {
    Value tmp;
    Value* v = eval_node(node, frame, true, &tmp);
    return v == &tmp ? tmp : copy_fast(*v);
}

// Evaluates with borrowing allowed; *owned tells whether the caller must
// destroy the result (which is then `tmp`).
static inline Value* eval_borrow(SyntaxNode* node, Frame* frame, Value* tmp, bool* owned) {
    // A borrowed result may point into a variable, a literal or a List item, and stays valid only
    // until something stores into that place.
    Value* v = eval_node(node, frame, false, tmp);
    *owned = v == tmp;
    return v;
}

// An operand evaluated before `later` must not be borrowed from a variable
// that evaluating `later` may store into: it is then taken as a copy.
static inline Value* eval_before(SyntaxNode* node, SyntaxNode* later, Frame* frame, Value* tmp, bool* owned) {
    // For example, if evaluating the index of xs[f()] may store into xs, a borrowed xs could be
    // replaced or destroyed before it is indexed; asking for an owned copy rules that out.
    Value* v = eval_node(node, frame, later->may_store != 0, tmp);
    *owned = v == tmp;
    return v;
}

// Only temporaries are released; a borrowed value still belongs to its variable or literal.
static inline void drop(Value* v, bool owned) {
    if (owned) release_value(*v);
}

// Non-int values are converted by asint_x, so a bool gives 0 or 1 and a text string is parsed;
// anything else is an error reported at err.
static int64_t iarg_b(SyntaxNode* err, Frame* frame, SyntaxNode* arg) {
    int64_t x;
    if (arg->int_pure && ieval_operand(arg, frame, &x)) return x;
    Value tmp;
    bool owned;
    Value* v = eval_borrow(arg, frame, &tmp, &owned);
    if (v->kind == VK_INT) return v->integer;
    int64_t n = asint_x(err, *v);
    drop(v, owned);
    return n;
}

// As iarg_b, but a void argument is refused first.  Reading the argument in
// place or as a copy is the same here: nothing keeps it.
static int64_t iv_arg(SyntaxNode* err, Frame* frame, SyntaxNode* arg) {
    int64_t x;
    if (arg->int_pure && ieval_operand(arg, frame, &x)) return x;
    Value tmp;
    bool owned;
    Value* v = eval_borrow(arg, frame, &tmp, &owned);
    if (v->kind == VK_INT) return v->integer;
    if (v->kind == VK_VOID) rterr(err, "void argument to std function");
    int64_t n = asint_x(err, *v);
    drop(v, owned);
    return n;
}

// A one-entry cache per node, keyed by struct index: a node that meets values of two struct types
// rescans each time the type changes. Field names are compared as intern pointers.
static int32_t field_pos(SyntaxNode* node, int32_t struct_index) {
    if (node->cache_struct == struct_index) return node->cache_field;
    const StructDecl& sd = interp.PRG->structs[static_cast<size_t>(struct_index)];
    for (int32_t i = 0; i < sd.field_count; i++) {
        if (sd.field_names[static_cast<size_t>(i)] == node->name) {
            node->cache_struct = struct_index;
            node->cache_field = i;
            return i;
        }
    }
    rterr(node, "struct has no field %s", node->name->text);
}

// ---- calls ----

void call_fn(SyntaxNode* call, int32_t fn_index, Frame* caller, SyntaxNode* error_node, Value* out) {
    // The depth counter stops recursion at the configured limit with a plain "stack overflow",
    // while stack_check guards the native stack itself, which deep expressions inside a single
    // call can also exhaust.
    if (interp.g_depth >= interp.g_max_depth) vesk_die("stack overflow");
    stack_check();
    interp.g_depth++;
    FnDecl& fn = interp.PRG->functions[static_cast<size_t>(fn_index)];
    // A function declared without a body is reported only when it is actually called.
    if (!fn.body) rterr(error_node, "undefined function '%s'", call->name ? call->name->text : "?");
    // Only too few arguments are refused; arguments beyond param_count are never evaluated, since
    // the loop below stops at param_count.
    if (static_cast<int32_t>(call->kids.size()) < fn.param_count) arity_check(call, fn.name->text, fn.param_count);
    // The frame holds every parameter and every local slot, and at least one slot, so frame->slots
    // is never empty.
    int32_t n = fn.param_count > fn.local_count ? fn.param_count : fn.local_count;
    if (n < 1) n = 1;
    // Frames of up to eight slots live on the native stack; larger ones are heap-allocated and
    // freed by the unique_ptr when call_fn returns.
    FrameSlot small[8];
    std::unique_ptr<FrameSlot[]> big;
    FrameSlot* slots = small;
    if (n > 8) {
        big.reset(new FrameSlot[static_cast<size_t>(n)]);
        slots = big.get();
    }
    // Every slot starts unbound, with no ref and no type, so the release calls and unbound checks
    // below see well-defined values.
    for (int32_t i = 0; i < n; i++) {
        slots[i].value.kind = VK_UNBOUND;
        slots[i].ref = nullptr;
        slots[i].type = nullptr;
    }
    Frame frame{slots, n};
    // Shadow entries left above this height when the body ends belong to this call; they are
    // discarded below, and the values they saved are released.
    size_t shadow_height = interp.sh_stack.size();
    SyntaxNode* const* args = call->kids.data();
    // Arguments are evaluated left to right in the caller's frame, each one stored directly into
    // its parameter slot.
    for (int32_t i = 0; i < fn.param_count; i++) {
        SyntaxNode* arg = args[i];
        FrameSlot& s = slots[fn.param_slots[static_cast<size_t>(i)]];
        if (fn.ref_flags[static_cast<size_t>(i)]) {
            // A ref argument must be a plain resolved variable. The slot then points at the
            // caller's value and borrows its type, so every write in the callee lands in the
            // caller's variable.
            if (arg->kind != NK_VAR || arg->slot < 0 || (arg->slot_kind != SLOT_LOCAL && arg->slot_kind != SLOT_GLOBAL))
                rterr(error_node, "ref argument must be a variable");
            Cell c = cell_of(arg, caller);
            if (c.value->kind == VK_UNBOUND) rterr(arg, "use of uninitialized value %s", arg->name->text);
            s.ref = c.value;
            s.type = *c.type;
        } else {
            TypeRef* ty = fn.param_types[static_cast<size_t>(i)];
            int64_t x;
            // An int_pure argument skips building a Value; put_scalar converts it to the parameter
            // type, so a u8 parameter keeps only the low byte.
            if (arg->int_pure && ieval_operand(arg, caller, &x)) {
                release_value(s.value);
                put_scalar(&s.value, arg, x, ty);
                s.type = ty;
                continue;
            }
            Value tmp;
            // The argument is taken owned, so the callee never aliases a caller's variable through
            // a non-ref parameter, and it is coerced to the parameter type before it is stored.
            Value* v = eval_node(arg, caller, true, &tmp);
            if (v->kind == VK_VOID) rterr(error_node, "void argument");
            coerce(*v, ty);
            if (s.value.kind != VK_UNBOUND) release_value(s.value);
            move_value(&s.value, v);
            s.type = ty;
        }
    }
    Value& ret = *out;
    // ret starts unbound, so a body that never runs a return statement is recognised below and
    // gives void.
    ret.kind = VK_UNBOUND;
    int r = exec_block(fn.body, &frame, &ret);
    // Ref slots are skipped because their value belongs to the caller's variable, which must
    // outlive this call.
    for (int32_t i = 0; i < n; i++)
        if (!slots[i].ref) release_value(slots[i].value);
    while (interp.sh_stack.size() > shadow_height) {
        release_value(interp.sh_stack.back().previous);
        interp.sh_stack.pop_back();
    }
    interp.g_depth--;
    // A break or continue that escapes the function body is reported only after the frame and the
    // shadow entries have been cleaned up.
    if (r == EXEC_BREAK || r == EXEC_CONTINUE) rterr(error_node, "break/continue outside loop");
    if (ret.kind == VK_UNBOUND) ret = v_void();
    else coerce(ret, fn.return_type);
}

// ---- builtins ----

static char* py_repr(const uint8_t* s, int64_t n) {
    // Quotes like a Python repr: single quotes, or double quotes when the text contains a single
    // quote, so it's becomes "it's". Tab, newline, CR, backslash and the chosen quote are escaped,
    // other control bytes become \xNN, and bytes from 0x80 upward are copied raw.
    bool has_single = false;
    for (int64_t i = 0; i < n; i++) has_single |= s[i] == '\'';
    char q = has_single ? '"' : '\'';
    std::string out(1, q);
    for (int64_t i = 0; i < n; i++) {
        uint8_t c = s[i];
        if (c == '\t') out += "\\t";
        else if (c == '\n') out += "\\n";
        else if (c == '\r') out += "\\r";
        else if (c == '\\') out += "\\\\";
        else if (c == static_cast<uint8_t>(q)) { out += '\\'; out += q; }
        else if (c < 0x20 || c == 0x7F) {
            char hex[8];
            snprintf(hex, sizeof hex, "\\x%02x", c);
            out += hex;
        } else out += static_cast<char>(c);
    }
    out += q;
    // NUL is escaped as \x00 like the other control bytes, so the %s copy keeps the whole text;
    // the caller frees the result.
    return xfmt("%s", out.c_str());
}

// The message has the form what(repr): [Errno N] description: repr, with the quoted path on both
// sides.
[[noreturn]] static void file_error(const char* what, const char* path, int64_t path_len, int err) {
    char* r = py_repr(reinterpret_cast<const uint8_t*>(path), path_len);
    vesk_die("%s(%s): [Errno %d] %s: %s", what, r, err, strerror(err), r);
}

// as_string_v returns heap text that the caller must free; its length comes back separately
// through len.
static char* path_arg(SyntaxNode* arg, Frame* frame, int64_t* len) {
    Value tmp;
    bool owned;
    Value* v = eval_borrow(arg, frame, &tmp, &owned);
    char* path = as_string_v(*v, len);
    drop(v, owned);
    return path;
}

static Value read_file_builtin(SyntaxNode* call, Frame* frame) {
    int64_t plen;
    char* path = path_arg(call->kids[0], frame, &plen);
    int fd = open(path, O_RDONLY);
    if (fd < 0) file_error("read_file", path, plen, errno);
    // Reading stops once len passes limit + 2 bytes, so a file larger than the limit is detected
    // without trusting its reported size. The saturating add keeps the bound from wrapping for a
    // huge limit.
    uint64_t limit = static_cast<uint64_t>(interp.g_max_alloc);
    uint64_t most = limit > UINT64_MAX - 2 ? UINT64_MAX : limit + 2;  // never read beyond the limit + 2
    uint64_t cap = 65536 < most ? 65536 : most;
    uint8_t* buf = static_cast<uint8_t*>(xmalloc(static_cast<size_t>(cap)));
    uint64_t len = 0;
    for (;;) {
        // The buffer doubles when full and is clamped to most. With a limit of 1,000,000, most is
        // 1,000,002, and the capacity grows 65536, 131072, 262144, 524288, then jumps straight to
        // 1,000,002 because 524288 exceeds half of most.
        if (len == cap) {
            if (cap >= most) break;
            cap = cap > most / 2 ? most : cap * 2;
            buf = static_cast<uint8_t*>(xrealloc(buf, static_cast<size_t>(cap)));
        }
        ssize_t got = read(fd, buf + len, static_cast<size_t>(cap - len));
        if (got < 0) {
            // An interrupted read is retried; any other error ends the run with the path and
            // errno.
            if (errno == EINTR) continue;
            int err = errno;
            close(fd);
            file_error("read_file", path, plen, err);
        }
        if (got == 0) break;
        len += static_cast<uint64_t>(got);
        // Stopping as soon as the limit is passed bounds memory use even for files that never end.
        if (len > limit) break;
    }
    close(fd);
    if (len > limit) {
        char* r = py_repr(reinterpret_cast<const uint8_t*>(path), plen);
        vesk_die("read_file(%s): exceeds allocation limit %lld", r, static_cast<long long>(interp.g_max_alloc));
    }
    // The bytes are copied into a new string value, after which both scratch buffers are freed.
    Value v = v_str_new(buf, static_cast<int64_t>(len));
    free(buf);
    free(path);
    return v;
}

static Value write_file_builtin(SyntaxNode* call, Frame* frame) {
    int64_t plen;
    char* path = path_arg(call->kids[0], frame, &plen);
    Value tmp;
    bool owned;
    Value* dv = eval_borrow(call->kids[1], frame, &tmp, &owned);
    int64_t n;
    // as_bytes_v hands back an owned copy of the data, which is why the argument can be dropped
    // before the write loop.
    uint8_t* data = as_bytes_v(*dv, &n);
    drop(dv, owned);
    // The file is created with mode 0666, minus the umask, and truncated if it exists.
    int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC, 0666);
    if (fd < 0) file_error("write_file", path, plen, errno);
    int64_t done = 0;
    // The loop finishes partial writes and retries interrupted ones; a write of zero bytes is
    // reported as EIO so the loop cannot spin.
    while (done < n) {
        ssize_t w = write(fd, data + done, static_cast<size_t>(n - done));
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) {
            int err = w < 0 ? errno : EIO;
            close(fd);
            file_error("write_file", path, plen, err);
        }
        done += w;
    }
    // close can report a delayed write error, so its failure is also reported.
    if (close(fd) != 0) file_error("write_file", path, plen, errno);
    free(data);
    free(path);
    return v_void();
}

// The variable a container builtin changes in place.
static Value* std_target(SyntaxNode* arg, Frame* frame, const char* name, uint32_t kind, SyntaxNode* err) {
    // The container must be named by a resolved variable, because the builtin changes it in place;
    // the kind check yields messages such as "push expects a List".
    if (arg->kind != NK_VAR || arg->slot < 0) rterr(err, "%s expects a variable to borrow", name);
    Value* v = cell_of(arg, frame).value;
    if (v->kind == VK_UNBOUND) rterr(err, "use of uninitialized value %s", arg->name->text);
    if (v->kind != kind) rterr(err, "%s expects a %s", name, kind == VK_LIST ? "List" : kind == VK_BUF ? "Buf" : "Map");
    return v;
}

// The container of get and set, which take a List or a Map.
static Value* lookup_target(SyntaxNode* arg, Frame* frame, const char* name, SyntaxNode* err) {
    // No kind check here: get and set accept both Lists and Maps and test the kind themselves.
    if (arg->kind != NK_VAR || arg->slot < 0) rterr(err, "%s expects a variable to borrow", name);
    Value* v = cell_of(arg, frame).value;
    if (v->kind == VK_UNBOUND) rterr(err, "use of uninitialized value %s", arg->name->text);
    return v;
}

// get and has pass keys of any kind through this; a non-text key gives a null pointer with length
// zero, while set refuses non-string keys outright.
static void key_bytes(const Value& k, const void** bytes, int64_t* n) {
    if (k.kind == VK_STR || k.kind == VK_BUF) {
        *bytes = k.data;
        *n = k.length;
    } else {
        *bytes = nullptr;
        *n = 0;
    }
}

static Value owned_arg(SyntaxNode* err, Frame* frame, SyntaxNode* arg) {
    Value v = eval_owned(arg, frame);
    if (v.kind == VK_VOID) rterr(err, "void argument to std function");
    return v;
}

// A key a Map builtin only reads: borrowed where it lives, unless `later`
// may store into the variable it lives in.  *owned tells the caller to drop it.
static Value* key_arg(SyntaxNode* err, Frame* frame, SyntaxNode* arg, SyntaxNode* later, Value* tmp, bool* owned) {
    // A null later means nothing evaluated afterwards can store, so the key may always be
    // borrowed.
    Value* k = eval_node(arg, frame, later && later->may_store, tmp);
    *owned = k == tmp;
    if (k->kind == VK_VOID) rterr(err, "void argument to std function");
    return k;
}

// An argument a builtin stores, owned, into *dst.
static void owned_arg_into(SyntaxNode* err, Frame* frame, SyntaxNode* arg, Value* dst) {
    // An int_pure argument is written straight into dst; the general path moves an owned value in.
    // dst must be a fresh Value, since nothing is released first.
    int64_t x;
    if (arg->int_pure && ieval_operand(arg, frame, &x)) {
        put_scalar(dst, arg, x, nullptr);
        return;
    }
    Value tmp;
    Value* v = eval_node(arg, frame, true, &tmp);
    if (v->kind == VK_VOID) rterr(err, "void argument to std function");
    move_value(dst, v);
}

// Strings, bytes, Bufs and Lists report their length and Maps their entry count; void and every
// other kind are refused with their own message.
static Value* builtin_len(SyntaxNode* call, Frame* frame, Value* out) {
    Value tmp;
    bool owned;
    Value* v = eval_borrow(call->k0, frame, &tmp, &owned);
    int64_t n;
    if (v->kind == VK_STR || v->kind == VK_BUF || v->kind == VK_LIST) n = v->length;
    else if (v->kind == VK_MAP) n = v->map->count;
    else if (v->kind == VK_VOID) rterr(call, "len does not accept void");
    else rterr(call, "len does not accept %s", type_name_of(*v));
    drop(v, owned);
    put_int(out, n);
    return out;
}

static Value* builtin_push(SyntaxNode* call, Frame* frame, Value* out) {
    SyntaxNode* target = call->k0;
    // Checking the target first reports a non-List before the value is evaluated; the pointer is
    // not kept, because that evaluation could rebind the variable.
    std_target(target, frame, "push", VK_LIST, call);
    Value v;
    owned_arg_into(call, frame, call->k1, &v);
    // Resolved again: evaluating the value may have rebound the variable.
    Value* list = call->k1->may_store ? std_target(target, frame, "push", VK_LIST, call) : cell_of(target, frame).value;
    // When the List is full, lv_push grows it; otherwise the value is moved into the next free
    // item.
    if (list->length == list->capacity) lv_push(*list, v);
    else move_value(&list->items[list->length++], &v);
    *out = v_void();
    return out;
}

// The List or Map that get reads.  When evaluating the key may store into
// the container's variable, the container is read as it was before: a copy
// of it is taken first.
static Value* builtin_get(SyntaxNode* call, Frame* frame, Value* out) {
    SyntaxNode* target = call->k0;
    SyntaxNode* key = call->k1;
    Value* c = lookup_target(target, frame, "get", call);
    Value held;
    held.kind = VK_VOID;
    // The copy is taken only when the key may store; otherwise the container is read in place.
    if (key->may_store && (c->kind == VK_LIST || c->kind == VK_MAP)) {
        held = copy_value(*c);
        c = &held;
    }
    if (c->kind == VK_LIST) {
        int64_t i = iv_arg(call, frame, key);
        if (i < 0 || i >= c->length) rterr(call, "List index out of bounds");
        // The item is copied, so the List keeps its own value.
        copy_into(out, &c->items[i]);
        release_value(held);
        return out;
    }
    if (c->kind == VK_MAP) {
        Value tmp;
        bool owned;
        Value* k = key_arg(call, frame, key, nullptr, &tmp, &owned);
        const void* kb;
        int64_t kn;
        key_bytes(*k, &kb, &kn);
        int64_t e = map_find(c->map, kb, kn);
        if (e < 0) rterr(call, "Map key not found");
        // Map values are plain ints: set stores asint_x results, so a found entry yields an int
        // directly.
        int64_t n = c->map->entries[e].value;
        drop(k, owned);
        release_value(held);
        put_int(out, n);
        return out;
    }
    rterr(call, "get expects List or Map");
}

// set(xs, i, v) of an int into a List with int arguments, the short way;
// false, having done nothing, where the general way must decide.
static bool set_list_quick(SyntaxNode* call, Frame* frame) {
    SyntaxNode* target = call->k0;
    // The quick path needs a pure variable target and int_pure index and value, so giving up part
    // way has changed nothing.
    if (!is_pure_var(target) || !call->k1->int_pure || !call->k2->int_pure) return false;
    Value* c = pure_var(target, frame);
    if (!c || c->kind != VK_LIST) return false;
    int64_t i, x;
    if (!ieval_operand(call->k1, frame, &i)) return false;
    // The bounds check comes before the value is read, the same order and message as builtin_set's
    // general path.
    if (i < 0 || i >= c->length) rterr(call, "List index out of bounds");
    if (!ieval_operand(call->k2, frame, &x)) return false;
    Value* item = &c->items[i];
    release_value(*item);
    // With no type given, a comparison stored into a List item stays a bool.
    put_scalar(item, call->k2, x, nullptr);
    return true;
}

static Value* builtin_set(SyntaxNode* call, Frame* frame, Value* out) {
    SyntaxNode* target = call->k0;
    Value* c = lookup_target(target, frame, "set", call);
    if (c->kind == VK_LIST) {
        // For a List, the index is evaluated first, and the List is looked up again if that
        // evaluation may have rebound the variable.
        int64_t i = iv_arg(call, frame, call->k1);
        if (call->k1->may_store) {
            c = lookup_target(target, frame, "set", call);
            if (c->kind != VK_LIST) rterr(call, "set expects List or Map");
        }
        if (i < 0 || i >= c->length) rterr(call, "List index out of bounds");
        Value v;
        owned_arg_into(call, frame, call->k2, &v);
        // Evaluating the value may have replaced or shrunk the List, so the lookup and the upper
        // bound are checked again; the lower bound was already checked and cannot change.
        if (call->k2->may_store) {
            c = lookup_target(target, frame, "set", call);
            if (c->kind != VK_LIST) rterr(call, "set expects List or Map");
            if (i >= c->length) rterr(call, "List index out of bounds");
        }
        release_value(c->items[i]);
        move_value(&c->items[i], &v);
        *out = v_void();
        return out;
    }
    if (c->kind == VK_MAP) {
        Value ktmp;
        bool kowned;
        // The key is borrowed unless the value expression may store into the variable the key
        // lives in.
        Value* k = key_arg(call, frame, call->k1, call->k2, &ktmp, &kowned);
        Value v = owned_arg(call, frame, call->k2);
        // Only text strings are Map keys, and the stored value is converted to an int, so set(m,
        // "k", true) stores 1.
        if (k->kind != VK_STR || !k->is_string) rterr(call, "Map key must be string");
        int64_t n = asint_x(call, v);
        // The Map is looked up again after both arguments are evaluated, since they may have
        // rebound the variable; an existing key is overwritten, and a new one is appended.
        c = lookup_target(target, frame, "set", call);
        if (c->kind != VK_MAP) rterr(call, "set expects List or Map");
        int64_t e = map_find(c->map, k->data, k->length);
        if (e >= 0) c->map->entries[e].value = n;
        else map_append(c->map, k->data, k->length, n);
        drop(k, kowned);
        release_value(v);
        *out = v_void();
        return out;
    }
    rterr(call, "set expects List or Map");
}

static Value call_builtin(SyntaxNode* call, Frame* frame) {
    int32_t b = call->callee;
    Value result;
    // The argument count is checked here because call_builtin is reached through F_CALL_BUILTIN,
    // including calls with too few arguments for the quick forms.
    arity_check(call, BUILTIN_NAMES[b], BUILTIN_ARITY[b]);
    SyntaxNode** a = call->kids.data();
    switch (b) {
        case B_ARGS: {
            Value list = v_list_new();
            // Each program argument becomes a string value whose length is taken by strlen.
            for (int32_t i = 0; i < interp.g_nargs; i++)
                lv_push(list, v_str_new(interp.g_args[i], static_cast<int64_t>(strlen(interp.g_args[i]))));
            return list;
        }
        case B_READ_FILE: return read_file_builtin(call, frame);
        case B_WRITE_FILE: return write_file_builtin(call, frame);
        case B_DIE: {
            Value tmp;
            bool owned;
            Value* v = eval_borrow(a[0], frame, &tmp, &owned);
            // The message text comes from as_string_v, and vesk_die ends the run with it.
            char* text = as_string_v(*v, nullptr);
            vesk_die("%s", text);
        }
        case B_LEN: return *builtin_len(call, frame, &result);
        case B_BYTE_AT: {
            Value tmp;
            bool owned;
            // The string is copied instead of borrowed when evaluating the index may store into
            // its variable.
            Value* s = eval_before(a[0], a[1], frame, &tmp, &owned);
            if (s->kind != VK_STR || !s->is_string) rterr(call, "byte_at expects a string");
            int64_t i = iarg_b(call, frame, a[1]);
            if (i < 0 || i >= s->length) rterr(call, "byte_at out of bounds");
            int64_t byte = s->data[i];
            drop(s, owned);
            return v_int(byte);
        }
        case B_INT: return v_int(iarg_b(call, frame, a[0]));
        case B_STR: {
            Value tmp;
            bool owned;
            Value* v = eval_borrow(a[0], frame, &tmp, &owned);
            // A temporary text string is returned as it is; a borrowed one is copied so the result
            // does not alias a variable.
            if (v->kind == VK_STR && v->is_string) {
                if (owned) return *v;
                return copy_value(*v);
            }
            if (v->kind == VK_INT) {
                // Digits written backwards into a local buffer: no formatting pass.
                char digits[24];
                char* end = digits + sizeof digits;
                char* p = end;
                uint64_t u = v->integer < 0 ? 0 - static_cast<uint64_t>(v->integer) : static_cast<uint64_t>(v->integer);
                do {
                    *--p = static_cast<char>('0' + u % 10);
                    u /= 10;
                } while (u);
                if (v->integer < 0) *--p = '-';
                return v_str_new(p, end - p);
            }
            int64_t n;
            char* text = as_string_v(*v, &n);
            drop(v, owned);
            Value s = v_str_new(text, n);
            free(text);
            return s;
        }
        // Only the low byte is kept: 300 gives 44 and -1 gives 255.
        case B_U8: return v_int(iarg_b(call, frame, a[0]) & 0xFF);
        case B_BUFFER: {
            int64_t n = iarg_b(call, frame, a[0]);
            if (n < 0) rterr(call, "buffer size must be non-negative");
            // The size must lie between 0 and the allocation limit; calloc zero-fills the bytes,
            // and a size of 0 keeps the empty value from v_bytes_new.
            if (n > interp.g_max_alloc)
                rterr(call, "buffer(%lld) exceeds allocation limit %lld", static_cast<long long>(n),
                      static_cast<long long>(interp.g_max_alloc));
            Value v = v_bytes_new(nullptr, 0);
            if (n > 0) {
                v.data = static_cast<uint8_t*>(calloc(static_cast<size_t>(n), 1));
                if (!v.data) out_of_memory();
                v.length = n;
                v.capacity = n;
            }
            return v;
        }
        case B_BYTES: {
            Value tmp;
            bool owned;
            Value* v = eval_borrow(a[0], frame, &tmp, &owned);
            if (v->kind != VK_STR && v->kind != VK_BUF) rterr(call, "expected string, bytes or Buf, found %s", type_name_of(*v));
            Value r = v_bytes_new(v->data, v->length);
            drop(v, owned);
            return r;
        }
        case B_APPEND_U8: {
            // The Buf is checked first so a wrong target is reported before the value is
            // evaluated, then looked up again below because that evaluation may rebind it.
            std_target(a[0], frame, "append_u8", VK_BUF, call);
            Value v = owned_arg(call, frame, a[1]);
            int64_t n = asint_x(call, v);
            destroy_value(v);
            // Resolved again: evaluating the value may have rebound the variable.
            Value* buf = std_target(a[0], frame, "append_u8", VK_BUF, call);
            // Only the low byte of the value is appended, so 256 appends 0.
            uint8_t byte = static_cast<uint8_t>(n);
            bytes_append(*buf, &byte, 1);
            return v_void();
        }
        case B_APPEND_BYTES: {
            std_target(a[0], frame, "append_bytes", VK_BUF, call);
            Value tmp;
            bool owned;
            Value* d = eval_borrow(a[1], frame, &tmp, &owned);
            if (d->kind != VK_STR && d->kind != VK_BUF) rterr(call, "expected string, bytes or Buf, found %s", type_name_of(*d));
            Value* buf = std_target(a[0], frame, "append_bytes", VK_BUF, call);
            // Appending a Buf to itself copies the data first, because growing the Buf may move
            // the bytes being read.
            if (d == buf) {
                Value copy = copy_value(*d);
                bytes_append(*buf, copy.data, copy.length);
                destroy_value(copy);
            } else {
                bytes_append(*buf, d->data, d->length);
            }
            drop(d, owned);
            return v_void();
        }
        case B_PUSH: return *builtin_push(call, frame, &result);
        case B_POP: {
            Value* list = std_target(a[0], frame, "pop", VK_LIST, call);
            if (list->length == 0) rterr(call, "pop from empty List");
            // The item leaves the List without a copy: shortening the length hands its ownership
            // to the caller.
            return list->items[--list->length];
        }
        case B_GET: return *builtin_get(call, frame, &result);
        case B_SET: return *builtin_set(call, frame, &result);
        case B_HAS: {
            // The Map is checked before the key is evaluated and looked up again afterwards, as
            // for push.
            std_target(a[0], frame, "has", VK_MAP, call);
            Value tmp;
            bool owned;
            Value* k = key_arg(call, frame, a[1], nullptr, &tmp, &owned);
            Value* m = std_target(a[0], frame, "has", VK_MAP, call);
            const void* kb;
            int64_t kn;
            key_bytes(*k, &kb, &kn);
            bool found = map_find(m->map, kb, kn) >= 0;
            drop(k, owned);
            return v_bool(found);
        }
        case B_BUF: return v_buf_new();
        case B_PRINT: {
            Value tmp;
            bool owned;
            Value* v = eval_borrow(a[0], frame, &tmp, &owned);
            // No newline is added. Ints, bools and strings print, and void or container values
            // print nothing.
            if (v->kind == VK_INT) printf("%lld", static_cast<long long>(v->integer));
            else if (v->kind == VK_BOOL) fputs(v->integer ? "true" : "false", stdout);
            else if (v->kind == VK_STR && v->length > 0) fwrite(v->data, 1, static_cast<size_t>(v->length), stdout);
            // Output that cannot be written must not vanish with status 0.
            if (fflush(stdout) != 0 || ferror(stdout)) {
                int err = errno;
                clearerr(stdout);
                vesk_die("print: [Errno %d] %s", err, strerror(err));
            }
            drop(v, owned);
            return v_void();
        }
        default: rterr(call, "undefined function '%s'", call->name->text);
    }
}

// ---- expressions ----

static bool is_continuation(uint8_t b) { return (b & 0xC0) == 0x80; }

// The element or byte at index i of an evaluated base; `bowned` says whether
// the base is a temporary the result may be taken from.
static Value* index_of(SyntaxNode* node, Value* base, bool bowned, int64_t i, bool want_owned, Value* out) {
    // For a List there are three ownership cases. A borrowed base with a borrowed result gives a
    // pointer into the List; a borrowed base with an owned result gives a copy; a temporary base
    // has the item moved out before the rest of the base is destroyed, so nothing is copied.
    // Strings, bytes and Bufs give the byte as an int.
    if (base->kind == VK_VOID) rterr(node, "index of void");
    if (base->kind == VK_STR || base->kind == VK_BUF) {
        if (i < 0 || i >= base->length) rterr(node, "index out of bounds");
        int64_t byte = base->data[i];
        drop(base, bowned);
        *out = v_int(byte);
        return out;
    }
    if (base->kind == VK_LIST) {
        if (i < 0 || i >= base->length) rterr(node, "List index out of bounds");
        if (!bowned) {
            if (!want_owned) return &base->items[i];
            *out = copy_value(base->items[i]);
            return out;
        }
        Value item = base->items[i];
        base->items[i] = v_void();
        destroy_value(*base);
        *out = item;
        return out;
    }
    rterr(node, "cannot index %s", type_name_of(*base));
}

static Value* eval_index(SyntaxNode* node, Frame* frame, bool want_owned, Value* out) {
    Value btmp;
    bool bowned;
    // The base is evaluated before the index, and copied when evaluating the index may store into
    // it.
    Value* base = eval_before(node->kids[0], node->kids[1], frame, &btmp, &bowned);
    int64_t i = iarg_b(node, frame, node->kids[1]);
    return index_of(node, base, bowned, i, want_owned, out);
}

static Value* eval_slice(SyntaxNode* node, Frame* frame, Value* out) {
    Value btmp;
    bool bowned;
    SyntaxNode* lo_node = node->kids[1];
    SyntaxNode* hi_node = node->kids[2];
    // The base is taken owned when either bound may store, as eval_before does for a single index.
    Value* base = eval_node(node->kids[0], frame, lo_node->may_store || hi_node->may_store, &btmp);
    bowned = base == &btmp;
    int64_t lo = iarg_b(node, frame, lo_node);
    int64_t hi = iarg_b(node, frame, hi_node);
    if (base->kind == VK_VOID) rterr(node, "slice of void");
    if (base->kind != VK_STR) rterr(node, "cannot slice this value");
    // The bounds must satisfy 0 <= lo <= hi <= length, and hi equal to length is allowed.
    if (lo < 0 || lo > hi || hi > base->length) rterr(node, "slice out of bounds");
    // For text strings neither end may fall on a continuation byte. In "héllo", where é occupies
    // bytes 1 and 2, the slice 0..2 ends inside é and is refused, while 0..3 is accepted. Bytes
    // values are cut anywhere and stay bytes; a Buf is refused above.
    if (base->is_string && ((lo < base->length && is_continuation(base->data[lo])) ||
                            (hi < base->length && is_continuation(base->data[hi]))))
        rterr(node, "slice is not on a rune boundary");
    *out = base->is_string ? v_str_new(base->data + lo, hi - lo) : v_bytes_new(base->data + lo, hi - lo);
    drop(base, bowned);
    return out;
}

static Value* eval_logic(SyntaxNode* node, Frame* frame, Value* out) {
    int32_t op = node->op;
    Value tmp;
    bool owned;
    Value* l = eval_borrow(node->k0, frame, &tmp, &owned);
    if (l->kind != VK_BOOL) rterr(node, "expected bool, found %s", type_name_of(*l));
    bool lv = l->integer != 0;
    // Short circuit: && stops on false and || on true, and in both cases the left value is the
    // result, so the right side is never evaluated.
    if (op == OP_AND ? !lv : lv) {
        *out = v_bool(lv);
        return out;
    }
    Value* r = eval_borrow(node->k1, frame, &tmp, &owned);
    if (r->kind != VK_BOOL) rterr(node, "expected bool, found %s", type_name_of(*r));
    *out = v_bool(r->integer != 0);
    drop(r, owned);
    return out;
}

// Every operator but && and || on operands already evaluated; the owned ones
// are destroyed once the result is made.
static Value* infix_values(SyntaxNode* node, Value* l, bool lowned, Value* r, bool rowned, Value* out) {
    int32_t op = node->op;
    if (l->kind == VK_INT && r->kind == VK_INT) {
        // Int equality is answered here, because int_op has no case for OP_EQ or OP_NE.
        if (op == OP_EQ || op == OP_NE) {
            *out = v_bool((l->integer == r->integer) == (op == OP_EQ));
            return out;
        }
        int64_t v = int_op(node, op, l->integer, r->integer);
        *out = is_comparison(op) ? v_bool(v) : v_int(v);
        return out;
    }
    if (l->kind == VK_VOID || r->kind == VK_VOID) rterr(node, "operator on void");
    // + works only on two ints or two text strings; concatenation reserves the combined length
    // once before the two appends.
    if (op == OP_ADD) {
        if (l->kind == VK_STR && r->kind == VK_STR && l->is_string && r->is_string) {
            Value s = v_str_new(nullptr, 0);
            buf_reserve(s, l->length + r->length);
            bytes_append(s, l->data, l->length);
            bytes_append(s, r->data, r->length);
            *out = s;
        } else {
            rterr(node, "unsupported operand types for +");
        }
    } else if (op == OP_EQ || op == OP_NE) {
        *out = v_bool(value_eq(*l, *r) == (op == OP_EQ));
    } else {
        // The remaining operators convert both operands with asint_x, so true * 5 gives 5 and "7"
        // - 2 gives 5.
        int64_t a = asint_x(node, *l);
        int64_t b = asint_x(node, *r);
        int64_t v = int_op(node, op, a, b);
        *out = is_comparison(op) ? v_bool(v) : v_int(v);
    }
    drop(l, lowned);
    drop(r, rowned);
    return out;
}

// An operand of an operator: locals and literals are read here directly,
// everything else through eval_node.
static inline Value* operand(SyntaxNode* k, Frame* frame, bool want_owned, Value* tmp) {
    // Borrowed locals and literals are returned without a call; an owned operand always goes
    // through eval_node.
    if (!want_owned) {
        if (k->exec_form == F_LOCAL) return var_value(k, frame);
        if (k->exec_form == F_SCALAR_LITERAL) return &k->literal;
    }
    return eval_node(k, frame, want_owned, tmp);
}

template <int32_t OP>
static Value* eval_infix(SyntaxNode* node, Frame* frame, Value* out) {
    int64_t x;
    // ieval is attempted first; when it gives up, for example because a local holds a string, the
    // general path evaluates the operands again, which is harmless since pure expressions store
    // nothing.
    if (node->int_pure && ieval(node, frame, &x)) {
        put_scalar(out, node, x, nullptr);
        return out;
    }
    SyntaxNode* rk = node->k1;
    Value ltmp, rtmp;
    // The left operand is taken owned when the right side may store into the variable it borrows
    // from.
    Value* l = operand(node->k0, frame, rk->may_store != 0, &ltmp);
    Value* r = operand(rk, frame, false, &rtmp);
    if (l->kind == VK_INT && r->kind == VK_INT) {
        int64_t v = int_infix<OP>(node, l->integer, r->integer);
        // Comparison forms, F_EQ and F_NE included, make a bool; every other operator makes an
        // int.
        if (OP >= OP_LT && OP <= OP_NE) put_bool(out, v != 0);
        else put_int(out, v);
        return out;
    }
    return infix_values(node, l, l == &ltmp, r, r == &rtmp, out);
}

// A comparison as a condition: its truth, without making a value.
template <int32_t OP>
static bool test_compare(SyntaxNode* node, Frame* frame) {
    SyntaxNode* rk = node->k1;
    Value ltmp, rtmp;
    Value* l = operand(node->k0, frame, rk->may_store != 0, &ltmp);
    Value* r = operand(rk, frame, false, &rtmp);
    if (l->kind == VK_INT && r->kind == VK_INT) return int_infix<OP>(node, l->integer, r->integer) != 0;
    Value out;
    infix_values(node, l, l == &ltmp, r, r == &rtmp, &out);
    // infix_values always makes a bool for comparison operators, so its integer field is the truth
    // value.
    return out.integer != 0;
}

// The condition of an if or while: 1 true, 0 false, -1 not a bool.
static VESK_INLINE int eval_test(SyntaxNode* c, Frame* frame) {
    int64_t x;
    // Only int_pure comparisons try the int path; if they give up, the switch below evaluates them
    // the general way.
    if (c->int_pure && is_comparison_form(c->exec_form) && ieval_shallow(c, frame, &x)) return x != 0;
    switch (c->exec_form) {
        case F_LT: return test_compare<OP_LT>(c, frame);
        case F_LE: return test_compare<OP_LE>(c, frame);
        case F_GT: return test_compare<OP_GT>(c, frame);
        case F_GE: return test_compare<OP_GE>(c, frame);
        case F_EQ: return test_compare<OP_EQ>(c, frame);
        case F_NE: return test_compare<OP_NE>(c, frame);
        default: {
            Value tmp;
            bool owned;
            Value* v = eval_borrow(c, frame, &tmp, &owned);
            // A non-bool condition gives -1, so that the if or while statement can name itself in
            // the error.
            if (v->kind != VK_BOOL) return -1;
            return v->integer != 0;
        }
    }
}

static Value* eval_prefix(SyntaxNode* node, Frame* frame, Value* out) {
    Value tmp;
    bool owned;
    Value* v = eval_borrow(node->k0, frame, &tmp, &owned);
    if (v->kind == VK_VOID) rterr(node, "unary operator on void");
    // ! needs a bool. Every other prefix operator converts its operand with asint_x; negation is
    // done unsigned, so -INT64_MIN wraps to INT64_MIN, and the remaining operator flips every bit.
    if (node->op == OP_NOT) {
        if (v->kind != VK_BOOL) rterr(node, "expected bool, found %s", type_name_of(*v));
        *out = v_bool(!v->integer);
    } else {
        uint64_t n = static_cast<uint64_t>(asint_x(node, *v));
        *out = v_int(static_cast<int64_t>(node->op == OP_NEG ? 0 - n : ~n));
    }
    drop(v, owned);
    return out;
}

static Value* eval_struct_literal(SyntaxNode* node, Frame* frame, Value* out) {
    int32_t si = static_cast<int32_t>(node->integer);
    const StructDecl& sd = interp.PRG->structs[static_cast<size_t>(si)];
    // Field positions are looked up once and cached on the node; a size that differs from the
    // number of fields given marks a node not yet resolved.
    if (node->field_positions.size() != node->kids.size()) {
        for (InternEntry* fname : node->field_names) {
            int32_t pos = -1;
            for (int32_t i = 0; i < sd.field_count && pos < 0; i++)
                if (sd.field_names[static_cast<size_t>(i)] == fname) pos = i;
            if (pos < 0) rterr(node, "struct has no field %s", fname->text);
            node->field_positions.push_back(pos);
        }
    }
    Value s = v_struct_new(si, sd.field_count);
    // Fields start from v_struct_new's defaults and are filled in the order they are written, each
    // coerced to its declared type. If a field is named twice, the later value replaces the
    // earlier one.
    for (size_t k = 0; k < node->kids.size(); k++) {
        int32_t pos = node->field_positions[k];
        destroy_value(s.strct->fields[pos]);
        Value v = eval_owned(node->kids[k], frame);
        coerce(v, sd.field_types[static_cast<size_t>(pos)]);
        s.strct->fields[pos] = v;
    }
    *out = s;
    return out;
}

Value* eval_node(SyntaxNode* node, Frame* frame, bool want_owned, Value* out) {
    stack_check();
    switch (node->exec_form) {
        case F_SCALAR_LITERAL:
            // With want_owned false, literals, variables, List items and fields are returned
            // borrowed; every other result is written to out, which the caller then owns.
            if (!want_owned) return &node->literal;
            move_value(out, &node->literal);
            return out;
        case F_STRING_LITERAL:
            if (!want_owned) return &node->literal;
            *out = copy_value(node->literal);
            return out;
        case F_LOCAL:
        case F_GLOBAL:
        case F_VAR_OTHER: {
            Value* v = var_value(node, frame);
            if (!want_owned) return v;
            copy_into(out, v);
            return out;
        }
        // The call writes its result, already coerced to the return type, into out.
        case F_CALL_USER: call_fn(node, node->callee, frame, node, out); return out;
        case F_CALL_BUILTIN: *out = call_builtin(node, frame); return out;
        case F_GET: return builtin_get(node, frame, out);
        case F_SET: return builtin_set(node, frame, out);
        case F_LEN: return builtin_len(node, frame, out);
        case F_PUSH: return builtin_push(node, frame, out);
        case F_FIELD: {
            Value btmp;
            bool bowned;
            Value* base = eval_borrow(node->k0, frame, &btmp, &bowned);
            if (base->kind != VK_STRUCT) {
                drop(base, bowned);
                rterr(node, "field access on non-struct");
            }
            // A borrowed base yields a pointer to the field or a copy of it; a temporary base has
            // the field moved out before the rest of the base is destroyed.
            Value* f = &base->strct->fields[field_pos(node, base->strct->struct_index)];
            if (!bowned) {
                if (!want_owned) return f;
                *out = copy_fast(*f);
                return out;
            }
            *out = *f;
            *f = v_void();
            destroy_value(*base);
            return out;
        }
        case F_INDEX: return eval_index(node, frame, want_owned, out);
        case F_SLICE: return eval_slice(node, frame, out);
        case F_LOGIC: return eval_logic(node, frame, out);
        case F_ADD: return eval_infix<OP_ADD>(node, frame, out);
        case F_SUB: return eval_infix<OP_SUB>(node, frame, out);
        case F_MUL: return eval_infix<OP_MUL>(node, frame, out);
        case F_DIV: return eval_infix<OP_DIV>(node, frame, out);
        case F_MOD: return eval_infix<OP_MOD>(node, frame, out);
        case F_LT: return eval_infix<OP_LT>(node, frame, out);
        case F_LE: return eval_infix<OP_LE>(node, frame, out);
        case F_GT: return eval_infix<OP_GT>(node, frame, out);
        case F_GE: return eval_infix<OP_GE>(node, frame, out);
        case F_EQ: return eval_infix<OP_EQ>(node, frame, out);
        case F_NE: return eval_infix<OP_NE>(node, frame, out);
        case F_INFIX_OTHER: return eval_infix<-1>(node, frame, out);
        case F_PREFIX: return eval_prefix(node, frame, out);
        case F_STRUCT_LIT: return eval_struct_literal(node, frame, out);
        case F_EMPTY_LIST: *out = v_list_new(); return out;
        case F_EMPTY_MAP: *out = v_map_new(); return out;
        case F_EMPTY_BUF: *out = v_buf_new(); return out;
        // Nodes whose form_of is F_UNPREPARED, such as statement kinds used as expressions, end up
        // here.
        default: rterr(node, "cannot evaluate node kind %d", node->kind);
    }
}

// ---- statements ----

// The value an assignment target's base stands for, in place, so that the
// assignment changes the variable it names.  An index that may store into
// variables is evaluated before the base it indexes.
static Value* eval_place(SyntaxNode* node, Frame* frame, Value* tmp, bool* owned) {
    // Returns the actual storage an assignment target names, so that writing through it changes
    // the variable. A temporary base, such as a call result, yields a temporary, and writing into
    // it lasts only for the statement.
    if (node->kind == NK_VAR) {
        *owned = false;
        return var_value(node, frame);
    }
    if (node->kind == NK_FIELD) {
        Value* base = eval_place(node->kids[0], frame, tmp, owned);
        if (base->kind != VK_STRUCT) rterr(node, "field access on non-struct");
        Value* f = &base->strct->fields[field_pos(node, base->strct->struct_index)];
        if (!*owned) return f;
        // A temporary base: the field is taken out of it; storing into it
        // changes nothing that outlives the statement.
        Value field = *f;
        *f = v_void();
        destroy_value(*base);
        *tmp = field;
        return tmp;
    }
    if (node->kind == NK_INDEX) {
        int64_t i = 0;
        SyntaxNode* index = node->kids[1];
        // When the index's may_assign flag is set, the index runs before the base is located, so
        // the pointer to the base cannot go stale while the index is evaluated.
        if (index->may_assign) i = iarg_b(node, frame, index);
        Value* base = eval_place(node->kids[0], frame, tmp, owned);
        if (!index->may_assign) i = iarg_b(node, frame, index);
        Value* v = index_of(node, base, *owned, i, false, tmp);
        *owned = v == tmp;
        return v;
    }
    Value* v = eval_node(node, frame, false, tmp);
    *owned = v == tmp;
    return v;
}

static void assign_to(SyntaxNode* target, Value v, Frame* frame) {
    // v is owned and consumed here. A variable target refuses consts, coerces v to the variable's
    // type and destroys the old value before storing.
    if (target->kind == NK_VAR) {
        Cell c = cell_of(target, frame);
        if (c.is_const) rterr(target, "cannot assign to const %s", target->name->text);
        coerce(v, *c.type);
        if (c.value->kind != VK_UNBOUND) destroy_value(*c.value);
        *c.value = v;
        return;
    }
    if (target->kind == NK_FIELD) {
        Value tmp;
        bool owned;
        Value* base = eval_place(target->kids[0], frame, &tmp, &owned);
        if (base->kind != VK_STRUCT) rterr(target, "field access on non-struct");
        int32_t pos = field_pos(target, base->strct->struct_index);
        // A field target coerces v to the field's declared type and replaces the old field value.
        coerce(v, interp.PRG->structs[static_cast<size_t>(base->strct->struct_index)].field_types[static_cast<size_t>(pos)]);
        destroy_value(base->strct->fields[pos]);
        base->strct->fields[pos] = v;
        drop(base, owned);
        return;
    }
    if (target->kind == NK_INDEX) {
        Value tmp;
        bool owned;
        int64_t i;
        Value* base;
        if (target->kids[1]->may_assign) {
            i = iarg_b(target, frame, target->kids[1]);
            base = eval_place(target->kids[0], frame, &tmp, &owned);
        } else {
            base = eval_place(target->kids[0], frame, &tmp, &owned);
            i = iarg_b(target, frame, target->kids[1]);
        }
        if (base->kind == VK_VOID) rterr(target, "index of void");
        // A List item is replaced; a text string is refused as immutable; bytes and Bufs store a
        // byte converted from v.
        if (base->kind == VK_LIST) {
            if (i < 0 || i >= base->length) rterr(target, "List index out of bounds");
            destroy_value(base->items[i]);
            base->items[i] = v;
        } else if (base->kind == VK_STR && base->is_string) {
            rterr(target, "string is immutable");
        } else if (base->kind == VK_STR || base->kind == VK_BUF) {
            if (i < 0 || i >= base->length) rterr(target, "index out of bounds");
            // The cast keeps the low byte, so storing 256 writes 0.
            base->data[i] = static_cast<uint8_t>(asint_x(target, v));
            destroy_value(v);
        } else {
            rterr(target, "indexing non-container");
        }
        // A temporary base is destroyed after the store, so the assignment has no lasting effect
        // there.
        drop(base, owned);
        return;
    }
    rterr(target, "left side is not assignable");
}

// s = s + t on a string variable appends in place instead of copying s.
static bool append_in_place(SyntaxNode* target, SyntaxNode* value, Frame* frame) {
    // Applies only to v = v + e where v is one variable and e cannot store. A non-string v returns
    // false, so ints and other kinds take the ordinary assignment.
    if (target->kind != NK_VAR || value->kind != NK_INFIX || value->op != OP_ADD) return false;
    SyntaxNode* left = value->kids[0];
    SyntaxNode* right = value->kids[1];
    if (left->kind != NK_VAR || left->slot != target->slot || left->slot_kind != target->slot_kind || right->may_store)
        return false;
    Value* s = var_value(left, frame);
    if (s->kind != VK_STR || !s->is_string) return false;
    Value tmp;
    bool owned;
    Value* r = eval_borrow(right, frame, &tmp, &owned);
    if (r->kind == VK_VOID) rterr(value, "operator on void");
    if (r->kind != VK_STR || !r->is_string) rterr(value, "unsupported operand types for +");
    Cell c = cell_of(target, frame);
    // The const check comes after the right side is evaluated and before anything is changed.
    if (c.is_const) rterr(target, "cannot assign to const %s", target->name->text);
    // For s = s + s the right side is s itself, and appending may move its bytes, so the bytes are
    // copied first.
    if (r == s) {
        Value copy = copy_value(*r);
        bytes_append(*s, copy.data, copy.length);
        destroy_value(copy);
    } else {
        bytes_append(*s, r->data, r->length);
    }
    drop(r, owned);
    return true;
}

// Optimised builds run each statement inside its block's loop.
static VESK_INLINE int exec_stmt(SyntaxNode* s, Frame* frame, Value* ret) {
    switch (s->exec_form) {
        case F_LET_UNSHARED: {
            // No other binding or assignment uses this slot, so it is unbound
            // here and the end of the block unbinds it again: no shadow entry.
            int64_t x;
            // The slot is known to be unbound here, so the value goes in without a release.
            if (s->k0->int_pure && ieval_shallow(s->k0, frame, &x)) {
                FrameSlot& slot = frame->slots[s->slot];
                slot.type = s->declared_type;
                put_scalar(&slot.value, s->k0, x, s->declared_type);
                return EXEC_NORMAL;
            }
            Value tmp;
            Value* v = eval_node(s->k0, frame, true, &tmp);
            if (v->kind == VK_VOID) rterr(s, "cannot bind void to variable %s", s->name->text);
            FrameSlot& slot = frame->slots[s->slot];
            slot.type = s->declared_type;
            coerce(*v, s->declared_type);
            move_value(&slot.value, v);
            return EXEC_NORMAL;
        }
        case F_LET: {
            Value tmp;
            int64_t x;
            Value* v = &tmp;
            // The initialiser is evaluated before the old binding is saved, so let x = x + 1 reads
            // the previous x.
            if (s->k0->int_pure && ieval_shallow(s->k0, frame, &x)) put_scalar(&tmp, s->k0, x, nullptr);
            else v = eval_node(s->k0, frame, true, &tmp);
            if (v->kind == VK_VOID) rterr(s, "cannot bind void to variable %s", s->name->text);
            FrameSlot& slot = frame->slots[s->slot];
            // The previous value and type move into the shadow entry, and exec_block restores them
            // when the enclosing block ends; move_value then overwrites the slot without a
            // release, because the entry now owns the old value.
            interp.sh_stack.push_back(ShadowEntry{frame, s->slot, slot.value, slot.type});
            slot.type = s->declared_type;
            coerce(*v, s->declared_type);
            move_value(&slot.value, v);
            return EXEC_NORMAL;
        }
        case F_APPEND_ASSIGN:
            // An int sum is no append: it takes the short way below.
            if (!s->k1->int_pure && append_in_place(s->k0, s->k1, frame)) return EXEC_NORMAL;
            if (s->k0->exec_form != F_LOCAL) goto assign;
            [[fallthrough]];
        case F_ASSIGN_LOCAL: {
            SyntaxNode* target = s->k0;
            Value tmp;
            int64_t x;
            if (s->k1->int_pure && ieval_shallow(s->k1, frame, &x)) {
                // int_pure right sides only occur in function bodies, whose
                // frames hold every local slot.
                FrameSlot& slot = frame->slots[target->slot];
                Value* cell = slot.ref ? slot.ref : &slot.value;
                release_value(*cell);
                put_scalar(cell, s->k1, x, slot.type);
                return EXEC_NORMAL;
            }
            Value* v = &tmp;
            // This is reached when an int_pure sum turned out not to be ints at run time, for
            // example s = s + t where both locals hold strings, so the append is tried here.
            if (s->exec_form == F_APPEND_ASSIGN && append_in_place(s->k0, s->k1, frame)) return EXEC_NORMAL;
            v = eval_node(s->k1, frame, true, &tmp);
            if (v->kind == VK_VOID) rterr(s, "cannot assign void");
            // Inside a const or global initialiser the frame is null, so a local target is
            // reported as undefined.
            if (!frame || target->slot >= frame->n) rterr(target, "undefined variable %s", target->name->text);
            FrameSlot& slot = frame->slots[target->slot];
            Value* cell = slot.ref ? slot.ref : &slot.value;
            // The value is coerced to the slot's recorded type, which comes from its let, its
            // parameter or its caller's variable through ref.
            coerce(*v, slot.type);
            if (cell->kind != VK_UNBOUND) release_value(*cell);
            move_value(cell, v);
            return EXEC_NORMAL;
        }
        case F_ASSIGN:
        assign: {
            SyntaxNode* t = s->k0;
            int64_t x;
            // v.f = an int expression, v a variable holding a struct: in place.
            if (t->kind == NK_FIELD && is_pure_var(t->k0) && s->k1->int_pure && ieval_shallow(s->k1, frame, &x)) {
                Value* b = pure_var(t->k0, frame);
                if (b && b->kind == VK_STRUCT) {
                    int32_t pos = field_pos(t, b->strct->struct_index);
                    const StructDecl& sd = interp.PRG->structs[static_cast<size_t>(b->strct->struct_index)];
                    Value* f = &b->strct->fields[pos];
                    release_value(*f);
                    put_scalar(f, s->k1, x, sd.field_types[static_cast<size_t>(pos)]);
                    return EXEC_NORMAL;
                }
            }
            // The value is evaluated completely before assign_to locates the target.
            Value v = eval_owned(s->k1, frame);
            if (v.kind == VK_VOID) rterr(s, "cannot assign void");
            assign_to(s->k0, v, frame);
            return EXEC_NORMAL;
        }
        case F_EXPR_STMT: {
            // set on a List of ints can skip making a value; otherwise the result is evaluated and
            // dropped.
            if (s->k0->exec_form == F_SET && set_list_quick(s->k0, frame)) return EXEC_NORMAL;
            Value tmp;
            bool owned;
            Value* v = eval_borrow(s->k0, frame, &tmp, &owned);
            drop(v, owned);
            return EXEC_NORMAL;
        }
        case F_IF: {
            int yes = eval_test(s->k0, frame);
            if (yes < 0) rterr(s, "if condition is not bool");
            SyntaxNode* b = yes ? s->k1 : s->k2;
            if (!b) return EXEC_NORMAL;
            // A branch of one break, continue or int return needs no block of its own.
            if (b->kids.size() == 1) {
                SyntaxNode* only = b->k0;
                if (only->exec_form == F_BREAK) return EXEC_BREAK;
                if (only->exec_form == F_CONTINUE) return EXEC_CONTINUE;
                int64_t x;
                if (only->exec_form == F_RETURN && only->k0 && only->k0->int_pure &&
                    ieval_shallow(only->k0, frame, &x)) {
                    if (ret->kind != VK_UNBOUND) release_value(*ret);
                    put_scalar(ret, only->k0, x, nullptr);
                    return EXEC_RETURN;
                }
            }
            return exec_block(b, frame, ret);
        }
        case F_WHILE:
            // continue simply starts the next test, break ends the loop normally, and a return
            // passes up to the caller.
            for (;;) {
                int yes = eval_test(s->k0, frame);
                if (yes < 0) rterr(s, "while condition is not bool");
                if (!yes) return EXEC_NORMAL;
                int r = exec_block(s->k1, frame, ret);
                if (r == EXEC_BREAK) return EXEC_NORMAL;
                if (r == EXEC_RETURN) return EXEC_RETURN;
            }
        case F_BLOCK: return exec_block(s, frame, ret);
        case F_RETURN:
            if (s->k0) {
                // Any earlier value in ret is released before the new one is stored.
                if (ret->kind != VK_UNBOUND) release_value(*ret);
                int64_t x;
                if (s->k0->int_pure && ieval_shallow(s->k0, frame, &x)) {
                    put_scalar(ret, s->k0, x, nullptr);
                    return EXEC_RETURN;
                }
                // The result is evaluated straight into ret when possible; a result placed
                // elsewhere is copied in.
                Value* v = eval_node(s->k0, frame, true, ret);
                if (v != ret) copy_into(ret, v);
            }
            return EXEC_RETURN;
        case F_BREAK: return EXEC_BREAK;
        case F_CONTINUE: return EXEC_CONTINUE;
        default: rterr(s, "cannot execute statement kind %d", s->kind);
    }
}

int exec_block(SyntaxNode* block, Frame* frame, Value* ret) {
    stack_check();
    int r = EXEC_NORMAL;
    // shadow_lets is set in prepare_program when the block has a shadowing let. Without one, the
    // block needs no shadow-stack bookkeeping.
    if (!block->shadow_lets) {
        // Nothing of this block's own goes on the shadow stack, and every
        // block and call inside it leaves the stack as it found it.
        for (SyntaxNode* s : block->kids) {
            r = exec_stmt(s, frame, ret);
            if (r != EXEC_NORMAL) break;
        }
        // The slots of the block's unshared lets are unbound again on every exit, early ones
        // included, so a later run of the block finds them unbound.
        for (int32_t i : block->unbind_slots) {
            FrameSlot& slot = frame->slots[i];
            release_value(slot.value);
            slot.value.kind = VK_UNBOUND;
            slot.type = nullptr;
        }
        return r;
    }
    size_t height = interp.sh_stack.size();
    for (SyntaxNode* s : block->kids) {
        r = exec_stmt(s, frame, ret);
        if (r != EXEC_NORMAL) break;
    }
    for (int32_t i : block->unbind_slots) {
        FrameSlot& slot = frame->slots[i];
        if (slot.value.kind != VK_UNBOUND) {
            release_value(slot.value);
            slot.value.kind = VK_UNBOUND;
        }
        slot.type = nullptr;
    }
    // Shadow entries are restored newest first, so a slot rebound twice in one block gets back its
    // value from before the block.
    while (interp.sh_stack.size() > height) {
        ShadowEntry& e = interp.sh_stack.back();
        FrameSlot& slot = e.frame->slots[e.slot];
        if (slot.value.kind != VK_UNBOUND) release_value(slot.value);
        slot.value = e.previous;
        slot.type = e.previous_type;
        interp.sh_stack.pop_back();
    }
    return r;
}

// ---- preparing the trees ----

// Every node of the tree under root, children before their parent.  The walk
// keeps its own stack: a long chain of operators makes a deep tree.
static void post_order(SyntaxNode* root, std::vector<SyntaxNode*>* out) {
    // Each stack entry holds a node and the index of its next child. For a + b the order is a, b,
    // then +; the order matters because int_pure and may_store read their children's flags.
    std::vector<std::pair<SyntaxNode*, size_t>> stack;
    stack.push_back({root, 0});
    while (!stack.empty()) {
        SyntaxNode* n = stack.back().first;
        size_t i = stack.back().second;
        if (i < n->kids.size()) {
            stack.back().second = i + 1;
            stack.push_back({n->kids[i], 0});
        } else {
            out->push_back(n);
            stack.pop_back();
        }
    }
}

// The variable an assignment target stores into, or null for a temporary.
static SyntaxNode* target_root(SyntaxNode* t) {
    while (t->kind == NK_FIELD || t->kind == NK_INDEX) t = t->kids[0];
    // Following bases through fields and indexes, v.f[i] resolves to v, while a call result
    // resolves to null.
    return t->kind == NK_VAR ? t : nullptr;
}

// A node stores into a global when it is an assignment whose root is a global, or a mutating
// builtin whose first argument is a global variable.
static bool stores_global(SyntaxNode* n) {
    if (n->kind == NK_ASSIGN) {
        SyntaxNode* root = target_root(n->kids[0]);
        return root && root->slot_kind == SLOT_GLOBAL;
    }
    if (n->kind == NK_CALL && n->slot_kind == CALL_BUILTIN && mutates_container(n->callee) && !n->kids.empty()) {
        SyntaxNode* c = n->kids[0];
        return c->kind == NK_VAR && c->slot_kind == SLOT_GLOBAL;
    }
    return false;
}

static int32_t form_of(SyntaxNode* n) {
    switch (n->kind) {
        case NK_INT:
        case NK_BOOL: return F_SCALAR_LITERAL;
        case NK_STRING: return F_STRING_LITERAL;
        case NK_VAR:
            // An unresolved variable becomes F_VAR_OTHER, and reading it raises the
            // undefined-variable error.
            if (n->slot >= 0 && n->slot_kind == SLOT_LOCAL) return F_LOCAL;
            if (n->slot >= 0 && n->slot_kind == SLOT_GLOBAL) return F_GLOBAL;
            return F_VAR_OTHER;
        case NK_CALL: {
            if (n->slot_kind == CALL_USER) return F_CALL_USER;
            // The quick forms skip the argument count check, so they are only
            // taken where the call has the arguments it reads.
            int32_t nargs = static_cast<int32_t>(n->kids.size());
            // The quick forms skip call_builtin's argument count check, so they are chosen only
            // when the call has at least the arguments the builtin reads.
            if (n->slot_kind == CALL_BUILTIN && nargs >= BUILTIN_ARITY[n->callee]) {
                if (n->callee == B_GET) return F_GET;
                if (n->callee == B_SET) return F_SET;
                if (n->callee == B_LEN) return F_LEN;
                if (n->callee == B_PUSH) return F_PUSH;
            }
            return F_CALL_BUILTIN;
        }
        case NK_FIELD: return F_FIELD;
        case NK_INDEX: return F_INDEX;
        case NK_SLICE: return F_SLICE;
        case NK_INFIX:
            switch (n->op) {
                case OP_AND:
                case OP_OR: return F_LOGIC;
                case OP_ADD: return F_ADD;
                case OP_SUB: return F_SUB;
                case OP_MUL: return F_MUL;
                case OP_DIV: return F_DIV;
                case OP_MOD: return F_MOD;
                case OP_LT: return F_LT;
                case OP_LE: return F_LE;
                case OP_GT: return F_GT;
                case OP_GE: return F_GE;
                case OP_EQ: return F_EQ;
                case OP_NE: return F_NE;
                default: return F_INFIX_OTHER;
            }
        case NK_PREFIX: return F_PREFIX;
        case NK_STRUCT_LIT: return F_STRUCT_LIT;
        case NK_EMPTY_LIST: return F_EMPTY_LIST;
        case NK_EMPTY_MAP: return F_EMPTY_MAP;
        case NK_EMPTY_BUF: return F_EMPTY_BUF;
        case NK_LET: return F_LET;
        case NK_ASSIGN: {
            SyntaxNode* t = n->kids[0];
            SyntaxNode* v = n->kids[1];
            // The pattern v = v + e is recognised from the syntax alone; append_in_place still
            // checks at run time that v holds a text string.
            if (t->kind == NK_VAR && v->kind == NK_INFIX && v->op == OP_ADD && v->kids[0]->kind == NK_VAR &&
                v->kids[0]->slot == t->slot && v->kids[0]->slot_kind == t->slot_kind)
                return F_APPEND_ASSIGN;
            if (t->kind == NK_VAR && t->slot >= 0 && t->slot_kind == SLOT_LOCAL) return F_ASSIGN_LOCAL;
            return F_ASSIGN;
        }
        case NK_EXPR_STMT: return F_EXPR_STMT;
        case NK_IF: return F_IF;
        case NK_WHILE: return F_WHILE;
        case NK_BLOCK: return F_BLOCK;
        case NK_RETURN: return F_RETURN;
        case NK_BREAK: return F_BREAK;
        case NK_CONTINUE: return F_CONTINUE;
        default: return F_UNPREPARED;
    }
}

// Lets of one function whose slot nothing else binds or assigns: the
// parameters, the other lets and the assignments of the function are counted.
static void mark_unshared_lets(const FnDecl& fn, const std::vector<SyntaxNode*>& nodes) {
    // Each parameter and each assignment to a slot counts 2 and each let counts 1, so a count of
    // exactly 1 means the slot has a single let and nothing else. Only lets that are direct
    // children of a block are marked, and their slot is added to that block's unbind_slots.
    size_t n = static_cast<size_t>(fn.param_count > fn.local_count ? fn.param_count : fn.local_count);
    std::vector<int32_t> uses(n, 0);
    for (int32_t s : fn.param_slots) uses[static_cast<size_t>(s)] += 2;
    for (SyntaxNode* x : nodes) {
        if (x->kind == NK_LET && x->slot >= 0 && static_cast<size_t>(x->slot) < n) uses[static_cast<size_t>(x->slot)]++;
        if (x->kind == NK_ASSIGN) {
            SyntaxNode* t = x->kids[0];
            if (t->kind == NK_VAR && t->slot_kind == SLOT_LOCAL && t->slot >= 0 && static_cast<size_t>(t->slot) < n)
                uses[static_cast<size_t>(t->slot)] += 2;
        }
    }
    for (SyntaxNode* b : nodes) {
        if (b->kind != NK_BLOCK) continue;
        for (SyntaxNode* x : b->kids) {
            if (x->kind == NK_LET && x->slot >= 0 && static_cast<size_t>(x->slot) < n &&
                uses[static_cast<size_t>(x->slot)] == 1) {
                x->exec_form = F_LET_UNSHARED;
                b->unbind_slots.push_back(x->slot);
            }
        }
    }
}

// Whether ieval may compute the node; its children are decided before it.
static uint8_t int_pure(const SyntaxNode* x, int32_t frame_slots) {
    // A local qualifies only when its slot lies inside the frame, because pure_var indexes the
    // slots without a check. Only NK_INT literals qualify, not bools. Children must be decided
    // first, which the post-order of the function bodies guarantees.
    auto is_var = [frame_slots](const SyntaxNode* v) {
        return (v->exec_form == F_LOCAL && v->slot < frame_slots) || v->exec_form == F_GLOBAL;
    };
    switch (x->exec_form) {
        case F_SCALAR_LITERAL: return x->kind == NK_INT;
        case F_LOCAL:
        case F_GLOBAL: return is_var(x);
        case F_LEN:
        case F_FIELD: return is_var(x->k0);
        case F_GET:
        case F_INDEX: return is_var(x->k0) && x->k1->int_pure;
        case F_ADD: case F_SUB: case F_MUL: case F_DIV: case F_MOD:
        case F_LT: case F_LE: case F_GT: case F_GE: case F_EQ: case F_NE:
        case F_INFIX_OTHER: return x->k0->int_pure && x->k1->int_pure;
        default: return 0;
    }
}

// Gives every node its form and its quick links to its children, and works
// out which calls can store into their caller's variables: a function can
// when it has a ref parameter, stores into a global, or calls one that can.
static void prepare_program(Program* prg) {
    for (SyntaxNode& n : interp.nodes) {
        n.exec_form = form_of(&n);
        // The first three children get direct links so that the evaluator avoids vector indexing
        // on every visit.
        n.k0 = n.kids.size() > 0 ? n.kids[0] : nullptr;
        n.k1 = n.kids.size() > 1 ? n.kids[1] : nullptr;
        n.k2 = n.kids.size() > 2 ? n.kids[2] : nullptr;
    }
    size_t nf = prg->functions.size();
    std::vector<std::vector<SyntaxNode*>> bodies(nf);
    for (size_t f = 0; f < nf; f++) {
        FnDecl& fn = prg->functions[f];
        // A function without a body is counted as one that may assign, since nothing about its
        // stores is known.
        fn.may_assign = 1;
        if (!fn.body) continue;
        post_order(fn.body, &bodies[f]);
        fn.may_assign = 0;
        for (uint8_t r : fn.ref_flags) fn.may_assign |= r;
        for (SyntaxNode* x : bodies[f]) fn.may_assign |= stores_global(x);
        mark_unshared_lets(fn, bodies[f]);
    }
    // Callers of a function that may store become such functions too; each
    // function enters the work list at most once.
    std::vector<std::vector<int32_t>> callers(nf);
    for (size_t f = 0; f < nf; f++)
        for (SyntaxNode* x : bodies[f])
            if (x->kind == NK_CALL && x->slot_kind == CALL_USER)
                callers[static_cast<size_t>(x->callee)].push_back(static_cast<int32_t>(f));
    std::vector<int32_t> work;
    for (size_t f = 0; f < nf; f++)
        if (prg->functions[f].may_assign) work.push_back(static_cast<int32_t>(f));
    while (!work.empty()) {
        int32_t f = work.back();
        work.pop_back();
        for (int32_t c : callers[static_cast<size_t>(f)]) {
            FnDecl& caller = prg->functions[static_cast<size_t>(c)];
            if (caller.may_assign) continue;
            caller.may_assign = 1;
            work.push_back(c);
        }
    }
    std::vector<SyntaxNode*> order;
    for (std::vector<SyntaxNode*>& b : bodies) order.insert(order.end(), b.begin(), b.end());
    for (SyntaxNode* c : prg->consts) post_order(c, &order);
    for (SyntaxNode* g : prg->globals) post_order(g, &order);
    // Because order is post-order, each node sees its children's final may_store: a node may store
    // when it calls a storing function or a mutating builtin, or when any child may store.
    for (SyntaxNode* x : order) {
        uint8_t m = 0;
        if (x->kind == NK_CALL && x->slot_kind == CALL_USER)
            m = prg->functions[static_cast<size_t>(x->callee)].may_assign;
        if (x->kind == NK_CALL && x->slot_kind == CALL_BUILTIN) m = mutates_container(x->callee);
        for (SyntaxNode* k : x->kids) m |= k->may_store;
        x->may_store = m;
    }
    for (SyntaxNode& b : interp.nodes) {
        if (b.kind != NK_BLOCK) continue;
        // This runs after mark_unshared_lets, so only lets still in the F_LET form make a block
        // keep shadow entries.
        for (SyntaxNode* x : b.kids) b.shadow_lets |= x->exec_form == F_LET;
    }
    for (size_t f = 0; f < nf; f++) {
        const FnDecl& fn = prg->functions[f];
        int32_t slots = fn.param_count > fn.local_count ? fn.param_count : fn.local_count;
        // Only function-body nodes get int_pure; const and global initialisers never take the int
        // fast paths.
        for (SyntaxNode* x : bodies[f]) x->int_pure = int_pure(x, slots);
    }
}

// ---- the run ----

// Reads an environment setting like the host's strtoll; false when unset,
// empty or out of range.
static bool env_number(const char* name, int64_t* out) {
    // Text after the digits is ignored, so "12abc" reads as 12, and text with no digits reads as
    // 0; callers reject values outside their own range.
    const char* text = getenv(name);
    if (!text || !*text) return false;
    errno = 0;
    long long v = strtoll(text, nullptr, 10);
    if (errno == ERANGE) return false;
    *out = v;
    return true;
}

// Consts, globals, then main.  An error anywhere ends the process from the
// point of failure (abort_to_top), so this returns only after main finished.
static int run_program() {
    Program* prg = interp.PRG;
    prepare_program(prg);
    // From here on, errors end the run through abort_to_top, as the comment above says.
    interp.g_abort_ready = 1;
    for (SyntaxNode* c : prg->consts) {
        // Consts and globals are evaluated with a null frame, so they can read only globals
        // already set, in declaration order.
        Value v = eval_owned(c->kids[0], nullptr);
        if (v.kind == VK_VOID) rterr(c, "const %s is void", c->name->text);
        size_t slot = static_cast<size_t>(c->slot);
        if (interp.GV[slot].kind != VK_UNBOUND) destroy_value(interp.GV[slot]);
        interp.GV[slot] = v;
        interp.GV_CONST[slot] = 1;
    }
    for (SyntaxNode* g : prg->globals) {
        Value v = eval_owned(g->kids[0], nullptr);
        if (v.kind == VK_VOID) rterr(g, "global %s is void", g->name->text);
        size_t slot = static_cast<size_t>(g->slot);
        // The global's type is recorded before coercion, so that later assignments to it are
        // coerced the same way.
        interp.GV_TY[slot] = g->declared_type;
        coerce(v, g->declared_type);
        if (interp.GV[slot].kind != VK_UNBOUND) destroy_value(interp.GV[slot]);
        interp.GV[slot] = v;
    }
    InternEntry* main_name = intern_text("main", 4);
    int32_t main_index = -1;
    for (size_t i = 0; i < prg->functions.size() && main_index < 0; i++)
        if (prg->functions[i].name == main_name) main_index = static_cast<int32_t>(i);
    if (main_index < 0) rt_error("missing 'fn main()'");
    // main is called through a synthetic call node with no arguments, so a main that declares
    // parameters fails the arity check with "got 0".
    interp.maincall = SyntaxNode{};
    interp.maincall.kind = NK_CALL;
    interp.maincall.name = main_name;
    interp.maincall.slot_kind = CALL_USER;
    interp.maincall.callee = main_index;
    Value r;
    call_fn(&interp.maincall, main_index, nullptr, &interp.maincall, &r);
    destroy_value(r);
    // After main returns, every global is destroyed and unbound.
    for (Value& g : interp.GV) {
        if (g.kind != VK_UNBOUND) destroy_value(g);
        g = v_unbound();
    }
    interp.g_abort_ready = 0;
    return 0;
}

// Room the evaluator may take per call in progress, beyond a fixed base; the
// stack check catches programs whose calls need more.
constexpr uint64_t STACK_BASE = 64ULL << 20;
// A stack of 64 MiB plus 16 KiB per allowed call, capped at 1 GiB. A depth of 1000 asks for about
// 79.6 MiB, and any depth above 61440, which is (1 GiB - 64 MiB) / 16 KiB, takes the cap.
constexpr uint64_t STACK_PER_CALL = 16ULL << 10;
constexpr uint64_t STACK_MOST = 1ULL << 30;
constexpr uint64_t STACK_MARGIN = 256ULL << 10;  // kept free for the error path

struct RunThread {
    int status;
};

// interp.stack_limit is set 256 KiB above the lowest address of this thread's stack, leaving room
// for the error path.
static void* run_thread(void* arg) {
    pthread_attr_t attr;
    void* base = nullptr;
    size_t size = 0;
    if (pthread_getattr_np(pthread_self(), &attr) == 0) {
        pthread_attr_getstack(&attr, &base, &size);
        pthread_attr_destroy(&attr);
        interp.stack_limit = reinterpret_cast<uintptr_t>(base) + STACK_MARGIN;
    }
    try {
        static_cast<RunThread*>(arg)->status = run_program();
    } catch (std::bad_alloc&) {
        out_of_memory();
    }
    return nullptr;
}

// Runs the program on a thread whose stack is sized for the call-depth limit,
// so that the limit, not the host's stack, decides how deep calls may go.
static int run_on_large_stack() {
    uint64_t depth = static_cast<uint64_t>(interp.g_max_depth);
    uint64_t size = depth > (STACK_MOST - STACK_BASE) / STACK_PER_CALL ? STACK_MOST : STACK_BASE + depth * STACK_PER_CALL;
#if defined(__SANITIZE_ADDRESS__)
    // AddressSanitizer cannot clean up a stack of more than 64 MiB on the way
    // out of a deep error; its builds stop deep recursion before that.
    if (size > (60ULL << 20)) size = 60ULL << 20;
#endif
    long page = sysconf(_SC_PAGESIZE);
    // Halving from the wanted size, for example 1 GiB then 512 MiB and so on, down to 8 MiB;
    // MAP_NORESERVE means untouched pages are not reserved up front.
    for (; size >= (8ULL << 20); size /= 2) {
        void* stack = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_STACK, -1, 0);
        if (stack == MAP_FAILED) continue;
        // The lowest page of the mapping is made inaccessible, so running past the bottom of the
        // stack faults instead of writing into other memory.
        mprotect(stack, static_cast<size_t>(page), PROT_NONE);  // a guard page below the stack
        pthread_attr_t attr;
        pthread_attr_init(&attr);
        pthread_attr_setstack(&attr, stack, size);
        // The status stays 1 unless run_program returns inside the thread.
        RunThread job{1};
        pthread_t th;
        int rc = pthread_create(&th, &attr, run_thread, &job);
        pthread_attr_destroy(&attr);
        if (rc != 0) {
            munmap(stack, size);
            continue;
        }
        pthread_join(th, nullptr);
        munmap(stack, size);
        return job.status;
    }
    // No thread could be made: run here, within this thread's own stack.
    struct rlimit rl;
    char here;
    uint64_t room = 8ULL << 20;
    if (getrlimit(RLIMIT_STACK, &rl) == 0 && rl.rlim_cur != RLIM_INFINITY) room = rl.rlim_cur;
    interp.stack_limit = reinterpret_cast<uintptr_t>(&here) - room + (1ULL << 20);
    return run_program();
}

int vesk0_run(Program* program, const char* path, int32_t nargs, char** args) {
    interp.PRG = program;
    interp.g_args = args;
    interp.g_nargs = nargs;
    int64_t v;
    // VESK_STACK sets the call-depth limit only when positive; VESK_ALLOC sets the allocation
    // limit when non-negative.
    if (env_number("VESK_STACK", &v) && v > 0) interp.g_max_depth = v;
    if (env_number("VESK_ALLOC", &v) && v >= 0) interp.g_max_alloc = v;
    interp.GV_N = static_cast<int32_t>(program->global_names.entries.size());
    // Consts and globals share the GV arrays, one entry per global name and at least one entry.
    size_t n = interp.GV_N > 0 ? static_cast<size_t>(interp.GV_N) : 1;
    interp.GV.assign(n, v_unbound());
    interp.GV_TY.assign(n, nullptr);
    interp.GV_CONST.assign(n, 0);
    return run_on_large_stack();
}
