// '?', enum variants, field access, width casts, negation, '!' and the
// binary operators.
#include "check/check.h"

void check_try(int64_t n, const NodeList& nodes, const LocalsMap& locals) {
    const CheckerState& s = checker_state;
    int64_t e = nodes[size_t(n)].kids[0];
    check_expr(e, nodes, locals);
    int64_t r = expr_struct_id(e, nodes, locals);
    // The operand of '?' must be an enum value.
    if (r == 0 || variant_count(r) == 0) check_fail("'?' on value that is not an enum" + in_fn());
    // The function must return the same record; return codes are the record index + 1. For
    // example, r = 3 needs CURRENT_RETURN_CODE 4. The message names the return type only when the
    // code lies in 2..0x1ff.
    if (s.CURRENT_RETURN_CODE != r + 1) {
        int64_t rc = s.CURRENT_RETURN_CODE;
        std::string ret = (rc >= 2 && rc <= 0x1ff) ? struct_by_index(rc - 1).name : "the declared return type";
        check_fail("'?' in '" + s.CUR_FN_NAME + "' propagates " + struct_by_index(r).name +
                   " but the function returns " + ret + "; use match to convert the payloads");
    }
    check_try_operator(r);
}

void check_variant(int64_t n, const NodeList& nodes, const LocalsMap& locals) {
    const Node& node = nodes[size_t(n)];
    int64_t r = enum_index(node.name);
    int64_t v = node.value;
    // The argument count must equal the variant's payload count. The variant's name for the
    // message is found at VARIANT_NAME_BASE[r - 1] + v.
    int64_t k = variant_payload_count(r, v);
    if (int64_t(node.kids.size()) != k) {
        const RecordTables& t = record_tables;
        std::string vname = t.VARIANT_NAMES[size_t(t.VARIANT_NAME_BASE[size_t(r - 1)] + v)];
        check_fail("variant arity mismatch for '" + node.name + "." + vname + "'" + in_fn());
    }
    std::vector<std::string> queued;
    for (int64_t i = 0; i < k; i++) {
        std::string p = variant_payload_type(r, v, i);
        int64_t a = node.kids[size_t(i)];
        const Node& an = nodes[size_t(a)];
        int64_t at = expr_type(a, nodes, locals);
        int64_t expected = 0;
        bool resource = is_resource_name(p) != 0;
        // The expected code comes from the payload type text. Texts not listed here keep expected
        // at 0.
        if (p == "string") expected = TC_STRING;
        else if (p == "bool") expected = TC_BOOL;
        else if (p == "rune") expected = TC_RUNE;
        else if (p == "file") expected = TC_FILE;
        else if (is_list_type(p)) expected = TC_LIST;
        else if (map_has(record_tables.RECORD_NAMES, p)) expected = struct_index(p) + 1;
        // A resource payload must be a literal of exactly that type or a named local. Named locals
        // are queued and moved only after every payload is checked, so passing one local twice
        // fails on its second use.
        if (resource) {
            if (an.kind == NODE_STRUCT_LIT) {
                if (an.name != p) check_fail("a '" + p + "' payload needs a '" + p + "' literal" + in_fn());
            } else if (an.kind == NODE_NAME) {
                if (is_ref_param(an.name)) check_fail("cannot move out of a 'ref' parameter '" + an.name + "'");
                queued.push_back(an.name);
            } else {
                check_fail("a '" + p + "' payload needs a '" + p + "' literal or a moved local" + in_fn());
            }
        }
        if (at != expected) check_fail("incompatible enum payload" + in_fn());
        check_expr(a, nodes, locals);
        // A named file payload is moved at once.
        if (p == "file" && an.kind == NODE_NAME) {
            if (is_ref_param(an.name)) check_fail("cannot move out of a 'ref' parameter '" + an.name + "'");
            mark_moved(an.name);
        }
    }
    for (const std::string& name : queued) {
        if (is_moved(name)) check_fail("use of moved value '" + name + "'");
        mark_moved(name);
    }
}

