// Lists whose elements own something, and Maps, are counted and freed by one
// routine per (element record, mode), emitted once after all functions: a
// drop or count site is `lea rdi` and a call.  The registry here remembers
// the element record of every List slot, so a drop found at a scope exit
// knows which routine to call.
#include "codegen/codegen.h"

#include "base/base.h"

ContainerTables container_tables;

int64_t list_elem_struct(const std::string& t) {
    if (!is_list_type(t) || t.size() < 6) return 0;
    std::string inner = t.substr(5, t.size() - 6);
    if (inner == "string") return LIST_ELEMS_STRING;
    if (map_has(record_tables.RECORD_NAMES, inner)) return struct_index(inner);
    return 0;
}

void list_elem_struct_set(int64_t slot, int64_t record) {
    for (ListElemStructEntry& e : container_tables.elem_structs)
        if (e.slot == slot) {
            e.record = record;
            return;
        }
    container_tables.elem_structs.push_back(ListElemStructEntry{slot, record});
}

int64_t list_elem_struct_get(int64_t slot) {
    const std::vector<ListElemStructEntry>& v = container_tables.elem_structs;
    for (size_t i = v.size(); i-- > 0;)
        if (v[i].slot == slot) return v[i].record;
    return 0;
}

Label struct_routine_label(std::vector<int64_t>& labels, int64_t record, int64_t mode) {
    // A Map's keys have four walks: free, count, and the keys alone
    // released (2) or retained (3).
    int64_t m = record == MAP_KEYS ? mode : (mode != 0 ? 1 : 0);
    for (const StructListRoutine& r : container_tables.routines)
        if (r.record == record && r.mode == m) return r.label;
    Label l = new_label(labels);
    container_tables.routines.push_back(StructListRoutine{record, m, l});
    return l;
}

void gen_kind_runtime_call(ByteBuf& code, std::vector<int64_t>& labels, std::vector<Fixup>& fixups, int64_t elem,
                           int64_t count) {
    if (elem > 0) {
        emit_lir_call(code, fixups, struct_routine_label(labels, elem, count));
        return;
    }
    emit_lir_movi(code, X86_RSI, OBJECT_LIST, 0);
    emit_lir_call(code, fixups, count ? runtime_state.labels.account_object : runtime_state.labels.free_by_kind);
}

// One field of type t, disp bytes from the element's word 0 in rdi.
static void gen_struct_field_drops(ByteBuf& code, std::vector<int64_t>& labels, std::vector<Fixup>& fixups,
                                   const std::string& t, int64_t disp, int64_t mode) {
    bool record = map_has(record_tables.RECORD_NAMES, t);
    if (!is_list_type(t) && !record && t != "file" && t != "string") return;
    emit_lir_push(code, X86_RSI);
    emit_lir_push(code, X86_RDI);
    if (disp != 0) emit_lir_lea(code, X86_RDI, X86_RDI, disp);
    const RuntimeLabels& rt = runtime_state.labels;
    if (is_list_type(t)) {
        gen_kind_runtime_call(code, labels, fixups, list_elem_struct(t), mode);
    } else if (t == "file") {
        if (mode == 0) emit_lir_call(code, fixups, rt.file_close_or_die);
    } else if (t == "string") {
        // A string field's reference is taken where the field is filled
        // (a copy retains it, a fresh value hands its reference over), so
        // counting adds none; freeing gives it back.
        if (mode == 0) emit_lir_call(code, fixups, rt.release);
    } else {
        gen_struct_elem_fields(code, labels, fixups, struct_index(t), mode);
    }
    emit_lir_pop(code, X86_RDI);
    emit_lir_pop(code, X86_RSI);
}

void gen_struct_elem_fields(ByteBuf& code, std::vector<int64_t>& labels, std::vector<Fixup>& fixups, int64_t record,
                            int64_t mode) {
    if (record == LIST_ELEMS_STRING) {
        // A List copy shares its strings, so counting the copy takes a
        // reference of its own to each.
        if (mode == 1) {
            emit_lir_push(code, X86_RDI);
            emit_bytes(code, {0x48, 0x8B, 0x3F});  // mov rdi, [rdi]
            emit_lir_call(code, fixups, runtime_state.labels.retain);
            emit_lir_pop(code, X86_RDI);
            return;
        }
        return gen_struct_field_drops(code, labels, fixups, "string", 0, mode);
    }
    int64_t n = variant_count(record);
    if (n > 0) {
        Label lend = new_label(labels);
        for (int64_t v = 0; v < n; v++) {
            Label lnext = new_label(labels);
            emit_bytes(code, {0x81, 0x3F});  // cmp dword [rdi], v
            emit_u32(code, v);
            emit_lir_jcc(code, fixups, CC_JNE, lnext);
            int64_t pos = 1;
            for (int64_t k = 0; k < variant_payload_count(record, v); k++) {
                std::string t = variant_payload_type(record, v, k);
                gen_struct_field_drops(code, labels, fixups, t, -8 * pos, mode);
                pos += check_enum_payload_type(t);
            }
            emit_jmp_label(code, fixups, lend);
            place_label(code, labels, lnext);
        }
        place_label(code, labels, lend);
        return;
    }
    const StructRecord& rec = struct_by_index(record);
    for (size_t i = 0; i < rec.field_types.size(); i++)
        gen_struct_field_drops(code, labels, fixups, rec.field_types[i], -8 * rec.field_offsets[i], mode);
}

