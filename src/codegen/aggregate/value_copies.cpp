// Deep copies of record values and of Lists: a record's words are moved,
// its strings retained and its Lists given blocks of their own; a List of
// records is copied by one routine per record, emitted after all functions.
#include "codegen/codegen.h"

#include "base/base.h"

namespace {

// A zero flag selects rbp, meaning frame addressing; a nonzero flag selects the given register
// (r15 for destinations, r14 for sources).
int64_t base_reg(int64_t through_reg, int64_t reg) { return through_reg ? reg : X86_RBP; }

// Drops the first five characters and the last one of a List type name, leaving the element type
// name.
std::string list_inner(const std::string& t) { return t.substr(5, t.size() - 6); }

// Moves one word through rax, which is clobbered.
void emit_word_move(ByteBuf& code, int64_t bd, int64_t dd, int64_t bs, int64_t ds) {
    emit_lir_memld32(code, X86_RAX, bs, ds);
    emit_lir_memst32(code, X86_RAX, bd, dd);
}

// Sets up the List copy call: rdi holds the destination field address, rsi the source field
// address, and rdx the element size in bytes. Record elements use 8 times their record's word
// count, where type code minus 1 gives the record index, so a 3-word record gives 24. Every other
// element type uses 8.
void emit_list_field_copy(ByteBuf& code, std::vector<int64_t>& labels, std::vector<Fixup>& fixups, int64_t bd,
                          int64_t dd, int64_t bs, int64_t ds, const std::string& t) {
    int64_t c = type_code(list_inner(t));
    int64_t e = 8 * (c >= TC_FIRST_RECORD && c < TC_BUF ? struct_size_words(c - 1) : 1);
    emit_lir_lea(code, X86_RDI, bd, dd);
    emit_lir_lea(code, X86_RSI, bs, ds);
    emit_lir_movi(code, X86_RDX, e, 0);
    gen_list_copy_call(code, labels, fixups, c);
}

// The pointer is loaded from the destination word, so the word must already have been moved;
// `retain` then gives the copy its own reference.
void emit_retain_word(ByteBuf& code, std::vector<Fixup>& fixups, int64_t bd, int64_t dd) {
    emit_lir_memld32(code, X86_RDI, bd, dd);
    emit_lir_call(code, fixups, runtime_state.labels.retain);
}

// The owned payloads of an enum whose words were already moved: Lists
// copied, records copied, strings retained, for the active variant only.
void gen_copy_struct_fields(ByteBuf& code, std::vector<int64_t>& labels, std::vector<Fixup>& fixups, int64_t r,
                            int64_t dd, int64_t dest_r15, int64_t ds, int64_t src_reg) {
    // Word 0 at `ds` is compared against each variant index. Only variants with a List, record or
    // string payload get a test, and each test skips to the next variant on a mismatch or jumps to
    // `lend` after its copies.
    int64_t bd = base_reg(dest_r15, X86_R15);
    int64_t bs = base_reg(src_reg, X86_R14);
    Label lend = new_label(labels);
    for (int64_t v = 0; v < variant_count(r); v++) {
        bool owns = false;
        for (int64_t k = 0; k < variant_payload_count(r, v); k++) {
            std::string t = variant_payload_type(r, v, k);
            if (is_list_type(t) || map_has(record_tables.RECORD_NAMES, t) || t == "string") owns = true;
        }
        if (!owns) continue;
        Label lnext = new_label(labels);
        emit_lir_memld32(code, X86_RAX, bs, ds);
        emit_bytes(code, {0x48, 0x3D});  // cmp rax, imm32
        emit_u32(code, v);
        emit_lir_jcc(code, fixups, CC_JNE, lnext);
        // `w` counts words past the tag. Each payload advances it by the width
        // `check_enum_payload_type` returns, so the payload offsets follow the payload widths.
        int64_t w = 1;
        for (int64_t k = 0; k < variant_payload_count(r, v); k++) {
            std::string t = variant_payload_type(r, v, k);
            if (is_list_type(t))
                emit_list_field_copy(code, labels, fixups, bd, dd - 8 * w, bs, ds - 8 * w, t);
            else if (map_has(record_tables.RECORD_NAMES, t))
                gen_copy_value(code, labels, fixups, struct_index(t), dd - 8 * w, dest_r15, ds - 8 * w, src_reg);
            else if (t == "string")
                emit_retain_word(code, fixups, bd, dd - 8 * w);
            w += check_enum_payload_type(t);
        }
        emit_jmp_label(code, fixups, lend);
        place_label(code, labels, lnext);
    }
    place_label(code, labels, lend);
}

}  // namespace

