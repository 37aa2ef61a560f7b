// The entry of each function a Linux shared object exports.  Its callers
// are foreign code (a C host, or a Vesk program with its own state), whose
// GS base names no state of this library and which expects rbx, rbp and
// r12 to r15 kept.  The entry saves those registers, points GS at a GsBlock
// in its own frame (this library's main ThreadState, a stack limit below
// the caller's stack), calls the function, and gives the caller its GS base
// back.
#include "runtime/runtime.h"

#include "base/base.h"
#include "os/os.h"

static constexpr int64_t ARCH_GET_GS = 0x1004;

// arch_prctl(code, rsi as set by the bytes before it).
static void emit_arch_prctl(ByteBuf& code, int64_t request) {
    emit_u8(code, 0xBF);  // mov edi, request
    emit_u32(code, request);
    emit_u8(code, 0xB8);  // mov eax, arch_prctl
    emit_u32(code, SYS_ARCH_PRCTL);
    emit_bytes(code, {0x0F, 0x05});  // syscall
}

Label emit_library_entry(ByteBuf& code, std::vector<int64_t>& labels, std::vector<Fixup>& fixups,
                         Label function) {
    Label entry = new_label(labels);
    place_label(code, labels, entry);
    // Frame: [rbp-8 .. rbp-0x28] the kept registers, [rbp-0x30] the
    // caller's GS base, [rbp-0x40] the GsBlock (state, stack limit).
    emit_bytes(code, {
        0x55,                    // push rbp
        0x48, 0x89, 0xE5,        // mov rbp, rsp
        0x53,                    // push rbx
        0x41, 0x54,              // push r12
        0x41, 0x55,              // push r13
        0x41, 0x56,              // push r14
        0x41, 0x57,              // push r15
        0x48, 0x83, 0xEC, 0x18,  // sub rsp, 0x18
        0x57, 0x56, 0x52, 0x51,  // push rdi; push rsi; push rdx; push rcx
        0x41, 0x50, 0x41, 0x51,  // push r8; push r9
        0x48, 0x8D, 0x75, 0xD0,  // lea rsi, [rbp-0x30]
    });
    emit_arch_prctl(code, ARCH_GET_GS);
    emit_bytes(code, {0x48, 0x8D, 0x05});  // lea rax, [rip + main ThreadState]
    add_fixup(fixups, int64_t(code.size()), FIXUP_DATA_REL32, DESK_STATE_OFF);
    emit_u32(code, 0);
    emit_bytes(code, {
        0x48, 0x89, 0x45, 0xC0,  // mov [rbp-0x40], rax
        0x48, 0x8D, 0x85,        // lea rax, [rbp - STACK_LIMIT_GAP]
    });
    emit_u32(code, -STACK_LIMIT_GAP);
    emit_bytes(code, {
        0x48, 0x89, 0x45, 0xC8,  // mov [rbp-0x38], rax
        0x48, 0x8D, 0x75, 0xC0,  // lea rsi, [rbp-0x40]
    });
    emit_arch_prctl(code, ARCH_SET_GS);
    emit_bytes(code, {
        0x41, 0x59, 0x41, 0x58,  // pop r9; pop r8
        0x59, 0x5A, 0x5E, 0x5F,  // pop rcx; pop rdx; pop rsi; pop rdi
    });
    emit_call_label(code, fixups, function);
    emit_bytes(code, {
        0x48, 0x89, 0xC3,        // mov rbx, rax: the result outlives the system call
        0x48, 0x8B, 0x75, 0xD0,  // mov rsi, [rbp-0x30]
    });
    emit_arch_prctl(code, ARCH_SET_GS);
    emit_bytes(code, {
        0x48, 0x89, 0xD8,        // mov rax, rbx
        0x48, 0x8D, 0x65, 0xD8,  // lea rsp, [rbp-0x28]
        0x41, 0x5F, 0x41, 0x5E,  // pop r15; pop r14
        0x41, 0x5D, 0x41, 0x5C,  // pop r13; pop r12
        0x5B, 0x5D, 0xC3,        // pop rbx; pop rbp; ret
    });
    return entry;
}
