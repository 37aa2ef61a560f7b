// Code generation of function bodies: the expression generator over a frame
// of word slots (expr/), the statement generator with its scopes, owned
// locals, temporaries and loops (stmt/), and functions, calls, print and the
// string builtins (call/).
//
// Code is written straight into the code buffer in one pass over the tree;
// nothing is held per node.  Generated code is a stack machine whose top is
// rax (an f64 in xmm0): a binary operator evaluates its left operand, pushes
// it, evaluates the right one, moves it to rbx and pops the left into rax.
// The tree is read only through the node accessors of front.h.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "check/check.h"
#include "codegen/expr/expr.h"
#include "codegen/lir/lir.h"
#include "codegen/opt/opt.h"
#include "base/base.h"
#include "front/front.h"
#include "os/os.h"
#include "runtime/runtime.h"
#include "types/types.h"
#include "codegen/aggregate/records.h"

// ---- compile-time state of the function being generated ----

// How an owned value is dropped at scope exit (1..5 are runtime ObjectKinds).
inline constexpr int64_t DROP_BYTES = 1;
inline constexpr int64_t DROP_BUF = 2;
inline constexpr int64_t DROP_LIST = 3;
inline constexpr int64_t DROP_MAP = 4;
inline constexpr int64_t DROP_FILE = 5;
inline constexpr int64_t DROP_STRING = 6;

struct OwnedLocal {
    int64_t slot = 0;  // SlotCode
    int64_t kind = 0;  // DropKind
};

// A frame temporary released at the end of its expression or statement.
struct PendingTemp {
    int64_t node = 0;
    int64_t slot = 0;  // SlotCode of its first word
    int64_t kind = 0;  // DropKind
};

// The break and continue targets of an open loop and the depths of the
// owned-local and arena stacks at its entry.
struct LoopContext {
    Label break_label = 0;
    Label continue_label = 0;
    int64_t owned_depth = 0;
    int64_t arena_depth = 0;
};

// While on, the variable whose SlotCode is r13_slot lives in r13 and the one
// of r12_slot in r12 instead of in their frame words.
struct LoopRegCache {
    int64_t on = 0;
    int64_t r13_slot = 0;
    int64_t r12_slot = 0;
};

// Frame words of the ArenaMark a scope took: {HeapState cur, chunk epoch}.
struct ArenaMark {
    int64_t cur_disp = 0;
    int64_t epoch_disp = 0;
};

// A binding that a block's own binding of the same name replaced.
struct BindUndo {
    std::string name;
    int64_t old_slot = 0;
};

inline constexpr int64_t FRAME_SLOT_LIMIT = 4096;
inline constexpr int64_t R13_SLOT = 7168;
inline constexpr int64_t GLOBAL_SLOT_FIRST = 0x1000;
inline constexpr int64_t INDIRECT_SLOT_FIRST = 0x1800;
// Frame bytes a function keeps below its slots, besides its words.
inline constexpr int64_t FRAME_EXTRA_BYTES = 511;

struct CodegenState {
    std::string CURRENT_FN_NAME;
    int64_t CURRENT_BODY = -1;
    int64_t CURRENT_RETURN_CODE = 0;
    int64_t CURRENT_RETURN_NARROW = 0;
    int64_t BLOCK_ARENAS = 0;
    int64_t FRAME_HIGH_WATER = 0;
    Label RETURN_LABEL = 0;
    std::vector<OwnedLocal> owned;
    std::vector<PendingTemp> temps;
    std::vector<ArenaMark> arenas;
    std::vector<LoopContext> loops;
    LoopRegCache reg_cache;
    std::vector<BindUndo> bind_undo;
    // expr_type of each node generated so far (-1 not yet asked), by node.
    std::vector<int64_t> type_cache;
    // String literals printed in lir mode, over the whole program.
    int64_t LIR_STRDATA_COUNTER = 0;
    // Tasks: the stub label of every spawned function and parallel worker;
    // the workers parallel loops add (name -> code label) and their count.
    NameMap<int64_t> TASK_STUB_LABELS;
    NameMap<int64_t> PARALLEL_WORKERS;
    int64_t PARALLEL_FN_COUNT = 0;
};

extern CodegenState codegen_state;

