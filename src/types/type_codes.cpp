/*
 * Classifies type texts: prefix tests for List, Map, array and pointer types, width and
 * pointer-element kinds, and array length and element parsing. type_code and type_size_words try
 * builtin names and shapes first and treat any other text as a record name, so unknown names end
 * the run in struct_index. Array sizes recurse through the element type.
 */
#include "base/base.h"
#include "types/types.h"

static bool prefix_is(const std::string& t, const char* prefix, size_t n) {
    return t.size() >= n && t.compare(0, n, prefix) == 0;
}

int64_t is_list_type(const std::string& t) { return prefix_is(t, "List[", 5) ? 1 : 0; }
int64_t is_map_type(const std::string& t) { return prefix_is(t, "Map[", 4) ? 1 : 0; }
// Any text of three or more characters starting with '[' passes; array_close later demands a ']'.
int64_t is_array_type(const std::string& t) { return t.size() >= 3 && t[0] == '[' ? 1 : 0; }
int64_t is_ptr_type(const std::string& t) { return t.size() >= 5 && t.compare(0, 4, "ptr ") == 0 ? 1 : 0; }

// int and any unknown text give NARROW_INT (0), so callers test > 0 for a width name.
int64_t narrow_int_kind(const std::string& t) {
    if (t == "u8") return NARROW_U8;
    if (t == "u32") return NARROW_U32;
    if (t == "i32") return NARROW_I32;
    if (t == "u64") return NARROW_U64;
    return NARROW_INT;
}

// Drops the first four characters without checking them: "ptr u8" gives "u8".
std::string ptr_elem_text(const std::string& t) { return t.size() >= 4 ? t.substr(4) : std::string(); }

int64_t check_ptr_elem_type(const std::string& t) {
    std::string e = ptr_elem_text(t);
    if (e == "int") return PTR_ELEM_INT;
    if (e == "u8") return PTR_ELEM_U8;
    if (e == "u32") return PTR_ELEM_U32;
    if (e == "u64") return PTR_ELEM_U64;
    if (e == "i32") return PTR_ELEM_I32;
    if (e == "bool") return PTR_ELEM_BOOL;
    if (e == "rune") return PTR_ELEM_RUNE;
    die("veskc: pointer element type '" + e + "' is outside the subset");
}

// e.g. 1024 + 0x201 gives 0x201, TC_LIST.
int64_t type_base(int64_t slot_code) { return slot_code % 1024; }

static size_t array_close(const std::string& t) {
    // The first ']' after the '[' ends the size, so "[4][2]int" gives close 2.
    size_t close = t.find(']', 1);
    if (t.empty() || t[0] != '[' || close == std::string::npos) die("veskc: malformed array type");
    return close;
}

// The size is the size token's text: decimal, or 0x and hex digits.
int64_t array_len(const std::string& t) {
    size_t close = array_close(t);
    std::string n = t.substr(1, close - 1);
    uint64_t v = 0;
    // "0x10" gives 16; "0x" alone falls to the decimal loop and fails on 'x'.
    if (n.size() > 2 && n[0] == '0' && n[1] == 'x') {
        for (size_t i = 2; i < n.size(); i++) {
            char c = n[i];
            uint64_t d;
            if (c >= '0' && c <= '9') d = uint64_t(c - '0');
            else if (c >= 'a' && c <= 'f') d = uint64_t(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F') d = uint64_t(c - 'A' + 10);
            else die("veskc: malformed array type");
            v = v * 16 + d;
        }
        return int64_t(v);
    }
    if (n.empty()) die("veskc: malformed array type");
    for (char c : n) {
        if (c < '0' || c > '9') die("veskc: malformed array type");
        v = v * 10 + uint64_t(c - '0');
    }
    return int64_t(v);
}

std::string array_elem_type(const std::string& t) { return t.substr(array_close(t) + 1); }

int64_t type_code(const std::string& t) {
    if (t.empty()) return TC_INT;
    if (t == "string") return TC_STRING;
    if (is_list_type(t)) return TC_LIST;
    if (is_array_type(t)) return TC_ARRAY;
    if (t == "bytes") return TC_BYTES;
    if (t == "Buf") return TC_BUF;
    if (is_map_type(t)) return TC_MAP;
    if (t == "file") return TC_FILE;
    if (t == "rune") return TC_RUNE;
    if (t == "bool") return TC_BOOL;
    if (t == "f64") return TC_F64;
    if (t == "int" || t == "u8" || t == "u32" || t == "u64" || t == "i32") return TC_INT;
    if (is_ptr_type(t)) {
        // Called only so that an unsupported element type ends the run.
        check_ptr_elem_type(t);
        return TC_PTR;
    }
    // Record index + 1, so the first record is code 2.
    return struct_index(t) + 1;
}

int64_t type_size_words(const std::string& t) {
    // A List takes two words whatever its element type.
    if (is_list_type(t)) return 2;
    if (is_array_type(t)) {
        // Sizes wrap rather than overflow; no real frame gets near the limit.
        uint64_t n = uint64_t(array_len(t));
        uint64_t e = uint64_t(type_size_words(array_elem_type(t)));
        // e.g. "[3][2]int" is 3 × (2 × 1) = 6 words.
        return int64_t(n * e);
    }
    if (t == "int" || t == "string" || t == "rune" || t == "bool" || t == "f64") return 1;
    if (narrow_int_kind(t) > 0) return 1;
    if (t == "file") return 1;
    if (is_ptr_type(t)) return 1;
    return struct_size_words(struct_index(t));
}
