// The front end: lexer, parser, program tables and imports.
//
// One source file is read by one Parser: tokens come from the lexer a few
// at a time (lexer.cpp), Nodes are appended to the one compact node List of
// the program (syntax_tree.cpp, expressions.cpp, statements.cpp), and
// records go to the function List and the program tables below
// (functions.cpp, declarations.cpp, parse_file.cpp).  Every name and type
// text is interned in the name table (names.cpp).  Literals and globals are
// laid into the output's data image while parsing.
//
// Later phases read the tree through the node accessors at the end of this
// header (node_kind, kid_count, kid, name_of, name_id, value_of, op_of,
// line_of, column_of, pos_of, kid2_count, kid2, kid2_id), or through a Node
// view (program_tables.nodes[n]) where a rule looks at several fields.
#pragma once
#include <cstdint>
#include <deque>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/base.h"
#include "front/data_image.h"
#include "front/import_registry.h"

// ---- names.cpp ----
// Every identifier, keyword and type text is interned once: a NameId stands
// for one distinct text, so names compare as integers and nodes hold no
// strings.  The texts of the PreName enum are interned first, in that order,
// so their ids are compile-time constants.

using NameId = uint32_t;

enum PreName : NameId {
    NAME_NONE = 0,  // the empty text
    NAME_FN, NAME_LET, NAME_IF, NAME_ELSE, NAME_WHILE, NAME_FOR, NAME_IN, NAME_RETURN, NAME_BREAK,
    NAME_CONTINUE, NAME_STRUCT, NAME_RESOURCE, NAME_ENUM, NAME_CONST, NAME_PUB, NAME_UNSAFE, NAME_EXTERN,
    NAME_FROM, NAME_IMPORT, NAME_MATCH, NAME_PARALLEL, NAME_REDUCE, NAME_REF, NAME_SPAWN, NAME_TRUE,
    NAME_FALSE, NAME_PTR, NAME_LIST, NAME_MAP, NAME_RESULT, NAME_OPTION, NAME_BUF, NAME_U8, NAME_U32,
    NAME_I32, NAME_U64, NAME_BUFFER, NAME_BYTES, NAME_STRING, NAME_INT, NAME_UNDERSCORE, NAME_PRINT, NAME_OK,
    NAME_ERR, NAME_SOME, NAME_NONE_VARIANT, NAME_TASK_MARK, NAME_TASK_PENDING, NAME_TASK_JOIN_LAST,
    NAME_TASK_JOIN_ANY, NAME_TASK_ANY_READY, NAME_JOIN, NAME_FILE, NAME_BOOL, NAME_F64, NAME_RUNE,
    NAME_MAP_STRING_INT, NAME_ARGS, NAME_CLONE, NAME_DIE,
    PRE_NAME_COUNT
};

struct NameTable {
    std::deque<std::string> texts;  // id -> text; a deque keeps every text where it is
    std::vector<NameId> slots;      // open addressing: id + 1, 0 when free
    std::vector<uint32_t> hashes;   // id -> hash of its text
    NameTable();                    // interns the PreName texts
};

NameId intern(std::string_view text);
// The id of text, or NO_NAME when it was never interned.
inline constexpr NameId NO_NAME = 0xffffffffu;
NameId find_name(std::string_view text);
inline const std::string& name_text(NameId id);

// ---- lexer.cpp ----
// The lexer runs ahead of the parser by a few tokens only (see TokenStream):
// token memory stays small, and the first error ends the run before the rest
// of the file is read.

enum TokenKind : uint8_t {
    TOKEN_WORD = 1,    // identifier or keyword
    TOKEN_STRING = 2,  // string literal, escapes undecoded
    TOKEN_INT = 3,     // decimal digits or 0x and hex digits
    TOKEN_SYMBOL = 4,  // exactly one byte
    TOKEN_END = 5,     // end of input
    TOKEN_FLOAT = 6,   // digits "." digits
    TOKEN_RUNE = 7,    // rune literal, escape undecoded
};

