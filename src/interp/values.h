// vesk0's run-time values.  Every Value has exactly one owner (a variable slot,
// a List element, a struct field, or the evaluator holding a temporary) and is
// copied deeply whenever it is stored a second time; nothing is shared.
#pragma once
#include <cstdarg>
#include <cstdint>

enum ValueKind : uint32_t {
    VK_VOID = 0,
    VK_INT = 1,
    VK_BOOL = 2,
    VK_STR = 3,      // string or bytes, by is_string
    VK_BUF = 4,
    VK_LIST = 5,
    VK_MAP = 6,
    VK_STRUCT = 7,
    VK_UNBOUND = 8,  // only in a variable slot: no value bound yet
};

struct MapVec;
struct StructBody;

// Values live inline in slots, Lists and struct fields; only the bytes, the
// element array, the Map and the struct body are separate blocks.
struct Value {
    uint32_t kind;
    uint8_t is_string;    // kind VK_STR: 1 string, 0 bytes
    union {
        int64_t integer;  // int; 0 or 1 for a bool
        int64_t length;   // bytes of a string, bytes or Buf; elements of a List
    };
    int64_t capacity;     // room of the byte block or element array
    union {
        uint8_t* data;    // string, bytes, Buf: owned bytes (null when none)
        Value* items;     // List: owned elements
        MapVec* map;
        StructBody* strct;
    };
};

struct MapEntry {
    uint8_t* key;         // owned copy, null for an empty key
    int64_t key_len;
    int64_t value;
};

// Entries keep insertion order; `index` is a hash table of entry positions
// (open addressing, -1 empty) so that lookups need not scan every entry.
struct MapVec {
    MapEntry* entries;
    int64_t count;
    int64_t capacity;
    int32_t* index;
    int64_t index_size;   // 0 or a power of two
};

struct StructBody {
    int32_t struct_index;
    int32_t nfields;
    Value fields[1];      // nfields entries (the block is sized for them)
};

inline Value v_void() {
    Value v;
    v.kind = VK_VOID;
    v.is_string = 0;
    v.integer = 0;
    v.capacity = 0;
    v.data = nullptr;
    return v;
}

inline Value v_unbound() {
    Value v = v_void();
    v.kind = VK_UNBOUND;
    return v;
}

inline Value v_int(int64_t n) {
    Value v = v_void();
    v.kind = VK_INT;
    v.integer = n;
    return v;
}

inline Value v_bool(int64_t b) {
    Value v = v_void();
    v.kind = VK_BOOL;
    v.integer = static_cast<uint8_t>(b);
    return v;
}

Value v_str_new(const void* bytes, int64_t n);
Value v_bytes_new(const void* bytes, int64_t n);
Value v_buf_new();
Value v_list_new();
Value v_map_new();
Value v_struct_new(int32_t index, int32_t n);

Value copy_value(const Value& v);
void destroy_value(Value& v);

// Ints and bools own nothing: their copy is the record itself, and they need
// no destruction.  These keep the common case out of the general routines.
inline bool owns_memory(const Value& v) { return v.kind >= VK_STR && v.kind <= VK_STRUCT; }
inline Value copy_fast(const Value& v) { return v.kind == VK_INT || v.kind == VK_BOOL ? v : copy_value(v); }

// An int or bool means only its kind and integer.  The evaluator's hot paths
// write and move them field by field: a record written in pieces and read
// back whole would wait for the pieces to reach memory.
inline void put_int(Value* out, int64_t n) {
    out->kind = VK_INT;
    out->is_string = 0;
    out->integer = n;
}
inline void put_bool(Value* out, bool b) {
    out->kind = VK_BOOL;
    out->is_string = 0;
    out->integer = b;
}
inline void move_value(Value* dst, const Value* src) {
    if (src->kind == VK_INT || src->kind == VK_BOOL) {
        dst->kind = src->kind;
        dst->is_string = 0;
        dst->integer = src->integer;
    } else {
        *dst = *src;
    }
}
// A copy into *dst (which holds nothing to free), deep for what owns memory.
inline void copy_into(Value* dst, const Value* src) {
    if (src->kind == VK_INT || src->kind == VK_BOOL) move_value(dst, src);
    else *dst = copy_value(*src);
}
inline void release_value(Value& v) {
    if (owns_memory(v)) destroy_value(v);
}
bool value_eq(const Value& a, const Value& b);
const char* type_name_of(const Value& v);
void lv_push(Value& list, const Value& item);
void buf_reserve(Value& buf, int64_t n);
// Appends bytes to a string, bytes or Buf value in place.
void bytes_append(Value& v, const void* bytes, int64_t n);

// Map entries by key bytes; -1 when absent.
int64_t map_find(const MapVec* m, const void* key, int64_t n);
void map_append(MapVec* m, const void* key, int64_t n, int64_t value);

int64_t as_int_string(const uint8_t* bytes, int64_t n);
char* as_string_v(const Value& v, int64_t* out_length);
uint8_t* as_bytes_v(const Value& v, int64_t* out_length);
bool utf8_decode_ok(const uint8_t* bytes, int64_t n);
const char* g_struct_name(int32_t index);

// The error channel: none of these returns.
struct SyntaxNode;
[[noreturn]] void rterr(const SyntaxNode* node, const char* format, ...) __attribute__((format(printf, 2, 3)));
[[noreturn]] void rt_error(const char* format, ...) __attribute__((format(printf, 1, 2)));
[[noreturn]] void vesk_die(const char* format, ...) __attribute__((format(printf, 1, 2)));
void set_err(int kind, const char* format, va_list args);
[[noreturn]] void abort_to_top();
