/*
 * Builds a Program from a root file and its imports in two passes. prescan_tree lexes each file
 * reachable through top-level imports and only registers function, global/const and struct names
 * in the program's NameMaps. parse_program then sizes the function and struct records, and
 * parse_source parses declarations, resolving each variable to a local or global slot and each
 * call to a user function or builtin from those maps, so uses may come before declarations. Nodes
 * and types are appended to interp.nodes and interp.types, and every error goes through perr or
 * perr_tok, which do not return. A NameMap keeps entries in insertion order, their positions being
 * the indices it hands out, and adds an open-addressing hash table once it holds 16 names.
 */
#include "interp/parser.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "interp/interp.h"

// Maps with fewer entries are scanned.
constexpr size_t NAMEMAP_HASH_FROM = 16;

// Hashes the interned entry's address, so equal names must be the same InternEntry pointer; the
// multiply and the shift keep the upper 32 bits, spreading addresses that differ only in their low
// bits. mask is the table size minus one, which needs a power-of-two table.
static size_t name_hash(const InternEntry* name, size_t mask) {
    uint64_t h = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(name)) * 0x9E3779B97F4A7C15ULL;
    return static_cast<size_t>(h >> 32) & mask;
}

// Linear probing: the entry at pos goes into the first free (-1) slot from its hash onward. The
// probe always ends because namemap_put keeps the table at most half full.
static void namemap_index(NameMap* map, int32_t pos) {
    size_t mask = map->table.size() - 1;
    size_t h = name_hash(map->entries[static_cast<size_t>(pos)].name, mask);
    while (map->table[h] >= 0) h = (h + 1) & mask;
    map->table[h] = pos;
}

// Returns the existing index when the name is already present, so a duplicate put shares one index
// and adds nothing; otherwise the new entry's index is its position in entries.
int32_t namemap_put(NameMap* map, InternEntry* name) {
    int32_t i = namemap_get(map, name);
    if (i >= 0) return i;
    if (map->entries.capacity() == 0) map->entries.reserve(32);
    int32_t index = static_cast<int32_t>(map->entries.size());
    map->entries.push_back({name, index});
    size_t n = map->entries.size();
    // Up to 15 entries the table stays empty and lookups scan. The 16th put builds a 64-slot table
    // and rehashes all entries; after that the table doubles whenever entries exceed half of it,
    // e.g. the 33rd entry grows 64 slots to 128. Any other put indexes only the new entry.
    if (n >= NAMEMAP_HASH_FROM && n * 2 > map->table.size()) {
        map->table.assign(map->table.empty() ? 64 : map->table.size() * 2, -1);
        for (size_t k = 0; k < n; k++) namemap_index(map, static_cast<int32_t>(k));
    } else if (!map->table.empty()) {
        namemap_index(map, index);
    }
    return index;
}

// Scans the entries while there is no table; otherwise probes from the hash until it finds the
// name, or a free slot, which means -1.
int32_t namemap_get(const NameMap* map, InternEntry* name) {
    if (map->table.empty()) {
        for (const NameMap::Entry& e : map->entries)
            if (e.name == name) return e.index;
        return -1;
    }
    size_t mask = map->table.size() - 1;
    for (size_t h = name_hash(name, mask);; h = (h + 1) & mask) {
        int32_t pos = map->table[h];
        if (pos < 0) return -1;
        const NameMap::Entry& e = map->entries[static_cast<size_t>(pos)];
        if (e.name == name) return e.index;
    }
}

// Dropping the table as well puts the map back into scanning mode for its next use.
void namemap_clear(NameMap* map) {
    map->entries.clear();
    map->table.clear();
}

// Joins the importing file's directory, slash included, with `length` bytes of the import text,
// which need not end in a NUL. For example, importing "lib/a.vk" with "b.vk" gives "lib/b.vk". A
// path without '/' leaves the text unchanged. The caller frees the result.
char* import_full_path(const char* importing, const char* text, int32_t length) {
    const char* slash = strrchr(importing, '/');
    size_t dir = slash ? static_cast<size_t>(slash - importing) + 1 : 0;
    char* out = static_cast<char*>(xmalloc(dir + static_cast<size_t>(length) + 1));
    memcpy(out, importing, dir);
    if (length > 0) memcpy(out + dir, text, static_cast<size_t>(length));
    out[dir + static_cast<size_t>(length)] = 0;
    return out;
}

// ---- token access and messages ----

const Tok* cur_tok(const Parser* p) {
    // Past the last token this keeps returning the final token, the lexer's end token, so
    // lookahead never reads outside the array; toks must not be empty.
    const std::vector<Tok>& t = *p->toks;
    return p->pos < static_cast<int64_t>(t.size()) ? &t[static_cast<size_t>(p->pos)] : &t.back();
}

// Clamps like cur_tok, for the token `ahead` positions on.
static const Tok* peek_tok(const Parser* p, int64_t ahead) {
    const std::vector<Tok>& t = *p->toks;
    int64_t i = p->pos + ahead;
    return i < static_cast<int64_t>(t.size()) ? &t[static_cast<size_t>(i)] : &t.back();
}

