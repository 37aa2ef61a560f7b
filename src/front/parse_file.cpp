#include "base/base.h"
#include "front/data_image.h"
#include "front/front.h"
#include "types/types.h"

ProgramTables program_tables;

static void register_global(const std::string& name, int64_t g, int64_t code) {
    ProgramTables& pt = program_tables;
    int64_t number = int64_t(pt.GLOBAL_NAMES.size());
    // Global slot codes have word indexes 0x1000 .. 0x17ff only.
    if (number >= MAX_GLOBALS) die("veskc: too many globals");
    pt.GLOBAL_NAMES.push_back(name);
    pt.GLOBAL_OFFSETS.push_back(g);
    map_set(pt.GLOBALS, name, g);
    map_set(pt.GLOBAL_TYPE, name, code);
    map_set(pt.GLOBAL_SLOT, name, (GLOBAL_SLOT_BASE + number) * 1024 + code);
}

// The data image is reached rip-relative from the code; far below that
// limit, a global that would take it past DATA_IMAGE_LIMIT is refused.
static void put_zeros(ByteBuf& data, int64_t n) {
    if (n < 0 || uint64_t(n) > uint64_t(DATA_IMAGE_LIMIT) - data.size()) die("veskc: out of memory or invalid size\n");
    data.resize(data.size() + size_t(n), 0);
}

// The value of an int or buffer-size literal of a global: decimal only.
static int64_t global_decimal(const TokenList& tokens, int64_t pos, const std::string& src) {
    std::string text = token_text(tokens, pos, src);
    if (text.size() >= 2 && text[0] == '0' && text[1] == 'x') die(MSG_INT_FROM_INVALID);
    return int_literal_value(tokens, pos, src);
}

// True when an all-zero value of the type is no valid value: a string, or a
// record holding one.
static bool zero_value_invalid(const std::string& type, int depth) {
    if (type == "string" || is_map_type(type)) return true;
    if (depth > 64 || !map_has(record_tables.RECORD_NAMES, type)) return false;
    const StructRecord& r = struct_by_index(struct_index(type));
    if (variant_count(struct_index(type)) > 0) return false;
    for (const std::string& f : r.field_types)
        if (zero_value_invalid(f, depth + 1)) return true;
    return false;
}

static void parse_struct_global(const std::string& name, const std::string& src, const TokenList& tokens,
                                int64_t& pos, ByteBuf& data, NodeList& nodes) {
    ProgramTables& pt = program_tables;
    std::string t = token_text(tokens, pos, src);
    int64_t e = parse_expr(src, tokens, pos, data, nodes);
    expect_symbol(tokens, pos, src, ";");
    Node lit = nodes[size_t(e)];
    if (lit.kind != NODE_STRUCT_LIT || lit.name != t) fail_at_token(tokens, pos, "unsupported global initializer");
    int64_t s = struct_index(t);
    const StructRecord rec = struct_by_index(s);
    int64_t w = rec.size_words;
    int64_t o = int64_t(data.size());
    put_zeros(data, 8 * w);
    int64_t g = o + 8 * (w - 1);
    register_global(name, g, s + 1);
    std::vector<bool> named(rec.field_names.size(), false);
    for (size_t k = 0; k < lit.kids2.size(); k++) {
        int64_t f = field_index(s, lit.kids2[k]);
        named[size_t(f)] = true;
        if (rec.field_types[size_t(f)] != "int") fail_at_token(tokens, pos, "global struct fields must be int");
        const Node& v = nodes[size_t(lit.kids[k])];
        int64_t value;
        if (v.kind == NODE_INT) value = v.value;
        else if (v.kind == NODE_NEG && v.kids.size() == 1 && nodes[size_t(v.kids[0])].kind == NODE_INT)
            value = int64_t(0 - uint64_t(nodes[size_t(v.kids[0])].value));
        else fail_at_token(tokens, pos, "global struct fields must be int literals");
        pt.DATA_INIT_AT.push_back(g - 8 * rec.field_offsets[size_t(f)]);
        pt.DATA_INIT_VALUE.push_back(value);
    }
    for (size_t f = 0; f < rec.field_names.size(); f++)
        if (!named[f] && zero_value_invalid(rec.field_types[f], 0))
            die("veskc: global '" + name + "' needs a value for field '" + rec.field_names[f] + "'");
}

