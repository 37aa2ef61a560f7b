// Record values in expressions: variables and fields, enum variants and the
// '?' operator.  Each leaves the address of a value's word 0 in rax (a
// scalar field its value), following the place / handed-over split of
// records.h.
#include "codegen/codegen.h"

#include "base/base.h"

// mov reg, [rsp+disp32] for rax, rsi and r14.
static void emit_load_rsp(ByteBuf& code, int64_t reg, int64_t disp) {
    // REX 0x4C adds REX.R so r8 to r15 fit the reg field; ModRM 0x84 with SIB 0x24 addresses
    // [rsp+disp32], since rsp as a base always needs a SIB byte.
    emit_u8(code, reg >= 8 ? 0x4C : 0x48);
    emit_u8(code, 0x8B);
    emit_u8(code, 0x84 | ((reg & 7) << 3));
    emit_u8(code, 0x24);
    emit_u32(code, disp);
}

static void emit_drop_stack_words(ByteBuf& code, int64_t words) {
    if (words == 0) return;
    emit_bytes(code, {0x48, 0x81, 0xC4});  // add rsp, imm32
    emit_u32(code, 8 * words);
}

void gen_record_var_address(GenContext& g, int64_t slot) {
    // An indirect slot keeps the value's address in a frame word, a global is reached
    // rip-relative, and a frame slot's word 0 is addressed from rbp.
    if (is_indirect_slot(slot)) {
        emit_lir_memld32(g.code, X86_RAX, X86_RBP, indirect_slot_offset(slot));
    } else if (is_global_slot(slot)) {
        emit_rip_data(g.code, g.fixups, {0x48, 0x8D, 0x05}, global_slot_entry(slot));  // lea rax, [rip+d]
    } else {
        emit_frame_addr_rax(g.code, frame_slot_offset(slot));
    }
}

static int64_t field_record(GenContext& g, int64_t n) {
    int64_t r = expr_struct_id(kid(n, 0), g.nodes, g.locals);
    if (r == 0) die("veskc: field '" + std::string(name_of(n)) + "' of value that is not a struct");
    return r;
}

void gen_field_read(GenContext& g, int64_t n) {
    int64_t o = kid(n, 0);
    int64_t r = field_record(g, n);
    int64_t i = field_index(r, std::string(name_of(n)));
    std::string t = struct_by_index(r).field_types[size_t(i)];
    int64_t off = 8 * struct_by_index(r).field_offsets[size_t(i)];
    int64_t s = record_of_type(t);
    gen_expr(g, o);
    // From a place, record and List fields yield their address (off is 16 for a field at word 2),
    // f64 fields come in xmm0, other fields load into rax.
    if (!record_expr_is_handed_over(g, o)) {
        if (s > 0 || is_list_type(t)) {
            emit_lir_lea(g.code, X86_RAX, X86_RAX, -off);
        } else if (t == "f64") {
            emit_bytes(g.code, {0xF2, 0x0F, 0x10, 0x80});  // movsd xmm0, [rax+d32]
            emit_u32(g.code, -off);
        } else {
            emit_lir_memld32(g.code, X86_RAX, X86_RAX, -off);
        }
        return;
    }
    // A field of a handed-over value is taken out of it; the rest is dropped.
    if (is_list_type(t)) not_available("List fields of call results");
    // r14 holds the handed-over value while it is taken apart, since later calls clobber rax.
    emit_lir_push(g.code, X86_R14);
    emit_lir_mov(g.code, X86_R14, X86_RAX);
    if (s > 0) {
        gen_alloc_record(g, s);
        emit_lir_push(g.code, X86_R15);
        emit_lir_mov(g.code, X86_R15, X86_RAX);
        // The field is deep-copied into a new block before the whole value is dropped, so the
        // result is itself a handed-over block.
        gen_copy_record(g, s, RecordPlace{X86_R15, 0}, RecordPlace{X86_R14, -off}, true);
        gen_drop_handed_over(g, r, X86_R14);
        emit_lir_mov(g.code, X86_RAX, X86_R15);
        emit_lir_pop(g.code, X86_R15);
    } else {
        emit_lir_memld32(g.code, X86_RAX, X86_R14, -off);
        if (t == "string") {
            // The string moves out: the drop of the rest releases nothing of it.
            emit_lir_movi(g.code, X86_RCX, 0, 0);
            emit_lir_memst32(g.code, X86_RCX, X86_R14, -off);
        }
        emit_lir_push(g.code, X86_RAX);
        gen_drop_handed_over(g, r, X86_R14);
        emit_lir_pop(g.code, X86_RAX);
        // The field's bits were loaded as an integer word; f64 results belong in xmm0, as on the
        // place path.
        if (t == "f64") emit_bytes(g.code, {0x66, 0x48, 0x0F, 0x6E, 0xC0});  // movq xmm0, rax
    }
    emit_lir_pop(g.code, X86_R14);
}

