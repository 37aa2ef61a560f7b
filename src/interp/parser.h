// vesk0's parser: the main file and every file it imports become one Program
// of function and struct records, const and global lists, and syntax trees in
// which every variable is resolved to a slot and every call to its callee.
#pragma once
#include <cstdint>
#include <vector>

#include "interp/lexer.h"
#include "interp/values.h"

// Maps names to numbers 0, 1, 2 ... in insertion order.  Past a few entries
// a hash table of entry positions (open addressing by the entry's address,
// -1 empty) answers lookups, so a program with very many declarations loads
// in time proportional to its size.
struct NameMap {
    struct Entry {
        InternEntry* name;
        int32_t index;
    };
    std::vector<Entry> entries;
    std::vector<int32_t> table;  // empty, or a power of two at least twice the entries
};

int32_t namemap_put(NameMap* map, InternEntry* name);
int32_t namemap_get(const NameMap* map, InternEntry* name);
void namemap_clear(NameMap* map);

enum TypeKind : int32_t {
    TY_INT = 0, TY_I32 = 1, TY_U32 = 2, TY_U64 = 3, TY_U8 = 4, TY_BOOL = 5, TY_STRING = 6,
    TY_BYTES = 7, TY_VOID = 8, TY_BUF = 9, TY_LIST = 10, TY_MAP = 11, TY_STRUCT = 12,
};

struct TypeRef {
    int32_t kind;
    InternEntry* name;
    TypeRef* arg1;
    TypeRef* arg2;
    int32_t nargs;
    int32_t struct_index;  // -1 unless the type names a struct
};

enum SyntaxKind : int32_t {
    NK_INT = 0,         // integer literal
    NK_STRING = 1,      // string literal
    NK_BOOL = 2,        // bool literal
    NK_VAR = 3,         // variable
    NK_CALL = 4,        // call; kids are the arguments
    NK_FIELD = 5,       // field access; kid 0 is the base
    NK_INDEX = 6,       // base[index]
    NK_SLICE = 7,       // base[low..high]
    NK_INFIX = 8,       // left op right
    NK_PREFIX = 9,      // op operand
    NK_STRUCT_LIT = 10, // S { f: e, ... }
    NK_EMPTY_LIST = 11, // List[T]()
    NK_EMPTY_MAP = 12,  // Map[K, V]()
    NK_EMPTY_BUF = 13,  // Buf()
    NK_LET = 14,        // let, global or const
    NK_ASSIGN = 15,     // target = value
    NK_EXPR_STMT = 16,  // expression statement
    NK_IF = 17,         // cond, then block, else block
    NK_WHILE = 18,      // cond, body
    NK_BLOCK = 19,      // statements
    NK_RETURN = 20,     // optional value
    NK_BREAK = 21,
    NK_CONTINUE = 22,
};

enum BinaryOp : int32_t {
    OP_ADD = 0, OP_SUB = 1, OP_MUL = 2, OP_DIV = 3, OP_MOD = 4,
    OP_LT = 5, OP_LE = 6, OP_GT = 7, OP_GE = 8, OP_EQ = 9, OP_NE = 10,
    OP_AND = 11, OP_OR = 12, OP_NOT = 13, OP_NEG = 14, OP_BITNOT = 15,
    OP_BITAND = 16, OP_BITOR = 17, OP_BITXOR = 18, OP_SHL = 19, OP_SHR = 20,
};

enum SlotKind : int32_t {
    SLOT_UNRESOLVED = -1,
    SLOT_LOCAL = 0,
    SLOT_GLOBAL = 1,
    CALL_BUILTIN = 2,
    CALL_USER = 3,
};

struct SyntaxNode {
    int32_t kind;
    int32_t op;
    InternEntry* name;
    int64_t integer;            // literal value; struct index of a struct literal
    const char* str;            // string literal bytes
    int32_t str_len;
    uint8_t boolean;
    std::vector<SyntaxNode*> kids;
    int32_t slot;
    int32_t slot_kind;          // SlotKind; for a call the call kind
    int32_t callee;             // builtin number or function index
    std::vector<InternEntry*> field_names;  // of a struct literal, parallel to kids
    TypeRef* declared_type;
    // Evaluation aids, set while parsing and refined before the run.
    uint8_t may_assign;         // it holds a user call or a builtin that changes its container
    uint8_t may_store;          // evaluating it can in fact store into a variable of this frame or a global
    uint8_t int_pure;           // an int expression the evaluator may compute the short way
    int32_t exec_form;          // the evaluator's specialised form of this node (interp's NodeForm)
    SyntaxNode* k0;             // kids[0], kids[1], kids[2] when present, else null
    SyntaxNode* k1;
    SyntaxNode* k2;
    std::vector<int32_t> unbind_slots;  // block: slots of its lets that no other binding shares
    uint8_t shadow_lets;        // block: some let of it keeps the slot's earlier value on the shadow stack
    Value literal;              // the value of an int, string or bool literal, lent out by reads
    int32_t cache_struct;       // field access: the struct index last seen ...
    int32_t cache_field;        // ... and the field's position in it
    std::vector<int32_t> field_positions;  // struct literal: each initialiser's field, found once
};

struct FnDecl {
    InternEntry* name;
    int32_t param_count;
    std::vector<InternEntry*> param_names;
    std::vector<TypeRef*> param_types;
    std::vector<uint8_t> ref_flags;
    TypeRef* return_type;
    SyntaxNode* body;
    std::vector<int32_t> param_slots;
    int32_t local_count;
    // Set before the run: whether a call can store into a variable of its
    // caller (through a ref parameter or a global, itself or in a callee).
    uint8_t may_assign;
};

struct StructDecl {
    InternEntry* name;
    int32_t field_count;
    std::vector<InternEntry*> field_names;
    std::vector<TypeRef*> field_types;
    uint8_t declared;           // its declaration has been parsed
};

struct Program {
    NameMap global_names;
    std::vector<SyntaxNode*> globals;
    std::vector<SyntaxNode*> consts;
    std::vector<FnDecl> functions;
    std::vector<StructDecl> structs;
    NameMap function_names;
    NameMap struct_names;
};

struct Parser {
    const std::vector<Tok>* toks;
    int64_t pos;
    const char* path;
    Program* program;
    NameMap locals;
    int32_t fn_index;
    int32_t nesting;            // open types, expressions and blocks
};

// Deeper nesting of expressions, types and blocks is refused, so that neither
// the parser nor the evaluator can run out of native stack on it.
constexpr int32_t MAX_NESTING = 1000;

int parse_program(const char* source, int64_t length, const char* path, Program* program);
void prescan_tree(Program* program, const char* source, int64_t length, const char* path);
void parse_source(Program* program, const char* source, int64_t length, const char* path);
void parse_fn_decl(Parser* p);
char* import_full_path(const char* importing, const char* text, int32_t length);

const Tok* cur_tok(const Parser* p);
[[noreturn]] void perr(Parser* p, const char* format, ...) __attribute__((format(printf, 2, 3)));
[[noreturn]] void perr_tok(Parser* p, const Tok* t, const char* format, ...) __attribute__((format(printf, 3, 4)));
const char* tok_repr(const Tok* t);
const Tok* expect_tok(Parser* p, uint32_t kind, const char* text);
const Tok* match_tok(Parser* p, const char* text);
void skip_semis(Parser* p);

TypeRef* parse_type(Parser* p);
SyntaxNode* parse_binary(Parser* p, int min_level);
SyntaxNode* parse_unary(Parser* p);
SyntaxNode* parse_block_node(Parser* p);
SyntaxNode* parse_if(Parser* p);
