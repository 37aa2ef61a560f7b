// Accounted live and peak bytes per thread, and freeing an owned value by
// its ObjectKind: the block is marked freed and its counted size subtracted.
#include "runtime/runtime.h"

void emit_rt_mem_account(ByteBuf& c, std::vector<int64_t>& labels, std::vector<Fixup>& fixups) {
    Label positive = new_label(labels);
    Label no_peak = new_label(labels);
    emit_lir_push(c, X86_RAX);
    emit_lir_push(c, X86_RDX);
    emit_load_thread_state_reg(c, fixups, X86_RDX);
    emit_lir_memld(c, X86_RAX, X86_RDX, HEAP_LIVE_OFF);
    emit_bytes(c, {0x48, 0x01, 0xF8,   // add rax, rdi
                   0x48, 0x85, 0xC0});  // test rax, rax
    emit_lir_jcc(c, fixups, CC_JG, positive);
    emit_bytes(c, {0x31, 0xC0});  // xor eax, eax: live never goes below 0
    place_label(c, labels, positive);
    emit_bytes(c, {0x48, 0x89, 0x42, 0x18,   // mov [rdx+0x18], rax: live
                   0x48, 0x3B, 0x42, 0x20});  // cmp rax, [rdx+0x20]: peak
    emit_lir_jcc(c, fixups, CC_JLE, no_peak);
    emit_bytes(c, {0x48, 0x89, 0x42, 0x20});  // mov [rdx+0x20], rax
    place_label(c, labels, no_peak);
    emit_lir_pop(c, X86_RDX);
    emit_lir_pop(c, X86_RAX);
    emit_bytes(c, {0xC3});  // ret
}

void emit_rt_object_size(ByteBuf& c, std::vector<int64_t>& labels, std::vector<Fixup>& fixups) {
    Label not_file = new_label(labels);
    Label done = new_label(labels);
    Label not_buf = new_label(labels);
    Label not_list = new_label(labels);
    emit_bytes(c, {0x83, 0xFE, 0x05});  // cmp esi, 5
    emit_lir_jcc(c, fixups, CC_JNE, not_file);
    emit_lir_movi(c, X86_RAX, 1, 0);  // a file counts one
    emit_bytes(c, {0xC3});            // ret
    place_label(c, labels, not_file);
    emit_lir_memld(c, X86_RAX, X86_RDI, 0);  // the slot word
    emit_bytes(c, {0x83, 0xFE, 0x02});       // cmp esi, 2
    emit_lir_jcc(c, fixups, CC_JB, done);    // byte blocks count their length
    emit_lir_jcc(c, fixups, CC_JNE, not_buf);
    emit_bytes(c, {0x48, 0x83, 0xC0, 0x10,  // add rax, 16
                   0xC3});                  // ret
    place_label(c, labels, not_buf);
    emit_bytes(c, {0x83, 0xFE, 0x03});  // cmp esi, 3
    emit_lir_jcc(c, fixups, CC_JNE, not_list);
    emit_bytes(c, {0x48, 0xC1, 0xE0, 0x03,  // shl rax, 3: 8 per element
                   0x48, 0x83, 0xC0, 0x10,  // add rax, 16
                   0xC3});                  // ret
    place_label(c, labels, not_list);
    emit_lir_memld(c, X86_RAX, X86_RAX, 0);  // the Map's count
    emit_bytes(c, {0x48, 0xC1, 0xE0, 0x04,   // shl rax, 4: 16 per entry
                   0x48, 0x83, 0xC0, 0x10}); // add rax, 16
    place_label(c, labels, done);
    emit_bytes(c, {0xC3});  // ret
}

void emit_rt_account_object(ByteBuf& c, std::vector<Fixup>& fixups) {
    emit_lir_call(c, fixups, runtime_state.labels.object_size);
    emit_lir_mov(c, X86_RDI, X86_RAX);
    emit_jmp_label(c, fixups, runtime_state.labels.mem_account);
}

void emit_object_block_ptr(ByteBuf& c, std::vector<int64_t>& labels, std::vector<Fixup>& fixups) {
    Label other = new_label(labels);
    Label done = new_label(labels);
    emit_bytes(c, {0x83, 0xFE, 0x04});  // cmp esi, 4
    emit_lir_jcc(c, fixups, CC_JNE, other);
    emit_lir_memld(c, X86_RAX, X86_RDI, 0);                 // M
    emit_bytes(c, {0x48, 0x2D, 0x08, 0x00, 0x02, 0x00});   // sub rax, 0x20008: the Map block
    emit_jmp_label(c, fixups, done);
    place_label(c, labels, other);
    emit_lir_memld(c, X86_RAX, X86_RDI, LIST_DATA_OFF);  // the data word below the slot
    place_label(c, labels, done);
}

void emit_rt_free_by_kind(ByteBuf& c, std::vector<int64_t>& labels, std::vector<Fixup>& fixups) {
    Label not_file = new_label(labels);
    Label no_block = new_label(labels);
    emit_bytes(c, {0x83, 0xFE, 0x05});  // cmp esi, 5
    emit_lir_jcc(c, fixups, CC_JNE, not_file);
    emit_jmp_label(c, fixups, runtime_state.labels.file_close_or_die);
    place_label(c, labels, not_file);
    emit_lir_push(c, X86_RAX);
    emit_object_block_ptr(c, labels, fixups);
    emit_bytes(c, {0x48, 0x85, 0xC0});  // test rax, rax
    emit_lir_jcc(c, fixups, CC_JE, no_block);
    emit_bytes(c, {0x48, 0xC7, 0x40, 0xF8, 0xFF, 0xFF, 0xFF, 0xFF});  // mov qword [rax-8], -1: freed
    place_label(c, labels, no_block);
    emit_lir_pop(c, X86_RAX);
    emit_lir_call(c, fixups, runtime_state.labels.object_size);
    emit_bytes(c, {0x48, 0xF7, 0xD8});  // neg rax
    emit_lir_mov(c, X86_RDI, X86_RAX);
    emit_jmp_label(c, fixups, runtime_state.labels.mem_account);
}
