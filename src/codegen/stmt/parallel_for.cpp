// parallel for i in a..b: the calling thread and up to three workers claim
// indexes one at a time from a shared counter in the calling function's
// frame, each with the index in r13.  Every worker runs its own copy of the
// body, whose frame temporaries and arena marks lie in words no other thread
// uses, so only the program's variables are shared.
#include "codegen/codegen.h"

#include <string>

#include "base/base.h"

static constexpr int64_t PARALLEL_WORKER_COUNT = 3;
static constexpr int64_t PARALLEL_MIN_SPREAD = 8;
static constexpr const char* MSG_PARALLEL_FRAME = "veskc: parallel loop does not fit in the frame";

int64_t parallel_body_ok(int64_t node) {
    switch (node_kind(node)) {
    case NODE_LET:
    case NODE_FOR:
    case NODE_WHILE:
    case NODE_BREAK:
    case NODE_CONTINUE:
    case NODE_RETURN:
    case NODE_MATCH:
    case NODE_TRY: return 0;  // '?' leaves the function: no worker may take that exit
    default: break;
    }
    for (int64_t i = 0; i < kid_count(node); i++)
        if (!parallel_body_ok(kid(node, i))) return 0;
    return 1;
}

static void emit_rbp_op(ByteBuf& code, std::initializer_list<int64_t> opcode, int64_t slot) {
    emit_bytes(code, opcode);
    emit_u32(code, frame_slot_offset(slot));
}

bool gen_reduction_add(GenContext& g, int64_t target, int64_t value) {
    const std::string& r = checker_state.REDUCTION_VAR;
    if (r.empty() || node_kind(target) != NODE_NAME || name_of(target) != r) return false;
    if (node_kind(value) != NODE_BINARY || op_of(value) != BIN_ADD || kid_count(value) != 2) return false;
    int64_t l = kid(value, 0);
    if (node_kind(l) != NODE_NAME || name_of(l) != r) return false;
    int64_t slot = lookup_var_slot(g.locals, r);
    gen_expr(g, kid(value, 1));
    if (is_indirect_slot(slot)) {
        // A ref parameter: the add goes to the storage its word addresses.
        emit_lir_memld32(g.code, X86_RCX, X86_RBP, indirect_slot_offset(slot));
        emit_bytes(g.code, {0xF0, 0x48, 0x01, 0x01});  // lock add [rcx], rax
        return true;
    }
    emit_rbp_op(g.code, {0xF0, 0x48, 0x01, 0x85}, slot);  // lock add [rbp+x], rax
    return true;
}

// One worker: a record in TaskPool 0 whose one argument is the calling
// function's rbp, and its thread.
static void gen_parallel_worker_start(GenContext& g, Label stub, int64_t frame_slot) {
    emit_lir_call(g.code, g.fixups, runtime_state.labels.arena_pin);
    emit_bytes(g.code, {0x48, 0xC7, 0xC7});  // mov rdi, record size
    emit_u32(g.code, TASK_ARGS_OFF + 8);
    emit_lir_call(g.code, g.fixups, runtime_state.labels.alloc);
    emit_bytes(g.code, {0x48, 0x89, 0xC3,                    // mov rbx, rax
                        0x48, 0xC7, 0x00, 0, 0, 0, 0,        // mov qword [rax], 0: started
                        0x49, 0xBB});                        // movabs r11, stub
    add_fixup(g.fixups, int64_t(g.code.size()), FIXUP_ABS64, stub);
    emit_u64(g.code, 0);
    emit_bytes(g.code, {0x4C, 0x89, 0x58, 0x08});  // mov [rax+8], r11: entry
    emit_load_rax_var(g.code, frame_slot);
    emit_bytes(g.code, {0x48, 0x89, 0x43, TASK_ARGS_OFF});       // mov [rbx+A], rax: the frame
    emit_bytes(g.code, {0x48, 0xC7, 0x43, 0x20, 0, 0, 0, 0});     // mov qword [rbx+0x20], 0: done
    gen_task_pool_push(g, TASK_POOL0_OFF);
    gen_thread_start(g.code, g.labels, g.fixups, stub);
}

// lock xadd of 1 on the counter S; at or past the end E the loop is done,
// else the index goes to r13.
static void gen_claim(GenContext& g, int64_t s, int64_t e, Label done) {
    emit_rbp_op(g.code, {0x48, 0x8D, 0x95}, s);            // lea rdx, [rbp+S]
    emit_bytes(g.code, {0xB8, 0x01, 0x00, 0x00, 0x00,      // mov eax, 1
                        0xF0, 0x48, 0x0F, 0xC1, 0x02});    // lock xadd [rdx], rax
    emit_rbp_op(g.code, {0x48, 0x3B, 0x85}, e);            // cmp rax, [rbp+E]
    emit_jcc_label(g.code, g.fixups, 0x8D, done);          // jge done
    emit_bytes(g.code, {0x49, 0x89, 0xC5});                // mov r13, rax
}

