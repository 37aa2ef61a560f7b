// push, get, set and pop on a List where it lies.  A List owns one
// reference to each string element and the owned fields of each struct
// element: push and set take the value's reference (retaining a shared
// one), set gives back the replaced element's, get hands the caller a
// reference of its own, and pop hands over the List's.  Every value is
// evaluated before the List is touched, so a value that reads or grows the
// same List sees it whole.
#include "codegen/codegen.h"

#include "base/base.h"

namespace {

struct ElemInfo {
    int64_t code = 0;   // element TypeCode
    int64_t words = 1;  // words per element
    bool is_struct = false;
};

ElemInfo prepare(GenContext& g, int64_t call) {
    resolve_list_operand(g, call);
    int64_t op = kid(call, 0);
    ElemInfo e;
    e.code = list_operand_elem_code(g, op);
    e.words = list_operand_elem_words(g, op);
    e.is_struct = e.code >= TC_FIRST_RECORD && e.code < TC_BUF;
    return e;
}

void emit_movq_rax_xmm0(ByteBuf& code) { emit_bytes(code, {0x66, 0x48, 0x0F, 0x7E, 0xC0}); }
void emit_movq_xmm0_rax(ByteBuf& code) { emit_bytes(code, {0x66, 0x48, 0x0F, 0x6E, 0xC0}); }

// A one-word value into rax, as the List stores it: an f64 as its bits, a
// string with a reference for the List (a fresh string's own reference is
// parked and given back at the end of the statement).
void gen_elem_word(GenContext& g, int64_t v, const ElemInfo& e) {
    gen_expr(g, v);
    if (expr_type_of(g, v) == TC_F64) emit_movq_rax_xmm0(g.code);
    if (e.code == TC_STRING) {
        gen_string_temp(g, v);
        emit_lir_mov(g.code, X86_RDI, X86_RAX);
        emit_lir_call(g.code, g.fixups, runtime_state.labels.retain);
    }
}

void check_value_rules(GenContext& g, const ElemInfo& e, int64_t v, const char* message) {
    int64_t t = expr_type_of(g, v);
    if ((e.code == TC_STRING) != (t == TC_STRING) || (e.code == TC_INT && t == TC_BOOL)) die(message);
}

// imul reg, reg, s (8-bit immediate up to 127).
void emit_imul_imm(ByteBuf& code, int64_t reg, int64_t s) {
    int64_t rex = 0x48 | (reg >= 8 ? 0x05 : 0);
    int64_t modrm = 0xC0 | ((reg & 7) << 3) | (reg & 7);
    if (s <= 127) {
        emit_bytes(code, {rex, 0x6B, modrm, s});
    } else {
        emit_bytes(code, {rex, 0x69, modrm});
        emit_u32(code, s);
    }
}

// add reg, imm32.
void emit_add_imm32(ByteBuf& code, int64_t reg, int64_t v) {
    emit_bytes(code, {0x48 | (reg >= 8 ? 1 : 0), 0x81, 0xC0 | (reg & 7)});
    emit_u32(code, v);
}

void emit_bounds_check(GenContext& g) {
    emit_bytes(g.code, {0x48, 0x3B, 0x01});  // cmp rax, [rcx]
    RuntimeMessage m = runtime_message(RuntimeMessageKey::MSG_LIST_INDEX);
    emit_check_fatal(g.code, g.labels, g.fixups, 0x72, m.offset, m.length);  // jb: below the length
}

// r14 := the address of word 0 of a struct variable.
void emit_struct_var_r14(GenContext& g, int64_t slot) {
    if (is_indirect_slot(slot)) {
        emit_lir_memld32(g.code, X86_R14, X86_RBP, indirect_slot_offset(slot));
    } else if (is_global_slot(slot)) {
        emit_rip_data(g.code, g.fixups, {0x4C, 0x8D, 0x35}, global_slot_entry(slot));  // lea r14, [rip+d]
    } else {
        emit_lir_lea(g.code, X86_R14, X86_RBP, frame_slot_offset(slot));
    }
}

bool is_borrowed_struct_source(int64_t v) {
    int64_t k = node_kind(v);
    if (k == NODE_NAME || k == NODE_FIELD || k == NODE_INDEX) return true;
    return k == NODE_CALL && name_of(v) == "get" && !find_function(std::string(name_of(v)));
}

// The struct value of v into the n frame words at temp (word 0 highest),
// owning its strings and Lists: a literal is filled field by field, a
// borrowed value is deep-copied, a handed-over one moved.
void gen_struct_value_to_frame(GenContext& g, int64_t v, int64_t record, int64_t temp, int64_t n);

void gen_element_literal_store(GenContext& g, int64_t lit, int64_t dest_disp) {
    int64_t r = struct_index(std::string(name_of(lit)));
    const StructRecord& rec = struct_by_index(r);
    for (size_t i = 0; i < rec.field_names.size(); i++) {
        const std::string& t = rec.field_types[i];
        int64_t o = rec.field_offsets[i];
        int64_t at = -1;
        for (int64_t j = 0; j < kid2_count(lit); j++)
            if (kid2(lit, j) == rec.field_names[i]) at = j;
        if (at < 0) die("veskc: unknown field '" + rec.field_names[i] + "'");
        int64_t x = kid(lit, at);
        check_field_value_type(t, x, g.nodes, g.locals);
        int64_t d = dest_disp - 8 * o;
        if (is_array_type(t)) die("veskc: array field in a heap struct is not supported");
        if (is_list_type(t)) {
            std::string l = list_type_of_expr(x, g.nodes, g.locals);
            if (!l.empty() && l != t) die("veskc: incompatible List element type in field");
            if (node_kind(x) == NODE_LIST_NEW) {
                emit_bytes(g.code, {0x48, 0x31, 0xC0});  // xor rax, rax
                emit_frame_store_rax(g.code, d);
                emit_frame_store_rax(g.code, d - 8);
                continue;
            }
            if (!expr_is_list(x, g.nodes, g.locals)) die("veskc: List field only accepts List");
            emit_lir_lea(g.code, X86_RDI, X86_RBP, d);
            gen_list_from_expr(g, x);
            emit_lir_movi(g.code, X86_RDX, 8 * rec.field_elem_words[i], 0);
            gen_list_copy_call(g.code, g.labels, g.fixups, type_code(t.substr(5, t.size() - 6)));
            continue;
        }
        if (map_has(record_tables.RECORD_NAMES, t)) {
            int64_t sub = struct_index(t);
            // A nested struct is held inline: its words are filled whole.
            int64_t base = (-d) / 8 - 1;
            gen_struct_value_to_frame(g, x, sub, base * 1024 + sub + 1, struct_size_words(sub));
            continue;
        }
        gen_expr(g, x);
        if (expr_type_of(g, x) == TC_F64) emit_movq_rax_xmm0(g.code);
        if (t == "string" && (node_kind(x) == NODE_NAME || node_kind(x) == NODE_FIELD || node_kind(x) == NODE_INDEX)) {
            emit_lir_mov(g.code, X86_RDI, X86_RAX);
            emit_lir_call(g.code, g.fixups, runtime_state.labels.retain);
        }
        emit_narrow_element(g.code, narrow_int_kind(t));
        emit_frame_store_rax(g.code, d);
    }
}

void gen_struct_value_to_frame(GenContext& g, int64_t v, int64_t record, int64_t temp, int64_t n) {
    int64_t d = frame_slot_offset(temp);
    if (node_kind(v) == NODE_STRUCT_LIT) return gen_element_literal_store(g, v, d);
    if (node_kind(v) == NODE_NAME) {
        int64_t slot = lookup_var_slot(g.locals, std::string(name_of(v)));
        emit_lir_push(g.code, X86_R14);
        emit_struct_var_r14(g, slot);
        gen_copy_value(g.code, g.labels, g.fixups, record, d, 0, 0, 1);
        emit_lir_pop(g.code, X86_R14);
        return;
    }
    gen_expr(g, v);
    emit_lir_push(g.code, X86_R14);
    emit_lir_mov(g.code, X86_R14, X86_RAX);
    if (is_borrowed_struct_source(v)) {
        gen_copy_value(g.code, g.labels, g.fixups, record, d, 0, 0, 1);
    } else {
        // A handed-over heap value: its words move, its block is freed.
        for (int64_t k = 0; k < n; k++) {
            emit_lir_memld32(g.code, X86_RAX, X86_R14, -8 * k);
            emit_frame_store_rax(g.code, d - 8 * k);
        }
        emit_lir_lea(g.code, X86_RAX, X86_R14, -8 * (n - 1));
        emit_bytes(g.code, {0x48, 0xC7, 0x40, 0xF8, 0xFF, 0xFF, 0xFF, 0xFF});  // mov qword [rax-8], -1
    }
    emit_lir_pop(g.code, X86_R14);
}

// The struct value of v in fresh frame words; returns their SlotCode.
int64_t gen_struct_temp(GenContext& g, int64_t v, const ElemInfo& e) {
    int64_t temp = g.slot_count * 1024 + e.code;
    frame_reserve(g.slot_count, e.words, "veskc: temporary struct does not fit in the frame");
    gen_struct_value_to_frame(g, v, e.code - 1, temp, e.words);
    return temp;
}

}  // namespace

