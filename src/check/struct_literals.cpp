// Struct literals: fields against the declaration, and the file handles a
// literal takes over.
#include "check/check.h"

// Checks a struct literal against its declaration, walking the fields in declared order and
// finding each value by name with find_struct_field. The number of kids2 entries must equal the
// field count, and every value must pass check_field_value_type. File, nested resource, List and
// array fields then get extra rules. A file field takes either an open(...) call or a named
// handle. That handle is queued in DEFERRED_MOVES rather than marked moved at once, and the files
// list rejects one handle given to two fields. The function always returns 0.
int64_t check_struct_literal(int64_t n, const NodeList& nodes, const LocalsMap& locals) {
    CheckerState& s = checker_state;
    const Node& lit = nodes[size_t(n)];
    const StructRecord& rec = struct_by_index(struct_index(lit.name));
    size_t fields = rec.field_names.size();
    // Equal counts plus the lookup by name mean that a literal with a misspelled field has the
    // right count but stops at the die below.
    if (lit.kids2.size() != fields)
        check_fail("struct literal of '" + lit.name + "' requires " + std::to_string(fields) + " fields");
    std::vector<std::string> files;
    for (size_t i = 0; i < fields; i++) {
        const std::string& f = rec.field_names[i];
        const std::string& t = rec.field_types[i];
        int64_t j = find_struct_field(lit, f);
        if (j < 0) die("veskc: check:" + check_location() + " unknown field '" + f + "'");
        // The position j found among the field names indexes kids, so kids and the names stay in
        // the same order.
        int64_t v = lit.kids[size_t(j)];
        const Node& vn = nodes[size_t(v)];
        check_field_value_type(t, v, nodes, locals);
        if (t == "file") {
            if (vn.kind == NODE_NAME) {
                if (is_ref_param(vn.name)) check_fail("cannot move out of a 'ref' parameter '" + vn.name + "'");
                if (is_moved(vn.name)) check_fail("use of moved value '" + vn.name + "'");
                // Only names seen earlier in this literal are compared. Because the moves are
                // deferred, is_moved above cannot see a handle already used in an earlier field.
                for (const std::string& h : files)
                    if (h == vn.name) check_fail("duplicate file '" + vn.name + "' in a struct literal");
                if (expr_type(v, nodes, locals) != TC_FILE) check_fail("a file field requires a file handle" + in_fn());
                files.push_back(vn.name);
                s.DEFERRED_MOVES.push_back(vn.name);
            } else if (!(vn.kind == NODE_CALL && vn.name == "open")) {
                check_fail("a file field is initialized by open(...) or a moved local handle");
            }
        } else if (is_resource_name(t)) {
            if (vn.kind != NODE_STRUCT_LIT) check_fail("a nested resource field needs a '" + t + "' literal" + in_fn());
            if (vn.name != t) check_fail("nested resource field '" + t + "' needs a '" + t + "' literal");
        } else if (is_list_type(t)) {
            std::string l = list_type_of_expr(v, nodes, locals);
            // An empty result means the element type is unknown, and the comparison is skipped.
            // The List-only test on the next line still applies.
            if (!l.empty() && l != t) check_fail("incompatible List element type in field");
            if (vn.kind != NODE_LIST_NEW && !expr_is_list(v, nodes, locals)) check_fail("List field only accepts List");
            if (vn.kind == NODE_NAME && is_ref_param(vn.name))
                check_fail("cannot copy the 'ref' parameter '" + vn.name + "' into a List field" + in_fn());
        } else if (is_array_type(t)) {
            if (vn.kind != NODE_ARRAY_LIT) check_fail("array field only accepts an array literal");
            // A field whose array type has length 4 needs exactly four literal elements, each of
            // int type.
            if (int64_t(vn.kids.size()) != array_len(t)) check_fail("array literal size does not match the type");
            for (int64_t e : vn.kids)
                if (expr_type(e, nodes, locals) != TC_INT) check_fail("array field elements must be integers");
        }
    }
    return 0;
}