static void advance(Parser* p) {
    // pos stops at the token count, so advancing at the end changes nothing.
    if (p->pos < static_cast<int64_t>(p->toks->size())) p->pos++;
}

static bool is_op(const Tok* t, const char* text) { return t->kind == TOK_OP && strcmp(t->op, text) == 0; }
static bool is_kw(const Tok* t, uint32_t kw) { return t->kind == TOK_KEYWORD && t->keyword == kw; }
static bool is_ident(const Tok* t, const char* text) {
    return t->kind == TOK_IDENT && strcmp(t->name->text, text) == 0;
}

// vsnprintf truncates messages longer than the buffer; the line and column come from the given
// token, not necessarily the current one.
static void vperr_at(Parser* p, const Tok* t, const char* format, va_list ap) {
    char msg[512];
    vsnprintf(msg, sizeof msg, format, ap);
    die_syntax(p->path, static_cast<int>(t->line), static_cast<int>(t->column), msg);
}

// Reports at the current token. Callers rely on it not returning: expect_tok and parse_type end
// with it and have no return after it.
void perr(Parser* p, const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    vperr_at(p, cur_tok(p), format, ap);
    va_end(ap);
    abort();  // not reached: die_syntax does not return
}

void perr_tok(Parser* p, const Tok* t, const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    vperr_at(p, t, format, ap);
    va_end(ap);
    abort();
}

// Rotates through eight static buffers, so up to eight results can appear in one message; a ninth
// call reuses the first buffer. String and identifier texts are cut to 56 bytes so they fit
// together with their quotes.
const char* tok_repr(const Tok* t) {
    static char bufs[8][64];
    static int next = 0;
    char* b = bufs[next];
    next = (next + 1) % 8;
    switch (t->kind) {
        case TOK_END: snprintf(b, 64, "''"); break;
        case TOK_INT: snprintf(b, 64, "%lld", static_cast<long long>(t->integer)); break;
        case TOK_STRING: snprintf(b, 64, "'%.56s'", t->str ? t->str : ""); break;
        case TOK_KEYWORD: snprintf(b, 64, "'%s'", KW_LIST[t->keyword]); break;
        case TOK_OP: snprintf(b, 64, "'%s'", t->op); break;
        // Identifiers land here.
        default: snprintf(b, 64, "'%.56s'", t->name->text); break;
    }
    return b;
}

// text is compared only for identifiers and operators; for other kinds it only changes the
// message. The returned pointer stays valid for the whole parse because the token array is not
// modified while parsing.
const Tok* expect_tok(Parser* p, uint32_t kind, const char* text) {
    const Tok* t = cur_tok(p);
    if (t->kind == kind) {
        bool ok = true;
        if (text && kind == TOK_IDENT) ok = strcmp(t->name->text, text) == 0;
        if (text && kind == TOK_OP) ok = strcmp(t->op, text) == 0;
        if (ok) {
            advance(p);
            return t;
        }
    }
    const char* want = text ? text : kind == TOK_IDENT ? "IDENT" : kind == TOK_OP ? "OP" : "token";
    perr(p, "expected '%s', found %s", want, tok_repr(t));
}

// Consumes the current token only if it is this operator, and returns null without reporting
// otherwise.
const Tok* match_tok(Parser* p, const char* text) {
    const Tok* t = cur_tok(p);
    if (!is_op(t, text)) return nullptr;
    advance(p);
    return t;
}

void skip_semis(Parser* p) {
    while (is_op(cur_tok(p), ";")) advance(p);
}

// ---- nodes ----

static SyntaxNode* new_node(int32_t kind) {
    // Every node starts unresolved, with slot -1; variable_node and the let and global paths fill
    // in the slot later.
    SyntaxNode& n = interp.nodes.emplace_back();
    n.kind = kind;
    n.slot = -1;
    n.slot_kind = SLOT_UNRESOLVED;
    n.cache_struct = -1;
    return &n;
}

// may_assign spreads upward: a node is marked as soon as any kid is, so a user call or a
// container-mutating builtin marks every expression around it. Returns n so calls can be chained,
// as the slice and index nodes do.
static SyntaxNode* add_kid(SyntaxNode* n, SyntaxNode* kid) {
    n->kids.push_back(kid);
    n->may_assign |= kid->may_assign;
    return n;
}

static TypeRef* new_type(int32_t kind, InternEntry* name) {
    TypeRef& t = interp.types.emplace_back();
    t.kind = kind;
    t.name = name;
    t.struct_index = -1;
    return &t;
}

// Counts one level of nesting for as long as it lives.
struct NestGuard {
    Parser* p;
    // Reports once the depth passes MAX_NESTING. parse_type, parse_unary, parse_if and
    // parse_block_node each hold a guard, which bounds recursion on deeply nested input.
    explicit NestGuard(Parser* parser) : p(parser) {
        if (++p->nesting > MAX_NESTING) perr(p, "stack overflow");
    }
    ~NestGuard() { p->nesting--; }
};