struct Token {
    TokenKind kind = TOKEN_END;
    uint8_t symbol = 0;  // the byte of a TOKEN_SYMBOL
    uint32_t start = 0;   // byte offset; for string and rune literals the byte after the quote
    uint32_t length = 0;  // bytes of the text; for literals the bytes between the quotes
    uint32_t line = 0;
    uint32_t column = 0;
    NameId name = NAME_NONE;  // the interned text of a TOKEN_WORD
};

using TokenList = std::vector<Token>;

// The lexer's position in one source text.  line_starts gets the offset of
// every line the lexer has entered, for the positions of nodes.
struct LexState {
    std::string_view src;
    uint32_t p = 0;
    uint32_t line = 1;
    uint32_t line_start = 0;
    std::vector<uint32_t>* line_starts = nullptr;
};

// A window of tokens over the lexer: tokens far behind the parser are
// dropped, tokens ahead are lexed when first asked for.
struct TokenStream {
    LexState lex;
    std::vector<Token> window;
    int64_t first = 0;  // token index of window[0]
    bool ended = false;
};

inline constexpr const char* MSG_INT_FROM_INVALID = "veskc: int() from invalid string\n";

void lex_begin(LexState& lex, std::string_view src, std::vector<uint32_t>* line_starts);
Token lex_token(LexState& lex);
// The whole text at once, END included (for tools and tests).
void tokenize_source(std::string_view src, TokenList& tokens);
Token token_at(const TokenList& tokens, int64_t index);
std::string_view token_text(const TokenList& tokens, int64_t index, std::string_view src);
bool token_is_symbol(const TokenList& tokens, int64_t index, std::string_view src, std::string_view text);
bool token_is_word(const TokenList& tokens, int64_t index, std::string_view src, std::string_view text);
int64_t int_from_text(std::string_view text);
int64_t parse_hex(std::string_view text);
bool is_ident_start(uint8_t b);
bool is_digit(uint8_t b);
bool is_hex_digit(uint8_t b);
bool is_space(uint8_t b);

// ---- syntax_tree.cpp ----
// The node tree.  Every node of every file is one 24-byte NodeRec in one
// List; its children are a range of one flat index List (appended when the
// node is made, so the range ends where the next node's begins), its name an
// id of the name table.  Values that do not fit 32 bits, and the second
// child lists, live in side Lists.  A node never owns heap memory.

enum NodeKind : uint8_t {
    NODE_LET = 1,            // name x; kids [e]; kids2 [T] when written
    NODE_ASSIGN = 2,         // kids [target, value]
    NODE_PRINT = 3,          // kids [e]
    NODE_IF = 4,             // kids [cond, then] or [cond, then, else]
    NODE_WHILE = 5,          // kids [cond, body]
    NODE_RETURN = 6,         // kids [] or [e]
    NODE_EXPR_STMT = 7,      // kids [e]
    NODE_BLOCK = 8,          // kids: the statements
    NODE_FOR = 9,            // name v; value FOR_*; kids by form
    // 0x0a to 0x13 are unused.
    NODE_INT = 0x14,         // value
    NODE_STRING = 0x15,      // name raw text; value data offset; op byte count
    NODE_NAME = 0x16,        // name
    NODE_BINARY = 0x17,      // op BinaryOp; kids [l, r]
    NODE_NEG = 0x18,         // -e
    NODE_CALL = 0x19,        // name callee; kids args; value ref mask
    NODE_STRUCT_LIT = 0x1a,  // name record; kids values; kids2 field names
    NODE_FIELD = 0x1b,       // name field; kids [e]
    NODE_BUF_NEW = 0x1c,     // Buf()
    NODE_LIST_NEW = 0x1d,    // name element type; kids [] or [cap]
    NODE_VIEW = 0x1e,        // kids [e, start, end]
    NODE_MAP_NEW = 0x1f,     // Map[string,int]()
    NODE_BUFFER = 0x20,      // buffer(n)
    NODE_BYTES = 0x21,       // bytes(e)
    NODE_INDEX = 0x22,       // kids [e, i]
    NODE_ELEM_ASSIGN = 0x23, // name x; value index count; kids indexes then value
    NODE_BREAK = 0x24,
    NODE_CONTINUE = 0x25,
    NODE_NOT = 0x26,         // !e
    NODE_F64 = 0x27,         // value all digits; op digits after the point
    NODE_BOOL = 0x28,        // value 1 or 0
    NODE_CAST = 0x29,        // value NarrowKind; kids [e]
    NODE_ARRAY_LIT = 0x2a,   // kids elements
    NODE_VARIANT = 0x2b,     // name enum record; value variant; kids payload
    NODE_MATCH = 0x2c,       // kids [e, arm bodies]; kids2 patterns; value arms
    NODE_TRY = 0x2d,         // e?
    NODE_RUNE = 0x2e,        // value code point
    NODE_SPAWN = 0x2f,       // as NODE_CALL
    NODE_UNSAFE = 0x30,      // kids [block]
    NODE_ADDR = 0x31,        // &e
    NODE_DEREF = 0x32,       // *e
};

