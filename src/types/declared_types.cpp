/*
 * Answers questions about declared types from the program tables: a function's return type text, a
 * local's array type, and the array type text of a place built from names, fields and index steps.
 * place_type_text recurses through index nodes and peels one array element type per step. It
 * returns an empty string whenever the place is not an array.
 */
#include "base/base.h"
#include "types/types.h"

std::string fn_return_type(const std::string& name) {
    const int64_t* i = map_find(program_shape.FN_RETURN_INDEX, name);
    if (!i || *i < 0 || *i >= int64_t(program_shape.FN_RETURN_TYPES.size())) return "";
    return program_shape.FN_RETURN_TYPES[size_t(*i)];
}

std::string array_type_of_var(const std::string& name) {
    const NameTables& nt = name_tables;
    // Scans from the newest entry down to ARRAY_LOCALS_BASE, so the innermost binding of a
    // shadowed name wins and entries below the base are not seen. A miss stops compilation.
    for (int64_t i = int64_t(nt.ARRAY_LOCALS.size()) - 1; i >= nt.ARRAY_LOCALS_BASE && i >= 0; i--)
        if (nt.ARRAY_LOCALS[size_t(i)] == name) return nt.ARRAY_LOCALS_TYPES[size_t(i)];
    die("veskc: array type lost for '" + name + "'");
}

std::string place_type_text(int64_t n, const NodeList& nodes, const LocalsMap& locals) {
    const Node& node = nodes[size_t(n)];
    if (node.kind == NODE_NAME) {
        const int64_t* slot = map_find(locals, node.name);
        // A name has array type text only when its local slot's base type is the array code;
        // globals and other types give an empty string.
        if (slot && type_base(*slot) == TC_ARRAY) return array_type_of_var(node.name);
        return "";
    }
    if (node.kind == NODE_FIELD) {
        int64_t c = expr_type(node.kids[0], nodes, locals);
        // Only record-typed objects are searched, and a field gives its text only when that field
        // is itself an array type.
        if (c < TC_FIRST_RECORD || c >= TC_BUF) return "";
        int64_t i = field_index(c - 1, node.name);
        const std::string& f = struct_by_index(c - 1).field_types[size_t(i)];
        return is_array_type(f) ? f : "";
    }
    if (node.kind == NODE_INDEX) {
        std::string t = place_type_text(node.kids[0], nodes, locals);
        if (t.empty()) return "";
        std::string e = array_elem_type(t);
        return is_array_type(e) ? e : "";
    }
    return "";
}
