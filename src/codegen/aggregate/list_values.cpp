// List values: the two words {length, data block} built into a variable,
// copied from another List, moved out of a call's PairCell, boxed into a
// PairCell for a return, and assigned through fresh temporaries so the old
// value is freed only once the new one exists.
#include "codegen/codegen.h"

#include "base/base.h"

static void emit_out_of_memory_exit(GenContext& g) {
    emit_rt_fatal(g.code, g.labels, g.fixups, RuntimeMessageKey::MSG_OUT_OF_MEMORY);
}

// List[T]() or List[T](cap) into the target's two words.
static void gen_list_new(GenContext& g, int64_t node, int64_t target) {
    emit_var_storage_rcx(g.code, g.fixups, target);
    // Both words are zeroed first, so a missing or non-positive capacity leaves a valid empty
    // List.
    emit_lir_movi(g.code, X86_RAX, 0, 0);
    emit_lir_memst8(g.code, X86_RAX, X86_RCX, 0);
    emit_lir_memst8(g.code, X86_RAX, X86_RCX, -8);
    if (kid_count(node) != 1) return;
    Label skip = new_label(g.labels);
    Label mul_ok = new_label(g.labels);
    Label add_ok = new_label(g.labels);
    gen_expr(g, kid(node, 0));
    // The signed test means a capacity of zero or below skips the allocation.
    emit_bytes(g.code, {0x48, 0x85, 0xC0});  // test rax, rax
    emit_lir_jcc(g.code, g.fixups, CC_JLE, skip);
    // R10 keeps the capacity while RAX is used for the byte count.
    emit_lir_mov(g.code, X86_R10, X86_RAX);
    emit_lir_mov(g.code, X86_RAX, X86_R10);
    emit_lir_movi(g.code, X86_RSI, 8 * list_elem_words(node, g.nodes, g.locals), 0);
    // The 128-bit product lands in RDX:RAX, and a nonzero RDX means the byte count overflowed. For
    // example, a capacity of 3 with 2-word elements gives 48, then 56 with the 8-byte header.
    emit_bytes(g.code, {0x48, 0xF7, 0xE6});  // mul rsi
    emit_bytes(g.code, {0x48, 0x85, 0xD2});  // test rdx, rdx
    emit_lir_jcc(g.code, g.fixups, CC_JE, mul_ok);
    emit_out_of_memory_exit(g);
    place_label(g.code, g.labels, mul_ok);
    emit_bytes(g.code, {0x48, 0x83, 0xC0, 0x08});  // add rax, 8
    // A carry from adding the header is also treated as out of memory.
    emit_lir_jcc(g.code, g.fixups, CC_JAE, add_ok);
    emit_out_of_memory_exit(g);
    place_label(g.code, g.labels, add_ok);
    emit_lir_mov(g.code, X86_RDI, X86_RAX);
    emit_var_storage_rcx(g.code, g.fixups, target);
    // The target address and the capacity are saved across the allocation call and come back as
    // R10 = capacity and R11 = target.
    emit_lir_push(g.code, X86_RCX);
    emit_lir_push(g.code, X86_R10);
    emit_lir_call(g.code, g.fixups, runtime_state.labels.alloc);
    emit_lir_pop(g.code, X86_R10);
    emit_lir_pop(g.code, X86_R11);
    // The block's first word holds the capacity, the target's second word points at the block, and
    // its length word stays 0.
    emit_lir_memst(g.code, X86_R10, X86_RAX, 0);
    emit_lir_memst8(g.code, X86_RAX, X86_R11, -8);
    emit_lir_movi(g.code, X86_RDX, 0, 0);
    emit_lir_memst(g.code, X86_RDX, X86_R11, 0);
    place_label(g.code, g.labels, skip);
}

// Leaves in RSI the address of the source List's two words: through the pointer for a ref,
// RIP-relative for a global, and frame-relative otherwise. A field adds -8 times its word offset
// to that base.
void gen_list_from_expr(GenContext& g, int64_t node) {
    if (node_kind(node) == NODE_NAME) {
        int64_t slot = lookup_var_slot(g.locals, std::string(name_of(node)));
        if (is_indirect_slot(slot))
            emit_lir_memld32(g.code, X86_RSI, X86_RBP, indirect_slot_offset(slot));
        else if (is_global_slot(slot))
            emit_rip_data(g.code, g.fixups, {0x48, 0x8D, 0x35}, global_slot_entry(slot));  // lea rsi, [rip+d]
        else
            emit_frame_addr_rsi(g.code, frame_slot_offset(slot));
        return;
    }
    if (node_kind(node) == NODE_FIELD) {
        int64_t obj = kid(node, 0);
        if (node_kind(obj) != NODE_NAME) die("veskc: List field of expression not supported");
        int64_t slot = lookup_var_slot(g.locals, std::string(name_of(obj)));
        int64_t r = type_base(slot) - 1;
        int64_t fi = field_index(r, std::string(name_of(node)));
        int64_t disp = -8 * struct_by_index(r).field_offsets[size_t(fi)];
        if (is_indirect_slot(slot)) {
            emit_lir_memld32(g.code, X86_RSI, X86_RBP, indirect_slot_offset(slot));
            emit_lir_lea(g.code, X86_RSI, X86_RSI, disp);
        } else if (is_global_slot(slot)) {
            emit_rip_data(g.code, g.fixups, {0x48, 0x8D, 0x35}, global_slot_entry(slot) + disp);  // lea rsi, [rip+d]
        } else {
            emit_frame_addr_rsi(g.code, frame_slot_offset(slot) + disp);
        }
        return;
    }
    die("veskc: List value only from literal, variable or field");
}

