// if, while, break and continue.  A while tests its condition at the bottom;
// a simple counting loop keeps its variable in r13 and its bound in r12.
#include "codegen/codegen.h"

#include <string>

#include "base/base.h"

void gen_if(GenContext& g, int64_t stmt) {
    int64_t cond = kid(stmt, 0);
    if (expr_type_of(g, cond) != TC_BOOL) die("veskc: if condition requires bool");
    Label lelse = new_label(g.labels);
    Label lend = new_label(g.labels);
    int64_t saved = g.slot_count;
    bool marked = gen_open_arena(g, cond, false);
    gen_branch_if_false(g, cond, lelse);
    gen_block(g, kid(stmt, 1));
    if (kid_count(stmt) > 2) {
        emit_jmp_label(g.code, g.fixups, lend);
        place_label(g.code, g.labels, lelse);
        gen_stmt_scoped(g, kid(stmt, 2));
    } else {
        place_label(g.code, g.labels, lelse);
    }
    place_label(g.code, g.labels, lend);
    // Both branches ran with the condition's allocations alive.
    if (marked) gen_close_arena(g);
    g.slot_count = saved;
}

static int64_t subtree_has_complex_node(int64_t n) {
    switch (node_kind(n)) {
    case NODE_CALL: case NODE_SPAWN: case NODE_RETURN: case NODE_BREAK: case NODE_CONTINUE: case NODE_TRY:
    case NODE_MATCH: case NODE_PRINT: case NODE_BYTES: case NODE_LIST_NEW: case NODE_BUF_NEW: case NODE_MAP_NEW:
    case NODE_BUFFER: case NODE_STRUCT_LIT: case NODE_VARIANT: case NODE_UNSAFE:
        return 1;
    case NODE_FOR:
        if (value_of(n) != FOR_COLLECTION) return 1;
        break;
    default: break;
    }
    for (int64_t i = 0; i < kid_count(n); i++)
        if (subtree_has_complex_node(kid(n, i))) return 1;
    return 0;
}

// Whether some node of kind `kind` in the subtree at n has a NODE_NAME first
// child naming `name`.  Names are interned, so ids compare the texts; the
// walk keeps its own stack and reads the node arrays directly.
static int64_t subtree_has_named_kid(int64_t n, NodeKind kind, NameId name) {
    const NodeList& l = program_tables.nodes;
    std::vector<uint32_t> todo{uint32_t(n)};
    while (!todo.empty()) {
        uint32_t i = todo.back();
        todo.pop_back();
        const NodeRec& r = l.recs[i];
        uint32_t end = i + 1 < l.recs.size() ? l.recs[i + 1].kid_start : uint32_t(l.kid_index.size());
        if (r.kind == kind && end > r.kid_start) {
            const NodeRec& first = l.recs[l.kid_index[r.kid_start]];
            if (first.kind == NODE_NAME && first.name == name) return 1;
        }
        todo.insert(todo.end(), l.kid_index.begin() + r.kid_start, l.kid_index.begin() + end);
    }
    return 0;
}

static int64_t subtree_assigns_var(int64_t n, NameId name) { return subtree_has_named_kid(n, NODE_ASSIGN, name); }

int64_t subtree_assigns_var(int64_t n, std::string_view name) {
    if (node_kind(n) == NODE_ASSIGN && kid_count(n) >= 1 && node_kind(kid(n, 0)) == NODE_NAME &&
        name_of(kid(n, 0)) == name)
        return 1;
    for (int64_t i = 0; i < kid_count(n); i++)
        if (subtree_assigns_var(kid(n, i), name)) return 1;
    return 0;
}

// 1 when the variable's address is taken anywhere in the subtree; no
// subtree at all counts as taking every address.
static int64_t stmt_flag_scan(int64_t n, std::string_view name) {
    if (n < 0) return 1;
    std::vector<int64_t> hits;
    expr_takes_address_of(n, name, hits);
    return hits.empty() ? 0 : 1;
}

int64_t local_slot_of(GenContext& g, int64_t n) {
    if (node_kind(n) != NODE_NAME) return -1;
    const int64_t* s = map_find(g.locals, std::string(name_of(n)));
    if (!s || is_indirect_slot(*s) || is_global_slot(*s) || is_r13_slot(*s) || type_base(*s) != TC_INT) return -1;
    return *s;
}

