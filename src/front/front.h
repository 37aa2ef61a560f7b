// The front end: lexer, parser, program tables and imports.
//
// One source file becomes a Token List (lexer.cpp), then Nodes appended to
// the one node List of the program (expressions.cpp, statements.cpp), plus
// records in the function List and the program tables below (functions.cpp,
// declarations.cpp, parse_file.cpp).  Literals and globals are laid into the
// output's data image while parsing.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/base.h"
#include "front/data_image.h"
#include "front/import_registry.h"

// ---- lexer.cpp ----

struct Token {
    int64_t kind = 0;
    int64_t start = 0;   // byte offset; for string and rune literals the byte after the quote
    int64_t length = 0;  // bytes of the text; for literals the bytes between the quotes
    int64_t line = 0;
    int64_t column = 0;
};

inline constexpr int64_t TOKEN_WORD = 1;    // identifier or keyword
inline constexpr int64_t TOKEN_STRING = 2;  // string literal, escapes undecoded
inline constexpr int64_t TOKEN_INT = 3;     // decimal digits or 0x and hex digits
inline constexpr int64_t TOKEN_SYMBOL = 4;  // exactly one byte
inline constexpr int64_t TOKEN_END = 5;     // end of input
inline constexpr int64_t TOKEN_FLOAT = 6;   // digits "." digits
inline constexpr int64_t TOKEN_RUNE = 7;    // rune literal, escape undecoded

using TokenList = std::vector<Token>;

inline constexpr const char* MSG_INT_FROM_INVALID = "veskc: int() from invalid string\n";

void tokenize_source(const std::string& src, TokenList& tokens);
Token token_at(const TokenList& tokens, int64_t index);
std::string token_text(const TokenList& tokens, int64_t index, const std::string& src);
bool token_text_equals(const Token& token, const std::string& src, std::string_view text);
bool token_is_symbol(const TokenList& tokens, int64_t index, const std::string& src, std::string_view text);
bool token_is_word(const TokenList& tokens, int64_t index, const std::string& src, std::string_view text);
int64_t lex_rune_literal(const TokenList& tokens, int64_t index, const std::string& src);
int64_t int_from_text(const std::string& text);
int64_t parse_hex(const std::string& text);
// The value of the TOKEN_INT at index; a literal beyond 64 bits ends the run
// at the token ("integer literal out of range").
int64_t int_literal_value(const TokenList& tokens, int64_t index, const std::string& src);
void check_int_literal_range(const TokenList& tokens, int64_t index, const std::string& src);
[[noreturn]] void fail_at_token(const TokenList& tokens, int64_t index, const std::string& message);
bool is_ident_start(uint8_t b);
bool is_digit(uint8_t b);
bool is_hex_digit(uint8_t b);
bool is_space(uint8_t b);

// ---- syntax_tree.cpp ----

struct Node {
    int64_t kind = 0;
    int64_t line = 0;    // 0 when the node was given no position
    int64_t column = 0;
    int64_t value = 0;
    int64_t op = 0;
    std::string name;
    std::vector<int64_t> kids;
    std::vector<std::string> kids2;
};

using NodeList = std::vector<Node>;

