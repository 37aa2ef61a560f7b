/*
 * Parses function declarations into FnRecord values, either with a block body or as an extern
 * bound to a library string, and registers them in a table indexed by name id. Parsing and
 * registration share the PENDING_PUB and PENDING_UNSAFE flags in program_tables: parse_function
 * sets the unsafe flag for externs, and register_function copies both flags onto the record and
 * clears them, so a record should be registered before the next one is parsed. The remaining
 * lookups give later passes per-kind parameter bitmasks, arity and ref masks, and return a
 * caller-supplied fallback for names with no registered function.
 */
#include "base/base.h"
#include "front/front.h"
#include "front/import_registry.h"
#include "types/types.h"

inline constexpr const char* MSG_SHIFT_OUT_OF_RANGE = "veskc: shift count out of range\n";

// Accepts 1 to 255 bytes, each in 0x21..0x7e (printable, no space) and not a backslash;
// "libc.so.6" passes, while "my lib" fails on the space.
static void check_library_text(Parser& p, std::string_view lib) {
    if (lib.empty() || lib.size() > 255) fail_at_token(p, "extern library name must contain 1..255 bytes");
    for (char ch : lib) {
        uint8_t c = uint8_t(ch);
        if (c < 0x21 || c > 0x7e || c == '\\')
            fail_at_token(p, "extern library name must use visible ASCII without escapes");
    }
}

// function = "fn" word "(" [ param { "," param } ] ")" [ "->" generic-type ]
//            ( block | "from" string ";" )
// param = [ "ref" ] word ":" generic-type
FnRecord parse_function(Parser& p, int64_t extern_flag) {
    ProgramTables& pt = program_tables;
    FnRecord rec;
    expect_word(p, NAME_FN);
    rec.name_id = expect_identifier(p);
    rec.name = name_text(rec.name_id);
    expect_symbol(p, '(');
    if (!at_symbol(p, ')')) {
        while (true) {
            if (at_word(p, NAME_REF)) {
                p.pos += 1;
                // The bit index is this parameter's position, so a ref on the third parameter
                // (index 2) sets bit 2, giving ref_mask 4.
                size_t i = rec.param_names.size();
                // A 64-bit mask has no bit for position 64 or later, so a ref parameter there
                // stops compilation.
                if (i >= 64) die(MSG_SHIFT_OUT_OF_RANGE);
                rec.ref_mask |= int64_t(uint64_t(1) << i);
            }
            NameId name = expect_identifier(p);
            expect_symbol(p, ':');
            NameId type = parse_generic_type(p);
            rec.param_name_ids.push_back(name);
            rec.param_type_ids.push_back(type);
            rec.param_names.push_back(name_text(name));
            rec.param_types.push_back(name_text(type));
            if (!at_symbol(p, ',')) break;
            p.pos += 1;
        }
    }
    expect_symbol(p, ')');
    rec.param_count = int64_t(rec.param_names.size());
    if (at_symbol_pair(p, '-', '>')) {
        p.pos += 2;
        rec.return_type_id = parse_generic_type(p);
        rec.return_type = name_text(rec.return_type_id);
    }
    // The enclosing return type is swapped for this function's declared one while the body is
    // parsed, then restored afterwards.
    NameId saved = p.return_type;
    p.return_type = rec.return_type_id;
    if (extern_flag == 0) {
        rec.body = parse_block(p);
    } else {
        // A body of -1 marks an extern with no block.
        rec.body = -1;
        expect_word(p, NAME_FROM);
        if (peek(p).kind != TOKEN_STRING) fail_at_token(p, "extern function expects a library string after 'from'");
        std::string lib(token_text(p));
        check_library_text(p, lib);
        map_set(pt.EXTERN_LIBS, rec.name, int64_t(1));
        add_extern_import(rec.name, lib);
        p.pos += 1;
        expect_symbol(p, ';');
        // register_function consumes this flag, marking the record unsafe.
        pt.PENDING_UNSAFE = 1;
    }
    p.return_type = saved;
    // Only the exact spelling Map[string,int] is accepted for a Map parameter; any other Map type
    // stops compilation.
    for (const std::string& t : rec.param_types)
        if (is_map_type(t) && t != "Map[string,int]") die("veskc: Map parameter supports only Map[string,int]");
    return rec;
}