// ---- types ----

TypeRef* parse_type(Parser* p) {
    NestGuard guard(p);
    // The array and pointer forms are parsed through their element type before they are refused,
    // so the error is reported after the whole type.
    if (match_tok(p, "[")) {
        if (cur_tok(p)->kind != TOK_INT) perr(p, "array size must be an integer");
        advance(p);
        expect_tok(p, TOK_OP, "]");
        parse_type(p);
        perr(p, "array types outside bootstrap subset");
    }
    const Tok* t = expect_tok(p, TOK_IDENT, nullptr);
    const char* n = t->name->text;
    if (strcmp(n, "ptr") == 0) {
        parse_type(p);
        perr(p, "explicit pointers outside bootstrap subset");
    }
    if (strcmp(n, "Option") == 0 || strcmp(n, "Result") == 0) perr(p, "Option/Result outside bootstrap subset");
    if (strcmp(n, "List") == 0 || strcmp(n, "Map") == 0) {
        // Only List and Map reach here, so the first letter tells them apart.
        bool is_map = n[0] == 'M';
        if (!match_tok(p, "[")) perr(p, "type '%s' requires arguments, e.g.: %s[T]", n, n);
        TypeRef* ty = new_type(is_map ? TY_MAP : TY_LIST, t->name);
        ty->arg1 = parse_type(p);
        ty->nargs = 1;
        // Arguments are read as long as commas follow. The count checks below reject Map with one
        // argument and List with two.
        while (match_tok(p, ",")) {
            ty->arg2 = parse_type(p);
            ty->nargs = 2;
        }
        if (is_map && ty->nargs == 1) perr(p, "type 'Map' expects 2 argument(s), got 1");
        if (!is_map && ty->nargs == 2) perr(p, "type 'List' expects 1 argument(s), got 2");
        expect_tok(p, TOK_OP, "]");
        return ty;
    }
    // The position in this table becomes the TypeRef kind, so its order must match the numbering
    // of these simple kinds.
    static const char* const simple[] = {"int", "i32", "u32", "u64", "u8", "bool", "string", "bytes", "void", "Buf"};
    for (int32_t k = 0; k < 10; k++)
        if (strcmp(n, simple[k]) == 0) return new_type(k, t->name);
    if (strcmp(n, "f32") == 0 || strcmp(n, "f64") == 0 || strcmp(n, "rune") == 0 || strcmp(n, "file") == 0)
        perr(p, "type '%s' outside bootstrap subset", n);
    // struct_names was filled by the prescan, so a struct declared later in the file or in an
    // imported file is already known here.
    int32_t si = namemap_get(&p->program->struct_names, t->name);
    if (si >= 0) {
        TypeRef* ty = new_type(TY_STRUCT, t->name);
        ty->struct_index = si;
        return ty;
    }
    perr(p, "unknown type name '%s'", n);
}

// ---- expressions ----

struct PrecEntry {
    const char* op;
    int level;
    int32_t code;
};

// Higher levels bind tighter, from || at 1 to * / % at 10. Operators not listed, such as = or ..,
// end a binary expression.
static const PrecEntry PREC[] = {
    {"||", 1, OP_OR}, {"&&", 2, OP_AND}, {"|", 3, OP_BITOR}, {"^", 4, OP_BITXOR}, {"&", 5, OP_BITAND},
    {"==", 6, OP_EQ}, {"!=", 6, OP_NE}, {"<", 7, OP_LT}, {"<=", 7, OP_LE}, {">", 7, OP_GT},
    {">=", 7, OP_GE}, {"<<", 8, OP_SHL}, {">>", 8, OP_SHR}, {"+", 9, OP_ADD}, {"-", 9, OP_SUB},
    {"*", 10, OP_MUL}, {"/", 10, OP_DIV}, {"%", 10, OP_MOD},
};

static const PrecEntry* prec_of(const Tok* t) {
    if (t->kind != TOK_OP) return nullptr;
    for (const PrecEntry& e : PREC)
        if (strcmp(e.op, t->op) == 0) return &e;
    return nullptr;
}

// Precedence climbing: an operator is taken only at min_level or above, and its right side is
// parsed at level+1, so operators of equal level associate to the left. In a - b - c, the right
// side of the first '-' (level 9) is parsed at level 10 and stops before the second '-', which
// gives ((a - b) - c). In a + b * c, the right side at level 10 takes b * c.
SyntaxNode* parse_binary(Parser* p, int min_level) {
    SyntaxNode* left = parse_unary(p);
    for (;;) {
        const PrecEntry* e = prec_of(cur_tok(p));
        if (!e || e->level < min_level) return left;
        advance(p);
        SyntaxNode* right = parse_binary(p, e->level + 1);
        SyntaxNode* n = new_node(NK_INFIX);
        n->op = e->code;
        add_kid(n, left);
        add_kid(n, right);
        left = n;
    }
}

