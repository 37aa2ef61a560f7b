// Functions: the prologue with its stack check, the frame whose size is
// patched in once the body is done, the parameter spills and stack copies,
// the single exit, and the frameless register form of small recursive int
// functions.
#include "codegen/codegen.h"

#include "check/check.h"
#include "front/front.h"
#include "base/base.h"

// This bounds the recursion of the simple-shape checks, and a body nested deeper than this takes
// the framed path instead.
static constexpr int64_t SIMPLE_DEPTH_LIMIT = 24;
// The placeholder size is emitted before the frame is known, and fixups later replace it, so p2 in
// gen_function depends on emit_lir_frame ending with its 32-bit size field.
static constexpr int64_t FRAME_PLACEHOLDER = 0x8000;

// The inline stack check: r15 := rsp - bytes (a placeholder when patched
// later), compared with the thread's limit; below it the program ends with
// the stack-overflow message.  Returns the position of the size field.
static int64_t emit_stack_check(ByteBuf& code, std::vector<int64_t>& labels, std::vector<Fixup>& fixups,
                                int64_t bytes) {
    // r15 is overwritten. The jump is unsigned, so with rsp 0x7000 and 0x200 bytes r15 is 0x6E00,
    // which passes only if the limit is at or below it.
    emit_bytes(code, {0x49, 0x89, 0xE7});  // mov r15, rsp
    emit_bytes(code, {0x49, 0x81, 0xEF});  // sub r15, imm32
    int64_t field = int64_t(code.size());
    emit_u32(code, bytes);
    emit_stack_limit_compare(code, X86_R15, fixups);
    Label ok = new_label(labels);
    emit_lir_jcc(code, fixups, CC_JAE, ok);
    RuntimeMessage m = runtime_message(RuntimeMessageKey::MSG_STACK_OVERFLOW);
    emit_fatal_exit(code, labels, fixups, m.offset, m.length);
    place_label(code, labels, ok);
    return field;
}

// ---- the register fast path ----

struct SimpleFn {
    // These are the two names that NODE_NAME and NODE_CALL nodes are matched against.
    std::string_view param;
    std::string_view name;
};

// Accepts integer literals, the single parameter, one-argument calls of the function itself and
// add, sub or mul of accepted parts, so any other name or call rejects the whole body.
static int64_t is_simple_expr(int64_t n, const SimpleFn& f, int64_t depth) {
    if (depth > SIMPLE_DEPTH_LIMIT) return 0;
    switch (node_kind(n)) {
    case NODE_INT: return 1;
    case NODE_NAME: return name_of(n) == f.param;
    case NODE_CALL:
        return name_of(n) == f.name && value_of(n) == 0 && kid_count(n) == 1 && is_simple_expr(kid(n, 0), f, depth + 1);
    case NODE_BINARY:
        return (op_of(n) == BIN_ADD || op_of(n) == BIN_SUB || op_of(n) == BIN_MUL) && kid_count(n) == 2 &&
               is_simple_expr(kid(n, 0), f, depth + 1) && is_simple_expr(kid(n, 1), f, depth + 1);
    default: break;
    }
    return 0;
}

// Accepts return, blocks and if statements whose condition is one comparison of simple
// expressions, and any other statement kind rejects the body.
static int64_t is_simple_stmt(int64_t n, const SimpleFn& f, int64_t depth) {
    if (depth > SIMPLE_DEPTH_LIMIT) return 0;
    switch (node_kind(n)) {
    case NODE_RETURN: return kid_count(n) == 1 && is_simple_expr(kid(n, 0), f, depth + 1);
    case NODE_BLOCK:
        for (int64_t i = 0; i < kid_count(n); i++)
            if (!is_simple_stmt(kid(n, i), f, depth + 1)) return 0;
        return 1;
    case NODE_IF: {
        if (kid_count(n) < 2 || kid_count(n) > 3) return 0;
        int64_t c = kid(n, 0);
        // This relies on the comparison operators being numbered contiguously from BIN_EQ to
        // BIN_GE.
        if (node_kind(c) != NODE_BINARY || op_of(c) < BIN_EQ || op_of(c) > BIN_GE || kid_count(c) != 2) return 0;
        if (!is_simple_expr(kid(c, 0), f, depth + 1) || !is_simple_expr(kid(c, 1), f, depth + 1)) return 0;
        if (!is_simple_stmt(kid(n, 1), f, depth + 1)) return 0;
        return kid_count(n) < 3 || is_simple_stmt(kid(n, 2), f, depth + 1);
    }
    default: break;
    }
    return 0;
}