static void parse_global(const std::string& src, const TokenList& tokens, int64_t& pos, ByteBuf& data,
                         NodeList& nodes) {
    ProgramTables& pt = program_tables;
    pos += 1;  // "let"
    std::string name = expect_identifier(tokens, pos, src);
    if (map_has(pt.GLOBALS, name)) die("veskc: duplicate global '" + name + "'");
    expect_symbol(tokens, pos, src, "=");
    bool negate = false;
    if (token_is_symbol(tokens, pos, src, "-") && token_at(tokens, pos + 1).kind == TOKEN_INT) {
        pos += 1;
        negate = true;
    }
    Token t = token_at(tokens, pos);
    int64_t o = int64_t(data.size());
    if (t.kind == TOKEN_INT) {
        int64_t v = global_decimal(tokens, pos, src);
        if (negate) v = int64_t(0 - uint64_t(v));
        pos += 1;
        expect_symbol(tokens, pos, src, ";");
        put_zeros(data, 8);
        register_global(name, o, 0);
        pt.DATA_INIT_AT.push_back(o);
        pt.DATA_INIT_VALUE.push_back(v);
    } else if (t.kind == TOKEN_STRING) {
        std::string raw = token_text(tokens, pos, src);
        pos += 1;
        expect_symbol(tokens, pos, src, ";");
        // Decoded like every other string literal.
        int64_t n = unescape_string_literal(data, raw);
        put_zeros(data, 48);
        buf_set_u8(data, o + n + 32, 1);  // static StringObject
        int64_t g = o + n + 40;
        register_global(name, g, 0x202);
        pt.STRING_GLOBAL_OBJECTS.push_back(o + n);
        pt.STRING_GLOBAL_CELLS.push_back(g);
        pt.STRING_GLOBAL_BYTES.push_back(o);
        pt.STRING_GLOBAL_LENGTHS.push_back(n);
    } else if (token_is_word(tokens, pos, src, "Buf")) {
        pos += 1;
        expect_symbol(tokens, pos, src, "(");
        expect_symbol(tokens, pos, src, ")");
        expect_symbol(tokens, pos, src, ";");
        put_zeros(data, 16);
        register_global(name, o + 8, 0x200);
    } else if (token_is_word(tokens, pos, src, "buffer")) {
        pos += 1;
        expect_symbol(tokens, pos, src, "(");
        if (token_at(tokens, pos).kind != TOKEN_INT) fail_at_token(tokens, pos, "global buffer() needs a literal size");
        int64_t n = global_decimal(tokens, pos, src);
        if (n < 0) fail_at_token(tokens, pos, "global buffer() size must not be negative");
        pos += 1;
        expect_symbol(tokens, pos, src, ")");
        expect_symbol(tokens, pos, src, ";");
        put_zeros(data, n);
        put_zeros(data, 16);
        int64_t g = o + n + 8;
        register_global(name, g, 0x204);
        pt.BUFFER_GLOBAL_CELLS.push_back(g);
        pt.BUFFER_GLOBAL_STORAGE.push_back(o);
        pt.BUFFER_GLOBAL_SIZES.push_back(n);
    } else if (token_is_word(tokens, pos, src, "Map")) {
        pos += 1;
        expect_symbol(tokens, pos, src, "[");
        expect_map_constructor_rest(tokens, pos, src);
        expect_symbol(tokens, pos, src, ";");
        put_zeros(data, 0x20018);
        int64_t g = o + 0x20008;
        register_global(name, g, 0x203);
        pt.DATA_INIT_AT.push_back(g + 8);
        pt.DATA_INIT_VALUE.push_back(8);
    } else if (token_is_word(tokens, pos, src, "List")) {
        pos += 1;
        expect_symbol(tokens, pos, src, "[");
        std::string e = parse_type_name(tokens, pos, src);
        expect_symbol(tokens, pos, src, "]");
        expect_symbol(tokens, pos, src, "(");
        expect_symbol(tokens, pos, src, ")");
        expect_symbol(tokens, pos, src, ";");
        int64_t words = elem_words(e);
        put_zeros(data, 16);
        register_global(name, o + 8, 0x201);
        name_bind(name);
        name_set(name_tables.LIST_ELEM_WORDS, name, words);
        name_set(name_tables.LIST_ELEM_CODE, name, type_code(e));
        list_var_enter(name, "List[" + e + "]");
    } else if (t.kind == TOKEN_WORD && map_has(record_tables.RECORD_NAMES, token_text(tokens, pos, src))) {
        parse_struct_global(name, src, tokens, pos, data, nodes);
    } else {
        fail_at_token(tokens, pos, "global only from int/string literal or List");
    }
}

