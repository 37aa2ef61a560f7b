// join(t) and the builtins over TaskPool 1 of the running thread:
// task_mark, task_pending, task_any_ready, task_join_last, task_join_any.
// A mark is the pool's count when it was taken; every compare with it is
// unsigned.
#include "codegen/codegen.h"

#include <string>

#include "base/base.h"

static constexpr int64_t JOIN_ANY_SLEEP_NS = 1000000;

void gen_join(GenContext& g, int64_t n) {
    if (kid_count(n) != 1 || value_of(n) != 0) die("veskc: join expects 1 argument without 'ref'");
    int64_t a = kid(n, 0);
    const int64_t* s = node_kind(a) == NODE_NAME ? map_find(g.locals, std::string(name_of(a))) : nullptr;
    if (!s || is_r13_slot(*s) || type_base(*s) != TC_TASK) die("veskc: join expects a task variable");
    if (is_global_slot(*s) || is_indirect_slot(*s)) die("veskc: join requires a local task");
    emit_load_rax_var(g.code, *s);
    emit_bytes(g.code, {0x48, 0x89, 0xC2});  // mov rdx, rax
    gen_task_join_linux(g.code, g.labels, g.fixups, X86_RDX);
    emit_bytes(g.code, {0x48, 0x8B, 0x42, TASK_RESULT_OFF});  // mov rax, [rdx+0x18]: the result
}

static void gen_pool1_addr(GenContext& g) { gen_task_pool_addr(g.code, g.fixups, TASK_POOL1_OFF); }

static void gen_task_pending(GenContext& g, int64_t m) {
    Label zero = new_label(g.labels);
    Label end = new_label(g.labels);
    gen_expr(g, m);
    emit_u8(g.code, 0x50);  // push rax
    gen_pool1_addr(g);
    emit_bytes(g.code, {0x48, 0x8B, 0x0F,    // mov rcx, [rdi]: count
                        0x5B,                // pop rbx: mark
                        0x48, 0x39, 0xD9});  // cmp rcx, rbx
    emit_jcc_label(g.code, g.fixups, 0x86, zero);
    emit_bytes(g.code, {0x48, 0x29, 0xD9,    // sub rcx, rbx
                        0x48, 0x89, 0xC8});  // mov rax, rcx
    emit_jmp_label(g.code, g.fixups, end);
    place_label(g.code, g.labels, zero);
    emit_bytes(g.code, {0x31, 0xC0});  // xor eax, eax
    place_label(g.code, g.labels, end);
}

// rcx := count, r9 := count, rbx := the mark on the stack; jbe none.
static void gen_scan_start(GenContext& g, Label none) {
    gen_pool1_addr(g);
    emit_bytes(g.code, {0x48, 0x8B, 0x0F,          // mov rcx, [rdi]
                        0x49, 0x89, 0xC9,          // mov r9, rcx
                        0x48, 0x8B, 0x1C, 0x24,    // mov rbx, [rsp]: mark
                        0x48, 0x39, 0xD9});        // cmp rcx, rbx
    emit_jcc_label(g.code, g.fixups, 0x86, none);
    emit_bytes(g.code, {0x49, 0x89, 0xD8});  // mov r8, rbx: the first position after the mark
}

// At loop: r8 past the last position -> past; the record of position r8 in
// rax, done -> found; else the next position.
static void gen_scan_loop(GenContext& g, Label past, Label found) {
    Label loop = new_label(g.labels);
    place_label(g.code, g.labels, loop);
    emit_bytes(g.code, {0x4D, 0x39, 0xC8});  // cmp r8, r9
    emit_jcc_label(g.code, g.fixups, 0x83, past);
    emit_bytes(g.code, {0x4A, 0x8B, 0x44, 0xC7, 0x08,   // mov rax, [rdi+r8*8+8]
                        0x48, 0x8B, 0x48, 0x20,         // mov rcx, [rax+0x20]: done
                        0x48, 0x85, 0xC9});             // test rcx, rcx
    emit_jcc_label(g.code, g.fixups, 0x85, found);
    emit_bytes(g.code, {0x49, 0xFF, 0xC0});  // inc r8
    emit_jmp_label(g.code, g.fixups, loop);
}

static void gen_task_any_ready(GenContext& g, int64_t m) {
    Label none = new_label(g.labels);
    Label found = new_label(g.labels);
    Label end = new_label(g.labels);
    gen_expr(g, m);
    emit_u8(g.code, 0x50);  // push rax
    gen_scan_start(g, none);
    gen_scan_loop(g, none, found);
    place_label(g.code, g.labels, found);
    emit_lir_movi(g.code, X86_RAX, 1, 1);
    emit_bytes(g.code, {0x48, 0x83, 0xC4, 0x08});  // add rsp, 8
    emit_jmp_label(g.code, g.fixups, end);
    place_label(g.code, g.labels, none);
    emit_bytes(g.code, {0x31, 0xC0,                // xor eax, eax
                        0x48, 0x83, 0xC4, 0x08});  // add rsp, 8
    place_label(g.code, g.labels, end);
}

// With the joined record in rax: rax := its result, the record released.
static void gen_take_result(GenContext& g) {
    emit_bytes(g.code, {0x48, 0x8B, 0x50, TASK_RESULT_OFF,  // mov rdx, [rax+0x18]
                        0x52});                             // push rdx
    gen_release_task_record(g.code, g.labels, g.fixups);
    emit_u8(g.code, 0x58);  // pop rax
}

