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
#include <vector>

#include "codegen/lir/lir.h"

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
