/*
 * Answers layout and typing questions about Lists and the '?' operator. Words per element come
 * from an element type text or from an expression, whose List type is found from a constructor, a
 * call's return type, the scoped registries and tables in name_tables, a record field, or a '?'
 * success payload. check_try_operator validates an enum for '?' and returns its failure variant.
 */
#include "base/base.h"
#include "types/types.h"

int64_t elem_words(const std::string& t) {
    // One word for every scalar element; a record takes its size.
    if (t == "int" || t == "string" || t == "f64" || t == "bool" || t == "rune" || narrow_int_kind(t) > 0) return 1;
    // Any other text is treated as a record name, so an unknown one ends the run in struct_index.
    return struct_size_words(struct_index(t));
}

// Ok/Err is tried before Some/None, so an enum with all four uses Ok/Err.
int64_t check_try_operator(int64_t r) {
    int64_t ok = variant_index(r, "Ok"), err = variant_index(r, "Err");
    int64_t some = variant_index(r, "Some"), none = variant_index(r, "None");
    int64_t s, f;
    if (ok >= 0 && err >= 0) s = ok, f = err;
    else if (some >= 0 && none >= 0) s = some, f = none;
    else die("veskc: '?' enum needs Ok/Err or Some/None");
    if (variant_payload_count(r, s) != 1) die("veskc: '?' success payload must have exactly one value");
    std::string t = variant_payload_type(r, s, 0);
    // One-word non-record payloads pass; Lists and names in RESOURCE_NAMES are also let through
    // although they fail this test.
    if (check_enum_payload_type(t) != 1 || map_has(record_tables.RECORD_NAMES, t)) {
        if (!is_list_type(t) && !is_resource_name(t))
            die("veskc: '?' cannot move a " + t + " payload yet (multi-word or struct-like); use match and " +
                "re-return the value");
    }
    return f;
}

// Reads payload 0 without checking the count; variant_payload_type gives "" when there is none.
std::string success_payload_type(int64_t r) {
    int64_t s = variant_index(r, "Ok");
    if (s < 0) s = variant_index(r, "Some");
    if (s < 0) return "";
    return variant_payload_type(r, s, 0);
}

std::string list_type_of_expr(int64_t n, const NodeList& nodes, const LocalsMap& locals) {
    const Node& node = nodes[size_t(n)];
    const NameTables& nt = name_tables;
    switch (node.kind) {
        case NODE_LIST_NEW: return "List[" + node.name + "]";
        case NODE_CALL: {
            if (node.name == "args") return "List[string]";
            std::string t = fn_return_type(node.name);
            return is_list_type(t) ? t : "";
        }
        case NODE_NAME: {
            // A local whose slot code is not a List ends the search, so it hides registry entries
            // with the same name.
            if (const int64_t* slot = map_find(locals, node.name))
                if (type_base(*slot) != TC_LIST) return "";
            // Searches the current function's entries newest first, so the innermost binding wins;
            // the globals are searched after.
            for (int64_t i = int64_t(nt.LIST_VAR_NAMES.size()) - 1; i >= nt.LIST_VAR_BASE && i >= 0; i--)
                if (nt.LIST_VAR_NAMES[size_t(i)] == node.name) return nt.LIST_VAR_TYPES[size_t(i)];
            int64_t globals = nt.LIST_VAR_GLOBALS;
            // The clamp keeps the globals loop inside the registry.
            if (globals > int64_t(nt.LIST_VAR_NAMES.size())) globals = int64_t(nt.LIST_VAR_NAMES.size());
            for (int64_t i = globals - 1; i >= 0; i--)
                if (nt.LIST_VAR_NAMES[size_t(i)] == node.name) return nt.LIST_VAR_TYPES[size_t(i)];
            return "";
        }
        case NODE_FIELD: {
            int64_t r = field_object_record(node, nodes, locals);
            int64_t i = field_index(r, node.name);
            const std::string& f = struct_by_index(r).field_types[size_t(i)];
            return is_list_type(f) ? f : "";
        }
        case NODE_TRY: {
            int64_t r = expr_struct_id(node.kids[0], nodes, locals);
            if (r > 0 && variant_count(r) > 0) {
                std::string t = success_payload_type(r);
                if (is_list_type(t)) return t;
            }
            return "";
        }
        default: return "";
    }
}

// Strips "List[" and "]": "List[int]" (size 9) gives substr(5, 3) = "int".
static std::string list_element(const std::string& t) { return t.size() >= 6 ? t.substr(5, t.size() - 6) : ""; }

int64_t list_elem_words(int64_t n, const NodeList& nodes, const LocalsMap& locals) {
    const Node& node = nodes[size_t(n)];
    switch (node.kind) {
        case NODE_LIST_NEW: return elem_words(node.name);
        case NODE_NAME:
            // A name with no LIST_ELEM_WORDS entry falls back to one word.
            return name_get(name_tables.LIST_ELEM_WORDS, node.name, 1);
        case NODE_CALL: {
            std::string t = fn_return_type(node.name);
            if (is_list_type(t)) return elem_words(list_element(t));
            return 1;
        }
        case NODE_FIELD: {
            int64_t r = field_object_record(node, nodes, locals);
            int64_t i = field_index(r, node.name);
            const StructRecord& rec = struct_by_index(r);
            return field_list_elem_words(rec.field_types[size_t(i)], rec, i);
        }
        case NODE_TRY: {
            // The '?' expression's List type comes from its operand's success payload.
            std::string t = list_type_of_expr(n, nodes, locals);
            if (is_list_type(t)) return elem_words(list_element(t));
            return 1;
        }
        default: return 1;
    }
}

int64_t field_list_elem_words(const std::string& field_type, const StructRecord& record, int64_t i) {
    // List fields read their precomputed field_elem_words entry; other fields count as 1.
    if (is_list_type(field_type)) return record.field_elem_words[size_t(i)];
    return 1;
}