// Removes only the most recent pending temporary, and only when it belongs to this node; otherwise
// it does nothing.
void pending_temp_cancel(int64_t node) {
    std::vector<PendingTemp>& t = codegen_state.temps;
    if (!t.empty() && t.back().node == node) t.pop_back();
}

void gen_free_pair_cell(GenContext& g) {
    // Expects RAX as the cell pointer left by gen_copy_words.
    emit_bytes(g.code, {0x48, 0xC7, 0x40, 0xF0, 0xFF, 0xFF, 0xFF, 0xFF});  // mov qword [rax-16], -1: cell freed
}

void gen_list_value(GenContext& g, int64_t node, int64_t target) {
    switch (node_kind(node)) {
    case NODE_LIST_NEW: return gen_list_new(g, node, target);
    case NODE_NAME:
    case NODE_FIELD: {
        // The element size in bytes goes in RDX, with RDI as the target and RSI as the source for
        // the copy routine.
        int64_t e = 8 * list_elem_words(node, g.nodes, g.locals);
        emit_var_storage_rdi(g.code, g.fixups, target);
        gen_list_from_expr(g, node);
        emit_lir_movi(g.code, X86_RDX, e, 0);
        gen_list_copy_call(g.code, g.labels, g.fixups, list_operand_elem_code(g, node));
        return;
    }
    case NODE_CALL:
    case NODE_TRY:
        gen_expr(g, node);
        if (node_kind(node) == NODE_CALL && name_of(node) == "args") {
            // The program's argument List stays shared; the target owns a
            // counted copy whose strings it holds references to.
            emit_lir_mov(g.code, X86_RSI, X86_RAX);
            emit_var_storage_rdi(g.code, g.fixups, target);
            // Strings are one word each, hence 8 bytes per element.
            emit_lir_movi(g.code, X86_RDX, 8, 0);
            emit_lir_call(g.code, g.fixups, runtime_state.labels.list_copy);
            emit_var_storage_rdi(g.code, g.fixups, target);
            gen_kind_runtime_call(g.code, g.labels, g.fixups, LIST_ELEMS_STRING, 1);
            return;
        }
        // The target records its element struct so later drops treat the elements correctly.
        list_elem_struct_set(target, list_elem_struct(list_type_of_expr(node, g.nodes, g.locals)));
        // The call left a PairCell in RAX. Its words move into the target, the cell is marked
        // freed, and its pending temporary is cancelled so the end of the statement does not drop
        // it again.
        gen_copy_words(g, target, DROP_LIST, 0);
        gen_free_pair_cell(g);
        pending_temp_cancel(node);
        return;
    default: break;
    }
    die("veskc: List value only from List[...](), variable, field or call");
}

// Only frame slots are handled. For Lists, RAX ends at cell+8, so [RAX] is the length and [RAX-8]
// is the block, the same 0/-8 layout a List variable has. For DROP_BYTES the second word sits at
// +8 instead.
void gen_box_pair_for_return(GenContext& g, int64_t slot, int64_t kind) {
    emit_bytes(g.code, {0x48, 0xC7, 0xC7, 0x10, 0, 0, 0});  // mov rdi, 16
    emit_lir_call(g.code, g.fixups, runtime_state.labels.alloc);
    emit_frame_addr_rcx(g.code, frame_slot_offset(slot));
    emit_lir_memld(g.code, X86_R11, X86_RCX, 0);
    emit_lir_memld8(g.code, X86_R8, X86_RCX, -8);
    if (kind == DROP_BYTES) {
        emit_lir_memst(g.code, X86_R11, X86_RAX, 0);
        emit_lir_memst8(g.code, X86_R8, X86_RAX, 8);
    } else {
        emit_lir_memst(g.code, X86_R8, X86_RAX, 0);
        emit_lir_memst8(g.code, X86_R11, X86_RAX, 8);
        emit_lir_lea(g.code, X86_RAX, X86_RAX, 8);
    }
    // The source slot is zeroed so that dropping it at return frees nothing, because the cell now
    // owns the value.
    emit_lir_movi(g.code, X86_RDX, 0, 0);
    emit_lir_memst(g.code, X86_RDX, X86_RCX, 0);
    emit_lir_memst8(g.code, X86_RDX, X86_RCX, -8);
}