// NODE_FOR value.
inline constexpr int64_t FOR_RANGE = 0;            // kids [a, b, body]
inline constexpr int64_t FOR_COLLECTION = 1;       // kids [e, body]
inline constexpr int64_t FOR_PARALLEL = 2;         // kids [a, b, body]
inline constexpr int64_t FOR_PARALLEL_REDUCE = 3;  // kids [a, b, body, NODE_NAME r]

// BinaryOp, in op of a NODE_BINARY.
inline constexpr int64_t BIN_ADD = 1;      // +
inline constexpr int64_t BIN_SUB = 2;      // -
inline constexpr int64_t BIN_MUL = 3;      // *
inline constexpr int64_t BIN_DIV = 4;      // /
inline constexpr int64_t BIN_MOD = 5;      // %
inline constexpr int64_t BIN_EQ = 6;       // ==
inline constexpr int64_t BIN_NE = 7;       // !=
inline constexpr int64_t BIN_LT = 8;       // <
inline constexpr int64_t BIN_LE = 9;       // <=
inline constexpr int64_t BIN_GT = 10;      // >
inline constexpr int64_t BIN_GE = 11;      // >=
inline constexpr int64_t BIN_OR = 12;      // ||
inline constexpr int64_t BIN_AND = 13;     // &&
inline constexpr int64_t BIN_BIT_OR = 14;  // |
inline constexpr int64_t BIN_XOR = 15;     // ^
inline constexpr int64_t BIN_BIT_AND = 16; // &
inline constexpr int64_t BIN_SHL = 17;     // <<
inline constexpr int64_t BIN_SHR = 18;     // >>

// NodeRec flags.
inline constexpr uint8_t NODE_OWN_POS = 1;    // pos is the node's own; else it is its first child's
inline constexpr uint8_t NODE_WIDE = 2;       // value is an index into wide_values
inline constexpr uint8_t NODE_HAS_KIDS2 = 4;  // extra is an index into kid2_ranges

struct NodeRec {
    NodeKind kind = NodeKind(0);
    uint8_t flags = 0;
    uint16_t depth = 1;      // levels of the subtree, this node included
    uint32_t pos = 0;        // position (see SourceFile); 0 for none
    NameId name = NAME_NONE;
    uint32_t kid_start = 0;  // first child in kid_index
    uint32_t extra = 0;      // op, or a kid2_ranges index when NODE_HAS_KIDS2
    uint32_t value = 0;      // value, or a wide_values index when NODE_WIDE
};

// Allocator of the node Lists: a large block is mapped on its own and asks
// for huge pages, so filling it costs a page fault per 2 MiB instead of per
// 4 KiB (page faults are much of the time of a big parse).
void* big_block_allocate(size_t bytes);
void big_block_free(void* p, size_t bytes);
template <class T>
struct BigBlockAllocator {
    using value_type = T;
    BigBlockAllocator() = default;
    template <class U>
    BigBlockAllocator(const BigBlockAllocator<U>&) {}
    T* allocate(size_t n) { return static_cast<T*>(big_block_allocate(n * sizeof(T))); }
    void deallocate(T* p, size_t n) { big_block_free(p, n * sizeof(T)); }
    template <class U>
    bool operator==(const BigBlockAllocator<U>&) const { return true; }
};
template <class T>
using BigList = std::vector<T, BigBlockAllocator<T>>;

struct Kid2Range {
    uint32_t start = 0;
    uint32_t count = 0;
};

