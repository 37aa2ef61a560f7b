// The code buffer's writers, labels, fixups and their resolution.
#include "codegen/lir/lir.h"

#include "base/base.h"

CodeBuffer code_buffer;


Label new_label(std::vector<int64_t>& labels) {
    labels.push_back(-1);
    return Label(labels.size()) - 1;
}

void place_label(const ByteBuf& code, std::vector<int64_t>& labels, Label label) {
    if (label < 0 || uint64_t(label) >= labels.size()) die(MSG_INDEX_OUT_OF_BOUNDS);
    labels[size_t(label)] = int64_t(code.size());
}

void add_fixup(std::vector<Fixup>& fixups, int64_t position, int64_t kind, int64_t target) {
    fixups.push_back(Fixup{position, kind, target});
}

// Writes a zero rel32/disp32 field at the current end and records its fixup.
static void emit_fixup_field(ByteBuf& code, std::vector<Fixup>& fixups, int64_t kind, int64_t target) {
    int64_t at = int64_t(code.size());
    emit_u32(code, 0);
    add_fixup(fixups, at, kind, target);
}

void emit_jmp_label(ByteBuf& code, std::vector<Fixup>& fixups, Label label) {
    emit_u8(code, 0xE9);  // jmp rel32
    emit_fixup_field(code, fixups, FIXUP_CODE_REL32, label);
}

void emit_call_label(ByteBuf& code, std::vector<Fixup>& fixups, Label label) {
    emit_u8(code, 0xE8);  // call rel32
    emit_fixup_field(code, fixups, FIXUP_CODE_REL32, label);
}

void emit_jcc_label(ByteBuf& code, std::vector<Fixup>& fixups, int64_t op2, Label label) {
    emit_u8(code, 0x0F);  // jcc rel32
    emit_u8(code, op2);
    emit_fixup_field(code, fixups, FIXUP_CODE_REL32, label);
}

void emit_lea_rcx_data(ByteBuf& code, std::vector<Fixup>& fixups, int64_t data_offset) {
    emit_u8(code, 0x48);  // lea rcx, [rip + rel32]
    emit_u8(code, 0x8D);
    emit_u8(code, 0x0D);
    emit_fixup_field(code, fixups, FIXUP_DATA_REL32, data_offset);
}

void emit_lea_rsi_data(ByteBuf& code, std::vector<Fixup>& fixups, int64_t data_offset) {
    emit_u8(code, 0x48);  // lea rsi, [rip + rel32]
    emit_u8(code, 0x8D);
    emit_u8(code, 0x35);
    emit_fixup_field(code, fixups, FIXUP_DATA_REL32, data_offset);
}

// The placed offset of a label; an index outside the List is a bounds
// failure, an unplaced label ends the run with the given message.
static int64_t placed_label(const std::vector<int64_t>& labels, int64_t label, const char* unplaced_message) {
    if (label < 0 || uint64_t(label) >= labels.size()) die(MSG_INDEX_OUT_OF_BOUNDS);
    int64_t at = labels[size_t(label)];
    if (at < 0) die(unplaced_message);
    return at;
}

// A rel32 field counts from the end of its four bytes.
static void patch_rel32(ByteBuf& code, int64_t position, int64_t target) {
    put_u32_at(code, position, target - (position + 4));
}

void resolve_fixups(ByteBuf& code, const std::vector<int64_t>& labels, const std::vector<Fixup>& fixups,
                    int64_t data_origin, int64_t code_origin, const std::vector<int64_t>& win_stub_labels) {
    for (const Fixup& f : fixups) {
        int64_t p = f.position;
        switch (FixupKind(f.kind)) {
        case FIXUP_ABS64: {
            uint64_t a = mode_flags.IMAGE_BASE + uint64_t(code_origin) +
                         uint64_t(placed_label(labels, f.target, MSG_UNRESOLVED_LABEL));
            put_u64_at(code, p, int64_t(a));
            continue;
        }
        case FIXUP_RAW32:
            put_u32_at(code, p, f.target);
            continue;
        case FIXUP_CODE_REL32:
            patch_rel32(code, p, placed_label(labels, f.target, MSG_UNRESOLVED_LABEL));
            continue;
        case FIXUP_WIN_STUB_REL32:
            patch_rel32(code, p, placed_label(win_stub_labels, f.target, MSG_UNRESOLVED_WIN_LABEL));
            continue;
        case FIXUP_DATA_REL32:
            patch_rel32(code, p, data_origin + f.target);
            continue;
        }
        die(MSG_UNKNOWN_FIXUP_KIND);
    }
}
