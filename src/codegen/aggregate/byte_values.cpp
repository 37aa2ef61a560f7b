// bytes and Buf values in their variables' two words: the let forms, whole
// assignments, the copies they make and the accounting of what a variable
// owns.  A bytes variable owns a heap block of exactly its length, a Buf a
// data block with its capacity word first; both are dropped by their kind.
#include "codegen/codegen.h"

#include <string>

#include "base/base.h"

// Counts the value now held at the variable's storage (a frame slot, a
// global, or the words a ref parameter reaches).
static void gen_track_storage(GenContext& g, int64_t slot, int64_t kind) {
    emit_var_storage_rdi(g.code, g.fixups, slot);
    emit_lir_movi(g.code, X86_RSI, kind, 0);
    emit_lir_call(g.code, g.fixups, runtime_state.labels.account_object);
}

// With rsi = the source bytes and rdx = their count: a new block of that
// many bytes becomes the data word of slot and receives the copy.
void gen_bytes_copy_to_slot(GenContext& g, int64_t slot) {
    emit_bytes(g.code, {0x56, 0x52});  // push rsi; push rdx
    emit_lir_mov(g.code, X86_RDI, X86_RDX);
    emit_lir_call(g.code, g.fixups, runtime_state.labels.alloc);
    emit_frame_store_rax(g.code, frame_slot_offset(slot) - 8);
    emit_bytes(g.code, {0x5A, 0x5E});  // pop rdx; pop rsi
    emit_lir_mov(g.code, X86_RCX, X86_RDX);
    emit_lir_mov(g.code, X86_RDI, X86_RAX);
    emit_bytes(g.code, {0xF3, 0xA4});  // rep movsb
}

static void emit_copy_tail(GenContext& g, int64_t slot) {
    emit_lir_mov(g.code, X86_RAX, X86_RDX);
    emit_frame_store_rax(g.code, frame_slot_offset(slot));
    gen_bytes_copy_to_slot(g, slot);
}

void gen_bytes_assign(GenContext& g, int64_t value, int64_t slot) {
    if (is_indirect_slot(slot) || is_global_slot(slot)) die("veskc: bytes assignment requires local destination");
    int64_t t = frame_slot_offset(slot);
    switch (node_kind(value)) {
    case NODE_CALL:
        if (find_function(std::string(name_of(value)))) return gen_bytes_take_call(g, value, slot);
        break;
    case NODE_BUFFER:
        gen_expr(g, kid(value, 0));
        emit_frame_store_rax(g.code, t);
        emit_lir_mov(g.code, X86_RDI, X86_RAX);
        emit_lir_call(g.code, g.fixups, runtime_state.labels.alloc);
        emit_frame_store_rax(g.code, t - 8);
        emit_lir_mov(g.code, X86_RDI, X86_RAX);
        emit_load_rax_var(g.code, slot);
        emit_lir_mov(g.code, X86_RCX, X86_RAX);
        emit_bytes(g.code, {0xB8, 0, 0, 0, 0});  // mov eax, 0
        emit_bytes(g.code, {0xF3, 0xAA});        // rep stosb
        return;
    case NODE_BYTES: {
        int64_t x = kid(value, 0);
        if (expr_is_string(x, g.nodes, g.locals)) {
            gen_expr(g, x);
            gen_string_temp(g, x);
            emit_lir_memld(g.code, X86_RSI, X86_RAX, 0);
            emit_lir_memld8(g.code, X86_RDX, X86_RAX, 8);
            return emit_copy_tail(g, slot);
        }
        if (expr_type_of(g, x) == TC_BYTES) return gen_bytes_assign(g, x, slot);
        if (node_kind(x) != NODE_NAME || !expr_is_buf(x, g.nodes, g.locals)) die("veskc: bytes() only from Buf variable");
        gen_bytes_data_rsi_rdx(g, x);
        return emit_copy_tail(g, slot);
    }
    default: break;
    }
    // A copy of a variable (wherever it lives) or of the bytes a slice views.
    if (node_kind(value) != NODE_NAME && node_kind(value) != NODE_VIEW) die("veskc: bytes copy accepts variable or slice");
    gen_bytes_data_rsi_rdx(g, value);
    emit_copy_tail(g, slot);
}

