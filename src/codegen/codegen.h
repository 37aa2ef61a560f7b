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

// ---- call/functions.cpp ----

void gen_function(ByteBuf& code, const FnRecord& fn, Label fn_label, const NameMap<int64_t>& fn_labels,
                  std::vector<int64_t>& labels, std::vector<Fixup>& fixups, const NodeList& nodes,
                  Label print_int_label);
int64_t is_simple_stmts(int64_t block);

// ---- call/calls.cpp ----

void gen_call(GenContext& g, int64_t n);
void gen_function_call(GenContext& g, int64_t n);

// ---- call/print.cpp ----

void gen_print_value(GenContext& g, int64_t value_node);
void gen_write_all(ByteBuf& code, std::vector<int64_t>& labels, std::vector<Fixup>& fixups);
void gen_write_stdout(ByteBuf& code, std::vector<int64_t>& labels, std::vector<Fixup>& fixups);
void gen_print_bool(ByteBuf& code, std::vector<Fixup>& fixups, std::vector<int64_t>& labels);
void gen_print_rune(ByteBuf& code, std::vector<Fixup>& fixups, std::vector<int64_t>& labels);
void gen_print_f64(ByteBuf& code, std::vector<Fixup>& fixups, std::vector<int64_t>& labels);

// ---- call/string_builtins.cpp ----

// 1 when the call is a string, length or conversion builtin it generated.
int64_t gen_string_builtin(GenContext& g, int64_t n);
