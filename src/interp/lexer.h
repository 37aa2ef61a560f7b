// vesk0's lexer: the bytes of one source file become an array of Tok records
// ending with an end token.  Float and rune literals are refused here.
#pragma once
#include <cstdint>
#include <vector>

#include "interp/common.h"

enum TokKind : uint32_t {
    TOK_END = 0,      // end of input
    TOK_IDENT = 1,    // identifier
    TOK_INT = 2,      // integer literal
    TOK_STRING = 3,   // string literal
    TOK_KEYWORD = 4,  // keyword, numbered by KW_LIST
    TOK_OP = 5,       // operator, pointing at its OP2 or OP1 entry
};

enum Keyword : uint32_t {
    KW_FN, KW_LET, KW_CONST, KW_IF, KW_ELSE, KW_WHILE, KW_FOR, KW_IN,
    KW_RETURN, KW_BREAK, KW_CONTINUE, KW_STRUCT, KW_ENUM, KW_IMPORT, KW_PUB, KW_UNSAFE,
    KW_REF, KW_TRUE, KW_FALSE, KW_SPAWN, KW_PARALLEL, KW_MATCH,
    KW_COUNT,
};

extern const char* const KW_LIST[KW_COUNT];  // also the keyword texts of messages
extern const char* const OP2[11];            // two-byte operators, tried first
extern const char* const OP1[24];            // one-byte operators

struct Tok {
    uint32_t kind;
    uint32_t keyword;
    InternEntry* name;     // identifier or keyword text
    int64_t integer;
    const char* str;       // decoded string bytes plus a NUL; null when empty
    uint32_t str_len;
    uint32_t line;
    uint32_t column;       // counted in bytes, from 1
    const char* op;        // the OP2/OP1 entry that matched
};

struct Lexer {
    const char* src;
    int64_t length;
    int64_t pos;
    uint32_t line;
    uint32_t column;
    const char* path;
    std::vector<Tok>* toks;
};

// Tokenises the whole text; returns only on success.  String bytes live until
// the process ends (the parser keeps pointers to them).
void lex_source(const char* bytes, int64_t length, const char* path, std::vector<Tok>* out);
[[noreturn]] void lerr(Lexer* lx, const char* format, ...) __attribute__((format(printf, 2, 3)));
void tok_push(Lexer* lx, const Tok& tok);
