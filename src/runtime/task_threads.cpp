// Native task threads: the pool address, the wait for a task's done word and
// the matching wake, the thread start (pthread or raw clone), the task stub
// every new thread enters first, and the release of a joined task's record
// and stack.
//
// A TaskRecord is {started, entry, stack mapping, result, done, thread,
// arguments...}; its done word is the futex the joiner sleeps on.
#include "runtime/runtime.h"

#include "base/base.h"
#include "front/front.h"
#include "os/os.h"

namespace {

constexpr int64_t STUB_FRAME = 0x1228;        // the ThreadState, kept 16-aligned
constexpr int64_t TASK_STACK_BYTES = 0x10000;  // raw-clone stack mapping
constexpr int64_t TASK_LIMIT_BELOW = 0xF000;   // stack limit below the stub's entry rsp
constexpr int64_t CLONE_THREAD_FLAGS = 0x10F00;  // VM | FS | FILES | SIGHAND | THREAD
constexpr int64_t ARCH_SET_GS_CODE = 0x1001;
constexpr int64_t FUTEX_WAIT_PRIVATE = 0x80;
constexpr int64_t FUTEX_WAKE_PRIVATE = 0x81;

bool raw_clone_form() { return program_shape.THREADS_VIA_PTHREAD != 1; }

void emit_state_store_r11(ByteBuf& c, int64_t off) {
    emit_bytes(c, {0x4C, 0x89, 0x5C, 0x24, off});  // mov [rsp+off], r11
}

// mov reg, [rsp+off] for the stub's ThreadState words (off below 0x80).
void emit_state_load(ByteBuf& c, int64_t rex, int64_t reg_field, int64_t off) {
    emit_bytes(c, {rex, 0x8B, 0x44 + 8 * reg_field, 0x24, off});
}

// call [rip + import slot] on a 16-aligned stack; rsp comes back as it was.
void emit_aligned_import_call(ByteBuf& c, std::vector<Fixup>& fixups, const std::string& symbol) {
    const int64_t* slot = map_find(import_registry.slots, symbol);
    if (!slot) die("veskc: internal: no import slot for '" + symbol + "'");
    emit_bytes(c, {0x49, 0x89, 0xE3,               // mov r11, rsp
                   0x48, 0x83, 0xE4, 0xF0,         // and rsp, -16
                   0x48, 0x83, 0xEC, 0x10,         // sub rsp, 0x10
                   0x4C, 0x89, 0x5C, 0x24, 0x08,   // mov [rsp+8], r11
                   0xFF, 0x15});                   // call [rip+slot]
    add_fixup(fixups, int64_t(c.size()), FIXUP_DATA_REL32, *slot);
    emit_u32(c, 0);
    emit_bytes(c, {0x48, 0x8B, 0x64, 0x24, 0x08});  // mov rsp, [rsp+8]
}

}  // namespace

void gen_task_pool_addr(ByteBuf& c, std::vector<Fixup>& fixups, int64_t pool_off) {
    emit_load_thread_state(c, fixups, 0x48, 0x3D);  // rdi := ThreadState
    emit_bytes(c, {0x48, 0x81, 0xC7});              // add rdi, imm32
    emit_u32(c, pool_off);
}

