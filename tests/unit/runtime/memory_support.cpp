/*
 * Builds and runs test images for the memory routines. create_memory_labels must run before any
 * test code calls a routine's label; start_memory_image does this and then installs the main
 * thread state. After the test's own code, finish_memory_image ends that code with exit status 0
 * and then emits every routine at its label, so test code never falls through into a routine body.
 * The remaining helpers hand-encode x86-64 instructions. Their RIP-relative rel32 fields are left
 * zero, and a FIXUP_DATA_REL32 patches each one to reach a data offset.
 */
#include "memory_support.h"

#include "os/os.h"

namespace {

// Encodes mov [rip+rel32], reg. The prefix is REX.W (0x48), or 0x4C to add REX.R for r8 to r15.
// The ModRM byte uses mod 00 and rm 101 (RIP-relative) and puts the register's low three bits in
// the reg field. For r9 this gives 4C 89 0D followed by the patched rel32.
void emit_store_rip(TestImage& image, int64_t reg, int64_t data_offset) {
    ByteBuf& c = image.code.code;
    emit_u8(c, reg >= 8 ? 0x4C : 0x48);
    emit_u8(c, 0x89);  // mov [rip + rel32], reg
    emit_u8(c, ((reg & 7) << 3) | 5);
    add_fixup(image.code.fixups, int64_t(c.size()), FIXUP_DATA_REL32, data_offset);
    emit_u32(c, 0);
}

}  // namespace

void create_memory_labels(TestImage& image) {
    RuntimeLabels& l = runtime_state.labels;
    std::vector<int64_t>& labels = image.code.labels;
    // Every label comes from new_label on the image's label vector, so these labels are valid only
    // for this image. file_close_or_die is included here because emit_memory_routines places it.
    for (Label* p : {&l.alloc, &l.map_find, &l.retain, &l.release, &l.retain_backing, &l.mem_account,
                     &l.object_size, &l.account_object, &l.free_by_kind, &l.file_close_or_die, &l.list_push_slot,
                     &l.list_grow, &l.list_copy, &l.arena_rewind_locked, &l.arena_rewind, &l.arena_pin,
                     &l.buf_append_bytes})
        *p = new_label(labels);
}

void emit_memory_routines(TestImage& image) {
    RuntimeLabels& l = runtime_state.labels;
    ByteBuf& c = image.code.code;
    std::vector<int64_t>& labels = image.code.labels;
    std::vector<Fixup>& fx = image.code.fixups;
    // The comma pairs each placement with its emission: the label marks the current end of the
    // code, and the routine's bytes start exactly there.
    place_label(c, labels, l.alloc), emit_rt_alloc(c, labels, fx);
    place_label(c, labels, l.map_find), emit_rt_map_find(c, labels, fx);
    place_label(c, labels, l.retain), emit_rt_retain(c, labels, fx);
    place_label(c, labels, l.release), emit_rt_release(c, labels, fx);
    place_label(c, labels, l.retain_backing), emit_rt_retain_backing(c, labels, fx);
    place_label(c, labels, l.mem_account), emit_rt_mem_account(c, labels, fx);
    place_label(c, labels, l.object_size), emit_rt_object_size(c, labels, fx);
    place_label(c, labels, l.account_object), emit_rt_account_object(c, fx);
    place_label(c, labels, l.free_by_kind), emit_rt_free_by_kind(c, labels, fx);
    // Reaching file_close_or_die only exits the process with status 55, so a test that gets there
    // shows up as exit status 55.
    place_label(c, labels, l.file_close_or_die), emit_test_exit(image, 55);
    place_label(c, labels, l.list_push_slot), emit_rt_list_push_slot(c, labels, fx);
    place_label(c, labels, l.list_grow), emit_rt_list_grow(c, labels, fx);
    place_label(c, labels, l.list_copy), emit_rt_list_copy(c, labels, fx);
    // arena_rewind_locked and arena_rewind come from the same emitter and differ only in its last
    // argument, 0 or 1.
    place_label(c, labels, l.arena_rewind_locked), emit_rt_arena_rewind(c, labels, fx, 0);
    place_label(c, labels, l.arena_rewind), emit_rt_arena_rewind(c, labels, fx, 1);
    place_label(c, labels, l.arena_pin), emit_rt_arena_pin(c, labels, fx);
    place_label(c, labels, l.buf_append_bytes), emit_rt_buf_append_bytes(c, labels, fx);
}

TestImage start_memory_image() {
    TestImage image = new_test_image();
    create_memory_labels(image);
    emit_test_thread_setup(image);
    return image;
}

ProcessResult finish_memory_image(TestImage& image) {
    // The exit goes before the routines so that the test's straight-line code ends before the
    // first routine body.
    emit_test_exit(image, 0);
    emit_memory_routines(image);
    return run_test_image(image);
}

void emit_sentinels(TestImage& image, uint32_t mask) {
    for (int64_t r = 0; r < 16; r++)
        if ((mask & reg_bit(r)) && r != X86_RSP) emit_mov_imm64(image.code.code, r, 0x5E5E000000000000 + 0x1111 * (r + 1));
}

