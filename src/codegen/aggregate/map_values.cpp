// Map[string,int] values: one word M, the address of the count word inside
// a fixed block of 0x2000 entries that never moves.  A Map owns one
// reference to each key: set retains a key it inserts, a copy retains the
// keys it shares, and a drop releases them.
#include "codegen/codegen.h"

#include "base/base.h"

void emit_map_word(GenContext& g, int64_t slot, int64_t reg) {
    if (is_global_slot(slot)) {
        int64_t rex = 0x48 | (reg >= 8 ? 0x04 : 0);
        emit_rip_data(g.code, g.fixups, {rex, 0x8D, ((reg & 7) << 3) | 5}, global_slot_entry(slot));  // lea reg, [rip+d]
        return;
    }
    emit_lir_memld32(g.code, reg, X86_RBP, slot_disp_any(slot));
}

static void emit_new_map_block(GenContext& g) {
    emit_bytes(g.code, {0x48, 0xC7, 0xC7, 0x18, 0x00, 0x02, 0x00});  // mov rdi, 0x20018
    emit_lir_call(g.code, g.fixups, runtime_state.labels.alloc);
    emit_bytes(g.code, {0x48, 0x05, 0x08, 0x00, 0x02, 0x00});  // add rax, 0x20008: M
}

void gen_map_value(GenContext& g, int64_t node, int64_t target) {
    int64_t d = frame_slot_offset(target);
    if (node_kind(node) == NODE_MAP_NEW) {
        emit_new_map_block(g);
        emit_bytes(g.code, {0x48, 0xC7, 0x00, 0, 0, 0, 0});     // mov qword [rax], 0: count
        emit_bytes(g.code, {0x48, 0xC7, 0x40, 0x08, 8, 0, 0, 0});  // mov qword [rax+8], 8: capacity
        emit_frame_store_rax(g.code, d);
        return;
    }
    if (node_kind(node) != NODE_NAME) die("veskc: Map value only from Map[string,int]() or another Map variable");
    int64_t source = lookup_var_slot(g.locals, std::string(name_of(node)));
    emit_new_map_block(g);
    emit_lir_mov(g.code, X86_R15, X86_RAX);
    emit_frame_store_rax(g.code, d);
    emit_bytes(g.code, {0x49, 0xC7, 0x47, 0x08, 0x00, 0x20, 0x00, 0x00});  // mov qword [r15+8], 0x2000
    emit_map_word(g, source, X86_RCX);
    for (int64_t k = 0; k <= 0x4000; k++) {
        emit_lir_memld32(g.code, X86_RAX, X86_RCX, -8 * k);
        emit_lir_memst32(g.code, X86_RAX, X86_R15, -8 * k);
    }
}

// With rax = M: the routine of the given key mode over that Map.
static void emit_map_keys_call(GenContext& g, int64_t mode) {
    emit_lir_push(g.code, X86_RAX);
    emit_lir_mov(g.code, X86_RDI, X86_RSP);
    emit_lir_call(g.code, g.fixups, struct_routine_label(g.labels, MAP_KEYS, mode));
    emit_lir_pop(g.code, X86_RAX);
}

// The global Map variables' M compared with rdi; equal jumps to skip.
static void emit_skip_if_global_map(GenContext& g, Label skip) {
    for (const std::string& name : program_tables.GLOBAL_NAMES) {
        if (map_get(program_tables.GLOBAL_TYPE, name, int64_t(0)) != TC_MAP) continue;
        emit_rip_data(g.code, g.fixups, {0x48, 0x8D, 0x0D}, map_get(program_tables.GLOBALS, name, int64_t(0)));
        emit_bytes(g.code, {0x48, 0x39, 0xCF});  // cmp rdi, rcx
        emit_lir_jcc(g.code, g.fixups, CC_JE, skip);
    }
}