void gen_buf_value(GenContext& g, int64_t value, int64_t slot) {
    int64_t t = frame_slot_offset(slot);
    if (node_kind(value) == NODE_BUF_NEW) {
        emit_bytes(g.code, {0x48, 0x31, 0xC0});  // xor rax, rax
        emit_frame_store_rax(g.code, t);
        emit_frame_store_rax(g.code, t - 8);
        return;
    }
    int64_t src = byte_data_name_slot(g, value);
    if (src < 0 || type_base(src) != TC_BUF) die("veskc: Buf value only from Buf() or another Buf variable");
    emit_var_storage_rcx(g.code, g.fixups, src);
    emit_lir_mov(g.code, X86_RSI, X86_RCX);
    emit_frame_addr_rdi(g.code, t);
    emit_lir_movi(g.code, X86_RDX, 1, 0);
    emit_lir_call(g.code, g.fixups, runtime_state.labels.list_copy);
}

static int64_t reserve_pair(GenContext& g, int64_t type_code, const char* message) {
    int64_t base = g.slot_count;
    frame_reserve(g.slot_count, 2, message);
    return base * 1024 + type_code;
}

bool gen_byte_data_let(GenContext& g, int64_t stmt, int64_t init, int64_t ty) {
    int64_t k = node_kind(init);
    std::string_view name = name_of(stmt);
    if (k == NODE_BUFFER || k == NODE_BYTES || ty == TC_BYTES) {
        int64_t slot = reserve_pair(g, TC_BYTES, "veskc: bytes does not fit in the frame");
        gen_bytes_assign(g, init, slot);
        if (k != NODE_CALL) gen_track_local(g, slot, DROP_BYTES);
        bind_local(g, name, slot);
        codegen_state.owned.push_back(OwnedLocal{slot, DROP_BYTES});
        return true;
    }
    if (ty == TC_BUF) {
        int64_t slot = reserve_pair(g, TC_BUF, "veskc: Buf does not fit in the frame (512 slots)");
        gen_buf_value(g, init, slot);
        gen_track_local(g, slot, DROP_BUF);
        bind_local(g, name, slot);
        codegen_state.owned.push_back(OwnedLocal{slot, DROP_BUF});
        return true;
    }
    return false;
}

// The two words of a temporary moved into the variable's storage.
static void emit_move_pair(GenContext& g, int64_t tmp, int64_t slot) {
    emit_var_storage_rcx(g.code, g.fixups, slot);
    emit_frame_load_rax(g.code, frame_slot_offset(tmp));
    emit_lir_memst8(g.code, X86_RAX, X86_RCX, 0);
    emit_frame_load_rax(g.code, frame_slot_offset(tmp) - 8);
    emit_lir_memst8(g.code, X86_RAX, X86_RCX, -8);
}

// A whole bytes or Buf value assigned to a variable: the new value is built
// first (it may read the old one), then the old one is dropped and the new
// one moved in and counted.
bool gen_byte_data_assign(GenContext& g, int64_t target, int64_t value) {
    const int64_t* found = map_find(g.locals, std::string(name_of(target)));
    if (!found || !is_byte_data_slot(*found)) return false;
    int64_t slot = *found;
    int64_t t = type_base(slot);
    int64_t et = expr_type_of(g, value);
    if (t == TC_BYTES) {
        if (et != TC_BYTES) die("veskc: assignment incompatible with bytes");
        // A bytes global is static storage and a ref parameter's value
        // belongs to the caller, who drops it.
        if (is_indirect_slot(slot) || is_global_slot(slot)) die("veskc: bytes assignment requires local destination");
    } else if (et != TC_BUF) {
        die("veskc: assignment incompatible with Buf");
    }
    int64_t tmp = reserve_pair(g, t, "veskc: assignment temporary does not fit in the frame");
    int64_t kind = t == TC_BYTES ? DROP_BYTES : DROP_BUF;
    bool counted = true;
    if (t == TC_BYTES) {
        counted = node_kind(value) != NODE_CALL || !find_function(std::string(name_of(value)));
        gen_bytes_assign(g, value, tmp);
    } else {
        gen_buf_value(g, value, tmp);
    }
    gen_drop_local(g, slot, kind);
    emit_move_pair(g, tmp, slot);
    if (counted) gen_track_storage(g, slot, kind);
    return true;
}
