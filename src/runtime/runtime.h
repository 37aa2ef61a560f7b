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
    // macOS x86-64: code offset of macos_thread_state_getter, which the
    // entry emitter writes first (the thread-state load calls it).
    int64_t STATE_GETTER_OFFSET = 0;
};

extern RuntimeState runtime_state;

// ---- memory routines (alloc, arenas, accounting, strings, Lists, Maps) ----
// Declared by the files that define them, below this line.

// ---- run-time records: HeapState, blocks, chunks, strings, Lists, Maps ----

// HeapState: the first twelve words of every ThreadState.
inline constexpr int64_t HEAP_CUR_OFF = 0x00;          // bump pointer
inline constexpr int64_t HEAP_LIMIT_OFF = 0x08;        // end of the region
inline constexpr int64_t HEAP_IS_MAIN_OFF = 0x10;      // 1 main heap, 0 task heap
inline constexpr int64_t HEAP_LIVE_OFF = 0x18;         // accounted live bytes
inline constexpr int64_t HEAP_PEAK_OFF = 0x20;         // highest live
inline constexpr int64_t HEAP_LOCK_OFF = 0x28;         // spin lock
inline constexpr int64_t HEAP_FREE_CHUNKS_OFF = 0x30;  // chunks finished children gave back
inline constexpr int64_t HEAP_PARENT_OFF = 0x38;       // heap a task heap draws from
inline constexpr int64_t HEAP_DRAWN_OFF = 0x40;        // bytes of chunks taken
inline constexpr int64_t HEAP_CHUNK_OFF = 0x48;        // chunk of the current region
inline constexpr int64_t HEAP_FIRST_CHUNK_OFF = 0x50;  // first chunk taken
inline constexpr int64_t HEAP_EPOCH_OFF = 0x58;        // chunk epoch, compared by arena marks
inline constexpr int64_t HEAP_STATE_BYTES = 0x60;

// HeapBlockHeader: 16 bytes before every payload; HeapChunk: 16 bytes at the
// start of every chunk of a task heap.
inline constexpr int64_t BLOCK_HEADER_BYTES = 16;
inline constexpr int64_t BLOCK_SIZE_OFF = -16;  // from the payload
inline constexpr int64_t BLOCK_MARK_OFF = -8;   // 0 live, -1 freed, n >= 1 share count
inline constexpr int64_t CHUNK_LINK_OFF = 0;
inline constexpr int64_t CHUNK_SIZE_OFF = 8;
inline constexpr int64_t CHUNK_HEADER_BYTES = 16;

inline constexpr int64_t ARENA_SCAN_LIMIT = 0x2000;
inline constexpr int64_t TASK_HEAP_CAP = 0x800000;
inline constexpr int64_t TASK_HEAP_CAP_BARE = 0x80000;
inline constexpr int64_t TASK_CHUNK_MIN = 0x10000;
inline constexpr int64_t MAIN_HEAP_MAP_MIN = 0x10000000;

// ObjectKind: what accounting and freeing by kind are told a slot holds.
inline constexpr int64_t OBJECT_BYTE_BLOCK = 0;
inline constexpr int64_t OBJECT_BYTES = 1;
inline constexpr int64_t OBJECT_BUF = 2;
inline constexpr int64_t OBJECT_LIST = 3;
inline constexpr int64_t OBJECT_MAP = 4;
inline constexpr int64_t OBJECT_FILE = 5;

// StringObject words, as the counting routines use them.
inline constexpr int64_t STRING_DATA_OFF = 0x00;
inline constexpr int64_t STRING_LENGTH_OFF = 0x08;
inline constexpr int64_t STRING_BACKING_OFF = 0x10;
inline constexpr int64_t STRING_REFCOUNT_OFF = 0x18;
inline constexpr int64_t STRING_FLAG_OFF = 0x20;
inline constexpr int64_t STRING_OBJECT_BYTES = 40;
inline constexpr int64_t STRING_COUNTED = 0;
inline constexpr int64_t STRING_STATIC = 1;
inline constexpr int64_t STRING_FREED = 2;

// ListValue and BufValue: the length at the value's address A, the data
// block at A - 8 (0 for none); the block holds the capacity word, then the
// elements.  BytesView: the length at A, the first byte's address at A - 8.
inline constexpr int64_t LIST_LENGTH_OFF = 0;
inline constexpr int64_t LIST_DATA_OFF = -8;
inline constexpr int64_t LIST_BLOCK_CAPACITY_OFF = 0;
inline constexpr int64_t LIST_BLOCK_ELEMS_OFF = 8;
inline constexpr int64_t LIST_FIRST_CAPACITY = 8;
// PairCell: the 16-byte block in which a List (P = cell + 8) or bytes value
// (P = cell) leaves a function.
inline constexpr int64_t PAIR_CELL_BYTES = 16;
// MapValue: the word M addresses the count word inside a block of
// MAP_BLOCK_BYTES; entry i has its key (a StringObject address) at
// M - 8 - 16i and its value at M - 16 - 16i.
inline constexpr int64_t MAP_BLOCK_BYTES = 0x20018;
inline constexpr int64_t MAP_M_FROM_BLOCK = 0x20008;
inline constexpr int64_t MAP_COUNT_OFF = 0;
inline constexpr int64_t MAP_CAPACITY_OFF = 8;
inline constexpr int64_t MAP_ENTRY_BYTES = 16;
inline constexpr int64_t MAP_MAX_ENTRIES = 0x2000;
inline constexpr int64_t MAP_FIRST_CAPACITY = 8;
inline constexpr int64_t MAP_COPY_CAPACITY = 0x2000;