// How a payload value waits on the machine stack until the block exists.
enum PayloadForm { PAYLOAD_WORD, PAYLOAD_PLACE, PAYLOAD_BLOCK, PAYLOAD_FRAME_TEMP, PAYLOAD_LIST };

// Leaves each payload in rax and reports how gen_enum_variant must later move it into the block.
static PayloadForm gen_payload_value(GenContext& g, int64_t a, const std::string& t) {
    if (is_list_type(t)) {
        // A List payload must be a plain frame local; rax gets the address of its two words, and
        // the local keeps its own List, which is copied later.
        if (node_kind(a) != NODE_NAME) die("veskc: List payload requires a local list");
        int64_t slot = lookup_var_slot(g.locals, std::string(name_of(a)));
        if (is_indirect_slot(slot) || is_global_slot(slot)) die("veskc: List payload requires a local list");
        emit_frame_addr_rax(g.code, frame_slot_offset(slot));
        return PAYLOAD_LIST;
    }
    if (int64_t s = record_of_type(t); s > 0) {
        if (node_kind(a) == NODE_STRUCT_LIT) {
            // A struct-literal payload is built in fresh frame words, slot base*1024 carrying no
            // type code; it is later moved out of them without any freeing.
            int64_t base = g.slot_count;
            frame_reserve(g.slot_count, struct_size_words(s), "veskc: resource payload does not fit in the frame");
            int64_t d = frame_slot_offset(base * 1024);
            gen_struct_literal(g, a, d, s);
            emit_frame_addr_rax(g.code, d);
            return PAYLOAD_FRAME_TEMP;
        }
        // Any other record payload must be of exactly the payload's record; a handed-over block
        // will be moved and freed, a place deep-copied.
        if (expr_struct_id(a, g.nodes, g.locals) != s) die("veskc: a resource payload requires a literal or a moved local");
        gen_expr(g, a);
        return record_expr_is_handed_over(g, a) ? PAYLOAD_BLOCK : PAYLOAD_PLACE;
    }
    if (check_enum_payload_type(t) != 1) die("veskc: struct-like enum payloads are not supported yet");
    gen_expr(g, a);
    // A fresh string's reference passes to the payload as is; any other is retained once more.
    if (t == "string" && !string_expr_is_fresh(a)) {
        // The payload holds a reference of its own.
        emit_lir_mov(g.code, X86_RDI, X86_RAX);
        emit_lir_call(g.code, g.fixups, runtime_state.labels.retain);
    }
    // A file local moves into the payload; its -1 word makes the local's later drop close nothing.
    if (t == "file" && node_kind(a) == NODE_NAME) {
        int64_t slot = lookup_var_slot(g.locals, std::string(name_of(a)));
        if (is_indirect_slot(slot) || is_global_slot(slot)) die("veskc: enum file payload requires a local handle");
        emit_frame_addr_rcx(g.code, frame_slot_offset(slot));
        emit_bytes(g.code, {0x48, 0xC7, 0x01, 0xFF, 0xFF, 0xFF, 0xFF});  // mov qword [rcx], -1: moved
    }
    return PAYLOAD_WORD;
}

