// The type vocabulary shared by the parser, the checker and the code
// generator: type texts and TypeCodes, the record and variant tables, Option
// and Result instances, the per-name tables that follow a function's
// bindings, and the typing queries over expressions.
#pragma once
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/base.h"
#include "front/front.h"

// ---- type_codes.cpp ----

// TypeCode.  Records are 2 .. 0x1ff (record index + 1).
inline constexpr int64_t TC_INT = 0;  // int, the width names and ""
inline constexpr int64_t TC_BOOL = 1;
inline constexpr int64_t TC_FIRST_RECORD = 2;
inline constexpr int64_t TC_BUF = 0x200;
inline constexpr int64_t TC_LIST = 0x201;
inline constexpr int64_t TC_STRING = 0x202;
inline constexpr int64_t TC_MAP = 0x203;
inline constexpr int64_t TC_BYTES = 0x204;
inline constexpr int64_t TC_RUNE = 0x205;
inline constexpr int64_t TC_F64 = 0x206;
inline constexpr int64_t TC_WIDTH_BASE = 0x207;  // + NarrowKind: 0x208 .. 0x20b, SlotCodes of width locals only
inline constexpr int64_t TC_ARRAY = 0x20c;
inline constexpr int64_t TC_FILE = 0x20d;
inline constexpr int64_t TC_TASK = 0x20e;  // SlotCode of `let t = spawn ...` only
inline constexpr int64_t TC_PTR = 0x20f;

// NarrowKind.
inline constexpr int64_t NARROW_INT = 0;
inline constexpr int64_t NARROW_U8 = 1;
inline constexpr int64_t NARROW_U32 = 2;
inline constexpr int64_t NARROW_I32 = 3;
inline constexpr int64_t NARROW_U64 = 4;

// PointerElemKind (a different order from NarrowKind).
inline constexpr int64_t PTR_ELEM_INT = 1;
inline constexpr int64_t PTR_ELEM_U8 = 2;
inline constexpr int64_t PTR_ELEM_U32 = 3;
inline constexpr int64_t PTR_ELEM_U64 = 4;
inline constexpr int64_t PTR_ELEM_I32 = 5;
inline constexpr int64_t PTR_ELEM_BOOL = 6;
inline constexpr int64_t PTR_ELEM_RUNE = 7;

int64_t type_code(const std::string& t);
int64_t type_size_words(const std::string& t);
int64_t narrow_int_kind(const std::string& t);
int64_t check_ptr_elem_type(const std::string& t);
int64_t type_base(int64_t slot_code);
int64_t is_list_type(const std::string& t);
int64_t is_map_type(const std::string& t);
int64_t is_array_type(const std::string& t);
int64_t is_ptr_type(const std::string& t);
int64_t array_len(const std::string& t);
std::string array_elem_type(const std::string& t);

// ---- records.cpp ----

struct StructRecord {
    std::string name;
    std::vector<std::string> field_names;
    std::vector<std::string> field_types;
    std::vector<int64_t> field_offsets;
    std::vector<int64_t> field_elem_words;
    int64_t size_words = 0;
};

// Record indexes are 1-based: record i is STRUCT_RECORDS[i - 1].  The four
// VARIANT_* base Lists have one entry per record; the three flat Lists are
// shared by all records.
struct RecordTables {
    std::vector<StructRecord> STRUCT_RECORDS;
    NameMap<int64_t> RECORD_NAMES;    // name -> position in STRUCT_RECORDS
    NameMap<int64_t> RESOURCE_NAMES;  // resource names -> 1
    std::vector<int64_t> VARIANT_COUNT;
    std::vector<int64_t> VARIANT_NAME_BASE;
    std::vector<int64_t> VARIANT_BOUND_BASE;
    std::vector<int64_t> VARIANT_TYPE_BASE;
    std::vector<std::string> VARIANT_NAMES;
    std::vector<int64_t> VARIANT_PAYLOAD_BOUNDS;
    std::vector<std::string> VARIANT_PAYLOAD_TYPES;
};

extern RecordTables record_tables;

// Record codes stop below TC_BUF.
inline constexpr int64_t MAX_RECORDS = 510;

int64_t struct_index(const std::string& name);
const StructRecord& struct_by_index(int64_t i);
int64_t struct_size_words(int64_t i);
int64_t is_resource_name(const std::string& name);
int64_t is_resource_code(int64_t code);
int64_t enum_index(const std::string& name);
int64_t find_instance(const std::string& base);
int64_t variant_count(int64_t i);
int64_t variant_index(int64_t i, const std::string& name);
int64_t check_enum_payload_type(const std::string& t);
int64_t variant_holds_resource(int64_t i, int64_t v);
int64_t enum_holds_resource(int64_t i);
int64_t enum_payloads_flat(int64_t i);
// Appends a record: RECORD_NAMES entry, the record, then its variant entry.
void register_record(const StructRecord& record);
void register_variants(const std::vector<std::string>& names, const std::vector<int64_t>& bounds,
                       const std::vector<std::string>& types);
