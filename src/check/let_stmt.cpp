// let statements.
#include "check/check.h"

#include "base/base.h"

static void check_task_let(int64_t n, const NodeList& nodes, LocalsMap& locals) {
    const Node& let = nodes[size_t(n)];
    int64_t init = let.kids[0];
    // A task handle takes no type annotation. It is bound as TC_TASK and recorded as not yet
    // joined, together with the current loop depth.
    if (!let.kids2.empty()) check_fail("a task handle cannot be annotated; write 'let t = spawn f(...)'");
    check_spawn(init, nodes, locals);
    bind_local(locals, let.name, TC_TASK);
    checker_state.JOINED_TASKS[let.name] = 0;
    checker_state.TASK_LOOP_DEPTH[let.name] = checker_state.LOOP_DEPTH;
    // The handle remembers the spawned function's return code, or 0 when that function has none
    // recorded.
    name_set(name_tables.TASK_RESULT_CODE, let.name,
             map_get(program_shape.FN_RETURN_CODE, nodes[size_t(init)].name, int64_t(0)));
}

// A width type is any text that narrow_int_kind gives a positive kind for.
static bool is_width_text(const std::string& w) { return narrow_int_kind(w) > 0; }

void check_let(int64_t n, const NodeList& nodes, LocalsMap& locals) {
    const Node& let = nodes[size_t(n)];
    const std::string& name = let.name;
    int64_t init = let.kids[0];
    if (nodes[size_t(init)].kind == NODE_SPAWN) {
        check_task_let(n, nodes, locals);
        return;
    }
    const std::string fn = checker_state.CUR_FN_NAME;

    int64_t src = init;
    const Node& in = nodes[size_t(init)];
    // A plain one-argument clone(x) with value 0 is checked through x, so the rules below see the
    // cloned source. check_view_store still gets the whole initializer.
    if (in.kind == NODE_CALL && in.name == "clone" && in.kids.size() == 1 && in.value == 0) src = in.kids[0];
    check_view_store(init, nodes, locals);
    check_expr(src, nodes, locals);
    check_array_literal(src, nodes, locals);
    const Node& s = nodes[size_t(src)];

    int64_t r = expr_struct_id(src, nodes, locals);
    // A Result/Option whose payload holds a resource and is not flat cannot live in a local; it
    // must be consumed where it is produced.
    if (r > 0 && variant_count(r) > 0 && enum_holds_resource(r) && !enum_payloads_flat(r))
        check_fail("a resource-bearing Result/Option cannot be bound; match it, use '?' or return it");

    int64_t t = expr_type(src, nodes, locals);
    // Binding a file value moves it. A file cannot be taken out of a field on its own, nor out of
    // a ref parameter, and a named source is marked moved.
    if (t == TC_FILE) {
        if (s.kind == NODE_FIELD)
            check_fail("cannot move the file field '" + s.name + "' out of a resource; move the whole resource" +
                       in_fn());
        if (s.kind == NODE_NAME) {
            if (is_ref_param(s.name)) check_fail("cannot move out of a 'ref' parameter '" + s.name + "'");
            mark_moved(s.name);
        }
    }

    // Entries that the binding sets once it is made (bind_local hides the
    // outer entries of the name first).
    bool have_ptr_kind = false;
    int64_t ptr_kind = 0;
    bool have_array = false;
    std::string array_text;

    // kids2[0] is the annotation text. Annotation texts that match none of the branches below pass
    // without a type check.
    if (!let.kids2.empty()) {
        const std::string& w = let.kids2[0];
        if (is_ptr_type(w)) {
            ptr_kind = check_ptr_elem_type(w);
            have_ptr_kind = true;
            if (t != TC_PTR) check_fail("pointer local requires a pointer value" + in_fn());
        } else if (w == "int") {
            if (t != TC_INT) die("veskc: check:" + check_location() + " let int requires int" + in_fn());
        } else if (w == "string") {
            if (t != TC_STRING) die("veskc: check:" + check_location() + " let string requires string" + in_fn());
        } else if (w == "bool") {
            if (t != TC_BOOL) die("veskc: check:" + check_location() + " let bool requires bool" + in_fn());
        } else if (w == "rune") {
            if (t != TC_RUNE) die("veskc: check:" + check_location() + " let rune requires rune" + in_fn());
        } else if (w == "f64") {
            // An f64 annotation also takes a numeric literal, and the local is then typed f64
            // whatever the literal's own type was.
            if (t != TC_F64 && !is_numeric_literal_expr(src, nodes))
                die("veskc: check:" + check_location() + " f64 requires f64 or integer literal" + in_fn());
            t = TC_F64;
        } else if (is_width_text(w)) {
            if (t != TC_INT) check_fail("'" + w + "' requires an integer" + in_fn());
            // A width annotation needs an int, and a literal initializer must fit the width.
            check_int_literal_range(src, w, nodes);
        } else if (!w.empty() && w[0] == '[') {
            if (s.kind != NODE_ARRAY_LIT) check_fail("array local requires an array literal" + in_fn());
            // An array annotation needs an array literal with exactly the declared element count.
            if (int64_t(s.kids.size()) != array_len(w))
                check_fail("array literal size does not match the type" + in_fn());
            check_array_elem_type(array_elem_type(w));
            have_array = true;
            array_text = w;
            t = TC_ARRAY;
        }
    }

    // Buf, Map, bytes and List values held by a ref parameter cannot be copied into a local; only
    // the ref can be passed on.
    if (s.kind == NODE_NAME && is_ref_param(s.name) &&
        (t == TC_BUF || t == TC_MAP || t == TC_BYTES || t == TC_LIST))
        check_fail("cannot copy the 'ref' parameter '" + s.name + "' into a local" + in_fn() + "; pass it as 'ref'");

    // Struct literals and variants are typed as their record index + 1, which is the same code
    // form that check_try compares CURRENT_RETURN_CODE against.
    if (s.kind == NODE_STRUCT_LIT && map_has(record_tables.RECORD_NAMES, s.name)) t = struct_index(s.name) + 1;
    if (s.kind == NODE_VARIANT) t = enum_index(s.name) + 1;

    bool is_list = false;
    std::string list_text;
    int64_t list_elem = 0;
    int64_t list_words = 1;
    if (expr_is_list(src, nodes, locals)) {
        is_list = true;
        list_text = list_type_of_expr(src, nodes, locals);
        // The element code of args() is string by definition. A List type text gives the element
        // width in words; any other text keeps one word.
        list_elem = (s.kind == NODE_CALL && s.name == "args") ? TC_STRING : list_elem_code(locals, src, nodes);
        if (is_list_type(list_text)) list_words = list_elem_words_of(list_text.substr(5, list_text.size() - 6));
        t = TC_LIST;
    }

    if (t == TC_PTR && let.kids2.empty()) {
        // An unannotated pointer local takes its element kind from a named pointer local; any
        // other pointer expression needs a ptr T annotation.
        if (s.kind == NODE_NAME && name_has(name_tables.PTR_ELEM_KIND, s.name)) {
            ptr_kind = name_get(name_tables.PTR_ELEM_KIND, s.name, 0);
            have_ptr_kind = true;
        } else {
            check_fail("pointer local needs a 'ptr T' annotation" + in_fn());
        }
    }

    // A user resource binding needs a fresh value or a move. A named source must have the same
    // base type and is marked moved. A literal of a resource type, a call or a '?' expression is
    // taken as a fresh value. Anything else is refused.
    if (is_resource_code(t)) {
        if (s.kind == NODE_NAME) {
            if (is_ref_param(s.name)) check_fail("cannot move out of a 'ref' parameter '" + s.name + "'");
            if (type_base(lookup_var_slot(locals, s.name)) != t)
                check_fail("incompatible user resource move" + in_fn());
            mark_moved(s.name);
        } else if (s.kind == NODE_STRUCT_LIT && is_resource_name(s.name)) {
        } else if (s.kind == NODE_CALL || s.kind == NODE_TRY) {
        } else {
            check_fail("a user resource is constructed in place, moved or returned by a constructor" + in_fn());
        }
    }

    // The extra tables are set only after bind_local, so they attach to the new binding.
    bind_local(locals, name, t);
    if (have_ptr_kind) name_set(name_tables.PTR_ELEM_KIND, name, ptr_kind);
    if (have_array) array_local_enter(name, array_text);
    if (is_list) {
        list_var_enter(name, list_text);
        name_set(name_tables.LIST_ELEM_CODE, name, list_elem);
        name_set(name_tables.LIST_ELEM_WORDS, name, list_words);
    }
}
