// The per-thread bump allocator.  Every block starts with a 16-byte header
// {size, mark}; a refill either restarts a task heap's chunk whose blocks are
// all freed, takes a chunk from the parent heap, or maps a fresh region for
// the main heap.  The own heap's lock is held on every path, so a child
// drawing a chunk from this heap never sees a half-made block.
#include "runtime/runtime.h"

#include "os/os.h"
#include "front/front.h"
#include "base/base.h"

namespace {

void check_lock_register(int64_t reg) {
    if ((reg & 7) == X86_RSP) die(MSG_LOCK_REGISTER);  // rsp and r12 need a SIB byte
}

}  // namespace

void emit_spin_lock(ByteBuf& c, std::vector<int64_t>& labels, std::vector<Fixup>& fixups, int64_t reg) {
    check_lock_register(reg);
    Label retry = new_label(labels);
    Label taken = new_label(labels);
    place_label(c, labels, retry);
    emit_bytes(c, {0xB9, 0x01, 0x00, 0x00, 0x00});                   // mov ecx, 1
    emit_bytes(c, {0x48 + (reg >> 3), 0x87, 0x48 + (reg & 7), 0x28});  // xchg [reg+0x28], rcx (atomic)
    emit_bytes(c, {0x48, 0x85, 0xC9});                               // test rcx, rcx
    emit_jcc_label(c, fixups, 0x84, taken);                          // je taken
    emit_bytes(c, {0xF3, 0x90});                                     // pause
    emit_jmp_label(c, fixups, retry);                                // jmp retry
    place_label(c, labels, taken);
}

void emit_spin_unlock(ByteBuf& c, int64_t reg) {
    check_lock_register(reg);
    emit_bytes(c, {0x48 + (reg >> 3), 0xC7, 0x40 + (reg & 7), 0x28, 0, 0, 0, 0});  // mov qword [reg+0x28], 0
}

