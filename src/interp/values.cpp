/*
 * Builds, deep-copies, frees and compares the interpreter's run-time values, and grows their byte
 * blocks, element arrays and Maps in place. Strings, bytes and Bufs own a byte block, Lists an
 * element array, structs one block holding their fields, and Maps an insertion-ordered entry array
 * with an int64 value per key plus, from eight entries on, a hash index of entry positions.
 * Copying, destruction and equality recurse through Lists and structs, calling stack_check at each
 * level. Every error path formats a message into the interpreter's error record and goes to
 * abort_to_top, which prints it and ends the process.
 */
#include "interp/values.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "interp/interp.h"

// ---- constructors ----

static Value bytes_value(const void* bytes, int64_t n, uint8_t is_string) {
    // Starting from v_void leaves length 0 and data null, so a zero or negative n gives an empty
    // value that owns no block.
    Value v = v_void();
    v.kind = VK_STR;
    v.is_string = is_string;
    if (n > 0) {
        v.data = static_cast<uint8_t*>(xmalloc(static_cast<size_t>(n)));
        memcpy(v.data, bytes, static_cast<size_t>(n));
        v.length = n;
        v.capacity = n;
    }
    return v;
}

Value v_str_new(const void* bytes, int64_t n) { return bytes_value(bytes, n, 1); }
Value v_bytes_new(const void* bytes, int64_t n) { return bytes_value(bytes, n, 0); }

Value v_buf_new() {
    Value v = v_void();
    v.kind = VK_BUF;
    v.capacity = 16;
    v.data = static_cast<uint8_t*>(xmalloc(16));
    return v;
}

Value v_list_new() {
    Value v = v_void();
    v.kind = VK_LIST;
    return v;
}

Value v_map_new() {
    Value v = v_void();
    v.kind = VK_MAP;
    v.map = static_cast<MapVec*>(xmalloc(sizeof(MapVec)));
    memset(v.map, 0, sizeof(MapVec));
    return v;
}

static StructBody* struct_body(int32_t index, int32_t n) {
    // fields[1] already holds one Value, so only n - 1 more are added: n = 3 adds two Values, and
    // n = 0 or 1 adds none.
    size_t size = sizeof(StructBody) + sizeof(Value) * static_cast<size_t>(n > 1 ? n - 1 : 0);
    StructBody* b = static_cast<StructBody*>(xmalloc(size));
    b->struct_index = index;
    b->nfields = n;
    return b;
}

Value v_struct_new(int32_t index, int32_t n) {
    Value v = v_void();
    v.kind = VK_STRUCT;
    v.strct = struct_body(index, n);
    // Fields start void so that destroying the struct before every field is set frees nothing
    // stray.
    for (int32_t i = 0; i < n; i++) v.strct->fields[i] = v_void();
    return v;
}

// ---- copy, destroy, equality ----

static MapVec* map_copy(const MapVec* m) {
    MapVec* c = static_cast<MapVec*>(xmalloc(sizeof(MapVec)));
    memset(c, 0, sizeof(MapVec));
    // The copy keeps the source's room, falling back to its count, so later appends grow from the
    // same point.
    c->capacity = m->capacity ? m->capacity : m->count;
    if (c->capacity) c->entries = static_cast<MapEntry*>(xmalloc(sizeof(MapEntry) * static_cast<size_t>(c->capacity)));
    for (int64_t i = 0; i < m->count; i++) {
        const MapEntry& e = m->entries[i];
        MapEntry& d = c->entries[i];
        d.key_len = e.key_len;
        d.value = e.value;
        // An empty key stays null, as map_append leaves it, so key_is and free need no special
        // case.
        d.key = nullptr;
        if (e.key_len > 0) {
            d.key = static_cast<uint8_t*>(xmalloc(static_cast<size_t>(e.key_len)));
            memcpy(d.key, e.key, static_cast<size_t>(e.key_len));
        }
    }
    c->count = m->count;
    // Entries keep their positions in the copy, so the source's index of positions is valid as it
    // stands and is copied byte for byte instead of rebuilt.
    if (m->index_size) {
        c->index_size = m->index_size;
        c->index = static_cast<int32_t*>(xmalloc(sizeof(int32_t) * static_cast<size_t>(m->index_size)));
        memcpy(c->index, m->index, sizeof(int32_t) * static_cast<size_t>(m->index_size));
    }
    return c;
}