// A later declaration of a name replaces nothing: register_function refuses
// the second one.
void register_function(std::vector<FnRecord>& functions, FnRecord record) {
    ProgramTables& pt = program_tables;
    if (int64_t(functions.size()) >= MAX_FUNCTIONS) die("veskc: more than 4096 functions per program");
    if (record.name_id == NAME_JOIN) die("veskc: cannot redefine 'join'");
    if (find_function(record.name_id)) die("veskc: duplicate function '" + record.name + "'");
    // The record takes its file and pending pub/unsafe flags here, and the flags are reset so they
    // do not carry over to the next declaration.
    record.file = pt.CURRENT_FILE;
    record.is_pub = pt.PENDING_PUB;
    pt.PENDING_PUB = 0;
    record.is_unsafe = pt.PENDING_UNSAFE;
    pt.PENDING_UNSAFE = 0;
    // The index grows with -1 filler, which find_function reads as absent; name id 10 with an
    // index of size 4 resizes it to 11, leaving slots 4..9 at -1.
    if (pt.FN_INDEX.size() <= record.name_id) pt.FN_INDEX.resize(size_t(record.name_id) + 1, -1);
    pt.FN_INDEX[record.name_id] = int32_t(functions.size());
    functions.push_back(std::move(record));
}

const FnRecord* find_function(NameId name) {
    const ProgramTables& pt = program_tables;
    if (name >= pt.FN_INDEX.size() || pt.FN_INDEX[name] < 0) return nullptr;
    // The stored position is read as an index into pt.functions.
    return &pt.functions[size_t(pt.FN_INDEX[name])];
}

const FnRecord* find_function(std::string_view name) {
    NameId id = find_name(name);
    // A name that was never interned cannot name a function, so it yields null without a table
    // lookup.
    return id == NO_NAME ? nullptr : find_function(id);
}

bool is_program_function(std::string_view name) { return find_function(name) != nullptr; }

// List and Map are matched by prefix, so "List[int]" gives PARAM_LIST; the other kinds need an
// exact match, and anything else is PARAM_OTHER.
ParamKind param_kind(std::string_view t) {
    if (t == "int") return PARAM_INT;
    if (t == "bool") return PARAM_BOOL;
    if (t == "string") return PARAM_STRING;
    if (t == "Buf") return PARAM_BUF;
    if (t.substr(0, 5) == "List[") return PARAM_LIST;
    if (t.substr(0, 4) == "Map[") return PARAM_MAP;
    if (t == "bytes") return PARAM_BYTES;
    if (t == "file") return PARAM_FILE;
    return PARAM_OTHER;
}

int64_t fn_param_mask(const FnRecord& fn, ParamKind kind) {
    int64_t mask = 0;
    // Bit i is set when parameter i has the requested kind; only positions 0..62 are scanned.
    for (size_t i = 0; i < fn.param_types.size() && i < 63; i++)
        if (param_kind(fn.param_types[i]) == kind) mask |= int64_t(1) << i;
    return mask;
}

static int64_t mask_of(std::string_view fn, ParamKind kind, int64_t fallback) {
    const FnRecord* f = find_function(fn);
    // The fallback is returned unchanged when no function of that name is registered.
    return f ? fn_param_mask(*f, kind) : fallback;
}

int64_t FN_INT_PARAMS(std::string_view fn, int64_t fallback) { return mask_of(fn, PARAM_INT, fallback); }
int64_t FN_BOOL_PARAMS(std::string_view fn, int64_t fallback) { return mask_of(fn, PARAM_BOOL, fallback); }
int64_t FN_STRING_PARAMS(std::string_view fn, int64_t fallback) { return mask_of(fn, PARAM_STRING, fallback); }
int64_t FN_BUF_PARAMS(std::string_view fn, int64_t fallback) { return mask_of(fn, PARAM_BUF, fallback); }
int64_t FN_LIST_PARAMS(std::string_view fn, int64_t fallback) { return mask_of(fn, PARAM_LIST, fallback); }
int64_t FN_MAP_PARAMS(std::string_view fn, int64_t fallback) { return mask_of(fn, PARAM_MAP, fallback); }
int64_t FN_BYTES_PARAMS(std::string_view fn, int64_t fallback) { return mask_of(fn, PARAM_BYTES, fallback); }
int64_t FN_FILE_PARAMS(std::string_view fn, int64_t fallback) { return mask_of(fn, PARAM_FILE, fallback); }

int64_t FN_ARITY(std::string_view fn, int64_t fallback) {
    const FnRecord* f = find_function(fn);
    return f ? f->param_count : fallback;
}

int64_t FN_REF_MASK(std::string_view fn, int64_t fallback) {
    const FnRecord* f = find_function(fn);
    return f ? f->ref_mask : fallback;
}

const std::string& fn_param_type(const FnRecord& fn, size_t i) {
    static const std::string none;
    // Out-of-range positions get a reference to a static empty string, so the returned reference
    // stays valid.
    return i < fn.param_types.size() ? fn.param_types[i] : none;
}