void emit_call_reporting_changes(TestImage& image, Label label) {
    // Two zeroed areas of sixteen words each hold the register values just before and just after
    // the call. Register n is stored at +8n.
    int64_t before = add_test_data_zeros(16 * 8);
    int64_t after = add_test_data_zeros(16 * 8);
    // rsp is stored as well. After the call's ret it matches again unless the routine left the
    // stack unbalanced.
    for (int64_t r = 0; r < 16; r++) emit_store_rip(image, r, before + 8 * r);
    emit_call(image, label);
    for (int64_t r = 0; r < 16; r++) emit_store_rip(image, r, after + 8 * r);
    ByteBuf& c = image.code.code;
    emit_lea_data(image, X86_RSI, before);
    emit_lea_data(image, X86_RDI, after);
    // rax collects the change mask and rcx counts registers from 0 to 15. Both have already been
    // saved in the after snapshot, so overwriting them here is harmless.
    emit_bytes(c, {0x31, 0xC0,    // xor eax, eax
                   0x31, 0xC9});  // xor ecx, ecx
    Label loop = place_new_label(image);
    Label same = new_label(image.code.labels);
    emit_bytes(c, {0x48, 0x8B, 0x14, 0xCE,   // mov rdx, [rsi+rcx*8]
                   0x48, 0x3B, 0x14, 0xCF}); // cmp rdx, [rdi+rcx*8]
    // 0x84 is je: an equal word skips the bts that sets bit rcx in rax.
    emit_jcc_label(c, image.code.fixups, 0x84, same);
    emit_bytes(c, {0x48, 0x0F, 0xAB, 0xC8});  // bts rax, rcx
    place_label(c, image.code.labels, same);
    emit_bytes(c, {0x48, 0xFF, 0xC1,          // inc rcx
                   0x48, 0x83, 0xF9, 0x10});  // cmp rcx, 16
    // 0x85 is jne, which loops until all sixteen words (rcx == 16) have been compared.
    emit_jcc_label(c, image.code.fixups, 0x85, loop);
    emit_test_print_rax(image);
    // Give the routine's results back: every register as it came out.
    for (int64_t r = 0; r < 16; r++) {
        // rsp is not reloaded, since the current stack pointer has to stay as it is. Every other
        // register, rax included, gets back the value the routine returned.
        if (r == X86_RSP) continue;
        ByteBuf& cc = image.code.code;
        emit_u8(cc, r >= 8 ? 0x4C : 0x48);
        emit_u8(cc, 0x8B);  // mov reg, [rip + rel32]
        emit_u8(cc, ((r & 7) << 3) | 5);
        add_fixup(image.code.fixups, int64_t(cc.size()), FIXUP_DATA_REL32, after + 8 * r);
        emit_u32(cc, 0);
    }
}

void emit_imm(TestImage& image, int64_t reg, int64_t value) { emit_mov_imm64(image.code.code, reg, value); }

void emit_heap_word(TestImage& image, int64_t offset) {
    // rax first gets the running thread's state pointer, and then the word at offset inside it.
    emit_load_thread_state_reg(image.code.code, image.code.fixups, X86_RAX);
    emit_load64(image.code.code, X86_RAX, X86_RAX, offset);
}

void emit_load(TestImage& image, int64_t reg, int64_t disp) { emit_load64(image.code.code, X86_RAX, reg, disp); }

void emit_store_qword(TestImage& image, int64_t reg, int64_t disp, int64_t imm32) {
    ByteBuf& c = image.code.code;
    // 0x49 is REX.W plus REX.B for r8 to r15. ModRM mod 10 selects a 32-bit displacement, and the
    // CPU sign-extends the imm32 to 64 bits.
    emit_u8(c, reg >= 8 ? 0x49 : 0x48);
    emit_u8(c, 0xC7);  // mov qword [reg + disp32], imm32
    emit_u8(c, 0x80 | (reg & 7));
    // A base whose low bits are 100 (rsp or r12) needs a SIB byte 0x24. For r12 at -8 storing 1,
    // the encoding is 49 C7 84 24 F8FFFFFF 01000000.
    if ((reg & 7) == X86_RSP) emit_u8(c, 0x24);
    emit_u32(c, disp);
    emit_u32(c, imm32);
}

int64_t add_task_state(TestImage& image) {
    // The 0x80-byte state starts zeroed. The address words are filled in when the image loads.
    int64_t t = add_test_data_zeros(0x80, 16);
    image.address_words.push_back({t + HEAP_PARENT_OFF, DESK_STATE_OFF});
    // The word at +0x68 receives the address of the state itself.
    image.address_words.push_back({t + 0x68, t});
    return t;
}

void emit_enter_state(TestImage& image, int64_t gs_block_offset) {
    ByteBuf& c = image.code.code;
    emit_lea_data(image, X86_RSI, gs_block_offset);
    // rax is set to rsp - 0x700000 (7 MiB), and that value is stored at [rsi+8]. edi selects
    // ARCH_SET_GS, and rsi carries the new GS base.
    emit_bytes(c, {0x48, 0x89, 0xE0,                    // mov rax, rsp
                   0x48, 0x2D, 0x00, 0x00, 0x70, 0x00,  // sub rax, 0x700000
                   0x48, 0x89, 0x46, 0x08,              // mov [rsi+8], rax: stack limit
                   0xBF, 0x01, 0x10, 0x00, 0x00});      // mov edi, 0x1001 (ARCH_SET_GS)
    // Service 158 is arch_prctl on x86-64 Linux.
    emit_os_service(c, 158);                            // arch_prctl
}

void emit_data_word(TestImage& image, int64_t data_offset) {
    ByteBuf& c = image.code.code;
    // Fixed encoding of mov rax, [rip+rel32] (48 8B 05), which only ever loads into rax.
    emit_u8(c, 0x48), emit_u8(c, 0x8B), emit_u8(c, 0x05);  // mov rax, [rip + rel32]
    add_fixup(image.code.fixups, int64_t(c.size()), FIXUP_DATA_REL32, data_offset);
    emit_u32(c, 0);
}
