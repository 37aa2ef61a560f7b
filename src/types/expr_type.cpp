/*
 * Computes the type code of an expression node. expr_type is the entry point: it remembers deep
 * nodes in a hash map and, when MEMO_SHALLOW is set, shallow nodes in a direct-mapped table. Both
 * are dropped when TYPE_EPOCH moves or a different locals map is passed. expr_type_of decides by
 * node kind. For calls it consults call_type_first before the kind rules and call_type_second
 * after them, and call_group sorts builtin names into groups once per name id. Anything it does
 * not recognise falls back to the int code.
 */
#include "base/base.h"
#include "types/types.h"

// Relies on the operators from BIN_EQ to BIN_AND being consecutive codes; every one of them types
// as bool.
bool op_yields_bool(int64_t op) { return op >= BIN_EQ && op <= BIN_AND; }

// Registers the Result instance on first use through instantiate_result and returns its type code,
// so typing a call can add a record and move the type epoch.
static int64_t result_code(const std::string& t, const std::string& e) { return type_code(instantiate_result(t, e)); }

static bool name_in(const std::string& n, std::initializer_list<const char*> names) {
    for (const char* s : names)
        if (n == s) return true;
    return false;
}

// The builtin groups of call_type_first and call_type_second, by name.
enum CallGroup : uint8_t {
    // Zero, so that slots newly added to CALL_GROUPS by resize read as not yet classified.
    CALL_GROUP_UNKNOWN = 0,  // not worked out yet
    CALL_GROUP_NONE,
    CALL_GROUP_STRING, CALL_GROUP_BOOL, CALL_GROUP_INT, CALL_GROUP_PTR_U8, CALL_GROUP_RESULT_FILE_STRING,
    CALL_GROUP_RESULT_INT_STRING, CALL_GROUP_RESULT_STRING_STRING, CALL_GROUP_RESULT_FILE_INT,
    // call_type_second's names.
    CALL_GROUP_CLONE, CALL_GROUP_STR, CALL_GROUP_OPEN, CALL_GROUP_IS_OPEN, CALL_GROUP_ARGS, CALL_GROUP_RUNE,
    CALL_GROUP_HAS, CALL_GROUP_GET_POP,
};

// Classifies by plain string comparison. Names not listed get CALL_GROUP_NONE, which matches no
// case in either call-type step.
static CallGroup call_group_of_text(const std::string& n) {
    if (name_in(n, {"read_file", "net_read", "string_from_bytes"})) return CALL_GROUP_STRING;
    if (name_in(n, {"aesni_encrypt_blocks", "xor_bytes16_at", "clmul64", "clmul64x3", "store64be", "xor_bytes3",
                    "gcm_counter_blocks", "umul128", "ghash_table_rows_xor_window", "task_any_ready"}))
        return CALL_GROUP_BOOL;
    if (name_in(n, {"sar64", "load64le", "load64be", "file_fd"})) return CALL_GROUP_INT;
    if (n == "bytes_ptr") return CALL_GROUP_PTR_U8;
    if (name_in(n, {"try_open", "net_dup", "net_listen", "net_listen6", "net_connect", "net_connect6", "net_accept"}))
        return CALL_GROUP_RESULT_FILE_STRING;
    if (name_in(n, {"try_close", "net_try_write", "net_set_timeout", "net_wait_readable", "net_random_u16"}))
        return CALL_GROUP_RESULT_INT_STRING;
    if (name_in(n, {"try_read_file", "try_read_file_beneath", "net_try_read", "net_udp_exchange", "net_udp_exchange6",
                    "net_udp_exchange_timeout", "net_udp_exchange6_timeout", "read_dir"}))
        return CALL_GROUP_RESULT_STRING_STRING;
    if (name_in(n, {"net_accept_wait", "net_accept_wait_signal"})) return CALL_GROUP_RESULT_FILE_INT;
    if (n == "clone") return CALL_GROUP_CLONE;
    if (n == "str" || n == "key_at") return CALL_GROUP_STR;
    if (n == "open") return CALL_GROUP_OPEN;
    if (n == "is_open") return CALL_GROUP_IS_OPEN;
    if (n == "args") return CALL_GROUP_ARGS;
    if (n == "rune") return CALL_GROUP_RUNE;
    if (n == "has") return CALL_GROUP_HAS;
    if (n == "get" || n == "pop") return CALL_GROUP_GET_POP;
    return CALL_GROUP_NONE;
}