void gen_task_join_linux(ByteBuf& c, std::vector<int64_t>& labels, std::vector<Fixup>& fixups, int64_t r) {
    if (mode_flags.TARGET_WINDOWS == 1) return;
    Label top = new_label(labels);
    Label done = new_label(labels);
    if (mode_flags.TARGET_BARE == 1) {
        place_label(c, labels, top);
        emit_bytes(c, {0x48, 0x8B, 0x48 + r, 0x20});  // mov rcx, [r+0x20]: done
        emit_bytes(c, {0x48, 0x85, 0xC9});            // test rcx, rcx
        emit_jcc_label(c, fixups, 0x85, done);
        emit_bytes(c, {0xF3, 0x90});  // pause
        emit_jmp_label(c, fixups, top);
        place_label(c, labels, done);
        return;
    }
    emit_u8(c, 0x50 + r);  // push r
    place_label(c, labels, top);
    // The wait changes rax, rdx, rcx and r11: the record comes from the stack.
    emit_bytes(c, {0x48, 0x8B, 0x04 + 8 * r, 0x24});  // mov r, [rsp]
    emit_bytes(c, {0x48, 0x8D, 0x78 + r, 0x20});      // lea rdi, [r+0x20]
    emit_bytes(c, {0x48, 0x8B, 0x48 + r, 0x20});      // mov rcx, [r+0x20]
    emit_bytes(c, {0x48, 0x85, 0xC9});                // test rcx, rcx
    emit_jcc_label(c, fixups, 0x85, done);            // jne done
    emit_bytes(c, {0x48, 0xC7, 0xC6, FUTEX_WAIT_PRIVATE, 0, 0, 0});  // mov rsi, FUTEX_WAIT_PRIVATE
    emit_bytes(c, {0x48, 0x31, 0xD2});                               // xor rdx, rdx: sleep while 0
    emit_os_num(c, SYS_FUTEX);
    emit_bytes(c, {0x45, 0x31, 0xD2});  // xor r10d, r10d: no time-out
    emit_os_call(c);
    emit_jmp_label(c, fixups, top);
    place_label(c, labels, done);
    emit_u8(c, 0x58 + r);  // pop r
}

void gen_futex_wake(ByteBuf& c) {
    if (mode_flags.TARGET_WINDOWS == 1 || mode_flags.TARGET_BARE == 1) return;
    emit_os_num(c, SYS_FUTEX);
    emit_bytes(c, {0x49, 0x8D, 0x7C, 0x24, 0x20});                   // lea rdi, [r12+0x20]
    emit_bytes(c, {0x48, 0xC7, 0xC6, FUTEX_WAKE_PRIVATE, 0, 0, 0});  // mov rsi, FUTEX_WAKE_PRIVATE
    emit_bytes(c, {0x48, 0xC7, 0xC2, 0xFF, 0xFF, 0xFF, 0xFF});       // mov rdx, -1: every waiter
    emit_os_call(c);
}

void gen_zero_state_word(ByteBuf& c, int64_t off) {
    if (off < 0x80) {
        emit_bytes(c, {0x48, 0xC7, 0x44, 0x24, off, 0, 0, 0, 0});  // mov qword [rsp+off8], 0
        return;
    }
    emit_bytes(c, {0x48, 0xC7, 0x84, 0x24});  // mov qword [rsp+off32], 0
    emit_u32(c, off);
    emit_u32(c, 0);
}

