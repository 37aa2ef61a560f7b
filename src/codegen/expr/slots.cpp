// Variable slots: where a SlotCode's value lives (frame word, global in the
// data image, frame word holding the storage address, or r13) and the small
// emitters that load, store and address a variable by its class.
#include "codegen/codegen.h"

#include "base/base.h"

// Holds the loop register cache, which cached_register reads on every plain variable load and
// store.
CodegenState codegen_state;

// The r13 slot is a single negative code, so its slot_index is never a valid frame index and
// frame_slot_offset rejects it.
bool is_r13_slot(int64_t slot) { return slot == -R13_SLOT; }
// A slot code keeps its index above 1024, so slot 3072 has index 3.
int64_t slot_index(int64_t slot) { return slot / 1024; }
// Every index from INDIRECT_SLOT_FIRST upward is indirect, so an indirect slot is never treated as
// a plain frame word.
bool is_indirect_slot(int64_t slot) { return slot_index(slot) >= INDIRECT_SLOT_FIRST; }

// Index i is the frame word at rbp - 8*(i+1); index 3 gives -32.
int64_t frame_slot_offset(int64_t slot) {
    if (is_r13_slot(slot)) die("veskc: internal: r13 slot used as a frame slot");
    return -8 * (slot_index(slot) + 1);
}

// Indirect indices count their frame words from INDIRECT_SLOT_FIRST, so the first one lands at rbp
// - 8.
int64_t indirect_slot_offset(int64_t slot) { return -8 * (slot_index(slot) - INDIRECT_SLOT_FIRST + 1); }

int64_t slot_disp_any(int64_t slot) {
    return is_indirect_slot(slot) ? indirect_slot_offset(slot) : frame_slot_offset(slot);
}

// Maps a global slot to its byte offset in the data image, ending the run on an index outside
// GLOBAL_OFFSETS.
int64_t global_slot_entry(int64_t slot) {
    int64_t g = slot_index(slot) - GLOBAL_SLOT_FIRST;
    if (g < 0 || g >= int64_t(program_tables.GLOBAL_OFFSETS.size())) die("veskc: unknown global slot");
    return program_tables.GLOBAL_OFFSETS[size_t(g)];
}

// The 32 forms always use a disp32, so these emitters have the same length whatever the offset.
void emit_frame_store_rax(ByteBuf& code, int64_t disp) { emit_lir_memst32(code, X86_RAX, X86_RBP, disp); }
void emit_frame_load_rax(ByteBuf& code, int64_t disp) { emit_lir_memld32(code, X86_RAX, X86_RBP, disp); }
void emit_frame_addr_rax(ByteBuf& code, int64_t disp) { emit_lir_lea(code, X86_RAX, X86_RBP, disp); }
void emit_frame_addr_rdi(ByteBuf& code, int64_t disp) { emit_lir_lea(code, X86_RDI, X86_RBP, disp); }
void emit_frame_addr_rcx(ByteBuf& code, int64_t disp) { emit_lir_lea(code, X86_RCX, X86_RBP, disp); }
void emit_frame_addr_rsi(ByteBuf& code, int64_t disp) { emit_lir_lea(code, X86_RSI, X86_RBP, disp); }
void emit_rcx_load_rax(ByteBuf& code, int64_t disp) { emit_lir_memld32(code, X86_RAX, X86_RCX, disp); }
void emit_rcx_store_rax(ByteBuf& code, int64_t disp) { emit_lir_memst32(code, X86_RAX, X86_RCX, disp); }

void emit_rip_data(ByteBuf& code, std::vector<Fixup>& fixups, std::initializer_list<int64_t> opcode,
                   int64_t data_offset) {
    emit_bytes(code, opcode);
    // The fixup position is taken after the opcode, at the disp32 field; the patch counts from the
    // field's end, so no immediate may follow it.
    add_fixup(fixups, int64_t(code.size()), FIXUP_DATA_REL32, data_offset);
    emit_u32(code, 0);
}

// Which register holds the variable: 13, 12, or 0 for its frame word.
static int64_t cached_register(int64_t slot) {
    const LoopRegCache& c = codegen_state.reg_cache;
    // The loop cache is checked before the fixed r13 slot, so a cached variable is served from its
    // register.
    if (c.on == 1 && slot == c.r13_slot) return 13;
    if (c.on == 1 && slot == c.r12_slot) return 12;
    if (is_r13_slot(slot)) return 13;
    return 0;
}