// What every expression and statement generator takes besides the node.
struct GenContext {
    ByteBuf& code;
    const NodeList& nodes;
    LocalsMap& locals;
    std::vector<int64_t>& labels;
    std::vector<Fixup>& fixups;
    const NameMap<int64_t>& fn_labels;
    int64_t print_int_label;
    int64_t& slot_count;
};

// ---- expr/slots.cpp ----
// is_global_slot and is_global_var are the checker's (check.h).

bool is_r13_slot(int64_t slot);
int64_t slot_index(int64_t slot);
bool is_indirect_slot(int64_t slot);
int64_t frame_slot_offset(int64_t slot);
int64_t indirect_slot_offset(int64_t slot);
int64_t slot_disp_any(int64_t slot);
int64_t global_slot_entry(int64_t slot);

void emit_frame_store_rax(ByteBuf& code, int64_t disp);
void emit_frame_load_rax(ByteBuf& code, int64_t disp);
void emit_frame_addr_rax(ByteBuf& code, int64_t disp);
void emit_frame_addr_rdi(ByteBuf& code, int64_t disp);
void emit_frame_addr_rcx(ByteBuf& code, int64_t disp);
void emit_frame_addr_rsi(ByteBuf& code, int64_t disp);
void emit_rcx_load_rax(ByteBuf& code, int64_t disp);
void emit_rcx_store_rax(ByteBuf& code, int64_t disp);

void emit_load_rax_var(ByteBuf& code, int64_t slot);
void emit_store_rax_var(ByteBuf& code, int64_t slot);
void emit_load_var_rax(ByteBuf& code, std::vector<Fixup>& fixups, int64_t slot);
void emit_store_var_result(ByteBuf& code, std::vector<Fixup>& fixups, int64_t slot);
void emit_var_storage_rcx(ByteBuf& code, std::vector<Fixup>& fixups, int64_t slot);
void emit_var_storage_rdi(ByteBuf& code, std::vector<Fixup>& fixups, int64_t slot);
// A rip-relative instruction: the opcode bytes, then a zero rel32 that a
// data-relative fixup points at data_offset.
void emit_rip_data(ByteBuf& code, std::vector<Fixup>& fixups, std::initializer_list<int64_t> opcode,
                   int64_t data_offset);

// ---- expr/call_arguments.cpp ----
// The inline fatal exits are in codegen/expr/expr.h (emit_fatal_exit,
// emit_check_fatal) and, by message key, runtime.h (emit_rt_fatal).

int64_t arg_register(int64_t i);
void emit_pop_arg(ByteBuf& code, int64_t i);

// ---- expr/binary_ops.cpp ----

GenContext make_context(ByteBuf& code, const NodeList& nodes, LocalsMap& locals, std::vector<int64_t>& labels,
                        std::vector<Fixup>& fixups, const NameMap<int64_t>& fn_labels, int64_t print_int_label,
                        int64_t& slot_count);
void gen_expr(GenContext& g, int64_t n);
void gen_binary_op(GenContext& g, int64_t n);
int64_t const_divisor(int64_t n);
int64_t expr_type_of(GenContext& g, int64_t n);
void emit_string_concat(GenContext& g, int64_t left, int64_t right);
void emit_string_compare(GenContext& g, int64_t left, int64_t right, int64_t op);

// ---- expr/expr_nodes.cpp ----

void gen_expr_node(GenContext& g, int64_t n);
void emit_narrow_element(ByteBuf& code, int64_t kind);
// A fresh counted StringObject over len bytes at rcx (data pointer).
void emit_new_string_object(GenContext& g);

// ---- expr/cond_jumps.cpp ----

int64_t cc_true_for_op(int64_t op);
int64_t cc_false_for_op(int64_t op);
int64_t gen_jump_if_false(GenContext& g, int64_t cond, Label label);
int64_t gen_jump_if_true(GenContext& g, int64_t cond, Label label);
// Both forms with the generic value test when the pattern emitters decline.
void gen_branch_if_false(GenContext& g, int64_t cond, Label label);
void gen_branch_if_true(GenContext& g, int64_t cond, Label label);
int64_t gen_cmp_flags(GenContext& g, int64_t cond);
int64_t gen_cmp_local(GenContext& g, int64_t cond, Label label, int64_t jump_when_false);
int64_t gen_cmp_local_const(GenContext& g, int64_t cond, Label label, int64_t jump_when_true);