static void parse_import(const std::string& src, const TokenList& tokens, int64_t& pos, ByteBuf& data,
                         NodeList& nodes, std::vector<FnRecord>& functions) {
    ProgramTables& pt = program_tables;
    pos += 1;  // "import"
    if (token_at(tokens, pos).kind != TOKEN_STRING) fail_at_token(tokens, pos, "import expects a string path");
    std::string p = token_text(tokens, pos, src);
    pos += 1;
    expect_symbol(tokens, pos, src, ";");
    std::string key = normalize_path(mode_flags.SOURCE_DIR + p);
    if (map_has(pt.IMPORTED_PATHS, key)) return;
    map_set(pt.IMPORTED_PATHS, key, int64_t(1));
    std::string text = read_file(key);
    std::string saved_dir = mode_flags.SOURCE_DIR;
    int64_t saved_file = pt.CURRENT_FILE;
    pt.CURRENT_FILE = pt.NEXT_FILE;
    pt.NEXT_FILE += 1;
    mode_flags.SOURCE_DIR = dir_of(key);
    // A long chain of imports nests parse_file calls.
    nest_enter(tokens, pos);
    parse_file(text, data, nodes, functions);
    nest_leave();
    mode_flags.SOURCE_DIR = saved_dir;
    pt.CURRENT_FILE = saved_file;
}

int64_t parse_file(const std::string& src, ByteBuf& data, NodeList& nodes, std::vector<FnRecord>& functions) {
    ProgramTables& pt = program_tables;
    TokenList tokens;
    // Typical source has a token every four or five bytes and a node for
    // every two tokens; reserving avoids regrowing the largest tables.
    tokens.reserve(src.size() / 4 + 16);
    nodes.reserve(nodes.size() + src.size() / 8 + 16);
    tokenize_source(src, tokens);
    int64_t pos = 0;
    while (token_at(tokens, pos).kind != TOKEN_END) {
        if (token_is_word(tokens, pos, src, "struct") || token_is_word(tokens, pos, src, "resource")) {
            int64_t resource = token_is_word(tokens, pos, src, "resource") ? 1 : 0;
            StructRecord rec = parse_struct_decl(src, tokens, pos, resource);
            if (resource) map_set(record_tables.RESOURCE_NAMES, rec.name, int64_t(1));
            register_record(rec);
            register_no_variants();
        } else if (token_is_word(tokens, pos, src, "enum")) {
            parse_enum_decl(src, tokens, pos);
        } else if (token_is_word(tokens, pos, src, "const")) {
            pos += 1;
            std::string name = expect_identifier(tokens, pos, src);
            expect_symbol(tokens, pos, src, "=");
            int64_t v = eval_const_expr(src, tokens, pos);
            expect_symbol(tokens, pos, src, ";");
            map_set(pt.CONSTS, name, v);
        } else if (token_is_word(tokens, pos, src, "let")) {
            parse_global(src, tokens, pos, data, nodes);
        } else if (token_is_word(tokens, pos, src, "pub")) {
            pos += 1;
            if (!token_is_word(tokens, pos, src, "fn")) fail_at_token(tokens, pos, "only 'pub fn' is exported");
            pt.PENDING_PUB = 1;
            register_function(functions, parse_function(src, tokens, pos, data, nodes, 0));
        } else if (token_is_word(tokens, pos, src, "unsafe")) {
            pos += 1;
            if (!token_is_word(tokens, pos, src, "fn"))
                fail_at_token(tokens, pos, "'unsafe' is only valid as 'unsafe fn'");
            pt.PENDING_UNSAFE = 1;
            register_function(functions, parse_function(src, tokens, pos, data, nodes, 0));
        } else if (token_is_word(tokens, pos, src, "extern")) {
            pos += 1;
            if (!token_is_word(tokens, pos, src, "fn")) fail_at_token(tokens, pos, "expected 'fn' after 'extern'");
            register_function(functions, parse_function(src, tokens, pos, data, nodes, 1));
        } else if (token_is_word(tokens, pos, src, "import")) {
            parse_import(src, tokens, pos, data, nodes, functions);
        } else {
            register_function(functions, parse_function(src, tokens, pos, data, nodes, 0));
        }
    }
    return 0;
}

void parse_program(const std::string& source) {
    parse_file(source, data_image.bytes, program_tables.nodes, program_tables.functions);
}
