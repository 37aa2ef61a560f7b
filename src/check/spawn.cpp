// spawn: what a task function may take, return and touch.
#include "check/check.h"

#include "base/base.h"

// Validates a spawn before a task is created. The target must be a known function with no 'ref'
// parameters, and the arguments must match its parameter count and number at most six. Its result
// code must be int, bool, rune, string or bytes. Each argument is checked and typed against the
// declared parameter text, and a named local file argument is marked moved into the task. The
// function's effect bits from FN_EFFECTS then rule out global access and extern calls without
// per-thread native storage. They also rule out parent task pool access, unsafe or I/O effects
// inside a parallel loop, and unsafe functions outside an unsafe block.
void check_spawn(int64_t n, const NodeList& nodes, const LocalsMap& locals) {
    const CheckerState& s = checker_state;
    const Node& node = nodes[size_t(n)];
    const std::string& f = node.name;
    // A bare image runs one thread on one processor and starts no others.
    if (mode_flags.TARGET_BARE == 1)
        check_fail("'spawn' needs threads, which this bare-metal target does not have" + in_fn());
    const FnRecord* fn = find_function(node.name_id);
    if (!fn) check_fail("cannot spawn '" + f + "': not a task function");
    if (fn->ref_mask != 0)
        check_fail("cannot spawn function '" + f + "': it takes a 'ref' parameter");
    // A nonzero node.value on the spawn node marks 'ref' on some argument. This is separate from
    // the callee's ref_mask test above.
    if (node.value != 0) check_fail("spawn arguments cannot use 'ref'");
    if (int64_t(node.kids.size()) != fn->param_count)
        check_fail("incorrect number of arguments to spawn '" + f + "'");
    // This runs after the count must already equal param_count, so a seven-parameter task function
    // called with seven arguments still fails here.
    if (node.kids.size() > 6) check_fail("spawn is limited to 6 arguments (fail-closed)");
    if (map_has(program_shape.FN_RETURNS_NOTHING, f))
        check_fail("spawn of '" + f + "' is not supported: the task function returns nothing (fail-closed)");
    int64_t rc = map_get(program_shape.FN_RETURN_CODE, f, int64_t(0));
    if (rc != TC_INT && rc != TC_BOOL && rc != TC_RUNE && rc != TC_STRING && rc != TC_BYTES)
        check_fail("spawn of '" + f + "' is not supported: the task result must be int or bytes (fail-closed)");
    for (size_t i = 0; i < node.kids.size(); i++) {
        // Indexing param_types by argument position relies on the count equality checked above.
        const std::string& pt = fn->param_types[i];
        if (!is_spawnable_type(pt))
            check_fail("spawn of '" + f + "' is not supported: parameter type '" + pt + "' (fail-closed)");
        int64_t a = node.kids[i];
        check_expr(a, nodes, locals);
        int64_t t = expr_type(a, nodes, locals);
        if (pt == "file") {
            if (t != TC_FILE) check_fail("spawn argument is not file for '" + f + "'");
            const Node& an = nodes[size_t(a)];
            // Only a named argument is moved. A file argument given by any other expression of
            // file type passes without a move being recorded.
            if (an.kind == NODE_NAME) {
                if (!map_has(locals, an.name) || is_ref_param(an.name))
                    check_fail("spawn can only move a local file handle");
                mark_moved(an.name);
            }
        } else if (pt == "bool" && t != TC_BOOL) {
            check_fail("spawn argument is not bool for '" + f + "'");
        } else if (pt == "string" && t != TC_STRING) {
            check_fail("spawn argument is not string for '" + f + "'");
        } else if (pt == "rune" && t != TC_RUNE) {
            check_fail("spawn argument is not rune for '" + f + "'");
        } else if ((pt == "int" || pt.empty()) && t != TC_INT && t != TC_BOOL) {
            check_fail("spawn argument is not int for '" + f + "'");
        }
    }
    // A function with no FN_EFFECTS entry gets 0, so none of the effect checks below fire for it.
    int64_t fx = map_get(s.FN_EFFECTS, f, int64_t(0));
    if (fx & EFFECT_GLOBAL) check_fail("task function '" + f + "' touches mutable global");
    // Extern calls pass when any one of the three conditions holds: pthread threads,
    // _beginthreadex threads or the macOS arm64 target.
    if ((fx & EFFECT_EXTERN) && program_shape.THREADS_VIA_PTHREAD != 1 && program_shape.WIN_BEGINTHREADEX != 1 &&
        mode_flags.TARGET_MACOS_ARM64 == 0)
        check_fail("spawn of '" + f +
                   "' is not supported: it calls an extern function without isolated native thread-local storage "
                   "(fail-closed)");
    // Unlike the other rules, this one stops through die with the veskc prefix rather than through
    // check_fail.
    if (fx & EFFECT_TASK) die("veskc: task function '" + f + "' cannot access the parent task pool");
    if (s.PARALLEL_DEPTH > 0 && (fx & EFFECT_UNSAFE))
        check_fail("spawning '" + f + "' inside a parallel loop may perform unsafe operations");
    if (s.PARALLEL_DEPTH > 0 && (fx & EFFECT_IO))
        check_fail("spawning '" + f + "' inside a parallel loop may perform file or exit effects");
    if (fn->is_unsafe == 1 && s.IN_UNSAFE == 0)
        check_fail("spawning unsafe function '" + f + "' requires an unsafe block");
}