// Moves the two words of the cell at RAX into target plus displacement, then zeroes the cell's
// words. RAX is left unchanged for gen_free_pair_cell.
void gen_copy_words(GenContext& g, int64_t target, int64_t kind, int64_t displacement) {
    int64_t d2 = kind == DROP_BYTES ? 8 : -8;
    emit_var_storage_rcx(g.code, g.fixups, target);
    if (displacement != 0) emit_lir_lea(g.code, X86_RCX, X86_RCX, displacement);
    // RCX is reused to carry a data word, so the destination moves to R11.
    emit_lir_mov(g.code, X86_R11, X86_RCX);
    emit_lir_memld(g.code, X86_RCX, X86_RAX, 0);
    emit_lir_memld8(g.code, X86_RDX, X86_RAX, d2);
    emit_lir_memst(g.code, X86_RCX, X86_R11, 0);
    emit_lir_memst8(g.code, X86_RDX, X86_R11, -8);
    emit_lir_movi(g.code, X86_RCX, 0, 0);
    emit_lir_memst(g.code, X86_RCX, X86_RAX, 0);
    emit_lir_memst8(g.code, X86_RCX, X86_RAX, d2);
}

// Moves n words from the frame slot source into the target, zeroing each source word so the
// temporary no longer owns them.
void gen_store_words(GenContext& g, int64_t target, int64_t displacement, int64_t source, int64_t n) {
    emit_var_storage_rcx(g.code, g.fixups, target);
    emit_lir_movi(g.code, X86_RDX, 0, 0);
    for (int64_t i = 0; i < n; i++) {
        int64_t s = frame_slot_offset(source) - 8 * i;
        emit_frame_load_rax(g.code, s);
        emit_lir_memst32(g.code, X86_RAX, X86_RCX, displacement - 8 * i);
        emit_lir_memst32(g.code, X86_RDX, X86_RBP, s);
    }
}

// rdi := the target's storage plus the displacement.
static void emit_target_rdi(GenContext& g, int64_t target, int64_t displacement) {
    emit_var_storage_rdi(g.code, g.fixups, target);
    if (displacement != 0) emit_lir_lea(g.code, X86_RDI, X86_RDI, displacement);
}

void gen_assign_via_temp(GenContext& g, int64_t value, int64_t target, int64_t displacement) {
    int64_t elem = list_elem_struct_get(target);
    int64_t k = node_kind(value);
    // A call or try already yields a fresh PairCell. It is pushed while the target's old value is
    // dropped with routine mode 0, then moved in.
    if ((k == NODE_CALL && name_of(value) != "args") || k == NODE_TRY) {
        gen_expr(g, value);
        emit_lir_push(g.code, X86_RAX);
        emit_target_rdi(g, target, displacement);
        gen_kind_runtime_call(g.code, g.labels, g.fixups, elem, 0);
        emit_lir_pop(g.code, X86_RAX);
        gen_copy_words(g, target, DROP_LIST, displacement);
        gen_free_pair_cell(g);
        pending_temp_cancel(value);
        return;
    }
    // Slot numbers are encoded as count times 1024 plus the type code, as in gen_list_return_temp,
    // and two frame words are reserved.
    int64_t temp = g.slot_count * 1024 + TC_LIST;
    frame_reserve(g.slot_count, 2, "veskc: assignment temporary does not fit in the frame");
    // Only "args" reaches this branch as a call, and it is copied with 8-byte elements.
    if (k == NODE_CALL) {
        gen_expr(g, value);
        emit_lir_mov(g.code, X86_RSI, X86_RAX);
        emit_frame_addr_rdi(g.code, frame_slot_offset(temp));
        emit_lir_movi(g.code, X86_RDX, 8, 0);
        emit_lir_call(g.code, g.fixups, runtime_state.labels.list_copy);
    } else {
        gen_list_value(g, value, temp);
    }
    // The new value already sits in the temporary, so the old one is dropped before the words are
    // stored.
    emit_target_rdi(g, target, displacement);
    gen_kind_runtime_call(g.code, g.labels, g.fixups, elem, 0);
    gen_store_words(g, target, displacement, temp, 2);
    emit_target_rdi(g, target, displacement);
    gen_kind_runtime_call(g.code, g.labels, g.fixups, elem, 1);
}

// Applies only to calls of known functions or to try expressions that yield a List. The returned
// cell is kept in the third reserved word (offset -16) and registered as pending, so it is dropped
// at the end of the statement unless a consumer cancels it.
void gen_list_return_temp(GenContext& g, int64_t node) {
    int64_t k = node_kind(node);
    if (k == NODE_CALL ? !find_function(std::string(name_of(node))) : k != NODE_TRY) return;
    if (expr_type_of(g, node) != TC_LIST) return;
    int64_t slot = g.slot_count * 1024 + TC_LIST;
    frame_reserve(g.slot_count, 3, "veskc: return temporary does not fit in the frame");
    emit_lir_memst32(g.code, X86_RAX, X86_RBP, frame_slot_offset(slot) - 16);
    list_elem_struct_set(slot, list_elem_struct(list_type_of_expr(node, g.nodes, g.locals)));
    codegen_state.temps.push_back(PendingTemp{node, slot, DROP_LIST});
}