void gen_map_copy_entries(GenContext& g, int64_t target, int64_t temp) {
    int64_t td = frame_slot_offset(temp);
    // The target gives back its old keys and takes references to the new.
    emit_map_word(g, target, X86_RAX);
    emit_map_keys_call(g, 2);
    emit_map_word(g, target, X86_RDI);
    emit_lir_memld32(g.code, X86_RSI, X86_RBP, td);
    emit_bytes(g.code, {0x48, 0x8B, 0x06,         // mov rax, [rsi]
                        0x48, 0x2B, 0x07,         // sub rax, [rdi]
                        0x48, 0xC1, 0xE0, 0x04,   // shl rax, 4
                        0x49, 0x89, 0xC0,         // mov r8, rax
                        0x48, 0x8B, 0x0E,         // mov rcx, [rsi]
                        0x48, 0xD1, 0xE1,         // shl rcx, 1
                        0x48, 0x83, 0xC1, 0x02,   // add rcx, 2
                        0x48, 0x8D, 0x57, 0x08,   // lea rdx, [rdi+8]
                        0x48, 0x83, 0xC6, 0x08}); // add rsi, 8
    Label loop = new_label(g.labels);
    place_label(g.code, g.labels, loop);
    emit_bytes(g.code, {0x48, 0x8B, 0x06,         // mov rax, [rsi]
                        0x48, 0x89, 0x02,         // mov [rdx], rax
                        0x48, 0x83, 0xEE, 0x08,   // sub rsi, 8
                        0x48, 0x83, 0xEA, 0x08,   // sub rdx, 8
                        0x48, 0xFF, 0xC9});       // dec rcx
    emit_lir_jcc(g.code, g.fixups, CC_JNE, loop);
    if (!is_global_slot(target)) {
        Label skip = new_label(g.labels);
        emit_skip_if_global_map(g, skip);
        emit_lir_mov(g.code, X86_RDI, X86_R8);
        emit_lir_call(g.code, g.fixups, runtime_state.labels.mem_account);
        place_label(g.code, g.labels, skip);
    }
    emit_map_word(g, target, X86_RAX);
    emit_map_keys_call(g, 3);
    // The temporary's block gave its entries away; it is marked freed.
    emit_frame_load_rax(g.code, td);
    emit_bytes(g.code, {0x48, 0x2D, 0x08, 0x00, 0x02, 0x00});              // sub rax, 0x20008
    emit_bytes(g.code, {0x48, 0xC7, 0x40, 0xF8, 0xFF, 0xFF, 0xFF, 0xFF});  // mov qword [rax-8], -1
    emit_lir_movi(g.code, X86_RAX, 0, 0);
    emit_frame_store_rax(g.code, td);
}

int64_t resolve_map_operand(GenContext& g, int64_t call) {
    int64_t x = kid(call, 0);
    if (node_kind(x) != NODE_NAME) die("veskc: Map operation requires a variable with ref");
    int64_t slot = lookup_var_slot(g.locals, std::string(name_of(x)));
    if (type_base(slot) != TC_MAP) die("veskc: Map operation on value that is not a Map");
    return slot;
}

// The key's string in rax; a fresh one is given back at the end of the
// statement.
static void gen_map_key(GenContext& g, int64_t key) {
    gen_expr(g, key);
    gen_string_temp(g, key);
}

void gen_map_set(GenContext& g, int64_t call) {
    int64_t slot = resolve_map_operand(g, call);
    Label update = new_label(g.labels);
    Label room = new_label(g.labels);
    Label grown = new_label(g.labels);
    Label end = new_label(g.labels);
    gen_map_key(g, kid(call, 1));
    emit_lir_push(g.code, X86_RAX);
    gen_expr(g, kid(call, 2));
    emit_lir_push(g.code, X86_RAX);
    emit_map_word(g, slot, X86_RDI);
    emit_bytes(g.code, {0x48, 0x8B, 0x74, 0x24, 0x08});  // mov rsi, [rsp+8]
    emit_lir_call(g.code, g.fixups, runtime_state.labels.map_find);
    emit_bytes(g.code, {0x48, 0x83, 0xF8, 0xFF});  // cmp rax, -1
    emit_lir_jcc(g.code, g.fixups, CC_JNE, update);
    emit_bytes(g.code, {0x4C, 0x8B, 0x17,         // mov r10, [rdi]: count
                        0x4C, 0x8B, 0x5F, 0x08,   // mov r11, [rdi+8]: capacity
                        0x4D, 0x39, 0xDA});       // cmp r10, r11
    emit_lir_jcc(g.code, g.fixups, CC_JB, room);
    emit_bytes(g.code, {0x49, 0x81, 0xFB, 0x00, 0x20, 0x00, 0x00});  // cmp r11, 0x2000
    emit_lir_jcc(g.code, g.fixups, CC_JB, grown);
    emit_rt_fatal(g.code, g.labels, g.fixups, RuntimeMessageKey::MSG_MAP_OVERFLOW);
    place_label(g.code, g.labels, grown);
    emit_bytes(g.code, {0x4D, 0x01, 0xDB,         // add r11, r11
                        0x4C, 0x89, 0x5F, 0x08}); // mov [rdi+8], r11
    place_label(g.code, g.labels, room);
    emit_bytes(g.code, {0x48, 0xFF, 0x07,         // inc qword [rdi]
                        0x49, 0xC1, 0xE2, 0x04,   // shl r10, 4
                        0x48, 0x89, 0xFA,         // mov rdx, rdi
                        0x4C, 0x29, 0xD2,         // sub rdx, r10: the new entry's base
                        0x48, 0x8B, 0x44, 0x24, 0x08,  // mov rax, [rsp+8]: the key
                        0x48, 0x89, 0x42, 0xF8});      // mov [rdx-8], rax
    emit_lir_mov(g.code, X86_RDI, X86_RAX);
    emit_lir_call(g.code, g.fixups, runtime_state.labels.retain);
    emit_bytes(g.code, {0x48, 0x8B, 0x04, 0x24,   // mov rax, [rsp]: the value
                        0x48, 0x89, 0x42, 0xF0,   // mov [rdx-16], rax
                        0x48, 0x83, 0xC4, 0x10}); // add rsp, 16
    if (!is_global_slot(slot)) {
        Label skip = new_label(g.labels);
        if (is_indirect_slot(slot)) {
            emit_map_word(g, slot, X86_RDI);
            emit_skip_if_global_map(g, skip);
        }
        gen_account_const(g, 16);
        place_label(g.code, g.labels, skip);
    }
    emit_jmp_label(g.code, g.fixups, end);
    place_label(g.code, g.labels, update);
    emit_bytes(g.code, {0x48, 0x89, 0xC1,         // mov rcx, rax
                        0x48, 0xC1, 0xE1, 0x04,   // shl rcx, 4
                        0x48, 0x89, 0xFA,         // mov rdx, rdi
                        0x48, 0x29, 0xCA,         // sub rdx, rcx
                        0x48, 0x8B, 0x04, 0x24,   // mov rax, [rsp]
                        0x48, 0x89, 0x42, 0xF0,   // mov [rdx-16], rax
                        0x48, 0x83, 0xC4, 0x10}); // add rsp, 16
    place_label(g.code, g.labels, end);
}

