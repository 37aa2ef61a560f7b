// The checker driver: per-function facts, extern declarations, then every
// program function's body.
#include "check/check.h"

#include "base/base.h"

// Shared checker state; check_function resets its per-function parts before each body, and the two
// fact passes fill FN_EFFECTS before any body is checked.
CheckerState checker_state;

// A function counts as extern when its name has an entry in EXTERN_LIBS; no extern body is ever
// walked by the fact passes below.
static bool is_extern(const FnRecord& fn) { return map_has(program_tables.EXTERN_LIBS, fn.name); }

// Bit k of the ref mask marks parameter k as ref, so mask 5 (binary 101) marks parameters 0 and 2;
// k of 63 or more reads as not ref, which keeps the shift inside the 64-bit value.
static bool ref_bit(int64_t mask, int64_t k) { return k < 63 && ((mask >> k) & 1) != 0; }

// The position of name's value in m, or -1.
static int64_t value_position(const NameMap<int64_t>& m, const std::string& name) {
    // The position indexes m.values directly, so the fixpoint loops can read and write masks
    // without repeated name lookups.
    auto it = m.index.find(name);
    return it == m.index.end() ? -1 : int64_t(it->second);
}

// One position per name, in the same order, with -1 for names that have no entry, such as
// builtins.
static std::vector<int64_t> value_positions(const NameMap<int64_t>& m, const std::vector<NameId>& names) {
    std::vector<int64_t> out;
    out.reserve(names.size());
    for (NameId n : names) out.push_back(value_position(m, name_text(n)));
    return out;
}

// Gauss-Seidel passes: a function sees what earlier functions stored in the
// same pass.  Masks only gain bits through callees, so the passes reach the
// least fixpoint within N + 1.  Each body is walked once; the passes combine
// its own mask with its callees' current masks.
static void effects_fixpoint() {
    const std::vector<FnRecord>& fns = program_tables.functions;
    NameMap<int64_t>& fx = checker_state.FN_EFFECTS;
    // Every function starts at mask 0 so each name has a position below, and the passes climb from
    // the empty mask toward the least fixpoint.
    for (const FnRecord& fn : fns) map_set(fx, fn.name, int64_t(0));
    std::vector<int64_t> own(fns.size(), 0);
    std::vector<std::vector<int64_t>> callees(fns.size());
    std::vector<int64_t> at(fns.size());
    for (size_t f = 0; f < fns.size(); f++) {
        at[f] = value_position(fx, fns[f].name);
        // Externs keep own mask 0 and no callees, so their stored mask stays 0.
        if (is_extern(fns[f])) continue;
        BodyEffects e = body_effects(fns[f].body, program_tables.nodes);
        own[f] = e.own;
        callees[f] = value_positions(fx, e.callees);
    }
    bool changed = true;
    for (size_t passes = 0; changed && passes <= fns.size(); passes++) {
        changed = false;
        for (size_t f = 0; f < fns.size(); f++) {
            int64_t mask = own[f];
            // A position of -1 is a call to something that is not a program function and adds
            // nothing here.
            for (int64_t c : callees[f])
                if (c >= 0) mask |= fx.values[size_t(c)];
            // Example: a calls b, b's own mask is EFFECT_IO, a comes first: pass 1 gives a 0 and b
            // IO, pass 2 gives a IO, pass 3 changes nothing and ends the loop.
            if (mask != fx.values[size_t(at[f])]) {
                fx.values[size_t(at[f])] = mask;
                changed = true;
            }
        }
    }
}

static void allocation_facts() {
    const std::vector<FnRecord>& fns = program_tables.functions;
    NameMap<int64_t>& may = name_tables.FN_MAY_ALLOCATE;
    for (const FnRecord& fn : fns) {
        map_set(may, fn.name, int64_t(0));
        // FN_BYTES_BY_VALUE is 1 when a non-extern function has at least one bytes parameter whose
        // ref bit is clear.
        int64_t by_value = 0;
        if (!is_extern(fn)) {
            int64_t mask = fn.ref_mask;
            for (size_t k = 0; k < fn.param_types.size(); k++)
                if (fn.param_types[k] == "bytes" && !ref_bit(mask, int64_t(k))) by_value = 1;
        }
        map_set(name_tables.FN_BYTES_BY_VALUE, fn.name, by_value);
    }
    // always[f] is 1 when the body allocates by itself; callees can only raise a function's value
    // from 0 to 1, so the same N + 1 bound on passes holds.
    std::vector<uint8_t> always(fns.size(), 0);
    std::vector<std::vector<int64_t>> callees(fns.size());
    std::vector<int64_t> at(fns.size());
    for (size_t f = 0; f < fns.size(); f++) {
        at[f] = value_position(may, fns[f].name);
        if (is_extern(fns[f])) continue;
        BodyAllocation a = body_allocation(fns[f].body, program_tables.nodes);
        always[f] = a.always ? 1 : 0;
        callees[f] = value_positions(may, a.callees);
    }
    bool changed = true;
    for (size_t passes = 0; changed && passes <= fns.size(); passes++) {
        changed = false;
        for (size_t f = 0; f < fns.size(); f++) {
            int64_t v = always[f];
            // The scan stops at the first callee already marked as possibly allocating.
            for (size_t k = 0; v == 0 && k < callees[f].size(); k++)
                if (may.values[size_t(callees[f][k])] != 0) v = 1;
            if (v != may.values[size_t(at[f])]) {
                may.values[size_t(at[f])] = v;
                changed = true;
            }
        }
    }
    // FN_ALLOC_DIRECT records the body's own push allocation test, apart from the transitive
    // FN_MAY_ALLOCATE; externs get 0.
    for (const FnRecord& fn : fns)
        map_set(name_tables.FN_ALLOC_DIRECT, fn.name,
                is_extern(fn) ? int64_t(0) : expr_may_allocate_push(fn.body, program_tables.nodes));
}

