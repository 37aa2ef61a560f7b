// Statements over record values: let of a struct or enum local, assignment
// of a whole record variable or of a field, return of a record, and the
// drop of a record value an expression statement leaves unused.
#include "codegen/codegen.h"

#include "base/base.h"

// Builds the record straight into fresh frame words of the new local and then binds the name. The
// slot's type code is the record index plus one, the same code gen_let checks against
// TC_FIRST_RECORD before passing ty - 1 here.
void gen_let_record(GenContext& g, int64_t stmt, int64_t init, int64_t r) {
    std::string name(name_of(stmt));
    // An annotation must name the same record. The error names the source variable when the
    // initializer is a plain name, and the new local otherwise.
    if (kid2_count(stmt) > 0 && record_of_type(std::string(kid2(stmt, 0))) != r) {
        std::string what = node_kind(init) == NODE_NAME ? std::string(name_of(init)) : name;
        die("veskc: incompatible struct copy in '" + what + "'");
    }
    int64_t base = g.slot_count;
    frame_reserve(g.slot_count, struct_size_words(r), "veskc: more than 512 local slots (large struct)");
    // The slot code packs the first frame word times 1024 with the type code, so base 7 and record
    // 3 give 7 * 1024 + 4 = 7172.
    int64_t slot = base * 1024 + r + 1;
    // In LIR mode, a copy from a same-record local held directly in the frame also records a copy
    // line sized in bytes (words times 8). Indirect and global sources get no line, and the frame
    // copy below is emitted either way.
    if (mode_flags.MODE_LIR && node_kind(init) == NODE_NAME) {
        const int64_t* src = map_find(g.locals, std::string(name_of(init)));
        if (src && type_base(*src) == r + 1 && !is_indirect_slot(*src) && !is_global_slot(*src))
            lir_push_line("copy @f[" + name + "], @f[" + std::string(name_of(init)) + "], " +
                          std::to_string(struct_size_words(r) * 8) + " : " + struct_by_index(r).name);
    }
    gen_record_into_frame(g, init, r, frame_slot_offset(slot));
    bind_local(g, name, slot);
    // Only records that need a drop join the owned list, tagged DROP_RECORD_BASE + r so the scope
    // exit runs that record's drop.
    if (record_needs_drop(r)) codegen_state.owned.push_back(OwnedLocal{slot, DROP_RECORD_BASE + r});
}

// The new value is built whole in frame words before the old one is dropped,
// so a value made from the old one (p = P { x: p.x + 1 }) reads it intact.
static int64_t gen_record_temp(GenContext& g, int64_t value, int64_t r) {
    int64_t base = g.slot_count;
    // Each call takes new frame words, and the temporary is never added to the owned list, so no
    // scope exit drops it.
    frame_reserve(g.slot_count, struct_size_words(r), "veskc: assignment temporary does not fit in the frame");
    // This is the offset of the temporary's first word; the type code is 0 because no name is
    // bound to it.
    int64_t d = frame_slot_offset(base * 1024);
    gen_record_into_frame(g, value, r, d);
    return d;
}

// With rax at the place: its old value dropped, the temporary's words moved in.
static void gen_replace_record(GenContext& g, int64_t r, int64_t temp) {
    // R14 holds the place address through the emitted drop and copy, and the caller's R14 is saved
    // and restored around them.
    emit_lir_push(g.code, X86_R14);
    emit_lir_mov(g.code, X86_R14, X86_RAX);
    gen_drop_record(g, r, RecordPlace{X86_R14, 0});
    // The last argument false copies the words as a move, as gen_return_record does for a literal
    // or a local, so whatever the temporary owns now belongs to the place.
    gen_copy_record(g, r, RecordPlace{X86_R14, 0}, RecordPlace{X86_RBP, temp}, false);
    emit_lir_pop(g.code, X86_R14);
}