// ---- expr/byte_data.cpp ----
// Indexing, views, buffer(n) and bytes(x).  A bytes or Buf variable keeps its
// length at its address A and its data pointer at A - 8; the SpanCell of a
// view, buffer(n) or bytes(x) keeps the length at rax and the data at rax + 8.

// The inline check after a compare: jcc_short passes, else the message.
void emit_index_check(GenContext& g, int64_t jcc_short, RuntimeMessageKey key);
bool is_byte_data_slot(int64_t slot);
// The SlotCode of a name bound to a bytes or Buf variable, else -1.
int64_t byte_data_name_slot(GenContext& g, int64_t n);
// rsi := the first byte, rdx := the byte count of a string, bytes or Buf
// value (a fresh string is released with its statement).
void gen_bytes_data_rsi_rdx(GenContext& g, int64_t e);
// rax := the address of an array's element 0 (a frame array name, or the
// address an array-valued expression yields).
void emit_array_base_addr(GenContext& g, int64_t a);
// With rax = the address of element 0 of an array of type text: rax := the
// address of element index, checked against the length.
void emit_array_element_addr(GenContext& g, const std::string& text, int64_t index);
void gen_index_expr(GenContext& g, int64_t n);
void gen_view_expr(GenContext& g, int64_t n);
void gen_buffer_expr(GenContext& g, int64_t n);
void gen_bytes_expr(GenContext& g, int64_t n);
void gen_bytes_name(GenContext& g, int64_t slot);

// ---- expr/pointers.cpp ----

// The PointerElemKind of the tracked pointer local p; emits nothing.
int64_t emit_deref(GenContext& g, int64_t p);
void emit_address_of(GenContext& g, int64_t x);
void gen_deref_expr(GenContext& g, int64_t n);
void gen_deref_assign(GenContext& g, int64_t target, int64_t value);

// ---- aggregate/byte_values.cpp ----

void gen_bytes_copy_to_slot(GenContext& g, int64_t slot);
// Fills the two frame words of a bytes local with a value of its own.
void gen_bytes_assign(GenContext& g, int64_t value, int64_t slot);
void gen_buf_value(GenContext& g, int64_t value, int64_t slot);
// The let forms of bytes and Buf locals; false when init is neither.
bool gen_byte_data_let(GenContext& g, int64_t stmt, int64_t init, int64_t ty);
// Assignment of a whole bytes or Buf value; false when target is neither.
bool gen_byte_data_assign(GenContext& g, int64_t target, int64_t value);

// ---- aggregate/byte_params.cpp ----

void gen_byte_data_params(GenContext& g, const FnRecord& fn);
void gen_byte_data_argument(GenContext& g, int64_t arg);
void gen_bytes_return_value(GenContext& g, int64_t e);
void gen_bytes_return_temp(GenContext& g, int64_t n);
void gen_bytes_take_call(GenContext& g, int64_t value, int64_t slot);

// ---- aggregate/byte_builtins.cpp ----

// 1 when the call is a byte-data or array-length builtin it generated.
int64_t gen_byte_data_builtin(GenContext& g, int64_t n);
void gen_str_of_bytes(GenContext& g, int64_t x);

// ---- aggregate/array_for_in.cpp ----

bool is_array_for_in(GenContext& g, int64_t stmt);
void gen_array_for_in(GenContext& g, int64_t stmt);

// ---- stmt/pointer_array_lets.cpp ----

void emit_array_literal(GenContext& g, int64_t lit, int64_t base, const std::string& type);
std::string array_literal_type(GenContext& g, int64_t lit);
bool gen_array_let(GenContext& g, int64_t stmt, int64_t init, const std::string& annotation);
bool gen_pointer_let(GenContext& g, int64_t stmt, int64_t init, const std::string& annotation);

// ---- stmt/element_assign.cpp ----

void gen_elem_assign(GenContext& g, int64_t stmt);
void gen_index_target_assign(GenContext& g, int64_t target, int64_t value);

// ---- stmt/owned_values.cpp ----

