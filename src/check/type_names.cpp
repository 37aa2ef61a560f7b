// TypeCodes of parameter type texts, and the words messages use for them.
#include "check/check.h"

// Maps a parameter type text to a TypeCode, and maps a code back to the word messages use.
// type_code_of_name tests fixed names first, then List, Map and pointer shapes. All five integer
// spellings collapse to TC_INT, and any other text is taken as a struct name. type_kind_name names
// the fixed codes and sorts every other code into width types or structs.
int64_t type_code_of_name(const std::string& t) {
    if (t == "string") return TC_STRING;
    if (t == "bool") return TC_BOOL;
    if (t == "Buf") return TC_BUF;
    if (t == "bytes") return TC_BYTES;
    if (t == "rune") return TC_RUNE;
    if (t == "f64") return TC_F64;
    if (is_list_type(t)) return TC_LIST;
    if (is_map_type(t)) return TC_MAP;
    if (t == "file") return TC_FILE;
    if (t == "int" || t == "u8" || t == "u32" || t == "u64" || t == "i32") return TC_INT;
    if (is_ptr_type(t)) {
        // The pointer's element type is validated before TC_PTR is returned.
        check_ptr_elem_type(t);
        return TC_PTR;
    }
    // Struct codes are the struct's index plus one, so struct index 2 yields code 3.
    return struct_index(t) + 1;
}

std::string type_kind_name(int64_t code) {
    switch (code) {
        case TC_INT: return "int";
        case TC_BOOL: return "bool";
        case TC_STRING: return "string";
        case TC_BYTES: return "bytes";
        case TC_RUNE: return "rune";
        case TC_F64: return "f64";
        case TC_BUF: return "Buf";
        case TC_LIST: return "List";
        case TC_MAP: return "Map";
        case TC_FILE: return "file";
        case TC_TASK: return "task";
        case TC_PTR: return "pointer";
        case TC_ARRAY: return "array";
        default: break;
    }
    // Codes outside the switch that are at or above 0x207 read as width types, and the rest read
    // as structs.
    if (code >= 0x207) return "width type";
    return "struct";
}