// Locals hide globals of the same name. A name found in neither map stays SLOT_UNRESOLVED;
// parse_statement reports that only when the name is an assignment target.
static SyntaxNode* variable_node(Parser* p, InternEntry* name) {
    SyntaxNode* n = new_node(NK_VAR);
    n->name = name;
    int32_t s = namemap_get(&p->locals, name);
    if (s >= 0) {
        n->slot = s;
        n->slot_kind = SLOT_LOCAL;
        return n;
    }
    s = namemap_get(&p->program->global_names, name);
    if (s >= 0) {
        n->slot = s;
        n->slot_kind = SLOT_GLOBAL;
    }
    return n;
}

// n->integer holds the struct index, and field names and their values are stored in parallel, in
// source order. Each name must be a field of the declaration, and a trailing comma before '}' is
// accepted.
static SyntaxNode* parse_struct_literal(Parser* p, const Tok* name_tok, int32_t si) {
    StructDecl& sd = p->program->structs[static_cast<size_t>(si)];
    SyntaxNode* n = new_node(NK_STRUCT_LIT);
    n->integer = si;
    n->name = name_tok->name;
    n->kids.reserve(8);
    n->field_names.reserve(8);
    expect_tok(p, TOK_OP, "{");
    while (!is_op(cur_tok(p), "}")) {
        const Tok* f = expect_tok(p, TOK_IDENT, nullptr);
        bool known = false;
        for (InternEntry* fn : sd.field_names) known |= fn == f->name;
        if (!known) perr_tok(p, f, "unknown field '%s' in struct '%s'", f->name->text, sd.name->text);
        expect_tok(p, TOK_OP, ":");
        n->field_names.push_back(f->name);
        add_kid(n, parse_binary(p, 0));
        if (!match_tok(p, ",")) break;
    }
    expect_tok(p, TOK_OP, "}");
    return n;
}

// At the call's `(`: the callee resolves to a user function (which hides a
// builtin of the same name) or a builtin.
static SyntaxNode* parse_call(Parser* p, SyntaxNode* callee) {
    SyntaxNode* n = new_node(NK_CALL);
    n->name = callee->name;
    n->kids.reserve(4);
    int32_t fi = namemap_get(&p->program->function_names, callee->name);
    if (fi >= 0) {
        n->slot_kind = CALL_USER;
        n->callee = fi;
        n->may_assign = 1;
    } else {
        // The loop stops at the first builtin with that name. User calls always mark the node as
        // possibly assigning; builtins do so only when mutates_container says so.
        for (int32_t b = 0; b < BUILTIN_COUNT && n->slot_kind != CALL_BUILTIN; b++) {
            if (strcmp(BUILTIN_NAMES[b], callee->name->text) == 0) {
                n->slot_kind = CALL_BUILTIN;
                n->callee = b;
                if (mutates_container(b)) n->may_assign = 1;
            }
        }
        if (n->slot_kind != CALL_BUILTIN) perr(p, "undefined function '%s'", callee->name->text);
    }
    // Precondition: the current token is the call's '('. Arguments may end with a trailing comma.
    advance(p);  // (
    while (!is_op(cur_tok(p), ")")) {
        // A leading ref on an argument is skipped and not recorded in the node.
        if (is_kw(cur_tok(p), KW_REF)) advance(p);
        add_kid(n, parse_binary(p, 0));
        if (!match_tok(p, ",")) break;
    }
    expect_tok(p, TOK_OP, ")");
    return n;
}

// `callable` is false after a parenthesised primary: (f)(1) names no function.
static SyntaxNode* parse_postfix(Parser* p, SyntaxNode* e, bool callable) {
    // The loop increment makes every step after the first callable, but a call still needs a bare
    // variable as its callee, so a[0](1) and (f)(1) are both refused. Steps chain from left to
    // right: a.b[0] becomes an index of a field access.
    for (;; callable = true) {
        const Tok* t = cur_tok(p);
        if (is_op(t, "(")) {
            if (e->kind != NK_VAR || !callable) perr(p, "only named functions can be called");
            e = parse_call(p, e);
        } else if (is_op(t, "[")) {
            advance(p);
            SyntaxNode* a = parse_binary(p, 0);
            // e[a..b] needs both bounds and becomes a slice node with kids e, a and b.
            if (match_tok(p, "..")) {
                SyntaxNode* b = parse_binary(p, 0);
                expect_tok(p, TOK_OP, "]");
                SyntaxNode* n = new_node(NK_SLICE);
                add_kid(add_kid(add_kid(n, e), a), b);
                e = n;
            } else {
                expect_tok(p, TOK_OP, "]");
                SyntaxNode* n = new_node(NK_INDEX);
                add_kid(add_kid(n, e), a);
                e = n;
            }
        } else if (is_op(t, ".")) {
            advance(p);
            const Tok* f = cur_tok(p);
            // Only a plain identifier may follow '.'.
            if (f->kind != TOK_IDENT) perr(p, "expected field after '.'");
            advance(p);
            SyntaxNode* n = new_node(NK_FIELD);
            n->name = f->name;
            add_kid(n, e);
            e = n;
        } else if (is_op(t, "?")) {
            perr(p, "'?' (try) outside bootstrap subset");
        } else {
            return e;
        }
    }
}

