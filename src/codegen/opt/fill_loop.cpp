// The fill-loop idiom: `while i < n { b[i] = v; i = i + 1; }` over a `bytes`
// variable b of length n, with i bound once to a non-negative literal and v
// an integer literal, becomes 16-byte SSE2 stores of v and single-byte
// stores for the rest, leaving i at b's length as the loop would.
//
// The replacement starts at the literal, not at i's run-time value, so it
// is used only where i certainly holds the literal when the loop starts:
// the let of i is an earlier statement of the loop's own block (a loop
// reached again without that let is not replaced).  The names must denote
// the bindings the match read, as for the bounds analysis.  Targets whose
// code is translated from x86-64 afterwards lack pshufd and keep the loop.
#include "codegen/codegen.h"

#include "check/check.h"
#include "codegen/opt/opt.h"

// The let is a statement of the while's block that comes before it.
static bool let_precedes_loop(int64_t root, int64_t cond, int64_t let) {
    int64_t loop = parent_in(root, cond);
    int64_t block = loop < 0 ? -1 : parent_in(root, loop);
    if (block < 0 || node_kind(block) != NODE_BLOCK) return false;
    for (int64_t i = 0; i < kid_count(block) && kid(block, i) != loop; i++)
        if (kid(block, i) == let) return true;
    return false;
}

int64_t match_fill_loop(GenContext& g, int64_t cond, int64_t body, FillLoopOperands& operands) {
    int64_t root = codegen_state.CURRENT_BODY;
    if (program_tables.PROGRAM_USES_TASKS == 1) return 0;
    if (!checker_state.REDUCTION_VAR.empty()) return 0;
    if (root < 0) return 0;
    if (opt_state.loop_bounds.active == 1) return 0;
    if (mode_flags.TARGET_MACOS_ARM64) return 0;
    std::string_view i, n;
    int64_t islot = 0;
    if (!is_plain_counted_loop(g, root, cond, body, i, n, islot)) return 0;
    std::vector<int64_t> hits;
    std::vector<int64_t> n_lets;
    if (!is_never_changed(root, n, &n_lets)) return 0;
    expr_takes_address_of(root, i, hits);
    subtree_passes_var_by_ref(root, i, hits);
    if (!hits.empty()) return 0;
    std::vector<int64_t> starts;
    collect_assigned_int_literals(root, i, starts);
    if (starts.size() != 1 || starts[0] < 0 || starts[0] > 0x7FFFFFFF) return 0;
    std::vector<int64_t> bad;
    std::vector<int64_t> steps;
    std::vector<std::string> step_names;
    collect_var_steps(root, i, bad, steps, step_names);
    if (!bad.empty() || steps.size() != 1 || steps[0] != 1 || !step_names[0].empty()) return 0;
    if (!block_ends_with_assign_to(body, i)) return 0;
    if (node_kind(body) != NODE_BLOCK || kid_count(body) != 2) return 0;
    int64_t store = kid(body, 0);
    if (node_kind(store) != NODE_ELEM_ASSIGN || value_of(store) != 1 || kid_count(store) != 2) return 0;
    std::string_view b = name_of(store);
    int64_t index = kid(store, 0);
    if (node_kind(index) != NODE_NAME || name_of(index) != i) return 0;
    int64_t fill = is_int_literal_node(kid(store, 1));
    if (fill < 0) return 0;
    std::vector<int64_t> lets;
    collect_bytes_of_length(root, n, lets);
    int64_t b_let = -1;
    int64_t found = 0;
    for (int64_t let : lets)
        if (name_of(let) == b) b_let = let, found++;
    if (found != 1) return 0;
    if (!is_never_changed(root, b, nullptr)) return 0;
    int64_t bslot = lookup_var_slot(g.locals, std::string(b));
    if (is_global_slot(bslot) || is_indirect_slot(bslot) || is_r13_slot(bslot) || type_base(bslot) != TC_BYTES)
        return 0;
    // The bindings the match read are the ones the loop uses, and i holds
    // its literal when the loop starts.
    std::vector<int64_t> i_lets;
    subtree_lets_var(root, i, i_lets);
    if (i_lets.size() != 1 || !let_precedes_loop(root, cond, i_lets[0])) return 0;
    int64_t n_binding = loop_bound_binding(root, cond, n, n_lets);
    if (n_binding == BINDING_OTHER || !bytes_let_matches(root, cond, b_let, n_binding, n)) return 0;
    operands = {frame_slot_offset(bslot), frame_slot_offset(islot), fill, starts[0]};
    return 1;
}