void gen_assign_record(GenContext& g, int64_t target, int64_t value) {
    int64_t slot = lookup_var_slot(g.locals, std::string(name_of(target)));
    int64_t r = expr_struct_id(target, g.nodes, g.locals);
    // A struct literal passes without an id comparison; any other value must have exactly the
    // target's record.
    if (expr_struct_id(value, g.nodes, g.locals) != r && node_kind(value) != NODE_STRUCT_LIT)
        die("veskc: incompatible struct copy in '" + std::string(name_of(target)) + "'");
    // The temporary is built before the target's address goes into rax, because building it emits
    // code of its own.
    int64_t temp = gen_record_temp(g, value, r);
    gen_record_var_address(g, slot);
    gen_replace_record(g, r, temp);
}

void gen_assign_field(GenContext& g, int64_t target, int64_t value) {
    int64_t obj = kid(target, 0);
    if (node_kind(obj) != NODE_NAME && node_kind(obj) != NODE_FIELD)
        die("veskc: assignment to field of expression not supported");
    int64_t r = expr_struct_id(obj, g.nodes, g.locals);
    if (r == 0) die("veskc: assignment to field of value that is not a struct");
    // Field offsets count words, and fields lie below the object's address: offset 2 gives off =
    // 16, so the field sits at the address minus 16.
    int64_t i = field_index(r, std::string(name_of(target)));
    std::string t = struct_by_index(r).field_types[size_t(i)];
    int64_t off = 8 * struct_by_index(r).field_offsets[size_t(i)];
    check_field_value_type(t, value, g.nodes, g.locals);
    // A List field takes only a List whose element type, when known, matches the field. It is
    // stored through gen_assign_via_temp, which needs the slot of a named object, so a nested
    // field target stops here.
    if (is_list_type(t)) {
        if (!expr_is_list(value, g.nodes, g.locals)) die("veskc: List field only accepts List");
        std::string lt = list_type_of_expr(value, g.nodes, g.locals);
        if (!lt.empty() && lt != t) die("veskc: incompatible List element type in field");
        if (node_kind(obj) != NODE_NAME) die("veskc: assignment to field of expression not supported");
        int64_t slot = lookup_var_slot(g.locals, std::string(name_of(obj)));
        return gen_assign_via_temp(g, value, slot, -off, t);
    }
    if (!t.empty() && t[0] == '[') not_available("array fields");
    // A record field is replaced like a whole record variable, with the place being the object's
    // address moved down by the field offset.
    if (int64_t s = record_of_type(t); s > 0) {
        if (node_kind(value) != NODE_STRUCT_LIT && expr_struct_id(value, g.nodes, g.locals) != s)
            die("veskc: incompatible struct copy in '" + std::string(name_of(target)) + "'");
        int64_t temp = gen_record_temp(g, value, s);
        gen_place_address(g, obj);
        emit_lir_lea(g.code, X86_RAX, X86_RAX, -off);
        gen_replace_record(g, s, temp);
        return;
    }
    // On the scalar path the value is computed first: narrowed to its width, or, for an f64, its
    // bits moved from xmm0 to rax. It then waits on the stack while gen_place_address overwrites
    // rax with the object address.
    gen_expr(g, value);
    emit_narrow_element(g.code, narrow_int_kind(t));
    if (t == "f64") emit_bytes(g.code, {0x66, 0x48, 0x0F, 0x7E, 0xC0});  // movq rax, xmm0
    // A string that another place still holds gets its own reference before it is stored.
    if (t == "string" && !string_expr_is_fresh(value)) {
        emit_lir_mov(g.code, X86_RDI, X86_RAX);
        emit_lir_call(g.code, g.fixups, runtime_state.labels.retain);
    }
    emit_lir_push(g.code, X86_RAX);
    gen_place_address(g, obj);
    // The field address stays in R14 across the release call, whose argument is that address. rcx
    // then carries it to the store of the saved value.
    if (t == "string") {
        // The old string is released after the new one is held.
        emit_lir_push(g.code, X86_R14);
        emit_lir_lea(g.code, X86_R14, X86_RAX, -off);
        emit_lir_mov(g.code, X86_RDI, X86_R14);
        emit_lir_call(g.code, g.fixups, runtime_state.labels.release);
        emit_lir_mov(g.code, X86_RCX, X86_R14);
        emit_lir_pop(g.code, X86_R14);
        emit_lir_pop(g.code, X86_RAX);
        emit_lir_memst(g.code, X86_RAX, X86_RCX, 0);
        return;
    }
    // rcx takes the object address so that rax can get the value back; the store goes to rcx minus
    // off.
    emit_lir_mov(g.code, X86_RCX, X86_RAX);
    emit_lir_pop(g.code, X86_RAX);
    emit_rcx_store_rax(g.code, -off);
}