SyntaxNode* parse_unary(Parser* p) {
    NestGuard guard(p);
    const Tok* t = cur_tok(p);
    SyntaxNode* e = nullptr;
    // Buf must be followed by (), which makes an empty buffer.
    if (t->kind == TOK_IDENT && is_ident(t, "Buf")) {
        advance(p);
        expect_tok(p, TOK_OP, "(");
        expect_tok(p, TOK_OP, ")");
        e = new_node(NK_EMPTY_BUF);
    } else if (t->kind == TOK_IDENT && (is_ident(t, "List") || is_ident(t, "Map"))) {
        advance(p);
        expect_tok(p, TOK_OP, "[");
        parse_type(p);
        while (match_tok(p, ",")) parse_type(p);
        expect_tok(p, TOK_OP, "]");
        expect_tok(p, TOK_OP, "(");
        expect_tok(p, TOK_OP, ")");
        e = new_node(t->name->text[0] == 'L' ? NK_EMPTY_LIST : NK_EMPTY_MAP);
    } else if (t->kind == TOK_IDENT) {
        const Tok* t1 = peek_tok(p, 1);
        const Tok* t2 = peek_tok(p, 2);
        const Tok* t3 = peek_tok(p, 3);
        // Three tokens of lookahead tell a struct literal from a name followed by a block. Name {}
        // and Name { field: ... are literals. In `while x { y = 1 }` the third token is '=', so x
        // stays a variable. `Name {}` counts as a literal only when Name is a known struct.
        bool fields_follow = t2->kind == TOK_IDENT && is_op(t3, ":");
        int32_t si = namemap_get(&p->program->struct_names, t->name);
        if (is_op(t1, "{") && si >= 0 && (is_op(t2, "}") || fields_follow)) {
            // The literal's fields come from the struct's declaration, so that
            // must have been parsed already.
            if (!p->program->structs[static_cast<size_t>(si)].declared)
                perr(p, "struct '%s' used in a literal before its declaration", t->name->text);
            // Consumes the struct name; parse_struct_literal then expects the '{'.
            advance(p);
            e = parse_struct_literal(p, t, si);
        } else if (is_op(t1, "{") && fields_follow) {
            perr(p, "unknown struct '%s' in literal", t->name->text);
        } else {
            advance(p);
            e = variable_node(p, t->name);
        }
    } else if (t->kind == TOK_INT) {
        advance(p);
        e = new_node(NK_INT);
        e->integer = t->integer;
        e->literal = v_int(t->integer);
    } else if (t->kind == TOK_STRING) {
        advance(p);
        // The literal value points at the token's bytes instead of copying them; for an empty
        // string, data is the null t->str.
        e = new_node(NK_STRING);
        e->str = t->str;
        e->str_len = static_cast<int32_t>(t->str_len);
        e->literal = v_void();
        e->literal.kind = VK_STR;
        e->literal.is_string = 1;
        e->literal.length = e->str_len;
        e->literal.data = reinterpret_cast<uint8_t*>(const_cast<char*>(t->str));
    } else if (is_kw(t, KW_TRUE) || is_kw(t, KW_FALSE)) {
        advance(p);
        e = new_node(NK_BOOL);
        e->boolean = is_kw(t, KW_TRUE);
        e->literal = v_bool(e->boolean);
    } else if (is_op(t, "-") || is_op(t, "!") || is_op(t, "~")) {
        // Prefix operators return without a postfix step of their own, because the parse_unary for
        // their operand already took it. So -a[0] negates a[0], and - - x nests two negations.
        advance(p);
        SyntaxNode* n = new_node(NK_PREFIX);
        n->op = t->op[0] == '-' ? OP_NEG : t->op[0] == '!' ? OP_NOT : OP_BITNOT;
        add_kid(n, parse_unary(p));
        return n;
    } else if (is_op(t, "&") || is_op(t, "*")) {
        perr(p, "'%s' (address/deref) outside bootstrap subset", t->op);
    } else if (is_op(t, "(")) {
        // A parenthesised expression restarts at level 0, and its result is then not callable.
        advance(p);
        e = parse_binary(p, 0);
        expect_tok(p, TOK_OP, ")");
        return parse_postfix(p, e, false);
    } else if (is_op(t, "[")) {
        perr(p, "array literals outside bootstrap subset");
    } else {
        perr(p, "unexpected expression %s", tok_repr(t));
    }
    return parse_postfix(p, e, true);
}

// ---- statements ----

