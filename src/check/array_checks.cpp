// Fixed arrays and width-typed integer literals.
#include "check/check.h"

// Scans the array locals from the newest back to ARRAY_LOCALS_BASE, so the latest declaration of
// name wins and entries below the base are not seen; an empty result means no array local matched.
std::string local_array_elem_type(const std::string& name) {
    const NameTables& t = name_tables;
    for (size_t i = t.ARRAY_LOCALS.size(); i > size_t(t.ARRAY_LOCALS_BASE) && i > 0;) {
        i--;
        if (t.ARRAY_LOCALS[i] == name) return t.ARRAY_LOCALS_TYPES[i];
    }
    return "";
}

void check_int_literal_range(int64_t n, const std::string& t, const NodeList& nodes) {
    if (!is_numeric_literal_expr(n, nodes)) return;
    const Node& node = nodes[size_t(n)];
    // A negated literal: its magnitude as an unsigned value keeps -2^63 exact.
    bool negative = node.kind == NODE_NEG;
    // A NODE_NEG node takes its literal from its first kid.
    uint64_t magnitude = uint64_t(negative ? nodes[size_t(node.kids[0])].value : node.value);
    // A negated zero counts as zero, so it passes the unsigned ranges.
    if (negative && magnitude == 0) negative = false;
    bool ok = true;
    switch (narrow_int_kind(t)) {
        case NARROW_U8: ok = !negative && magnitude <= 255; break;
        case NARROW_U32: ok = !negative && magnitude <= 0xFFFFFFFFull; break;
        // i32 admits a magnitude of 2^31 only when negated (-2147483648), and at most 2^31-1
        // otherwise; types outside the four narrow kinds are not range-checked.
        case NARROW_I32: ok = negative ? magnitude <= 0x80000000ull : magnitude <= 0x7FFFFFFFull; break;
        case NARROW_U64: ok = !negative; break;
        default: break;
    }
    if (!ok) check_fail("integer literal out of range for '" + t + "'");
}

// Nested array types are peeled down to the innermost element, which must be int, i32, u32, u64 or
// u8; file, resource and struct elements get their own messages first.
void check_array_elem_type(const std::string& t) {
    std::string e = t;
    while (is_array_type(e)) e = array_elem_type(e);
    if (e == "file" || is_resource_name(e))
        check_fail("an array cannot hold '" + e + "' elements; use a user resource or a variable" + in_fn());
    if (map_has(record_tables.RECORD_NAMES, e))
        check_fail("an array cannot hold struct '" + e + "' elements; use a List" + in_fn());
    if (e != "int" && e != "i32" && e != "u32" && e != "u64" && e != "u8")
        check_fail("an array element must be an integer type, not '" + e + "'" + in_fn() + "; use a List");
}

// Only bare names of type TC_FILE are tracked: each is moved into the array, and the same name
// twice, a ref parameter or an already moved name fails; other elements are not checked here.
void check_array_literal(int64_t n, const NodeList& nodes, const LocalsMap& locals) {
    const Node& node = nodes[size_t(n)];
    if (node.kind != NODE_ARRAY_LIT) return;
    std::vector<std::string> seen;
    for (int64_t k : node.kids) {
        const Node& e = nodes[size_t(k)];
        if (e.kind != NODE_NAME || expr_type(k, nodes, locals) != TC_FILE) continue;
        for (const std::string& s : seen)
            if (s == e.name) check_fail("duplicate resource '" + e.name + "' in array literal");
        seen.push_back(e.name);
        if (is_ref_param(e.name)) check_fail("cannot move out of a 'ref' parameter '" + e.name + "'");
        if (is_moved(e.name)) check_fail("use of moved value '" + e.name + "'");
        mark_moved(e.name);
    }
}