// rax := the index of the key's entry or -1; rdi = M.
static void gen_map_lookup(GenContext& g, int64_t call) {
    int64_t slot = resolve_map_operand(g, call);
    gen_map_key(g, kid(call, 1));
    emit_lir_push(g.code, X86_RAX);
    emit_map_word(g, slot, X86_RDI);
    emit_bytes(g.code, {0x48, 0x8B, 0x34, 0x24});  // mov rsi, [rsp]
    emit_lir_call(g.code, g.fixups, runtime_state.labels.map_find);
    emit_bytes(g.code, {0x48, 0x83, 0xC4, 0x08});  // add rsp, 8
}

void gen_map_get(GenContext& g, int64_t call) {
    gen_map_lookup(g, call);
    emit_bytes(g.code, {0x48, 0x83, 0xF8, 0xFF});  // cmp rax, -1
    RuntimeMessage m = runtime_message(RuntimeMessageKey::MSG_MAP_MISSING);
    emit_check_fatal(g.code, g.labels, g.fixups, 0x75, m.offset, m.length);  // jne: found
    emit_bytes(g.code, {0x48, 0x89, 0xC1,         // mov rcx, rax
                        0x48, 0xC1, 0xE1, 0x04,   // shl rcx, 4
                        0x48, 0x89, 0xFA,         // mov rdx, rdi
                        0x48, 0x29, 0xCA,         // sub rdx, rcx
                        0x48, 0x8B, 0x42, 0xF0}); // mov rax, [rdx-16]
}

void gen_map_has(GenContext& g, int64_t call) {
    gen_map_lookup(g, call);
    emit_bytes(g.code, {0x48, 0x83, 0xF8, 0xFF,   // cmp rax, -1
                        0x0F, 0x95, 0xC0,         // setne al
                        0x0F, 0xB6, 0xC0});       // movzx eax, al
}

void gen_map_entry_at(GenContext& g, int64_t call, int64_t which) {
    int64_t slot = resolve_map_operand(g, call);
    gen_expr(g, kid(call, 1));
    emit_map_word(g, slot, X86_RCX);
    emit_lir_memld(g.code, X86_RDX, X86_RCX, 0);
    emit_bytes(g.code, {0x48, 0x39, 0xD0});  // cmp rax, rdx
    RuntimeMessage m = runtime_message(RuntimeMessageKey::MSG_LIST_INDEX);
    emit_check_fatal(g.code, g.labels, g.fixups, 0x72, m.offset, m.length);  // jb: below the count
    emit_bytes(g.code, {0x48, 0xC1, 0xE0, 0x04,   // shl rax, 4
                        0x48, 0x89, 0xCA,         // mov rdx, rcx
                        0x48, 0x29, 0xC2});       // sub rdx, rax
    if (which == 1) {
        emit_lir_memld8(g.code, X86_RAX, X86_RDX, -16);
        return;
    }
    emit_lir_memld8(g.code, X86_RAX, X86_RDX, -8);
    emit_lir_mov(g.code, X86_RDI, X86_RAX);
    emit_lir_call(g.code, g.fixups, runtime_state.labels.retain);
}
