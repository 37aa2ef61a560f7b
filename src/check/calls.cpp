// Calls: the order of the call rules, join, and calls of program functions
// with their argument types.
#include "check/check.h"

#include "base/base.h"

// Reads bit i of a ref mask, where node.value or fn->ref_mask has bit i set for a 'ref' argument
// i. Positions 63 and up always read as by-value. Example: mask 5 (binary 101) marks arguments 0
// and 2.
static bool ref_bit(int64_t mask, size_t i) { return i < 63 && ((mask >> i) & 1) != 0; }

static void check_join(const Node& node, const LocalsMap& locals, const NodeList& nodes) {
    CheckerState& s = checker_state;
    // node.value is the call's ref mask, so any 'ref' on join's argument makes it nonzero.
    if (node.kids.size() != 1 || node.value != 0) check_fail("join expects 1 argument without 'ref'");
    const Node& arg = nodes[size_t(node.kids[0])];
    if (arg.kind != NODE_NAME) check_fail("join expects a task variable");
    const std::string& t = arg.name;
    if (!is_declared_name(t, locals)) fail_undefined_variable(t);
    const int64_t* slot = map_find(locals, t);
    // A local's slot code holds its type code in the low part, so % 1024 recovers it for
    // comparison with TC_TASK.
    if (!slot || *slot % 1024 != TC_TASK) check_fail("join expects a task, found '" + t + "'");
    auto joined = s.JOINED_TASKS.find(t);
    // A second join of the same handle is reported as a use after move.
    if (joined != s.JOINED_TASKS.end() && joined->second == 1) check_fail("use of moved value '" + t + "'");
    // A loop body would join a handle bound before the loop once per iteration.
    auto depth = s.TASK_LOOP_DEPTH.find(t);
    // Example: a handle bound at LOOP_DEPTH 0 and joined inside a while loop at depth 1 fails
    // because 1 > 0.
    if (depth != s.TASK_LOOP_DEPTH.end() && s.LOOP_DEPTH > depth->second) check_fail("use of moved value '" + t + "'");
    // Recording the join after every test means a failed join leaves the handle running.
    s.JOINED_TASKS[t] = 1;
}

// Dispatch order matters. join is handled first. A program function with a builtin's name shadows
// it and goes to check_program_call. Unsafe builtins are tested before is_builtin because poke,
// outb, bytes_ptr and file_fd are in both tables.
void check_call(int64_t n, const NodeList& nodes, const LocalsMap& locals) {
    const Node& node = nodes[size_t(n)];
    if (node.name == "join") {
        check_join(node, locals, nodes);
        return;
    }
    if (checker_state.PARALLEL_DEPTH > 0 && node.value != 0) check_fail("cannot pass 'ref' inside a parallel loop");
    bool program_fn = find_function(node.name_id) != nullptr;
    if (!program_fn && is_unsafe_builtin(node.name)) {
        check_unsafe_builtin(n, nodes, locals);
        return;
    }
    if (!program_fn && is_builtin(node.name)) {
        check_builtin_call(n, nodes, locals);
        return;
    }
    check_program_call(n, nodes, locals);
}