// The kids2 of a node as texts.
struct Kid2Texts {
    const NameId* ids = nullptr;
    size_t count = 0;
    struct Iter {
        const NameId* p;
        const std::string& operator*() const { return name_text(*p); }
        Iter& operator++() { ++p; return *this; }
        bool operator!=(const Iter& o) const { return p != o.p; }
    };
    size_t size() const { return count; }
    bool empty() const { return count == 0; }
    const std::string& operator[](size_t i) const { return name_text(ids[i]); }
    Iter begin() const { return Iter{ids}; }
    Iter end() const { return Iter{ids + count}; }
};

// A read-only view of one node with its fields spelled out, for rules that
// look at several fields at once; made by NodeList::operator[].
struct Node {
    NodeKind kind;
    int64_t value;
    int64_t op;
    NameId name_id;
    const std::string& name;
    std::span<const uint32_t> kids;
    Kid2Texts kids2;
};

struct NodeList {
    BigList<NodeRec> recs;
    BigList<uint32_t> kid_index;
    std::vector<int64_t> wide_values;
    std::vector<Kid2Range> kid2_ranges;
    std::vector<NameId> kid2_names;
    uint32_t max_depth = 0;  // of every node so far
    size_t size() const { return recs.size(); }
    inline Node operator[](size_t n) const;
};

// Appends a node whose children are kids; returns its index.  Its depth is
// one more than its deepest child's (saturating at 0xffff).
int64_t push_node(NodeList& nodes, NodeKind kind, std::span<const uint32_t> kids = {}, NameId name = NAME_NONE,
                  int64_t value = 0, int64_t op = 0);
// Gives node n its second child list (n has none yet).
void set_kids2(NodeList& nodes, int64_t n, std::span<const NameId> texts);
// Appends the bytes a string literal's raw text stands for; returns the count.
int64_t unescape_string_literal(ByteBuf& data, std::string_view raw);

// ---- positions ----
// A position is one number for a byte of any source file: file f's bytes
// are base .. base + size - 1 of SourceFile f.  Lines and columns are worked
// out from the file's line starts when asked for.
struct SourceFile {
    uint32_t base = 0;
    uint32_t size = 0;
    std::vector<uint32_t> line_starts;  // offset of line 1, line 2, ...
};

// ---- the parser state ----
// One Parser per source file; every parse function takes it first.

struct Parser {
    TokenStream tokens;
    int64_t pos = 0;          // index of the current token
    uint32_t base = 0;        // position of the file's byte 0
    ByteBuf* data = nullptr;  // the data image literals and globals go to
    NodeList* nodes = nullptr;
    std::vector<uint32_t> kid_stack;  // children of the nodes being read
    std::vector<NameId> kid2_stack;
    NameId return_type = NAME_NONE;   // of the function being read
    NameId let_type = NAME_NONE;      // of the let being read, "" when none
    int64_t nest_depth = 0;           // open expressions, blocks, generic types and imports
};

// Tokens relative to the current one.
Token peek_slow(Parser& p, int64_t index);
inline Token peek(Parser& p, int64_t ahead = 0) {
    int64_t i = p.pos + ahead - p.tokens.first;
    if (i >= 0 && i < int64_t(p.tokens.window.size())) return p.tokens.window[size_t(i)];
    return peek_slow(p, p.pos + ahead);
}
inline bool at_symbol(Parser& p, char c, int64_t ahead = 0) {
    Token t = peek(p, ahead);
    return t.kind == TOKEN_SYMBOL && t.symbol == uint8_t(c);
}
inline bool at_word(Parser& p, NameId w, int64_t ahead = 0) {
    Token t = peek(p, ahead);
    return t.kind == TOKEN_WORD && t.name == w;
}
inline bool at_symbol_pair(Parser& p, char first, char second) {
    return at_symbol(p, first) && at_symbol(p, second, 1);
}
std::string_view token_text(Parser& p, int64_t ahead = 0);
[[noreturn]] void fail_at_token(Parser& p, const std::string& message);
// The value of the current TOKEN_INT; a literal beyond 64 bits ends the run
// at the token ("integer literal out of range").
int64_t int_literal_value(Parser& p);
void check_int_literal_range(Parser& p);
int64_t lex_rune_literal(Parser& p);
// Appends a node made at the current token; a tree deeper than
// MAX_TREE_DEPTH ends the run there.  kids are the top count entries of
// kid_stack, which are taken off.
int64_t add_node(Parser& p, NodeKind kind, size_t count = 0, NameId name = NAME_NONE, int64_t value = 0,
                 int64_t op = 0);