// The walk over the entries of a Map whose slot address is in rdi: each key
// retained (modes 1, 3) or released (0, 2), then, in modes 0 and 1, the
// block freed or counted.
static void emit_map_keys_routine(ByteBuf& code, std::vector<int64_t>& labels, std::vector<Fixup>& fixups,
                                  int64_t mode) {
    bool count = (mode & 1) != 0;
    Label loop = new_label(labels);
    Label done = new_label(labels);
    emit_lir_push(code, X86_RBP);
    emit_lir_mov(code, X86_RBP, X86_RSP);
    emit_lir_frame(code, 0x20, 1);
    emit_lir_memst(code, X86_RDI, X86_RBP, -8);  // the slot address
    emit_lir_memld(code, X86_RAX, X86_RDI, 0);   // M
    emit_lir_memld(code, X86_RCX, X86_RAX, 0);   // count
    emit_lir_memst(code, X86_RCX, X86_RBP, -16);
    emit_lir_lea(code, X86_RAX, X86_RAX, -8);    // key of entry 0
    emit_lir_memst(code, X86_RAX, X86_RBP, -24);
    place_label(code, labels, loop);
    emit_lir_memld(code, X86_RCX, X86_RBP, -16);
    emit_bytes(code, {0x48, 0x85, 0xC9});  // test rcx, rcx
    emit_lir_jcc(code, fixups, CC_JE, done);
    emit_bytes(code, {0x48, 0xFF, 0xC9});  // dec rcx
    emit_lir_memst(code, X86_RCX, X86_RBP, -16);
    emit_lir_memld(code, X86_RDI, X86_RBP, -24);
    if (count) {
        emit_bytes(code, {0x48, 0x8B, 0x3F});  // mov rdi, [rdi]
        emit_lir_call(code, fixups, runtime_state.labels.retain);
    } else {
        emit_lir_call(code, fixups, runtime_state.labels.release);
    }
    emit_lir_memld(code, X86_RAX, X86_RBP, -24);
    emit_lir_lea(code, X86_RAX, X86_RAX, -16);
    emit_lir_memst(code, X86_RAX, X86_RBP, -24);
    emit_jmp_label(code, fixups, loop);
    place_label(code, labels, done);
    if (mode < 2) {
        emit_lir_memld(code, X86_RDI, X86_RBP, -8);
        emit_lir_movi(code, X86_RSI, OBJECT_MAP, 0);
        emit_lir_call(code, fixups, count ? runtime_state.labels.account_object : runtime_state.labels.free_by_kind);
    }
    emit_lir_mov(code, X86_RSP, X86_RBP);
    emit_lir_pop(code, X86_RBP);
    emit_u8(code, 0xC3);  // ret
}

void emit_routine_prologue(ByteBuf& code, std::vector<int64_t>& labels, std::vector<Fixup>& fixups,
                           int64_t frame_bytes) {
    Label ok = new_label(labels);
    emit_lir_mov(code, X86_RAX, X86_RSP);
    emit_lir_lea(code, X86_RAX, X86_RAX, -0x100);
    emit_stack_limit_compare(code, X86_RAX, fixups);
    emit_lir_jcc(code, fixups, CC_JAE, ok);
    emit_rt_fatal(code, labels, fixups, RuntimeMessageKey::MSG_STACK_OVERFLOW);
    place_label(code, labels, ok);
    emit_lir_push(code, X86_RBP);
    emit_lir_mov(code, X86_RBP, X86_RSP);
    for (int64_t reg : {X86_R12, X86_R13, X86_R14, X86_R15}) emit_lir_push(code, reg);
    emit_lir_frame(code, frame_bytes, 1);
}