// Runs its rules in a fixed order: callee exists, pub access, unsafe context, argument count,
// extern types, ref mask, argument types, then per-argument borrow and move rules.
void check_program_call(int64_t n, const NodeList& nodes, const LocalsMap& locals) {
    const ProgramTables& p = program_tables;
    const Node& node = nodes[size_t(n)];
    const std::string& callee = node.name;
    const FnRecord* fn = find_function(node.name_id);
    if (!fn) {
        // Catches variant names used as calls before the generic undefined-function error, giving
        // the qualified form to write.
        if (callee == "Ok" || callee == "Err")
            check_fail("'" + callee + "' is a variant, not a function: write 'Result." + callee + "(...)'" + in_fn());
        if (callee == "Some" || callee == "None")
            check_fail("'" + callee + "' is a variant, not a function: write 'Option." + callee + "(...)'" + in_fn());
        die("veskc: check:" + check_location() + " call to undefined function '" + callee + "'" + in_fn());
    }
    // A full compile refuses a call of another file's function that is not pub.
    check_private_call(callee);
    if (fn->is_unsafe == 1 && checker_state.IN_UNSAFE == 0)
        die("veskc: check:" + check_location() + " calling unsafe function '" + callee + "' requires an unsafe block");
    // The arity test comes before the loops below that index fn->param_types by argument position.
    if (fn->param_count != int64_t(node.kids.size()))
        die("veskc: check:" + check_location() + " wrong number of arguments to '" + callee + "'" + in_fn());
    // Only int, bool and pointer parameters of extern functions are matched exactly. Other
    // parameter types are not tested here.
    if (map_has(p.EXTERN_LIBS, callee)) {
        for (size_t i = 0; i < node.kids.size(); i++) {
            const std::string& pt = fn->param_types[i];
            int64_t t = expr_type(node.kids[i], nodes, locals);
            if ((pt == "int" && t != TC_INT) || (pt == "bool" && t != TC_BOOL) || (is_ptr_type(pt) && t != TC_PTR))
                check_fail("incompatible argument " + std::to_string(i + 1) + " to extern '" + callee + "'");
        }
    }
    int64_t declared = fn->ref_mask;
    // The call's ref mask must equal the declared one bit for bit. Declared mask 2 with 'ref'
    // written on the first argument only (value 1) fails, and so does leaving out a declared ref.
    if (node.value != declared) check_fail("incompatible ref arguments to '" + callee + "'" + in_fn());
    // Struct literals are refused in every argument position, ref or not.
    for (int64_t a : node.kids)
        if (nodes[size_t(a)].kind == NODE_STRUCT_LIT)
            check_fail("a struct literal argument is not accepted by '" + callee + "'; bind it with let" + in_fn());
    check_call_args(n, nodes, locals);
    for (size_t i = 0; i < node.kids.size(); i++) {
        int64_t a = node.kids[i];
        const Node& an = nodes[size_t(a)];
        if (ref_bit(declared, i)) {
            // A 'ref' argument that is not a plain name must be a bytes view.
            if (an.kind != NODE_NAME) {
                if (!expr_is_bytes_view(a, nodes, locals, checker_state.CUR_FN_NAME))
                    check_fail("'ref' argument of '" + callee + "' must be a variable or a view");
                check_expr(a, nodes, locals);
                continue;
            }
            if (map_has(p.CONSTS, an.name)) check_fail("'ref' argument of '" + callee + "' is a constant");
            if (!is_declared_name(an.name, locals)) fail_undefined_variable(an.name);
            // Any other argument naming the same variable fails. f(ref x, ref x) is two refs, and
            // f(ref x, x) is a borrow plus a copy.
            for (size_t j = 0; j < node.kids.size(); j++) {
                if (j == i) continue;
                const Node& other = nodes[size_t(node.kids[j])];
                if (other.kind != NODE_NAME || other.name != an.name) continue;
                if (ref_bit(declared, j)) check_fail("same variable passed as two 'ref' parameters of '" + callee + "'");
                check_fail("same variable borrowed and copied in '" + callee + "'");
            }
            check_expr(a, nodes, locals);
            continue;
        }
        check_expr(a, nodes, locals);
        const std::string& pt = fn->param_types[i];
        // Passing a file by value moves the variable. A file reached through a field cannot move
        // out alone.
        if (pt == "file") {
            if (an.kind == NODE_NAME) {
                if (is_ref_param(an.name)) check_fail("cannot move out of a 'ref' parameter '" + an.name + "'");
                mark_moved(an.name);
            } else if (an.kind == NODE_FIELD) {
                check_fail("cannot move the file field '" + an.name + "' out of a resource; move the whole resource" +
                           in_fn());
            }
        } else if (is_resource_name(pt)) {
            if (an.kind == NODE_NAME) {
                if (is_ref_param(an.name)) check_fail("cannot move out of a 'ref' parameter '" + an.name + "'");
                mark_moved(an.name);
            } else if (an.kind != NODE_CALL) {
                check_fail("a by-value resource argument must be a variable or a constructor" + in_fn());
            }
        }
    }
}

static bool kind_in(int64_t k, std::initializer_list<int64_t> kinds) {
    for (int64_t x : kinds)
        if (k == x) return true;
    return false;
}

