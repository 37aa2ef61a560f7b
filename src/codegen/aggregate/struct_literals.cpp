// Struct literals and struct copies into frame words.  Field values are
// generated in declaration order and written straight into their words;
// owned field values get references of their own.
#include "codegen/codegen.h"

#include "base/base.h"

// A List field from a List variable or field: a new counted block with its
// elements.
static void gen_list_field_copy(GenContext& g, int64_t v, const std::string& t, int64_t d) {
    // Copies the elements of `v` into a new block placed at frame displacement `d`. Then
    // `account_object` is called with the field's address in rdi and DROP_LIST in rsi, so the copy
    // is counted the same way as the empty-literal path below.
    gen_list_copy_from(g, v, t, RecordPlace{X86_RBP, d});
    emit_frame_addr_rdi(g.code, d);
    emit_lir_movi(g.code, X86_RSI, DROP_LIST, 0);
    emit_lir_call(g.code, g.fixups, runtime_state.labels.account_object);
}

// Writes one field of declared type `t`, taken from expression `v`, at frame displacement `d`. The
// path is chosen by type: List, record, file handle, or a single word for every other type.
static void gen_literal_field(GenContext& g, const std::string& t, int64_t v, int64_t d) {
    check_field_value_type(t, v, g.nodes, g.locals);
    if (is_list_type(t)) {
        std::string lt = list_type_of_expr(v, g.nodes, g.locals);
        if (!lt.empty() && lt != t) die("veskc: incompatible List element type in field");
        // A new empty List is stored as two zero words, at `d` and `d - 8`, with no allocating
        // call.
        if (node_kind(v) == NODE_LIST_NEW) {
            emit_bytes(g.code, {0x48, 0x31, 0xC0});  // xor rax, rax
            emit_frame_store_rax(g.code, d);
            emit_frame_store_rax(g.code, d - 8);
            // Counted like every List a value comes to own; its drop uncounts it.
            emit_frame_addr_rdi(g.code, d);
            emit_lir_movi(g.code, X86_RSI, DROP_LIST, 0);
            emit_lir_call(g.code, g.fixups, runtime_state.labels.account_object);
            return;
        }
        if (!expr_is_list(v, g.nodes, g.locals)) die("veskc: List field only accepts List");
        return gen_list_field_copy(g, v, t, d);
    }
    // Types that start with '[' are refused as field types here.
    if (!t.empty() && t[0] == '[') not_available("array fields");
    // A positive record id means the field is a nested record written in place.
    // `gen_record_into_frame` comes back to `gen_struct_literal` when the value is itself a
    // literal.
    if (int64_t s = record_of_type(t); s > 0) {
        if (is_resource_name(t) && node_kind(v) != NODE_STRUCT_LIT)
            die("veskc: a nested resource field requires a literal");
        int64_t k = node_kind(v);
        if (k != NODE_STRUCT_LIT && k != NODE_NAME && k != NODE_CALL && k != NODE_VARIANT && k != NODE_TRY &&
            k != NODE_FIELD)
            die("veskc: a struct field needs a literal, a struct variable or a call");
        return gen_record_into_frame(g, v, s, d);
    }
    // A file field moves its handle out of a local variable. The handle is stored in the field and
    // the variable's slot is then set to -1. Indirect and global slots are refused.
    if (t == "file" && node_kind(v) == NODE_NAME) {
        int64_t slot = lookup_var_slot(g.locals, std::string(name_of(v)));
        if (is_indirect_slot(slot) || is_global_slot(slot)) die("veskc: a file field requires a local handle");
        gen_expr(g, v);
        emit_frame_store_rax(g.code, d);
        emit_frame_addr_rcx(g.code, frame_slot_offset(slot));
        emit_bytes(g.code, {0x48, 0xC7, 0x01, 0xFF, 0xFF, 0xFF, 0xFF});  // mov qword [rcx], -1
        return;
    }
    gen_expr(g, v);
    // `gen_expr` leaves an f64 in xmm0; moving it into rax lets the single store below serve every
    // scalar type.
    if (t == "f64") emit_bytes(g.code, {0x66, 0x48, 0x0F, 0x7E, 0xC0});  // movq rax, xmm0
    emit_frame_store_rax(g.code, d);
    // A string that is not fresh is shared with its source, so the field takes a reference of its
    // own through `retain`. A fresh string's reference passes to the field as is.
    if (t == "string" && !string_expr_is_fresh(v)) {
        emit_lir_mov(g.code, X86_RDI, X86_RAX);
        emit_lir_call(g.code, g.fixups, runtime_state.labels.retain);
    }
}

void gen_struct_literal(GenContext& g, int64_t n, int64_t disp, int64_t r) {
    const StructRecord rec = struct_by_index(r);
    // A struct copy from a name requires the variable's struct id to equal `r`; its words are then
    // taken by `gen_take_record`.
    if (node_kind(n) == NODE_NAME) {
        if (expr_struct_id(n, g.nodes, g.locals) != r)
            die("veskc: incompatible struct copy in '" + std::string(name_of(n)) + "'");
        gen_expr(g, n);
        return gen_take_record(g, n, r, RecordPlace{X86_RBP, disp});
    }
    if (node_kind(n) != NODE_STRUCT_LIT) die("veskc: struct only from literal or another struct variable");
    if (name_of(n) != rec.name)
        die("veskc: incompatible struct: '" + std::string(name_of(n)) + "' in '" + rec.name + "'");
    // The literal must have exactly as many fields as the record. Together with the lookups below,
    // this rejects a literal with a missing field.
    if (kid2_count(n) != int64_t(rec.field_names.size()))
        die("veskc: struct literal of '" + rec.name + "' requires " + std::to_string(rec.field_names.size()) +
            " fields");
    Node lit = g.nodes[size_t(n)];
    // Fields are generated in declaration order, not literal order. Field i lands at `disp - 8 *
    // offset`; for example, offset 2 with `disp` -16 gives -32.
    for (size_t i = 0; i < rec.field_names.size(); i++) {
        int64_t at = find_struct_field(lit, rec.field_names[i]);
        if (at < 0) die("veskc: unknown field '" + rec.field_names[i] + "'");
        gen_literal_field(g, rec.field_types[i], kid(n, at), disp - 8 * rec.field_offsets[i]);
    }
}

// Note the argument order: this takes (`r`, `disp`) but passes (`disp`, `r`) to
// `gen_struct_literal`. Non-literal values must have struct id `r`.
void gen_record_into_frame(GenContext& g, int64_t n, int64_t r, int64_t disp) {
    if (node_kind(n) == NODE_STRUCT_LIT) return gen_struct_literal(g, n, disp, r);
    if (expr_struct_id(n, g.nodes, g.locals) != r) die("veskc: incompatible struct copy");
    gen_expr(g, n);
    gen_take_record(g, n, r, RecordPlace{X86_RBP, disp});
}
