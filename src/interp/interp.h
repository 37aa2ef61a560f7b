// vesk0, the bootstrap interpreter: runs a parsed Program by walking its
// syntax trees.  Everything the interpreter keeps for a run lives in the one
// InterpState instance `interp`.
#pragma once
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "interp/common.h"
#include "interp/lexer.h"
#include "interp/parser.h"
#include "interp/values.h"

constexpr int BUILTIN_COUNT = 20;
extern const char* const BUILTIN_NAMES[BUILTIN_COUNT];

enum Builtin : int32_t {
    B_ARGS, B_READ_FILE, B_WRITE_FILE, B_DIE, B_LEN, B_BYTE_AT, B_INT, B_STR, B_U8, B_BUFFER,
    B_BYTES, B_APPEND_U8, B_APPEND_BYTES, B_PUSH, B_POP, B_GET, B_SET, B_HAS, B_BUF, B_PRINT,
};

// The builtins that change the container their first argument names.
inline bool mutates_container(int32_t builtin) {
    return builtin == B_APPEND_U8 || builtin == B_APPEND_BYTES || builtin == B_PUSH || builtin == B_POP ||
           builtin == B_SET;
}

// The evaluator's specialised form of a node, chosen once before the run
// from its kind, operator and callee, so that the evaluation dispatches on
// one number without looking at names or kinds again.
enum NodeForm : int32_t {
    F_UNPREPARED = 0,
    // expressions
    F_SCALAR_LITERAL,  // int or bool literal
    F_STRING_LITERAL,
    F_LOCAL,           // variable with a local slot
    F_GLOBAL,          // variable with a global slot
    F_VAR_OTHER,       // variable that did not resolve
    F_CALL_USER,
    F_CALL_BUILTIN,
    F_GET,             // get, set, len and push with their arguments present
    F_SET,
    F_LEN,
    F_PUSH,
    F_FIELD,
    F_INDEX,
    F_SLICE,
    F_LOGIC,           // && and ||
    F_ADD, F_SUB, F_MUL, F_DIV, F_MOD,
    F_LT, F_LE, F_GT, F_GE, F_EQ, F_NE,
    F_INFIX_OTHER,     // bitwise operators and shifts
    F_PREFIX,
    F_STRUCT_LIT,
    F_EMPTY_LIST,
    F_EMPTY_MAP,
    F_EMPTY_BUF,
    // statements
    F_LET,
    F_LET_UNSHARED,    // a let whose slot no other binding or assignment uses
    F_ASSIGN,
    F_ASSIGN_LOCAL,    // to a variable with a local slot
    F_APPEND_ASSIGN,   // s = s + t
    F_EXPR_STMT,
    F_IF,
    F_WHILE,
    F_BLOCK,
    F_RETURN,
    F_BREAK,
    F_CONTINUE,
};

// One variable slot of a call: its value (VK_UNBOUND while unbound), the
// caller's value it stands for when it is a `ref` parameter, and its type.
struct FrameSlot {
    Value value;
    Value* ref;
    TypeRef* type;
};

struct Frame {
    FrameSlot* slots;
    int32_t n;
};

// Where a variable's value and declared type are kept.
struct Cell {
    Value* value;
    TypeRef** type;
    uint8_t is_const;
};

struct ShadowEntry {
    Frame* frame;
    int32_t slot;
    Value previous;
    TypeRef* previous_type;
};

enum ExecResult : int { EXEC_NORMAL = 0, EXEC_BREAK = 1, EXEC_CONTINUE = 2, EXEC_RETURN = 3 };

enum ErrKind : int { ERR_RUNTIME = 0, ERR_DIE = 1 };

struct InterpState {
    // Names and parse results (kept until the process ends).
    InternEntry* intern_buckets[INTERN_BUCKETS] = {};
    int64_t intern_count = 0;
    std::vector<std::string> g_prescan_seen;
    std::vector<std::string> g_modseen;
    std::deque<SyntaxNode> nodes;
    std::deque<TypeRef> types;
    std::vector<char*> kept_bytes;   // string literal bytes and file texts

    // The run.
    char** g_args = nullptr;
    int32_t g_nargs = 0;
    int64_t g_max_depth = 256;
    int64_t g_max_alloc = 2147483648LL;
    Program* PRG = nullptr;
    int32_t GV_N = 0;
    std::vector<Value> GV;
    std::vector<TypeRef*> GV_TY;
    std::vector<uint8_t> GV_CONST;
    SyntaxNode maincall{};
    std::vector<ShadowEntry> sh_stack;
    int64_t g_depth = 0;
    struct {
        uint8_t set = 0;
        int kind = ERR_RUNTIME;
        std::string message;
    } g_err;
    int32_t g_abort_ready = 0;
    uintptr_t stack_limit = 0;  // lowest native stack address the evaluator may reach
};

extern InterpState& interp;

// The evaluator recurses natively; every recursion point checks that the
// native stack still has room, so a deep program ends with a message.
inline void stack_check() {
    if (reinterpret_cast<uintptr_t>(__builtin_frame_address(0)) < interp.stack_limit) vesk_die("stack overflow");
}

// Frees what the previous program left and starts from a fresh state.
void interp_reset();
// A NUL-terminated copy of n bytes that lives until interp_reset.
const char* keep_bytes(const char* bytes, size_t n);

int vesk0_run(Program* program, const char* path, int32_t nargs, char** args);
Value* eval_node(SyntaxNode* node, Frame* frame, bool want_owned, Value* out);
Cell cell_of(SyntaxNode* node, Frame* frame);
// Calls a user function; its owned result is stored in *out.
void call_fn(SyntaxNode* call, int32_t fn_index, Frame* caller, SyntaxNode* error_node, Value* out);
int exec_block(SyntaxNode* block, Frame* frame, Value* ret);
// Converts a value bound to a declared type: only int and u8 change one.
inline void coerce(Value& v, const TypeRef* type) {
    if (!type) return;
    // A bool's integer is already 0 or 1.
    if (type->kind == TY_INT) {
        if (v.kind == VK_BOOL) v.kind = VK_INT;
    } else if (type->kind == TY_U8) {
        if (v.kind == VK_INT) v.integer &= 0xFF;
        else if (v.kind == VK_BOOL) v.kind = VK_INT;
    }
}
int64_t asint_x(const SyntaxNode* node, const Value& v);
