// The OS service layer: the service numbers every output program requests,
// the one emitter through which generated code and the runtime request them,
// and the target capability predicates.
//
// Every OS request keeps the Linux x86-64 system-call convention on every
// target: the number in eax, arguments in rdi, rsi, rdx, r10, r8, r9, the
// result in rax (a failure as a negative errno), only rcx, r11 and the flags
// changed.  Code is written once against that interface; each target supplies
// the translation (a syscall instruction, a call of the macOS x86-64 shim, an
// inline Windows lowering, or a call of the bare-metal service routine).
#pragma once
#include <cstdint>
#include <vector>

#include "base/base.h"
#include "codegen/lir/lir.h"

// ---- os_call.cpp --------------------------------------------------------

// ServiceNumber: the Linux x86-64 system-call number of a service, or a
// private number from 1000 up.
using ServiceNumber = int64_t;

inline constexpr ServiceNumber SYS_READ = 0;
inline constexpr ServiceNumber SYS_WRITE = 1;
inline constexpr ServiceNumber SYS_OPEN = 2;
inline constexpr ServiceNumber SYS_CLOSE = 3;
inline constexpr ServiceNumber SYS_FSTAT = 5;
inline constexpr ServiceNumber SYS_POLL = 7;
inline constexpr ServiceNumber SYS_MMAP = 9;
inline constexpr ServiceNumber SYS_MUNMAP = 11;
inline constexpr ServiceNumber SYS_RT_SIGPROCMASK = 14;
inline constexpr ServiceNumber SYS_NANOSLEEP = 35;
inline constexpr ServiceNumber SYS_SOCKET = 41;
inline constexpr ServiceNumber SYS_CONNECT = 42;
inline constexpr ServiceNumber SYS_ACCEPT = 43;
inline constexpr ServiceNumber SYS_SENDTO = 44;
inline constexpr ServiceNumber SYS_RECVFROM = 45;
inline constexpr ServiceNumber SYS_BIND = 49;
inline constexpr ServiceNumber SYS_LISTEN = 50;
inline constexpr ServiceNumber SYS_SETSOCKOPT = 54;
inline constexpr ServiceNumber SYS_CLONE = 56;
inline constexpr ServiceNumber SYS_EXIT = 60;
inline constexpr ServiceNumber SYS_FCNTL = 72;
inline constexpr ServiceNumber SYS_ARCH_PRCTL = 158;
inline constexpr ServiceNumber SYS_FUTEX = 202;
inline constexpr ServiceNumber SYS_GETDENTS64 = 217;
inline constexpr ServiceNumber SYS_CLOCK_GETTIME = 228;
inline constexpr ServiceNumber SYS_EXIT_GROUP = 231;
inline constexpr ServiceNumber SYS_OPENAT = 257;
inline constexpr ServiceNumber SYS_NEWFSTATAT = 262;
inline constexpr ServiceNumber SYS_ACCEPT4 = 288;
inline constexpr ServiceNumber SYS_SIGNALFD4 = 289;
inline constexpr ServiceNumber SYS_GETRANDOM = 318;
inline constexpr ServiceNumber SYS_OPENAT2 = 437;
// Windows: is the file open on one handle inside the directory open on another.
inline constexpr ServiceNumber SVC_BENEATH_CHECK = 1011;
// Windows extern imports are keyed 2000 plus their registry index.
inline constexpr ServiceNumber SVC_EXTERN_BASE = 2000;

inline constexpr const char* MSG_WIN_NO_OS_NUM = "veskc: windows OS call without os_num: no service to resolve";
inline constexpr const char* MSG_BARE_NO_SERVICE_ROUTINE =
    "veskc: internal: a bare-metal OS request before the service routine is written";

// What the OS layer keeps for the run.  os_num is the service of the next OS
// call (-1 until one is recorded; never reset); only the Windows lowering
// reads it, at compile time.  SYSCALL_SHIM_OFFSET is the code offset of the
// macOS x86-64 system-call shim, set by the entry emitter that writes it;
// BARE_SERVICE_OFFSET that of the bare-metal service routine (-1 until the
// bare entry emitter writes it).
struct OsState {
    ServiceNumber os_num = -1;
    int64_t SYSCALL_SHIM_OFFSET = 0;
    int64_t BARE_SERVICE_OFFSET = -1;
};

extern OsState os_state;

// Records n as the next call's service; emits nothing (the caller loads eax).
void set_os_num(ServiceNumber n);
// Records n and, unless the target is Windows, loads eax with it:
// xor eax, eax for 0, else mov eax, imm32.
void emit_os_num(ByteBuf& code, ServiceNumber n);
// The request itself in the target's form: syscall on Linux and macOS arm64;
// a call of the system-call shim on macOS x86-64; a call of the service
// routine on bare metal, whose images hold no syscall instruction; the inline
// lowering of os_num on Windows.
void emit_os_call(ByteBuf& code);
// emit_os_num then emit_os_call.
void emit_os_service(ByteBuf& code, ServiceNumber n);
// The Windows form of one service.  The Win32 lowerings are not part of this
// build yet, so every number ends the run with the message of a service the
// Windows target lacks.
void emit_win_service(ByteBuf& code, ServiceNumber n);

// ---- fatal_exit.cpp -----------------------------------------------------
// Every run-time failure writes one fixed message (msg_offset, msg_len in the
// data image) to standard error and ends the process with status 1; on bare
// metal the message goes to COM1 and the processor halts.

// The inline exit for the current target; code after it is reached only by
// a jump.  The Linux form is 36 bytes, the macOS x86-64 form 42.
void emit_fatal_exit(ByteBuf& code, std::vector<int64_t>& labels, std::vector<Fixup>& fixups, int64_t msg_offset,
                     int64_t msg_len);
// A jump taken when the check passes (jcc_short: the short opcode 0x70..0x7F
// of the passing condition, flags already set), then the inline exit.
void emit_check_fatal(ByteBuf& code, std::vector<int64_t>& labels, std::vector<Fixup>& fixups, int64_t jcc_short,
                      int64_t msg_offset, int64_t msg_len);

// ---- bare_services.cpp --------------------------------------------------
// Bare metal has no kernel: the serial port COM1 is standard output and
// standard error, and an exit halts the processor.

// Writes rdx bytes at rsi to COM1, one byte whenever the transmitter is
// empty; changes rax, rdx, r8, r9 and the flags.
void emit_serial_write(ByteBuf& code, std::vector<int64_t>& labels, std::vector<Fixup>& fixups);
// The status in al to the exit port 0xF4 (a virtual machine's exit device
// ends the run with it), then halt for good.
void emit_bare_exit_status(ByteBuf& code);
// The service routine, at the current offset, recorded in
// BARE_SERVICE_OFFSET: write (1) to descriptor 1 or 2 goes to COM1 and
// returns the count (another descriptor: -9); exit (60) and exit_group (231)
// end with emit_bare_exit_status; every other service returns -38.  It keeps
// every register but rax, rcx, r11 and the flags, like a system call.
void emit_bare_service_routine(ByteBuf& code, std::vector<int64_t>& labels, std::vector<Fixup>& fixups);
// call bare_os_service; the routine must already be written.
void emit_bare_os_call(ByteBuf& code);
