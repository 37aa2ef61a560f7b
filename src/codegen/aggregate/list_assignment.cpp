// Assignment of a List value into two words that already own a List: a
// local, a global, a ref parameter or a List field of a struct variable.
// The new List is complete before the old one is freed; a List a call hands
// back moves in as it is, any other value is first built in two frame words.
#include "codegen/codegen.h"

#include "base/base.h"

// rdi := the target's storage plus disp.
static void emit_target_rdi(GenContext& g, int64_t slot, int64_t disp) {
    emit_var_storage_rdi(g.code, g.fixups, slot);
    if (disp != 0) emit_lir_lea(g.code, X86_RDI, X86_RDI, disp);
}

static void emit_list_runtime_call(GenContext& g, Label routine) {
    emit_lir_movi(g.code, X86_RSI, DROP_LIST, 0);
    emit_lir_call(g.code, g.fixups, routine);
}

void emit_list_copy(GenContext& g, const std::string& list_type, RecordPlace dst) {
    std::string elem = list_type.substr(5, list_type.size() - 6);
    int64_t s = record_of_type(elem);
    if (s > 0 && record_needs_drop(s)) not_available("copies of Lists whose elements own strings or Lists");
    emit_lir_lea(g.code, X86_RDI, dst.base, dst.disp);
    emit_lir_movi(g.code, X86_RDX, 8 * elem_words(elem), 0);
    emit_lir_call(g.code, g.fixups, runtime_state.labels.list_copy);
}

void gen_list_copy_from(GenContext& g, int64_t v, const std::string& list_type, RecordPlace dst) {
    if (node_kind(v) == NODE_NAME) {
        emit_var_storage_rcx(g.code, g.fixups, lookup_var_slot(g.locals, std::string(name_of(v))));
        emit_lir_mov(g.code, X86_RSI, X86_RCX);
    } else if (node_kind(v) == NODE_FIELD && !record_expr_is_handed_over(g, kid(v, 0))) {
        gen_expr(g, v);
        emit_lir_mov(g.code, X86_RSI, X86_RAX);
    } else {
        die("veskc: List value only from List[...](), variable, field or call");
    }
    emit_list_copy(g, list_type, dst);
}

void gen_assign_via_temp(GenContext& g, int64_t value, int64_t slot, int64_t disp, const std::string& list_type) {
    const RuntimeLabels& rt = runtime_state.labels;
    int64_t k = node_kind(value);
    if ((k == NODE_CALL && name_of(value) != "args" && find_function(std::string(name_of(value)))) || k == NODE_TRY) {
        // rax: the length word of the handed-back List, its block pointer below.
        gen_expr(g, value);
        emit_lir_push(g.code, X86_RAX);
        emit_target_rdi(g, slot, disp);
        emit_list_runtime_call(g, rt.free_by_kind);
        emit_lir_pop(g.code, X86_RAX);
        emit_var_storage_rcx(g.code, g.fixups, slot);
        emit_lir_memld32(g.code, X86_RDX, X86_RAX, 0);
        emit_lir_memst32(g.code, X86_RDX, X86_RCX, disp);
        emit_lir_memld32(g.code, X86_RDX, X86_RAX, -8);
        emit_lir_memst32(g.code, X86_RDX, X86_RCX, disp - 8);
        emit_lir_movi(g.code, X86_RDX, 0, 0);
        emit_lir_memst32(g.code, X86_RDX, X86_RAX, 0);
        emit_lir_memst32(g.code, X86_RDX, X86_RAX, -8);
        return;
    }
    int64_t temp = g.slot_count * 1024 + TC_LIST;
    frame_reserve(g.slot_count, 2, "veskc: assignment temporary does not fit in the frame");
    int64_t d = frame_slot_offset(temp);
    if (k == NODE_LIST_NEW) {
        emit_bytes(g.code, {0x48, 0x31, 0xC0});  // xor rax, rax
        emit_frame_store_rax(g.code, d);
        emit_frame_store_rax(g.code, d - 8);
    } else {
        gen_list_copy_from(g, value, list_type, RecordPlace{X86_RBP, d});
    }
    emit_target_rdi(g, slot, disp);
    emit_list_runtime_call(g, rt.free_by_kind);
    emit_var_storage_rcx(g.code, g.fixups, slot);
    emit_lir_movi(g.code, X86_RDX, 0, 0);
    for (int64_t w = 0; w < 2; w++) {
        emit_lir_memld32(g.code, X86_RAX, X86_RBP, d - 8 * w);
        emit_lir_memst32(g.code, X86_RAX, X86_RCX, disp - 8 * w);
        emit_lir_memst32(g.code, X86_RDX, X86_RBP, d - 8 * w);
    }
    emit_target_rdi(g, slot, disp);
    emit_list_runtime_call(g, rt.account_object);
}