inline constexpr const char* MSG_LOCK_REGISTER = "veskc: internal: a heap lock register needs a SIB byte";

// ---- byte_lists.cpp ----
// Appends a fixed byte sequence (one instruction or a few, written as a list
// with the instruction named beside its bytes).
void emit_bytes(ByteBuf& code, std::initializer_list<int64_t> bytes);

// ---- thread_state.cpp ----
// The running thread's ThreadState pointer into one register, given by its
// REX byte (0x48 rax..rdi, 0x4C r8..r15) and the ModRM byte of its
// rip-relative form ((reg & 7) * 8 + 5).  Only that register changes.
void emit_load_thread_state(ByteBuf& code, std::vector<Fixup>& fixups, int64_t rex, int64_t modrm);
// The same, by register number.
void emit_load_thread_state_reg(ByteBuf& code, std::vector<Fixup>& fixups, int64_t reg);
// cmp reg, stack limit (r15 for 15, rax for any other number off macOS
// x86-64); the caller tests the flags (jae passes).
void emit_stack_limit_compare(ByteBuf& code, int64_t reg, std::vector<Fixup>& fixups);

// ---- task_threads.cpp ----
// TaskRecord words: started, entry, raw-clone stack mapping (0 for none),
// result, done (the futex of the joiner), thread, then the arguments.
inline constexpr int64_t TASK_RESULT_OFF = 0x18;
inline constexpr int64_t TASK_DONE_OFF = 0x20;
inline constexpr int64_t TASK_ARGS_OFF = 0x30;
inline constexpr int64_t TASK_POOL0_OFF = TASK_POOL_OFF;
inline constexpr int64_t TASK_POOL1_OFF = TASK_POOL_OFF + TASK_POOL_BYTES;
inline constexpr int64_t TASK_POOL_CAPACITY = 0x100;
// rdi := address of one TaskPool of the running thread.
void gen_task_pool_addr(ByteBuf& code, std::vector<Fixup>& fixups, int64_t pool_off);
// Waits until the done word of the record in register r (0 rax, 2 rdx) is
// set; r is kept.  Changes rcx, rdi, rsi, r10, r11 and the other of rax/rdx.
void gen_task_join_linux(ByteBuf& code, std::vector<int64_t>& labels, std::vector<Fixup>& fixups, int64_t r);
// Wakes every joiner of the record in r12.
void gen_futex_wake(ByteBuf& code);
// mov qword [rsp+off], 0 in the stub's ThreadState.
void gen_zero_state_word(ByteBuf& code, int64_t off);
// Starts a native thread at the record's entry; the record is in rbx and
// stays there.  Changes rax, rcx, rdx, rdi, rsi, r8 to r11.
void gen_thread_start(ByteBuf& code, std::vector<int64_t>& labels, std::vector<Fixup>& fixups, Label stub);
// For a joined record in rax (kept): unmaps its raw-clone stack, marks its
// block freed and gives the block back when it is the heap's newest.
// Changes rcx, rdx, rdi, rsi, r11.
void gen_release_task_record(ByteBuf& code, std::vector<int64_t>& labels, std::vector<Fixup>& fixups);
// The stub a new task thread enters with rdi = its record: builds and
// installs the task's ThreadState, calls the function with n arguments from
// the record, stores the result, hands the accounting and every chunk that
// holds no live block to the parent, sets done and wakes the joiner.
void emit_task_stub(ByteBuf& code, const std::string& name, int64_t n, const NameMap<int64_t>& fn_labels,
                    std::vector<Fixup>& fixups, std::vector<int64_t>& labels);
// The stub's step that returns the chunks (r11 = parent ThreadState; changes
// rax, rcx, rsi, rdi, r8, r10, r13).
void gen_chunks_back_to_parent(ByteBuf& code, std::vector<int64_t>& labels, std::vector<Fixup>& fixups);
// ---- heap_alloc.cpp ----
// Takes the spin lock of the HeapState whose address is in reg (changes rcx
// and the flags); releases it with a plain store.  rsp and r12 are refused.
void emit_spin_lock(ByteBuf& code, std::vector<int64_t>& labels, std::vector<Fixup>& fixups, int64_t reg);
void emit_spin_unlock(ByteBuf& code, int64_t reg);
// alloc(rdi = payload size) -> rax = 16-aligned payload; changes rax, rcx.
void emit_rt_alloc(ByteBuf& code, std::vector<int64_t>& labels, std::vector<Fixup>& fixups);

