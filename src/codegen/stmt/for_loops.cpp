// for loops: counted ranges and for-in over Lists, Maps and strings.  Each
// keeps its counters in frame words, tests at the top and registers its
// labels, so break and continue work as in while.  The loop variable is
// bound for the body alone; an element, key or rune it holds is read, not
// owned.
#include "codegen/codegen.h"

#include "base/base.h"

namespace {

int64_t loop_word(GenContext& g, int64_t type_code) {
    int64_t base = g.slot_count;
    frame_reserve(g.slot_count, 1, "veskc: more than 512 local slots");
    return base * 1024 + type_code;
}

struct LoopLabels {
    Label top = 0;
    Label brk = 0;
    Label cont = 0;
};

LoopLabels open_loop(GenContext& g) {
    LoopLabels l{new_label(g.labels), new_label(g.labels), new_label(g.labels)};
    codegen_state.loops.push_back(LoopContext{l.brk, l.cont, int64_t(codegen_state.owned.size()),
                                              int64_t(codegen_state.arenas.size())});
    return l;
}

void close_loop(GenContext& g, const LoopLabels& l) {
    codegen_state.loops.pop_back();
    emit_jmp_label(g.code, g.fixups, l.top);
    place_label(g.code, g.labels, l.brk);
}

// X := X + 1.
void emit_step_index(GenContext& g, int64_t x) {
    emit_load_rax_var(g.code, x);
    emit_lir_movi(g.code, X86_RBX, 1, 0);
    emit_bytes(g.code, {0x48, 0x01, 0xD8});  // add rax, rbx
    emit_store_rax_var(g.code, x);
}

void gen_range_for(GenContext& g, int64_t stmt, std::string_view name) {
    int64_t i = loop_word(g, TC_INT);
    int64_t e = loop_word(g, TC_INT);
    gen_expr(g, kid(stmt, 0));
    emit_store_rax_var(g.code, i);
    gen_expr(g, kid(stmt, 1));
    emit_store_rax_var(g.code, e);
    bind_local(g, name, i);
    LoopLabels l = open_loop(g);
    place_label(g.code, g.labels, l.top);
    emit_load_rax_var(g.code, i);
    emit_lir_mov(g.code, X86_RBX, X86_RAX);
    emit_load_rax_var(g.code, e);
    emit_bytes(g.code, {0x48, 0x39, 0xC3});  // cmp rbx, rax
    emit_lir_jcc(g.code, g.fixups, CC_JGE, l.brk);
    gen_block(g, kid(stmt, 2));
    place_label(g.code, g.labels, l.cont);
    emit_load_rax_var(g.code, i);
    emit_bytes(g.code, {0x48, 0x83, 0xC0, 0x01});  // add rax, 1
    emit_store_rax_var(g.code, i);
    close_loop(g, l);
}

// rcx := the address of the iterated List's length word.
void emit_list_address(GenContext& g, int64_t stmt, int64_t x) {
    if (node_kind(x) == NODE_NAME)
        emit_var_storage_rcx(g.code, g.fixups, lookup_var_slot(g.locals, std::string(name_of(x))));
    else
        resolve_list_storage(g, stmt);
}

void gen_list_for(GenContext& g, int64_t stmt, std::string_view name, int64_t x) {
    if (node_kind(x) != NODE_NAME && node_kind(x) != NODE_FIELD)
        die("veskc: for-in over a List needs a List variable or a List field; bind a temporary with let first");
    if (node_kind(x) == NODE_NAME) lookup_var_slot(g.locals, std::string(name_of(x)));
    if (list_elem_words(x, g.nodes, g.locals) != 1)
        die("veskc: for-in over a List of multi-word elements is not supported yet");
    int64_t v = loop_word(g, list_operand_elem_code(g, x));
    int64_t ix = loop_word(g, TC_INT);
    int64_t b = loop_word(g, TC_INT);
    emit_list_address(g, stmt, x);
    emit_lir_memld8(g.code, X86_RAX, X86_RCX, -8);
    emit_store_rax_var(g.code, b);
    emit_lir_movi(g.code, X86_RAX, 0, 1);
    emit_store_rax_var(g.code, ix);
    bind_local(g, name, v);
    LoopLabels l = open_loop(g);
    place_label(g.code, g.labels, l.top);
    emit_load_rax_var(g.code, ix);
    emit_lir_mov(g.code, X86_RBX, X86_RAX);
    emit_list_address(g, stmt, x);
    // The block is read on every pass, so a push in the body that moves
    // the List to a larger block is seen at once.
    emit_lir_memld8(g.code, X86_RDX, X86_RCX, -8);
    emit_lir_memld(g.code, X86_RCX, X86_RCX, 0);
    emit_bytes(g.code, {0x48, 0x39, 0xCB});  // cmp rbx, rcx
    emit_lir_jcc(g.code, g.fixups, CC_JGE, l.brk);
    emit_lir_mov(g.code, X86_RAX, X86_RDX);
    emit_store_rax_var(g.code, b);
    emit_lir_mov(g.code, X86_RCX, X86_RAX);
    emit_load_rax_var(g.code, ix);
    emit_bytes(g.code, {0x48, 0x8D, 0x44, 0xC1, 0x08});  // lea rax, [rcx+rax*8+8]
    emit_lir_memld(g.code, X86_RAX, X86_RAX, 0);
    emit_store_rax_var(g.code, v);
    gen_block(g, kid(stmt, 1));
    place_label(g.code, g.labels, l.cont);
    emit_step_index(g, ix);
    close_loop(g, l);
}

void gen_map_for(GenContext& g, int64_t stmt, std::string_view name, int64_t x) {
    if (node_kind(x) != NODE_NAME) die("veskc: for-in over a Map needs a Map variable");
    int64_t ms = lookup_var_slot(g.locals, std::string(name_of(x)));
    int64_t k = loop_word(g, TC_STRING);
    int64_t ix = loop_word(g, TC_INT);
    emit_lir_movi(g.code, X86_RAX, 0, 1);
    emit_store_rax_var(g.code, ix);
    bind_local(g, name, k);
    LoopLabels l = open_loop(g);
    place_label(g.code, g.labels, l.top);
    emit_load_rax_var(g.code, ix);
    emit_lir_mov(g.code, X86_RBX, X86_RAX);
    emit_map_word(g, ms, X86_RCX);
    emit_lir_memld(g.code, X86_RDX, X86_RCX, 0);
    emit_bytes(g.code, {0x48, 0x39, 0xD3});  // cmp rbx, rdx
    emit_lir_jcc(g.code, g.fixups, CC_JGE, l.brk);
    emit_lir_mov(g.code, X86_RAX, X86_RBX);
    emit_bytes(g.code, {0x48, 0xC1, 0xE0, 0x04});  // shl rax, 4
    emit_lir_mov(g.code, X86_RDX, X86_RCX);
    emit_bytes(g.code, {0x48, 0x29, 0xC2});  // sub rdx, rax
    emit_lir_memld8(g.code, X86_RAX, X86_RDX, -8);
    emit_store_rax_var(g.code, k);
    gen_block(g, kid(stmt, 1));
    place_label(g.code, g.labels, l.cont);
    emit_step_index(g, ix);
    close_loop(g, l);
}

void gen_string_for(GenContext& g, int64_t stmt, std::string_view name, int64_t x) {
    int64_t r = loop_word(g, TC_RUNE);
    int64_t s = loop_word(g, TC_INT);
    int64_t ix = loop_word(g, TC_INT);
    int64_t n = loop_word(g, TC_INT);
    gen_expr(g, x);
    // A fresh string lives until the statement, the whole loop, is done.
    gen_string_temp(g, x);
    emit_store_rax_var(g.code, s);
    emit_lir_movi(g.code, X86_RAX, 0, 1);
    emit_store_rax_var(g.code, ix);
    bind_local(g, name, r);
    LoopLabels l = open_loop(g);
    place_label(g.code, g.labels, l.top);
    emit_load_rax_var(g.code, s);
    emit_lir_memld8(g.code, X86_RCX, X86_RAX, 8);
    emit_load_rax_var(g.code, ix);
    emit_lir_mov(g.code, X86_RBX, X86_RAX);
    emit_bytes(g.code, {0x48, 0x39, 0xCB});  // cmp rbx, rcx
    emit_lir_jcc(g.code, g.fixups, CC_JGE, l.brk);
    emit_load_rax_var(g.code, s);
    emit_lir_memld(g.code, X86_RAX, X86_RAX, 0);
    emit_lir_mov(g.code, X86_RDI, X86_RAX);
    emit_load_rax_var(g.code, ix);
    emit_lir_mov(g.code, X86_RSI, X86_RAX);
    emit_bytes(g.code, {0x48, 0x01, 0xF7});  // add rdi, rsi
    emit_lir_call(g.code, g.fixups, runtime_state.labels.utf8_decode);
    emit_store_rax_var(g.code, r);
    emit_lir_mov(g.code, X86_RAX, X86_RDX);
    emit_store_rax_var(g.code, n);
    gen_block(g, kid(stmt, 1));
    place_label(g.code, g.labels, l.cont);
    emit_load_rax_var(g.code, ix);
    emit_lir_mov(g.code, X86_RBX, X86_RAX);
    emit_load_rax_var(g.code, n);
    emit_bytes(g.code, {0x48, 0x01, 0xC3});  // add rbx, rax
    emit_lir_mov(g.code, X86_RAX, X86_RBX);
    emit_store_rax_var(g.code, ix);
    close_loop(g, l);
}

}  // namespace

void gen_for(GenContext& g, int64_t stmt) {
    std::string_view name = name_of(stmt);
    size_t undo = codegen_state.bind_undo.size();
    std::string key(name);
    name_scope_enter();
    name_bind(key);
    if (value_of(stmt) == FOR_COLLECTION) {
        int64_t x = kid(stmt, 0);
        int64_t t = expr_type_of(g, x);
        if (t == TC_LIST)
            gen_list_for(g, stmt, name, x);
        else if (t == TC_MAP)
            gen_map_for(g, stmt, name, x);
        else if (t == TC_STRING)
            gen_string_for(g, stmt, name, x);
        else if (t == TC_ARRAY)
            not_available("for-in over arrays");
        else
            die("veskc: for-in over a value iterates strings, arrays, Lists and Maps in this subset");
    } else {
        if (value_of(stmt) != FOR_RANGE) not_available("parallel for loops");
        gen_range_for(g, stmt, name);
    }
    name_scope_leave();
    // The loop variable is gone after the loop; an outer binding of its
    // name is visible again.
    std::vector<BindUndo>& log = codegen_state.bind_undo;
    while (log.size() > undo) {
        map_set(g.locals, log.back().name, log.back().old_slot);
        log.pop_back();
    }
}