// Deep-copies record `r` from `ds` to `dd`, using the register-or-rbp bases chosen by the two
// flags. Nested records recurse with the same bases at shifted displacements.
void gen_copy_value(ByteBuf& code, std::vector<int64_t>& labels, std::vector<Fixup>& fixups, int64_t r,
                    int64_t dd, int64_t dest_r15, int64_t ds, int64_t src_reg) {
    int64_t bd = base_reg(dest_r15, X86_R15);
    int64_t bs = base_reg(src_reg, X86_R14);
    if (variant_count(r) > 0) {
        // For an enum, every word is moved first; `gen_copy_struct_fields` then fixes up only the
        // active variant's owned payloads.
        for (int64_t n = 0; n < struct_size_words(r); n++) emit_word_move(code, bd, dd - 8 * n, bs, ds - 8 * n);
        gen_copy_struct_fields(code, labels, fixups, r, dd, dest_r15, ds, src_reg);
        return;
    }
    const StructRecord& rec = struct_by_index(r);
    for (size_t i = 0; i < rec.field_types.size(); i++) {
        const std::string& t = rec.field_types[i];
        int64_t off = rec.field_offsets[i];
        if (is_list_type(t)) {
            emit_list_field_copy(code, labels, fixups, bd, dd - 8 * off, bs, ds - 8 * off, t);
        } else if (map_has(record_tables.RECORD_NAMES, t)) {
            gen_copy_value(code, labels, fixups, struct_index(t), dd - 8 * off, dest_r15, ds - 8 * off, src_reg);
        } else {
            // Plain fields move `type_size_words` words; a string is retained only after its word
            // has been moved, since the retain reads the destination.
            for (int64_t j = 0; j < type_size_words(t); j++)
                emit_word_move(code, bd, dd - 8 * (off + j), bs, ds - 8 * (off + j));
            if (t == "string") emit_retain_word(code, fixups, bd, dd - 8 * off);
        }
    }
}

// Lists of records call their record's generated routine, with rsi and rdi pushed and popped
// around the call so the caller gets them back unchanged.
void gen_list_copy_call(ByteBuf& code, std::vector<int64_t>& labels, std::vector<Fixup>& fixups, int64_t c) {
    if (c >= TC_FIRST_RECORD && c < TC_BUF) {
        emit_lir_push(code, X86_RSI);
        emit_lir_push(code, X86_RDI);
        emit_lir_call(code, fixups, list_copy_routine_label(labels, c - 1));
        emit_lir_pop(code, X86_RDI);
        emit_lir_pop(code, X86_RSI);
        return;
    }
    // Scalar elements, and widths from `TC_WIDTH_BASE` + 1 to + 4, use the runtime `list_copy`
    // directly; every other element type dies.
    if (c == TC_INT || c == TC_BOOL || c == TC_STRING || c == TC_F64 || c == TC_RUNE ||
        (c > TC_WIDTH_BASE && c < TC_WIDTH_BASE + 5)) {
        emit_lir_call(code, fixups, runtime_state.labels.list_copy);
        return;
    }
    die("veskc: experimental List copy: unsupported or move-only element");
}

// Gives one label per record index: it is created on first request and reused afterwards.
// `emit_container_routines` later emits a routine at each recorded label.
Label list_copy_routine_label(std::vector<int64_t>& labels, int64_t r) {
    ContainerTables& t = container_tables;
    for (size_t i = 0; i < t.LIST_COPY_STRUCTS.size(); i++)
        if (t.LIST_COPY_STRUCTS[i] == r) return t.LIST_COPY_LABELS[i];
    Label l = new_label(labels);
    t.LIST_COPY_STRUCTS.push_back(r);
    t.LIST_COPY_LABELS.push_back(l);
    return l;
}

// Walks every type reachable from `t`, including array elements, enum payloads and struct fields,
// and dies on file, task, resource or unknown types. List types are accepted without looking
// inside.
void list_elem_shape(const std::string& t) {
    if (is_list_type(t)) return;
    if (t == "file" || t == "task" || is_resource_name(t))
        die("veskc: experimental List copy: move-only element shape " + t);
    if (is_array_type(t)) return list_elem_shape(array_elem_type(t));
    if (map_has(record_tables.RECORD_NAMES, t)) {
        int64_t r = struct_index(t);
        if (variant_count(r) > 0) {
            for (int64_t v = 0; v < variant_count(r); v++)
                for (int64_t k = 0; k < variant_payload_count(r, v); k++) list_elem_shape(variant_payload_type(r, v, k));
        } else {
            for (const std::string& f : struct_by_index(r).field_types) list_elem_shape(f);
        }
        return;
    }
    if (t == "int" || t == "bool" || t == "string" || t == "rune" || t == "f64" || narrow_int_kind(t) > 0) return;
    die("veskc: experimental List copy: unsupported element shape " + t);
}