void gen_drop_local(GenContext& g, int64_t slot, int64_t kind);
void gen_pop_locals_to(GenContext& g, int64_t depth);
void gen_drop_locals_except(GenContext& g, int64_t depth, int64_t keep);
void gen_release_temps(GenContext& g, int64_t depth, bool remove);
void frame_reserve(int64_t& slot_count, int64_t words, const char* message);
void gen_string_temp(GenContext& g, int64_t node);

// ---- stmt/blocks.cpp ----

void gen_block(GenContext& g, int64_t block);
void gen_stmt_scoped(GenContext& g, int64_t stmt);
void gen_arena_mark(GenContext& g, int64_t d1, int64_t d2);
void gen_arena_rewind(GenContext& g, int64_t d1, int64_t d2);
// Rewinds every open ArenaMark from the top down to depth, popping none.
void gen_arena_unwind_to(GenContext& g, int64_t depth);
// When the function's blocks take arenas and node may allocate: a mark in
// two new frame words, pushed on the ArenaMark stack.  push_form selects the
// allocation test that counts pushes.
bool gen_open_arena(GenContext& g, int64_t node, bool push_form);
// Rewinds to the newest mark and pops it.
void gen_close_arena(GenContext& g);
// Binds a name in the current block; the block's end restores the binding
// it replaced.
void bind_local(GenContext& g, std::string_view name, int64_t slot);

// ---- stmt/statements.cpp ----

void gen_stmt(GenContext& g, int64_t stmt);
void gen_let(GenContext& g, int64_t stmt);
void gen_assign(GenContext& g, int64_t stmt);
void gen_return(GenContext& g, int64_t stmt);
void gen_print(GenContext& g, int64_t stmt);
// Ends the compile for a construct whose code generation comes later.
[[noreturn]] void not_available(std::string_view construct);

// ---- stmt/loops.cpp ----

void gen_if(GenContext& g, int64_t stmt);
void gen_while(GenContext& g, int64_t stmt);
void gen_break_continue(GenContext& g, int64_t stmt);
// The SlotCode of a name node that lives in a plain frame word as an int, or -1.
int64_t local_slot_of(GenContext& g, int64_t n);
// 1 when the subtree assigns the plain variable of that name.
int64_t subtree_assigns_var(int64_t n, std::string_view name);

// ---- stmt/tasks.cpp ----

// A mark of TaskPool 0 (gen_task_mark) or 1 (_entry) in a new frame slot;
// returns the slot index.
int64_t gen_task_mark(GenContext& g);
int64_t gen_task_mark_entry(GenContext& g);
// Joins and releases every task of the pool above the mark slot (-1: every
// task of the pool), newest first.
void gen_join_pool_to(ByteBuf& code, std::vector<int64_t>& labels, std::vector<Fixup>& fixups, int64_t pool_off,
                      int64_t mark);
void gen_join_since_mark(GenContext& g, int64_t mark);
void gen_join_since_mark_entry(GenContext& g, int64_t mark);
// Pushes the record in rbx on a pool of the running thread (257th: fatal).
void gen_task_pool_push(GenContext& g, int64_t pool_off);
// spawn f(args): an empty handle puts the task in TaskPool 1, a named one
// binds the handle and uses TaskPool 0.
void gen_spawn(GenContext& g, int64_t node, std::string_view handle);
void gen_spawn_let(GenContext& g, int64_t stmt);
void create_task_stub_labels(std::vector<int64_t>& labels);
void emit_task_stubs(ByteBuf& code, std::vector<int64_t>& labels, std::vector<Fixup>& fixups);

// ---- stmt/parallel_for.cpp ----

int64_t parallel_body_ok(int64_t node);
void gen_parallel_for(GenContext& g, int64_t stmt);
// x = x + e on the reduction variable of the parallel loop being generated:
// one locked add.  False for any other assignment.
bool gen_reduction_add(GenContext& g, int64_t target, int64_t value);

// ---- call/task_builtins.cpp ----

void gen_join(GenContext& g, int64_t n);
// 1 when the call is one of the TaskPool 1 builtins it generated.
int64_t gen_task_builtin(GenContext& g, int64_t n);

// ---- call/process_exits.cpp ----

// 1 when the call is die or exit, which it generated.
int64_t gen_process_exit_builtin(GenContext& g, int64_t n);

// ---- call/file_builtins.cpp ----