// The group of a name, worked out once per name id.
static CallGroup call_group(NameId id) {
    std::vector<uint8_t>& groups = name_tables.CALL_GROUPS;
    // Grows by half the current size past the requested id, so rising ids do not resize every
    // time; e.g. size 10 and id 12 give 12 + 1 + 5 = 18 slots.
    if (id >= groups.size()) groups.resize(size_t(id) + 1 + groups.size() / 2, CALL_GROUP_UNKNOWN);
    // Caches the classification, so the string comparisons run once per distinct name id.
    if (groups[id] == CALL_GROUP_UNKNOWN) groups[id] = call_group_of_text(name_text(id));
    return CallGroup(groups[id]);
}

// The call types decided before the node kinds: the first group of
// builtins, join, and the program's functions.
// Returns -1 when none of them names the call.
static int64_t call_type_first(const Node& node, const NodeList& nodes) {
    const std::string& n = node.name;
    const ProgramShape& ps = program_shape;
    // A program function is typed by its declaration, whatever its name.
    const int64_t* declared = map_find(ps.FN_RETURN_CODE, n);
    // Needs both a declared return code and a registered function, so a program function named
    // like a builtin (say read_file) keeps its declared type rather than the builtin group's.
    if (declared && find_function(node.name_id)) return *declared;
    switch (call_group(node.name_id)) {
        case CALL_GROUP_STRING: return TC_STRING;
        case CALL_GROUP_BOOL: return TC_BOOL;
        case CALL_GROUP_INT: return TC_INT;
        case CALL_GROUP_PTR_U8: return type_code("ptr u8");
        case CALL_GROUP_RESULT_FILE_STRING: return result_code("file", "string");
        case CALL_GROUP_RESULT_INT_STRING: return result_code("int", "string");
        case CALL_GROUP_RESULT_STRING_STRING: return result_code("string", "string");
        case CALL_GROUP_RESULT_FILE_INT: return result_code("file", "int");
        default: break;
    }
    // join with one argument that names a task takes the result code recorded for that task; other
    // join forms fall through.
    if (node.name_id == NAME_JOIN && node.kids.size() == 1) {
        const Node& a = nodes[size_t(node.kids[0])];
        if (a.kind == NODE_NAME && name_has(name_tables.TASK_RESULT_CODE, a.name))
            return name_get(name_tables.TASK_RESULT_CODE, a.name, 0);
    }
    // A declared return code without a found function still types the call, but only after the
    // builtin groups and join had their turn.
    if (declared) return *declared;
    // -1 sends expr_type_of on to the node-kind rules and then to call_type_second.
    return -1;
}

// The call types decided after the node kinds: the second group of builtins.
static int64_t call_type_second(int64_t index, const Node& node, const NodeList& nodes, const LocalsMap& locals) {
    size_t argc = node.kids.size();
    switch (call_group(node.name_id)) {
        case CALL_GROUP_CLONE:
            // clone types as its first argument; with no arguments it falls to the int default
            // below.
            if (argc >= 1) return expr_type(node.kids[0], nodes, locals);
            break;
        case CALL_GROUP_STR: return TC_STRING;
        case CALL_GROUP_OPEN:
            if (argc == 2) return TC_FILE;
            break;
        case CALL_GROUP_IS_OPEN:
            if (argc == 1) return TC_BOOL;
            break;
        case CALL_GROUP_ARGS: return TC_LIST;
        case CALL_GROUP_RUNE: return TC_RUNE;
        case CALL_GROUP_HAS: return TC_BOOL;
        case CALL_GROUP_GET_POP:
            // Element code of the list given as the first argument, from list_elem_code, which
            // yields 0 when that element type is not known.
            if (argc >= 1) return list_elem_code(locals, node.kids[0], nodes);
            break;
        default: break;
    }
    // Unmatched groups, and groups whose argument count check fails (e.g. open with other than two
    // arguments), type as int.
    return TC_INT;
}

