// Storage of growable sequences (List[T] and Buf share one layout: the length
// at the slot, the data block one word below; the block starts with its
// capacity).  Growth doubles the capacity and leaves the old block live, so
// views into it stay valid and arena rewinds stop at it.
#include "runtime/runtime.h"

namespace {

// rax := alloc(rcx elements of r10 bytes behind the capacity word).
void emit_alloc_elements(ByteBuf& c, std::vector<Fixup>& fixups) {
    emit_bytes(c, {0x48, 0x89, 0xCF,          // mov rdi, rcx
                   0x49, 0x0F, 0xAF, 0xFA,    // imul rdi, r10
                   0x48, 0x83, 0xC7, 0x08});  // add rdi, 8
    emit_call_label(c, fixups, runtime_state.labels.alloc);
}

}  // namespace

void emit_rt_list_push_slot(ByteBuf& c, std::vector<int64_t>& labels, std::vector<Fixup>& fixups) {
    Label grow = new_label(labels);
    Label room = new_label(labels);
    emit_bytes(c, {0x49, 0x89, 0xF8,         // mov r8, rdi: slot
                   0x49, 0x89, 0xF1,         // mov r9, rsi: element size
                   0x48, 0x8B, 0x0F,         // mov rcx, [rdi]: length
                   0x48, 0x8B, 0x47, 0xF8,   // mov rax, [rdi-8]: block
                   0x48, 0x85, 0xC0});       // test rax, rax
    emit_jcc_label(c, fixups, 0x84, grow);   // je grow
    emit_bytes(c, {0x48, 0x3B, 0x08});       // cmp rcx, [rax]: capacity
    emit_jcc_label(c, fixups, 0x82, room);   // jb room
    place_label(c, labels, grow);
    emit_bytes(c, {0x41, 0x50,   // push r8
                   0x41, 0x51,   // push r9
                   0x51});       // push rcx
    emit_call_label(c, fixups, runtime_state.labels.list_grow);
    emit_bytes(c, {0x59,         // pop rcx
                   0x41, 0x59,   // pop r9
                   0x41, 0x58}); // pop r8
    place_label(c, labels, room);
    emit_bytes(c, {0x48, 0x89, 0xC8,         // mov rax, rcx
                   0x49, 0x0F, 0xAF, 0xC1,   // imul rax, r9
                   0x49, 0x03, 0x40, 0xF8,   // add rax, [r8-8]
                   0x48, 0x83, 0xC0, 0x08,   // add rax, 8: past the capacity word
                   0x48, 0xFF, 0xC1,         // inc rcx
                   0x49, 0x89, 0x08,         // mov [r8], rcx: length + 1
                   0xC3});                   // ret
}

void emit_rt_list_grow(ByteBuf& c, std::vector<int64_t>& labels, std::vector<Fixup>& fixups) {
    Label sized = new_label(labels);
    Label store = new_label(labels);
    emit_bytes(c, {0x49, 0x89, 0xF9,               // mov r9, rdi: slot
                   0x49, 0x89, 0xF2,               // mov r10, rsi: element size
                   0x48, 0x8B, 0x47, 0xF8,         // mov rax, [rdi-8]: old block
                   0xB9, 0x08, 0x00, 0x00, 0x00,   // mov ecx, 8: the first capacity
                   0x48, 0x85, 0xC0});             // test rax, rax
    emit_jcc_label(c, fixups, 0x84, sized);        // je sized
    emit_bytes(c, {0x48, 0x8B, 0x08,               // mov rcx, [rax]
                   0x48, 0x01, 0xC9});             // add rcx, rcx: twice the capacity
    place_label(c, labels, sized);
    emit_bytes(c, {0x41, 0x51,                // push r9
                   0x41, 0x52,                // push r10
                   0x51});                    // push rcx
    emit_alloc_elements(c, fixups);
    emit_bytes(c, {0x59,                      // pop rcx
                   0x41, 0x5A,                // pop r10
                   0x41, 0x59,                // pop r9
                   0x48, 0x89, 0x08,          // mov [rax], rcx: capacity
                   0x49, 0x8B, 0x71, 0xF8,    // mov rsi, [r9-8]: old block
                   0x48, 0x85, 0xF6});        // test rsi, rsi
    emit_jcc_label(c, fixups, 0x84, store);   // je store
    emit_bytes(c, {0x49, 0x8B, 0x09,          // mov rcx, [r9]: length
                   0x49, 0x0F, 0xAF, 0xCA,    // imul rcx, r10: bytes
                   0x48, 0x83, 0xC6, 0x08,    // add rsi, 8
                   0x48, 0x8D, 0x78, 0x08,    // lea rdi, [rax+8]
                   0xF3, 0xA4});              // rep movsb
    place_label(c, labels, store);
    emit_bytes(c, {0x49, 0x89, 0x41, 0xF8,    // mov [r9-8], rax: the new block
                   0xC3});                    // ret
}