// Words per List element: a record's size, one word for every other element.
int64_t list_elem_words_of(const std::string& e) {
    // Example: List<int> takes one word per element, while a List of a record takes that record's
    // struct_size_words.
    if (map_has(record_tables.RECORD_NAMES, e)) return struct_size_words(struct_index(e));
    return 1;
}

static bool extern_scalar_type(const std::string& t) { return t == "int" || t == "bool" || is_ptr_type(t); }

// Extern calls take at most six arguments, each int, bool or a pointer type and never ref; an
// empty return type means no result and passes.
static void check_extern(const FnRecord& fn) {
    if (fn.param_types.size() > 6) check_fail("extern supports at most six integer/pointer arguments");
    int64_t mask = fn.ref_mask;
    for (size_t k = 0; k < fn.param_types.size(); k++) {
        if (!extern_scalar_type(fn.param_types[k]))
            check_fail("unsupported extern parameter type '" + fn.param_types[k] + "' in '" + fn.name + "'");
        if (ref_bit(mask, int64_t(k))) check_fail("extern parameters cannot use ref");
    }
    if (!fn.return_type.empty() && !extern_scalar_type(fn.return_type))
        check_fail("unsupported extern return type '" + fn.return_type + "' in '" + fn.name + "'");
}

static void check_function(const FnRecord& fn) {
    CheckerState& s = checker_state;
    const ProgramTables& p = program_tables;
    LocalsMap locals;
    s.CUR_FN_NAME = fn.name;
    s.SCOPE_ID = 0;
    s.SCOPE_STACK.clear();
    // The journal length is saved so rollback_moves(mark) at the end undoes this body's moves and
    // the next function starts from the same journal.
    size_t mark = s.MOVE_JOURNAL.size();
    s.MOVE_KEY_LOG.clear();
    s.LOOP_DEPTH = 0;
    s.PARALLEL_DEPTH = 0;
    s.IN_UNSAFE = fn.is_unsafe == 1 ? 1 : 0;
    s.PARALLEL_INDEX_VAR.clear();
    s.CURRENT_RETURN_CODE = type_code(fn.return_type);
    name_tables_begin_function(fn.name);
    // Depths follow bindings: what an earlier function declared is gone.
    s.DECL_PARALLEL_DEPTH.clear();
    // Globals are bound as locals with their GLOBAL_SLOT value (0 when absent) at parallel depth
    // 0, so names in the body resolve to them.
    for (const std::string& g : p.GLOBAL_NAMES) {
        map_set(locals, g, map_get(p.GLOBAL_SLOT, g, int64_t(0)));
        s.DECL_PARALLEL_DEPTH[g] = 0;
    }
    int64_t refmask = fn.ref_mask;
    for (size_t k = 0; k < fn.param_names.size(); k++) {
        const std::string& name = fn.param_names[k];
        const std::string& t = fn.param_types[k];
        bind_local(locals, name, type_code_of_name(t));
        if (is_ptr_type(t)) name_set(name_tables.PTR_ELEM_KIND, name, check_ptr_elem_type(t));
        // The key carries the function name, so equal parameter names of different functions stay
        // apart.
        if (ref_bit(refmask, int64_t(k))) s.REF_PARAMS.insert(fn.name + "#" + name);
        if (is_list_type(t)) {
            std::string e(list_elem_text(t));
            if (is_resource_name(e)) check_fail("a List of user resources is not supported in '" + fn.name + "'");
            list_var_enter(name, t);
            name_set(name_tables.LIST_ELEM_CODE, name, type_code(e));
            name_set(name_tables.LIST_ELEM_WORDS, name, list_elem_words_of(e));
        }
        if (t == "bytes" && ref_bit(refmask, int64_t(k))) map_set(name_tables.REF_BYTES_PARAMS, fn.name + "." + name, int64_t(1));
    }
    // Order: the body is checked first, then resource parameters, then the every-path return rule;
    // any failure stops the checker.
    check_stmt(fn.body, p.nodes, locals);
    check_resource_params(fn, refmask, p.nodes);
    if (!fn.return_type.empty() && !body_always_returns(fn.body, p.nodes))
        check_fail("'" + fn.name + "' declares -> " + fn.return_type + " but does not return on every path");
    rollback_moves(mark);
}

static void check_functions() {
    // MEMO_SHALLOW is true only while function bodies are checked and is cleared again after the
    // loop.
    name_tables.MEMO_SHALLOW = true;
    for (const FnRecord& fn : program_tables.functions) {
        if (is_extern(fn))
            check_extern(fn);
        else
            check_function(fn);
    }
    name_tables.MEMO_SHALLOW = false;
}

void check_program() {
    // The effect and allocation facts of all functions are computed before any body is checked, so
    // a call checked in one body sees the final facts of callees defined later.
    effects_fixpoint();
    allocation_facts();
    run_with_tree_stack(check_functions);
}
