// The checker: program, statement and expression rules.
//
// check_program walks every function of the parsed program (program_tables)
// once, computes the per-function facts that code generation reads
// (FN_EFFECTS here, FN_MAY_ALLOCATE and FN_BYTES_BY_VALUE in name_tables),
// and ends the run through die() at the first rule broken.  Everything the
// checker keeps for the run lives in checker_state.
#pragma once
#include <cstdint>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "base/base.h"
#include "front/front.h"
#include "types/types.h"

// ---- effects.cpp ----

// EffectMask bits.
inline constexpr int64_t EFFECT_GLOBAL = 1;   // reads or writes a global variable
inline constexpr int64_t EFFECT_IO = 2;       // calls an I/O builtin, die or exit
inline constexpr int64_t EFFECT_UNSAFE = 4;   // unsafe block, & or *, unsafe builtin or function
inline constexpr int64_t EFFECT_EXTERN = 8;   // calls an extern function
inline constexpr int64_t EFFECT_TASK = 0x10;  // task-pool builtins, spawn statements

int64_t expr_effects(int64_t n, const NodeList& nodes);
// A subtree's effects split for the fixpoint over the call graph: its own
// mask and the names it calls or spawns, whose FN_EFFECTS join the mask.
struct BodyEffects {
    int64_t own = 0;
    std::vector<NameId> callees;
};
BodyEffects body_effects(int64_t n, const NodeList& nodes);
bool is_io_builtin(const std::string& name);

// ---- builtin_queries.cpp ----

inline constexpr int64_t OS_USE_READ_DIR = 1;
inline constexpr int64_t OS_USE_NET = 2;
inline constexpr int64_t OS_USE_READ_FILE_IN_DIR = 4;
inline constexpr int64_t OS_USE_CLOCK = 8;

// The OS-service groups that the calls of a subtree name (names alone decide).
int64_t uses_os_service_builtin(int64_t n, const NodeList& nodes);
// 1 when some call of the program names builtin b and no program function has
// that name.
int64_t program_calls_builtin(const std::string& b, const NodeList& nodes);
extern const char* const NETWORK_BUILTIN_NAMES[18];

// ---- builtin_tables.cpp ----

bool is_builtin(const std::string& name);
bool is_unsafe_builtin(const std::string& name);
bool is_container_method(const std::string& name);
bool is_spawnable_type(const std::string& t);
// -1 when the name has no entry.
int64_t builtin_arity(const std::string& name);
void check_builtin_arity(const std::string& name, int64_t count);
inline constexpr int64_t CHECKER_BUILTIN_COUNT = 78;
extern const char* const CHECKER_BUILTIN_NAMES[CHECKER_BUILTIN_COUNT];

// ---- type_names.cpp ----

int64_t type_code_of_name(const std::string& t);
std::string type_kind_name(int64_t code);

// ---- check_messages.cpp ----

std::string check_location();
[[noreturn]] void fail_undefined_variable(const std::string& name);
[[noreturn]] void check_fail(const std::string& text);  // die("veskc: check: " + text)
std::string in_fn();                                     // " in '{fn}'"
int64_t node_line(int64_t n, const NodeList& nodes);
int64_t node_column(int64_t n, const NodeList& nodes);
void note_position(int64_t n, const NodeList& nodes);
bool is_declared_name(const std::string& name, const LocalsMap& locals);

// ---- moves.cpp ----

bool is_moved(const std::string& name);
int64_t enter_scope();
void leave_scope(int64_t saved);
void mark_moved(const std::string& name);
void mark_maybe_moved_since(size_t mark);
void rollback_moves(size_t mark);
void merge_moves_since(size_t mark, const std::vector<std::string>& names);
bool is_ref_param(const std::string& name);

// ---- bindings.cpp ----
// Blocks, loop statements and match arms scope the names they bind: the
// locals Map, DECL_PARALLEL_DEPTH and the name tables of the type layer get
// back what they held when the scope opened, and the moves recorded for the
// scope's own bindings are forgotten.  Moves of outer variables stay.

