// read_file, read_file_result, write_file, file_open and file_open_or_die:
// whole-file input and output and plain file opening.
#include "runtime/runtime.h"

#include "os/os.h"

static constexpr int64_t JE = 0x84, JNE = 0x85, JS = 0x88, JLE = 0x8e;

// The path copy from c_string is marked freed right away: nothing allocates
// between this store and the open request that reads it.
static void emit_path_copy_to_rdi(ByteBuf& code) {
    emit_bytes(code, {
        0x48, 0x89, 0xc7,                                // mov rdi, rax
        0x48, 0xc7, 0x40, 0xf8, 0xff, 0xff, 0xff, 0xff,  // mov qword [rax-8], -1
    });
}

// One request, then a jump to label when its result meets op2's condition
// (a near jcc's second opcode byte) after test rax, rax.
static void emit_request_or_jump(ByteBuf& code, std::vector<Fixup>& fixups, ServiceNumber n, int64_t op2,
                                 Label label) {
    emit_os_num(code, n);
    emit_os_call(code);
    emit_bytes(code, {0x48, 0x85, 0xc0});  // test rax, rax
    emit_jcc_label(code, fixups, op2, label);
}

void emit_rt_read_file_core(ByteBuf& code, std::vector<int64_t>& labels, std::vector<Fixup>& fixups,
                            int64_t result_form) {
    const RuntimeLabels& rt = runtime_state.labels;
    Label f1 = new_label(labels);
    Label f2 = new_label(labels);
    Label f3 = new_label(labels);
    Label sized = new_label(labels);
    Label read_loop = new_label(labels);
    Label full = new_label(labels);
    Label done = new_label(labels);

    emit_call_label(code, fixups, rt.c_string);
    emit_path_copy_to_rdi(code);
    emit_bytes(code, {
        0x31, 0xf6,  // xor esi, esi    O_RDONLY
        0x31, 0xd2,  // xor edx, edx
    });
    emit_request_or_jump(code, fixups, SYS_OPEN, JS, f1);

    // fstat into a 144-byte status buffer on the stack; st_size is at 48.
    emit_bytes(code, {
        0x49, 0x89, 0xc1,                          // mov r9, rax        descriptor
        0x48, 0x81, 0xec, 0x90, 0x00, 0x00, 0x00,  // sub rsp, 144
        0x4c, 0x89, 0xcf,                          // mov rdi, r9
        0x48, 0x89, 0xe6,                          // mov rsi, rsp
    });
    emit_request_or_jump(code, fixups, SYS_FSTAT, JS, f3);
    emit_bytes(code, {
        0x4c, 0x8b, 0x74, 0x24, 0x30,              // mov r14, [rsp+48]  st_size
        0x48, 0x81, 0xc4, 0x90, 0x00, 0x00, 0x00,  // add rsp, 144
        0x45, 0x31, 0xd2,                          // xor r10d, r10d     growth flag
        0x4d, 0x85, 0xf6,                          // test r14, r14
    });
    emit_jcc_label(code, fixups, JNE, sized);
    // Size 0 (as /proc files report): start at 4096 and grow while full.
    emit_bytes(code, {
        0x41, 0xbe, 0x00, 0x10, 0x00, 0x00,  // mov r14d, 0x1000
        0x41, 0xba, 0x01, 0x00, 0x00, 0x00,  // mov r10d, 1
    });
    place_label(code, labels, sized);
    emit_bytes(code, {0x4c, 0x89, 0xf7});  // mov rdi, r14
    emit_call_label(code, fixups, rt.alloc);
    emit_bytes(code, {
        0x48, 0xc7, 0x40, 0xf8, 0x01, 0x00, 0x00, 0x00,  // mov qword [rax-8], 1   share count
        0x49, 0x89, 0xc4,                                // mov r12, rax   data buffer
        0x45, 0x31, 0xed,                                // xor r13d, r13d bytes read
    });

    place_label(code, labels, read_loop);
    emit_bytes(code, {0x4d, 0x39, 0xf5});  // cmp r13, r14
    emit_jcc_label(code, fixups, JE, full);
    emit_bytes(code, {
        0x4c, 0x89, 0xcf,        // mov rdi, r9
        0x4b, 0x8d, 0x34, 0x2c,  // lea rsi, [r12+r13]
        0x4c, 0x89, 0xf2,        // mov rdx, r14
        0x4c, 0x29, 0xea,        // sub rdx, r13
    });
    emit_request_or_jump(code, fixups, SYS_READ, JS, f2);
    emit_jcc_label(code, fixups, JE, done);  // end of file
    emit_bytes(code, {0x49, 0x01, 0xc5});  // add r13, rax
    emit_jmp_label(code, fixups, read_loop);

    place_label(code, labels, full);
    emit_bytes(code, {0x4d, 0x85, 0xd2});  // test r10, r10
    emit_jcc_label(code, fixups, JE, done);
    emit_bytes(code, {
        0x4d, 0x01, 0xf6,  // add r14, r14
        0x4c, 0x89, 0xf7,  // mov rdi, r14
    });
    emit_call_label(code, fixups, rt.alloc);
    emit_bytes(code, {
        0x48, 0xc7, 0x40, 0xf8, 0x01, 0x00, 0x00, 0x00,  // mov qword [rax-8], 1
        0x4c, 0x89, 0xe6,                                // mov rsi, r12
        0x48, 0x89, 0xc7,                                // mov rdi, rax
        0x4c, 0x89, 0xe9,                                // mov rcx, r13
        0xfc,                                            // cld
        0xf3, 0xa4,                                      // rep movsb
        0x49, 0x89, 0xc4,                                // mov r12, rax
    });
    emit_jmp_label(code, fixups, read_loop);

    place_label(code, labels, done);
    emit_bytes(code, {0x4c, 0x89, 0xcf});  // mov rdi, r9
    emit_os_num(code, SYS_CLOSE);
    emit_os_call(code);  // a failed close after a full read changes nothing
    emit_bytes(code, {0xbf, 0x28, 0x00, 0x00, 0x00});  // mov edi, 40
    emit_call_label(code, fixups, rt.alloc);
    emit_bytes(code, {
        0x4c, 0x89, 0x20,        // mov [rax], r12      data
        0x4c, 0x89, 0x68, 0x08,  // mov [rax+8], r13    length
    });
    emit_set_backing_field(code, X86_R12);
    emit_init_refcount(code);
    emit_bytes(code, {0xc3});  // ret

    place_label(code, labels, f3);
    emit_bytes(code, {0x48, 0x81, 0xc4, 0x90, 0x00, 0x00, 0x00});  // add rsp, 144
    place_label(code, labels, f2);
    emit_bytes(code, {
        0x50,              // push rax
        0x4c, 0x89, 0xcf,  // mov rdi, r9
    });
    emit_os_num(code, SYS_CLOSE);
    emit_os_call(code);
    emit_bytes(code, {0x58});  // pop rax
    place_label(code, labels, f1);
    if (result_form) {
        emit_bytes(code, {0xc3});  // ret   rax = the negative errno
    } else {
        emit_rt_fatal(code, labels, fixups, RuntimeMessageKey::MSG_IO);
    }
}