int64_t gen_file_builtin(GenContext& g, int64_t n);
// rdi := the path, rsi := the mode of an open or try_open call.
void gen_open_call(GenContext& g, int64_t n);
bool gen_file_let(GenContext& g, int64_t stmt, int64_t init);

// ---- call/result_builtins.cpp ----

int64_t gen_result_builtin(GenContext& g, int64_t n);

// ---- call/functions.cpp ----

void gen_function(ByteBuf& code, const FnRecord& fn, Label fn_label, const NameMap<int64_t>& fn_labels,
                  std::vector<int64_t>& labels, std::vector<Fixup>& fixups, const NodeList& nodes,
                  Label print_int_label);
int64_t is_simple_stmts(int64_t block);

// ---- call/calls.cpp ----

void gen_call(GenContext& g, int64_t n);
void gen_function_call(GenContext& g, int64_t n);

// ---- call/extern_calls.cpp ----

// The rest of an extern call once its arguments are in their registers:
// the call through the import slot in an aligned frame, the bool widening.
void gen_extern_call_sequence(GenContext& g, const std::string& name);

// ---- call/print.cpp ----

void gen_print_value(GenContext& g, int64_t value_node);
void gen_write_all(ByteBuf& code, std::vector<int64_t>& labels, std::vector<Fixup>& fixups);
void gen_write_stdout(ByteBuf& code, std::vector<int64_t>& labels, std::vector<Fixup>& fixups);
void gen_print_bool(ByteBuf& code, std::vector<Fixup>& fixups, std::vector<int64_t>& labels);
void gen_print_rune(ByteBuf& code, std::vector<Fixup>& fixups, std::vector<int64_t>& labels);
void gen_print_f64(ByteBuf& code, std::vector<Fixup>& fixups, std::vector<int64_t>& labels);

// ---- call/serial_print.cpp ----
// Bare metal: rdx bytes at rsi to COM1; the signed decimal of rax and a
// newline on COM1.

void gen_serial_write(ByteBuf& code, std::vector<Fixup>& fixups, std::vector<int64_t>& labels);
void gen_print_int(ByteBuf& code, std::vector<Fixup>& fixups, std::vector<int64_t>& labels);

// ---- call/disk_builtins.cpp ----
// Bare metal: disk_byte and disk_set_byte over a one-sector write-through
// cache and ATA programmed I/O.

// 1 when the call is disk_byte(sector, offset) or disk_set_byte(sector,
// offset, value) and was generated here.
int64_t gen_disk_builtin(GenContext& g, int64_t n);

// ---- call/wide_intrinsics.cpp, call/block_intrinsics.cpp ----
// The crypto and wide-arithmetic intrinsics, expanded at the call site; 1
// when the call's name and argument count are one of theirs.
int64_t gen_crypto_intrinsic(GenContext& g, int64_t n);
void emit_var_address_rax(GenContext& g, int64_t arg);
void emit_push_var_address(GenContext& g, int64_t arg);
// mov rax, 1 (imm32 or imm64 form); jmp END; FAIL: [add rsp, drop];
// xor eax, eax; END:.
void emit_bool_exits(GenContext& g, Label fail, int64_t wide, int64_t drop);
void emit_clmul64(GenContext& g, int64_t n);
void emit_clmul64x3(GenContext& g, int64_t n);
void emit_load64be(GenContext& g, int64_t n, int64_t big_endian);
void emit_store64be(GenContext& g, int64_t n);
void emit_umul128(GenContext& g, int64_t n);
void emit_aesni_encrypt_blocks(GenContext& g, int64_t n);
void emit_gcm_counter_blocks(GenContext& g, int64_t n);
void emit_ghash_table_rows_xor_window(GenContext& g, int64_t n);
void emit_xor_bytes16_at(GenContext& g, int64_t n);
void emit_xor_bytes3(GenContext& g, int64_t n);
// The unrolled GHASH table multiply: state at r8, table base at r11.
void emit_ghash_table_multiply(ByteBuf& code);
void emit_movdqu_load_rbase(ByteBuf& code, int64_t x, int64_t d);
void emit_movdqu_store_rbase(ByteBuf& code, int64_t x, int64_t d);
void emit_pxor(ByteBuf& code, int64_t x);
void emit_aesenc(ByteBuf& code, int64_t x, int64_t last);
void emit_movdqu_xmm4_r9(ByteBuf& code);
void emit_movdqu_xmm4_rdx(ByteBuf& code);
void emit_lea_rdx_r9_16(ByteBuf& code);
void emit_aes_round_key_test(ByteBuf& code, std::vector<Fixup>& fixups, Label label);
void emit_add_rdx_16(ByteBuf& code);
// rdi = sector: its bytes in the cache buffer, rax = the buffer.
void gen_disk_byte(ByteBuf& code, std::vector<Fixup>& fixups, std::vector<int64_t>& labels);
// Sector rdi into the cache buffer (rax = rdi after) / the buffer to sector
// rdi, then a cache flush; both keep rdi, rsi and rcx.
void gen_ata_read_sector(ByteBuf& code, std::vector<Fixup>& fixups, std::vector<int64_t>& labels);
void gen_ata_write_sector(ByteBuf& code, std::vector<Fixup>& fixups, std::vector<int64_t>& labels);