void register_no_variants();
// Payload type text of variant v, payload k.
std::string variant_payload_type(int64_t i, int64_t v, int64_t k);
int64_t variant_payload_count(int64_t i, int64_t v);

// ---- instances.cpp ----

std::string instantiate_option(const std::string& t);
std::string instantiate_result(const std::string& t, const std::string& e);

// ---- name_tables.cpp ----
// Tables keyed by a variable's bare name that the checker and the code
// generator fill as they meet bindings, and the typing queries read.  They
// follow the scopes of the locals Map: every binding (parameter, let, for
// variable, match binding) first calls name_bind(name), which hides every
// entry of that name made outside the current scope, and then sets the
// entries it has.  Leaving a scope restores what the scope hid or replaced,
// and a new function starts from the globals' entries again.  Entries made
// outside any function (the parser's List globals) are permanent.

struct ScopedNameTable {
    std::unordered_map<std::string, int64_t> entries;
};

struct NameUndo {
    int64_t table = 0;  // 0 LIST_ELEM_CODE, 1 LIST_ELEM_WORDS, 2 PTR_ELEM_KIND, 3 TASK_RESULT_CODE
    std::string name;
    bool had = false;
    int64_t old = 0;
};

struct NameScopeMark {
    size_t undo = 0;
    size_t list_vars = 0;
    size_t array_locals = 0;
};

struct NameTables {
    ScopedNameTable LIST_ELEM_CODE;    // List variable -> element TypeCode
    ScopedNameTable LIST_ELEM_WORDS;   // List variable -> words per element
    ScopedNameTable PTR_ELEM_KIND;     // pointer variable -> PointerElemKind
    ScopedNameTable TASK_RESULT_CODE;  // task handle -> TypeCode of the task's result

    NameMap<int64_t> REF_BYTES_PARAMS;  // "fn.param" of ref bytes parameters -> 1

    // List-variable registry: globals at 0 .. LIST_VAR_GLOBALS - 1, the current
    // function's entries from LIST_VAR_BASE.
    std::vector<std::string> LIST_VAR_NAMES;
    std::vector<std::string> LIST_VAR_TYPES;
    int64_t LIST_VAR_BASE = 0;
    int64_t LIST_VAR_GLOBALS = 0;

    // Array-local registry, the current function's entries from ARRAY_LOCALS_BASE.
    std::vector<std::string> ARRAY_LOCALS;
    std::vector<std::string> ARRAY_LOCALS_TYPES;
    int64_t ARRAY_LOCALS_BASE = 0;

    // Name of the function the checker or the code generator works on.
    std::string CURRENT_FN_NAME;

    // Filled by the checker driver, read by the allocation predicates and
    // code generation.
    NameMap<int64_t> FN_MAY_ALLOCATE;
    NameMap<int64_t> FN_BYTES_BY_VALUE;
    NameMap<int64_t> FN_ALLOC_DIRECT;

    std::vector<NameUndo> undo;
    std::vector<NameScopeMark> scopes;  // empty outside a function

    // Types of deep expressions, remembered while no binding changes:
    // every change of a binding (name_bind, name_set, a scope entered or
    // left) moves TYPE_EPOCH on, which forgets them.
    uint64_t TYPE_EPOCH = 0;
    uint64_t MEMO_EPOCH = ~uint64_t(0);
    const void* MEMO_LOCALS = nullptr;
    std::unordered_map<uint32_t, int64_t> TYPE_MEMO;
    // Types of shallow expressions, remembered the same way while
    // MEMO_SHALLOW is set (the checker sets it: its rules ask for the type of
    // one operand many times).  A direct-mapped cache by node index; an
    // entry counts only while its generation is MEMO_GENERATION.
    struct ShallowType {
        uint64_t generation = 0;
        int64_t type = 0;
        uint32_t node = 0;
    };
    static constexpr size_t SHALLOW_MEMO_SIZE = 4096;
    bool MEMO_SHALLOW = false;
    uint64_t MEMO_GENERATION = 1;
    std::vector<ShallowType> SHALLOW_MEMO;

    // NameId -> the builtin group its calls are typed by (expr_type.cpp).
    std::vector<uint8_t> CALL_GROUPS;
    // NameId -> 2 for a builtin that never allocates, 1 otherwise, 0 not yet known.
    std::vector<uint8_t> NON_ALLOCATING;
};