void gen_thread_start(ByteBuf& c, std::vector<int64_t>& labels, std::vector<Fixup>& fixups, Label stub) {
    Label fail = new_label(labels);
    Label done = new_label(labels);
    if (!raw_clone_form()) {
        emit_bytes(c, {0x48, 0xC7, 0x43, 0x10, 0, 0, 0, 0});  // mov qword [rbx+0x10], 0: no stack of ours
        emit_bytes(c, {0x48, 0x8D, 0x7B, 0x28,   // lea rdi, [rbx+0x28]: the pthread_t
                       0x48, 0x31, 0xF6,         // xor rsi, rsi: default attributes
                       0x48, 0xBA});             // movabs rdx, stub
        add_fixup(fixups, int64_t(c.size()), FIXUP_ABS64, stub);
        emit_u64(c, 0);
        emit_bytes(c, {0x48, 0x89, 0xD9});  // mov rcx, rbx: the stub's argument
        emit_aligned_import_call(c, fixups, "pthread_create");
        emit_bytes(c, {0x48, 0x85, 0xC0});  // test rax, rax
        emit_jcc_label(c, fixups, 0x85, fail);
        emit_bytes(c, {0x48, 0x8B, 0x7B, 0x28});  // mov rdi, [rbx+0x28]
        emit_aligned_import_call(c, fixups, "pthread_detach");
        emit_bytes(c, {0x48, 0x85, 0xC0});  // test rax, rax
        emit_jcc_label(c, fixups, 0x85, fail);
        emit_jmp_label(c, fixups, done);
        place_label(c, labels, fail);
        emit_rt_fatal(c, labels, fixups, RuntimeMessageKey::MSG_THREAD_CREATE);
        place_label(c, labels, done);
        return;
    }
    Label mapped = new_label(labels);
    Label parent = new_label(labels);
    // r13 may hold a parallel loop's index: the parent keeps it.
    emit_bytes(c, {0x41, 0x55,         // push r13
                   0x49, 0x89, 0xDD,   // mov r13, rbx: the record, for the child
                   0x4D, 0x31, 0xC9,   // xor r9, r9
                   0x49, 0xC7, 0xC0, 0xFF, 0xFF, 0xFF, 0xFF,  // mov r8, -1
                   0x49, 0xC7, 0xC2, 0x22, 0, 0, 0,           // mov r10, 0x22: private, anonymous
                   0x48, 0xC7, 0xC2, 0x03, 0, 0, 0,           // mov rdx, 3: read, write
                   0xBE});                                    // mov esi, TASK_STACK_BYTES
    emit_u32(c, TASK_STACK_BYTES);
    emit_bytes(c, {0x48, 0x31, 0xFF});  // xor rdi, rdi
    emit_os_service(c, SYS_MMAP);
    emit_bytes(c, {0x48, 0xC7, 0xC1, 0x01, 0xF0, 0xFF, 0xFF,  // mov rcx, -4095
                   0x48, 0x39, 0xC8});                        // cmp rax, rcx
    emit_jcc_label(c, fixups, 0x82, mapped);                  // jb mapped
    emit_rt_fatal(c, labels, fixups, RuntimeMessageKey::MSG_OUT_OF_MEMORY);
    place_label(c, labels, mapped);
    // The joiner unmaps the stack once the task is done with it.
    emit_bytes(c, {0x49, 0x89, 0x45, 0x10});  // mov [r13+0x10], rax
    emit_bytes(c, {0x48, 0x8D, 0xB0});        // lea rsi, [rax+disp32]: 16 below the top
    emit_u32(c, TASK_STACK_BYTES - 16);
    emit_u8(c, 0xBF);  // mov edi, CLONE_THREAD_FLAGS
    emit_u32(c, CLONE_THREAD_FLAGS);
    emit_os_service(c, SYS_CLONE);
    emit_bytes(c, {0x48, 0x85, 0xC0});        // test rax, rax
    emit_jcc_label(c, fixups, 0x88, fail);    // js fail
    emit_jcc_label(c, fixups, 0x85, parent);  // jne parent
    // The child, on its own stack: the stub ends the thread itself.
    emit_bytes(c, {0x4C, 0x89, 0xEF,          // mov rdi, r13
                   0x48, 0x8B, 0x47, 0x08,    // mov rax, [rdi+8]: entry
                   0xFF, 0xD0,                // call rax
                   0x31, 0xFF});              // xor edi, edi
    emit_os_service(c, SYS_EXIT);
    place_label(c, labels, fail);
    emit_rt_fatal(c, labels, fixups, RuntimeMessageKey::MSG_THREAD_CREATE);
    place_label(c, labels, parent);
    emit_bytes(c, {0x41, 0x5D});  // pop r13
    (void)stub;
}