void emit_load_rax_var(ByteBuf& code, int64_t slot) {
    switch (cached_register(slot)) {
    case 13: emit_bytes(code, {0x4C, 0x89, 0xE8}); return;  // mov rax, r13
    case 12: emit_bytes(code, {0x4C, 0x89, 0xE0}); return;  // mov rax, r12
    }
    // This always uses a disp32, so the frame form is 7 bytes.
    emit_bytes(code, {0x48, 0x8B, 0x85});  // mov rax, [rbp+d32]
    emit_u32(code, frame_slot_offset(slot));
}

void emit_store_rax_var(ByteBuf& code, int64_t slot) {
    switch (cached_register(slot)) {
    case 13: emit_bytes(code, {0x49, 0x89, 0xC5}); return;  // mov r13, rax
    case 12: emit_bytes(code, {0x49, 0x89, 0xC4}); return;  // mov r12, rax
    }
    emit_bytes(code, {0x48, 0x89, 0x85});  // mov [rbp+d32], rax
    emit_u32(code, frame_slot_offset(slot));
}

void emit_load_var_rax(ByteBuf& code, std::vector<Fixup>& fixups, int64_t slot) {
    if (is_indirect_slot(slot)) {
        // The frame word holds the address, so loading it clobbers rcx before the value reaches
        // rax.
        emit_lir_memld32(code, X86_RCX, X86_RBP, indirect_slot_offset(slot));
        emit_lir_memld(code, X86_RAX, X86_RCX, 0);
        return;
    }
    if (is_global_slot(slot)) {
        emit_rip_data(code, fixups, {0x48, 0x8B, 0x05}, global_slot_entry(slot));  // mov rax, [rip+d]
        return;
    }
    emit_load_rax_var(code, slot);
}

void emit_store_var_result(ByteBuf& code, std::vector<Fixup>& fixups, int64_t slot) {
    (void)fixups;
    // An f64 result is in xmm0, not rax, and it is stored without the register cache.
    if (type_base(slot) == TC_F64) {
        if (is_indirect_slot(slot)) {
            emit_lir_memld32(code, X86_RCX, X86_RBP, indirect_slot_offset(slot));
            emit_bytes(code, {0xF2, 0x0F, 0x11, 0x01});  // movsd [rcx], xmm0
        } else {
            emit_bytes(code, {0xF2, 0x0F, 0x11, 0x85});  // movsd [rbp+d32], xmm0
            emit_u32(code, frame_slot_offset(slot));
        }
        return;
    }
    if (is_indirect_slot(slot)) {
        emit_lir_memld32(code, X86_RCX, X86_RBP, indirect_slot_offset(slot));
        emit_lir_memst(code, X86_RAX, X86_RCX, 0);
        return;
    }
    emit_store_rax_var(code, slot);
}

void emit_var_storage_rcx(ByteBuf& code, std::vector<Fixup>& fixups, int64_t slot) {
    // r13 is checked first because frame_slot_offset would end the run for that slot.
    if (is_r13_slot(slot)) {
        emit_bytes(code, {0x4C, 0x89, 0xE9});  // mov rcx, r13
    } else if (is_indirect_slot(slot)) {
        emit_lir_memld32(code, X86_RCX, X86_RBP, indirect_slot_offset(slot));
    } else if (is_global_slot(slot)) {
        emit_rip_data(code, fixups, {0x48, 0x8D, 0x0D}, global_slot_entry(slot));  // lea rcx, [rip+d]
    } else {
        emit_frame_addr_rcx(code, frame_slot_offset(slot));
    }
}

void emit_var_storage_rdi(ByteBuf& code, std::vector<Fixup>& fixups, int64_t slot) {
    // There is no r13 case here, so an r13 slot reaches frame_slot_offset and ends the run.
    if (is_indirect_slot(slot)) {
        emit_lir_memld32(code, X86_RDI, X86_RBP, indirect_slot_offset(slot));
    } else if (is_global_slot(slot)) {
        emit_rip_data(code, fixups, {0x48, 0x8D, 0x3D}, global_slot_entry(slot));  // lea rdi, [rip+d]
    } else {
        emit_frame_addr_rdi(code, frame_slot_offset(slot));
    }
}