SyntaxNode* parse_if(Parser* p) {
    // The kids are the condition, the then-block and an optional else-block. An else-if is wrapped
    // in a one-statement block, so a third kid is always a block.
    NestGuard guard(p);
    advance(p);  // if
    SyntaxNode* n = new_node(NK_IF);
    add_kid(n, parse_binary(p, 0));
    add_kid(n, parse_block_node(p));
    if (is_kw(cur_tok(p), KW_ELSE)) {
        advance(p);
        if (is_kw(cur_tok(p), KW_IF)) {
            SyntaxNode* b = new_node(NK_BLOCK);
            add_kid(b, parse_if(p));
            add_kid(n, b);
        } else {
            add_kid(n, parse_block_node(p));
        }
    }
    return n;
}

static SyntaxNode* parse_statement(Parser* p) {
    const Tok* t = cur_tok(p);
    if (is_op(t, "{")) return parse_block_node(p);
    if (t->kind == TOK_KEYWORD) {
        switch (t->keyword) {
            // perr does not return, so these cases never fall through.
            case KW_FN: case KW_STRUCT: case KW_ENUM: case KW_IMPORT:
                perr(p, "declaration is only allowed at top level");
            case KW_CONST:
                perr(p, "'const' is only allowed at top level");
            case KW_LET: {
                advance(p);
                const Tok* name = cur_tok(p);
                if (name->kind != TOK_IDENT) perr(p, "expected variable name");
                advance(p);
                SyntaxNode* n = new_node(NK_LET);
                n->name = name->name;
                if (match_tok(p, ":")) n->declared_type = parse_type(p);
                expect_tok(p, TOK_OP, "=");
                add_kid(n, parse_binary(p, 0));
                // The name gets its slot only after the initializer is parsed, so in let x = x + 1
                // the right side refers to an earlier x, local or global. Slots come from one flat
                // map per function, so a repeated name reuses its slot, even in another block.
                n->slot = namemap_put(&p->locals, name->name);
                n->slot_kind = SLOT_LOCAL;
                skip_semis(p);
                return n;
            }
            case KW_IF: return parse_if(p);
            case KW_WHILE: {
                advance(p);
                SyntaxNode* n = new_node(NK_WHILE);
                add_kid(n, parse_binary(p, 0));
                add_kid(n, parse_block_node(p));
                return n;
            }
            case KW_RETURN: {
                advance(p);
                SyntaxNode* n = new_node(NK_RETURN);
                const Tok* v = cur_tok(p);
                // A value is parsed unless the return is followed by ';', '}' or the end of input.
                if (!is_op(v, ";") && !is_op(v, "}") && v->kind != TOK_END) add_kid(n, parse_binary(p, 0));
                skip_semis(p);
                return n;
            }
            case KW_BREAK: case KW_CONTINUE: {
                advance(p);
                SyntaxNode* n = new_node(t->keyword == KW_BREAK ? NK_BREAK : NK_CONTINUE);
                skip_semis(p);
                return n;
            }
            // These keywords start expressions and drop to the expression parse below.
            case KW_REF: case KW_TRUE: case KW_FALSE:
                break;
            default:
                perr(p, "'%s' outside bootstrap subset", KW_LIST[t->keyword]);
        }
    }
    SyntaxNode* e = parse_binary(p, 0);
    // Assignment targets are parsed as ordinary expressions. A bare name must already resolve to a
    // local or global; index and field targets pass unchecked here.
    if (is_op(cur_tok(p), "=")) {
        if (e->kind == NK_VAR && e->slot_kind == SLOT_UNRESOLVED) perr(p, "undefined name '%s'", e->name->text);
        advance(p);
        SyntaxNode* n = new_node(NK_ASSIGN);
        add_kid(n, e);
        add_kid(n, parse_binary(p, 0));
        skip_semis(p);
        return n;
    }
    SyntaxNode* n = new_node(NK_EXPR_STMT);
    add_kid(n, e);
    skip_semis(p);
    return n;
}

SyntaxNode* parse_block_node(Parser* p) {
    NestGuard guard(p);
    const Tok* open = expect_tok(p, TOK_OP, "{");
    SyntaxNode* b = new_node(NK_BLOCK);
    b->kids.reserve(8);
    for (;;) {
        // '}' is checked again after skipping semicolons so that `{ ; }` closes. An end of input
        // is reported at the opening brace.
        if (match_tok(p, "}")) return b;
        if (cur_tok(p)->kind == TOK_END) perr_tok(p, open, "unterminated block; expected '}'");
        skip_semis(p);
        if (match_tok(p, "}")) return b;
        add_kid(b, parse_statement(p));
    }
}

// ---- declarations ----