void gen_enum_variant(GenContext& g, int64_t n) {
    int64_t r = expr_struct_id(n, g.nodes, g.locals);
    if (r == 0) r = enum_index(std::string(name_of(n)));
    int64_t v = value_of(n);
    int64_t count = variant_payload_count(r, v);
    if (kid_count(n) != count) die("veskc: variant arity mismatch");
    std::vector<std::string> types;
    std::vector<PayloadForm> forms;
    // All payloads are evaluated and pushed first, so no payload expression runs while the new
    // block is live in a register; the last payload ends up on top.
    for (int64_t k = 0; k < count; k++) {
        types.push_back(variant_payload_type(r, v, k));
        forms.push_back(gen_payload_value(g, kid(n, k), types.back()));
        emit_lir_push(g.code, X86_RAX);
    }
    gen_alloc_record(g, r);
    emit_lir_push(g.code, X86_R15);
    emit_lir_push(g.code, X86_R14);
    emit_lir_mov(g.code, X86_R15, X86_RAX);
    emit_lir_movi(g.code, X86_RCX, v, 0);
    emit_lir_memst32(g.code, X86_RCX, X86_R15, 0);
    int64_t w = 1;
    for (int64_t k = 0; k < count; k++) {
        const std::string& t = types[size_t(k)];
        // Above the pushed r14 and r15, payload k sits 16 + 8*(count-1-k) bytes up: with 3
        // payloads, payload 2 at rsp+16 and payload 0 at rsp+32.
        int64_t sp = 16 + 8 * (count - 1 - k);
        RecordPlace dst{X86_R15, -8 * w};
        switch (forms[size_t(k)]) {
        case PAYLOAD_WORD:
            emit_load_rsp(g.code, X86_RAX, sp);
            emit_lir_memst32(g.code, X86_RAX, X86_R15, -8 * w);
            break;
        case PAYLOAD_LIST: {
            emit_load_rsp(g.code, X86_RSI, sp);
            emit_list_copy(g, t, dst);
            emit_lir_lea(g.code, X86_RDI, X86_R15, -8 * w);
            emit_lir_movi(g.code, X86_RSI, DROP_LIST, 0);
            emit_lir_call(g.code, g.fixups, runtime_state.labels.account_object);
            break;
        }
        default: {
            int64_t s = record_of_type(t);
            emit_load_rsp(g.code, X86_R14, sp);
            PayloadForm f = forms[size_t(k)];
            // Only a place is deep-copied; a handed-over block or frame temporary is moved, the
            // block then freed, and for a resource a place's file handles cleared.
            gen_copy_record(g, s, dst, RecordPlace{X86_R14, 0}, f == PAYLOAD_PLACE);
            if (f == PAYLOAD_BLOCK) gen_mark_block_freed(g, X86_R14, struct_size_words(s));
            if (f == PAYLOAD_PLACE && is_resource_code(s + 1)) gen_clear_file_handles(g, s, RecordPlace{X86_R14, 0});
            break;
        }
        }
        w += check_enum_payload_type(t);
    }
    emit_lir_mov(g.code, X86_RAX, X86_R15);
    emit_lir_pop(g.code, X86_R14);
    emit_lir_pop(g.code, X86_R15);
    emit_drop_stack_words(g.code, count);
}

