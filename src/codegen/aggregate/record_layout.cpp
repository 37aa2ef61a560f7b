// What the generator knows of record values at compile time: which type
// texts name records, which values own something, and which expressions
// hand over a heap block instead of naming a place.
#include "codegen/codegen.h"

#include "base/base.h"

bool is_record_code(int64_t type_code) { return type_code >= TC_FIRST_RECORD && type_code < TC_BUF; }

int64_t record_of_type(const std::string& t) {
    if (!map_has(record_tables.RECORD_NAMES, t)) return 0;
    return struct_index(t);
}

static bool part_needs_drop(const std::string& t, int depth);

static bool record_needs_drop_at(int64_t r, int depth) {
    if (depth > 64) return false;
    int64_t n = variant_count(r);
    if (n > 0) {
        for (int64_t v = 0; v < n; v++)
            for (int64_t k = 0; k < variant_payload_count(r, v); k++)
                if (part_needs_drop(variant_payload_type(r, v, k), depth + 1)) return true;
        return false;
    }
    for (const std::string& t : struct_by_index(r).field_types)
        if (part_needs_drop(t, depth + 1)) return true;
    return false;
}

static bool part_needs_drop(const std::string& t, int depth) {
    if (t == "string" || t == "file" || is_list_type(t)) return true;
    int64_t s = record_of_type(t);
    return s > 0 && record_needs_drop_at(s, depth);
}

bool record_needs_drop(int64_t r) { return record_needs_drop_at(r, 0); }

bool record_expr_is_handed_over(GenContext& g, int64_t n) {
    switch (node_kind(n)) {
    // A program function's result is its own block; a builtin's record
    // result (a List element) stays where it is.
    case NODE_CALL: return find_function(std::string(name_of(n))) != nullptr;
    case NODE_VARIANT:
    case NODE_TRY: return true;
    case NODE_FIELD: return record_expr_is_handed_over(g, kid(n, 0));
    default: break;
    }
    return false;
}

bool string_expr_is_fresh(int64_t n) {
    switch (node_kind(n)) {
    case NODE_NAME:
    case NODE_INDEX: return false;
    case NODE_FIELD: {
        // A field of a handed-over value was taken out of it.
        int64_t o = kid(n, 0);
        while (node_kind(o) == NODE_FIELD) o = kid(o, 0);
        int64_t k = node_kind(o);
        if (k == NODE_CALL) return find_function(std::string(name_of(o))) != nullptr;
        return k == NODE_VARIANT || k == NODE_TRY;
    }
    default: break;
    }
    return true;
}