// Frame layout: -0x28 holds the destination, -0x30 the source, -0x38 the remaining count, and
// -0x40 and -0x48 the destination and source cursors. The runtime `list_copy` runs first with
// element size `e`, then each element is deep-copied through r15/r14.
void emit_list_copy_routines(ByteBuf& code, std::vector<int64_t>& labels, std::vector<Fixup>& fixups, int64_t r) {
    int64_t e = 8 * struct_size_words(r);
    list_elem_shape(struct_by_index(r).name);
    Label l2 = new_label(labels);
    Label l3 = new_label(labels);
    emit_routine_prologue(code, labels, fixups, 0x28);
    emit_lir_memst(code, X86_RDI, X86_RBP, -0x28);
    emit_lir_memst(code, X86_RSI, X86_RBP, -0x30);
    emit_lir_movi(code, X86_RDX, e, 0);
    emit_lir_call(code, fixups, runtime_state.labels.list_copy);
    emit_lir_memld(code, X86_R8, X86_RBP, -0x28);
    emit_lir_memld(code, X86_R9, X86_RBP, -0x30);
    // The count comes from the source's first word; a zero count skips the element loop.
    emit_lir_memld(code, X86_RAX, X86_R9, 0);
    emit_lir_memst(code, X86_RAX, X86_RBP, -0x38);
    emit_bytes(code, {0x48, 0x85, 0xC0});  // test rax, rax
    emit_lir_jcc(code, fixups, CC_JE, l2);
    // Both cursors start `e` bytes past the word at offset -8 of each List and advance by `e` per
    // element. `gen_copy_value` with displacement 0 addresses each element's words at and below
    // the cursor.
    emit_lir_memld(code, X86_R15, X86_R8, -8);
    emit_lir_memld(code, X86_R14, X86_R9, -8);
    emit_lir_lea(code, X86_R15, X86_R15, e);
    emit_lir_lea(code, X86_R14, X86_R14, e);
    emit_lir_memst(code, X86_R15, X86_RBP, -0x40);
    emit_lir_memst(code, X86_R14, X86_RBP, -0x48);
    place_label(code, labels, l3);
    // The cursors live in the frame and are reloaded before and after each element copy rather
    // than kept in r15/r14 across it.
    emit_lir_memld(code, X86_R15, X86_RBP, -0x40);
    emit_lir_memld(code, X86_R14, X86_RBP, -0x48);
    gen_copy_value(code, labels, fixups, r, 0, 1, 0, 1);
    emit_lir_memld(code, X86_R15, X86_RBP, -0x40);
    emit_lir_memld(code, X86_R14, X86_RBP, -0x48);
    emit_lir_lea(code, X86_R15, X86_R15, e);
    emit_lir_lea(code, X86_R14, X86_R14, e);
    emit_lir_memst(code, X86_R15, X86_RBP, -0x40);
    emit_lir_memst(code, X86_R14, X86_RBP, -0x48);
    // `lea` sets no flags, so the decremented count is tested explicitly before looping.
    emit_lir_memld(code, X86_RAX, X86_RBP, -0x38);
    emit_lir_lea(code, X86_RAX, X86_RAX, -1);
    emit_lir_memst(code, X86_RAX, X86_RBP, -0x38);
    emit_bytes(code, {0x48, 0x85, 0xC0});  // test rax, rax
    emit_lir_jcc(code, fixups, CC_JNE, l3);
    place_label(code, labels, l2);
    emit_lir_memld(code, X86_R8, X86_RBP, -0x28);
    emit_lir_memld(code, X86_R9, X86_RBP, -0x30);
    emit_lir_movi(code, X86_R10, e, 0);
    // Epilogue: rsp goes back to where r15 to r12 were saved; they are popped, then rbp, then the
    // routine returns.
    emit_lir_lea(code, X86_RSP, X86_RBP, -0x20);
    for (int64_t reg : {X86_R15, X86_R14, X86_R13, X86_R12}) emit_lir_pop(code, reg);
    emit_lir_pop(code, X86_RBP);
    emit_u8(code, 0xC3);  // ret
}

// The loop rereads `size()` on each pass, so routines requested while emitting others, such as
// Lists of records nested inside records, are emitted too.
void emit_container_routines(ByteBuf& code, std::vector<int64_t>& labels, std::vector<Fixup>& fixups) {
    ContainerTables& t = container_tables;
    for (size_t i = 0; i < t.LIST_COPY_STRUCTS.size(); i++) {
        place_label(code, labels, t.LIST_COPY_LABELS[i]);
        emit_list_copy_routines(code, labels, fixups, t.LIST_COPY_STRUCTS[i]);
    }
    emit_struct_routines(code, labels, fixups);
}
