// file_write_all, file_close and file_close_or_die: writing to and closing
// the descriptors that file handles hold.
#include "runtime/runtime.h"

#include "os/os.h"

void emit_rt_file_write_all(ByteBuf& code, std::vector<int64_t>& labels, std::vector<Fixup>& fixups) {
    Label loop = new_label(labels);
    Label done = new_label(labels);
    Label fail = new_label(labels);
    place_label(code, labels, loop);
    emit_bytes(code, {0x48, 0x85, 0xd2});  // test rdx, rdx
    emit_lir_jcc(code, fixups, CC_JLE, done);  // nothing left: no request at all
    emit_lir_movi(code, X86_RAX, SYS_WRITE, 0);
    set_os_num(SYS_WRITE);
    emit_os_call(code);
    emit_bytes(code, {0x48, 0x85, 0xc0});  // test rax, rax
    emit_lir_jcc(code, fixups, CC_JLE, fail);
    emit_bytes(code, {
        0x48, 0x01, 0xc6,  // add rsi, rax
        0x48, 0x29, 0xc2,  // sub rdx, rax
    });
    emit_jmp_label(code, fixups, loop);
    place_label(code, labels, done);
    emit_bytes(code, {0xc3});  // ret
    place_label(code, labels, fail);
    emit_rt_fatal(code, labels, fixups, RuntimeMessageKey::MSG_IO);
}

void emit_rt_file_close(ByteBuf& code, std::vector<int64_t>& labels, std::vector<Fixup>& fixups) {
    Label none = new_label(labels);
    emit_lir_memld(code, X86_RAX, X86_RDI, 0);
    emit_bytes(code, {0x48, 0x85, 0xc0});  // test rax, rax
    emit_lir_jcc(code, fixups, CC_JS, none);  // nothing open
    // The slot reads closed and the live byte is given back before the
    // close is tried, whatever it returns.
    emit_lir_push(code, X86_RAX);
    emit_lir_push(code, X86_RDI);
    emit_bytes(code, {0x48, 0xc7, 0xc7, 0xff, 0xff, 0xff, 0xff});  // mov rdi, -1
    emit_lir_call(code, fixups, runtime_state.labels.mem_account);
    emit_lir_pop(code, X86_RDI);
    emit_lir_pop(code, X86_RAX);
    emit_bytes(code, {0x48, 0xc7, 0x07, 0xff, 0xff, 0xff, 0xff});  // mov qword [rdi], -1
    emit_lir_mov(code, X86_RDI, X86_RAX);
    emit_lir_movi(code, X86_RAX, SYS_CLOSE, 0);
    set_os_num(SYS_CLOSE);
    emit_os_call(code);
    emit_bytes(code, {0xc3});  // ret   0 or the negative errno
    place_label(code, labels, none);
    emit_bytes(code, {
        0x48, 0x31, 0xc0,  // xor rax, rax
        0xc3,              // ret
    });
}

void emit_rt_file_close_or_die(ByteBuf& code, std::vector<int64_t>& labels, std::vector<Fixup>& fixups) {
    emit_rt_call_or_die(code, labels, fixups, runtime_state.labels.file_close);
}
