// Inline expansion of the `opt` mode: a call of a candidate function is
// replaced by the callee's body, generated into the caller's frame.  The
// arguments go to fresh frame slots that the body knows by the parameter
// names; the body sees the globals and its parameters but no variable of the
// caller, and every `return` jumps to an exit label after the body with its
// value in rax, where a call would have left it.
#include "codegen/codegen.h"

#include "codegen/opt/opt.h"

int64_t inline_decision(GenContext& g, int64_t call) {
    if (!mode_flags.MODE_OPT) return 0;
    if (node_kind(call) != NODE_CALL || value_of(call) != 0) return 0;
    if (expr_type_of(g, call) != TC_INT) return 0;
    const InlineCandidate* c = map_find(opt_state.inline_candidates, std::string(name_of(call)));
    if (!c || c->inlinable != 1) return 0;
    int64_t argc = kid_count(call);
    if (argc != c->arity) return 0;
    if (c->expansions >= INLINE_MAX_EXPANSIONS) return 0;
    if (g.slot_count + argc + c->cost + 1 >= FRAME_SLOT_LIMIT) return 0;
    return argc;
}

void emit_inlined_call(GenContext& g, int64_t call, int64_t argc) {
    CodegenState& cs = codegen_state;
    OptState& os = opt_state;
    std::string name(name_of(call));
    InlineCandidate* c = map_find(os.inline_candidates, name);
    int64_t body = c->body;
    int64_t first = c->first_param;
    int64_t base = g.slot_count;
    g.slot_count = base + argc;
    if (g.slot_count > cs.FRAME_HIGH_WATER) cs.FRAME_HIGH_WATER = g.slot_count;

    // The body's own names: the globals, then its parameters over them.
    LocalsMap callee;
    for (const std::string& global : program_tables.GLOBAL_NAMES)
        map_set(callee, global, map_get(program_tables.GLOBAL_SLOT, global, int64_t(0)));
    for (int64_t i = 0; i < argc; i++) {
        // The parameter slots lie below every slot an argument's own code
        // takes, so a later argument never overwrites an earlier one.
        gen_expr(g, kid(call, i));
        int64_t slot = (base + i) * 1024 + TC_INT;
        emit_store_rax_var(g.code, slot);
        map_set(callee, os.INLINE_PARAM_NAMES[size_t(first + i)], slot);
    }
    g.slot_count = base + argc;
    name_tables.TYPE_EPOCH++;

    Label exit = new_label(g.labels);
    Label saved_return = cs.RETURN_LABEL;
    int64_t saved_code = cs.CURRENT_RETURN_CODE;
    int64_t saved_narrow = cs.CURRENT_RETURN_NARROW;
    int64_t saved_body = cs.CURRENT_BODY;
    cs.RETURN_LABEL = exit;
    cs.CURRENT_RETURN_CODE = TC_INT;
    cs.CURRENT_RETURN_NARROW = 0;
    c->expansions += 1;
    cs.CURRENT_BODY = body;
    os.INLINE_DEPTH += 1;
    GenContext inner = make_context(g.code, g.nodes, callee, g.labels, g.fixups, g.fn_labels, g.print_int_label,
                                    g.slot_count);
    gen_block(inner, body);
    os.INLINE_DEPTH -= 1;
    cs.CURRENT_BODY = saved_body;
    emit_bytes(g.code, {0x48, 0x31, 0xC0});  // xor rax, rax: a body that falls off its end gives 0
    place_label(g.code, g.labels, exit);
    cs.RETURN_LABEL = saved_return;
    cs.CURRENT_RETURN_CODE = saved_code;
    cs.CURRENT_RETURN_NARROW = saved_narrow;
    name_tables.TYPE_EPOCH++;
}

// `return` inside an expanded body: its value into rax and a jump to the
// expansion's exit; the body holds only int and bool values, so nothing is
// dropped or rewound.
void gen_inline_return(GenContext& g, int64_t stmt) {
    if (kid_count(stmt) > 0)
        gen_expr(g, kid(stmt, 0));
    else
        emit_bytes(g.code, {0x48, 0x31, 0xC0});  // xor rax, rax
    emit_jmp_label(g.code, g.fixups, codegen_state.RETURN_LABEL);
}