void open_bindings(LocalsMap& locals);
void close_bindings(LocalsMap& locals);
// Binds name in the innermost binding scope: locals[name] := code, and
// DECL_PARALLEL_DEPTH[name] := PARALLEL_DEPTH.
void bind_local(LocalsMap& locals, const std::string& name, int64_t code);

// ---- leave_predicates.cpp ----

bool stmt_always_leaves(int64_t n, const NodeList& nodes, bool break_leaves, bool continue_leaves);
bool body_always_returns(int64_t n, const NodeList& nodes);
bool arm_always_leaves(int64_t n, const NodeList& nodes);
bool loop_body_leaves(int64_t n, const NodeList& nodes);
bool param_matched_in_body(int64_t body, const std::string& p, const NodeList& nodes);
void check_resource_params(const FnRecord& fn, int64_t refmask, const NodeList& nodes);

// ---- var_roots.cpp ----

std::string lvalue_root_name(int64_t n, const NodeList& nodes);
std::string first_index_name(int64_t n, const NodeList& nodes);
bool is_outer_in_parallel_loop(const std::string& name);
[[noreturn]] void check_pointer_index();
bool is_global_slot(int64_t code);
bool is_global_var(const std::string& name, const LocalsMap& locals);

// ---- array_checks.cpp ----

std::string local_array_elem_type(const std::string& name);
void check_int_literal_range(int64_t n, const std::string& t, const NodeList& nodes);
void check_array_elem_type(const std::string& t);
void check_array_literal(int64_t n, const NodeList& nodes, const LocalsMap& locals);

// ---- statements.cpp and the statement files ----

void check_stmt(int64_t n, const NodeList& nodes, LocalsMap& locals);
void check_let(int64_t n, const NodeList& nodes, LocalsMap& locals);
void check_assign(int64_t n, const NodeList& nodes, LocalsMap& locals);
void check_if(int64_t n, const NodeList& nodes, LocalsMap& locals);
void check_while(int64_t n, const NodeList& nodes, LocalsMap& locals);
void check_match(int64_t n, const NodeList& nodes, LocalsMap& locals);
void check_return(int64_t n, const NodeList& nodes, LocalsMap& locals);
void check_break_continue(int64_t n, const NodeList& nodes, LocalsMap& locals);
void check_elem_assign(int64_t n, const NodeList& nodes, LocalsMap& locals);
void check_for(int64_t n, const NodeList& nodes, LocalsMap& locals);
void check_parallel_for(int64_t n, const NodeList& nodes, LocalsMap& locals);
void collect_written_vars(int64_t n, const NodeList& nodes);
void note_written_var(const std::string& name);
void check_parallel_body(int64_t n, const NodeList& nodes, const LocalsMap& locals);
void check_parallel_target(int64_t n, const NodeList& nodes, const LocalsMap& locals);
void check_reduction(int64_t n, const std::string& r, const NodeList& nodes);

// ---- expressions.cpp, operators.cpp, calls.cpp and the builtin files ----

int64_t check_expr(int64_t n, const NodeList& nodes, const LocalsMap& locals);
void check_call(int64_t n, const NodeList& nodes, const LocalsMap& locals);
void check_program_call(int64_t n, const NodeList& nodes, const LocalsMap& locals);
void check_call_args(int64_t n, const NodeList& nodes, const LocalsMap& locals);
void check_builtin_call(int64_t n, const NodeList& nodes, const LocalsMap& locals);
void check_unsafe_builtin(int64_t n, const NodeList& nodes, const LocalsMap& locals);
void check_crypto_intrinsic(int64_t n, const NodeList& nodes, const LocalsMap& locals);
void check_file_builtin(int64_t n, const NodeList& nodes, const LocalsMap& locals);
void check_network_builtin(int64_t n, const NodeList& nodes, const LocalsMap& locals);
void check_builtin_tail(int64_t n, const NodeList& nodes, const LocalsMap& locals);
int64_t check_struct_literal(int64_t n, const NodeList& nodes, const LocalsMap& locals);
void check_push(int64_t n, const NodeList& nodes, const LocalsMap& locals);
void check_set(int64_t n, const NodeList& nodes, const LocalsMap& locals);
void check_view_store(int64_t n, const NodeList& nodes, const LocalsMap& locals);
void check_spawn(int64_t n, const NodeList& nodes, const LocalsMap& locals);

