// match over an enum value: one tag test per arm in source order, the
// payload words of the matching variant bound to the arm's names, the arm's
// block, its drops, and the run-time failure when no arm fits.
#include "codegen/codegen.h"

#include "base/base.h"

// One binding of payload type t from the payload word at [r15 - 8k].  The
// binding owns what it holds: a string is retained, a record copied, a List
// or a file moved out of the value.
static void gen_match_binding(GenContext& g, const std::string& x, const std::string& t, int64_t k) {
    // Word k of the payload lies k words below the tag at [r15]: k = 1 gives d = -8, k = 2 gives d
    // = -16.
    int64_t d = -8 * k;
    int64_t base = g.slot_count;
    if (is_list_type(t)) {
        frame_reserve(g.slot_count, 2, "veskc: match binding does not fit in the frame");
        // A slot code packs the frame word index times 1024 plus the type code: with base 5, the
        // List sits at 5 * 1024 + TC_LIST.
        int64_t sc = base * 1024 + TC_LIST;
        int64_t f = frame_slot_offset(sc);
        emit_lir_memld32(g.code, X86_RAX, X86_R15, d);
        emit_frame_store_rax(g.code, f);
        emit_lir_memld32(g.code, X86_RAX, X86_R15, d - 8);
        emit_frame_store_rax(g.code, f - 8);
        // Zeroing both source words after the copy makes this a move: the enum value no longer
        // holds the List.
        emit_lir_movi(g.code, X86_RAX, 0, 0);
        emit_lir_memst32(g.code, X86_RAX, X86_R15, d);
        emit_lir_memst32(g.code, X86_RAX, X86_R15, d - 8);
        bind_local(g, x, sc);
        name_bind(x);
        // Drops the first five characters and the last one, leaving the element type, which is
        // recorded under the binding's name for later element access.
        std::string elem = t.substr(5, t.size() - 6);
        name_set(name_tables.LIST_ELEM_CODE, x, type_code(elem));
        name_set(name_tables.LIST_ELEM_WORDS, x, elem_words(elem));
        codegen_state.owned.push_back(OwnedLocal{sc, DROP_LIST});
        return;
    }
    if (int64_t s = record_of_type(t); s > 0) {
        frame_reserve(g.slot_count, struct_size_words(s), "veskc: match binding does not fit in the frame");
        // Record id s is used as type code s + 1 here and in the resource check below.
        int64_t sc = base * 1024 + s + 1;
        RecordPlace src{X86_R15, d};
        gen_copy_record(g, s, RecordPlace{X86_RBP, frame_slot_offset(sc)}, src, true);
        // After the copy, the source's file handles are cleared so only the binding keeps them.
        if (is_resource_code(s + 1)) gen_clear_file_handles(g, s, src);
        bind_local(g, x, sc);
        if (record_needs_drop(s)) codegen_state.owned.push_back(OwnedLocal{sc, DROP_RECORD_BASE + s});
        return;
    }
    // Past this point the payload must take exactly one word.
    if (check_enum_payload_type(t) != 1) die("veskc: match binding of a non-scalar payload");
    frame_reserve(g.slot_count, 1, "veskc: match binding does not fit in the frame");
    int64_t sc = base * 1024 + type_code(t);
    emit_lir_memld32(g.code, X86_RAX, X86_R15, d);
    emit_frame_store_rax(g.code, frame_slot_offset(sc));
    // Both the enum value and the binding now refer to the string, so it gets an extra reference
    // and a drop at the arm's end.
    if (t == "string") {
        emit_lir_mov(g.code, X86_RDI, X86_RAX);
        emit_lir_call(g.code, g.fixups, runtime_state.labels.retain);
        codegen_state.owned.push_back(OwnedLocal{sc, DROP_STRING});
    } else if (t == "file") {
        // Storing -1 into the source word moves the handle to the binding.
        emit_lir_movi(g.code, X86_RAX, -1, 1);
        emit_lir_memst32(g.code, X86_RAX, X86_R15, d);
        codegen_state.owned.push_back(OwnedLocal{sc, DROP_FILE});
    }
    bind_local(g, x, sc);
}

// Splits on commas and skips empty pieces: "a,,b," gives {"a", "b"}, and "" gives nothing.
static std::vector<std::string> binding_names(const std::string& list) {
    std::vector<std::string> out;
    size_t at = 0;
    while (at < list.size()) {
        size_t comma = list.find(',', at);
        if (comma == std::string::npos) comma = list.size();
        if (comma > at) out.push_back(list.substr(at, comma - at));
        at = comma + 1;
    }
    return out;
}