Value copy_value(const Value& v) {
    switch (v.kind) {
        case VK_INT: return v_int(v.integer);
        case VK_BOOL: return v_bool(v.integer != 0);
        case VK_STR: return bytes_value(v.data, v.length, v.is_string);
        case VK_BUF: {
            Value c = v_void();
            c.kind = VK_BUF;
            c.length = v.length;
            // An empty Buf still gets a 16-byte block, as v_buf_new gives, while a non-empty copy
            // is sized exactly to its length.
            c.capacity = v.length > 0 ? v.length : 16;
            c.data = static_cast<uint8_t*>(xmalloc(static_cast<size_t>(c.capacity)));
            if (v.length > 0) memcpy(c.data, v.data, static_cast<size_t>(v.length));
            return c;
        }
        case VK_LIST: {
            stack_check();
            Value c = v_list_new();
            // copy_into writes each element into fresh storage, which it needs since it frees
            // nothing there first.
            c.capacity = v.capacity ? v.capacity : v.length;
            if (c.capacity) c.items = static_cast<Value*>(xmalloc(sizeof(Value) * static_cast<size_t>(c.capacity)));
            for (int64_t i = 0; i < v.length; i++) copy_into(&c.items[i], &v.items[i]);
            c.length = v.length;
            return c;
        }
        case VK_MAP: {
            Value c = v_void();
            c.kind = VK_MAP;
            c.map = map_copy(v.map);
            return c;
        }
        case VK_STRUCT: {
            stack_check();
            Value c = v_void();
            c.kind = VK_STRUCT;
            c.strct = struct_body(v.strct->struct_index, v.strct->nfields);
            for (int32_t i = 0; i < v.strct->nfields; i++) copy_into(&c.strct->fields[i], &v.strct->fields[i]);
            return c;
        }
        default: return v_void();
    }
}

void destroy_value(Value& v) {
    switch (v.kind) {
        case VK_STR:
        case VK_BUF: free(v.data); break;
        case VK_LIST:
            stack_check();
            for (int64_t i = 0; i < v.length; i++) release_value(v.items[i]);
            free(v.items);
            break;
        case VK_MAP:
            // Map values are plain int64 numbers, so only the keys, the entry array, the index and
            // the header are freed.
            for (int64_t i = 0; i < v.map->count; i++) free(v.map->entries[i].key);
            free(v.map->entries);
            free(v.map->index);
            free(v.map);
            break;
        case VK_STRUCT:
            stack_check();
            for (int32_t i = 0; i < v.strct->nfields; i++) release_value(v.strct->fields[i]);
            free(v.strct);
            break;
        default: break;
    }
    // Resetting to void means a second destroy or release of the same value frees nothing again.
    v = v_void();
}

