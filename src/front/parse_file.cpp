/*
 * Reads one source file's top-level declarations and lays out its globals in the data image.
 * parse_file gives each file a range in one shared position space, then dispatches on each
 * declaration's first word. Globals append zeroed bytes to the image and register their offset, a
 * type code and a slot code, while nonzero starting values go to the DATA_INIT lists rather than
 * into the bytes. An import parses the named file once, recursively, into the same data image,
 * node list and function list. The source directory and file number are swapped in for the
 * duration of that parse.
 */
#include <new>

#include "base/base.h"
#include "front/data_image.h"
#include "front/front.h"
#include "types/types.h"

ProgramTables program_tables;

static void register_global(const std::string& name, int64_t g, int64_t code) {
    ProgramTables& pt = program_tables;
    // The number is the count of globals registered so far, so globals are numbered in declaration
    // order across all files.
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
    // The test is done in unsigned arithmetic, so a negative or huge n is refused before any
    // resize.
    if (n < 0 || uint64_t(n) > uint64_t(DATA_IMAGE_LIMIT) - data.size()) die("veskc: out of memory or invalid size\n");
    data.resize(data.size() + size_t(n), 0);
}

// The value of an int or buffer-size literal of a global: decimal only.
static int64_t global_decimal(Parser& p) {
    std::string_view text = token_text(p);
    // Hex literals are refused for globals, unlike in expressions.
    if (text.size() >= 2 && text[0] == '0' && text[1] == 'x') die(MSG_INT_FROM_INVALID);
    return int_literal_value(p);
}

// True when an all-zero value of the type is no valid value: a string, or a
// record holding one.
static bool zero_value_invalid(const std::string& type, int depth) {
    // Recursion stops past depth 64 and answers false, so a record that contains itself cannot
    // recurse without end. A record with variants is never judged invalid.
    if (type == "string" || is_map_type(type)) return true;
    if (depth > 64 || !map_has(record_tables.RECORD_NAMES, type)) return false;
    const StructRecord& r = struct_by_index(struct_index(type));
    if (variant_count(struct_index(type)) > 0) return false;
    for (const std::string& f : r.field_types)
        if (zero_value_invalid(f, depth + 1)) return true;
    return false;
}

// struct-global = record-literal ";"  (int literal fields only)
static void parse_struct_global(Parser& p, const std::string& name) {
    ProgramTables& pt = program_tables;
    const NodeList& nodes = *p.nodes;
    NameId t = peek(p).name;
    int64_t e = parse_expr(p);
    expect_symbol(p, ';');
    Node lit = nodes[size_t(e)];
    // The initializer is parsed as a full expression and only then checked to be a literal of the
    // record named by its first token.
    if (lit.kind != NODE_STRUCT_LIT || lit.name_id != t) fail_at_token(p, "unsupported global initializer");
    int64_t s = struct_index(name_text(t));
    const StructRecord rec = struct_by_index(s);
    int64_t w = rec.size_words;
    int64_t o = int64_t(p.data->size());
    put_zeros(*p.data, 8 * w);
    // The global's offset g is the record's last word, and a field at word offset k is stored at g
    // - 8*k. With 3 words at image offset 100, g is 116, and offset 2 lands at 100.
    int64_t g = o + 8 * (w - 1);
    register_global(name, g, s + 1);
    std::vector<bool> named(rec.field_names.size(), false);
    for (size_t k = 0; k < lit.kids2.size(); k++) {
        int64_t f = field_index(s, lit.kids2[k]);
        named[size_t(f)] = true;
        if (rec.field_types[size_t(f)] != "int") fail_at_token(p, "global struct fields must be int");
        Node v = nodes[lit.kids[k]];
        int64_t value;
        if (v.kind == NODE_INT) value = v.value;
        else if (v.kind == NODE_NEG && v.kids.size() == 1 && nodes[v.kids[0]].kind == NODE_INT)
            value = int64_t(0 - uint64_t(nodes[v.kids[0]].value));
        else fail_at_token(p, "global struct fields must be int literals");
        pt.DATA_INIT_AT.push_back(g - 8 * rec.field_offsets[size_t(f)]);
        pt.DATA_INIT_VALUE.push_back(value);
    }
    // Fields the literal leaves out stay zero, which is accepted unless zero is no valid value of
    // the field's type.
    for (size_t f = 0; f < rec.field_names.size(); f++)
        if (!named[f] && zero_value_invalid(rec.field_types[f], 0))
            die("veskc: global '" + name + "' needs a value for field '" + rec.field_names[f] + "'");
}