void emit_struct_routines(ByteBuf& code, std::vector<int64_t>& labels, std::vector<Fixup>& fixups) {
    std::vector<StructListRoutine>& v = container_tables.routines;
    for (size_t i = 0; i < v.size(); i++) {
        StructListRoutine r = v[i];
        place_label(code, labels, r.label);
        if (r.record == MAP_KEYS) {
            emit_map_keys_routine(code, labels, fixups, r.mode);
            continue;
        }
        int64_t s = r.record == LIST_ELEMS_STRING ? 8 : struct_size_words(r.record) * 8;
        Label loop = new_label(labels);
        Label done = new_label(labels);
        emit_routine_prologue(code, labels, fixups, 0x30);
        emit_lir_memst(code, X86_RDI, X86_RBP, -0x28);
        emit_lir_memld(code, X86_RAX, X86_RDI, -8);
        emit_lir_memst(code, X86_RAX, X86_RBP, -0x30);
        emit_lir_memld(code, X86_RAX, X86_RDI, 0);
        emit_lir_memst(code, X86_RAX, X86_RBP, -0x38);
        emit_bytes(code, {0x48, 0x85, 0xC0});  // test rax, rax
        emit_lir_jcc(code, fixups, CC_JE, done);
        emit_lir_memld(code, X86_RAX, X86_RBP, -0x30);
        emit_lir_lea(code, X86_RAX, X86_RAX, s);
        emit_lir_memst(code, X86_RAX, X86_RBP, -0x30);
        place_label(code, labels, loop);
        emit_lir_memld(code, X86_RDI, X86_RBP, -0x30);
        gen_struct_elem_fields(code, labels, fixups, r.record, r.mode);
        emit_lir_memld(code, X86_RAX, X86_RBP, -0x30);
        emit_lir_lea(code, X86_RAX, X86_RAX, s);
        emit_lir_memst(code, X86_RAX, X86_RBP, -0x30);
        emit_lir_memld(code, X86_RAX, X86_RBP, -0x38);
        emit_lir_lea(code, X86_RAX, X86_RAX, -1);
        emit_lir_memst(code, X86_RAX, X86_RBP, -0x38);
        emit_bytes(code, {0x48, 0x85, 0xC0});  // test rax, rax
        emit_lir_jcc(code, fixups, CC_JNE, loop);
        place_label(code, labels, done);
        emit_lir_memld(code, X86_RDI, X86_RBP, -0x28);
        emit_lir_movi(code, X86_RSI, OBJECT_LIST, 0);
        emit_lir_call(code, fixups, r.mode ? runtime_state.labels.account_object : runtime_state.labels.free_by_kind);
        emit_lir_lea(code, X86_RSP, X86_RBP, -0x20);
        for (int64_t reg : {X86_R15, X86_R14, X86_R13, X86_R12}) emit_lir_pop(code, reg);
        emit_lir_pop(code, X86_RBP);
        emit_u8(code, 0xC3);  // ret
    }
}

void gen_account_const(GenContext& g, int64_t delta) {
    emit_bytes(g.code, {0x48, 0xC7, 0xC7});  // mov rdi, imm32
    emit_u32(g.code, delta);
    emit_lir_call(g.code, g.fixups, runtime_state.labels.mem_account);
}

// rdi := the address of the word that names the value (a List's length
// word, the word holding a Map's M).
static void emit_slot_address_rdi(GenContext& g, int64_t slot) {
    if (is_global_slot(slot))
        emit_var_storage_rdi(g.code, g.fixups, slot);
    else
        emit_frame_addr_rdi(g.code, slot_disp_any(slot));
}

void gen_track_local(GenContext& g, int64_t slot, int64_t kind) {
    emit_slot_address_rdi(g, slot);
    if (kind == DROP_LIST) return gen_kind_runtime_call(g.code, g.labels, g.fixups, list_elem_struct_get(slot), 1);
    if (kind == DROP_MAP) {
        emit_lir_call(g.code, g.fixups, struct_routine_label(g.labels, MAP_KEYS, 1));
        return;
    }
    emit_lir_movi(g.code, X86_RSI, kind, 0);
    emit_lir_call(g.code, g.fixups, runtime_state.labels.account_object);
}

void gen_drop_container(GenContext& g, int64_t slot, int64_t kind) {
    emit_slot_address_rdi(g, slot);
    if (kind == DROP_LIST) return gen_kind_runtime_call(g.code, g.labels, g.fixups, list_elem_struct_get(slot), 0);
    emit_lir_call(g.code, g.fixups, struct_routine_label(g.labels, MAP_KEYS, 0));
}