static void select_register_cache(GenContext& g, int64_t cond, int64_t body, int64_t& r13slot, int64_t& r12slot) {
    r13slot = -1;
    r12slot = -1;
    if (codegen_state.reg_cache.on == 1 || program_tables.PROGRAM_USES_TASKS) return;
    if (node_kind(cond) != NODE_BINARY || op_of(cond) < BIN_LT || op_of(cond) > BIN_GE) return;
    if (subtree_has_complex_node(body)) return;
    int64_t l = kid(cond, 0);
    int64_t r = kid(cond, 1);
    int64_t ls = local_slot_of(g, l);
    if (ls < 0 || !subtree_assigns_var(body, name_id(l)) || stmt_flag_scan(codegen_state.CURRENT_BODY, name_of(l)))
        return;
    if (node_kind(r) == NODE_NAME) {
        if (subtree_assigns_var(body, name_id(r))) return;
        r13slot = ls;
        int64_t rs = local_slot_of(g, r);
        if (rs >= 0 && rs != ls && !stmt_flag_scan(codegen_state.CURRENT_BODY, name_of(r))) r12slot = rs;
    } else if (node_kind(r) == NODE_INT && value_of(r) >= -0x80000000LL && value_of(r) <= 0x7FFFFFFFLL) {
        r13slot = ls;
    }
}

void gen_while(GenContext& g, int64_t stmt) {
    int64_t cond = kid(stmt, 0);
    int64_t body = kid(stmt, 1);
    if (expr_type_of(g, cond) != TC_BOOL) die("veskc: while condition requires bool");
    FillLoopOperands fill;
    if (match_fill_loop(g, cond, body, fill)) return emit_fill_loop(g, fill);
    Label ltop = new_label(g.labels);
    Label lcont = new_label(g.labels);
    Label lbreak = new_label(g.labels);
    int64_t saved = g.slot_count;
    int64_t owned_depth = int64_t(codegen_state.owned.size());
    bool marked = gen_open_arena(g, cond, false);
    ArenaMark cond_mark = marked ? codegen_state.arenas.back() : ArenaMark{};
    codegen_state.loops.push_back(LoopContext{lbreak, lcont, owned_depth, int64_t(codegen_state.arenas.size())});
    // Tasks a pass of the body spawns are joined at its end; those from
    // before the loop stay for an outer join.
    int64_t task_mark = program_tables.PROGRAM_USES_TASKS ? gen_task_mark(g) : -1;
    int64_t r13slot;
    int64_t r12slot;
    select_register_cache(g, cond, body, r13slot, r12slot);
    if (r13slot >= 0) {
        emit_bytes(g.code, {0x4C, 0x8B, 0xAD});  // mov r13, [rbp+d32]
        emit_u32(g.code, frame_slot_offset(r13slot));
        if (r12slot >= 0) {
            emit_bytes(g.code, {0x4C, 0x8B, 0xA5});  // mov r12, [rbp+d32]
            emit_u32(g.code, frame_slot_offset(r12slot));
        }
        codegen_state.reg_cache = LoopRegCache{1, r13slot, r12slot};
    }
    emit_jmp_label(g.code, g.fixups, lcont);
    place_label(g.code, g.labels, ltop);
    // Each iteration starts by giving back what the last condition test took.
    if (marked) gen_arena_rewind(g, cond_mark.cur_disp, cond_mark.epoch_disp);
    bool bounded = !program_tables.PROGRAM_USES_TASKS && checker_state.REDUCTION_VAR.empty() &&
                   analyse_loop_bounds(g, cond, body);
    gen_block(g, body);
    if (task_mark >= 0) gen_join_since_mark(g, task_mark);
    if (bounded) opt_state.loop_bounds.active = 0;
    codegen_state.loops.pop_back();
    if (marked) codegen_state.arenas.pop_back();
    place_label(g.code, g.labels, lcont);
    gen_branch_if_true(g, cond, ltop);
    if (r13slot >= 0) {
        codegen_state.reg_cache.on = 0;
        emit_bytes(g.code, {0x4C, 0x89, 0xAD});  // mov [rbp+d32], r13
        emit_u32(g.code, frame_slot_offset(r13slot));
    }
    place_label(g.code, g.labels, lbreak);
    if (task_mark >= 0) gen_join_since_mark(g, task_mark);
    g.slot_count = saved;
}

void gen_break_continue(GenContext& g, int64_t stmt) {
    if (codegen_state.loops.empty()) {
        die("veskc: break/continue outside loop");
    }
    const LoopContext& loop = codegen_state.loops.back();
    gen_drop_locals_except(g, loop.owned_depth, -1);
    gen_arena_unwind_to(g, loop.arena_depth);
    emit_jmp_label(g.code, g.fixups, node_kind(stmt) == NODE_BREAK ? loop.break_label : loop.continue_label);
}