extern NameTables name_tables;

// Starts a function (either pass): drops every function-level entry, sets
// CURRENT_FN_NAME, LIST_VAR_BASE and ARRAY_LOCALS_BASE, opens the function scope.
void name_tables_begin_function(const std::string& fn_name);
void name_scope_enter();
void name_scope_leave();
void name_bind(const std::string& name);
void name_set(ScopedNameTable& table, const std::string& name, int64_t value);
bool name_has(const ScopedNameTable& table, const std::string& name);
int64_t name_get(const ScopedNameTable& table, const std::string& name, int64_t fallback);
void list_var_enter(const std::string& name, const std::string& list_type);
void array_local_enter(const std::string& name, const std::string& array_type);

// ---- declared_types.cpp ----

using LocalsMap = NameMap<int64_t>;  // variable name -> SlotCode (or a plain TypeCode)

std::string fn_return_type(const std::string& name);
std::string array_type_of_var(const std::string& name);
std::string place_type_text(int64_t n, const NodeList& nodes, const LocalsMap& locals);

// ---- expr_type.cpp ----

int64_t expr_type(int64_t n, const NodeList& nodes, const LocalsMap& locals);
bool op_yields_bool(int64_t op);

// ---- field_types.cpp ----

int64_t field_object_record(const Node& node, const NodeList& nodes, const LocalsMap& locals);
int64_t field_index(int64_t r, const std::string& name);
int64_t field_access_type(const Node& node, const NodeList& nodes, const LocalsMap& locals);
int64_t expr_struct_id(int64_t n, const NodeList& nodes, const LocalsMap& locals);
int64_t list_elem_code(const LocalsMap& locals, int64_t n, const NodeList& nodes);
int64_t expr_is_bytes_view(int64_t n, const NodeList& nodes, const LocalsMap& locals, const std::string& fn);
void check_map_key_string(int64_t n, const NodeList& nodes, const LocalsMap& locals);
std::string ptr_elem_text(const std::string& t);

// ---- may_allocate.cpp ----

int64_t expr_may_allocate(int64_t root, const NodeList& nodes);
int64_t expr_may_allocate_push(int64_t root, const NodeList& nodes);
// expr_may_allocate split for the fixpoint over the call graph: the subtree
// allocates when always is set, else exactly when one of callees (names
// with an FN_MAY_ALLOCATE entry) may allocate.
struct BodyAllocation {
    bool always = false;
    std::vector<NameId> callees;
};
BodyAllocation body_allocation(int64_t root, const NodeList& nodes);

// ---- try_and_lists.cpp ----

int64_t check_try_operator(int64_t r);
std::string success_payload_type(int64_t r);
std::string list_type_of_expr(int64_t n, const NodeList& nodes, const LocalsMap& locals);
int64_t list_elem_words(int64_t n, const NodeList& nodes, const LocalsMap& locals);
int64_t field_list_elem_words(const std::string& field_type, const StructRecord& record, int64_t i);
// Words per element of a List of element type text t: 1 for int, the width
// names, bool, rune, f64 and string, else the record's size.
int64_t elem_words(const std::string& t);

// ---- lookups.cpp ----

int64_t lookup_var_slot(const LocalsMap& locals, const std::string& name);
// Label of a program function; ends the run for an unknown name or a call of
// another file's function that is not pub (from CURRENT_FN_NAME's file).
int64_t lookup_function(const NameMap<int64_t>& labels, const std::string& name);
// The private-call rule alone, for the checker.
void check_private_call(const std::string& name);
int64_t expr_is_bool(int64_t n, const NodeList& nodes, const LocalsMap& locals);
int64_t expr_is_buf(int64_t n, const NodeList& nodes, const LocalsMap& locals);
int64_t expr_is_list(int64_t n, const NodeList& nodes, const LocalsMap& locals);
int64_t expr_is_string(int64_t n, const NodeList& nodes, const LocalsMap& locals);
int64_t expr_is_map(int64_t n, const NodeList& nodes, const LocalsMap& locals);
int64_t check_field_value_type(const std::string& field_type, int64_t n, const NodeList& nodes,
                               const LocalsMap& locals);
int64_t is_numeric_literal_expr(int64_t n, const NodeList& nodes);
int64_t find_struct_field(const Node& literal, const std::string& name);
// The type of an operand that must be an f64: f64, or an integer literal
// (code generation converts it); anything else ends the run.
int64_t check_f64_operand_type(int64_t n, const NodeList& nodes, const LocalsMap& locals);
int64_t width_kind_size(int64_t kind);
int64_t div_512_by(int64_t n);
int64_t div_512_times_plus_one(int64_t n);
