// Drops, copies and moves of record values, word by word over two places,
// and the heap blocks that carry handed-over values between expressions.
#include "codegen/codegen.h"

#include "base/base.h"

// REX.W prefix with the base register's extension bit, and ModRM with a
// 32-bit displacement (no base here needs a SIB byte).
static void emit_mem_imm(ByteBuf& code, int64_t opcode, int64_t ext, int64_t base, int64_t disp, int64_t imm) {
    // A base whose low three bits match rsp (rsp or r12) would set rm=100, announcing a SIB byte
    // this encoding never writes.
    if ((base & 7) == X86_RSP) die("veskc: internal: record base needs a SIB byte");
    emit_u8(code, 0x48 | (base >= 8 ? 1 : 0));
    emit_u8(code, opcode);
    // Mod 10 means a 32-bit displacement follows; ext is the opcode extension in the reg field, /7
    // for cmp, /0 for mov.
    emit_u8(code, 0x80 | (ext << 3) | (base & 7));
    emit_u32(code, disp);
    emit_u32(code, imm);
}

// cmp qword [base+disp], imm32
static void emit_cmp_tag(ByteBuf& code, int64_t base, int64_t disp, int64_t v) {
    emit_mem_imm(code, 0x81, 7, base, disp, v);
}

// mov qword [base+disp], imm32 (sign-extended)
static void emit_store_imm(ByteBuf& code, int64_t base, int64_t disp, int64_t v) {
    emit_mem_imm(code, 0xC7, 0, base, disp, v);
}

void gen_mark_block_freed(GenContext& g, int64_t reg, int64_t words) {
    // Word 0 is the block's top word, so reg - 8*words is the word just below the block: for a
    // 3-word block starting at b, reg is b+16 and the -1 lands at b-8.
    emit_store_imm(g.code, reg, -8 * words, -1);
}

void gen_alloc_record(GenContext& g, int64_t r) {
    int64_t n = struct_size_words(r);
    emit_bytes(g.code, {0x48, 0xC7, 0xC7});  // mov rdi, imm32
    emit_u32(g.code, 8 * n);
    emit_lir_call(g.code, g.fixups, runtime_state.labels.alloc);
    // The allocator returns the block's lowest address; rax moves up 8n-8 bytes to word 0, from b
    // to b+16 when n is 3.
    emit_lir_lea(g.code, X86_RAX, X86_RAX, 8 * n - 8);
}

// Calls fn(variant, first payload word, payload type) for every payload of
// every variant of enum r that has a part wanted(t) selects, each variant
// under its own tag test.
template <typename Want, typename Each>
static void for_tagged_payloads(GenContext& g, int64_t r, RecordPlace tag, Want wanted, Each each) {
    Label end = new_label(g.labels);
    for (int64_t v = 0; v < variant_count(r); v++) {
        int64_t count = variant_payload_count(r, v);
        bool any = false;
        // Variants with no wanted payload get no tag test, so their values fall through every test
        // to end.
        for (int64_t k = 0; k < count; k++) any = any || wanted(variant_payload_type(r, v, k));
        if (!any) continue;
        Label next = new_label(g.labels);
        emit_cmp_tag(g.code, tag.base, tag.disp, v);
        emit_lir_jcc(g.code, g.fixups, CC_JNE, next);
        int64_t w = 1;
        for (int64_t k = 0; k < count; k++) {
            std::string t = variant_payload_type(r, v, k);
            // each sees every payload of the matched variant, wanted or not, so callbacks check
            // the type again; w must still step past unwanted ones.
            each(w, t);
            w += check_enum_payload_type(t);
        }
        emit_jmp_label(g.code, g.fixups, end);
        place_label(g.code, g.labels, next);
    }
    place_label(g.code, g.labels, end);
}

static bool part_needs_drop(const std::string& t) {
    if (t == "string" || t == "file" || is_list_type(t)) return true;
    int64_t s = record_of_type(t);
    return s > 0 && record_needs_drop(s);
}

