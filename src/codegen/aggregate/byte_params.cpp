// bytes and Buf parameters and arguments.  An argument is the address of
// the caller's two words; a parameter received with ref works on them
// through that address, one received by value gets private words and a
// private copy of the data, which the function owns and drops.
#include "codegen/codegen.h"

#include <string>

#include "base/base.h"

static int64_t new_pair(GenContext& g, int64_t type_code, const char* message) {
    int64_t base = g.slot_count;
    frame_reserve(g.slot_count, 2, message);
    return base * 1024 + type_code;
}

void gen_byte_data_params(GenContext& g, const FnRecord& fn) {
    for (int64_t i = 0; i < fn.param_count; i++) {
        const std::string& t = fn.param_types[size_t(i)];
        if (t != "bytes" && t != "Buf") continue;
        int64_t c = t == "bytes" ? TC_BYTES : TC_BUF;
        const std::string& name = fn.param_names[size_t(i)];
        if (i < 64 && ((fn.ref_mask >> i) & 1)) {
            map_set(g.locals, name, (INDIRECT_SLOT_FIRST + i) * 1024 + c);
            continue;
        }
        int64_t arg = -8 * (i + 1);
        int64_t slot;
        if (c == TC_BYTES) {
            slot = new_pair(g, c, "veskc: parameter bytes does not fit in the frame");
            emit_lir_memld32(g.code, X86_RCX, X86_RBP, arg);
            emit_lir_memld8(g.code, X86_RDX, X86_RCX, 0);
            emit_lir_memld8(g.code, X86_RSI, X86_RCX, -8);
            emit_lir_mov(g.code, X86_RAX, X86_RDX);
            emit_frame_store_rax(g.code, frame_slot_offset(slot));
            gen_bytes_copy_to_slot(g, slot);
        } else {
            slot = new_pair(g, c, "veskc: parameter container does not fit in the frame");
            emit_frame_addr_rdi(g.code, frame_slot_offset(slot));
            emit_lir_memld32(g.code, X86_RSI, X86_RBP, arg);
            emit_lir_movi(g.code, X86_RDX, 1, 0);
            emit_lir_call(g.code, g.fixups, runtime_state.labels.list_copy);
        }
        map_set(g.locals, name, slot);
        int64_t kind = c == TC_BYTES ? DROP_BYTES : DROP_BUF;
        gen_track_local(g, slot, kind);
        codegen_state.owned.push_back(OwnedLocal{slot, kind});
    }
}

void gen_byte_data_argument(GenContext& g, int64_t arg) {
    int64_t slot = byte_data_name_slot(g, arg);
    if (slot >= 0) {
        emit_var_storage_rcx(g.code, g.fixups, slot);
        emit_lir_mov(g.code, X86_RAX, X86_RCX);
        return;
    }
    if (expr_type_of(g, arg) != TC_BYTES) die("veskc: Buf argument requires a Buf variable");
    // A bytes value computed here reaches the callee as a two-word pair in
    // the frame, in the variable orientation.
    gen_expr(g, arg);
    int64_t pair = new_pair(g, TC_BYTES, "veskc: bytes argument does not fit in the frame");
    emit_lir_memld8(g.code, X86_RCX, X86_RAX, 0);
    emit_lir_memst32(g.code, X86_RCX, X86_RBP, frame_slot_offset(pair));
    emit_lir_memld8(g.code, X86_RCX, X86_RAX, 8);
    emit_lir_memst32(g.code, X86_RCX, X86_RBP, frame_slot_offset(pair) - 8);
    emit_frame_addr_rax(g.code, frame_slot_offset(pair));
}

// ---- bytes results ----
// A function hands a bytes value back in a 16-byte PairCell (length, then
// data pointer); the caller moves the two words into a variable or into a
// return temporary that owns them until its statement ends.

static void emit_box_pair(GenContext& g, int64_t slot) {
    emit_bytes(g.code, {0xBF, 0x10, 0x00, 0x00, 0x00});  // mov edi, 16
    emit_lir_call(g.code, g.fixups, runtime_state.labels.alloc);
    emit_frame_addr_rcx(g.code, frame_slot_offset(slot));
    emit_lir_memld8(g.code, X86_RDX, X86_RCX, 0);
    emit_lir_memst8(g.code, X86_RDX, X86_RAX, 0);
    emit_lir_memld8(g.code, X86_RDX, X86_RCX, -8);
    emit_lir_memst8(g.code, X86_RDX, X86_RAX, 8);
    emit_bytes(g.code, {0x48, 0xC7, 0x01, 0, 0, 0, 0, 0x48, 0xC7, 0x41, 0xF8, 0, 0, 0, 0});  // both words 0
}

void gen_bytes_return_value(GenContext& g, int64_t e) {
    if (node_kind(e) == NODE_NAME) {
        int64_t slot = lookup_var_slot(g.locals, std::string(name_of(e)));
        if (type_base(slot) != TC_BYTES || is_indirect_slot(slot) || is_global_slot(slot))
            die("veskc: bytes return requires local bytes");
        return emit_box_pair(g, slot);
    }
    int64_t tmp = new_pair(g, TC_BYTES, "veskc: return temporary does not fit in the frame");
    gen_bytes_assign(g, e, tmp);
    if (node_kind(e) != NODE_CALL || !find_function(std::string(name_of(e)))) gen_track_local(g, tmp, DROP_BYTES);
    emit_box_pair(g, tmp);
}

// After a call of a program function returning bytes: rax = its PairCell.
// Three words w, w+1, w+2 take the value: the data pointer in w and w+2,
// the length in w+1, so that w+1 is both a SpanCell (the expression's
// value) and a BytesView (what the release drops).
void gen_bytes_return_temp(GenContext& g, int64_t n) {
    int64_t w = g.slot_count;
    frame_reserve(g.slot_count, 3, "veskc: return temporary does not fit in the frame");
    int64_t d = frame_slot_offset(w * 1024);
    emit_lir_memld8(g.code, X86_RCX, X86_RAX, 0);
    emit_lir_memld8(g.code, X86_RDX, X86_RAX, 8);
    emit_bytes(g.code, {0x48, 0xC7, 0x40, 0xF8, 0xFF, 0xFF, 0xFF, 0xFF});  // the cell is freed
    emit_lir_memst32(g.code, X86_RDX, X86_RBP, d);
    emit_lir_memst32(g.code, X86_RCX, X86_RBP, d - 8);
    emit_lir_memst32(g.code, X86_RDX, X86_RBP, d - 16);
    emit_frame_addr_rax(g.code, d - 8);
    codegen_state.temps.push_back(PendingTemp{n, (w + 1) * 1024 + TC_BYTES, DROP_BYTES});
}

void gen_bytes_take_call(GenContext& g, int64_t value, int64_t slot) {
    gen_expr(g, value);
    std::vector<PendingTemp>& temps = codegen_state.temps;
    for (size_t i = temps.size(); i-- > 0;)
        if (temps[i].node == value) {
            temps.erase(temps.begin() + int64_t(i));
            break;
        }
    int64_t t = frame_slot_offset(slot);
    emit_lir_memld8(g.code, X86_RCX, X86_RAX, 0);
    emit_lir_memst32(g.code, X86_RCX, X86_RBP, t);
    emit_lir_memld8(g.code, X86_RCX, X86_RAX, 8);
    emit_lir_memst32(g.code, X86_RCX, X86_RBP, t - 8);
}