void check_field_access(int64_t n, const NodeList& nodes, const LocalsMap& locals) {
    const Node& node = nodes[size_t(n)];
    int64_t o = node.kids[0];
    // A struct literal cannot serve as the base of a field access. field_index then looks the
    // field name up in the record that field_object_record finds.
    if (nodes[size_t(o)].kind == NODE_STRUCT_LIT)
        check_fail("a struct literal cannot be the base of a field access; bind it with let" + in_fn());
    check_expr(o, nodes, locals);
    int64_t r = field_object_record(node, nodes, locals);
    field_index(r, node.name);
}

// Prefixes the message with the checker's current location before dying.
[[noreturn]] static void located(const std::string& text) { die("veskc: check:" + check_location() + " " + text); }

void check_operator_types(int64_t n, const NodeList& nodes, const LocalsMap& locals) {
    const Node& node = nodes[size_t(n)];
    // Casts, negation and '!' are checked on their single operand. Every other node is taken as a
    // binary operator with operands in kids 0 and 1.
    switch (node.kind) {
        case NODE_CAST: {
            int64_t t = expr_type(node.kids[0], nodes, locals);
            // A width cast refuses bool, string and f64; every other operand type passes.
            if (t == TC_BOOL || t == TC_STRING || t == TC_F64) check_fail("width cast requires an integer");
            return;
        }
        case NODE_NEG: {
            int64_t t = expr_type(node.kids[0], nodes, locals);
            if (t == TC_BOOL) check_fail("numeric negation does not accept bool");
            if (t == TC_STRING) check_fail("string negation not supported");
            return;
        }
        case NODE_NOT:
            if (expr_type(node.kids[0], nodes, locals) != TC_BOOL) check_fail("! operator requires bool");
            return;
        default: break;
    }
    int64_t op = node.op;
    int64_t l = expr_type(node.kids[0], nodes, locals);
    int64_t r = expr_type(node.kids[1], nodes, locals);
    if ((op == BIN_AND || op == BIN_OR) && (l != TC_BOOL || r != TC_BOOL)) located("logical operators require bool");
    // With a bool on either side, == and != need bools on both sides, and only ==, !=, and, and or
    // are allowed at all.
    if (l == TC_BOOL || r == TC_BOOL) {
        if ((op == BIN_EQ || op == BIN_NE) && !(l == TC_BOOL && r == TC_BOOL))
            located("bool comparison requires two bool values");
        if (op != BIN_EQ && op != BIN_NE && op != BIN_OR && op != BIN_AND)
            located("numeric operation does not accept bool");
    }
    if (l == TC_STRING || r == TC_STRING) {
        // Strings allow + and the operators from BIN_EQ to BIN_GE, which relies on the comparison
        // operators being numbered consecutively; both sides must be strings.
        bool ok = l == TC_STRING && r == TC_STRING && (op == BIN_ADD || (op >= BIN_EQ && op <= BIN_GE));
        if (!ok) located("operation incompatible with string");
    }
    if (l == TC_BYTES || r == TC_BYTES) {
        // Bytes allow only == and !=, and only between two bytes values.
        bool ok = l == TC_BYTES && r == TC_BYTES && (op == BIN_EQ || op == BIN_NE);
        if (!ok)
            check_fail("bytes support only == and != in this subset; build the result with a Buf and append_bytes" +
                       in_fn());
    }
    if (l == TC_F64 || r == TC_F64) {
        // f64 never mixes with int. Both sides must be f64, and modulo, the bit operators and the
        // shifts are refused.
        if (!(l == TC_F64 && r == TC_F64)) located("int and f64 do not mix; convert explicitly");
        if (op == BIN_MOD || op == BIN_BIT_OR || op == BIN_XOR || op == BIN_BIT_AND || op == BIN_SHL || op == BIN_SHR)
            located("this operator does not accept f64");
    }
}
