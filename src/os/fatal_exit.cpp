#include "os/os.h"

#include "base/base.h"
#include "os/os.h"

namespace {

// The message to COM1, then stop the processor for good.
void emit_serial_fatal_exit(ByteBuf& c, std::vector<int64_t>& labels, std::vector<Fixup>& fixups,
                            int64_t msg_offset, int64_t msg_len) {
    emit_lea_rsi_data(c, fixups, msg_offset);
    emit_u8(c, 0xBA), emit_u32(c, msg_len);  // mov edx, msg_len
    emit_serial_write(c, labels, fixups);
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