// ---- call/string_builtins.cpp ----

// 1 when the call is a string, length or conversion builtin it generated.
int64_t gen_string_builtin(GenContext& g, int64_t n);

// ---- stmt/struct_list_routines.cpp ----
// The element record of every List variable, the per-(record, mode) routines
// that count or free a List whose elements own something, and the counting
// of a newly owned value.

// What a List's elements hold beyond their words, by the registry's record
// word: 0 nothing, 1 .. MAX_RECORDS a record index, or one of these.
inline constexpr int64_t LIST_ELEMS_STRING = 0x202;  // each element one string reference
inline constexpr int64_t MAP_KEYS = 0x203;           // a Map: each entry's key one string reference

struct ListElemStructEntry {
    int64_t slot = 0;
    int64_t record = 0;
};

struct StructListRoutine {
    int64_t record = 0;
    int64_t mode = 0;  // 1 count, 0 free
    Label label = 0;
};

struct ContainerTables {
    std::vector<ListElemStructEntry> elem_structs;
    std::vector<StructListRoutine> routines;
    // Records whose List copy routine was requested, and its label.
    std::vector<int64_t> LIST_COPY_STRUCTS;
    std::vector<Label> LIST_COPY_LABELS;
};

extern ContainerTables container_tables;

int64_t list_elem_struct(const std::string& list_type);
void list_elem_struct_set(int64_t slot, int64_t record);
int64_t list_elem_struct_get(int64_t slot);
Label struct_routine_label(std::vector<int64_t>& labels, int64_t record, int64_t mode);
// With rdi = the List's slot address: count (1) or free (0) it.
void gen_kind_runtime_call(ByteBuf& code, std::vector<int64_t>& labels, std::vector<Fixup>& fixups, int64_t elem,
                           int64_t count);
// With rdi = word 0 of one element of the record: count or free its fields.
void gen_struct_elem_fields(ByteBuf& code, std::vector<int64_t>& labels, std::vector<Fixup>& fixups, int64_t record,
                            int64_t mode);
// The head of a generated container routine: a stack check with 0x100
// bytes to spare, rbp and r12-r15 saved, a frame of frame_bytes.
void emit_routine_prologue(ByteBuf& code, std::vector<int64_t>& labels, std::vector<Fixup>& fixups,
                           int64_t frame_bytes);
void emit_struct_routines(ByteBuf& code, std::vector<int64_t>& labels, std::vector<Fixup>& fixups);
// Counts the value a variable now holds in the heap accounting (kind is
// its DropKind).
void gen_track_local(GenContext& g, int64_t slot, int64_t kind);
void gen_account_const(GenContext& g, int64_t delta);
// The drops of a List (kind 3) or Map (kind 4) local.
void gen_drop_container(GenContext& g, int64_t slot, int64_t kind);

// ---- aggregate/list_operands.cpp ----

void resolve_list_operand(GenContext& g, int64_t op_node);
// rcx := the address of the List's length word; nothing else changes.
void resolve_list_storage(GenContext& g, int64_t op_node);
// Element TypeCode and words of a List-valued expression.
int64_t list_operand_elem_code(GenContext& g, int64_t list_node);
int64_t list_operand_elem_words(GenContext& g, int64_t list_node);