void gen_release_task_record(ByteBuf& c, std::vector<int64_t>& labels, std::vector<Fixup>& fixups) {
    Label no_stack = new_label(labels);
    Label kept = new_label(labels);
    if (mode_flags.TARGET_WINDOWS != 1) {
        // After done the task's thread touches no stack word again: its
        // last steps are the wake and the exit, registers only.
        emit_bytes(c, {0x48, 0x8B, 0x78, 0x10,   // mov rdi, [rax+0x10]: stack mapping
                       0x48, 0x85, 0xFF});       // test rdi, rdi
        emit_jcc_label(c, fixups, 0x84, no_stack);
        emit_bytes(c, {0x50,                     // push rax
                       0xBE});                   // mov esi, TASK_STACK_BYTES
        emit_u32(c, TASK_STACK_BYTES);
        emit_os_service(c, SYS_MUNMAP);
        emit_bytes(c, {0x58,                                    // pop rax
                       0x48, 0xC7, 0x40, 0x10, 0, 0, 0, 0});    // mov qword [rax+0x10], 0
        place_label(c, labels, no_stack);
    }
    emit_bytes(c, {0x48, 0xC7, 0x40, 0xF8, 0xFF, 0xFF, 0xFF, 0xFF});  // mov qword [rax-8], -1: freed
    // When the record is the newest block of this thread's heap, the bump
    // pointer goes back over it.  An arena mark taken since lies above the
    // new pointer, so it can no longer rewind.
    emit_load_thread_state_reg(c, fixups, X86_RDX);
    emit_spin_lock(c, labels, fixups, X86_RDX);
    emit_bytes(c, {0x48, 0x8B, 0x48, 0xF0,         // mov rcx, [rax-16]: block size
                   0x48, 0x8D, 0x4C, 0x08, 0xF0,   // lea rcx, [rax+rcx-16]: block end
                   0x48, 0x3B, 0x0A});             // cmp rcx, [rdx]
    emit_jcc_label(c, fixups, 0x85, kept);
    emit_bytes(c, {0x48, 0x8D, 0x48, 0xF0,   // lea rcx, [rax-16]
                   0x48, 0x89, 0x0A});       // mov [rdx], rcx
    place_label(c, labels, kept);
    emit_spin_unlock(c, X86_RDX);
}

// Every chunk of the task heap in which no block is live any more goes on
// the parent's free-chunk list (r11 = the parent, under its lock).  Blocks
// lie end to end from the chunk's header: up to the bump pointer in the
// newest chunk, up to the first word that is no block header in an older
// one, whose tail the refill left unused.  A chunk that still holds a live
// block (a result, or a value a parallel body stored outside) stays.
void gen_chunks_back_to_parent(ByteBuf& c, std::vector<int64_t>& labels, std::vector<Fixup>& fixups) {
    Label walk = new_label(labels);
    Label older = new_label(labels);
    Label scan = new_label(labels);
    Label give = new_label(labels);
    Label keep = new_label(labels);
    Label end = new_label(labels);
    emit_spin_lock(c, labels, fixups, X86_R11);
    emit_bytes(c, {0x4C, 0x8B, 0x6C, 0x24, HEAP_CHUNK_OFF});  // mov r13, [rsp+0x48]: newest chunk
    place_label(c, labels, walk);
    emit_bytes(c, {0x4D, 0x85, 0xED});  // test r13, r13
    emit_jcc_label(c, fixups, 0x84, end);
    emit_bytes(c, {0x4D, 0x8B, 0x55, 0x00,          // mov r10, [r13]: the chunk before
                   0x49, 0x8D, 0x7D, 0x10,          // lea rdi, [r13+16]: first block
                   0x49, 0x8B, 0x75, 0x08,          // mov rsi, [r13+8]: chunk size
                   0x4C, 0x01, 0xEE,                // add rsi, r13: chunk end
                   0x4C, 0x3B, 0x6C, 0x24, HEAP_CHUNK_OFF});  // cmp r13, [rsp+0x48]
    emit_jcc_label(c, fixups, 0x85, older);
    emit_bytes(c, {0x48, 0x8B, 0x34, 0x24});  // mov rsi, [rsp]: the bump pointer
    place_label(c, labels, older);
    emit_bytes(c, {0x41, 0xB8});  // mov r8d, ARENA_SCAN_LIMIT
    emit_u32(c, ARENA_SCAN_LIMIT);
    place_label(c, labels, scan);
    emit_bytes(c, {0x48, 0x39, 0xF7});              // cmp rdi, rsi
    emit_jcc_label(c, fixups, 0x83, give);          // jae give: every block seen
    emit_bytes(c, {0x49, 0xFF, 0xC8});              // dec r8
    emit_jcc_label(c, fixups, 0x84, keep);          // je keep: too many blocks to look at
    emit_bytes(c, {0x48, 0x8B, 0x0F,                // mov rcx, [rdi]: size
                   0x48, 0x83, 0xF9, 0x10});        // cmp rcx, 16
    emit_jcc_label(c, fixups, 0x82, give);          // jb give: past the last block
    emit_bytes(c, {0xF6, 0xC1, 0x0F});              // test cl, 15
    emit_jcc_label(c, fixups, 0x85, give);
    emit_bytes(c, {0x48, 0x8D, 0x04, 0x0F,          // lea rax, [rdi+rcx]
                   0x48, 0x39, 0xF0});              // cmp rax, rsi
    emit_jcc_label(c, fixups, 0x87, give);          // ja give: no block runs past the end
    emit_bytes(c, {0x48, 0x83, 0x7F, 0x08, 0xFF});  // cmp qword [rdi+8], -1
    emit_jcc_label(c, fixups, 0x85, keep);          // jne keep: a live block
    emit_bytes(c, {0x48, 0x89, 0xC7});              // mov rdi, rax
    emit_jmp_label(c, fixups, scan);
    place_label(c, labels, give);
    emit_bytes(c, {0x49, 0x8B, 0x4B, 0x30,          // mov rcx, [r11+0x30]
                   0x49, 0x89, 0x4D, 0x00,          // mov [r13], rcx
                   0x4D, 0x89, 0x6B, 0x30});        // mov [r11+0x30], r13
    place_label(c, labels, keep);
    emit_bytes(c, {0x4D, 0x89, 0xD5});  // mov r13, r10
    emit_jmp_label(c, fixups, walk);
    place_label(c, labels, end);
    emit_spin_unlock(c, X86_R11);
}