bool value_eq(const Value& a, const Value& b) {
    if (a.kind != b.kind) return false;
    switch (a.kind) {
        case VK_VOID: return true;
        case VK_INT:
        case VK_BOOL: return a.integer == b.integer;
        case VK_STR:
            // A string and a bytes value with the same content are unequal; a zero length skips
            // memcmp since data may then be null.
            return a.is_string == b.is_string && a.length == b.length &&
                   (a.length == 0 || memcmp(a.data, b.data, static_cast<size_t>(a.length)) == 0);
        case VK_BUF: return a.length == b.length && (a.length == 0 || memcmp(a.data, b.data, static_cast<size_t>(a.length)) == 0);
        case VK_LIST:
            stack_check();
            if (a.length != b.length) return false;
            for (int64_t i = 0; i < a.length; i++)
                if (!value_eq(a.items[i], b.items[i])) return false;
            return true;
        case VK_MAP:
            // Equal counts plus every key of a found in b with the same value makes the Maps equal
            // whatever their insertion order.
            if (a.map->count != b.map->count) return false;
            for (int64_t i = 0; i < a.map->count; i++) {
                const MapEntry& e = a.map->entries[i];
                int64_t j = map_find(b.map, e.key, e.key_len);
                if (j < 0 || b.map->entries[j].value != e.value) return false;
            }
            return true;
        case VK_STRUCT:
            stack_check();
            // Values of different struct types never compare equal, even when their fields would.
            if (a.strct->struct_index != b.strct->struct_index || a.strct->nfields != b.strct->nfields) return false;
            for (int32_t i = 0; i < a.strct->nfields; i++)
                if (!value_eq(a.strct->fields[i], b.strct->fields[i])) return false;
            return true;
        default: return false;
    }
}

const char* type_name_of(const Value& v) {
    switch (v.kind) {
        case VK_VOID: return "void";
        case VK_INT: return "int";
        case VK_BOOL: return "bool";
        case VK_STR: return v.is_string ? "string" : "bytes";
        case VK_BUF: return "Buf";
        case VK_LIST: return "List";
        case VK_MAP: return "Map";
        case VK_STRUCT: return g_struct_name(v.strct->struct_index);
        default: return "void";
    }
}

// ---- growth ----

void lv_push(Value& list, const Value& item) {
    if (list.length == list.capacity) {
        // Capacity goes 0, 4, 8, 16; the item record is stored bitwise, so any block it points to
        // now belongs to the list element.
        list.capacity = list.capacity == 0 ? 4 : list.capacity * 2;
        list.items = static_cast<Value*>(xrealloc(list.items, sizeof(Value) * static_cast<size_t>(list.capacity)));
    }
    list.items[list.length++] = item;
}

void buf_reserve(Value& buf, int64_t n) {
    if (buf.capacity >= n) return;
    int64_t cap = buf.capacity;
    // An empty block starts at 16 bytes, or 32 when more is asked, then doubles: from 0, n = 20
    // gives 32 and n = 100 gives 32, 64, 128.
    if (cap == 0) cap = n <= 16 ? 16 : 32;
    while (cap < n) cap *= 2;
    buf.data = static_cast<uint8_t*>(xrealloc(buf.data, static_cast<size_t>(cap)));
    buf.capacity = cap;
}

void bytes_append(Value& v, const void* bytes, int64_t n) {
    if (n <= 0) return;
    // Refuses a total length past INT64_MAX before it could wrap into a small reservation.
    if (v.length > INT64_MAX - n) out_of_memory();
    buf_reserve(v, v.length + n);
    memcpy(v.data + v.length, bytes, static_cast<size_t>(n));
    v.length += n;
}

// ---- Maps ----

static uint64_t key_hash(const void* key, int64_t n) {
    // A byte-by-byte xor-and-multiply hash; the final fold brings high bits down into the low bits
    // that the index mask keeps.
    uint64_t h = 0x14650fb0739d0383ULL;
    const uint8_t* k = static_cast<const uint8_t*>(key);
    for (int64_t i = 0; i < n; i++) {
        h ^= k[i];
        h *= 0x100000001b3ULL;
    }
    return h ^ (h >> 29);
}

static bool key_is(const MapEntry& e, const void* key, int64_t n) {
    return e.key_len == n && (n == 0 || memcmp(e.key, key, static_cast<size_t>(n)) == 0);
}

// Small Maps are scanned; from 8 entries on a hash index is kept beside the
// entries, which still hold the insertion order.
constexpr int64_t MAP_INDEX_FROM = 8;