// ---- aggregate/list_values.cpp ----

void gen_list_value(GenContext& g, int64_t node, int64_t target);
void gen_list_from_expr(GenContext& g, int64_t node);
void gen_box_pair_for_return(GenContext& g, int64_t slot, int64_t kind);
void gen_copy_words(GenContext& g, int64_t target, int64_t kind, int64_t displacement);
void gen_store_words(GenContext& g, int64_t target, int64_t displacement, int64_t source, int64_t n);
void gen_assign_via_temp(GenContext& g, int64_t value, int64_t target, int64_t displacement);
// With rax = a List PairCell pointer that was just emptied: its block is
// marked freed, so the arena that holds it can be rewound.
void gen_free_pair_cell(GenContext& g);
// After gen_expr of a call or '?' that yields a List: the cell pointer is
// parked in a return temporary released at the end of the statement.
void gen_list_return_temp(GenContext& g, int64_t node);
void pending_temp_cancel(int64_t node);

// ---- aggregate/list_elements.cpp ----

void gen_list_push(GenContext& g, int64_t call);
void gen_list_get(GenContext& g, int64_t call);
void gen_list_set(GenContext& g, int64_t call);
void gen_list_pop(GenContext& g, int64_t call);

// ---- aggregate/map_values.cpp ----

void gen_map_value(GenContext& g, int64_t node, int64_t target);
void gen_map_copy_entries(GenContext& g, int64_t target, int64_t temp);
int64_t resolve_map_operand(GenContext& g, int64_t call);
// reg := M of the Map variable (frame and indirect words hold it; a global's
// storage is its count word).
void emit_map_word(GenContext& g, int64_t slot, int64_t reg);
void gen_map_set(GenContext& g, int64_t call);
void gen_map_get(GenContext& g, int64_t call);
void gen_map_has(GenContext& g, int64_t call);
void gen_map_entry_at(GenContext& g, int64_t call, int64_t which);

// ---- aggregate/value_copies.cpp ----

void gen_copy_value(ByteBuf& code, std::vector<int64_t>& labels, std::vector<Fixup>& fixups, int64_t r,
                    int64_t dest_disp, int64_t dest_r15, int64_t src_disp, int64_t src_reg);
void gen_list_copy_call(ByteBuf& code, std::vector<int64_t>& labels, std::vector<Fixup>& fixups, int64_t elem_code);
Label list_copy_routine_label(std::vector<int64_t>& labels, int64_t r);
void emit_list_copy_routines(ByteBuf& code, std::vector<int64_t>& labels, std::vector<Fixup>& fixups, int64_t r);
void list_elem_shape(const std::string& t);
// Every requested List copy routine, then every struct List routine.
void emit_container_routines(ByteBuf& code, std::vector<int64_t>& labels, std::vector<Fixup>& fixups);

// ---- aggregate/container_builtins.cpp ----

// 1 when the call is a List or Map builtin (or len of one) it generated.
int64_t gen_container_builtin(GenContext& g, int64_t n);
// len of a List or Map; 0 when x is neither.
int64_t gen_container_len(GenContext& g, int64_t x);

// ---- aggregate/container_params.cpp ----

// Binding of a List or Map parameter; returns its SlotCode, next grows by
// the words a by-value copy takes.
int64_t bind_container_param(const FnRecord& fn, int64_t i, int64_t& next);
// The copies and ownership of the by-value List and Map parameters, after
// the spills.
void gen_container_param_copies(GenContext& g, const FnRecord& fn);
// One List or Map argument into rax; 0 when arg is not one.
int64_t gen_container_argument(GenContext& g, int64_t arg, bool ref);

// ---- stmt/container_lets.cpp ----

// 1 when the let binds a List or Map local (args() included) it generated.
int64_t gen_container_let(GenContext& g, int64_t stmt, int64_t init);
// 1 when the assignment's target is a List or Map variable it generated.
int64_t gen_container_assign(GenContext& g, int64_t stmt);
// 1 when the return's value is a List it generated (rax = the cell).
int64_t gen_list_return(GenContext& g, int64_t e, int64_t& keep);

// ---- stmt/for_loops.cpp ----

void gen_for(GenContext& g, int64_t stmt);