void gen_try(GenContext& g, int64_t n) {
    int64_t e = kid(n, 0);
    int64_t sid = expr_struct_id(e, g.nodes, g.locals);
    if (sid == 0 || variant_count(sid) == 0) die("veskc: '?' on value that is not an enum");
    if (sid + 1 != codegen_state.CURRENT_RETURN_CODE) die("veskc: '?' requires the same enum as the function return");
    int64_t fail = check_try_operator(sid);
    std::string t = success_payload_type(sid);
    bool handed = record_expr_is_handed_over(g, e);
    gen_expr(g, e);
    // r15 keeps word 0 of the operand for both branches; the tag comparison uses its low 32 bits
    // (cmp eax) against the value check_try_operator gives.
    emit_lir_mov(g.code, X86_R15, X86_RAX);
    emit_lir_memld32(g.code, X86_RAX, X86_R15, 0);
    emit_u8(g.code, 0x3D);  // cmp eax, imm32
    emit_u32(g.code, fail);
    Label ok = new_label(g.labels);
    emit_lir_jcc(g.code, g.fixups, CC_JNE, ok);
    // The failure value leaves the function; a variable's value is copied
    // out, since the variable is dropped on the way.
    if (handed) {
        emit_lir_mov(g.code, X86_RAX, X86_R15);
    } else {
        gen_alloc_record(g, sid);
        emit_lir_push(g.code, X86_R14);
        emit_lir_mov(g.code, X86_R14, X86_RAX);
        gen_copy_record(g, sid, RecordPlace{X86_R14, 0}, RecordPlace{X86_R15, 0}, true);
        emit_lir_mov(g.code, X86_RAX, X86_R14);
        emit_lir_pop(g.code, X86_R14);
    }
    // Before the early return, pending temporaries are released, owned locals dropped with rax
    // saved around those calls, and the arena unwound, leaving the failure block in rax.
    gen_release_temps(g, 0, false);
    if (!codegen_state.owned.empty()) {
        emit_lir_push(g.code, X86_RAX);
        gen_drop_locals_except(g, 0, -1);
        emit_lir_pop(g.code, X86_RAX);
    }
    gen_arena_unwind_to(g, 0);
    emit_jmp_label(g.code, g.fixups, codegen_state.RETURN_LABEL);
    place_label(g.code, g.labels, ok);
    // The success payload starts at word 1 (r15-8); words is the whole enum's size, needed to free
    // its block.
    int64_t words = struct_size_words(sid);
    if (int64_t s = record_of_type(t); s > 0) {
        gen_alloc_record(g, s);
        emit_lir_push(g.code, X86_R14);
        emit_lir_mov(g.code, X86_R14, X86_RAX);
        // A record payload gets a new block: moved out of a handed-over enum whose block is then
        // freed, or deep-copied from a place whose file handles are then cleared.
        gen_copy_record(g, s, RecordPlace{X86_R14, 0}, RecordPlace{X86_R15, -8}, !handed);
        if (handed) gen_mark_block_freed(g, X86_R15, words);
        else gen_clear_file_handles(g, s, RecordPlace{X86_R15, -8});
        emit_lir_mov(g.code, X86_RAX, X86_R14);
        emit_lir_pop(g.code, X86_R14);
        return;
    }
    if (is_list_type(t)) {
        // A List payload yields the address of its two words inside the enum value, without a
        // copy.
        emit_lir_lea(g.code, X86_RAX, X86_R15, -8);
        return;
    }
    // A scalar payload is loaded; a handed-over enum's block is freed, its string reference
    // passing to the result, while from a place a string is retained.
    emit_lir_memld32(g.code, X86_RAX, X86_R15, -8);
    if (handed) {
        gen_mark_block_freed(g, X86_R15, words);
    } else if (t == "string") {
        emit_lir_mov(g.code, X86_RDI, X86_RAX);
        emit_lir_call(g.code, g.fixups, runtime_state.labels.retain);
    }
}

int64_t gen_place_address(GenContext& g, int64_t n) {
    // For a.b.c the recursion yields a's address, then b's by lea, then c's, each step returning
    // that field's record.
    if (node_kind(n) == NODE_NAME) {
        int64_t slot = lookup_var_slot(g.locals, std::string(name_of(n)));
        if (!is_record_code(type_base(slot)) && !is_global_slot(slot))
            die("veskc: assignment to field of value that is not a struct");
        int64_t r = expr_struct_id(n, g.nodes, g.locals);
        if (r == 0) die("veskc: assignment to field of value that is not a struct");
        gen_record_var_address(g, slot);
        return r;
    }
    if (node_kind(n) != NODE_FIELD) die("veskc: assignment to field of expression not supported");
    int64_t r = gen_place_address(g, kid(n, 0));
    int64_t i = field_index(r, std::string(name_of(n)));
    std::string t = struct_by_index(r).field_types[size_t(i)];
    int64_t s = record_of_type(t);
    if (s == 0) die("veskc: assignment to field of value that is not a struct");
    emit_lir_lea(g.code, X86_RAX, X86_RAX, -8 * struct_by_index(r).field_offsets[size_t(i)]);
    return s;
}