void parse_fn_decl(Parser* p) {
    // The function's index comes from function_names, normally already set by the prescan. The
    // record is reset, so a later definition of the same name replaces an earlier one.
    advance(p);  // fn
    const Tok* name = cur_tok(p);
    if (name->kind != TOK_IDENT) perr(p, "expected function name");
    advance(p);
    Program* prog = p->program;
    int32_t fi = namemap_put(&prog->function_names, name->name);
    if (static_cast<size_t>(fi) >= prog->functions.size()) prog->functions.resize(static_cast<size_t>(fi) + 1);
    FnDecl& fn = prog->functions[static_cast<size_t>(fi)];
    fn = FnDecl{};
    fn.name = name->name;
    fn.param_names.reserve(4);
    fn.param_types.reserve(4);
    fn.ref_flags.reserve(4);
    expect_tok(p, TOK_OP, "(");
    while (!is_op(cur_tok(p), ")")) {
        uint8_t is_ref = 0;
        if (is_kw(cur_tok(p), KW_REF)) {
            advance(p);
            is_ref = 1;
        }
        const Tok* pn = cur_tok(p);
        if (pn->kind != TOK_IDENT) perr(p, "expected parameter name");
        advance(p);
        expect_tok(p, TOK_OP, ":");
        TypeRef* ty = parse_type(p);
        fn.param_names.push_back(pn->name);
        fn.param_types.push_back(ty);
        fn.ref_flags.push_back(is_ref);
        fn.param_count++;
        if (!match_tok(p, ",")) break;
    }
    expect_tok(p, TOK_OP, ")");
    if (match_tok(p, "->")) fn.return_type = parse_type(p);
    // locals is cleared before the parameters go in, so parameter i takes slot i unless names
    // repeat, and the body's lets take the slots after them. local_count counts every distinct
    // name, parameters included.
    namemap_clear(&p->locals);
    p->fn_index = fi;
    fn.param_slots.resize(static_cast<size_t>(fn.param_count));
    for (int32_t i = 0; i < fn.param_count; i++)
        fn.param_slots[static_cast<size_t>(i)] = namemap_put(&p->locals, fn.param_names[static_cast<size_t>(i)]);
    SyntaxNode* body = parse_block_node(p);
    fn.body = body;
    fn.local_count = static_cast<int32_t>(p->locals.entries.size());
    namemap_clear(&p->locals);
}

// Fields are collected in a separate record that is stored only after the closing '}', so declared
// becomes 1 only when the field list is complete. A repeated declaration replaces the record.
// Fields may be separated by commas, semicolons or nothing.
static void parse_struct_decl(Parser* p) {
    advance(p);  // struct
    const Tok* name = cur_tok(p);
    if (name->kind != TOK_IDENT) perr(p, "expected struct name");
    advance(p);
    Program* prog = p->program;
    int32_t si = namemap_put(&prog->struct_names, name->name);
    if (static_cast<size_t>(si) >= prog->structs.size()) prog->structs.resize(static_cast<size_t>(si) + 1);
    StructDecl fresh{};
    fresh.name = name->name;
    fresh.field_names.reserve(4);
    fresh.field_types.reserve(4);
    expect_tok(p, TOK_OP, "{");
    while (!is_op(cur_tok(p), "}")) {
        const Tok* f = cur_tok(p);
        if (f->kind != TOK_IDENT) perr(p, "expected field name");
        advance(p);
        expect_tok(p, TOK_OP, ":");
        TypeRef* ty = parse_type(p);
        fresh.field_names.push_back(f->name);
        fresh.field_types.push_back(ty);
        fresh.field_count++;
        skip_semis(p);
        if (match_tok(p, ",")) skip_semis(p);
    }
    // The loop ends only at '}'; at the end of input, the field-name check reports first.
    advance(p);  // }
    fresh.declared = 1;
    prog->structs[static_cast<size_t>(si)] = fresh;
    skip_semis(p);
}

static bool seen(const std::vector<std::string>& list, const char* path) {
    for (const std::string& s : list)
        if (s == path) return true;
    return false;
}

// Accepts only import "path"; and resolves the path against the importing file's directory.
// g_modseen records each path before its file is parsed, so a repeated import or an import cycle
// parses the file only once. The imported declarations go into the same program before the rest of
// this file.
static void parse_import(Parser* p) {
    advance(p);  // import
    const Tok* s = cur_tok(p);
    if (s->kind != TOK_STRING) perr(p, "import expects a string path");
    advance(p);
    expect_tok(p, TOK_OP, ";");
    char* full = import_full_path(p->path, s->str ? s->str : "", static_cast<int32_t>(s->str_len));
    if (seen(interp.g_modseen, full)) {
        free(full);
        return;
    }
    interp.g_modseen.push_back(full);
    int64_t n = 0;
    char* src = load_file(full, &n);
    // The kept copy outlives full, which the nested parse needs because it uses the path for its
    // messages.
    const char* kept_path = keep_bytes(full, strlen(full));
    free(full);
    parse_source(p->program, src, n, kept_path);
    free(src);
}