void emit_rt_list_copy(ByteBuf& c, std::vector<int64_t>& labels, std::vector<Fixup>& fixups) {
    Label nonempty = new_label(labels);
    emit_bytes(c, {0x49, 0x89, 0xF8,         // mov r8, rdi: destination
                   0x49, 0x89, 0xF1,         // mov r9, rsi: source
                   0x49, 0x89, 0xD2,         // mov r10, rdx: element size
                   0x48, 0x8B, 0x0E,         // mov rcx, [rsi]: length
                   0x48, 0x89, 0x0F,         // mov [rdi], rcx
                   0x48, 0x85, 0xC9});       // test rcx, rcx
    emit_jcc_label(c, fixups, 0x85, nonempty);  // jne nonempty
    emit_bytes(c, {0x48, 0xC7, 0x47, 0xF8, 0x00, 0x00, 0x00, 0x00,  // mov qword [rdi-8], 0: no block
                   0xC3});                                          // ret
    place_label(c, labels, nonempty);
    emit_bytes(c, {0x41, 0x50,                // push r8
                   0x41, 0x51,                // push r9
                   0x41, 0x52,                // push r10
                   0x51});                    // push rcx
    emit_alloc_elements(c, fixups);
    emit_bytes(c, {0x59,                      // pop rcx
                   0x41, 0x5A,                // pop r10
                   0x41, 0x59,                // pop r9
                   0x41, 0x58,                // pop r8
                   0x48, 0x89, 0x08,          // mov [rax], rcx: capacity = length
                   0x49, 0x8B, 0x71, 0xF8,    // mov rsi, [r9-8]
                   0x48, 0x83, 0xC6, 0x08,    // add rsi, 8
                   0x48, 0x8D, 0x78, 0x08,    // lea rdi, [rax+8]
                   0x49, 0x0F, 0xAF, 0xCA,    // imul rcx, r10
                   0xF3, 0xA4,                // rep movsb
                   0x49, 0x89, 0x40, 0xF8,    // mov [r8-8], rax
                   0xC3});                    // ret
}

void emit_rt_buf_append_bytes(ByteBuf& c, std::vector<int64_t>& labels, std::vector<Fixup>& fixups) {
    Label loop = new_label(labels);
    Label done = new_label(labels);
    emit_bytes(c, {0x41, 0x54,           // push r12
                   0x41, 0x55,           // push r13
                   0x41, 0x56,           // push r14
                   0x49, 0x89, 0xFC,     // mov r12, rdi: Buf slot
                   0x49, 0x89, 0xF5,     // mov r13, rsi: string
                   0x45, 0x31, 0xF6});   // xor r14d, r14d
    place_label(c, labels, loop);
    emit_bytes(c, {0x4D, 0x3B, 0x75, 0x08});  // cmp r14, [r13+8]: length, read every pass
    emit_jcc_label(c, fixups, 0x83, done);    // jae done
    emit_bytes(c, {0x49, 0x8B, 0x45, 0x00,          // mov rax, [r13]: data
                   0x42, 0x0F, 0xB6, 0x04, 0x30,    // movzx eax, byte [rax+r14]
                   0x50,                            // push rax
                   0x4C, 0x89, 0xE7,                // mov rdi, r12
                   0xBE, 0x01, 0x00, 0x00, 0x00});  // mov esi, 1
    emit_call_label(c, fixups, runtime_state.labels.list_push_slot);
    emit_bytes(c, {0x59,               // pop rcx
                   0x88, 0x08,         // mov [rax], cl
                   0x49, 0xFF, 0xC6}); // inc r14
    emit_jmp_label(c, fixups, loop);
    place_label(c, labels, done);
    emit_bytes(c, {0x41, 0x5E,   // pop r14
                   0x41, 0x5D,   // pop r13
                   0x41, 0x5C,   // pop r12
                   0xC3});       // ret
}