// Leaves the result in rax. The parameter lives in r12 for the whole call, and each self call
// saves r12 on entry and restores it, so the value survives recursion.
static void gen_simple_expr(ByteBuf& code, int64_t n, std::vector<Fixup>& fixups, Label self) {
    switch (node_kind(n)) {
    case NODE_INT: emit_lir_movi(code, X86_RAX, value_of(n), 1); return;
    case NODE_NAME: emit_bytes(code, {0x4C, 0x89, 0xE0}); return;  // mov rax, r12
    case NODE_CALL:
        gen_simple_expr(code, kid(n, 0), fixups, self);
        emit_lir_mov(code, X86_RDI, X86_RAX);
        emit_lir_call(code, fixups, self);
        return;
    default: break;
    }
    // A right operand that is a literal fitting in signed 32 bits uses the immediate form, so n -
    // 1 is a single sub. Otherwise the left value is pushed, because the right side may contain a
    // self call that overwrites rax.
    int64_t r = kid(n, 1);
    if (node_kind(r) == NODE_INT && value_of(r) >= -0x80000000LL && value_of(r) <= 0x7FFFFFFFLL) {
        gen_simple_expr(code, kid(n, 0), fixups, self);
        emit_lir_arithi(code, op_of(n), value_of(r));
        return;
    }
    gen_simple_expr(code, kid(n, 0), fixups, self);
    emit_lir_push(code, X86_RAX);
    gen_simple_expr(code, r, fixups, self);
    emit_lir_mov(code, X86_RBX, X86_RAX);
    emit_lir_pop(code, X86_RAX);
    emit_lir_arith(code, op_of(n));
}

static void gen_simple_stmts(ByteBuf& code, int64_t n, std::vector<int64_t>& labels, std::vector<Fixup>& fixups,
                             Label self, Label ret) {
    switch (node_kind(n)) {
    case NODE_RETURN:
        gen_simple_expr(code, kid(n, 0), fixups, self);
        emit_jmp_label(code, fixups, ret);
        return;
    case NODE_BLOCK:
        for (int64_t i = 0; i < kid_count(n); i++) gen_simple_stmts(code, kid(n, i), labels, fixups, self, ret);
        return;
    default: break;
    }
    // Only an if statement reaches here, since is_simple_stmt accepted nothing else. Without an
    // else branch, lelse and lend mark the same spot.
    int64_t c = kid(n, 0);
    gen_simple_expr(code, kid(c, 0), fixups, self);
    emit_lir_push(code, X86_RAX);
    gen_simple_expr(code, kid(c, 1), fixups, self);
    emit_lir_mov(code, X86_RBX, X86_RAX);
    emit_lir_pop(code, X86_RAX);
    emit_lir_cmp(code, op_of(c));
    Label lelse = new_label(labels);
    Label lend = new_label(labels);
    emit_lir_jcc(code, fixups, cc_false_for_op(op_of(c)), lelse);
    gen_simple_stmts(code, kid(n, 1), labels, fixups, self, ret);
    if (kid_count(n) > 2) emit_jmp_label(code, fixups, lend);
    place_label(code, labels, lelse);
    if (kid_count(n) > 2) gen_simple_stmts(code, kid(n, 2), labels, fixups, self, ret);
    place_label(code, labels, lend);
}

// The register form is used only outside LIR mode, tasks and the bare target, for one int
// parameter, an int return, no ref parameters and a simple body.
static bool takes_fast_path(const FnRecord& fn) {
    if (mode_flags.MODE_LIR || program_tables.PROGRAM_USES_TASKS || mode_flags.TARGET_BARE) return false;
    if (fn.param_count != 1 || fn.return_type != "int" || fn.param_types[0] != "int") return false;
    if (fn.ref_mask != 0) return false;
    return is_simple_stmt(fn.body, SimpleFn{fn.param_names[0], fn.name}, 0);
}

static void gen_fast_function(ByteBuf& code, const FnRecord& fn, Label self, std::vector<int64_t>& labels,
                              std::vector<Fixup>& fixups) {
    // The check uses a fixed 0x200 bytes because this form has no frame size to patch.
    emit_stack_check(code, labels, fixups, 0x200);
    emit_bytes(code, {0x41, 0x54});        // push r12
    emit_bytes(code, {0x49, 0x89, 0xFC});  // mov r12, rdi
    Label ret = new_label(labels);
    gen_simple_stmts(code, fn.body, labels, fixups, self, ret);
    // Falling off the end returns 0, as the framed path does.
    emit_bytes(code, {0x31, 0xC0});  // xor eax, eax
    place_label(code, labels, ret);
    emit_bytes(code, {0x41, 0x5C});  // pop r12
    emit_u8(code, 0xC3);             // ret
}