void gen_match(GenContext& g, int64_t stmt) {
    int64_t e = kid(stmt, 0);
    int64_t rec = expr_struct_id(e, g.nodes, g.locals);
    if (rec == 0 || variant_count(rec) == 0) die("veskc: match on value that is not an enum");
    bool handed = record_expr_is_handed_over(g, e);
    int64_t outer_depth = int64_t(codegen_state.owned.size());
    // A named scrutinee yields its address directly; any other expression is evaluated, and rax
    // ends up addressing the value either way.
    if (node_kind(e) == NODE_NAME) {
        int64_t slot = lookup_var_slot(g.locals, std::string(name_of(e)));
        int64_t t = type_base(slot);
        if (!is_global_slot(slot) && (t < TC_FIRST_RECORD || t >= TC_BUF))
            die("veskc: match local is not a struct-like value");
        gen_record_var_address(g, slot);
    } else {
        gen_expr(g, e);
    }
    if (handed) {
        // A value the scrutinee hands over is dropped when the statement
        // ends, on every way out of it.
        int64_t slot = g.slot_count * 1024;
        frame_reserve(g.slot_count, 1, "veskc: match binding does not fit in the frame");
        emit_frame_store_rax(g.code, frame_slot_offset(slot));
        codegen_state.owned.push_back(OwnedLocal{slot, DROP_RECORD_BLOCK_BASE + rec});
    }
    // r15 keeps the value's address for every arm: the tag at [r15] and payload words below it.
    emit_lir_mov(g.code, X86_R15, X86_RAX);
    Label end = new_label(g.labels);
    int64_t saved = g.slot_count;
    // Every arm reuses frame words from saved; high tracks the most any arm used.
    int64_t high = saved;
    bool wildcard = false;
    for (int64_t i = 0; i < value_of(stmt); i++) {
        // An arm's text is the variant name, then optionally ';' and comma-separated binding
        // names, as in "Some;x"; a leading '*' marks a wildcard with no tag test and no bindings.
        std::string p(kid2(stmt, i));
        size_t j = p.find(';');
        if (j == std::string::npos) j = p.size();
        int64_t v = -1;
        if (p.empty() || p[0] != '*') {
            v = variant_index(rec, p.substr(0, j));
            if (v < 0) die("veskc: unknown variant '" + p.substr(0, j) + "'");
        }
        Label next = new_label(g.labels);
        if (v >= 0) {
            // Compares the 32-bit tag with v and skips to the next arm on a mismatch.
            emit_lir_memld32(g.code, X86_RAX, X86_R15, 0);
            emit_u8(g.code, 0x3D);  // cmp eax, imm32
            emit_u32(g.code, v);
            emit_lir_jcc(g.code, g.fixups, CC_JNE, next);
        } else {
            wildcard = true;
        }
        int64_t depth = int64_t(codegen_state.owned.size());
        size_t undo = codegen_state.bind_undo.size();
        std::vector<std::string> names = j < p.size() ? binding_names(p.substr(j + 1)) : std::vector<std::string>{};
        // Payload words start at 1 because word 0 is the tag.
        int64_t k = 1;
        for (size_t b = 0; b < names.size() && v >= 0; b++) {
            std::string t = variant_payload_type(rec, v, int64_t(b));
            gen_match_binding(g, names[b], t, k);
            k += check_enum_payload_type(t);
        }
        gen_block(g, kid(stmt, 1 + i));
        // The arm's own drops run at its end and are removed, so the next arm starts from the same
        // owned depth.
        if (int64_t(codegen_state.owned.size()) > depth) {
            gen_drop_locals_except(g, depth, -1);
            codegen_state.owned.resize(size_t(depth));
        }
        std::vector<BindUndo>& log = codegen_state.bind_undo;
        // Undoes the arm's bindings newest first, restoring any names they shadowed.
        while (log.size() > undo) {
            map_set(g.locals, log.back().name, log.back().old_slot);
            log.pop_back();
        }
        emit_jmp_label(g.code, g.fixups, end);
        place_label(g.code, g.labels, next);
        high = std::max(high, g.slot_count);
        g.slot_count = saved;
    }
    g.slot_count = high;
    // With no wildcard arm, reaching past the last arm is a run-time failure.
    if (!wildcard) emit_rt_fatal(g.code, g.labels, g.fixups, RuntimeMessageKey::MSG_MATCH_NO_ARM);
    place_label(g.code, g.labels, end);
    // Drops a handed-over scrutinee and anything else owned since the statement began.
    gen_pop_locals_to(g, outer_depth);
}
