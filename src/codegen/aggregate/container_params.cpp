// List and Map parameters and arguments.  A List passed by value arrives as
// the address of the caller's value and is copied into two frame words the
// callee owns; a Map arrives as its M and, by value, is copied into a block
// of the callee's own.  With ref both stay the caller's.
#include "codegen/codegen.h"

#include "base/base.h"

// ref_mask has 64 bits, so a parameter at index 64 or beyond is never ref.
static bool param_is_ref(const FnRecord& fn, int64_t i) { return i < 64 && ((fn.ref_mask >> i) & 1); }

// Returns the slot code, frame slot times 1024 plus the type code; next is the next free frame
// slot. A Map always gets an indirect code reaching the caller's words, with its by-value copy
// made later in gen_container_param_copies. substr(5, size-6) strips "List[" and "]": "List[int]"
// (9 chars) gives "int".
int64_t bind_container_param(const FnRecord& fn, int64_t i, int64_t& next) {
    const std::string& p = fn.param_names[size_t(i)];
    const std::string& t = fn.param_types[size_t(i)];
    bool ref = param_is_ref(fn, i);
    if (is_map_type(t)) return (INDIRECT_SLOT_FIRST + i) * 1024 + TC_MAP;
    std::string e = t.substr(5, t.size() - 6);
    name_bind(p);
    list_var_enter(p, t);
    name_set(name_tables.LIST_ELEM_WORDS, p, elem_words(e));
    name_set(name_tables.LIST_ELEM_CODE, p, type_code(e));
    if (ref) return (INDIRECT_SLOT_FIRST + i) * 1024 + TC_LIST;
    if (next + 2 > FRAME_SLOT_LIMIT) die("veskc: parameter container does not fit in the frame");
    // With next = 4 this gives 4*1024+TC_LIST and leaves next at 6.
    int64_t slot = next * 1024 + TC_LIST;
    next += 2;
    list_elem_struct_set(slot, list_elem_struct(t));
    return slot;
}

// Runs after the parameters are bound; argument i's word is at rbp-8*(i+1), and rdx gets the
// element size in bytes for the list copy.
void gen_container_param_copies(GenContext& g, const FnRecord& fn) {
    std::vector<int64_t> lists;
    std::vector<int64_t> maps;
    for (int64_t i = 0; i < fn.param_count; i++) {
        const std::string& t = fn.param_types[size_t(i)];
        if (param_is_ref(fn, i) || (!is_list_type(t) && !is_map_type(t))) continue;
        int64_t slot = lookup_var_slot(g.locals, fn.param_names[size_t(i)]);
        if (is_list_type(t)) {
            std::string e = t.substr(5, t.size() - 6);
            emit_frame_addr_rdi(g.code, frame_slot_offset(slot));
            emit_lir_memld32(g.code, X86_RSI, X86_RBP, -8 * (i + 1));
            emit_lir_movi(g.code, X86_RDX, 8 * elem_words(e), 0);
            gen_list_copy_call(g.code, g.labels, g.fixups, type_code(e));
            lists.push_back(slot);
        } else {
            maps.push_back(slot);
        }
    }
    // The copy block is 0x20018 bytes and the pointer kept is 0x20008 into it, written back into
    // the parameter's word so later uses reach the copy. With both pointers moved back 0x20000,
    // 0x4001 qwords copy the 0x20000 bytes below the old M and the word at M, ending just below
    // [rax+8], which keeps the value stored before.
    for (int64_t slot : maps) {
        int64_t d = indirect_slot_offset(slot);
        emit_lir_memld32(g.code, X86_RAX, X86_RBP, d);
        emit_lir_push(g.code, X86_RAX);
        emit_bytes(g.code, {0x48, 0xC7, 0xC7, 0x18, 0x00, 0x02, 0x00});  // mov rdi, 0x20018
        emit_lir_call(g.code, g.fixups, runtime_state.labels.alloc);
        emit_bytes(g.code, {0x48, 0x05, 0x08, 0x00, 0x02, 0x00});  // add rax, 0x20008
        emit_frame_store_rax(g.code, d);
        emit_bytes(g.code, {0x48, 0xC7, 0x40, 0x08, 0x00, 0x20, 0x00, 0x00});  // mov qword [rax+8], 0x2000
        emit_lir_mov(g.code, X86_RDI, X86_RAX);
        emit_lir_pop(g.code, X86_RSI);
        emit_bytes(g.code, {0x48, 0x81, 0xEF, 0x00, 0x00, 0x02, 0x00});  // sub rdi, 0x20000
        emit_bytes(g.code, {0x48, 0x81, 0xEE, 0x00, 0x00, 0x02, 0x00});  // sub rsi, 0x20000
        emit_lir_movi(g.code, X86_RCX, 0x4001, 0);
        emit_bytes(g.code, {0xF3, 0x48, 0xA5});  // rep movsq
    }
    // Counting and ownership follow all the copies, Maps before Lists.
    for (int64_t slot : maps) {
        gen_track_local(g, slot, DROP_MAP);
        codegen_state.owned.push_back(OwnedLocal{slot, DROP_MAP});
    }
    for (int64_t slot : lists) {
        gen_track_local(g, slot, DROP_LIST);
        codegen_state.owned.push_back(OwnedLocal{slot, DROP_LIST});
    }
}

// ref is ignored: both forms pass the same address. Returns 0 for a non-container so the caller
// handles it.
int64_t gen_container_argument(GenContext& g, int64_t arg, bool ref) {
    (void)ref;
    int64_t t = expr_type_of(g, arg);
    if (t != TC_LIST && t != TC_MAP) return 0;
    if (node_kind(arg) == NODE_NAME) {
        int64_t slot = lookup_var_slot(g.locals, std::string(name_of(arg)));
        // An indirect slot passes on the address it received; a global passes its storage address;
        // a local Map passes its M, a local List the address of its two words.
        if (is_indirect_slot(slot)) {
            emit_lir_memld32(g.code, X86_RAX, X86_RBP, indirect_slot_offset(slot));
        } else if (is_global_slot(slot)) {
            emit_var_storage_rcx(g.code, g.fixups, slot);
            emit_lir_mov(g.code, X86_RAX, X86_RCX);
        } else if (t == TC_MAP) {
            emit_frame_load_rax(g.code, frame_slot_offset(slot));
        } else {
            emit_frame_addr_rax(g.code, frame_slot_offset(slot));
        }
        return 1;
    }
    int64_t k = node_kind(arg);
    // A List-returning call or try leaves its value's address in rax.
    if (t == TC_LIST && (k == NODE_CALL || k == NODE_TRY)) {
        gen_expr(g, arg);
        return 1;
    }
    not_available("List and Map arguments other than variables and calls");
}