// Each owned part goes to the runtime by its address in rdi; a List also passes DROP_LIST in rsi.
static void gen_drop_part(GenContext& g, const std::string& t, RecordPlace at) {
    const RuntimeLabels& rt = runtime_state.labels;
    if (t == "string") {
        emit_lir_lea(g.code, X86_RDI, at.base, at.disp);
        emit_lir_call(g.code, g.fixups, rt.release);
    } else if (is_list_type(t)) {
        emit_lir_lea(g.code, X86_RDI, at.base, at.disp);
        emit_lir_movi(g.code, X86_RSI, DROP_LIST, 0);
        emit_lir_call(g.code, g.fixups, rt.free_by_kind);
    } else if (t == "file") {
        emit_lir_lea(g.code, X86_RDI, at.base, at.disp);
        emit_lir_call(g.code, g.fixups, rt.file_close_or_die);
    } else if (int64_t s = record_of_type(t); s > 0) {
        gen_drop_record(g, s, at);
    }
}

void gen_drop_record(GenContext& g, int64_t r, RecordPlace at) {
    if (!record_needs_drop(r)) return;
    // For an enum only the payloads of the variant whose tag matches at run time are dropped.
    if (variant_count(r) > 0) {
        for_tagged_payloads(g, r, at, part_needs_drop, [&](int64_t w, const std::string& t) {
            if (part_needs_drop(t)) gen_drop_part(g, t, RecordPlace{at.base, at.disp - 8 * w});
        });
        return;
    }
    const StructRecord& rec = struct_by_index(r);
    for (size_t i = 0; i < rec.field_types.size(); i++)
        gen_drop_part(g, rec.field_types[i], RecordPlace{at.base, at.disp - 8 * rec.field_offsets[i]});
}

// Unlike part_needs_drop, a file needs no work here: a copy takes its word only.
static bool part_needs_copy_work(const std::string& t) {
    if (t == "string" || is_list_type(t)) return true;
    int64_t s = record_of_type(t);
    return s > 0 && record_needs_drop(s);
}

// The owned parts of a value whose words were just copied get their own
// references: strings retained, Lists copied into new counted blocks.
static void gen_copy_part(GenContext& g, const std::string& t, RecordPlace dst, RecordPlace src) {
    const RuntimeLabels& rt = runtime_state.labels;
    if (t == "string") {
        // The words were copied first, so dst already holds src's string reference; retaining it
        // gives the copy a reference of its own.
        emit_lir_memld32(g.code, X86_RDI, dst.base, dst.disp);
        emit_lir_call(g.code, g.fixups, rt.retain);
    } else if (is_list_type(t)) {
        // emit_list_copy gives dst a block of its own, which account_object then counts as a
        // DROP_LIST object.
        emit_lir_lea(g.code, X86_RSI, src.base, src.disp);
        emit_list_copy(g, t, dst);
        emit_lir_lea(g.code, X86_RDI, dst.base, dst.disp);
        emit_lir_movi(g.code, X86_RSI, DROP_LIST, 0);
        emit_lir_call(g.code, g.fixups, rt.account_object);
    } else if (int64_t s = record_of_type(t); s > 0) {
        gen_copy_record(g, s, dst, src, true);
    }
}

static void gen_copy_owned_parts(GenContext& g, int64_t r, RecordPlace dst, RecordPlace src) {
    if (!record_needs_drop(r)) return;
    if (variant_count(r) > 0) {
        for_tagged_payloads(g, r, src, part_needs_copy_work, [&](int64_t w, const std::string& t) {
            if (part_needs_copy_work(t))
                gen_copy_part(g, t, RecordPlace{dst.base, dst.disp - 8 * w}, RecordPlace{src.base, src.disp - 8 * w});
        });
        return;
    }
    const StructRecord& rec = struct_by_index(r);
    for (size_t i = 0; i < rec.field_types.size(); i++) {
        int64_t o = 8 * rec.field_offsets[i];
        gen_copy_part(g, rec.field_types[i], RecordPlace{dst.base, dst.disp - o}, RecordPlace{src.base, src.disp - o});
    }
}