int64_t add_node1(Parser& p, NodeKind kind, int64_t child, NameId name = NAME_NONE, int64_t value = 0,
                  int64_t op = 0);
int64_t add_node2(Parser& p, NodeKind kind, int64_t first, int64_t second, int64_t op = 0);
// Gives node n the position of token t unless it has one.
void stamp(Parser& p, int64_t n, const Token& t);

// ---- type_syntax.cpp ----

void expect_symbol(Parser& p, char c);
void expect_word(Parser& p, NameId w);
void expect_map_constructor_rest(Parser& p);
NameId expect_identifier(Parser& p);
NameId parse_type_name(Parser& p);
NameId parse_generic_type(Parser& p);
NameId parse_declared_type(Parser& p);
// The element type of a List type text: "List[T]" gives "T", anything else "".
std::string_view list_elem_text(std::string_view list_type);

// ---- expressions.cpp ----
// Every expression parser returns the index of the node it appended.

int64_t parse_expr(Parser& p);
int64_t parse_postfix(Parser& p);
int64_t parse_operand(Parser& p);
int64_t parse_primary(Parser& p);
void mark_uses_tasks();
void nest_enter(Parser& p);
void nest_leave(Parser& p);

// ---- statements.cpp ----

int64_t parse_block(Parser& p);
int64_t parse_block_item(Parser& p);
int64_t parse_statement(Parser& p);

// ---- functions.cpp ----
// The function record is the one place for a function's parameters: the
// per-kind parameter masks and the arity are queries over it.

struct FnRecord {
    std::string name;
    NameId name_id = NAME_NONE;
    int64_t param_count = 0;
    std::vector<std::string> param_names;
    std::vector<std::string> param_types;
    std::vector<NameId> param_name_ids;
    std::vector<NameId> param_type_ids;
    std::string return_type;  // "" when none
    NameId return_type_id = NAME_NONE;
    int64_t body = -1;        // NODE_BLOCK index; -1 for an extern function
    int64_t ref_mask = 0;     // bit i: parameter i is ref
    int64_t file = 0;         // number of the file that declares it
    int64_t is_pub = 0;
    int64_t is_unsafe = 0;
};

inline constexpr int64_t MAX_FUNCTIONS = 4096;

FnRecord parse_function(Parser& p, int64_t extern_flag);
void register_function(std::vector<FnRecord>& functions, FnRecord record);

// ParamKind: the one kind a parameter type text has for the masks.
enum ParamKind : int {
    PARAM_INT, PARAM_BOOL, PARAM_STRING, PARAM_BUF, PARAM_LIST, PARAM_MAP, PARAM_BYTES, PARAM_FILE, PARAM_OTHER
};
ParamKind param_kind(std::string_view type_text);

// The registered function of that name, or nullptr.
const FnRecord* find_function(std::string_view name);
const FnRecord* find_function(NameId name);
// True when name is a program function (a fn or extern fn of some file).
bool is_program_function(std::string_view name);
// Bit i set for parameter i (below 63) of the given kind.
int64_t fn_param_mask(const FnRecord& fn, ParamKind kind);
// The masks by name; -1 (or fallback) for a name that is no function.
int64_t FN_INT_PARAMS(std::string_view fn, int64_t fallback = -1);
int64_t FN_BOOL_PARAMS(std::string_view fn, int64_t fallback = -1);
int64_t FN_STRING_PARAMS(std::string_view fn, int64_t fallback = -1);
int64_t FN_BUF_PARAMS(std::string_view fn, int64_t fallback = -1);
int64_t FN_LIST_PARAMS(std::string_view fn, int64_t fallback = -1);
int64_t FN_MAP_PARAMS(std::string_view fn, int64_t fallback = -1);
int64_t FN_BYTES_PARAMS(std::string_view fn, int64_t fallback = -1);
int64_t FN_FILE_PARAMS(std::string_view fn, int64_t fallback = -1);
int64_t FN_ARITY(std::string_view fn, int64_t fallback = -1);
int64_t FN_REF_MASK(std::string_view fn, int64_t fallback = -1);
// The type text of parameter i of fn ("" past its parameters).
const std::string& fn_param_type(const FnRecord& fn, size_t i);