// NodeKind.  0x0a to 0x13 are unused.
inline constexpr int64_t NODE_LET = 1;            // name x; kids [e]; kids2 [T] when written
inline constexpr int64_t NODE_ASSIGN = 2;         // kids [target, value]
inline constexpr int64_t NODE_PRINT = 3;          // kids [e]
inline constexpr int64_t NODE_IF = 4;             // kids [cond, then] or [cond, then, else]
inline constexpr int64_t NODE_WHILE = 5;          // kids [cond, body]
inline constexpr int64_t NODE_RETURN = 6;         // kids [] or [e]
inline constexpr int64_t NODE_EXPR_STMT = 7;      // kids [e]
inline constexpr int64_t NODE_BLOCK = 8;          // kids: the statements
inline constexpr int64_t NODE_FOR = 9;            // name v; value FOR_*; kids by form
inline constexpr int64_t NODE_INT = 0x14;         // value
inline constexpr int64_t NODE_STRING = 0x15;      // name raw text; value data offset; op byte count
inline constexpr int64_t NODE_NAME = 0x16;        // name
inline constexpr int64_t NODE_BINARY = 0x17;      // op BinaryOp; kids [l, r]
inline constexpr int64_t NODE_NEG = 0x18;         // -e
inline constexpr int64_t NODE_CALL = 0x19;        // name callee; kids args; value ref mask
inline constexpr int64_t NODE_STRUCT_LIT = 0x1a;  // name record; kids values; kids2 field names
inline constexpr int64_t NODE_FIELD = 0x1b;       // name field; kids [e]
inline constexpr int64_t NODE_BUF_NEW = 0x1c;     // Buf()
inline constexpr int64_t NODE_LIST_NEW = 0x1d;    // name element type; kids [] or [cap]
inline constexpr int64_t NODE_VIEW = 0x1e;        // kids [e, start, end]
inline constexpr int64_t NODE_MAP_NEW = 0x1f;     // Map[string,int]()
inline constexpr int64_t NODE_BUFFER = 0x20;      // buffer(n)
inline constexpr int64_t NODE_BYTES = 0x21;       // bytes(e)
inline constexpr int64_t NODE_INDEX = 0x22;       // kids [e, i]
inline constexpr int64_t NODE_ELEM_ASSIGN = 0x23; // name x; value index count; kids indexes then value
inline constexpr int64_t NODE_BREAK = 0x24;
inline constexpr int64_t NODE_CONTINUE = 0x25;
inline constexpr int64_t NODE_NOT = 0x26;         // !e
inline constexpr int64_t NODE_F64 = 0x27;         // value all digits; op digits after the point
inline constexpr int64_t NODE_BOOL = 0x28;        // value 1 or 0
inline constexpr int64_t NODE_CAST = 0x29;        // value NarrowKind; kids [e]
inline constexpr int64_t NODE_ARRAY_LIT = 0x2a;   // kids elements
inline constexpr int64_t NODE_VARIANT = 0x2b;     // name enum record; value variant; kids payload
inline constexpr int64_t NODE_MATCH = 0x2c;       // kids [e, arm bodies]; kids2 patterns; value arms
inline constexpr int64_t NODE_TRY = 0x2d;         // e?
inline constexpr int64_t NODE_RUNE = 0x2e;        // value code point
inline constexpr int64_t NODE_SPAWN = 0x2f;       // as NODE_CALL
inline constexpr int64_t NODE_UNSAFE = 0x30;      // kids [block]
inline constexpr int64_t NODE_ADDR = 0x31;        // &e
inline constexpr int64_t NODE_DEREF = 0x32;       // *e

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

Node new_node(int64_t kind);
Node new_node1(int64_t kind, int64_t child);
Node new_node2(int64_t kind, int64_t first, int64_t second);
Node make_int_node(int64_t v);
Node make_string_node(const std::string& raw, int64_t offset);
Node make_name_node(const std::string& name);
Node make_call_node(const std::string& callee, const std::vector<int64_t>& args);
Node make_binary_node(int64_t op, int64_t left, int64_t right);
int64_t push_node(NodeList& nodes, Node node);
// Appends the bytes a string literal's raw text stands for; returns the count.
int64_t unescape_string_literal(ByteBuf& data, const std::string& raw);

// ---- type_syntax.cpp ----

void expect_symbol(const TokenList& tokens, int64_t& pos, const std::string& src, const std::string& text);
void expect_word(const TokenList& tokens, int64_t& pos, const std::string& src, const std::string& text);
// The rest of the one Map constructor after "Map[": string,int]().
void expect_map_constructor_rest(const TokenList& tokens, int64_t& pos, const std::string& src);
std::string expect_identifier(const TokenList& tokens, int64_t& pos, const std::string& src);
std::string parse_type_name(const TokenList& tokens, int64_t& pos, const std::string& src);
std::string parse_generic_type(const std::string& src, const TokenList& tokens, int64_t& pos);
std::string parse_declared_type(const std::string& src, const TokenList& tokens, int64_t& pos);

// ---- expressions.cpp ----
// Every expression parser takes (source, tokens, position, data image, node
// List) and returns the index of the node it appended.

int64_t parse_expr(const std::string& src, const TokenList& tokens, int64_t& pos, ByteBuf& data, NodeList& nodes);
int64_t parse_postfix(const std::string& src, const TokenList& tokens, int64_t& pos, ByteBuf& data, NodeList& nodes);
int64_t parse_operand(const std::string& src, const TokenList& tokens, int64_t& pos, ByteBuf& data, NodeList& nodes);
int64_t parse_primary(const std::string& src, const TokenList& tokens, int64_t& pos, ByteBuf& data, NodeList& nodes);
bool match_symbol_pair(const TokenList& tokens, int64_t i, const std::string& src, std::string_view first,
                       std::string_view second);
void mark_uses_tasks();

// ---- statements.cpp ----

int64_t parse_block(const std::string& src, const TokenList& tokens, int64_t& pos, ByteBuf& data, NodeList& nodes);
int64_t parse_block_item(const std::string& src, const TokenList& tokens, int64_t& pos, ByteBuf& data,
                         NodeList& nodes);
int64_t parse_statement(const std::string& src, const TokenList& tokens, int64_t& pos, ByteBuf& data,
                        NodeList& nodes);

// ---- functions.cpp ----

struct FnRecord {
    std::string name;
    int64_t param_count = 0;
    std::vector<std::string> param_names;
    std::vector<std::string> param_types;
    std::string return_type;  // "" when none
    int64_t body = -1;        // NODE_BLOCK index; -1 for an extern function
};