// Linear probing: from the key's home slot, the first -1 slot onward takes the entry's position.
static void map_index_insert(MapVec* m, int64_t pos) {
    uint64_t mask = static_cast<uint64_t>(m->index_size - 1);
    uint64_t h = key_hash(m->entries[pos].key, m->entries[pos].key_len) & mask;
    while (m->index[h] >= 0) h = (h + 1) & mask;
    m->index[h] = static_cast<int32_t>(pos);
}

static void map_rebuild_index(MapVec* m, int64_t size) {
    free(m->index);
    m->index_size = size;
    m->index = static_cast<int32_t*>(xmalloc(sizeof(int32_t) * static_cast<size_t>(size)));
    for (int64_t i = 0; i < size; i++) m->index[i] = -1;
    for (int64_t i = 0; i < m->count; i++) map_index_insert(m, i);
}

// Below eight entries no index exists and the entries are scanned in order; otherwise probing
// stops at the first empty slot, which exists because the index is kept at least half empty.
int64_t map_find(const MapVec* m, const void* key, int64_t n) {
    if (m->index_size == 0) {
        for (int64_t i = 0; i < m->count; i++)
            if (key_is(m->entries[i], key, n)) return i;
        return -1;
    }
    uint64_t mask = static_cast<uint64_t>(m->index_size - 1);
    for (uint64_t h = key_hash(key, n) & mask;; h = (h + 1) & mask) {
        int32_t i = m->index[h];
        if (i < 0) return -1;
        if (key_is(m->entries[i], key, n)) return i;
    }
}

void map_append(MapVec* m, const void* key, int64_t n, int64_t value) {
    if (m->count == m->capacity) {
        m->capacity = m->capacity == 0 ? 4 : m->capacity * 2;
        m->entries = static_cast<MapEntry*>(xrealloc(m->entries, sizeof(MapEntry) * static_cast<size_t>(m->capacity)));
    }
    MapEntry& e = m->entries[m->count];
    e.key = nullptr;
    e.key_len = n;
    e.value = value;
    if (n > 0) {
        e.key = static_cast<uint8_t*>(xmalloc(static_cast<size_t>(n)));
        memcpy(e.key, key, static_cast<size_t>(n));
    }
    m->count++;
    // Positions are stored as int32 in the index, so more entries than that can hold are refused.
    if (m->count > INT32_MAX) out_of_memory();
    if (m->index_size) {
        // The index stays at most half full: with 32 slots, the 17th entry makes 34 > 32 and the
        // index is rebuilt at 64 slots; otherwise only the new entry is inserted.
        if (m->count * 2 > m->index_size) map_rebuild_index(m, m->index_size * 2);
        else map_index_insert(m, m->count - 1);
    } else if (m->count >= MAP_INDEX_FROM) {
        // At the eighth entry the first index, of 32 slots, is built over all entries so far.
        map_rebuild_index(m, 32);
    }
}

// ---- conversions ----