// The returned value leaves in a heap block of its own.  A local's words
// move into it and the local is kept from its drop; any other place is
// copied, since it keeps its value.
int64_t gen_return_record(GenContext& g, int64_t e) {
    // A literal's record comes from its name and any other expression's from its type. Either way
    // it must be one less than the current return code.
    int64_t r = node_kind(e) == NODE_STRUCT_LIT ? struct_index(std::string(name_of(e)))
                                                 : expr_struct_id(e, g.nodes, g.locals);
    if (r + 1 != codegen_state.CURRENT_RETURN_CODE) die("veskc: return incompatible with the declared record type");
    // A value already handed over is the result as it stands, and -1 means no local is kept from
    // the drop.
    if (record_expr_is_handed_over(g, e)) {
        gen_expr(g, e);
        return -1;
    }
    // A literal is built into a frame temporary and a direct local is used in place; both are
    // moved shallowly, and the local's slot is kept from the drop. Globals, indirect slots and any
    // other expression are evaluated to an address in R15 and copied deep.
    int64_t keep = -1;
    RecordPlace src{X86_RBP, 0};
    bool deep = true;
    if (node_kind(e) == NODE_STRUCT_LIT) {
        src.disp = gen_record_temp(g, e, r);
        deep = false;
    } else if (node_kind(e) == NODE_NAME) {
        int64_t slot = lookup_var_slot(g.locals, std::string(name_of(e)));
        if (!is_indirect_slot(slot) && !is_global_slot(slot)) {
            src.disp = frame_slot_offset(slot);
            deep = false;
            keep = slot;
        }
    }
    if (deep) {
        gen_expr(g, e);
        emit_lir_push(g.code, X86_R15);
        emit_lir_mov(g.code, X86_R15, X86_RAX);
        src.base = X86_R15;
    }
    emit_lir_push(g.code, X86_R14);
    gen_alloc_record(g, r);
    emit_lir_mov(g.code, X86_R14, X86_RAX);
    gen_copy_record(g, r, RecordPlace{X86_R14, 0}, src, deep);
    // After a deep copy of a resource record, gen_clear_file_handles runs over the source.
    if (deep && is_resource_code(r + 1)) gen_clear_file_handles(g, r, src);
    // The new block's address is the result, and R14 and R15 come off the stack in the reverse
    // order of their pushes.
    emit_lir_mov(g.code, X86_RAX, X86_R14);
    emit_lir_pop(g.code, X86_R14);
    if (deep) emit_lir_pop(g.code, X86_R15);
    // gen_return passes this slot to gen_drop_locals_except.
    return keep;
}

void gen_expr_stmt(GenContext& g, int64_t e) {
    gen_expr(g, e);
    int64_t r = expr_struct_id(e, g.nodes, g.locals);
    // Only a record value that was handed over is dropped here, through its address in R14; other
    // values are left alone.
    if (r == 0 || !record_expr_is_handed_over(g, e)) return;
    emit_lir_push(g.code, X86_R14);
    emit_lir_mov(g.code, X86_R14, X86_RAX);
    gen_drop_handed_over(g, r, X86_R14);
    emit_lir_pop(g.code, X86_R14);
}