// The type of a try node is the payload of the operand's Ok variant, or of Some when there is no
// Ok. Non-records, records without variants and enums with neither variant give int.
static int64_t try_type(const Node& node, const NodeList& nodes, const LocalsMap& locals) {
    int64_t r = expr_struct_id(node.kids[0], nodes, locals);
    if (r == 0 || variant_count(r) == 0) return TC_INT;
    int64_t v = variant_index(r, "Ok");
    if (v < 0) v = variant_index(r, "Some");
    if (v < 0) return TC_INT;
    return type_code(variant_payload_type(r, v, 0));
}

static int64_t name_type(const std::string& name, const LocalsMap& locals) {
    // A parameter or local is typed by its own binding, never by a global of
    // the same name; a global binding's slot carries the global's type.
    if (const int64_t* slot = map_find(locals, name)) {
        int64_t c = type_base(*slot);
        // Narrow width slots, u8 through u64, read as plain int in expressions.
        if (c >= TC_WIDTH_BASE + NARROW_U8 && c <= TC_WIDTH_BASE + NARROW_U64) return TC_INT;
        return c;
    }
    if (const int64_t* g = map_find(program_tables.GLOBAL_TYPE, name)) return *g;
    return TC_INT;
}

static int64_t expr_type_of(int64_t n, const NodeList& nodes, const LocalsMap& locals);

// Trees at least this deep have their types remembered, so that the rules
// asking for the type of every operand of a long chain stay linear.
static constexpr uint16_t MEMO_DEPTH = 32;

int64_t expr_type(int64_t n, const NodeList& nodes, const LocalsMap& locals) {
    NameTables& nt = name_tables;
    bool deep = nodes.recs[size_t(n)].depth >= MEMO_DEPTH;
    // Shallow nodes skip all caching unless MEMO_SHALLOW is on.
    if (!deep && !nt.MEMO_SHALLOW) return expr_type_of(n, nodes, locals);
    // A new epoch or another locals map makes every remembered type stale. Bumping MEMO_GENERATION
    // invalidates the whole shallow table at once without clearing it.
    if (nt.MEMO_EPOCH != nt.TYPE_EPOCH || nt.MEMO_LOCALS != &locals) {
        if (!nt.TYPE_MEMO.empty()) nt.TYPE_MEMO.clear();
        nt.MEMO_EPOCH = nt.TYPE_EPOCH;
        nt.MEMO_LOCALS = &locals;
        nt.MEMO_GENERATION++;
    }
    if (deep) {
        auto it = nt.TYPE_MEMO.find(uint32_t(n));
        if (it != nt.TYPE_MEMO.end()) return it->second;
        int64_t t = expr_type_of(n, nodes, locals);
        // Skipped when typing moved TYPE_EPOCH past MEMO_EPOCH, so a type computed across a change
        // in the tables is not kept.
        if (nt.MEMO_EPOCH == nt.TYPE_EPOCH) name_tables.TYPE_MEMO[uint32_t(n)] = t;
        return t;
    }
    if (nt.SHALLOW_MEMO.empty()) nt.SHALLOW_MEMO.resize(NameTables::SHALLOW_MEMO_SIZE);
    // Direct-mapped: the low bits of the node index pick the slot, which requires
    // SHALLOW_MEMO_SIZE to be a power of two, and the stored node and generation confirm a hit.
    // With a size of 1024, nodes 5 and 1029 would share a slot and evict each other.
    NameTables::ShallowType& e = nt.SHALLOW_MEMO[size_t(n) & (NameTables::SHALLOW_MEMO_SIZE - 1)];
    if (e.generation == nt.MEMO_GENERATION && e.node == uint32_t(n)) return e.type;
    uint64_t generation = nt.MEMO_GENERATION;
    int64_t t = expr_type_of(n, nodes, locals);
    // Computing the type may itself move the epoch on (a record instance
    // registered): then the answer is not remembered.
    if (nt.MEMO_EPOCH == nt.TYPE_EPOCH && nt.MEMO_GENERATION == generation) {
        NameTables::ShallowType& slot = nt.SHALLOW_MEMO[size_t(n) & (NameTables::SHALLOW_MEMO_SIZE - 1)];
        slot = NameTables::ShallowType{generation, t, uint32_t(n)};
    }
    return t;
}