void emit_rt_read_file(ByteBuf& code, std::vector<int64_t>& labels, std::vector<Fixup>& fixups) {
    emit_rt_read_file_core(code, labels, fixups, 0);
}

void emit_rt_read_file_result(ByteBuf& code, std::vector<int64_t>& labels, std::vector<Fixup>& fixups) {
    emit_rt_read_file_core(code, labels, fixups, 1);
}

void emit_rt_write_file(ByteBuf& code, std::vector<int64_t>& labels, std::vector<Fixup>& fixups) {
    Label write_loop = new_label(labels);
    Label close = new_label(labels);
    Label fail = new_label(labels);
    emit_bytes(code, {
        0x56,  // push rsi
        0x52,  // push rdx
    });
    emit_call_label(code, fixups, runtime_state.labels.c_string);
    emit_path_copy_to_rdi(code);
    emit_bytes(code, {
        0x41, 0x59,                    // pop r9     bytes left
        0x41, 0x58,                    // pop r8     next byte
        0xbe, 0x41, 0x02, 0x00, 0x00,  // mov esi, 0x241   O_WRONLY|O_CREAT|O_TRUNC
        0xba, 0xa4, 0x01, 0x00, 0x00,  // mov edx, 0644
    });
    emit_request_or_jump(code, fixups, SYS_OPEN, JS, fail);
    emit_bytes(code, {0x48, 0x89, 0xc7});  // mov rdi, rax

    place_label(code, labels, write_loop);
    emit_bytes(code, {0x4d, 0x85, 0xc9});  // test r9, r9
    emit_jcc_label(code, fixups, JE, close);
    emit_bytes(code, {
        0x4c, 0x89, 0xc6,  // mov rsi, r8
        0x4c, 0x89, 0xca,  // mov rdx, r9
    });
    emit_request_or_jump(code, fixups, SYS_WRITE, JLE, fail);  // no progress counts as failure
    emit_bytes(code, {
        0x49, 0x01, 0xc0,  // add r8, rax
        0x49, 0x29, 0xc1,  // sub r9, rax
    });
    emit_jmp_label(code, fixups, write_loop);

    place_label(code, labels, close);
    emit_request_or_jump(code, fixups, SYS_CLOSE, JS, fail);
    emit_bytes(code, {
        0x31, 0xc0,  // xor eax, eax
        0xc3,        // ret
    });
    place_label(code, labels, fail);
    emit_rt_fatal(code, labels, fixups, RuntimeMessageKey::MSG_IO);
}

