// Arena marks: a block or function records {cur, epoch} on entry and calls a
// rewind on exit; when everything laid since the mark is freed and the heap
// is still bumping in the same region, cur goes back to the mark.
#include "runtime/runtime.h"

void emit_rt_arena_rewind(ByteBuf& c, std::vector<int64_t>& labels, std::vector<Fixup>& fixups, int64_t flag) {
    bool locked = flag == 0;
    Label walk = new_label(labels);
    Label rewind = new_label(labels);
    Label done = new_label(labels);
    emit_bytes(c, {0x51,          // push rcx
                   0x52,          // push rdx
                   0x41, 0x50,    // push r8
                   0x41, 0x51});  // push r9
    emit_load_thread_state_reg(c, fixups, X86_R8);
    if (locked) emit_spin_lock(c, labels, fixups, X86_R8);
    emit_bytes(c, {0x49, 0x3B, 0x70, 0x58});  // cmp rsi, [r8+0x58]: the mark's epoch
    emit_jcc_label(c, fixups, 0x85, done);    // jne done
    emit_bytes(c, {0x49, 0x8B, 0x10,          // mov rdx, [r8]: cur
                   0x48, 0x39, 0xFA});        // cmp rdx, rdi
    emit_jcc_label(c, fixups, 0x82, done);    // jb done: the mark lies above cur
    emit_bytes(c, {0x48, 0x89, 0xF9,                       // mov rcx, rdi: p
                   0x41, 0xB9, 0x00, 0x20, 0x00, 0x00});   // mov r9d, ARENA_SCAN_LIMIT
    place_label(c, labels, walk);
    emit_bytes(c, {0x49, 0xFF, 0xC9});              // dec r9
    emit_jcc_label(c, fixups, 0x84, done);          // je done: too many blocks
    emit_bytes(c, {0x48, 0x39, 0xCA});              // cmp rdx, rcx
    emit_jcc_label(c, fixups, 0x84, rewind);        // je rewind: reached cur
    emit_jcc_label(c, fixups, 0x82, done);          // jb done: stepped past cur
    emit_bytes(c, {0x4C, 0x8B, 0x11,                // mov r10, [rcx]: size
                   0x49, 0x83, 0xFA, 0x10});        // cmp r10, 16
    emit_jcc_label(c, fixups, 0x82, done);          // jb done
    emit_bytes(c, {0x41, 0xF6, 0xC2, 0x0F});        // test r10b, 15
    emit_jcc_label(c, fixups, 0x85, done);          // jne done
    emit_bytes(c, {0x48, 0x89, 0xC8,                // mov rax, rcx
                   0x4C, 0x01, 0xD0});              // add rax, r10: q
    emit_jcc_label(c, fixups, 0x82, done);          // jc done
    emit_bytes(c, {0x48, 0x39, 0xC2});              // cmp rdx, rax
    emit_jcc_label(c, fixups, 0x82, done);          // jb done: the block runs past cur
    emit_bytes(c, {0x48, 0x83, 0x79, 0x08, 0xFF});  // cmp qword [rcx+8], -1
    emit_jcc_label(c, fixups, 0x85, done);          // jne done: a block still in use
    emit_bytes(c, {0x48, 0x89, 0xC1});              // mov rcx, rax
    emit_jmp_label(c, fixups, walk);
    place_label(c, labels, rewind);
    emit_bytes(c, {0x49, 0x89, 0x38});  // mov [r8], rdi: cur := the mark
    place_label(c, labels, done);
    if (locked) emit_spin_unlock(c, X86_R8);
    emit_bytes(c, {0x41, 0x59,  // pop r9
                   0x41, 0x58,  // pop r8
                   0x5A,        // pop rdx
                   0x59,        // pop rcx
                   0xC3});      // ret
}

void emit_rt_arena_pin(ByteBuf& c, std::vector<int64_t>& labels, std::vector<Fixup>& fixups) {
    emit_bytes(c, {0x41, 0x50});  // push r8
    emit_load_thread_state_reg(c, fixups, X86_R8);
    emit_spin_lock(c, labels, fixups, X86_R8);
    emit_bytes(c, {0x49, 0xFF, 0x40, 0x58});  // inc qword [r8+0x58]: epoch
    emit_spin_unlock(c, X86_R8);
    emit_bytes(c, {0x41, 0x58,  // pop r8
                   0xC3});      // ret
}
