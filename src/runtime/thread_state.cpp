#include "runtime/runtime.h"

#include "driver/data_image.h"
#include "driver/driver.h"

void emit_load_thread_state(ByteBuf& c, std::vector<Fixup>& fixups, int64_t rex, int64_t modrm) {
    if (mode_flags.TARGET_WINDOWS == 1) {
        // mov reg, gs:[0x28]: the slot the entry routine and task stubs fill.
        for (int64_t b : {int64_t(0x65), rex, int64_t(0x8B), modrm - 1, int64_t(0x25)}) emit_u8(c, b);
        emit_u32(c, 0x28);
        return;
    }
    if (mode_flags.TARGET_BARE == 1) {
        // One thread: mov reg, [rip + GsBlock], the main ThreadState pointer.
        emit_u8(c, rex), emit_u8(c, 0x8B), emit_u8(c, modrm);
        add_fixup(fixups, int64_t(c.size()), FIXUP_DATA_REL32, DESK_GS_OFF);
        emit_u32(c, 0);
        return;
    }
    if (mode_flags.TARGET_MACOS_X64 == 1) {
        int64_t reg = ((modrm >> 3) & 7) + ((rex & 4) ? 8 : 0);
        if (reg != X86_RAX) emit_u8(c, 0x50);  // push rax
        int64_t at = int64_t(c.size());
        emit_u8(c, 0xE8);  // call macos_thread_state_getter (emitted first: no fixup)
        emit_u32(c, runtime_state.STATE_GETTER_OFFSET - (at + 5));
        if (reg != X86_RAX) {
            emit_u8(c, (rex & 4) ? 0x49 : 0x48), emit_u8(c, 0x89), emit_u8(c, 0xC0 | (reg & 7));  // mov reg, rax
            emit_u8(c, 0x58);  // pop rax
        }
        return;
    }
    // mov reg, gs:[0]: the GsBlock's first word.
    for (int64_t b : {int64_t(0x65), rex, int64_t(0x8B), modrm - 1, int64_t(0x25)}) emit_u8(c, b);
    emit_u32(c, 0);
}

void emit_load_thread_state_reg(ByteBuf& c, std::vector<Fixup>& fixups, int64_t reg) {
    emit_load_thread_state(c, fixups, reg >= 8 ? 0x4C : 0x48, (reg & 7) * 8 + 5);
}

void emit_stack_limit_compare(ByteBuf& c, int64_t reg, std::vector<Fixup>& fixups) {
    bool r15 = reg == X86_R15;
    if (mode_flags.TARGET_WINDOWS == 1) {
        // The thread environment block's own stack limit.
        for (int b : {0x65, r15 ? 0x4C : 0x48, 0x3B, r15 ? 0x3C : 0x04, 0x25}) emit_u8(c, b);  // cmp reg, gs:[0x10]
        emit_u32(c, 0x10);
        return;
    }
    if (mode_flags.TARGET_MACOS_X64 == 1) {
        emit_u8(c, reg >= 8 ? 0x4C : 0x48), emit_u8(c, 0x3B), emit_u8(c, (reg & 7) * 8 + 5);  // cmp reg, [rip + limit]
        add_fixup(fixups, int64_t(c.size()), FIXUP_DATA_REL32, DESK_GS_OFF + 8);
        emit_u32(c, 0);
        return;
    }
    for (int b : {0x65, r15 ? 0x4C : 0x48, 0x3B, r15 ? 0x3C : 0x04, 0x25}) emit_u8(c, b);  // cmp reg, gs:[8]
    emit_u32(c, 8);
}
