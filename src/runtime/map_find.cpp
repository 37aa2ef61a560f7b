// Linear key search of a Map[string,int]: lengths first, then bytes, in
// insertion order.
#include "runtime/runtime.h"

void emit_rt_map_find(ByteBuf& c, std::vector<int64_t>& labels, std::vector<Fixup>& fixups) {
    Label next = new_label(labels);
    Label compare = new_label(labels);
    Label found = new_label(labels);
    Label step = new_label(labels);
    Label missing = new_label(labels);
    emit_bytes(c, {0x41, 0x54,          // push r12
                   0x4C, 0x8B, 0x17,    // mov r10, [rdi]: count
                   0x45, 0x31, 0xDB});  // xor r11d, r11d: index
    place_label(c, labels, next);
    emit_bytes(c, {0x4D, 0x39, 0xD3});         // cmp r11, r10
    emit_jcc_label(c, fixups, 0x83, missing);  // jae missing
    emit_bytes(c, {0x4C, 0x89, 0xD9,                // mov rcx, r11
                   0x48, 0xC1, 0xE1, 0x04,          // shl rcx, 4
                   0x48, 0xF7, 0xD9,                // neg rcx
                   0x48, 0x8B, 0x4C, 0x0F, 0xF8,    // mov rcx, [rdi+rcx-8]: the entry's key
                   0x48, 0x8B, 0x41, 0x08,          // mov rax, [rcx+8]: its length
                   0x48, 0x3B, 0x46, 0x08});        // cmp rax, [rsi+8]
    emit_jcc_label(c, fixups, 0x85, step);          // jne step
    emit_bytes(c, {0x4C, 0x8B, 0x01,   // mov r8, [rcx]: its bytes
                   0x4C, 0x8B, 0x0E,   // mov r9, [rsi]: the search key's bytes
                   0x31, 0xD2});       // xor edx, edx
    place_label(c, labels, compare);
    emit_bytes(c, {0x48, 0x39, 0xC2});         // cmp rdx, rax
    emit_jcc_label(c, fixups, 0x84, found);    // je found
    emit_bytes(c, {0x45, 0x8A, 0x24, 0x10,     // mov r12b, [r8+rdx]
                   0x45, 0x3A, 0x24, 0x11});   // cmp r12b, [r9+rdx]
    emit_jcc_label(c, fixups, 0x85, step);     // jne step
    emit_bytes(c, {0x48, 0xFF, 0xC2});         // inc rdx
    emit_jmp_label(c, fixups, compare);
    place_label(c, labels, found);
    emit_bytes(c, {0x4C, 0x89, 0xD8,   // mov rax, r11
                   0x41, 0x5C,         // pop r12
                   0xC3});             // ret
    place_label(c, labels, step);
    emit_bytes(c, {0x49, 0xFF, 0xC3});  // inc r11
    emit_jmp_label(c, fixups, next);
    place_label(c, labels, missing);
    emit_bytes(c, {0x48, 0xC7, 0xC0, 0xFF, 0xFF, 0xFF, 0xFF,  // mov rax, -1
                   0x41, 0x5C,                                // pop r12
                   0xC3});                                    // ret
}