inline constexpr int64_t MAX_FUNCTIONS = 4096;

FnRecord parse_function(const std::string& src, const TokenList& tokens, int64_t& pos, ByteBuf& data,
                        NodeList& nodes, int64_t extern_flag);
void register_function(std::vector<FnRecord>& functions, const FnRecord& record);

// ---- declarations.cpp ----
// StructRecord is declared in types/types.h.

struct StructRecord;
// A struct (resource 0) or resource (1) declaration; the caller registers it.
StructRecord parse_struct_decl(const std::string& src, const TokenList& tokens, int64_t& pos, int64_t resource);
// An enum declaration; registers its record and variants.
StructRecord parse_enum_decl(const std::string& src, const TokenList& tokens, int64_t& pos);

// ---- const_expr.cpp ----

int64_t eval_const_expr(const std::string& src, const TokenList& tokens, int64_t& pos);

// ---- parse_file.cpp ----

// Parses one source file (and, depth-first, every file it imports for the
// first time) into the program tables.  Returns 0.
int64_t parse_file(const std::string& src, ByteBuf& data, NodeList& nodes, std::vector<FnRecord>& functions);

// Phase 2 of the pipeline: parse_file of the main file into program_tables
// and data_image.
void parse_program(const std::string& source);

// ---- the program tables ----
// Everything the parser leaves for the rest of the run.  Maps are keyed by
// name; Lists are addressed by index.  Nothing is removed.
struct ProgramTables {
    NodeList nodes;                   // every Node of every file
    std::vector<FnRecord> functions;  // registration order, at most MAX_FUNCTIONS

    // Functions (every registered function has an entry in each, except
    // EXTERN_LIBS which holds extern functions only).
    NameMap<int64_t> FN_ARITY;
    NameMap<int64_t> FN_REF_MASK;
    std::vector<std::string> FN_PARAM_TYPES;  // parameter i of f at FN_PARAM_START[f] + i
    NameMap<int64_t> FN_PARAM_START;
    NameMap<int64_t> FN_INT_PARAMS;
    NameMap<int64_t> FN_BOOL_PARAMS;
    NameMap<int64_t> FN_STRING_PARAMS;
    NameMap<int64_t> FN_BUF_PARAMS;
    NameMap<int64_t> FN_LIST_PARAMS;
    NameMap<int64_t> FN_MAP_PARAMS;
    NameMap<int64_t> FN_BYTES_PARAMS;
    NameMap<int64_t> FN_FILE_PARAMS;
    NameMap<int64_t> EXTERN_LIBS;
    NameMap<int64_t> FN_FILE;
    NameMap<int64_t> FN_PUB;
    NameMap<int64_t> UNSAFE_FNS;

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

    // Parser cells.
    std::string CURRENT_RETURN_TYPE;
    std::string CURRENT_LET_TYPE;
    int64_t NEST_DEPTH = 0;  // open expressions, blocks and generic types
};

extern ProgramTables program_tables;

// ---- node accessors ----
// Later phases (code generation above all) read the tree only through these,
// so the node storage can change without touching its readers.
inline const Node& node_at(int64_t n) { return program_tables.nodes[size_t(n)]; }
inline int64_t node_kind(int64_t n) { return node_at(n).kind; }
inline int64_t kid_count(int64_t n) { return int64_t(node_at(n).kids.size()); }
inline int64_t kid(int64_t n, int64_t i) { return node_at(n).kids[size_t(i)]; }
inline std::string_view name_of(int64_t n) { return node_at(n).name; }
inline int64_t value_of(int64_t n) { return node_at(n).value; }
inline int64_t op_of(int64_t n) { return node_at(n).op; }
inline int64_t line_of(int64_t n) { return node_at(n).line; }
inline int64_t column_of(int64_t n) { return node_at(n).column; }
// The second child list: type texts, field names or match patterns.
inline int64_t kid2_count(int64_t n) { return int64_t(node_at(n).kids2.size()); }
inline std::string_view kid2(int64_t n, int64_t i) { return node_at(n).kids2[size_t(i)]; }

inline constexpr int64_t MAX_GLOBALS = 2048;
#ifdef VESK_FUZZ
inline constexpr int64_t DATA_IMAGE_LIMIT = int64_t(1) << 22;  // fuzz inputs stay fast
#else
inline constexpr int64_t DATA_IMAGE_LIMIT = int64_t(1) << 26;  // bytes of the data image (64 MiB)
#endif
// Deeper nesting of expressions, blocks or generic types is refused, so a
// hostile source cannot exhaust the compiler's stack.
inline constexpr int64_t MAX_NEST_DEPTH = 200;
// Enters one nesting level at the token at pos; leave with nest_leave().
void nest_enter(const TokenList& tokens, int64_t pos);
void nest_leave();
inline constexpr int64_t GLOBAL_SLOT_BASE = 0x1000;  // word index of global 0 in a SlotCode