// global = "let" word "=" ( [ "-" ] int | string | "Buf" "(" ")" | "buffer" "(" int ")"
//        | "Map" "[" map-rest | "List" "[" type-name "]" "(" ")" | struct-global ) ";"
static void parse_global(Parser& p) {
    ProgramTables& pt = program_tables;
    ByteBuf& data = *p.data;
    p.pos += 1;  // "let"
    std::string name = name_text(expect_identifier(p));
    if (map_has(pt.GLOBALS, name)) die("veskc: duplicate global '" + name + "'");
    expect_symbol(p, '=');
    bool negate = false;
    // A minus belongs to the global only when an int literal follows it; anything else fails
    // below.
    if (at_symbol(p, '-') && peek(p, 1).kind == TOKEN_INT) {
        p.pos += 1;
        negate = true;
    }
    Token t = peek(p);
    int64_t o = int64_t(data.size());
    if (t.kind == TOKEN_INT) {
        int64_t v = global_decimal(p);
        if (negate) v = int64_t(0 - uint64_t(v));
        p.pos += 1;
        expect_symbol(p, ';');
        put_zeros(data, 8);
        register_global(name, o, 0);
        // The image keeps zero bytes; the starting value is recorded with its offset in
        // DATA_INIT_AT and DATA_INIT_VALUE instead.
        pt.DATA_INIT_AT.push_back(o);
        pt.DATA_INIT_VALUE.push_back(v);
    } else if (t.kind == TOKEN_STRING) {
        std::string_view raw = token_text(p);
        p.pos += 1;
        expect_symbol(p, ';');
        // Decoded like every other string literal.
        int64_t n = unescape_string_literal(data, raw);
        // After the n decoded bytes at o comes a 48-byte object: its byte 32 is set to 1, and the
        // global's cell is its byte 40. For "hi" at offset 0, the object starts at 2, the flag
        // byte is 34 and the cell is 42.
        put_zeros(data, 48);
        buf_set_u8(data, o + n + 32, 1);  // static StringObject
        int64_t g = o + n + 40;
        register_global(name, g, 0x202);
        pt.STRING_GLOBAL_OBJECTS.push_back(o + n);
        pt.STRING_GLOBAL_CELLS.push_back(g);
        pt.STRING_GLOBAL_BYTES.push_back(o);
        pt.STRING_GLOBAL_LENGTHS.push_back(n);
    } else if (at_word(p, NAME_BUF)) {
        p.pos += 1;
        expect_symbol(p, '(');
        expect_symbol(p, ')');
        expect_symbol(p, ';');
        // Sixteen zero bytes, with the global's cell at the second word.
        put_zeros(data, 16);
        register_global(name, o + 8, 0x200);
    } else if (at_word(p, NAME_BUFFER)) {
        p.pos += 1;
        expect_symbol(p, '(');
        if (peek(p).kind != TOKEN_INT) fail_at_token(p, "global buffer() needs a literal size");
        int64_t n = global_decimal(p);
        if (n < 0) fail_at_token(p, "global buffer() size must not be negative");
        p.pos += 1;
        expect_symbol(p, ')');
        expect_symbol(p, ';');
        // The n storage bytes come first, then 16 bytes whose second word is the cell: buffer(100)
        // at offset 0 puts the cell at 108.
        put_zeros(data, n);
        put_zeros(data, 16);
        int64_t g = o + n + 8;
        register_global(name, g, 0x204);
        pt.BUFFER_GLOBAL_CELLS.push_back(g);
        pt.BUFFER_GLOBAL_STORAGE.push_back(o);
        pt.BUFFER_GLOBAL_SIZES.push_back(n);
    } else if (at_word(p, NAME_MAP)) {
        p.pos += 1;
        expect_symbol(p, '[');
        expect_map_constructor_rest(p);
        expect_symbol(p, ';');
        // The map takes 0x20018 bytes. Its cell is the second-to-last word, and the last word
        // starts as 8.
        put_zeros(data, 0x20018);
        int64_t g = o + 0x20008;
        register_global(name, g, 0x203);
        pt.DATA_INIT_AT.push_back(g + 8);
        pt.DATA_INIT_VALUE.push_back(8);
    } else if (at_word(p, NAME_LIST)) {
        p.pos += 1;
        expect_symbol(p, '[');
        std::string e = name_text(parse_type_name(p));
        expect_symbol(p, ']');
        expect_symbol(p, '(');
        expect_symbol(p, ')');
        expect_symbol(p, ';');
        // The element size and code are recorded under the global's name, and the name is entered
        // as a list variable of type List[e].
        int64_t words = elem_words(e);
        put_zeros(data, 16);
        register_global(name, o + 8, 0x201);
        name_bind(name);
        name_set(name_tables.LIST_ELEM_WORDS, name, words);
        name_set(name_tables.LIST_ELEM_CODE, name, type_code(e));
        list_var_enter(name, "List[" + e + "]");
    } else if (t.kind == TOKEN_WORD && map_has(record_tables.RECORD_NAMES, name_text(t.name))) {
        parse_struct_global(p, name);
    } else {
        fail_at_token(p, "global only from int/string literal or List");
    }
}