static int64_t expr_type_of(int64_t n, const NodeList& nodes, const LocalsMap& locals) {
    const Node& node = nodes[size_t(n)];
    switch (node.kind) {
        case NODE_ADDR: return TC_PTR;
        case NODE_DEREF: {
            const Node& p = nodes[size_t(node.kids[0])];
            if (p.kind != NODE_NAME || !name_has(name_tables.PTR_ELEM_KIND, p.name))
                die("veskc: dereference of an untracked pointer");
            // A tracked pointer reads as bool only when its element kind is bool; every other
            // element kind reads as int.
            return name_get(name_tables.PTR_ELEM_KIND, p.name, 0) == PTR_ELEM_BOOL ? TC_BOOL : TC_INT;
        }
        // A view of bytes stays bytes; a view of anything else types as string.
        case NODE_VIEW: return expr_type(node.kids[0], nodes, locals) == TC_BYTES ? TC_BYTES : TC_STRING;
        case NODE_STRING: return TC_STRING;
        case NODE_RUNE: return TC_RUNE;
        case NODE_BOOL: return TC_BOOL;
        case NODE_F64: return TC_F64;
        case NODE_BUF_NEW: return TC_BUF;
        case NODE_LIST_NEW: return TC_LIST;
        case NODE_MAP_NEW: return TC_MAP;
        case NODE_BUFFER:
        case NODE_BYTES: return TC_BYTES;
        default: break;
    }
    // Calls to functions and to the first builtin groups are settled here, before the second
    // switch, whose NODE_CALL case handles the remaining builtins.
    if (node.kind == NODE_CALL) {
        int64_t c = call_type_first(node, nodes);
        if (c >= 0) return c;
    }
    switch (node.kind) {
        case NODE_INDEX: return TC_INT;
        case NODE_CAST: return TC_INT;
        case NODE_ARRAY_LIT: return TC_ARRAY;
        // Record type codes are the struct or enum index plus one, which field_object_record and
        // expr_struct_id undo by subtracting one.
        case NODE_STRUCT_LIT: return struct_index(node.name) + 1;
        case NODE_VARIANT: return enum_index(node.name) + 1;
        case NODE_TRY: return try_type(node, nodes, locals);
        case NODE_FIELD: return field_access_type(node, nodes, locals);
        case NODE_NAME: return name_type(node.name, locals);
        case NODE_NEG: return expr_type(node.kids[0], nodes, locals) == TC_F64 ? TC_F64 : TC_INT;
        case NODE_NOT: return TC_BOOL;
        case NODE_BINARY: {
            if (op_yields_bool(node.op)) return TC_BOOL;
            int64_t l = expr_type(node.kids[0], nodes, locals);
            int64_t r = expr_type(node.kids[1], nodes, locals);
            // Any op from BIN_ADD to BIN_DIV with an f64 operand gives f64; e.g. 1 + 2.0 types as
            // f64.
            if (node.op >= BIN_ADD && node.op <= BIN_DIV && (l == TC_F64 || r == TC_F64)) return TC_F64;
            if (node.op == BIN_ADD || node.op == BIN_SUB) {
                if (l == TC_STRING && r == TC_STRING) return TC_STRING;
                // A rune plus or minus anything stays a rune, except rune minus rune, which is an
                // int. Only a string plus a string is a string; a mixed pair falls through to int.
                if (l == TC_RUNE || r == TC_RUNE) {
                    if (node.op == BIN_SUB && l == TC_RUNE && r == TC_RUNE) return TC_INT;
                    return TC_RUNE;
                }
            }
            return TC_INT;
        }
        case NODE_CALL: return call_type_second(n, node, nodes, locals);
        default: return TC_INT;
    }
}
