// print_int, die and c_string: the output and exit routines every program
// carries.
#include "runtime/runtime.h"

#include "os/os.h"

void emit_rt_print_int(ByteBuf& code) {
    // Digits are built backwards from rbp-1 (newline first), so one write
    // request covers the whole text.  The internal jumps are short ones with
    // fixed distances: the routine takes no label List.
    emit_bytes(code, {
        0x55,                          // push rbp
        0x48, 0x89, 0xe5,              // mov rbp, rsp
        0x48, 0x83, 0xec, 0x20,        // sub rsp, 32
        0x48, 0x89, 0xf8,              // mov rax, rdi
        0x48, 0x8d, 0x75, 0xff,        // lea rsi, [rbp-1]
        0xc6, 0x06, 0x0a,              // mov byte [rsi], 10
        0xb9, 0x01, 0x00, 0x00, 0x00,  // mov ecx, 1
        0x45, 0x31, 0xc0,              // xor r8d, r8d
        0x48, 0x85, 0xc0,              // test rax, rax
        0x79, 0x09,                    // jns +9 (over the next two)
        0x41, 0xb8, 0x01, 0x00, 0x00, 0x00,  // mov r8d, 1
        0x48, 0xf7, 0xd8,              // neg rax (INT64_MIN stays; the division is unsigned)
        0x41, 0xb9, 0x0a, 0x00, 0x00, 0x00,  // mov r9d, 10
        // digit loop: 21 bytes
        0x31, 0xd2,                    // xor edx, edx
        0x49, 0xf7, 0xf1,              // div r9
        0x48, 0xff, 0xce,              // dec rsi
        0x80, 0xc2, 0x30,              // add dl, '0'
        0x88, 0x16,                    // mov [rsi], dl
        0x48, 0xff, 0xc1,              // inc rcx
        0x48, 0x85, 0xc0,              // test rax, rax
        0x75, 0xeb,                    // jne -21 (digit loop)
        0x4d, 0x85, 0xc0,              // test r8, r8
        0x74, 0x09,                    // je +9 (over the sign)
        0x48, 0xff, 0xce,              // dec rsi
        0xc6, 0x06, 0x2d,              // mov byte [rsi], '-'
        0x48, 0xff, 0xc1,              // inc rcx
        0xb8, 0x01, 0x00, 0x00, 0x00,  // mov eax, 1
        0xbf, 0x01, 0x00, 0x00, 0x00,  // mov edi, 1
        0x48, 0x89, 0xca,              // mov rdx, rcx
    });
    set_os_num(SYS_WRITE);
    emit_os_call(code);
    emit_bytes(code, {
        0xc9,  // leave
        0xc3,  // ret
    });
}

void emit_rt_die(ByteBuf& code) {
    // The write's result is not looked at: a failed write still ends the
    // process, and exit_group ends it even when called from a task thread.
    emit_bytes(code, {0x49, 0x89, 0xf8});  // mov r8, rdi
    emit_os_num(code, SYS_WRITE);
    emit_bytes(code, {
        0xbf, 0x02, 0x00, 0x00, 0x00,  // mov edi, 2
        0x49, 0x8b, 0x30,              // mov rsi, [r8]      data
        0x49, 0x8b, 0x50, 0x08,        // mov rdx, [r8+8]    length
    });
    emit_os_call(code);
    emit_os_num(code, SYS_EXIT_GROUP);
    emit_bytes(code, {0xbf, 0x01, 0x00, 0x00, 0x00});  // mov edi, 1
    emit_os_call(code);
}

void emit_rt_c_string(ByteBuf& code, std::vector<Fixup>& fixups) {
    emit_bytes(code, {
        0x49, 0x89, 0xf8,        // mov r8, rdi
        0x49, 0x8b, 0x38,        // mov rdi, [r8]      data
        0x49, 0x8b, 0x48, 0x08,  // mov rcx, [r8+8]    length
        0x57,                    // push rdi
        0x51,                    // push rcx
        0x48, 0x8d, 0x79, 0x01,  // lea rdi, [rcx+1]
    });
    emit_call_label(code, fixups, runtime_state.labels.alloc);  // call alloc
    emit_bytes(code, {
        0x49, 0x89, 0xc1,              // mov r9, rax
        0x59,                          // pop rcx
        0x5e,                          // pop rsi
        0x49, 0x89, 0xca,              // mov r10, rcx
        0x48, 0x89, 0xc7,              // mov rdi, rax
        0xf3, 0xa4,                    // rep movsb
        0x42, 0xc6, 0x04, 0x10, 0x00,  // mov byte [rax+r10], 0
        0x4c, 0x89, 0xc8,              // mov rax, r9
        0xc3,                          // ret
    });
}
