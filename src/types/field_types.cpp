/*
 * Finds the record behind a field access and the types of fields, list elements and byte views.
 * Record type codes lie from TC_FIRST_RECORD up to but not including TC_BUF, and each one is a
 * record index plus one, so these functions subtract one before calling struct_by_index. A lookup
 * that cannot be typed either stops compilation through die or returns 0 or an empty answer,
 * depending on the function.
 */
#include "base/base.h"
#include "types/types.h"

int64_t field_object_record(const Node& node, const NodeList& nodes, const LocalsMap& locals) {
    int64_t t = expr_type(node.kids[0], nodes, locals);
    if (t >= TC_FIRST_RECORD && t < TC_BUF) return t - 1;
    die("veskc: field '" + node.name + "' of value that is not a struct");
}

int64_t field_index(int64_t r, const std::string& name) {
    const StructRecord& rec = struct_by_index(r);
    for (size_t i = 0; i < rec.field_names.size(); i++)
        if (rec.field_names[i] == name) return int64_t(i);
    die("veskc: unknown field '" + name + "' in '" + rec.name + "'");
}

int64_t field_access_type(const Node& node, const NodeList& nodes, const LocalsMap& locals) {
    int64_t r = field_object_record(node, nodes, locals);
    int64_t i = field_index(r, node.name);
    return type_code(struct_by_index(r).field_types[size_t(i)]);
}

// Unlike field_object_record, returns 0 instead of stopping when the value is not a record.
int64_t expr_struct_id(int64_t n, const NodeList& nodes, const LocalsMap& locals) {
    int64_t t = expr_type(n, nodes, locals);
    return t >= TC_FIRST_RECORD && t < TC_BUF ? t - 1 : 0;
}

// Strips the first five characters and the last one; e.g. "list[int]" gives "int". Callers check
// that the length is at least 6 first.
static std::string list_element_text(const std::string& t) { return t.substr(5, t.size() - 6); }

int64_t list_elem_code(const LocalsMap& locals, int64_t n, const NodeList& nodes) {
    const Node& node = nodes[size_t(n)];
    switch (node.kind) {
        case NODE_LIST_NEW:
            // bool, rune and the width names are one-word elements too.
            return type_code(node.name);
        case NODE_NAME:
            // A named list uses the element code recorded for that name, or 0 when none was
            // recorded.
            return name_get(name_tables.LIST_ELEM_CODE, node.name, 0);
        case NODE_CALL: {
            // A call result is typed from the callee's declared return text, so only program
            // functions that return a list yield an element code.
            std::string t = fn_return_type(node.name);
            if (is_list_type(t) && t.size() >= 6) return type_code(list_element_text(t));
            return 0;
        }
        case NODE_FIELD: {
            int64_t r = field_object_record(node, nodes, locals);
            int64_t i = field_index(r, node.name);
            const std::string& f = struct_by_index(r).field_types[size_t(i)];
            if (is_list_type(f) && f.size() >= 6) return type_code(list_element_text(f));
            // A field that is not a list yields the code of its own type rather than 0.
            return type_code(f);
        }
        // For a try node, the element code comes from the Ok payload, or from the Some payload
        // when there is no Ok, and only if that payload is a list type.
        case NODE_TRY: {
            int64_t r = expr_struct_id(node.kids[0], nodes, locals);
            if (r <= 0 || variant_count(r) == 0) return 0;
            int64_t v = variant_index(r, "Ok");
            if (v < 0) v = variant_index(r, "Some");
            if (v < 0) return 0;
            std::string p = variant_payload_type(r, v, 0);
            if (is_list_type(p) && p.size() >= 6) return type_code(list_element_text(p));
            return 0;
        }
        default: return 0;
    }
}

int64_t expr_is_bytes_view(int64_t n, const NodeList& nodes, const LocalsMap& locals, const std::string& fn) {
    // A view of a view is judged by its innermost object.
    while (nodes[size_t(n)].kind == NODE_VIEW && nodes[size_t(nodes[size_t(n)].kids[0])].kind == NODE_VIEW)
        n = nodes[size_t(n)].kids[0];
    const Node& node = nodes[size_t(n)];
    if (node.kind != NODE_VIEW) return 0;
    const Node& o = nodes[size_t(node.kids[0])];
    if (o.kind != NODE_NAME) return 0;
    // By-reference bytes parameters are keyed as function name, dot, parameter name; e.g. "f.buf".
    if (map_has(name_tables.REF_BYTES_PARAMS, fn + "." + o.name)) return 1;
    if (const int64_t* slot = map_find(locals, o.name))
        if (*slot / 1024 >= 0x1800 && type_base(*slot) == TC_BYTES) return 1;
    return 0;
}

// Literal and allocation nodes are rejected outright. A name is rejected only when it is a known
// local or global whose type is not string, and every other expression kind passes unchecked.
void check_map_key_string(int64_t n, const NodeList& nodes, const LocalsMap& locals) {
    const Node& node = nodes[size_t(n)];
    switch (node.kind) {
        case NODE_INT: case NODE_BOOL: case NODE_F64: case NODE_RUNE: case NODE_LIST_NEW:
        case NODE_MAP_NEW: case NODE_BUF_NEW: case NODE_BUFFER: case NODE_BYTES:
            die("veskc: Map key must be string");
        case NODE_NAME:
            if ((map_has(locals, node.name) || map_has(program_tables.GLOBAL_TYPE, node.name)) &&
                expr_type(n, nodes, locals) != TC_STRING)
                die("veskc: Map key must be string");
            return;
        default: return;
    }
}