// Only the first 63 arguments are type-checked, matching ref_bit's limit. Without a program
// function it returns silently, leaving the undefined-callee error to check_program_call.
void check_call_args(int64_t n, const NodeList& nodes, const LocalsMap& locals) {
    const ProgramTables& p = program_tables;
    const Node& node = nodes[size_t(n)];
    const std::string& callee = node.name;
    const FnRecord* fn = find_function(node.name_id);
    if (!fn) return;
    int64_t refs = fn->ref_mask;
    const std::string bad = "incompatible argument type" + in_fn();
    for (size_t i = 0; i < node.kids.size() && i < 63; i++) {
        int64_t a = node.kids[i];
        const Node& an = nodes[size_t(a)];
        int64_t k = an.kind;
        const std::string& pt = fn_param_type(*fn, i);
        ParamKind pk = param_kind(pt);
        bool is_int = pk == PARAM_INT, is_bool = pk == PARAM_BOOL, is_string = pk == PARAM_STRING;
        // Container parameters map to the type code their argument must have, and -1 means not a
        // container.
        int64_t container = pk == PARAM_BUF     ? TC_BUF
                            : pk == PARAM_LIST  ? TC_LIST
                            : pk == PARAM_MAP   ? TC_MAP
                            : pk == PARAM_BYTES ? TC_BYTES
                            : pk == PARAM_FILE  ? TC_FILE
                                                : -1;
        // For names, literals and constructor forms the argument's type must equal the container
        // code exactly. Calls are handled below and only refuse string, f64 and rune results.
        if (container >= 0 &&
            kind_in(k, {NODE_NAME, NODE_INT, NODE_BOOL, NODE_STRING, NODE_F64, NODE_LIST_NEW, NODE_MAP_NEW,
                        NODE_BUF_NEW, NODE_BUFFER, NODE_BYTES}) &&
            expr_type(a, nodes, locals) != container)
            check_fail(bad);
        if (container >= 0 && k == NODE_CALL) {
            int64_t t = expr_type(a, nodes, locals);
            if (t == TC_STRING || t == TC_F64 || t == TC_RUNE) check_fail(bad);
        }
        if (container == TC_LIST) {
            std::string t = list_type_of_expr(a, nodes, locals);
            // An empty element type means it could not be found and is not compared. Otherwise it
            // must equal the parameter type string exactly.
            if (!t.empty() && t != pt) check_fail("incompatible List element type");
        }
        // Mismatches visible from a literal's kind alone, such as a string literal for an int
        // parameter.
        if ((is_int && kind_in(k, {NODE_STRING, NODE_BOOL, NODE_F64, NODE_RUNE})) ||
            (is_string && kind_in(k, {NODE_INT, NODE_BOOL, NODE_F64, NODE_RUNE})) ||
            (is_bool && kind_in(k, {NODE_INT, NODE_STRING, NODE_F64, NODE_RUNE})))
            check_fail(bad);
        // A view passed to a by-value parameter is refused, so the callee never keeps a view as a
        // copy.
        if (expr_is_bytes_view(a, nodes, locals, checker_state.CUR_FN_NAME) && !ref_bit(refs, i))
            check_fail("a view can only be passed to a 'ref' parameter; copy it with clone() to pass '" + callee +
                       "' by value" + in_fn());
        int64_t kind = narrow_int_kind(pt);
        if (kind > 0 && is_numeric_literal_expr(a, nodes)) {
            bool negative = k == NODE_NEG;
            // A negative literal is a NODE_NEG over a positive literal, so the magnitude comes
            // from its child. -0 counts as non-negative.
            uint64_t mag = uint64_t(negative ? nodes[size_t(an.kids[0])].value : an.value);
            if (negative && mag == 0) negative = false;
            bool ok = true;
            if (kind == NARROW_U8) ok = !negative && mag <= 255;
            if (kind == NARROW_U32) ok = !negative && mag <= 0xFFFFFFFFull;
            // i32 allows one more magnitude below zero. -2147483648 passes, while 2147483648
            // fails. For u8, 256 and -1 both fail.
            if (kind == NARROW_I32) ok = negative ? mag <= 0x80000000ull : mag <= 0x7FFFFFFFull;
            if (kind == NARROW_U64) ok = !negative;
            if (!ok) check_fail("integer literal out of range for parameter");
        }
        // Names that are locals or globals, and binary and not expressions, are typed and matched
        // against int, string and bool parameters.
        bool scalar_var = k == NODE_NAME && (map_has(locals, an.name) || map_has(p.GLOBAL_TYPE, an.name));
        if (scalar_var || k == NODE_BINARY || k == NODE_NOT) {
            int64_t t = expr_type(a, nodes, locals);
            if ((is_int && t != TC_INT) || (is_string && t != TC_STRING) || (is_bool && t != TC_BOOL)) check_fail(bad);
        }
        if (k == NODE_CALL && (an.name == "str" || map_has(program_shape.FN_RETURN_CODE, an.name))) {
            int64_t t = expr_type(a, nodes, locals);
            // A type of 0 leaves a string parameter unchecked. A bool parameter needs TC_BOOL in
            // every case.
            if (t != 0 && (is_int || (is_string && t != TC_STRING))) check_fail(bad);
            if (is_bool && t != TC_BOOL) check_fail(bad);
        }
    }
}