// One copy of the claim loop and the body, in frame words above every word
// an earlier copy used.
static void gen_claim_loop(GenContext& g, int64_t stmt, int64_t s, int64_t e) {
    int64_t saved = g.slot_count;
    g.slot_count = std::max(g.slot_count, codegen_state.FRAME_HIGH_WATER);
    Label top = new_label(g.labels);
    Label done = new_label(g.labels);
    place_label(g.code, g.labels, top);
    gen_claim(g, s, e, done);
    bind_local(g, name_of(stmt), -R13_SLOT);
    gen_block(g, kid(stmt, 2));
    emit_jmp_label(g.code, g.fixups, top);
    place_label(g.code, g.labels, done);
    g.slot_count = saved;
}

static std::string new_worker_name() {
    return "__par" + std::to_string(codegen_state.PARALLEL_FN_COUNT++);
}

void gen_parallel_for(GenContext& g, int64_t stmt) {
    CheckerState& chk = checker_state;
    std::string saved_reduction = chk.REDUCTION_VAR;
    if (value_of(stmt) == FOR_PARALLEL_REDUCE) chk.REDUCTION_VAR = std::string(name_of(kid(stmt, 3)));
    int64_t base = g.slot_count;
    frame_reserve(g.slot_count, 3, MSG_PARALLEL_FRAME);
    int64_t s = base * 1024;
    int64_t e = (base + 1) * 1024;
    int64_t f = (base + 2) * 1024;
    gen_expr(g, kid(stmt, 0));
    emit_store_rax_var(g.code, s);
    gen_expr(g, kid(stmt, 1));
    emit_store_rax_var(g.code, e);
    emit_bytes(g.code, {0x48, 0x89, 0xE8});  // mov rax, rbp
    emit_store_rax_var(g.code, f);

    Label stubs[PARALLEL_WORKER_COUNT];
    Label entries[PARALLEL_WORKER_COUNT];
    for (int64_t k = 0; k < PARALLEL_WORKER_COUNT; k++) {
        std::string name = new_worker_name();
        stubs[k] = new_label(g.labels);
        entries[k] = new_label(g.labels);
        map_set(codegen_state.TASK_STUB_LABELS, name, stubs[k]);
        map_set(codegen_state.PARALLEL_WORKERS, name, entries[k]);
        program_tables.SPAWNED_FNS.push_back(name);
    }

    // Only the main thread's heap is an arena the workers can draw from.
    Label on_main = new_label(g.labels);
    emit_load_thread_state(g.code, g.fixups, 0x48, 0x1D);   // rbx := ThreadState
    emit_bytes(g.code, {0x48, 0x83, 0x7B, 0x10, 0x00});     // cmp qword [rbx+0x10], 0: main-heap flag
    emit_jcc_label(g.code, g.fixups, 0x85, on_main);
    emit_rt_fatal(g.code, g.labels, g.fixups, RuntimeMessageKey::MSG_PAR_NO_ARENA);
    place_label(g.code, g.labels, on_main);
    int64_t mark = gen_task_mark(g);

    // Workers only when at least PARALLEL_MIN_SPREAD iterations are to come.
    Label alone = new_label(g.labels);
    emit_load_rax_var(g.code, e);
    emit_rbp_op(g.code, {0x48, 0x2B, 0x85}, s);                   // sub rax, [rbp+S]
    emit_bytes(g.code, {0x48, 0x83, 0xF8, PARALLEL_MIN_SPREAD});  // cmp rax, 8
    emit_jcc_label(g.code, g.fixups, 0x8C, alone);                // jl alone
    for (int64_t k = 0; k < PARALLEL_WORKER_COUNT; k++) gen_parallel_worker_start(g, stubs[k], f);
    place_label(g.code, g.labels, alone);

    gen_claim_loop(g, stmt, s, e);
    Label after = new_label(g.labels);
    emit_jmp_label(g.code, g.fixups, after);
    for (int64_t k = 0; k < PARALLEL_WORKER_COUNT; k++) {
        place_label(g.code, g.labels, entries[k]);
        emit_bytes(g.code, {0x55,                // push rbp
                            0x48, 0x89, 0xFD});  // mov rbp, rdi: the calling function's frame
        gen_claim_loop(g, stmt, s, e);
        // Tasks the worker's share spawned end with the worker: its pools
        // vanish with its thread.
        gen_join_pool_to(g.code, g.labels, g.fixups, TASK_POOL1_OFF, -1);
        gen_join_pool_to(g.code, g.labels, g.fixups, TASK_POOL0_OFF, -1);
        emit_bytes(g.code, {0x5D,    // pop rbp
                            0xC3});  // ret
    }
    place_label(g.code, g.labels, after);
    gen_join_since_mark(g, mark);
    chk.REDUCTION_VAR = saved_reduction;
}
