// Tasks in function code: spawn, the pool marks that functions and loops
// take, the joins down to a mark, and the task stubs of every spawned
// function and parallel worker, emitted after all functions.
#include "codegen/codegen.h"

#include <string>

#include "base/base.h"

static void emit_rbp_disp(ByteBuf& code, std::initializer_list<int64_t> opcode, int64_t slot) {
    emit_bytes(code, opcode);
    emit_u32(code, frame_slot_offset(slot));
}

int64_t gen_task_mark_pool(GenContext& g, int64_t pool_off) {
    int64_t index = g.slot_count;
    frame_reserve(g.slot_count, 1, "veskc: task mark does not fit in the frame");
    gen_task_pool_addr(g.code, g.fixups, pool_off);
    emit_bytes(g.code, {0x48, 0x8B, 0x0F});  // mov rcx, [rdi]: the count
    emit_bytes(g.code, {0x48, 0x89, 0xC8});  // mov rax, rcx
    emit_store_rax_var(g.code, index * 1024);
    return index;
}

int64_t gen_task_mark(GenContext& g) { return gen_task_mark_pool(g, TASK_POOL0_OFF); }
int64_t gen_task_mark_entry(GenContext& g) { return gen_task_mark_pool(g, TASK_POOL1_OFF); }

void gen_join_pool_to(ByteBuf& code, std::vector<int64_t>& labels, std::vector<Fixup>& fixups, int64_t pool_off,
                      int64_t mark) {
    Label top = new_label(labels);
    Label done = new_label(labels);
    place_label(code, labels, top);
    gen_task_pool_addr(code, fixups, pool_off);
    emit_bytes(code, {0x48, 0x8B, 0x0F});  // mov rcx, [rdi]
    if (mark >= 0) {
        emit_rbp_disp(code, {0x48, 0x3B, 0x8D}, mark * 1024);  // cmp rcx, [rbp+mark]
        emit_jcc_label(code, fixups, 0x86, done);             // jbe done (unsigned)
    } else {
        emit_bytes(code, {0x48, 0x85, 0xC9});      // test rcx, rcx: every entry
        emit_jcc_label(code, fixups, 0x84, done);  // je done
    }
    emit_bytes(code, {0x48, 0xFF, 0xC9,                // dec rcx
                      0x48, 0x89, 0x0F,                // mov [rdi], rcx
                      0x48, 0x8D, 0x54, 0xCF, 0x08,    // lea rdx, [rdi+rcx*8+8]: the top entry
                      0x48, 0x8B, 0x02});              // mov rax, [rdx]: its record
    gen_task_join_linux(code, labels, fixups, X86_RAX);
    gen_release_task_record(code, labels, fixups);
    emit_jmp_label(code, fixups, top);
    place_label(code, labels, done);
}

void gen_join_since_mark(GenContext& g, int64_t mark) {
    gen_join_pool_to(g.code, g.labels, g.fixups, TASK_POOL0_OFF, mark);
}

void gen_join_since_mark_entry(GenContext& g, int64_t mark) {
    gen_join_pool_to(g.code, g.labels, g.fixups, TASK_POOL1_OFF, mark);
}

void gen_task_pool_push(GenContext& g, int64_t pool_off) {
    Label ok = new_label(g.labels);
    gen_task_pool_addr(g.code, g.fixups, pool_off);
    emit_bytes(g.code, {0x48, 0x8B, 0x0F,                          // mov rcx, [rdi]
                        0x48, 0x81, 0xF9, 0x00, 0x01, 0x00, 0x00});  // cmp rcx, TASK_POOL_CAPACITY
    emit_jcc_label(g.code, g.fixups, 0x82, ok);                    // jb ok
    emit_rt_fatal(g.code, g.labels, g.fixups, RuntimeMessageKey::MSG_TOO_MANY_TASKS);
    place_label(g.code, g.labels, ok);
    emit_bytes(g.code, {0x48, 0xFF, 0xC1,          // inc rcx
                        0x48, 0x89, 0x0F,          // mov [rdi], rcx
                        0x48, 0x8D, 0x14, 0xCF,    // lea rdx, [rdi+rcx*8]
                        0x48, 0x89, 0x1A});        // mov [rdx], rbx: the record
}

// A file handed to a task moves: the spawner's own frame word holds -1.
static void gen_move_file_argument(GenContext& g, int64_t arg) {
    if (node_kind(arg) != NODE_NAME) return;
    const int64_t* s = map_find(g.locals, std::string(name_of(arg)));
    if (!s || is_global_slot(*s) || is_indirect_slot(*s) || is_r13_slot(*s)) return;
    emit_frame_addr_rcx(g.code, frame_slot_offset(*s));
    emit_bytes(g.code, {0x48, 0xC7, 0x01, 0xFF, 0xFF, 0xFF, 0xFF});  // mov qword [rcx], -1
}

