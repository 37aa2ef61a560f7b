// Owned locals and their drops, pending temporaries, and frame words.  The
// generator knows at compile time which frame slots own a value and emits
// the drops at every exit of the owning scope; nothing is collected.
#include "codegen/codegen.h"

#include "base/base.h"

void frame_reserve(int64_t& slot_count, int64_t words, const char* message) {
    slot_count += words;
    if (slot_count > codegen_state.FRAME_HIGH_WATER) codegen_state.FRAME_HIGH_WATER = slot_count;
    if (slot_count > FRAME_SLOT_LIMIT) die(message);
}

void gen_drop_local(GenContext& g, int64_t slot, int64_t kind) {
    if (kind == DROP_STRING) {
        emit_frame_addr_rdi(g.code, slot_disp_any(slot));
        emit_lir_call(g.code, g.fixups, runtime_state.labels.release);
        return;
    }
    if (kind >= DROP_RECORD_BASE) return gen_drop_record_local(g, slot, kind);
    if (kind == DROP_LIST || kind == DROP_MAP) return gen_drop_container(g, slot, kind);
    if (kind >= DROP_BYTES && kind <= DROP_FILE) {
        emit_var_storage_rdi(g.code, g.fixups, slot);
        emit_lir_movi(g.code, X86_RSI, kind, 0);
        emit_lir_call(g.code, g.fixups, runtime_state.labels.free_by_kind);
        return;
    }
    die("veskc: internal: no drop for this owned value");
}

void gen_pop_locals_to(GenContext& g, int64_t depth) {
    std::vector<OwnedLocal>& owned = codegen_state.owned;
    while (int64_t(owned.size()) > depth) {
        OwnedLocal top = owned.back();
        owned.pop_back();
        gen_drop_local(g, top.slot, top.kind);
    }
}

void gen_drop_locals_except(GenContext& g, int64_t depth, int64_t keep) {
    const std::vector<OwnedLocal>& owned = codegen_state.owned;
    for (int64_t i = int64_t(owned.size()) - 1; i >= depth; i--)
        if (owned[size_t(i)].slot != keep) gen_drop_local(g, owned[size_t(i)].slot, owned[size_t(i)].kind);
}

// Temporaries above depth are released newest first with rax kept; remove
// takes them off the stack (the statement end), else they stay for the
// fall-through path (a return).
void gen_release_temps(GenContext& g, int64_t depth, bool remove) {
    std::vector<PendingTemp>& temps = codegen_state.temps;
    if (int64_t(temps.size()) <= depth) return;
    emit_lir_push(g.code, X86_RAX);
    for (int64_t i = int64_t(temps.size()) - 1; i >= depth; i--) {
        const PendingTemp& t = temps[size_t(i)];
        if (t.kind == DROP_LIST) {
            // A call's List: moved out of its cell into the temporary's words.
            emit_lir_memld32(g.code, X86_RAX, X86_RBP, frame_slot_offset(t.slot) - 16);
            gen_copy_words(g, t.slot, DROP_LIST, 0);
            gen_free_pair_cell(g);
        }
        gen_drop_local(g, t.slot, t.kind);
    }
    emit_lir_pop(g.code, X86_RAX);
    if (remove) temps.resize(size_t(depth));
}

// A fresh string in rax that only this statement uses is parked in a frame
// word and released when the statement is done; a variable's, a field's or
// an element's string belongs to its place.
void gen_string_temp(GenContext& g, int64_t node) {
    if (!string_expr_is_fresh(node)) return;
    int64_t slot = g.slot_count * 1024 + TC_STRING;
    frame_reserve(g.slot_count, 1, "veskc: string temporary does not fit in the frame");
    emit_store_rax_var(g.code, slot);
    codegen_state.temps.push_back(PendingTemp{node, slot, DROP_STRING});
}
