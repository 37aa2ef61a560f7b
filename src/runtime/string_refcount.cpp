// Reference counts of StringObjects and share counts of their backing
// buffers.  Both change only by locked read-modify-write instructions:
// strings that share one buffer may die in different threads, and neither
// count may lose an update.
#include "runtime/runtime.h"

void emit_rt_retain(ByteBuf& c, std::vector<int64_t>& labels, std::vector<Fixup>& fixups) {
    Label done = new_label(labels);
    emit_bytes(c, {0x48, 0x85, 0xFF});              // test rdi, rdi
    emit_jcc_label(c, fixups, 0x84, done);          // je done
    emit_bytes(c, {0x48, 0x83, 0x7F, 0x20, 0x00});  // cmp qword [rdi+32], 0: counted?
    emit_jcc_label(c, fixups, 0x85, done);          // jne done: static or freed
    emit_bytes(c, {0xF0, 0x48, 0xFF, 0x47, 0x18});  // lock inc qword [rdi+24]
    place_label(c, labels, done);
    emit_bytes(c, {0xC3});  // ret
}

void emit_rt_release(ByteBuf& c, std::vector<int64_t>& labels, std::vector<Fixup>& fixups) {
    Label done = new_label(labels);
    emit_bytes(c, {0x48, 0x8B, 0x0F,                          // mov rcx, [rdi]
                   0x48, 0xC7, 0x07, 0x00, 0x00, 0x00, 0x00,  // mov qword [rdi], 0
                   0x48, 0x85, 0xC9});                        // test rcx, rcx
    emit_jcc_label(c, fixups, 0x84, done);                    // je done
    emit_bytes(c, {0x48, 0x83, 0x79, 0x20, 0x00});            // cmp qword [rcx+32], 0
    emit_jcc_label(c, fixups, 0x85, done);                    // jne done: static or freed
    emit_bytes(c, {0xF0, 0x48, 0xFF, 0x49, 0x18});            // lock dec qword [rcx+24]
    emit_jcc_label(c, fixups, 0x85, done);                    // jne done: other references remain
    emit_bytes(c, {0x48, 0x8B, 0x51, 0x10,                          // mov rdx, [rcx+16]: backing
                   0x48, 0xC7, 0x01, 0x00, 0x00, 0x00, 0x00,        // mov qword [rcx], 0: data
                   0x48, 0xC7, 0x41, 0x08, 0x00, 0x00, 0x00, 0x00,  // mov qword [rcx+8], 0: length
                   0x48, 0xC7, 0x41, 0x20, 0x02, 0x00, 0x00, 0x00,  // mov qword [rcx+32], 2: freed
                   0x48, 0xC7, 0x41, 0xF8, 0xFF, 0xFF, 0xFF, 0xFF,  // mov qword [rcx-8], -1: block freed
                   0x48, 0x85, 0xD2});                              // test rdx, rdx
    emit_jcc_label(c, fixups, 0x84, done);                          // je done: no buffer
    emit_bytes(c, {0xF0, 0x48, 0xFF, 0x4A, 0xF8});                  // lock dec qword [rdx-8]: share count
    emit_jcc_label(c, fixups, 0x85, done);                          // jne done: still shared
    emit_bytes(c, {0x48, 0xC7, 0x42, 0xF8, 0xFF, 0xFF, 0xFF, 0xFF,  // mov qword [rdx-8], -1: buffer freed
                   0x48, 0x8B, 0x4A, 0xF0,                          // mov rcx, [rdx-16]: block size
                   0x48, 0x83, 0xE9, 0x10,                          // sub rcx, 16: payload bytes
                   0x48, 0x83, 0xF9, 0x08});                        // cmp rcx, 8
    emit_jcc_label(c, fixups, 0x82, done);                          // jb done
    emit_bytes(c, {0x48, 0xC7, 0x02, 0x00, 0x00, 0x00, 0x00,        // mov qword [rdx], 0
                   0x48, 0x83, 0xF9, 0x10});                        // cmp rcx, 16
    emit_jcc_label(c, fixups, 0x82, done);                          // jb done
    emit_bytes(c, {0x48, 0xC7, 0x42, 0x08, 0x00, 0x00, 0x00, 0x00});  // mov qword [rdx+8], 0
    place_label(c, labels, done);
    emit_bytes(c, {0xC3});  // ret
}

void emit_rt_retain_backing(ByteBuf& c, std::vector<int64_t>& labels, std::vector<Fixup>& fixups) {
    Label done = new_label(labels);
    emit_bytes(c, {0x48, 0x8B, 0x4F, 0x10,   // mov rcx, [rdi+16]: backing
                   0x48, 0x85, 0xC9});       // test rcx, rcx
    emit_jcc_label(c, fixups, 0x84, done);   // je done
    emit_bytes(c, {0xF0, 0x48, 0xFF, 0x41, 0xF8});  // lock inc qword [rcx-8]: share count
    place_label(c, labels, done);
    emit_bytes(c, {0xC3});  // ret
}

void emit_set_backing_field(ByteBuf& c, int64_t reg) {
    if (reg < 0) {
        emit_bytes(c, {0x48, 0xC7, 0x40, 0x10, 0x00, 0x00, 0x00, 0x00});  // mov qword [rax+16], 0
        return;
    }
    emit_bytes(c, {reg >= 8 ? 0x4C : 0x48, 0x89, 0x40 + (reg & 7) * 8, 0x10});  // mov [rax+16], reg
}

void emit_init_refcount(ByteBuf& c) {
    emit_bytes(c, {0x48, 0xC7, 0x40, 0x18, 0x01, 0x00, 0x00, 0x00,   // mov qword [rax+24], 1: one reference
                   0x48, 0xC7, 0x40, 0x20, 0x00, 0x00, 0x00, 0x00});  // mov qword [rax+32], 0: counted
}
