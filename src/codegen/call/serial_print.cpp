// Console output on bare metal: every byte goes to the COM1 serial port, and
// an int prints its own digits (no runtime routine writes for it there).
#include "codegen/codegen.h"

#include "base/base.h"
#include "os/os.h"

void gen_serial_write(ByteBuf& code, std::vector<Fixup>& fixups, std::vector<int64_t>& labels) {
    emit_serial_write(code, labels, fixups);
}

// The signed decimal of rax and a newline.  Digits are built backwards in a
// stack area; the division is unsigned, so the most negative value, which
// neg leaves as it is, still prints its digits.
void gen_print_int(ByteBuf& code, std::vector<Fixup>& fixups, std::vector<int64_t>& labels) {
    Label positive = new_label(labels);
    Label digit = new_label(labels);
    Label done = new_label(labels);
    emit_lir_frame(code, 0x28, 0);          // sub rsp, 0x28
    emit_bytes(code, {0x49, 0x89, 0xC0,              // mov r8, rax
                      0x4C, 0x8D, 0x4C, 0x24, 0x20,  // lea r9, [rsp+0x20]
                      0x4D, 0x31, 0xD2,              // xor r10, r10 (sign)
                      0x4D, 0x85, 0xC0});            // test r8, r8
    emit_jcc_label(code, fixups, 0x89, positive);   // jns
    emit_bytes(code, {0x41, 0xFF, 0xC2,             // inc r10d
                      0x49, 0xF7, 0xD8});           // neg r8
    place_label(code, labels, positive);
    emit_bytes(code, {0x48, 0xC7, 0xC3, 0x0A, 0x00, 0x00, 0x00});  // mov rbx, 10
    place_label(code, labels, digit);
    emit_bytes(code, {0x4C, 0x89, 0xC0,        // mov rax, r8
                      0x48, 0x31, 0xD2,        // xor rdx, rdx
                      0x48, 0xF7, 0xF3,        // div rbx
                      0x49, 0x89, 0xC0,        // mov r8, rax
                      0x80, 0xC2, 0x30,        // add dl, '0'
                      0x49, 0xFF, 0xC9,        // dec r9
                      0x41, 0x88, 0x11,        // mov [r9], dl
                      0x4D, 0x85, 0xC0});      // test r8, r8
    emit_jcc_label(code, fixups, 0x85, digit);  // jne
    emit_bytes(code, {0x4D, 0x85, 0xD2});       // test r10, r10
    emit_jcc_label(code, fixups, 0x84, done);   // je
    emit_bytes(code, {0x49, 0xFF, 0xC9,         // dec r9
                      0x41, 0xC6, 0x01, 0x2D});  // mov byte [r9], '-'
    place_label(code, labels, done);
    emit_lir_mov(code, X86_RSI, X86_R9);
    emit_bytes(code, {0x48, 0x89, 0xE2,         // mov rdx, rsp
                      0x48, 0x83, 0xC2, 0x20,   // add rdx, 0x20
                      0x4C, 0x29, 0xCA});       // sub rdx, r9
    gen_serial_write(code, fixups, labels);
    emit_lea_rsi_data(code, fixups, NEWLINE_OFF);
    emit_lir_movi(code, X86_RDX, 1, 0);
    gen_serial_write(code, fixups, labels);
    emit_bytes(code, {0x48, 0x83, 0xC4, 0x28});  // add rsp, 0x28
}