// ---- declarations.cpp ----
// StructRecord is declared in types/types.h.

struct StructRecord;
// A struct (resource 0) or resource (1) declaration; the caller registers it.
StructRecord parse_struct_decl(Parser& p, int64_t resource);
// An enum declaration; registers its record and variants.
StructRecord parse_enum_decl(Parser& p);

// ---- const_expr.cpp ----

int64_t eval_const_expr(Parser& p);

// ---- parse_file.cpp ----

// Parses one source file (and, depth-first, every file it imports for the
// first time) into the program tables.  nest_depth is the nesting the file
// starts at (the chain of imports that reached it).
void parse_file(std::string_view src, ByteBuf& data, NodeList& nodes, std::vector<FnRecord>& functions,
                int64_t nest_depth = 0);

// parse_file of the main file into program_tables and data_image.
void parse_program(const std::string& source);

// ---- the program tables ----
// Everything the parser leaves for the rest of the run.  Maps are keyed by
// name; Lists are addressed by index.  Nothing is removed.
struct ProgramTables {
    NameTable names;                  // every interned text
    NodeList nodes;                   // every Node of every file
    std::vector<FnRecord> functions;  // registration order, at most MAX_FUNCTIONS
    std::vector<int32_t> FN_INDEX;    // NameId -> position in functions, -1 for none
    std::deque<SourceFile> files;     // by position base
    uint32_t next_base = 1;

    // Functions: extern functions only.
    NameMap<int64_t> EXTERN_LIBS;

    // Tasks.
    std::vector<std::string> SPAWNED_FNS;
    NameMap<int64_t> SPAWNED_SET;
    int64_t PROGRAM_USES_TASKS = 0;

    // Consts and globals.
    NameMap<int64_t> CONSTS;
    std::vector<std::string> GLOBAL_NAMES;
    std::vector<int64_t> GLOBAL_OFFSETS;
    NameMap<int64_t> GLOBALS;      // name -> data offset G
    NameMap<int64_t> GLOBAL_TYPE;  // name -> TypeCode
    NameMap<int64_t> GLOBAL_SLOT;  // name -> (0x1000 + number) * 1024 + TypeCode
    std::vector<int64_t> DATA_INIT_AT;
    std::vector<int64_t> DATA_INIT_VALUE;
    std::vector<int64_t> STRING_GLOBAL_OBJECTS;
    std::vector<int64_t> STRING_GLOBAL_CELLS;
    std::vector<int64_t> STRING_GLOBAL_BYTES;
    std::vector<int64_t> STRING_GLOBAL_LENGTHS;
    std::vector<int64_t> BUFFER_GLOBAL_CELLS;
    std::vector<int64_t> BUFFER_GLOBAL_STORAGE;
    std::vector<int64_t> BUFFER_GLOBAL_SIZES;

    // Files.
    NameMap<int64_t> IMPORTED_PATHS;
    int64_t CURRENT_FILE = 0;
    int64_t NEXT_FILE = 1;
    int64_t PENDING_PUB = 0;
    int64_t PENDING_UNSAFE = 0;
};

extern ProgramTables program_tables;

inline const std::string& name_text(NameId id) { return program_tables.names.texts[id]; }