void gen_spawn(GenContext& g, int64_t node, std::string_view handle) {
    int64_t n = kid_count(node);
    std::string callee(name_of(node));
    if (n > 6) die("veskc: spawn is limited to 6 arguments");
    const int64_t* stub = map_find(codegen_state.TASK_STUB_LABELS, callee);
    if (!stub) die("veskc: internal: no task stub for '" + callee + "'");
    emit_lir_call(g.code, g.fixups, runtime_state.labels.arena_pin);
    int64_t h = g.slot_count * 1024 + TC_TASK;
    frame_reserve(g.slot_count, 1, "veskc: task handle does not fit in the frame");
    int64_t pool = handle.empty() ? TASK_POOL1_OFF : TASK_POOL0_OFF;

    emit_bytes(g.code, {0x48, 0xC7, 0xC7});  // mov rdi, record size
    emit_u32(g.code, TASK_ARGS_OFF + 8 * n);
    emit_lir_call(g.code, g.fixups, runtime_state.labels.alloc);
    emit_store_rax_var(g.code, h);
    emit_bytes(g.code, {0x48, 0xC7, 0x00, 0, 0, 0, 0});  // mov qword [rax], 0: started
    emit_bytes(g.code, {0x49, 0xBB});                    // movabs r11, stub
    add_fixup(g.fixups, int64_t(g.code.size()), FIXUP_ABS64, *stub);
    emit_u64(g.code, 0);
    emit_bytes(g.code, {0x4C, 0x89, 0x58, 0x08});  // mov [rax+8], r11: entry
    for (int64_t i = 0; i < n; i++) {
        int64_t arg = kid(node, i);
        int64_t t = expr_type_of(g, arg);
        gen_expr(g, arg);
        if (t == TC_STRING) gen_string_temp(g, arg);
        emit_bytes(g.code, {0x48, 0x89, 0xC3});  // mov rbx, rax
        emit_load_rax_var(g.code, h);
        emit_bytes(g.code, {0x48, 0x89, 0x98});  // mov [rax+disp32], rbx
        emit_u32(g.code, TASK_ARGS_OFF + 8 * i);
        if (t == TC_STRING) {
            // The task owns a reference of its own.
            emit_bytes(g.code, {0x48, 0x89, 0xDF});  // mov rdi, rbx
            emit_lir_call(g.code, g.fixups, runtime_state.labels.retain);
        }
        if (t == TC_FILE) gen_move_file_argument(g, arg);
    }
    emit_load_rax_var(g.code, h);
    emit_bytes(g.code, {0x48, 0xC7, 0x40, 0x20, 0, 0, 0, 0});  // mov qword [rax+0x20], 0: done
    emit_bytes(g.code, {0x48, 0x89, 0xC3});                    // mov rbx, rax
    gen_task_pool_push(g, pool);
    gen_thread_start(g.code, g.labels, g.fixups, *stub);
    if (!handle.empty()) {
        bind_local(g, handle, h);
        name_set(name_tables.TASK_RESULT_CODE, std::string(handle),
                 map_get(program_shape.FN_RETURN_CODE, callee, int64_t(0)));
    }
}

void gen_spawn_let(GenContext& g, int64_t stmt) {
    if (kid2_count(stmt) > 0) die("veskc: a task handle cannot be annotated");
    gen_spawn(g, kid(stmt, 0), name_of(stmt));
}

void create_task_stub_labels(std::vector<int64_t>& labels) {
    for (const std::string& name : program_tables.SPAWNED_FNS)
        map_set(codegen_state.TASK_STUB_LABELS, name, new_label(labels));
}

void emit_task_stubs(ByteBuf& code, std::vector<int64_t>& labels, std::vector<Fixup>& fixups) {
    CodegenState& cs = codegen_state;
    // Parallel loops append their workers while functions are generated.
    for (size_t i = 0; i < program_tables.SPAWNED_FNS.size(); i++) {
        std::string name = program_tables.SPAWNED_FNS[i];
        place_label(code, labels, map_get(cs.TASK_STUB_LABELS, name, Label(-1)));
        if (map_has(cs.PARALLEL_WORKERS, name)) {
            emit_task_stub(code, name, 1, cs.PARALLEL_WORKERS, fixups, labels);
        } else {
            emit_task_stub(code, name, FN_ARITY(name), program_shape.FN_LABEL, fixups, labels);
        }
    }
}
