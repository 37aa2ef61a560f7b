// The runtime every output program carries: routines emitted as machine code
// after the program's functions, the entry routine, and the snippets that
// code generation inlines (stack-limit check, thread-state loads).
//
// Generated code reaches a routine by a rel32 call to its label.  Function
// code is generated before the routines exist, so the pipeline creates every
// label first (create_on_demand_labels after the checker, create_runtime_labels
// after the entry routine) and emit_runtime_routines places each one followed
// by its routine's code once all functions are written.
#pragma once
#include <cstdint>
#include <initializer_list>
#include <vector>

#include "codegen/lir/lir.h"
#include "driver/data_image.h"
#include "front/front.h"

// One Label per runtime routine; 0 for a routine the program does not get
// (never referenced then).
struct RuntimeLabels {
    Label print_int = 0;
    Label alloc = 0;
    Label map_find = 0;
    Label int_to_string = 0;
    Label retain = 0;
    Label release = 0;
    Label retain_backing = 0;
    Label rune_to_string = 0;
    Label utf8_decode = 0;
    Label mem_account = 0;
    Label object_size = 0;
    Label account_object = 0;
    Label free_by_kind = 0;
    Label file_open = 0;
    Label file_open_or_die = 0;
    Label file_write_all = 0;
    Label file_close = 0;
    Label file_close_or_die = 0;
    Label list_push_slot = 0;
    Label list_grow = 0;
    Label list_copy = 0;
    Label write_file = 0;
    Label read_file = 0;
    Label read_file_result = 0;
    Label read_file_in_dir = 0;
    Label list_dir = 0;
    // The twenty network routines, in emission order.
    Label net_listen = 0;
    Label net_connect = 0;
    Label net_listen_ipv4 = 0;
    Label net_connect_ipv4 = 0;
    Label net_listen6 = 0;
    Label net_connect6 = 0;
    Label net_accept = 0;
    Label net_dup = 0;
    Label net_accept_wait = 0;
    Label net_accept_wait_signal = 0;
    Label net_wait_readable = 0;
    Label net_read = 0;
    Label net_try_read = 0;
    Label net_try_write = 0;
    Label net_set_timeout = 0;
    Label net_udp_exchange = 0;
    Label net_udp_exchange6 = 0;
    Label net_udp_exchange_timeout = 0;
    Label net_udp_exchange6_timeout = 0;
    Label net_random_u16 = 0;
    Label clock_monotonic_ms = 0;
    Label c_string = 0;
    Label die = 0;
    Label arena_rewind_locked = 0;
    Label arena_rewind = 0;
    Label arena_pin = 0;
    Label buf_append_bytes = 0;
};

// What the runtime subsystem keeps for the run.
struct RuntimeState {
    RuntimeLabels labels;
    // Need flags, fixed after the checker: only programs that use the
    // matching builtins get these routines.
    int64_t NEED_READ_DIR = 0;
    int64_t NEED_NET = 0;
    int64_t NEED_READ_FILE_IN_DIR = 0;
    int64_t NEED_CLOCK = 0;
};

extern RuntimeState runtime_state;

// ---- memory routines (alloc, arenas, accounting, strings, Lists, Maps) ----
// Declared by the files that define them, below this line.

// ---- conversions, output, files, entry ----
// Declared by the files that define them, below this line.

// StringObject: the 40-byte record behind every string value, handled by its
// address.  Generated code and the routines address its words at these
// offsets.
inline constexpr int64_t STRING_DATA_OFF = 0x00;      // address of the first byte
inline constexpr int64_t STRING_LENGTH_OFF = 0x08;    // byte count
inline constexpr int64_t STRING_BACKING_OFF = 0x10;   // payload of the heap block holding the bytes, or 0
inline constexpr int64_t STRING_REFCOUNT_OFF = 0x18;  // owners of a counted object
inline constexpr int64_t STRING_FLAG_OFF = 0x20;      // one of the three states below
inline constexpr int64_t STRING_OBJECT_BYTES = 40;
inline constexpr int64_t STRING_COUNTED = 0;
inline constexpr int64_t STRING_STATIC = 1;
inline constexpr int64_t STRING_FREED = 2;

// Appends a fixed byte sequence through the instruction layer.
void emit_rt_bytes(ByteBuf& code, std::initializer_list<uint8_t> bytes);

// The inline fatal exit (emit_fatal_exit) with one run-time message.
void emit_rt_fatal(ByteBuf& code, std::vector<int64_t>& labels, std::vector<Fixup>& fixups,
                   RuntimeMessageKey key);

