// The entry routine of a bare-metal image.  The boot sector jumps here in
// long mode with interrupts off, the first 16 MiB identity-mapped and the
// stack at 0xF00000; nothing else is set up.  There are no arguments, and no
// loader zero-fills the heap or maps anything, so the routine does both
// itself before it calls main; main's result goes to the exit port.  The OS
// service routine follows it.
#include "runtime/runtime.h"

#include "base/base.h"
#include "codegen/codegen.h"
#include "os/os.h"

// Page tables of the boot sector lie inside the mmio window (0x1000-0x4FFF);
// a program that uses the window gets new ones here, just above the stack.
static constexpr int64_t BARE_PAGE_TABLES = 0xF00000;

// The same identity map of the first 16 MiB in eight 2 MiB pages, moved out
// of the window, and the window cleared as a fresh mapping would be.
static void emit_move_page_tables(ByteBuf& code) {
    emit_bytes(code, {
        0xBF, 0x00, 0x00, 0xF0, 0x00,  // mov edi, BARE_PAGE_TABLES
        0xB9, 0x00, 0x06, 0x00, 0x00,  // mov ecx, 0x600 (three pages of qwords)
        0x31, 0xC0,                    // xor eax, eax
        0xF3, 0x48, 0xAB,              // rep stosq
        0xC7, 0x04, 0x25, 0x00, 0x00, 0xF0, 0x00, 0x03, 0x10, 0xF0, 0x00,  // mov dword [0xF00000], 0xF01003
        0xC7, 0x04, 0x25, 0x00, 0x10, 0xF0, 0x00, 0x03, 0x20, 0xF0, 0x00,  // mov dword [0xF01000], 0xF02003
        0xBF, 0x00, 0x20, 0xF0, 0x00,  // mov edi, 0xF02000
        0xB8, 0x83, 0x00, 0x00, 0x00,  // mov eax, 0x83 (present, writable, 2 MiB)
        0xB9, 0x08, 0x00, 0x00, 0x00,  // mov ecx, 8
        0x48, 0xAB,                    // next: stosq
        0x48, 0x05, 0x00, 0x00, 0x20, 0x00,  // add rax, 0x200000
        0xE2, 0xF6,                    // loop next
        0xB8, 0x00, 0x00, 0xF0, 0x00,  // mov eax, BARE_PAGE_TABLES
        0x0F, 0x22, 0xD8,              // mov cr3, rax
        0xBF, 0x00, 0x10, 0x00, 0x00,  // mov edi, MMIO_WINDOW_BASE
        0xB9, 0x00, 0x08, 0x00, 0x00,  // mov ecx, MMIO_WINDOW_SIZE / 8
        0x31, 0xC0,                    // xor eax, eax
        0xF3, 0x48, 0xAB,              // rep stosq
    });
    static_assert(BARE_PAGE_TABLES == 0xF00000 && MMIO_WINDOW_BASE == 0x1000 && MMIO_WINDOW_SIZE == 0x4000);
}

void emit_bare_entry(ByteBuf& code, std::vector<Fixup>& fixups, Label entry_label, std::vector<int64_t>& labels) {
    // GS base := the StaticDesk GsBlock, so the stack limit is gs:[8] as on
    // Linux; the base the BIOS left behind is not to be trusted.
    emit_rip_data(code, fixups, {0x48, 0x8D, 0x05}, DESK_GS_OFF);  // lea rax, [GsBlock]
    emit_bytes(code, {
        0x48, 0x89, 0xC2,              // mov rdx, rax
        0x48, 0xC1, 0xEA, 0x20,        // shr rdx, 32
        0xB9, 0x01, 0x01, 0x00, 0xC0,  // mov ecx, 0xC0000101 (IA32_GS_BASE)
        0x0F, 0x30,                    // wrmsr
    });
    emit_bytes(code, {
        0x48, 0x89, 0xE0,                                      // mov rax, rsp
        0x48, 0x2D, 0x00, 0x00, 0x70, 0x00,                    // sub rax, STACK_LIMIT_GAP
        0x65, 0x48, 0x89, 0x04, 0x25, 0x08, 0x00, 0x00, 0x00,  // mov gs:[8], rax
    });
    // The main heap: zero bytes from the bump pointer to the limit, as the
    // zero-filled tail of an ELF data segment would be.
    emit_rip_data(code, fixups, {0x48, 0x8B, 0x3D}, DESK_HEAP_CUR_OFF);    // mov rdi, [heap cur]
    emit_rip_data(code, fixups, {0x48, 0x8B, 0x0D}, DESK_HEAP_LIMIT_OFF);  // mov rcx, [heap limit]
    emit_bytes(code, {
        0x48, 0x29, 0xF9,        // sub rcx, rdi
        0x48, 0xC1, 0xE9, 0x03,  // shr rcx, 3
        0x31, 0xC0,              // xor eax, eax
        0xF3, 0x48, 0xAB,        // rep stosq
    });
    if (program_shape.USES_MMIO) emit_move_page_tables(code);

    emit_call_label(code, fixups, entry_label);
    emit_bytes(code, {0x48, 0x89, 0xC7});  // mov rdi, rax: main's result, its low byte the status
    emit_bare_exit_status(code);
    emit_bare_service_routine(code, labels, fixups);
}