void gen_list_push(GenContext& g, int64_t call) {
    ElemInfo e = prepare(g, call);
    int64_t v = kid(call, 1);
    int64_t t = expr_type_of(g, v);
    check_value_rules(g, e, v, "veskc: push of value incompatible with the List element");
    if (e.is_struct && t != e.code) die("veskc: push of struct incompatible with the List element");
    int64_t s = 8 * e.words;
    if (!e.is_struct) {
        gen_elem_word(g, v, e);
        emit_lir_push(g.code, X86_RAX);
        resolve_list_storage(g, call);
        emit_lir_mov(g.code, X86_RDI, X86_RCX);
        emit_lir_movi(g.code, X86_RSI, s, 0);
        emit_lir_call(g.code, g.fixups, runtime_state.labels.list_push_slot);
        emit_lir_pop(g.code, X86_RCX);
        emit_lir_memst(g.code, X86_RCX, X86_RAX, 0);
        return;
    }
    int64_t temp = gen_struct_temp(g, v, e);
    resolve_list_storage(g, call);
    emit_lir_mov(g.code, X86_RDI, X86_RCX);
    emit_lir_movi(g.code, X86_RSI, s, 0);
    emit_lir_call(g.code, g.fixups, runtime_state.labels.list_push_slot);
    emit_add_imm32(g.code, X86_RAX, s - 8);
    emit_lir_push(g.code, X86_R15);
    emit_lir_mov(g.code, X86_R15, X86_RAX);
    for (int64_t k = 0; k < e.words; k++) {
        emit_frame_load_rax(g.code, frame_slot_offset(temp) - 8 * k);
        emit_lir_memst32(g.code, X86_RAX, X86_R15, -8 * k);
    }
    emit_lir_mov(g.code, X86_RDI, X86_R15);
    gen_struct_elem_fields(g.code, g.labels, g.fixups, e.code - 1, 1);
    emit_lir_pop(g.code, X86_R15);
}

