#include "os/os.h"

#include <string>

#include "codegen/lir/lir.h"
#include "base/base.h"

OsState os_state;

void set_os_num(ServiceNumber n) { os_state.os_num = n; }

void emit_os_num(ByteBuf& code, ServiceNumber n) {
    os_state.os_num = n;
    if (mode_flags.TARGET_WINDOWS == 1) return;
    if (n == 0) {
        emit_u8(code, 0x31), emit_u8(code, 0xC0);  // xor eax, eax
        return;
    }
    emit_u8(code, 0xB8);  // mov eax, imm32
    emit_u32(code, n);
}

void emit_os_call(ByteBuf& code) {
    if (mode_flags.TARGET_WINDOWS == 1) {
        if (os_state.os_num < 0) die(MSG_WIN_NO_OS_NUM);
        emit_win_service(code, os_state.os_num);
        return;
    }
    if (mode_flags.TARGET_MACOS_X64 == 1) {
        // The shim lies before all other code in the same buffer, so the
        // displacement is known now and needs no fixup.
        int64_t at = int64_t(code.size());
        emit_u8(code, 0xE8);  // call macos_x64_syscall_shim
        emit_u32(code, os_state.SYSCALL_SHIM_OFFSET - (at + 5));
        return;
    }
    if (mode_flags.TARGET_BARE == 1) {
        emit_bare_os_call(code);
        return;
    }
    emit_u8(code, 0x0F), emit_u8(code, 0x05);  // syscall
}

void emit_os_service(ByteBuf& code, ServiceNumber n) {
    emit_os_num(code, n);
    emit_os_call(code);
}

void emit_win_service(ByteBuf& code, ServiceNumber n) {
    die("veskc: windows: OS service " + std::to_string(n) +
        " is not available on the Windows target yet (M3 row of WINDOWS_PORT.md \xC2\xA7" "5)");
}
