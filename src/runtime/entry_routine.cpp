// The entry routine: the first code of every image.  It makes the main
// thread's state reachable, records the arguments, calls the program's entry
// function and ends the process with its result.
#include "runtime/runtime.h"

#include "base/base.h"
#include "os/os.h"

static constexpr int64_t JB = 0x82, JE = 0x84;

// An instruction whose last four bytes are the rip-relative displacement of
// a data offset.
static void emit_data_ref(ByteBuf& code, std::vector<Fixup>& fixups, std::initializer_list<int64_t> head,
                          int64_t data_offset) {
    emit_bytes(code, head);
    add_fixup(fixups, int64_t(code.size()), FIXUP_DATA_REL32, data_offset);
    emit_u32(code, 0);
}

// Argument k (1..MAX_PROGRAM_ARGS) becomes static string k-1: its data and
// its length up to the NUL, its pointer in the argument List's elements.
static void emit_argument_block(ByteBuf& code, std::vector<int64_t>& labels, std::vector<Fixup>& fixups,
                                int64_t k, Label skip) {
    Label scan = new_label(labels);
    Label counted = new_label(labels);
    emit_data_ref(code, fixups, {0x48, 0x8b, 0x0d}, DESK_ARGC_OFF);  // mov rcx, [argc]
    emit_bytes(code, {0x48, 0x83, 0xf9, uint8_t(k + 1)});          // cmp rcx, k+1
    emit_jcc_label(code, fixups, JB, skip);
    emit_bytes(code, {0x48, 0x8b, 0x44, 0x24, uint8_t(8 + 8 * k)});  // mov rax, [rsp+8+8k]  argv[k]
    emit_data_ref(code, fixups, {0x48, 0x8d, 0x3d}, DESK_ARG_STRINGS_OFF + STRING_OBJECT_BYTES * (k - 1));  // lea rdi, [string k-1]
    emit_bytes(code, {
        0x48, 0x89, 0x07,  // mov [rdi], rax      data
        0x48, 0x89, 0xc1,  // mov rcx, rax
        0x48, 0x31, 0xd2,  // xor rdx, rdx
    });
    place_label(code, labels, scan);
    emit_bytes(code, {0x80, 0x3c, 0x11, 0x00});  // cmp byte [rcx+rdx], 0
    emit_jcc_label(code, fixups, JE, counted);
    emit_bytes(code, {0x48, 0xff, 0xc2});  // inc rdx
    emit_jmp_label(code, fixups, scan);
    place_label(code, labels, counted);
    emit_bytes(code, {0x48, 0x89, 0x57, 0x08});  // mov [rdi+8], rdx   length
    emit_data_ref(code, fixups, {0x48, 0x8d, 0x0d}, DESK_ARG_PTRS_OFF + 8 * (k - 1));  // lea rcx, [pointer k-1]
    emit_bytes(code, {0x48, 0x89, 0x39});  // mov [rcx], rdi
    if (k == 1) {
        // The List's block is the argv word, so its elements (block + 8)
        // are the four argument pointers.
        emit_data_ref(code, fixups, {0x48, 0x8d, 0x0d}, DESK_ARGS_LIST_OFF - 8);  // lea rcx, [List block word]
        emit_data_ref(code, fixups, {0x48, 0x8d, 0x15}, DESK_ARGV_OFF);           // lea rdx, [argv]
        emit_bytes(code, {
            0x48, 0x89, 0x11,                                // mov [rcx], rdx
            0x48, 0xc7, 0x41, 0x08, 0x01, 0x00, 0x00, 0x00,  // mov qword [rcx+8], 1
        });
    } else {
        emit_data_ref(code, fixups, {0x48, 0x8d, 0x0d}, DESK_ARGS_LIST_OFF);  // lea rcx, [List length]
        emit_bytes(code, {0x48, 0xc7, 0x01, uint8_t(k), 0x00, 0x00, 0x00});  // mov qword [rcx], k
    }
}