// ---- parameters ----

// Binds every parameter to its frame word (or, for ref, to an indirect slot
// over it); values that own storage are not available here yet.
static int64_t bind_params(const FnRecord& fn, LocalsMap& locals) {
    // Parameter i takes frame word i, and next, the first word after them, is handed to
    // bind_container_param and returned as the starting slot count.
    int64_t ref_mask = fn.ref_mask;
    int64_t next = fn.param_count;
    for (int64_t i = 0; i < fn.param_count; i++) {
        const std::string& t = fn.param_types[size_t(i)];
        // Only the first 64 parameters can be ref, since the mask has one bit per parameter and
        // shifts past 63 are never taken.
        bool ref = i < 64 && ((ref_mask >> i) & 1);
        if (t.rfind("List[", 0) == 0 || t.rfind("Map[", 0) == 0) {
            map_set(locals, fn.param_names[size_t(i)], bind_container_param(fn, i, next));
            continue;
        }
        int64_t c;
        if (t == "string")
            c = TC_STRING;
        else if (t == "bool")
            c = TC_BOOL;
        else if (t == "f64")
            c = TC_F64;
        else if (t == "int" || t == "rune" || narrow_int_kind(t) != 0)
            c = TC_INT;
        else if (t == "bytes" || t == "Buf")
            continue;  // bound with their copies (gen_byte_data_params)
        else if (t == "file")
            not_available("parameters of type " + t);
        else if (t.rfind("ptr ", 0) == 0) {
            c = TC_PTR;
            name_bind(fn.param_names[size_t(i)]);
            name_set(name_tables.PTR_ELEM_KIND, fn.param_names[size_t(i)], check_ptr_elem_type(t));
        }
        else if (int64_t rc = record_param_code(t))
            c = rc;
        else
            not_available("struct and enum parameters");
        // For example, a non-ref int parameter 2 gets 2 * 1024 + TC_INT, and a ref one gets
        // (INDIRECT_SLOT_FIRST + 2) * 1024 + TC_INT.
        int64_t slot = ref ? (INDIRECT_SLOT_FIRST + i) * 1024 + c : i * 1024 + c;
        map_set(locals, fn.param_names[size_t(i)], slot);
        // The caller hands over a reference of its own with a string passed
        // by value; the function gives it back when it leaves.
        if (c == TC_STRING && !ref) codegen_state.owned.push_back(OwnedLocal{slot, DROP_STRING});
    }
    return next;
}

static void spill_params(ByteBuf& code, int64_t count) {
    // The first six parameters come from the argument registers and go to rbp-8, rbp-16 and so on,
    // which must happen before any code reuses those registers.
    for (int64_t i = 0; i < count && i < 6; i++) emit_lir_memst32(code, arg_register(i), X86_RBP, -8 * (i + 1));
    // Parameters from the seventh on sit above the saved rbp and the return address, so parameter
    // 6 is read at rbp+0x10 and stored at rbp-56.
    for (int64_t i = 6; i < count; i++) {
        emit_lir_memld32(code, X86_RAX, X86_RBP, 0x10 + 8 * (i - 6));
        emit_frame_store_rax(code, -8 * (i + 1));
    }
}