// -- output_routines.cpp --
// print_int(rdi = value): decimal text and a newline to descriptor 1 in one
// write; keeps rbx, rbp, r10, r12-r15.
void emit_rt_print_int(ByteBuf& code);
// die(rdi = StringObject): its bytes to descriptor 2, then the whole process
// ends with status 1.
void emit_rt_die(ByteBuf& code);
// c_string(rdi = StringObject) -> rax = fresh unaccounted heap block of
// length + 1 bytes, the text and a 0 byte; keeps rdx, r11, rbx, rbp, r12-r15.
void emit_rt_c_string(ByteBuf& code, std::vector<Fixup>& fixups);

// -- conversions.cpp --
// int_to_string(rdi = signed value) -> rax = new counted string.
void emit_rt_int_to_string(ByteBuf& code, std::vector<int64_t>& labels, std::vector<Fixup>& fixups);
// rune_to_string(rdi = code point, unsigned) -> rax = new counted string of
// its UTF-8 bytes, or "?" at 0x110000 and above.
void emit_rt_rune_to_string(ByteBuf& code, std::vector<int64_t>& labels, std::vector<Fixup>& fixups);
// utf8_decode(rdi = address of a lead byte, rsi = its index in the string,
// rcx = the string's byte length) -> eax = code point, edx = length 1..4.
// A sequence that would run past the end of the string decodes as its lead
// byte with length 1.  Changes rcx, rsi, r8 and the flags; no stack.
void emit_rt_utf8_decode(ByteBuf& code, std::vector<int64_t>& labels, std::vector<Fixup>& fixups);

// -- file_routines.cpp --
// read_file(rdi = path) -> rax = new string of the whole file; any failure is
// fatal.  read_file_result: the same, or a negative errno.  Both change r9,
// r10, r12, r13, r14 besides the scratch registers.
void emit_rt_read_file_core(ByteBuf& code, std::vector<int64_t>& labels, std::vector<Fixup>& fixups,
                            int64_t result_form);
void emit_rt_read_file(ByteBuf& code, std::vector<int64_t>& labels, std::vector<Fixup>& fixups);
void emit_rt_read_file_result(ByteBuf& code, std::vector<int64_t>& labels, std::vector<Fixup>& fixups);
// write_file(rdi = path, rsi = bytes, rdx = count) -> rax = 0; any failure
// is fatal.
void emit_rt_write_file(ByteBuf& code, std::vector<int64_t>& labels, std::vector<Fixup>& fixups);
// file_open(rdi = path, rsi = mode string) -> rax = descriptor or negative
// errno; file_open_or_die ends the program on a negative result.
void emit_rt_file_open(ByteBuf& code, std::vector<int64_t>& labels, std::vector<Fixup>& fixups);
void emit_rt_file_open_or_die(ByteBuf& code, std::vector<int64_t>& labels, std::vector<Fixup>& fixups);

// -- file_write_close.cpp --
// file_write_all(rdi = descriptor, rsi = bytes, rdx = count): every byte or
// a fatal exit.  file_close(rdi = address of a file slot) -> 0 or negative
// errno; file_close_or_die: the same, fatal on failure.
void emit_rt_file_write_all(ByteBuf& code, std::vector<int64_t>& labels, std::vector<Fixup>& fixups);
void emit_rt_file_close(ByteBuf& code, std::vector<int64_t>& labels, std::vector<Fixup>& fixups);
void emit_rt_file_close_or_die(ByteBuf& code, std::vector<int64_t>& labels, std::vector<Fixup>& fixups);

// -- entry_routine.cpp --
inline constexpr int64_t STACK_LIMIT_GAP = 0x700000;
inline constexpr int64_t MAX_PROGRAM_ARGS = 4;
inline constexpr int64_t MMIO_WINDOW_BASE = 0x1000;
inline constexpr int64_t MMIO_WINDOW_SIZE = 0x4000;
inline constexpr int64_t ARCH_SET_GS = 0x1001;
inline constexpr const char* MSG_ENTRY_NOT_AVAILABLE =
    "veskc: internal: the entry routine of this target is not available yet";
// The process entry: installs the main thread's GsBlock and stack limit,
// makes the first four arguments static strings and the argument List,
// maps the mmio window when the program uses it, calls entry_label and ends
// the whole process with its result.  Written first, at code offset 0.
void emit_entry_and_os_shims(ByteBuf& code, std::vector<Fixup>& fixups, Label entry_label,
                             std::vector<int64_t>& labels);

// -- routine_emission.cpp --
// Pipeline entry points.  After the checker: the os-service needs of all
// function bodies decide the on-demand routines (directory listing,
// network, read beneath a directory, clock).
void create_on_demand_labels(std::vector<int64_t>& labels, const std::vector<FnRecord>& functions,
                             const NodeList& nodes);
// After the entry routine: the labels of the routines every program gets.
void create_runtime_labels(std::vector<int64_t>& labels);
// After all functions: each routine's label placed, then its code.
void emit_runtime_routines(ByteBuf& code, std::vector<int64_t>& labels, std::vector<Fixup>& fixups);
