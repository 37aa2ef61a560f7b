#include "base/base.h"
#include "front/front.h"
#include "front/import_registry.h"
#include "types/types.h"

inline constexpr const char* MSG_SHIFT_OUT_OF_RANGE = "veskc: shift count out of range\n";

static void check_library_text(const TokenList& tokens, int64_t pos, const std::string& lib) {
    if (lib.empty() || lib.size() > 255) fail_at_token(tokens, pos, "extern library name must contain 1..255 bytes");
    for (char ch : lib) {
        uint8_t c = uint8_t(ch);
        if (c < 0x21 || c > 0x7e || c == '\\')
            fail_at_token(tokens, pos, "extern library name must use visible ASCII without escapes");
    }
}

FnRecord parse_function(const std::string& src, const TokenList& tokens, int64_t& pos, ByteBuf& data,
                        NodeList& nodes, int64_t extern_flag) {
    ProgramTables& pt = program_tables;
    FnRecord rec;
    expect_word(tokens, pos, src, "fn");
    rec.name = expect_identifier(tokens, pos, src);
    expect_symbol(tokens, pos, src, "(");
    int64_t ref_mask = 0;
    if (!token_is_symbol(tokens, pos, src, ")")) {
        while (true) {
            if (token_is_word(tokens, pos, src, "ref")) {
                pos += 1;
                size_t i = rec.param_names.size();
                if (i >= 64) die(MSG_SHIFT_OUT_OF_RANGE);
                ref_mask |= int64_t(uint64_t(1) << i);
            }
            rec.param_names.push_back(expect_identifier(tokens, pos, src));
            expect_symbol(tokens, pos, src, ":");
            rec.param_types.push_back(parse_generic_type(src, tokens, pos));
            if (!token_is_symbol(tokens, pos, src, ",")) break;
            pos += 1;
        }
    }
    expect_symbol(tokens, pos, src, ")");
    rec.param_count = int64_t(rec.param_names.size());
    if (match_symbol_pair(tokens, pos, src, "-", ">")) {
        pos += 2;
        rec.return_type = parse_generic_type(src, tokens, pos);
    }
    std::string saved = pt.CURRENT_RETURN_TYPE;
    pt.CURRENT_RETURN_TYPE = rec.return_type;
    if (extern_flag == 0) {
        rec.body = parse_block(src, tokens, pos, data, nodes);
    } else {
        rec.body = -1;
        expect_word(tokens, pos, src, "from");
        if (token_at(tokens, pos).kind != TOKEN_STRING)
            fail_at_token(tokens, pos, "extern function expects a library string after 'from'");
        std::string lib = token_text(tokens, pos, src);
        check_library_text(tokens, pos, lib);
        map_set(pt.EXTERN_LIBS, rec.name, int64_t(1));
        add_extern_import(rec.name, lib);
        pos += 1;
        expect_symbol(tokens, pos, src, ";");
        pt.PENDING_UNSAFE = 1;
    }
    pt.CURRENT_RETURN_TYPE = saved;
    map_set(pt.FN_REF_MASK, rec.name, ref_mask);
    map_set(pt.FN_ARITY, rec.name, rec.param_count);
    map_set(pt.FN_PARAM_START, rec.name, int64_t(pt.FN_PARAM_TYPES.size()));
    int64_t masks[8] = {0, 0, 0, 0, 0, 0, 0, 0};
    for (size_t i = 0; i < rec.param_types.size(); i++) {
        const std::string& t = rec.param_types[i];
        pt.FN_PARAM_TYPES.push_back(t);
        if (is_map_type(t) && t != "Map[string,int]") die("veskc: Map parameter supports only Map[string,int]");
        if (i >= 63) continue;
        int k = -1;
        if (t == "int") k = 0;
        else if (t == "bool") k = 1;
        else if (t == "string") k = 2;
        else if (t == "Buf") k = 3;
        else if (is_list_type(t)) k = 4;
        else if (is_map_type(t)) k = 5;
        else if (t == "bytes") k = 6;
        else if (t == "file") k = 7;
        if (k >= 0) masks[k] |= int64_t(1) << i;
    }
    map_set(pt.FN_INT_PARAMS, rec.name, masks[0]);
    map_set(pt.FN_BOOL_PARAMS, rec.name, masks[1]);
    map_set(pt.FN_STRING_PARAMS, rec.name, masks[2]);
    map_set(pt.FN_BUF_PARAMS, rec.name, masks[3]);
    map_set(pt.FN_LIST_PARAMS, rec.name, masks[4]);
    map_set(pt.FN_MAP_PARAMS, rec.name, masks[5]);
    map_set(pt.FN_BYTES_PARAMS, rec.name, masks[6]);
    map_set(pt.FN_FILE_PARAMS, rec.name, masks[7]);
    return rec;
}

void register_function(std::vector<FnRecord>& functions, const FnRecord& record) {
    ProgramTables& pt = program_tables;
    if (int64_t(functions.size()) >= MAX_FUNCTIONS) die("veskc: more than 4096 functions per program");
    if (record.name == "join") die("veskc: cannot redefine 'join'");
    if (map_has(pt.FN_FILE, record.name)) die("veskc: duplicate function '" + record.name + "'");
    map_set(pt.FN_FILE, record.name, pt.CURRENT_FILE);
    map_set(pt.FN_PUB, record.name, pt.PENDING_PUB);
    pt.PENDING_PUB = 0;
    map_set(pt.UNSAFE_FNS, record.name, pt.PENDING_UNSAFE);
    pt.PENDING_UNSAFE = 0;
    functions.push_back(record);
}