void emit_rt_alloc(ByteBuf& c, std::vector<int64_t>& labels, std::vector<Fixup>& fixups) {
    const int64_t cap = mode_flags.TARGET_BARE == 1 ? TASK_HEAP_CAP_BARE : TASK_HEAP_CAP;
    Label start = new_label(labels);
    Label fatal = new_label(labels);
    Label refill = new_label(labels);
    Label give_up = new_label(labels);
    Label no_reclaim = new_label(labels);
    Label main_refill = new_label(labels);

    // Fast path: round the request, bump, write the header.
    place_label(c, labels, start);
    emit_bytes(c, {0x48, 0x85, 0xFF});  // test rdi, rdi
    emit_jcc_label(c, fixups, 0x88, fatal);  // js fatal: a negative size
    emit_bytes(c, {0x57,    // push rdi
                   0x52});  // push rdx
    emit_load_thread_state_reg(c, fixups, X86_RDX);
    emit_spin_lock(c, labels, fixups, X86_RDX);
    emit_bytes(c, {0x48, 0x89, 0xF8});        // mov rax, rdi
    emit_bytes(c, {0x48, 0x83, 0xC0, 0x10});  // add rax, 16 (the header)
    emit_jcc_label(c, fixups, 0x82, fatal);   // jc fatal
    emit_bytes(c, {0x48, 0x83, 0xC0, 0x0F});  // add rax, 15
    emit_jcc_label(c, fixups, 0x82, fatal);   // jc fatal
    emit_bytes(c, {0x48, 0x83, 0xE0, 0xF0});  // and rax, -16: need
    emit_bytes(c, {0x48, 0x8B, 0x0A});        // mov rcx, [rdx] (cur)
    emit_bytes(c, {0x48, 0x01, 0xC1});        // add rcx, rax: end
    emit_jcc_label(c, fixups, 0x82, fatal);   // jc fatal
    emit_bytes(c, {0x48, 0x3B, 0x4A, 0x08});  // cmp rcx, [rdx+8] (limit)
    emit_jcc_label(c, fixups, 0x87, refill);  // ja refill
    emit_bytes(c, {0x48, 0x8B, 0x3A,                                // mov rdi, [rdx]: the block
                   0x48, 0x89, 0x0A,                                // mov [rdx], rcx: cur := end
                   0x48, 0x89, 0x07,                                // mov [rdi], rax: size
                   0x48, 0xC7, 0x47, 0x08, 0x00, 0x00, 0x00, 0x00});  // mov qword [rdi+8], 0: live
    emit_spin_unlock(c, X86_RDX);
    emit_bytes(c, {0x48, 0x8D, 0x47, 0x10,  // lea rax, [rdi+16]
                   0x5A,                    // pop rdx
                   0x5F,                    // pop rdi
                   0xC3});                  // ret

    // Refill, still holding the lock; the state is in rax from here on.
    place_label(c, labels, refill);
    emit_bytes(c, {0x5A,    // pop rdx
                   0x5F});  // pop rdi
    emit_load_thread_state_reg(c, fixups, X86_RAX);
    emit_bytes(c, {0x48, 0x83, 0x78, 0x48, 0x00});  // cmp qword [rax+0x48], 0 (chunk)
    emit_jcc_label(c, fixups, 0x84, no_reclaim);     // je no_reclaim

    // Chunk reclaim: when every block of the current chunk is freed, start
    // the chunk over.  The epoch advances, so no arena mark taken before
    // can rewind over the blocks laid after the restart.
    Label scan = new_label(labels);
    Label all_freed = new_label(labels);
    emit_bytes(c, {0x41, 0x50,                           // push r8
                   0x41, 0x51,                           // push r9
                   0x41, 0x52,                           // push r10
                   0x41, 0x53,                           // push r11
                   0x4C, 0x8B, 0x40, 0x48,               // mov r8, [rax+0x48]: chunk
                   0x4D, 0x8B, 0x48, 0x08,               // mov r9, [r8+8]: chunk size
                   0x4D, 0x01, 0xC1,                     // add r9, r8: chunk end
                   0x4D, 0x8D, 0x50, 0x10,               // lea r10, [r8+16]: p
                   0x41, 0xBB, 0x00, 0x20, 0x00, 0x00});  // mov r11d, ARENA_SCAN_LIMIT
    place_label(c, labels, scan);
    emit_bytes(c, {0x49, 0xFF, 0xCB});              // dec r11
    emit_jcc_label(c, fixups, 0x84, give_up);       // je give_up
    emit_bytes(c, {0x4C, 0x3B, 0x10});              // cmp r10, [rax] (cur)
    emit_jcc_label(c, fixups, 0x83, all_freed);     // jae all_freed
    emit_bytes(c, {0x49, 0x83, 0x7A, 0x08, 0xFF});  // cmp qword [r10+8], -1 (mark)
    emit_jcc_label(c, fixups, 0x85, give_up);       // jne give_up
    emit_bytes(c, {0x49, 0x8B, 0x0A,                // mov rcx, [r10]: size
                   0x48, 0x83, 0xF9, 0x10});        // cmp rcx, 16
    emit_jcc_label(c, fixups, 0x82, give_up);       // jb give_up
    emit_bytes(c, {0xF6, 0xC1, 0x0F});              // test cl, 15
    emit_jcc_label(c, fixups, 0x85, give_up);       // jne give_up
    emit_bytes(c, {0x4C, 0x01, 0xD1});              // add rcx, r10: q
    emit_jcc_label(c, fixups, 0x82, give_up);       // jc give_up
    emit_bytes(c, {0x4C, 0x39, 0xC9});              // cmp rcx, r9
    emit_jcc_label(c, fixups, 0x87, give_up);       // ja give_up: past the chunk
    emit_bytes(c, {0x48, 0x3B, 0x08});              // cmp rcx, [rax]
    emit_jcc_label(c, fixups, 0x87, give_up);       // ja give_up: past cur
    emit_bytes(c, {0x49, 0x89, 0xCA});              // mov r10, rcx
    emit_jmp_label(c, fixups, scan);
    place_label(c, labels, all_freed);
    emit_bytes(c, {0x49, 0x8D, 0x48, 0x10,  // lea rcx, [r8+16]
                   0x48, 0x3B, 0x08});      // cmp rcx, [rax]
    emit_jcc_label(c, fixups, 0x83, give_up);  // jae give_up: the chunk holds no block
    emit_bytes(c, {0x48, 0x89, 0x08,        // mov [rax], rcx: cur := chunk + 16
                   0x48, 0xFF, 0x40, 0x58,  // inc qword [rax+0x58]: epoch
                   0x41, 0x5B,              // pop r11
                   0x41, 0x5A,              // pop r10
                   0x41, 0x59,              // pop r9
                   0x41, 0x58});            // pop r8
    emit_spin_unlock(c, X86_RAX);
    emit_jmp_label(c, fixups, start);
    place_label(c, labels, give_up);
    emit_bytes(c, {0x41, 0x5B,    // pop r11
                   0x41, 0x5A,    // pop r10
                   0x41, 0x59,    // pop r9
                   0x41, 0x58});  // pop r8

    place_label(c, labels, no_reclaim);
    emit_bytes(c, {0x48, 0x83, 0x78, 0x10, 0x00});  // cmp qword [rax+0x10], 0 (is_main)
    emit_jcc_label(c, fixups, 0x85, main_refill);    // jne main_refill

    // Task heap: take a chunk from the parent, within the cap.
    Label want_ok = new_label(labels);
    Label cut = new_label(labels);
    Label got_chunk = new_label(labels);
    Label first_set = new_label(labels);
    Label from_ancestor = new_label(labels);
    Label climb = new_label(labels);
    emit_bytes(c, {0x52,                                // push rdx
                   0x41, 0x50,                          // push r8
                   0x41, 0x51,                          // push r9
                   0x48, 0x89, 0xC2,                    // mov rdx, rax: own state
                   0x48, 0x8D, 0x4F, 0x1F,              // lea rcx, [rdi+31]
                   0x48, 0x83, 0xE1, 0xF0,              // and rcx, -16: need
                   0x4C, 0x8B, 0x4A, 0x40,              // mov r9, [rdx+0x40]: drawn
                   0x49, 0x81, 0xF9});                  // cmp r9, cap
    emit_u32(c, cap);
    emit_jcc_label(c, fixups, 0x83, fatal);             // jae fatal
    emit_bytes(c, {0x4C, 0x8B, 0x42, 0x38,              // mov r8, [rdx+0x38]: parent
                   0x4D, 0x85, 0xC0});                  // test r8, r8
    emit_jcc_label(c, fixups, 0x84, fatal);             // je fatal: no parent
    emit_bytes(c, {0x48, 0x81, 0xC1, 0x0F, 0x10, 0x00, 0x00,   // add rcx, 16 + 0xFFF (chunk header, page)
                   0x48, 0x81, 0xE1, 0x00, 0xF0, 0xFF, 0xFF,   // and rcx, -0x1000
                   0x48, 0x81, 0xF9, 0x00, 0x00, 0x01, 0x00});  // cmp rcx, TASK_CHUNK_MIN
    emit_jcc_label(c, fixups, 0x83, want_ok);            // jae want_ok
    emit_bytes(c, {0xB9, 0x00, 0x00, 0x01, 0x00});       // mov ecx, TASK_CHUNK_MIN
    place_label(c, labels, want_ok);
    emit_bytes(c, {0x4C, 0x89, 0xC8,  // mov rax, r9 (drawn)
                   0x48, 0x01, 0xC8,  // add rax, rcx
                   0x48, 0x3D});      // cmp rax, cap
    emit_u32(c, cap);
    emit_jcc_label(c, fixups, 0x87, fatal);  // ja fatal: past the cap
    emit_bytes(c, {0x49, 0x89, 0xC9});       // mov r9, rcx: want
    emit_spin_lock(c, labels, fixups, X86_R8);
    place_label(c, labels, from_ancestor);
    emit_bytes(c, {0x49, 0x8B, 0x40, 0x30,   // mov rax, [r8+0x30]: first free chunk
                   0x48, 0x85, 0xC0});       // test rax, rax
    emit_jcc_label(c, fixups, 0x84, cut);    // je cut
    emit_bytes(c, {0x48, 0x8B, 0x48, 0x08,   // mov rcx, [rax+8]: its size
                   0x4C, 0x39, 0xC9});       // cmp rcx, r9
    emit_jcc_label(c, fixups, 0x82, cut);    // jb cut: too small
    emit_bytes(c, {0x48, 0x03, 0x4A, 0x40,   // add rcx, [rdx+0x40] (drawn)
                   0x48, 0x81, 0xF9});       // cmp rcx, cap
    emit_u32(c, cap);
    emit_jcc_label(c, fixups, 0x87, cut);    // ja cut: it would pass the cap
    emit_bytes(c, {0x4C, 0x8B, 0x48, 0x08,   // mov r9, [rax+8]: want := its size
                   0x48, 0x8B, 0x08,         // mov rcx, [rax]: its link
                   0x49, 0x89, 0x48, 0x30}); // mov [r8+0x30], rcx: unlinked
    emit_jmp_label(c, fixups, got_chunk);
    place_label(c, labels, cut);
    emit_bytes(c, {0x49, 0x8B, 0x00,         // mov rax, [r8]: the parent's cur
                   0x48, 0x89, 0xC1,         // mov rcx, rax
                   0x4C, 0x01, 0xC9});       // add rcx, r9
    emit_jcc_label(c, fixups, 0x82, climb);  // jc climb
    emit_bytes(c, {0x49, 0x3B, 0x48, 0x08}); // cmp rcx, [r8+8]
    emit_jcc_label(c, fixups, 0x87, climb);  // ja climb: the parent's region is too small
    emit_bytes(c, {0x49, 0x89, 0x08,         // mov [r8], rcx
                   0x49, 0xFF, 0x40, 0x58}); // inc qword [r8+0x58]: the parent's epoch
    emit_jmp_label(c, fixups, got_chunk);
    // A task's region is one chunk, too small for a chunk of a child of
    // its own: the chunk comes from the nearest ancestor with room, up to
    // the main heap.
    place_label(c, labels, climb);
    emit_spin_unlock(c, X86_R8);
    emit_bytes(c, {0x4D, 0x8B, 0x40, 0x38,   // mov r8, [r8+0x38]: the parent's parent
                   0x4D, 0x85, 0xC0});       // test r8, r8
    emit_jcc_label(c, fixups, 0x84, fatal);  // je fatal: the main heap has no room
    emit_spin_lock(c, labels, fixups, X86_R8);
    emit_jmp_label(c, fixups, from_ancestor);
    place_label(c, labels, got_chunk);
    emit_spin_unlock(c, X86_R8);
    emit_load_thread_state_reg(c, fixups, X86_RDX);
    emit_bytes(c, {0x48, 0xFF, 0x42, 0x58,        // inc qword [rdx+0x58]: epoch
                   0x48, 0x8B, 0x4A, 0x48,        // mov rcx, [rdx+0x48]
                   0x48, 0x89, 0x08,              // mov [rax], rcx: link := previous chunk
                   0x4C, 0x89, 0x48, 0x08,        // mov [rax+8], r9: size := want
                   0x48, 0x83, 0x7A, 0x50, 0x00}); // cmp qword [rdx+0x50], 0
    emit_jcc_label(c, fixups, 0x85, first_set);   // jne first_set
    emit_bytes(c, {0x48, 0x89, 0x42, 0x50});      // mov [rdx+0x50], rax: first_chunk
    place_label(c, labels, first_set);
    emit_bytes(c, {0x48, 0x8D, 0x48, 0x10,        // lea rcx, [rax+16]
                   0x48, 0x89, 0x0A,              // mov [rdx], rcx: cur
                   0x4A, 0x8D, 0x0C, 0x08,        // lea rcx, [rax+r9]
                   0x48, 0x89, 0x4A, 0x08,        // mov [rdx+8], rcx: limit
                   0x48, 0x89, 0x42, 0x48,        // mov [rdx+0x48], rax: chunk
                   0x4C, 0x01, 0x4A, 0x40});      // add [rdx+0x40], r9: drawn
    emit_spin_unlock(c, X86_RDX);
    emit_bytes(c, {0x41, 0x59,   // pop r9
                   0x41, 0x58,   // pop r8
                   0x5A});       // pop rdx
    emit_jmp_label(c, fixups, start);

    // Main heap: map a fresh region of at least MAIN_HEAP_MAP_MIN.  Bare
    // metal has nothing that serves the request, so its heap ends here.
    place_label(c, labels, main_refill);
    if (mode_flags.TARGET_BARE == 1) {
        emit_jmp_label(c, fixups, fatal);
    } else {
        Label length_ok = new_label(labels);
        emit_bytes(c, {0x57,                                        // push rdi
                       0x56,                                        // push rsi
                       0x52,                                        // push rdx
                       0x41, 0x50,                                  // push r8
                       0x41, 0x51,                                  // push r9
                       0x41, 0x52,                                  // push r10
                       0x41, 0x53,                                  // push r11
                       0x48, 0x8D, 0xB7, 0x1E, 0x10, 0x00, 0x00,    // lea rsi, [rdi+0x101E]
                       0x48, 0x81, 0xE6, 0x00, 0xF0, 0xFF, 0xFF,    // and rsi, -0x1000: whole pages
                       0x48, 0x81, 0xFE, 0x00, 0x00, 0x00, 0x10});  // cmp rsi, MAIN_HEAP_MAP_MIN
        emit_jcc_label(c, fixups, 0x83, length_ok);                 // jae length_ok
        emit_bytes(c, {0xBE, 0x00, 0x00, 0x00, 0x10});              // mov esi, MAIN_HEAP_MAP_MIN
        place_label(c, labels, length_ok);
        emit_bytes(c, {0x56,                                  // push rsi: the length
                       0x31, 0xFF,                            // xor edi, edi: any address
                       0xBA, 0x03, 0x00, 0x00, 0x00,          // mov edx, 3: read, write
                       0x41, 0xBA, 0x22, 0x00, 0x00, 0x00,    // mov r10d, 0x22: private, anonymous
                       0x49, 0xC7, 0xC0, 0xFF, 0xFF, 0xFF, 0xFF,  // mov r8, -1
                       0x45, 0x31, 0xC9,                      // xor r9d, r9d
                       0xB8, 0x09, 0x00, 0x00, 0x00});        // mov eax, 9 (mmap)
        set_os_num(SYS_MMAP);
        emit_os_call(c);
        emit_bytes(c, {0x5E,                                      // pop rsi
                       0x48, 0xC7, 0xC1, 0x01, 0xF0, 0xFF, 0xFF,  // mov rcx, -4095
                       0x48, 0x39, 0xC8});                        // cmp rax, rcx
        emit_jcc_label(c, fixups, 0x83, fatal);                   // jae fatal: an error code
        emit_load_thread_state_reg(c, fixups, X86_RDX);
        emit_bytes(c, {0x48, 0x89, 0x02,         // mov [rdx], rax: cur
                       0x48, 0x01, 0xF0,         // add rax, rsi
                       0x48, 0x89, 0x42, 0x08,   // mov [rdx+8], rax: limit
                       0x48, 0xFF, 0x42, 0x58}); // inc qword [rdx+0x58]: epoch
        emit_spin_unlock(c, X86_RDX);
        emit_bytes(c, {0x41, 0x5B,   // pop r11
                       0x41, 0x5A,   // pop r10
                       0x41, 0x59,   // pop r9
                       0x41, 0x58,   // pop r8
                       0x5A,         // pop rdx
                       0x5E,         // pop rsi
                       0x5F});       // pop rdi
        emit_jmp_label(c, fixups, start);
    }

    place_label(c, labels, fatal);
    RuntimeMessage m = runtime_message(RuntimeMessageKey::MSG_OUT_OF_MEMORY);
    emit_fatal_exit(c, labels, fixups, m.offset, m.length);
}