void emit_entry_and_os_shims(ByteBuf& code, std::vector<Fixup>& fixups, Label entry_label,
                             std::vector<int64_t>& labels) {
    if (mode_flags.TARGET_BARE) return emit_bare_entry(code, fixups, entry_label, labels);
    if (mode_flags.TARGET_WINDOWS || mode_flags.TARGET_MACOS_X64) {
        die(MSG_ENTRY_NOT_AVAILABLE);
    }
    // GS base := the StaticDesk GsBlock, so gs:[0] is the main ThreadState
    // and gs:[8] the stack limit.
    emit_bytes(code, {0x48, 0xc7, 0xc7, 0x01, 0x10, 0x00, 0x00});  // mov rdi, ARCH_SET_GS
    emit_data_ref(code, fixups, {0x48, 0x8d, 0x35}, DESK_GS_OFF);     // lea rsi, [GsBlock]
    emit_lir_movi(code, X86_RAX, SYS_ARCH_PRCTL, 0);
    set_os_num(SYS_ARCH_PRCTL);
    emit_os_call(code);

    emit_bytes(code, {
        0x48, 0x89, 0xe0,                                     // mov rax, rsp
        0x48, 0x2d, 0x00, 0x00, 0x70, 0x00,                   // sub rax, STACK_LIMIT_GAP
        0x65, 0x48, 0x89, 0x04, 0x25, 0x08, 0x00, 0x00, 0x00,  // mov gs:[8], rax
    });

    // The process stack: argc at rsp, the argv array from rsp+8.
    emit_bytes(code, {0x48, 0x8b, 0x04, 0x24});                  // mov rax, [rsp]
    emit_data_ref(code, fixups, {0x48, 0x89, 0x05}, DESK_ARGC_OFF);  // mov [argc], rax
    emit_bytes(code, {0x48, 0x8d, 0x4c, 0x24, 0x08});            // lea rcx, [rsp+8]
    emit_data_ref(code, fixups, {0x48, 0x89, 0x0d}, DESK_ARGV_OFF);  // mov [argv], rcx
    Label after_args = new_label(labels);
    Label block4 = new_label(labels);
    for (int64_t k = 1; k <= MAX_PROGRAM_ARGS; k++) {
        if (k == MAX_PROGRAM_ARGS) place_label(code, labels, block4);
        emit_argument_block(code, labels, fixups, k, k == 3 ? block4 : after_args);
    }
    place_label(code, labels, after_args);

    if (program_shape.USES_MMIO && !mode_flags.TARGET_MACOS_ARM64) {
        Label mapped = new_label(labels);
        emit_bytes(code, {
            0x48, 0xc7, 0xc0, 0x09, 0x00, 0x00, 0x00,  // mov rax, 9     mmap
            0x48, 0xc7, 0xc7, 0x00, 0x10, 0x00, 0x00,  // mov rdi, MMIO_WINDOW_BASE
            0x48, 0xc7, 0xc6, 0x00, 0x40, 0x00, 0x00,  // mov rsi, MMIO_WINDOW_SIZE
            0x48, 0xc7, 0xc2, 0x03, 0x00, 0x00, 0x00,  // mov rdx, PROT_READ|PROT_WRITE
            0x49, 0xc7, 0xc2, 0x22, 0x00, 0x10, 0x00,  // mov r10, MAP_PRIVATE|MAP_ANONYMOUS|MAP_FIXED_NOREPLACE
            0x49, 0xc7, 0xc0, 0xff, 0xff, 0xff, 0xff,  // mov r8, -1
            0x4d, 0x31, 0xc9,                          // xor r9, r9
        });
        emit_os_call(code);
        emit_bytes(code, {0x48, 0x3d, 0x00, 0x10, 0x00, 0x00});  // cmp rax, MMIO_WINDOW_BASE
        emit_jcc_label(code, fixups, JE, mapped);
        emit_rt_fatal(code, labels, fixups, RuntimeMessageKey::MSG_MMIO);
        place_label(code, labels, mapped);
    }

    // main's whole result is the status; exit_group ends every thread.
    emit_call_label(code, fixups, entry_label);
    emit_bytes(code, {0x48, 0x89, 0xc7});  // mov rdi, rax
    emit_os_num(code, SYS_EXIT_GROUP);
    emit_os_call(code);
}