// ---- arena.cpp ----
// flag 0: arena_rewind_locked; flag 1: arena_rewind.  (rdi = mark cur,
// rsi = mark epoch); changes rax, r10.
void emit_rt_arena_rewind(ByteBuf& code, std::vector<int64_t>& labels, std::vector<Fixup>& fixups, int64_t flag);
// arena_pin(): advances the epoch under the lock; changes rcx.
void emit_rt_arena_pin(ByteBuf& code, std::vector<int64_t>& labels, std::vector<Fixup>& fixups);

// ---- mem_accounting.cpp ----
// mem_account(rdi = delta); object_size(rdi = slot, esi = kind) -> rax;
// account_object(rdi, esi) -> rax = size added; free_by_kind(rdi, esi) ->
// rax = minus the size (kind 5 closes the file through file_close_or_die).
void emit_rt_mem_account(ByteBuf& code, std::vector<int64_t>& labels, std::vector<Fixup>& fixups);
void emit_rt_object_size(ByteBuf& code, std::vector<int64_t>& labels, std::vector<Fixup>& fixups);
void emit_rt_account_object(ByteBuf& code, std::vector<Fixup>& fixups);
void emit_rt_free_by_kind(ByteBuf& code, std::vector<int64_t>& labels, std::vector<Fixup>& fixups);
// rax := payload address of the block of the object whose slot is rdi.
void emit_object_block_ptr(ByteBuf& code, std::vector<int64_t>& labels, std::vector<Fixup>& fixups);

// ---- list_routines.cpp ----
// list_push_slot(rdi = slot, rsi = element size) -> rax = new element;
// list_grow(rdi, rsi); list_copy(rdi = destination, rsi = source,
// rdx = element size); buf_append_bytes(rdi = Buf slot, rsi = StringObject).
void emit_rt_list_push_slot(ByteBuf& code, std::vector<int64_t>& labels, std::vector<Fixup>& fixups);
void emit_rt_list_grow(ByteBuf& code, std::vector<int64_t>& labels, std::vector<Fixup>& fixups);
void emit_rt_list_copy(ByteBuf& code, std::vector<int64_t>& labels, std::vector<Fixup>& fixups);
void emit_rt_buf_append_bytes(ByteBuf& code, std::vector<int64_t>& labels, std::vector<Fixup>& fixups);

// ---- string_refcount.cpp ----
// retain(rdi = StringObject or 0): flags only.  release(rdi = word holding a
// StringObject or 0): clears the word, drops the reference; changes rcx,
// rdx.  retain_backing(rdi = StringObject): one more share of its backing
// buffer; changes rcx.  Share counts change only by locked instructions.
void emit_rt_retain(ByteBuf& code, std::vector<int64_t>& labels, std::vector<Fixup>& fixups);
void emit_rt_release(ByteBuf& code, std::vector<int64_t>& labels, std::vector<Fixup>& fixups);
void emit_rt_retain_backing(ByteBuf& code, std::vector<int64_t>& labels, std::vector<Fixup>& fixups);
// With rax = a fresh StringObject: mov [rax+16], reg (negative reg: 0).
void emit_set_backing_field(ByteBuf& code, int64_t reg);
// With rax = a fresh StringObject: refcount 1, flag 0.
void emit_init_refcount(ByteBuf& code);

// ---- map_find.cpp ----
// map_find(rdi = M, rsi = key StringObject) -> rax = entry index or -1;
// keeps rdi, rsi and r12.
void emit_rt_map_find(ByteBuf& code, std::vector<int64_t>& labels, std::vector<Fixup>& fixups);

// ---- conversions, output, files, entry ----
// Declared by the files that define them, below this line.

// The inline fatal exit (emit_fatal_exit) with one run-time message.
void emit_rt_fatal(ByteBuf& code, std::vector<int64_t>& labels, std::vector<Fixup>& fixups,
                   RuntimeMessageKey key);
// The body of an _or_die routine: call callee; a negative rax ends the
// program with the I/O message, any other value is returned.
void emit_rt_call_or_die(ByteBuf& code, std::vector<int64_t>& labels, std::vector<Fixup>& fixups, Label callee);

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

// -- library_entry.cpp --
// The entry through which foreign code calls the exported function of a
// Linux shared object: it keeps the caller's callee-saved registers and GS
// base and runs the function with this library's state; returns its label.
Label emit_library_entry(ByteBuf& code, std::vector<int64_t>& labels, std::vector<Fixup>& fixups,
                         Label function);
// -- bare_entry.cpp --
// The bare-metal entry: GS base and stack limit, a zeroed main heap, page
// tables moved out of the mmio window when the program uses it, main, its
// result to the exit port; then the OS service routine.
void emit_bare_entry(ByteBuf& code, std::vector<Fixup>& fixups, Label entry_label, std::vector<int64_t>& labels);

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