void emit_task_stub(ByteBuf& c, const std::string& name, int64_t n, const NameMap<int64_t>& fn_labels,
                    std::vector<Fixup>& fixups, std::vector<int64_t>& labels) {
    const int64_t* fn_label = map_find(fn_labels, name);
    if (!fn_label) die("veskc: internal: no function label for task '" + name + "'");
    bool pthread = !raw_clone_form();
    Label skip = new_label(labels);
    if (pthread) emit_bytes(c, {0x53, 0x55, 0x41, 0x54, 0x41, 0x55, 0x41, 0x56, 0x41, 0x57});  // push rbx..r15
    emit_bytes(c, {0x48, 0x81, 0xEC});  // sub rsp, STUB_FRAME
    emit_u32(c, STUB_FRAME);
    gen_zero_state_word(c, TASK_POOL_OFF);
    gen_zero_state_word(c, TASK_POOL_OFF + TASK_POOL_BYTES);
    emit_bytes(c, {0x48, 0x89, 0x7C, 0x24, 0x78});  // mov [rsp+0x78], rdi: the record
    // The spawner's state: a new thread inherits its GS base.
    emit_load_thread_state(c, fixups, 0x4C, 0x1D);  // r11 := parent ThreadState
    emit_state_store_r11(c, 0x60);
    for (int64_t off = 0; off <= 0x30; off += 8) gen_zero_state_word(c, off);
    emit_state_store_r11(c, HEAP_PARENT_OFF);
    for (int64_t off = 0x40; off <= 0x58; off += 8) gen_zero_state_word(c, off);
    emit_bytes(c, {0x48, 0x89, 0xE0,   // mov rax, rsp
                   0x48, 0x2D});       // sub rax, imm32
    emit_u32(c, TASK_LIMIT_BELOW - STUB_FRAME);
    emit_bytes(c, {0x48, 0x89, 0x44, 0x24, 0x70});  // mov [rsp+0x70], rax: stack limit
    emit_bytes(c, {0x4C, 0x8D, 0x1C, 0x24});        // lea r11, [rsp]
    emit_state_store_r11(c, 0x68);                  // GsBlock word 0
    emit_bytes(c, {0x48, 0xC7, 0xC7});              // mov rdi, ARCH_SET_GS_CODE
    emit_u32(c, ARCH_SET_GS_CODE);
    emit_bytes(c, {0x48, 0x8D, 0x74, 0x24, 0x68});  // lea rsi, [rsp+0x68]
    emit_os_service(c, SYS_ARCH_PRCTL);

    emit_state_load(c, 0x4C, 4, 0x78);                    // mov r12, [rsp+0x78]
    emit_bytes(c, {0x49, 0x8B, 0x04, 0x24,                // mov rax, [r12]: started
                   0x48, 0x85, 0xC0});                    // test rax, rax
    emit_jcc_label(c, fixups, 0x85, skip);
    emit_bytes(c, {0x49, 0xC7, 0x04, 0x24, 1, 0, 0, 0});  // mov qword [r12], 1
    for (int64_t i = 0; i < n; i++) {
        emit_bytes(c, {0x49, 0x8B, 0x44, 0x24, TASK_ARGS_OFF + 8 * i,  // mov rax, [r12+A+8i]
                       0x50});                                         // push rax
    }
    for (int64_t i = n - 1; i >= 0; i--) {
        static const std::vector<std::vector<int64_t>> pops = {{0x5F}, {0x5E}, {0x5A}, {0x59}, {0x41, 0x58}, {0x41, 0x59}};
        for (int64_t b : pops[size_t(i)]) emit_u8(c, b);
    }
    emit_call_label(c, fixups, *fn_label);
    emit_state_load(c, 0x4C, 4, 0x78);              // mov r12, [rsp+0x78]
    emit_bytes(c, {0x49, 0x89, 0x44, 0x24, 0x18});  // mov [r12+0x18], rax: result
    place_label(c, labels, skip);

    // The task's accounting joins the parent's.
    Label peak = new_label(labels);
    Label peak_ok = new_label(labels);
    emit_state_load(c, 0x4C, 3, 0x60);  // mov r11, [rsp+0x60]
    emit_bytes(c, {0x48, 0x89, 0xE0,               // mov rax, rsp
                   0x48, 0x8B, 0x48, 0x18,         // mov rcx, [rax+0x18]: live
                   0xF0, 0x49, 0x01, 0x4B, 0x18});  // lock add [r11+0x18], rcx
    place_label(c, labels, peak);
    emit_bytes(c, {0x49, 0x8B, 0x43, 0x20,   // mov rax, [r11+0x20]
                   0x49, 0x8B, 0x4B, 0x18,   // mov rcx, [r11+0x18]
                   0x48, 0x39, 0xC8});       // cmp rax, rcx
    emit_jcc_label(c, fixups, 0x83, peak_ok);
    emit_bytes(c, {0xF0, 0x49, 0x0F, 0xB1, 0x4B, 0x20});  // lock cmpxchg [r11+0x20], rcx
    emit_jcc_label(c, fixups, 0x85, peak);
    place_label(c, labels, peak_ok);

    gen_chunks_back_to_parent(c, labels, fixups);
    emit_bytes(c, {0x49, 0xC7, 0x44, 0x24, 0x20, 1, 0, 0, 0});  // mov qword [r12+0x20], 1: done
    gen_futex_wake(c);
    if (pthread) {
        emit_bytes(c, {0x48, 0x31, 0xC0,    // xor rax, rax
                       0x48, 0x81, 0xC4});  // add rsp, STUB_FRAME
        emit_u32(c, STUB_FRAME);
        emit_bytes(c, {0x41, 0x5F, 0x41, 0x5E, 0x41, 0x5D, 0x41, 0x5C, 0x5D, 0x5B,  // pop r15..rbx
                       0xC3});                                                    // ret
        return;
    }
    emit_bytes(c, {0x48, 0x31, 0xFF});  // xor rdi, rdi
    emit_os_service(c, SYS_EXIT);      // ends this thread only
}