// Globals may carry a type, but a const followed by ':' fails at the '=' check. The slot is looked
// up in global_names, which the prescan filled. Const nodes are marked SLOT_LOCAL and globals
// SLOT_GLOBAL.
static SyntaxNode* parse_top_binding(Parser* p, bool is_const) {
    advance(p);  // let or const
    const Tok* name = cur_tok(p);
    if (name->kind != TOK_IDENT) perr(p, is_const ? "expected const name" : "expected global name");
    advance(p);
    SyntaxNode* n = new_node(NK_LET);
    n->name = name->name;
    if (!is_const && match_tok(p, ":")) n->declared_type = parse_type(p);
    expect_tok(p, TOK_OP, "=");
    add_kid(n, parse_binary(p, 0));
    n->slot = namemap_get(&p->program->global_names, name->name);
    n->slot_kind = is_const ? SLOT_LOCAL : SLOT_GLOBAL;
    skip_semis(p);
    return n;
}

// The token array lives only for this call, so nodes copy what they need from tokens (names,
// integers, string pointers) and keep no tokens. fn_index -1 marks top level, and pub is allowed
// only before fn.
void parse_source(Program* program, const char* source, int64_t length, const char* path) {
    std::vector<Tok> toks;
    lex_source(source, length, path, &toks);
    Parser p{};
    p.toks = &toks;
    p.path = path;
    p.program = program;
    p.fn_index = -1;
    for (;;) {
        skip_semis(&p);
        const Tok* t = cur_tok(&p);
        if (t->kind == TOK_END) return;
        if (t->kind != TOK_KEYWORD) perr(&p, "unexpected declaration %s at top level", tok_repr(t));
        switch (t->keyword) {
            case KW_LET: program->globals.push_back(parse_top_binding(&p, false)); break;
            case KW_CONST: program->consts.push_back(parse_top_binding(&p, true)); break;
            case KW_STRUCT: parse_struct_decl(&p); break;
            case KW_IMPORT: parse_import(&p); break;
            case KW_PUB:
                advance(&p);
                if (!is_kw(cur_tok(&p), KW_FN)) perr(&p, "only 'pub fn' is exported");
                parse_fn_decl(&p);
                break;
            case KW_FN: parse_fn_decl(&p); break;
            case KW_ENUM: perr(&p, "'enum' outside bootstrap subset");
            case KW_UNSAFE: perr(&p, "'unsafe' outside bootstrap subset");
            default: perr(&p, "unexpected declaration %s at top level", tok_repr(t));
        }
    }
}

// Lexes each file only once, guarded by g_prescan_seen. The first loop registers any identifier
// directly after fn, let, const or struct, at any brace depth, in the matching map. The second
// loop follows only imports at depth 0 written exactly as import "x"; and recurses into them, so
// all names across files are known before parse_source runs.
void prescan_tree(Program* program, const char* source, int64_t length, const char* path) {
    if (seen(interp.g_prescan_seen, path)) return;
    interp.g_prescan_seen.push_back(path);
    std::vector<Tok> toks;
    lex_source(source, length, path, &toks);
    for (size_t i = 0; i + 1 < toks.size(); i++) {
        const Tok& k = toks[i];
        const Tok& n = toks[i + 1];
        if (k.kind != TOK_KEYWORD || n.kind != TOK_IDENT) continue;
        if (k.keyword == KW_FN) namemap_put(&program->function_names, n.name);
        else if (k.keyword == KW_LET || k.keyword == KW_CONST) namemap_put(&program->global_names, n.name);
        else if (k.keyword == KW_STRUCT) namemap_put(&program->struct_names, n.name);
    }
    int depth = 0;
    for (size_t i = 0; i < toks.size(); i++) {
        const Tok& t = toks[i];
        if (t.kind == TOK_OP && t.op[0] == '{') depth++;
        if (t.kind == TOK_OP && t.op[0] == '}') depth--;
        if (depth != 0 || t.kind != TOK_KEYWORD || t.keyword != KW_IMPORT) continue;
        if (i + 2 >= toks.size() || toks[i + 1].kind != TOK_STRING || toks[i + 2].kind != TOK_OP ||
            toks[i + 2].op[0] != ';')
            continue;
        const Tok& s = toks[i + 1];
        char* full = import_full_path(path, s.str ? s.str : "", static_cast<int32_t>(s.str_len));
        const char* kept_path = keep_bytes(full, strlen(full));
        free(full);
        int64_t n = 0;
        char* src = load_file(kept_path, &n);
        prescan_tree(program, src, n, kept_path);
        free(src);
    }
}

// Resets the program and both seen-lists so each call starts fresh, then prescans, sizes the
// records and parses from the root. It returns 1 whenever it returns, because syntax errors do not
// come back.
int parse_program(const char* source, int64_t length, const char* path, Program* program) {
    *program = Program{};
    interp.g_modseen.clear();
    interp.g_prescan_seen.clear();
    prescan_tree(program, source, length, path);
    // Every struct named anywhere has its record, declared or not.
    program->structs.resize(program->struct_names.entries.size());
    // One function record per prescanned name, so every index from function_names refers to an
    // existing record.
    program->functions.resize(program->function_names.entries.size());
    parse_source(program, source, length, path);
    return 1;
}