void emit_fill_loop(GenContext& g, const FillLoopOperands& operands) {
    ByteBuf& code = g.code;
    int64_t d_b = operands[0];
    int64_t d_i = operands[1];
    int64_t v = operands[2];
    int64_t s = operands[3];
    Label done = new_label(g.labels);
    Label vector_loop = new_label(g.labels);
    Label vector_end = new_label(g.labels);
    Label byte_loop = new_label(g.labels);
    emit_lir_push(code, X86_RAX);
    emit_lir_push(code, X86_RCX);
    emit_lir_push(code, X86_RDX);
    emit_lir_push(code, X86_RDI);
    emit_frame_addr_rcx(code, d_b);
    emit_lir_memld(code, X86_RAX, X86_RCX, 0);  // b's length
    emit_bytes(code, {0x48, 0x85, 0xC0});        // test rax, rax
    emit_lir_jcc(code, g.fixups, CC_JLE, done);
    emit_lir_memld(code, X86_RDI, X86_RCX, -8);  // b's data
    emit_bytes(code, {0x48, 0x81, 0xC7});        // add rdi, imm32
    emit_u32(code, s);
    emit_lir_mov(code, X86_RDX, X86_RAX);
    emit_bytes(code, {0x48, 0x81, 0xEA});  // sub rdx, imm32: the byte count
    emit_u32(code, s);
    emit_lir_jcc(code, g.fixups, CC_JLE, done);
    emit_lir_memst(code, X86_RAX, X86_RBP, d_i);  // i := b's length
    emit_lir_mov(code, X86_RCX, X86_RDI);
    emit_bytes(code, {0x48, 0x01, 0xD1});  // add rcx, rdx: the end address
    emit_u8(code, 0xB8);                   // mov eax, imm32: v in every byte
    emit_u32(code, v * 0x01010101);
    emit_bytes(code, {0x66, 0x0F, 0x6E, 0xD0});        // movd xmm2, eax
    emit_bytes(code, {0x66, 0x0F, 0x70, 0xD2, 0x00});  // pshufd xmm2, xmm2, 0
    emit_lir_mov(code, X86_RAX, X86_RDX);
    emit_bytes(code, {0x48, 0x83, 0xE0, 0xF0});  // and rax, -16
    emit_bytes(code, {0x48, 0x01, 0xF8});        // add rax, rdi: end of the whole 16-byte blocks
    emit_bytes(code, {0x48, 0x39, 0xC7});        // cmp rdi, rax
    emit_lir_jcc(code, g.fixups, CC_JAE, vector_end);
    place_label(code, g.labels, vector_loop);
    emit_bytes(code, {0xF3, 0x0F, 0x7F, 0x17});  // movdqu [rdi], xmm2
    emit_bytes(code, {0x48, 0x83, 0xC7, 0x10});  // add rdi, 16
    emit_bytes(code, {0x48, 0x39, 0xC7});        // cmp rdi, rax
    emit_lir_jcc(code, g.fixups, CC_JB, vector_loop);
    place_label(code, g.labels, vector_end);
    emit_bytes(code, {0x48, 0x39, 0xCF});  // cmp rdi, rcx
    emit_lir_jcc(code, g.fixups, CC_JAE, done);
    place_label(code, g.labels, byte_loop);
    emit_bytes(code, {0xC6, 0x07, uint8_t(v)});  // mov byte [rdi], v
    emit_bytes(code, {0x48, 0x83, 0xC7, 0x01});  // add rdi, 1
    emit_bytes(code, {0x48, 0x39, 0xCF});        // cmp rdi, rcx
    emit_lir_jcc(code, g.fixups, CC_JB, byte_loop);
    place_label(code, g.labels, done);
    emit_lir_pop(code, X86_RDI);
    emit_lir_pop(code, X86_RDX);
    emit_lir_pop(code, X86_RCX);
    emit_lir_pop(code, X86_RAX);
}