// rdx := the address of element i's word 0 (i in rax, bounds checked, the
// List's length word in rcx).
static void emit_element_address(GenContext& g, const ElemInfo& e) {
    emit_bounds_check(g);
    emit_lir_memld8(g.code, X86_RDX, X86_RCX, -8);
    int64_t s = 8 * e.words;
    emit_imul_imm(g.code, X86_RAX, s);
    emit_bytes(g.code, {0x48, 0x01, 0xC2});  // add rdx, rax
    emit_add_imm32(g.code, X86_RDX, s);
}

void gen_list_get(GenContext& g, int64_t call) {
    ElemInfo e = prepare(g, call);
    gen_expr(g, kid(call, 1));
    resolve_list_storage(g, call);
    emit_element_address(g, e);
    emit_lir_mov(g.code, X86_RAX, X86_RDX);
    if (!e.is_struct) emit_lir_memld(g.code, X86_RAX, X86_RAX, 0);
    if (e.code == TC_STRING) {
        emit_lir_mov(g.code, X86_RDI, X86_RAX);
        emit_lir_call(g.code, g.fixups, runtime_state.labels.retain);
    }
    if (e.code == TC_F64) emit_movq_xmm0_rax(g.code);
}

void gen_list_set(GenContext& g, int64_t call) {
    ElemInfo e = prepare(g, call);
    int64_t v = kid(call, 2);
    check_value_rules(g, e, v, "veskc: set of value incompatible with the List element");
    if (e.is_struct && expr_type_of(g, v) != e.code) die("veskc: set of value incompatible with the List element");
    if (e.is_struct && node_kind(v) != NODE_NAME && node_kind(v) != NODE_STRUCT_LIT)
        die("veskc: set of struct in List requires variable or literal");
    gen_expr(g, kid(call, 1));
    emit_lir_push(g.code, X86_RAX);
    int64_t temp = -1;
    if (e.is_struct) {
        temp = gen_struct_temp(g, v, e);
    } else {
        gen_elem_word(g, v, e);
        emit_lir_push(g.code, X86_RAX);
    }
    if (!e.is_struct) emit_lir_pop(g.code, X86_RBX);
    emit_lir_pop(g.code, X86_RAX);
    resolve_list_storage(g, call);
    emit_element_address(g, e);
    if (!e.is_struct) {
        if (e.code == TC_STRING) {
            // The replaced string's reference is the List's to give back.
            emit_lir_push(g.code, X86_RDX);
            emit_lir_mov(g.code, X86_RDI, X86_RDX);
            emit_lir_call(g.code, g.fixups, runtime_state.labels.release);
            emit_lir_pop(g.code, X86_RDX);
        }
        emit_lir_memst(g.code, X86_RBX, X86_RDX, 0);
        return;
    }
    emit_lir_push(g.code, X86_R15);
    emit_lir_mov(g.code, X86_R15, X86_RDX);
    emit_lir_mov(g.code, X86_RDI, X86_R15);
    gen_struct_elem_fields(g.code, g.labels, g.fixups, e.code - 1, 0);
    for (int64_t k = 0; k < e.words; k++) {
        emit_frame_load_rax(g.code, frame_slot_offset(temp) - 8 * k);
        emit_lir_memst32(g.code, X86_RAX, X86_R15, -8 * k);
    }
    emit_lir_mov(g.code, X86_RDI, X86_R15);
    gen_struct_elem_fields(g.code, g.labels, g.fixups, e.code - 1, 1);
    emit_lir_pop(g.code, X86_R15);
}