void gen_copy_record(GenContext& g, int64_t r, RecordPlace dst, RecordPlace src, bool deep) {
    int64_t n = struct_size_words(r);
    // Each word passes through rax; the words go first because gen_copy_part reads string
    // references from dst.
    for (int64_t w = 0; w < n; w++) {
        emit_lir_memld32(g.code, X86_RAX, src.base, src.disp - 8 * w);
        emit_lir_memst32(g.code, X86_RAX, dst.base, dst.disp - 8 * w);
    }
    if (deep) gen_copy_owned_parts(g, r, dst, src);
}

void gen_clear_file_handles(GenContext& g, int64_t r, RecordPlace at) {
    if (variant_count(r) > 0) {
        // The variants are scanned at compile time so an enum with no file payload emits no tag
        // tests.
        bool has_file = false;
        for (int64_t v = 0; v < variant_count(r); v++)
            for (int64_t k = 0; k < variant_payload_count(r, v); k++)
                has_file = has_file || variant_payload_type(r, v, k) == "file";
        if (has_file)
            for_tagged_payloads(g, r, at, [](const std::string& t) { return t == "file"; },
                                [&](int64_t w, const std::string& t) {
                                    if (t == "file") emit_store_imm(g.code, at.base, at.disp - 8 * w, -1);
                                });
        return;
    }
    const StructRecord& rec = struct_by_index(r);
    for (size_t i = 0; i < rec.field_types.size(); i++) {
        const std::string& t = rec.field_types[i];
        // Offsets accumulate through nested records: a file at word 1 of a record kept at word 2
        // is cleared at at.disp - 24.
        int64_t d = at.disp - 8 * rec.field_offsets[i];
        if (t == "file")
            emit_store_imm(g.code, at.base, d, -1);
        else if (int64_t s = record_of_type(t); s > 0)
            gen_clear_file_handles(g, s, RecordPlace{at.base, d});
    }
}

void gen_drop_handed_over(GenContext& g, int64_t r, int64_t reg) {
    gen_drop_record(g, r, RecordPlace{reg, 0});
    gen_mark_block_freed(g, reg, struct_size_words(r));
}

void gen_take_record(GenContext& g, int64_t n, int64_t r, RecordPlace dst) {
    bool handed = record_expr_is_handed_over(g, n);
    emit_lir_push(g.code, X86_R14);
    // r14, kept by runtime routines, holds the source, since the word copy clobbers rax and deep
    // copies call the runtime.
    emit_lir_mov(g.code, X86_R14, X86_RAX);
    gen_copy_record(g, r, dst, RecordPlace{X86_R14, 0}, !handed);
    // A handed-over block gives up its words and is marked freed; from a place the copy is deep
    // and a resource's source file handles become -1, so only dst's drop closes them.
    if (handed) gen_mark_block_freed(g, X86_R14, struct_size_words(r));
    else if (is_resource_code(r + 1)) gen_clear_file_handles(g, r, RecordPlace{X86_R14, 0});
    emit_lir_pop(g.code, X86_R14);
}

void gen_park_handed_over(GenContext& g, int64_t n, int64_t r) {
    // The slot packs the frame word index times 1024 with type code r+1, e.g. 5124 for slot_count
    // 5 and r 3; one word holds the block address.
    int64_t slot = g.slot_count * 1024 + r + 1;
    frame_reserve(g.slot_count, 1, "veskc: return temporary does not fit in the frame");
    emit_frame_store_rax(g.code, frame_slot_offset(slot));
    codegen_state.temps.push_back(PendingTemp{n, slot, DROP_RECORD_BLOCK_BASE + r});
}

void gen_drop_record_local(GenContext& g, int64_t slot, int64_t kind) {
    // Kind 200003 means a frame word holding the address of a record-3 block, dropped through r14
    // and freed; kind 103 means record 3 held in frame words, dropped in place.
    if (kind >= DROP_RECORD_BLOCK_BASE) {
        int64_t r = kind - DROP_RECORD_BLOCK_BASE;
        emit_lir_push(g.code, X86_R14);
        emit_lir_memld32(g.code, X86_R14, X86_RBP, frame_slot_offset(slot));
        gen_drop_handed_over(g, r, X86_R14);
        emit_lir_pop(g.code, X86_R14);
        return;
    }
    gen_drop_record(g, kind - DROP_RECORD_BASE, RecordPlace{X86_RBP, frame_slot_offset(slot)});
}