// ---- node accessors ----
// Later phases (code generation above all) read the tree only through these.
// A tree the parser returns has depth at most MAX_TREE_DEPTH (chains of
// operators, fields, indexes and else-ifs included), so a recursive walk
// over it needs at most MAX_TREE_DEPTH frames.
inline const NodeRec& node_rec(int64_t n) { return program_tables.nodes.recs[size_t(n)]; }
inline NodeKind node_kind(int64_t n) { return node_rec(n).kind; }
inline int64_t kid_count(int64_t n) {
    const NodeList& l = program_tables.nodes;
    uint32_t end = size_t(n) + 1 < l.recs.size() ? l.recs[size_t(n) + 1].kid_start : uint32_t(l.kid_index.size());
    return int64_t(end - l.recs[size_t(n)].kid_start);
}
inline int64_t kid(int64_t n, int64_t i) { return program_tables.nodes.kid_index[node_rec(n).kid_start + size_t(i)]; }
// The name's id and text ("" for a node without a name).
inline NameId name_id(int64_t n) { return node_rec(n).name; }
inline std::string_view name_of(int64_t n) { return name_text(node_rec(n).name); }
inline int64_t node_value(const NodeList& l, const NodeRec& r) {
    return (r.flags & NODE_WIDE) ? l.wide_values[r.value] : int64_t(r.value);
}
inline int64_t value_of(int64_t n) { return node_value(program_tables.nodes, node_rec(n)); }
inline int64_t op_of(int64_t n) { return (node_rec(n).flags & NODE_HAS_KIDS2) ? 0 : int64_t(node_rec(n).extra); }
// Line and column of the node's own position; 0 when it was given none.
int64_t line_of(int64_t n);
int64_t column_of(int64_t n);
// The position of the node, or of its first child when it has none of its
// own (recursively): one number, see SourceFile; 0 for none.
inline uint32_t pos_of(int64_t n) { return node_rec(n).pos; }
// Line and column of a position.
int64_t line_at(uint32_t pos);
int64_t column_at(uint32_t pos);
// The second child list: type texts, field names or match patterns.
inline Kid2Range kid2_range(const NodeList& l, const NodeRec& r) {
    return (r.flags & NODE_HAS_KIDS2) ? l.kid2_ranges[r.extra] : Kid2Range{};
}
inline int64_t kid2_count(int64_t n) { return kid2_range(program_tables.nodes, node_rec(n)).count; }
inline NameId kid2_id(int64_t n, int64_t i) {
    return program_tables.nodes.kid2_names[kid2_range(program_tables.nodes, node_rec(n)).start + size_t(i)];
}
inline std::string_view kid2(int64_t n, int64_t i) { return name_text(kid2_id(n, i)); }

inline Node NodeList::operator[](size_t n) const {
    const NodeRec& r = recs[n];
    uint32_t end = n + 1 < recs.size() ? recs[n + 1].kid_start : uint32_t(kid_index.size());
    Kid2Range k2 = kid2_range(*this, r);
    return Node{r.kind,
                node_value(*this, r),
                (r.flags & NODE_HAS_KIDS2) ? 0 : int64_t(r.extra),
                r.name,
                name_text(r.name),
                std::span<const uint32_t>(kid_index.data() + r.kid_start, end - r.kid_start),
                Kid2Texts{kid2_names.data() + k2.start, k2.count}};
}

inline constexpr int64_t MAX_GLOBALS = 2048;
#ifdef VESK_FUZZ
inline constexpr int64_t DATA_IMAGE_LIMIT = int64_t(1) << 22;  // fuzz inputs stay fast
#else
inline constexpr int64_t DATA_IMAGE_LIMIT = int64_t(1) << 26;  // bytes of the data image (64 MiB)
#endif
// Deeper nesting of expressions, blocks or generic types is refused, so a
// hostile source cannot exhaust the compiler's stack.
inline constexpr int64_t MAX_NEST_DEPTH = 200;
// A deeper tree is refused with "nesting too deep" at the token where it
// would grow past the limit, chains included: every recursive walk over a
// tree stays within this many levels.
inline constexpr int64_t MAX_TREE_DEPTH = 50000;
// Runs body with a stack deep enough for a recursive walk of the deepest
// tree parsed so far (STACK_PER_LEVEL bytes per level): on the calling
// thread for ordinary trees, else on a thread of its own.  Fatal errors
// inside body end the run as they would outside.
inline constexpr size_t STACK_PER_LEVEL = 4096;
void run_with_tree_stack(void (*body)());
inline constexpr int64_t GLOBAL_SLOT_BASE = 0x1000;  // word index of global 0 in a SlotCode