static void gen_task_join_last(GenContext& g, int64_t m) {
    Label none = new_label(g.labels);
    Label end = new_label(g.labels);
    gen_expr(g, m);
    emit_u8(g.code, 0x50);  // push rax
    gen_pool1_addr(g);
    emit_bytes(g.code, {0x48, 0x8B, 0x0F,    // mov rcx, [rdi]
                        0x5B,                // pop rbx
                        0x48, 0x39, 0xD9});  // cmp rcx, rbx
    emit_jcc_label(g.code, g.fixups, 0x86, none);
    emit_bytes(g.code, {0x48, 0xFF, 0xC9,              // dec rcx
                        0x48, 0x89, 0x0F,              // mov [rdi], rcx
                        0x48, 0x8D, 0x54, 0xCF, 0x08,  // lea rdx, [rdi+rcx*8+8]
                        0x48, 0x8B, 0x02});            // mov rax, [rdx]: the newest task
    gen_task_join_linux(g.code, g.labels, g.fixups, X86_RAX);
    gen_take_result(g);
    emit_jmp_label(g.code, g.fixups, end);
    place_label(g.code, g.labels, none);
    emit_lir_movi(g.code, X86_RAX, -1, 1);
    place_label(g.code, g.labels, end);
}

static void gen_task_join_any(GenContext& g, int64_t m) {
    Label scan = new_label(g.labels);
    Label sleep = new_label(g.labels);
    Label found = new_label(g.labels);
    Label keep = new_label(g.labels);
    Label none = new_label(g.labels);
    Label end = new_label(g.labels);
    gen_expr(g, m);
    // The 1 ms time value of the poll's sleep lies under the saved mark.
    emit_bytes(g.code, {0x48, 0x83, 0xEC, 0x10,                         // sub rsp, 0x10
                        0x48, 0xC7, 0x04, 0x24, 0, 0, 0, 0,             // mov qword [rsp], 0: seconds
                        0x48, 0xC7, 0x44, 0x24, 0x08});                 // mov qword [rsp+8], ns
    emit_u32(g.code, JOIN_ANY_SLEEP_NS);
    emit_u8(g.code, 0x50);  // push rax: the mark
    place_label(g.code, g.labels, scan);
    gen_scan_start(g, none);
    gen_scan_loop(g, sleep, found);
    place_label(g.code, g.labels, found);
    emit_bytes(g.code, {0x48, 0x8B, 0x50, TASK_RESULT_OFF,  // mov rdx, [rax+0x18]
                        0x52,                               // push rdx: the result
                        0x57, 0x41, 0x50, 0x41, 0x51});     // push rdi, r8, r9
    gen_release_task_record(g.code, g.labels, g.fixups);
    emit_bytes(g.code, {0x41, 0x59, 0x41, 0x58, 0x5F});  // pop r9, r8, rdi
    // The count drops by one; the last entry moves into the emptied slot.
    emit_bytes(g.code, {0x4C, 0x89, 0xC9,    // mov rcx, r9
                        0x48, 0xFF, 0xC9,    // dec rcx
                        0x48, 0x89, 0x0F,    // mov [rdi], rcx
                        0x49, 0x39, 0xC8});  // cmp r8, rcx
    emit_jcc_label(g.code, g.fixups, 0x83, keep);
    emit_bytes(g.code, {0x48, 0x8B, 0x44, 0xCF, 0x08,    // mov rax, [rdi+rcx*8+8]
                        0x4A, 0x89, 0x44, 0xC7, 0x08});  // mov [rdi+r8*8+8], rax
    place_label(g.code, g.labels, keep);
    emit_bytes(g.code, {0x5B,                          // pop rbx: the result
                        0x48, 0x83, 0xC4, 0x08,        // add rsp, 8: the mark
                        0x48, 0x89, 0xD8,              // mov rax, rbx
                        0x48, 0x83, 0xC4, 0x10});      // add rsp, 0x10
    emit_jmp_label(g.code, g.fixups, end);
    place_label(g.code, g.labels, sleep);
    emit_bytes(g.code, {0x48, 0x8D, 0x7C, 0x24, 0x08,  // lea rdi, [rsp+8]: the time value
                        0x31, 0xF6});                  // xor esi, esi
    emit_os_service(g.code, SYS_NANOSLEEP);
    emit_jmp_label(g.code, g.fixups, scan);
    place_label(g.code, g.labels, none);
    emit_bytes(g.code, {0x48, 0x83, 0xC4, 0x08,    // add rsp, 8
                        0x48, 0x83, 0xC4, 0x10});  // add rsp, 0x10
    emit_lir_movi(g.code, X86_RAX, -1, 1);
    place_label(g.code, g.labels, end);
}

int64_t gen_task_builtin(GenContext& g, int64_t n) {
    std::string_view name = name_of(n);
    int64_t argc = kid_count(n);
    if (value_of(n) != 0) return 0;
    if (name == "task_mark" && argc == 0) {
        gen_pool1_addr(g);
        emit_bytes(g.code, {0x48, 0x8B, 0x07});  // mov rax, [rdi]
        return 1;
    }
    if (argc != 1) return 0;
    int64_t m = kid(n, 0);
    if (name == "task_pending") return gen_task_pending(g, m), 1;
    if (name == "task_any_ready") return gen_task_any_ready(g, m), 1;
    if (name == "task_join_last") return gen_task_join_last(g, m), 1;
    if (name == "task_join_any") return gen_task_join_any(g, m), 1;
    return 0;
}