void emit_rt_file_open(ByteBuf& code, std::vector<int64_t>& labels, std::vector<Fixup>& fixups) {
    Label mode_w = new_label(labels);
    Label mode_a = new_label(labels);
    Label mode_r = new_label(labels);
    Label open = new_label(labels);
    Label bad_mode = new_label(labels);
    emit_lir_push(code, X86_RSI);
    emit_lir_push(code, X86_RDI);
    emit_lir_call(code, fixups, runtime_state.labels.c_string);
    emit_lir_pop(code, X86_RCX);  // the path, no longer needed
    emit_lir_pop(code, X86_RSI);
    emit_lir_mov(code, X86_RDI, X86_RAX);
    emit_bytes(code, {0x48, 0xc7, 0x40, 0xf8, 0xff, 0xff, 0xff, 0xff});  // mov qword [rax-8], -1
    // Only the mode's first byte counts; an empty mode has none to test.
    emit_lir_memld(code, X86_RCX, X86_RSI, STRING_LENGTH_OFF);
    emit_bytes(code, {0x48, 0x85, 0xc9});  // test rcx, rcx
    emit_lir_jcc(code, fixups, CC_JE, bad_mode);
    emit_lir_memld(code, X86_RCX, X86_RSI, STRING_DATA_OFF);
    emit_bytes(code, {
        0x0f, 0xb6, 0x01,  // movzx eax, byte [rcx]
        0x3c, 0x77,        // cmp al, 'w'
    });
    emit_lir_jcc(code, fixups, CC_JE, mode_w);
    emit_bytes(code, {0x3c, 0x61});  // cmp al, 'a'
    emit_lir_jcc(code, fixups, CC_JE, mode_a);
    emit_bytes(code, {0x3c, 0x72});  // cmp al, 'r'
    emit_lir_jcc(code, fixups, CC_JE, mode_r);
    emit_jmp_label(code, fixups, bad_mode);

    place_label(code, labels, mode_w);
    emit_lir_movi(code, X86_RSI, 0x241, 0);  // O_WRONLY|O_CREAT|O_TRUNC
    emit_jmp_label(code, fixups, open);
    place_label(code, labels, mode_a);
    emit_lir_movi(code, X86_RSI, 0x441, 0);  // O_WRONLY|O_CREAT|O_APPEND
    emit_jmp_label(code, fixups, open);
    place_label(code, labels, mode_r);
    emit_lir_movi(code, X86_RSI, 0, 0);  // O_RDONLY
    place_label(code, labels, open);
    emit_lir_movi(code, X86_RDX, 0x1a4, 0);  // 0644
    emit_lir_movi(code, X86_RAX, SYS_OPEN, 0);
    set_os_num(SYS_OPEN);
    emit_os_call(code);
    emit_bytes(code, {0xc3});  // ret   descriptor or negative errno
    place_label(code, labels, bad_mode);
    emit_rt_fatal(code, labels, fixups, RuntimeMessageKey::MSG_OPEN_MODE);
}

void emit_rt_file_open_or_die(ByteBuf& code, std::vector<int64_t>& labels, std::vector<Fixup>& fixups) {
    emit_rt_call_or_die(code, labels, fixups, runtime_state.labels.file_open);
}
