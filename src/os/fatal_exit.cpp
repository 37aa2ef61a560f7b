#include "os/os.h"

#include "base/base.h"
#include "os/os.h"

namespace {

// COM1: wait for the transmitter, send one byte, until the message is out;
// then stop the processor for good.
void emit_serial_fatal_exit(ByteBuf& c, std::vector<int64_t>& labels, std::vector<Fixup>& fixups,
                            int64_t msg_offset, int64_t msg_len) {
    emit_lea_rsi_data(c, fixups, msg_offset);
    emit_u8(c, 0xBA), emit_u32(c, msg_len);  // mov edx, msg_len
    Label loop = new_label(labels);
    Label wait = new_label(labels);
    Label done = new_label(labels);
    for (int b : {0x49, 0x89, 0xF1,   // mov r9, rsi
                  0x49, 0x89, 0xD0})  // mov r8, rdx
        emit_u8(c, b);
    place_label(c, labels, loop);
    for (int b : {0x4D, 0x85, 0xC0}) emit_u8(c, b);  // test r8, r8
    emit_jcc_label(c, fixups, 0x84, done);             // je done
    place_label(c, labels, wait);
    for (int b : {0xBA, 0xFD, 0x03, 0x00, 0x00,  // mov edx, 0x3FD (line status)
                  0xEC,                          // in al, dx
                  0xA8, 0x20})                   // test al, 0x20
        emit_u8(c, b);
    emit_jcc_label(c, fixups, 0x84, wait);  // je wait
    for (int b : {0xBA, 0xF8, 0x03, 0x00, 0x00,  // mov edx, 0x3F8 (data)
                  0x41, 0x8A, 0x01,              // mov al, [r9]
                  0xEE,                          // out dx, al
                  0x49, 0xFF, 0xC1,              // inc r9
                  0x49, 0xFF, 0xC8})             // dec r8
        emit_u8(c, b);
    emit_jmp_label(c, fixups, loop);
    place_label(c, labels, done);
    for (int b : {0x0F, 0x0B,   // ud2
                  0xF4,         // hlt
                  0xEB, 0xFD})  // jmp back to the hlt
        emit_u8(c, b);
}

}  // namespace

void emit_fatal_exit(ByteBuf& c, std::vector<int64_t>& labels, std::vector<Fixup>& fixups, int64_t msg_offset,
                     int64_t msg_len) {
    if (mode_flags.TARGET_BARE == 1) {
        emit_serial_fatal_exit(c, labels, fixups, msg_offset, msg_len);
        return;
    }
    bool windows = mode_flags.TARGET_WINDOWS == 1;
    if (!windows) emit_os_num(c, 1);  // write
    for (int b : {0xBF, 0x02, 0x00, 0x00, 0x00}) emit_u8(c, b);  // mov edi, 2
    emit_lea_rsi_data(c, fixups, msg_offset);
    emit_u8(c, 0xBA), emit_u32(c, msg_len);  // mov edx, msg_len
    if (windows) set_os_num(1);
    emit_os_call(c);
    if (!windows) emit_os_num(c, 231);  // exit_group
    for (int b : {0xBF, 0x01, 0x00, 0x00, 0x00}) emit_u8(c, b);  // mov edi, 1
    if (windows) set_os_num(231);
    emit_os_call(c);
}

void emit_check_fatal(ByteBuf& c, std::vector<int64_t>& labels, std::vector<Fixup>& fixups, int64_t jcc_short,
                      int64_t msg_offset, int64_t msg_len) {
    if (mode_flags.TARGET_WINDOWS == 1 || mode_flags.TARGET_BARE == 1) {
        Label pass = new_label(labels);
        emit_jcc_label(c, fixups, jcc_short + 0x10, pass);
        emit_fatal_exit(c, labels, fixups, msg_offset, msg_len);
        place_label(c, labels, pass);
        return;
    }
    // The short displacement is the exact size of the exit that follows.
    emit_u8(c, jcc_short);
    emit_u8(c, mode_flags.TARGET_MACOS_X64 == 1 ? 0x2A : 0x24);
    emit_fatal_exit(c, labels, fixups, msg_offset, msg_len);
}