void gen_list_pop(GenContext& g, int64_t call) {
    ElemInfo e = prepare(g, call);
    resolve_list_storage(g, call);
    emit_lir_memld(g.code, X86_RDX, X86_RCX, 0);
    emit_bytes(g.code, {0x48, 0x85, 0xD2});  // test rdx, rdx
    RuntimeMessage m = runtime_message(RuntimeMessageKey::MSG_POP_EMPTY);
    emit_check_fatal(g.code, g.labels, g.fixups, 0x75, m.offset, m.length);  // jne: not empty
    emit_bytes(g.code, {0x48, 0xFF, 0xCA});  // dec rdx
    emit_lir_memst(g.code, X86_RDX, X86_RCX, 0);
    emit_lir_memld8(g.code, X86_RAX, X86_RCX, -8);
    int64_t s = 8 * e.words;
    emit_imul_imm(g.code, X86_RDX, s);
    emit_bytes(g.code, {0x48, 0x01, 0xD0});  // add rax, rdx
    emit_add_imm32(g.code, X86_RAX, s);
    if (e.is_struct) {
        // The removed element leaves the List with its owned parts: it is
        // handed over in a heap block of its own, as a call's struct result.
        emit_lir_push(g.code, X86_RAX);
        emit_bytes(g.code, {0x48, 0xC7, 0xC7});  // mov rdi, imm32
        emit_u32(g.code, s);
        emit_lir_call(g.code, g.fixups, runtime_state.labels.alloc);
        emit_lir_lea(g.code, X86_RAX, X86_RAX, s - 8);
        emit_lir_pop(g.code, X86_RCX);
        for (int64_t k = 0; k < e.words; k++) {
            emit_lir_memld32(g.code, X86_RDX, X86_RCX, -8 * k);
            emit_lir_memst32(g.code, X86_RDX, X86_RAX, -8 * k);
        }
        return;
    }
    emit_lir_memld(g.code, X86_RAX, X86_RAX, 0);
    if (e.code == TC_F64) emit_movq_xmm0_rax(g.code);
}