// ---- check_program.cpp ----

struct BindingScope {
    size_t locals_size = 0;    // locals entries at the open; later keys are the scope's own
    size_t locals_undo = 0;    // position in LOCALS_UNDO
    size_t depth_undo = 0;     // position in DEPTH_UNDO
    size_t bound = 0;          // position in BOUND_NAMES
};

struct SlotUndo {
    std::string name;
    bool had = false;
    int64_t old = 0;
};

// A name bound in an open binding scope, with the move records as they stood
// when it was bound.
struct BoundName {
    std::string name;
    size_t journal = 0;  // MOVE_JOURNAL length at the binding
    size_t key_log = 0;  // MOVE_KEY_LOG length at the binding
};

// A scope in which a name is moved, or maybe moved.
struct MoveMark {
    int64_t scope = 0;
    bool maybe = false;
};

struct MoveKeyEntry {
    uint64_t key = 0;  // of MOVES
    MoveMark mark;
    std::string name;
};

struct CheckerState {
    // The function being checked.
    std::string CUR_FN_NAME;
    int64_t CURRENT_RETURN_CODE = 0;
    uint32_t CUR_POS = 0;  // position of the construct being checked (see SourceFile)
    int64_t LOOP_DEPTH = 0;
    int64_t PARALLEL_DEPTH = 0;
    int64_t IN_UNSAFE = 0;

    // Parallel loops.
    std::string PARALLEL_INDEX_VAR;
    std::vector<std::string> PARALLEL_INDEX_STACK;
    std::string REDUCTION_VAR;  // code generation sets it around the reduce loops it emits
    std::unordered_map<std::string, int64_t> WRITTEN_VARS;
    std::vector<std::string> WRITTEN_LIST;
    std::unordered_map<std::string, int64_t> DECL_PARALLEL_DEPTH;

    // Move tracking.  The sets only grow; every key names its function and
    // a scope id that is never handed out twice.
    int64_t SCOPE_ID = 0;
    std::vector<int64_t> SCOPE_STACK;
    int64_t SCOPE_NEXT = 1;
    // (function id << 32 | name id) -> the scopes that moved the name.  A
    // name is moved while one of those scopes is open.
    std::unordered_map<uint64_t, std::vector<MoveMark>> MOVES;
    std::vector<uint8_t> SCOPE_OPEN;  // scope id -> 1 while open; scope 0 is the function's own
    std::vector<std::string> MOVE_JOURNAL;
    int64_t MOVES_SUPPRESSED = 0;
    std::unordered_set<std::string> REF_PARAMS;  // "fn#param"
    std::vector<std::string> DEFERRED_MOVES;
    std::unordered_map<std::string, int64_t> JOINED_TASKS;  // handle -> 0 running, 1 joined
    std::unordered_map<std::string, int64_t> TASK_LOOP_DEPTH;  // handle -> LOOP_DEPTH at its let

    // Binding scopes.
    std::vector<BindingScope> BINDING_SCOPES;
    std::vector<SlotUndo> LOCALS_UNDO;
    std::vector<SlotUndo> DEPTH_UNDO;
    std::vector<BoundName> BOUND_NAMES;
    std::vector<MoveKeyEntry> MOVE_KEY_LOG;  // keys added while binding scopes are open

    // stmt_always_leaves of deep statements: node << 2 | break bit | continue bit.
    std::unordered_map<uint64_t, bool> LEAVES_MEMO;

    // Per-function facts (every FnRecord has an entry).
    NameMap<int64_t> FN_EFFECTS;
};

extern CheckerState checker_state;

int64_t list_elem_words_of(const std::string& e);

// Walks every function of program_tables; returns only when the whole
// program passed.
void check_program();