// import = "import" string ";"
static void parse_import(Parser& p, std::vector<FnRecord>& functions) {
    ProgramTables& pt = program_tables;
    p.pos += 1;  // "import"
    if (peek(p).kind != TOKEN_STRING) fail_at_token(p, "import expects a string path");
    std::string path(token_text(p));
    p.pos += 1;
    expect_symbol(p, ';');
    // Paths are relative to the importing file's directory, and the normalized path is the key.
    // The key is marked before parsing, so a file reached twice, or through a cycle, is parsed
    // only once.
    std::string key = normalize_path(mode_flags.SOURCE_DIR + path);
    if (map_has(pt.IMPORTED_PATHS, key)) return;
    map_set(pt.IMPORTED_PATHS, key, int64_t(1));
    std::string text = read_file(key);
    // The directory and file number are saved and restored around the nested parse, so the
    // importing file resumes with its own. Each imported file takes the next number.
    std::string saved_dir = mode_flags.SOURCE_DIR;
    int64_t saved_file = pt.CURRENT_FILE;
    pt.CURRENT_FILE = pt.NEXT_FILE;
    pt.NEXT_FILE += 1;
    mode_flags.SOURCE_DIR = dir_of(key);
    // A long chain of imports nests parse_file calls.
    nest_enter(p);
    parse_file(text, *p.data, *p.nodes, functions, p.nest_depth);
    nest_leave(p);
    mode_flags.SOURCE_DIR = saved_dir;
    pt.CURRENT_FILE = saved_file;
}

// file = { struct-decl | enum-decl | "const" word "=" const-expr ";" | global
//        | [ "pub" | "unsafe" | "extern" ] function | import }
void parse_file(std::string_view src, ByteBuf& data, NodeList& nodes, std::vector<FnRecord>& functions,
                int64_t nest_depth) {
    ProgramTables& pt = program_tables;
    // Each file claims size+1 positions in a 32-bit space shared by all files, so positions from
    // different files never overlap, even at a file's end offset. The check keeps next_base from
    // wrapping.
    if (src.size() >= 0xfffffff0u - pt.next_base) die("veskc: out of memory or invalid size\n");
    SourceFile& file = pt.files.emplace_back();
    file.base = pt.next_base;
    file.size = uint32_t(src.size());
    pt.next_base += uint32_t(src.size()) + 1;
    Parser p;
    p.base = file.base;
    p.data = &data;
    p.nodes = &nodes;
    p.nest_depth = nest_depth;
    lex_begin(p.tokens.lex, src, &file.line_starts);
    // A node for every four or five bytes of typical source; reserving
    // avoids regrowing the largest tables (pages not written stay
    // untouched).  It is only a hint: under a tight address-space limit the
    // tables grow as they fill.
    try {
        nodes.recs.reserve(nodes.recs.size() + src.size() / 4 + 16);
        nodes.kid_index.reserve(nodes.kid_index.size() + src.size() / 4 + 16);
    } catch (const std::bad_alloc&) {
    }
    while (peek(p).kind != TOKEN_END) {
        Token t = peek(p);
        // Only a word token can start a known declaration; anything else, including a non-word
        // token, falls to the function case.
        switch (t.kind == TOKEN_WORD ? t.name : NAME_NONE) {
            case NAME_STRUCT:
            case NAME_RESOURCE: {
                // struct and resource share one parser; a resource is also entered in
                // RESOURCE_NAMES.
                int64_t resource = t.name == NAME_RESOURCE ? 1 : 0;
                StructRecord rec = parse_struct_decl(p, resource);
                if (resource) map_set(record_tables.RESOURCE_NAMES, rec.name, int64_t(1));
                register_record(rec);
                register_no_variants();
                break;
            }
            case NAME_ENUM: parse_enum_decl(p); break;
            case NAME_CONST: {
                p.pos += 1;
                std::string name = name_text(expect_identifier(p));
                expect_symbol(p, '=');
                int64_t v = eval_const_expr(p);
                expect_symbol(p, ';');
                map_set(pt.CONSTS, name, v);
                break;
            }
            case NAME_LET: parse_global(p); break;
            case NAME_PUB:
                p.pos += 1;
                if (!at_word(p, NAME_FN)) fail_at_token(p, "only 'pub fn' is exported");
                // The flag is raised just before the function it marks is parsed.
                pt.PENDING_PUB = 1;
                register_function(functions, parse_function(p, 0));
                break;
            case NAME_UNSAFE:
                p.pos += 1;
                if (!at_word(p, NAME_FN)) fail_at_token(p, "'unsafe' is only valid as 'unsafe fn'");
                pt.PENDING_UNSAFE = 1;
                register_function(functions, parse_function(p, 0));
                break;
            case NAME_EXTERN:
                p.pos += 1;
                if (!at_word(p, NAME_FN)) fail_at_token(p, "expected 'fn' after 'extern'");
                register_function(functions, parse_function(p, 1));
                break;
            case NAME_IMPORT: parse_import(p, functions); break;
            default: register_function(functions, parse_function(p, 0)); break;
        }
    }
}

void parse_program(const std::string& source) {
    // The top-level source is parsed into the global data image and the program tables, and its
    // imports follow from there.
    parse_file(source, data_image.bytes, program_tables.nodes, program_tables.functions);
}
