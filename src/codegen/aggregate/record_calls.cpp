// Records across calls.  A record argument passed by value is the address
// of its word 0; the callee copies the value into frame words of its own
// and drops that copy when it leaves.  A handed-over argument (a call
// result, a variant) is dropped by the caller once the call is done.
#include "codegen/codegen.h"

#include "base/base.h"

int64_t record_param_code(const std::string& t) {
    int64_t r = record_of_type(t);
    return r > 0 ? r + 1 : 0;
}

void gen_record_argument(GenContext& g, int64_t arg) {
    int64_t r = expr_struct_id(arg, g.nodes, g.locals);
    gen_expr(g, arg);
    if (record_expr_is_handed_over(g, arg)) gen_park_handed_over(g, arg, r);
}

void gen_record_params(GenContext& g, const FnRecord& fn) {
    for (int64_t i = 0; i < fn.param_count; i++) {
        bool ref = i < 64 && ((fn.ref_mask >> i) & 1);
        int64_t c = record_param_code(fn.param_types[size_t(i)]);
        if (ref || c == 0) continue;
        int64_t r = c - 1;
        int64_t base = g.slot_count;
        frame_reserve(g.slot_count, struct_size_words(r), "veskc: more than 512 local slots (large struct)");
        int64_t slot = base * 1024 + c;
        emit_lir_push(g.code, X86_R14);
        emit_lir_memld32(g.code, X86_R14, X86_RBP, -8 * (i + 1));
        gen_copy_record(g, r, RecordPlace{X86_RBP, frame_slot_offset(slot)}, RecordPlace{X86_R14, 0}, true);
        emit_lir_pop(g.code, X86_R14);
        map_set(g.locals, fn.param_names[size_t(i)], slot);
        if (record_needs_drop(r)) codegen_state.owned.push_back(OwnedLocal{slot, DROP_RECORD_BASE + r});
    }
}
