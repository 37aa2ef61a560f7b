// The bare-metal forms of the OS services: there is no kernel, so output is
// the COM1 serial port, an exit writes its status to the exit port 0xF4 and
// halts, and every other request answers "not implemented".  Generated code
// reaches them through one service routine, written right after the entry
// routine, that dispatches on eax like a system call would.
#include "os/os.h"

#include "base/base.h"

namespace {

void emit_seq(ByteBuf& c, std::initializer_list<int> bytes) {
    for (int b : bytes) emit_u8(c, b);
}

}  // namespace

void emit_serial_write(ByteBuf& c, std::vector<int64_t>& labels, std::vector<Fixup>& fixups) {
    Label loop = new_label(labels);
    Label wait = new_label(labels);
    Label done = new_label(labels);
    emit_seq(c, {0x49, 0x89, 0xF1,    // mov r9, rsi
                 0x49, 0x89, 0xD0});  // mov r8, rdx
    place_label(c, labels, loop);
    emit_seq(c, {0x4D, 0x85, 0xC0});    // test r8, r8
    emit_jcc_label(c, fixups, 0x84, done);  // je done
    place_label(c, labels, wait);
    emit_seq(c, {0xBA, 0xFD, 0x03, 0x00, 0x00,  // mov edx, 0x3FD (line status)
                 0xEC,                          // in al, dx
                 0xA8, 0x20});                  // test al, 0x20 (transmitter empty)
    emit_jcc_label(c, fixups, 0x84, wait);  // je wait
    emit_seq(c, {0xBA, 0xF8, 0x03, 0x00, 0x00,  // mov edx, 0x3F8 (data)
                 0x41, 0x8A, 0x01,              // mov al, [r9]
                 0xEE,                          // out dx, al
                 0x49, 0xFF, 0xC1,              // inc r9
                 0x49, 0xFF, 0xC8});            // dec r8
    emit_jmp_label(c, fixups, loop);
    place_label(c, labels, done);
}

void emit_bare_exit_status(ByteBuf& c) {
    emit_seq(c, {0xBA, 0xF4, 0x00, 0x00, 0x00,  // mov edx, 0xF4 (the exit port)
                 0xEE,                          // out dx, al
                 0xF4,                          // hlt
                 0xEB, 0xFD});                  // jmp back to the hlt
}

void emit_bare_service_routine(ByteBuf& c, std::vector<int64_t>& labels, std::vector<Fixup>& fixups) {
    os_state.BARE_SERVICE_OFFSET = int64_t(c.size());
    Label write = new_label(labels);
    Label bad_descriptor = new_label(labels);
    Label exit = new_label(labels);
    emit_seq(c, {0x83, 0xF8, 0x01});  // cmp eax, 1 (write)
    emit_jcc_label(c, fixups, 0x84, write);
    emit_seq(c, {0x83, 0xF8, 0x3C});  // cmp eax, 60 (exit)
    emit_jcc_label(c, fixups, 0x84, exit);
    emit_seq(c, {0x3D, 0xE7, 0x00, 0x00, 0x00});  // cmp eax, 231 (exit_group)
    emit_jcc_label(c, fixups, 0x84, exit);
    emit_seq(c, {0x48, 0xC7, 0xC0, 0xDA, 0xFF, 0xFF, 0xFF,  // mov rax, -38 (ENOSYS)
                 0xC3});                                    // ret

    // Standard output and standard error are both the serial port; the
    // whole count goes out.
    place_label(c, labels, write);
    emit_seq(c, {0x48, 0x8D, 0x4F, 0xFF,   // lea rcx, [rdi-1]
                 0x48, 0x83, 0xF9, 0x01});  // cmp rcx, 1
    emit_jcc_label(c, fixups, 0x87, bad_descriptor);  // ja: neither 1 nor 2
    emit_seq(c, {0x52,          // push rdx
                 0x41, 0x50,    // push r8
                 0x41, 0x51});  // push r9
    emit_serial_write(c, labels, fixups);
    emit_seq(c, {0x41, 0x59,          // pop r9
                 0x41, 0x58,          // pop r8
                 0x5A,                // pop rdx
                 0x48, 0x89, 0xD0,    // mov rax, rdx
                 0xC3});              // ret
    place_label(c, labels, bad_descriptor);
    emit_seq(c, {0x48, 0xC7, 0xC0, 0xF7, 0xFF, 0xFF, 0xFF,  // mov rax, -9 (EBADF)
                 0xC3});                                    // ret

    place_label(c, labels, exit);
    emit_seq(c, {0x89, 0xF8});  // mov eax, edi: the status
    emit_bare_exit_status(c);
}

void emit_bare_os_call(ByteBuf& c) {
    if (os_state.BARE_SERVICE_OFFSET < 0) die(MSG_BARE_NO_SERVICE_ROUTINE);
    // The routine lies earlier in the same buffer: the displacement is known.
    int64_t at = int64_t(c.size());
    emit_u8(c, 0xE8);  // call bare_os_service
    emit_u32(c, os_state.BARE_SERVICE_OFFSET - (at + 5));
}