static bool is_blank(uint8_t c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// Accepts optional surrounding whitespace, one sign, and digits with underscores among them: "
// -1_000 " gives -1000, while "_", "+" or "12x" has no digit or leaves text over and is a runtime
// error.
int64_t as_int_string(const uint8_t* s, int64_t n) {
    int64_t i = 0;
    while (i < n && is_blank(s[i])) i++;
    bool neg = false;
    if (i < n && (s[i] == '+' || s[i] == '-')) neg = s[i++] == '-';
    uint64_t value = 0;
    bool digit = false;
    while (i < n && ((s[i] >= '0' && s[i] <= '9') || s[i] == '_')) {
        if (s[i] != '_') {
            value = value * 10 + static_cast<uint64_t>(s[i] - '0');
            digit = true;
        }
        i++;
    }
    while (i < n && is_blank(s[i])) i++;
    if (!digit || i != n) {
        // The message needs a terminated copy of the text, since the input bytes carry a length
        // and no terminator.
        char* text = static_cast<char*>(xmalloc(static_cast<size_t>(n) + 1));
        if (n > 0) memcpy(text, s, static_cast<size_t>(n));
        text[n] = 0;
        rt_error("cannot convert '%s' to int", text);
    }
    return static_cast<int64_t>(neg ? 0 - value : value);
}

char* as_string_v(const Value& v, int64_t* out_length) {
    char* out = nullptr;
    int64_t n = 0;
    switch (v.kind) {
        case VK_BOOL: out = xfmt("%s", v.integer ? "true" : "false"); break;
        case VK_INT: out = xfmt("%lld", static_cast<long long>(v.integer)); break;
        case VK_STR:
            // Bytes become a string only when they are valid UTF-8; a string value is taken as it
            // is.
            if (!v.is_string && !utf8_decode_ok(v.data, v.length)) rt_error("invalid UTF-8 in bytes");
            out = static_cast<char*>(xmalloc(static_cast<size_t>(v.length) + 1));
            if (v.length > 0) memcpy(out, v.data, static_cast<size_t>(v.length));
            out[v.length] = 0;
            n = v.length;
            break;
        default: rt_error("cannot convert %s to string", type_name_of(v));
    }
    // For a bool or int the length is that of the formatted text; for a string or bytes it is the
    // value's own length.
    if (v.kind != VK_STR) n = static_cast<int64_t>(strlen(out));
    if (out_length) *out_length = n;
    return out;
}

uint8_t* as_bytes_v(const Value& v, int64_t* out_length) {
    if (v.kind != VK_STR && v.kind != VK_BUF) rt_error("expected string, bytes or Buf, found %s", type_name_of(v));
    *out_length = v.length;
    // An empty value gives a null pointer with length 0, so callers must not expect a block back.
    if (v.length == 0) return nullptr;
    uint8_t* out = static_cast<uint8_t*>(xmalloc(static_cast<size_t>(v.length)));
    memcpy(out, v.data, static_cast<size_t>(v.length));
    return out;
}

bool utf8_decode_ok(const uint8_t* bytes, int64_t n) { return utf8_well_formed(bytes, n); }

const char* g_struct_name(int32_t index) {
    InternEntry* n = interp.PRG->structs[static_cast<size_t>(index)].name;
    return n ? n->text : "struct";
}

// ---- the error channel ----

void set_err(int kind, const char* format, va_list args) {
    // Only the first error is kept, and messages past 1024 bytes are cut short.
    if (interp.g_err.set) return;
    char msg[1024];
    vsnprintf(msg, sizeof msg, format, args);
    interp.g_err.set = 1;
    interp.g_err.kind = kind;
    interp.g_err.message = msg;
}

// The top level of a run only reports the error and ends with status 1, so
// that is done right here: an error deep in a recursion needs no unwinding of
// the native stack, and nothing the run holds is released anyway.
void abort_to_top() {
    // Flushing stdout first puts the program's own output ahead of the error message.
    fflush(stdout);
    // A vesk_die message is printed with the vesk prefix, any other error as a runtime error.
    fprintf(stderr, interp.g_err.kind == ERR_DIE ? "vesk: %s\n" : "runtime error: %s\n", interp.g_err.message.c_str());
    fflush(stderr);
    interp.g_abort_ready = 0;
    end_process(1);
}

// Sets the error record directly, replacing any earlier message, and cuts the message at 900
// bytes.
void rterr(const SyntaxNode* node, const char* format, ...) {
    char msg[900];
    va_list ap;
    va_start(ap, format);
    vsnprintf(msg, sizeof msg, format, ap);
    va_end(ap);
    interp.g_err.set = 1;
    interp.g_err.kind = ERR_RUNTIME;
    interp.g_err.message = msg;
    abort_to_top();
}

void rt_error(const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    set_err(ERR_RUNTIME, format, ap);
    va_end(ap);
    abort_to_top();
}

void vesk_die(const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    set_err(ERR_DIE, format, ap);
    va_end(ap);
    abort_to_top();
}
