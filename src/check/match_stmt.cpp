// match statements.
#include "check/check.h"

void check_match(int64_t n, const NodeList& nodes, LocalsMap& locals) {
    CheckerState& s = checker_state;
    const Node& node = nodes[size_t(n)];
    int64_t scrutinee = node.kids[0];
    check_expr(scrutinee, nodes, locals);
    int64_t rec = expr_struct_id(scrutinee, nodes, locals);
    // The scrutinee must be an enum, meaning a record with at least one variant.
    if (rec == 0 || variant_count(rec) == 0) check_fail("match on value that is not an enum" + in_fn());
    bool holds_file = enum_holds_resource(rec) != 0;
    const Node& sn = nodes[size_t(scrutinee)];
    // Matching a resource-bearing enum held in a named local consumes that local.
    if (holds_file && sn.kind == NODE_NAME) {
        if (is_ref_param(sn.name)) check_fail("cannot move a resource payload out of a 'ref' parameter '" + sn.name + "'");
        mark_moved(sn.name);
    }
    // seen[v] is set when an arm names variant v; the exhaustiveness check reads it at the end.
    std::vector<int64_t> seen(size_t(variant_count(rec)), 0);
    bool wildcard = false;
    size_t mark = s.MOVE_JOURNAL.size();
    // node.value is the arm count. Arm i has its pattern in kids2[i] and its body in kids[i + 1].
    // The loop also stops early if either list is shorter.
    for (int64_t i = 0; i < node.value && size_t(i) < node.kids2.size() && size_t(i + 1) < node.kids.size(); i++) {
        const std::string& pattern = node.kids2[size_t(i)];
        // A pattern is the variant name, optionally followed by ';' and comma-separated binding
        // names. For example, "Pair;a,b" gives head "Pair" and names a and b. A head starting with
        // '*' is the wildcard.
        size_t semi = pattern.find(';');
        std::string head = semi == std::string::npos ? pattern : pattern.substr(0, semi);
        std::string binds = semi == std::string::npos ? "" : pattern.substr(semi + 1);
        int64_t arm = node.kids[size_t(i + 1)];
        // The arm's bindings live in the arm's own binding scope.
        open_bindings(locals);
        std::vector<std::string> bound;
        if (head.empty() || head[0] != '*') {
            int64_t v = variant_index(rec, head);
            if (v < 0) die("veskc: check:" + check_location() + " unknown variant '" + head + "'" + in_fn());
            seen[size_t(v)] = 1;
            std::vector<std::string> names;
            if (!binds.empty()) {
                size_t start = 0;
                for (;;) {
                    size_t comma = binds.find(',', start);
                    names.push_back(binds.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
                    if (comma == std::string::npos) break;
                    start = comma + 1;
                }
            }
            // Each binding must pair with one payload; an arm without ';' is correct only for a
            // variant with no payloads.
            if (int64_t(names.size()) != variant_payload_count(rec, v))
                check_fail("match arm binding count mismatch" + in_fn());
            for (size_t k = 0; k < names.size(); k++) {
                std::string t = variant_payload_type(rec, v, int64_t(k));
                if (check_enum_payload_type(t) != 1 && !is_list_type(t) && !is_resource_name(t))
                    check_fail("match binding of a multi-word payload" + in_fn());
                // The slot encodes the arm and payload position above the type code. For example,
                // arm 1 and payload 2 give (4000 + 8 + 2) * 1024 + type_code(t).
                bind_local(locals, names[k], (4000 + 8 * i + int64_t(k)) * 1024 + type_code(t));
                if (is_list_type(t)) {
                    std::string e = t.substr(5, t.size() - 6);
                    name_set(name_tables.LIST_ELEM_CODE, names[k], type_code(e));
                    name_set(name_tables.LIST_ELEM_WORDS, names[k], list_elem_words_of(e));
                    list_var_enter(names[k], t);
                }
                bound.push_back(names[k]);
            }
        } else {
            // A wildcard is refused for resource-bearing enums, so every variant, and with it
            // every resource payload, has an explicit arm.
            if (holds_file)
                check_fail("a resource-bearing Result/Option requires explicit arms (no '_')" + in_fn());
            wildcard = true;
        }
        int64_t saved = enter_scope();
        size_t arm_mark = s.MOVE_JOURNAL.size();
        check_stmt(arm, nodes, locals);
        // An arm that always leaves passes no moves on. The arm's own bindings are then removed
        // from the journal, since they go out of scope with the arm.
        if (arm_always_leaves(arm, nodes)) rollback_moves(arm_mark);
        merge_moves_since(arm_mark, bound);
        leave_scope(saved);
        close_bindings(locals);
    }
    // Without a wildcard every variant needs an arm. A repeated arm only sets the same seen flag
    // again.
    if (!wildcard)
        for (size_t v = 0; v < seen.size(); v++)
            if (seen[v] == 0) check_fail("match is not exhaustive" + in_fn());
    // Moves from any arm become maybe-moved after the match, since only one arm runs.
    mark_maybe_moved_since(mark);
}