void gen_function(ByteBuf& code, const FnRecord& fn, Label fn_label, const NameMap<int64_t>& fn_labels,
                  std::vector<int64_t>& labels, std::vector<Fixup>& fixups, const NodeList& nodes,
                  Label print_int_label) {
    CodegenState& cs = codegen_state;
    // Per-function state is reset here because it would otherwise carry over from the function
    // generated before.
    cs.CURRENT_FN_NAME = fn.name;
    cs.CURRENT_BODY = fn.body;
    reset_loop_analysis();
    if (mode_flags.MODE_LIR) {
        lir_flush_function();
        code_buffer.listing.function_name = fn.name;
        code_buffer.listing.value_counter = 0;
    }
    cs.CURRENT_RETURN_CODE = type_code(fn.return_type);
    cs.CURRENT_RETURN_NARROW = narrow_int_kind(fn.return_type);
    cs.owned.clear();
    cs.temps.clear();
    cs.arenas.clear();
    cs.loops.clear();
    cs.bind_undo.clear();
    cs.reg_cache = LoopRegCache{};
    name_tables_begin_function(fn.name);
    place_label(code, labels, fn_label);
    // The label is placed first, so self calls and the fast form share the same entry.
    if (takes_fast_path(fn)) return gen_fast_function(code, fn, fn_label, labels, fixups);

    // p1 and p2 both hold the placeholder until the body has raised FRAME_HIGH_WATER, and then
    // both get the same frame size.
    int64_t p1 = emit_stack_check(code, labels, fixups, FRAME_PLACEHOLDER);
    emit_lir_push(code, X86_RBP);
    emit_lir_mov(code, X86_RBP, X86_RSP);
    emit_lir_frame(code, FRAME_PLACEHOLDER, 1);
    int64_t p2 = int64_t(code.size()) - 4;
    // Unsafe functions take no arena marks: their pointers may reach any
    // block.
    bool is_unsafe = (map_get(checker_state.FN_EFFECTS, fn.name, int64_t(0)) & EFFECT_UNSAFE) != 0 ||
                     fn.is_unsafe == 1;
    // Block arenas are used only when the function may allocate and is not unsafe.
    cs.BLOCK_ARENAS = map_get(name_tables.FN_MAY_ALLOCATE, fn.name, int64_t(0)) == 1 && !is_unsafe ? 1 : 0;

    LocalsMap locals;
    // Globals are bound first, so a parameter with the same name overwrites its entry in
    // bind_params.
    for (const std::string& name : program_tables.GLOBAL_NAMES)
        map_set(locals, name, map_get(program_tables.GLOBAL_SLOT, name, int64_t(0)));
    int64_t slot_count = bind_params(fn, locals);
    spill_params(code, fn.param_count);

    cs.FRAME_HIGH_WATER = slot_count;
    cs.RETURN_LABEL = new_label(labels);
    GenContext g = make_context(code, nodes, locals, labels, fixups, fn_labels, print_int_label, slot_count);
    gen_record_params(g, fn);
    gen_container_param_copies(g, fn);
    gen_byte_data_params(g, fn);
    // Every task the function starts is joined before its frame goes.
    int64_t pool0_mark = program_tables.PROGRAM_USES_TASKS ? gen_task_mark(g) : -1;
    int64_t pool1_mark =
        (map_get(checker_state.FN_EFFECTS, fn.name, int64_t(0)) & EFFECT_TASK) != 0 ? gen_task_mark_entry(g) : -1;
    gen_block(g, fn.body);
    if (!cs.owned.empty()) {
        // rax holds the value of the body, and the drops may overwrite it.
        emit_lir_push(code, X86_RAX);
        gen_pop_locals_to(g, 0);
        emit_lir_pop(code, X86_RAX);
    }
    int64_t s0 = std::max(slot_count, cs.FRAME_HIGH_WATER);
    // The byte count is rounded down to a multiple of 16, so a sum of 88 gives 80, which keeps rsp
    // on the alignment it had after push rbp.
    int64_t frame = (8 * s0 + FRAME_EXTRA_BYTES) / 16 * 16;
    add_fixup(fixups, p2, FIXUP_RAW32, frame);
    add_fixup(fixups, p1, FIXUP_RAW32, frame);
    // Only the fall-through path gets this zero, because return statements jump straight to
    // RETURN_LABEL.
    emit_bytes(code, {0x48, 0x31, 0xC0});  // xor rax, rax: falling off the end returns 0
    place_label(code, labels, cs.RETURN_LABEL);
    for (int64_t pool : {int64_t(0), int64_t(1)}) {
        int64_t mark = pool == 0 ? pool0_mark : pool1_mark;
        if (mark < 0) continue;
        // Two pushes save the return value while moving rsp by 16 bytes, so the join code runs on
        // the same 16-byte alignment.
        emit_lir_push(code, X86_RAX);
        emit_lir_push(code, X86_RAX);
        gen_join_pool_to(code, labels, fixups, pool == 0 ? TASK_POOL0_OFF : TASK_POOL1_OFF, mark);
        emit_lir_pop(code, X86_RAX);
        emit_lir_pop(code, X86_RAX);
    }
    emit_lir_mov(code, X86_RSP, X86_RBP);
    emit_lir_pop(code, X86_RBP);
    emit_u8(code, 0xC3);  // ret
}
