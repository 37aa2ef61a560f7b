// The code buffer: append writers, labels, label references, and fixup
// resolution of every kind, checked as bytes and through objdump.
#include <cstdio>
#include <cstdlib>

#include <gtest/gtest.h>

#include "base/base.h"
#include "codegen/lir/lir.h"
#include "lir_test_support.h"

namespace {

// Fixture that starts each test from an empty code_buffer and default mode_flags, and resets
// mode_flags again afterwards so an IMAGE_BASE set by one test does not carry into the next.
struct CodeBufferTest : ::testing::Test {
    void SetUp() override {
        code_buffer = CodeBuffer{};
        mode_flags = ModeFlags{};
    }
    void TearDown() override { mode_flags = ModeFlags{}; }
};

// Each writer keeps only as many low bytes of the value as it writes and stores them
// little-endian: 0x1FF through emit_u8 keeps FF, and 0x12345678 through emit_u32 gives 78 56 34
// 12.
TEST_F(CodeBufferTest, AppendWriters) {
    struct Case {
        const char* what;
        // Taking int64_t lets one function-pointer type hold all three writers and lets negative
        // values show two's-complement truncation, -2 filling eight bytes as FE FF ... FF.
        void (*emit)(ByteBuf&, int64_t);
        int64_t value;
        const char* bytes;
    } cases[] = {
        {"emit_u8 0x1FF", emit_u8, 0x1FF, "FF"},
        {"emit_u8 -1", emit_u8, -1, "FF"},
        {"emit_u32 -1", emit_u32, -1, "FF FF FF FF"},
        {"emit_u32 0x12345678", emit_u32, 0x12345678, "78 56 34 12"},
        {"emit_u64 0x123", emit_u64, 0x123, "23 01 00 00 00 00 00 00"},
        {"emit_u64 -2", emit_u64, -2, "FE FF FF FF FF FF FF FF"},
    };
    for (const Case& c : cases) {
        ByteBuf buf;
        c.emit(buf, c.value);
        EXPECT_EQ(bytes_hex(buf), c.bytes) << c.what;
    }
}

// new_label hands out indices from 0 and stores -1 for each until it is placed; place_label
// records the current code size, and placing the same label again overwrites the old offset, 7
// becoming 9.
TEST_F(CodeBufferTest, LabelsStartUnplacedAndMoveWhenPlacedAgain) {
    std::vector<int64_t> labels;
    EXPECT_EQ(new_label(labels), 0);
    EXPECT_EQ(new_label(labels), 1);
    EXPECT_EQ(labels, (std::vector<int64_t>{-1, -1}));
    ByteBuf code(7, 0x90);
    place_label(code, labels, 1);
    EXPECT_EQ(labels[1], 7);
    code.resize(9, 0x90);
    place_label(code, labels, 1);
    EXPECT_EQ(labels, (std::vector<int64_t>{-1, 9}));
}

// Each helper appends its opcode bytes with a zeroed four-byte field and records exactly one fixup
// naming that field, its kind and the target label or data offset.
TEST_F(CodeBufferTest, LabelReferenceHelpersWriteZeroFieldsAndFixups) {
    struct Case {
        const char* what;
        void (*emit)(ByteBuf&, std::vector<Fixup>&);
        const char* bytes;
        int64_t kind;
        int64_t target;
    } cases[] = {
        {"jmp", [](ByteBuf& c, std::vector<Fixup>& f) { emit_jmp_label(c, f, 3); }, "E9 00 00 00 00",
         FIXUP_CODE_REL32, 3},
        {"call", [](ByteBuf& c, std::vector<Fixup>& f) { emit_call_label(c, f, 4); }, "E8 00 00 00 00",
         FIXUP_CODE_REL32, 4},
        {"jcc", [](ByteBuf& c, std::vector<Fixup>& f) { emit_jcc_label(c, f, 0x8C, 5); }, "0F 8C 00 00 00 00",
         FIXUP_CODE_REL32, 5},
        {"lea rcx", [](ByteBuf& c, std::vector<Fixup>& f) { emit_lea_rcx_data(c, f, 0x40); },
         "48 8D 0D 00 00 00 00", FIXUP_DATA_REL32, 0x40},
        {"lea rsi", [](ByteBuf& c, std::vector<Fixup>& f) { emit_lea_rsi_data(c, f, 0x48); },
         "48 8D 35 00 00 00 00", FIXUP_DATA_REL32, 0x48},
    };
    for (const Case& c : cases) {
        // A leading byte puts the instruction at offset 1, so a position recorded relative to the
        // instruction instead of the buffer would fail the check below.
        ByteBuf code = {0x90};
        std::vector<Fixup> fixups;
        c.emit(code, fixups);
        EXPECT_EQ(bytes_hex(ByteBuf(code.begin() + 1, code.end())), c.bytes) << c.what;
        ASSERT_EQ(fixups.size(), 1u) << c.what;
        // The field is the instruction's last four bytes.
        EXPECT_EQ(fixups[0].position, int64_t(code.size()) - 4) << c.what;
        EXPECT_EQ(fixups[0].kind, c.kind) << c.what;
        EXPECT_EQ(fixups[0].target, c.target) << c.what;
    }
}

TEST_F(CodeBufferTest, ResolveEdgeCases) {
    // A jump to a label right behind it.
    {
        ByteBuf code;
        std::vector<int64_t> labels;
        std::vector<Fixup> fixups;
        Label l = new_label(labels);
        emit_jmp_label(code, fixups, l);
        place_label(code, labels, l);
        // The field at 1 ends at 5, where the label sits: displacement 5 - 5 = 0.
        resolve_fixups(code, labels, fixups, 0, 0x110);
        EXPECT_EQ(bytes_hex(code), "E9 00 00 00 00");
    }
    // Label at 0x10, jump at 0x20 (field at 0x21).
    {
        ByteBuf code(0x10, 0x90);
        std::vector<int64_t> labels;
        std::vector<Fixup> fixups;
        Label l = new_label(labels);
        place_label(code, labels, l);
        code.resize(0x20, 0x90);
        emit_jmp_label(code, fixups, l);
        // Rel32 counts from the end of the field: 0x10 - (0x21 + 4) = -0x15, stored as EB FF FF
        // FF.
        resolve_fixups(code, labels, fixups, 0, 0x110);
        EXPECT_EQ(bytes_hex(ByteBuf(code.begin() + 0x20, code.end())), "E9 EB FF FF FF");
        EXPECT_EQ(objdump_disassemble(code).back().text, "jmp 0x10");
    }
    // Kind 2 at 0x100, target 8, data_origin 0x2000.
    {
        ByteBuf code(0x104, 0);
        std::vector<int64_t> labels;
        std::vector<Fixup> fixups;
        add_fixup(fixups, 0x100, FIXUP_DATA_REL32, 8);
        // 0x2000 + 8 - (0x100 + 4) = 0x1F04; the code origin 0x110 does not enter this kind.
        resolve_fixups(code, labels, fixups, 0x2000, 0x110);
        EXPECT_EQ(bytes_hex(ByteBuf(code.begin() + 0x100, code.end())), "04 1F 00 00");
    }
    // Kind 3 with IMAGE_BASE 0x400000 and 0, code_origin 0x110, label at 0x40.
    for (uint64_t base : {uint64_t(0x400000), uint64_t(0)}) {
        // Absolute kind: IMAGE_BASE + code_origin + label offset, 0x400000 + 0x110 + 0x40 =
        // 0x400150, or 0x150 with base 0, written as a whole eight-byte field.
        mode_flags.IMAGE_BASE = base;
        ByteBuf code(0x48, 0);
        std::vector<int64_t> labels = {0x40};
        std::vector<Fixup> fixups;
        add_fixup(fixups, 0, FIXUP_ABS64, 0);
        resolve_fixups(code, labels, fixups, 0, 0x110);
        EXPECT_EQ(bytes_hex(ByteBuf(code.begin(), code.begin() + 8)),
                  base ? "50 01 40 00 00 00 00 00" : "50 01 00 00 00 00 00 00");
    }
    // Kind 4 writes the target whatever the placeholder held.
    for (auto [target, bytes] : {std::pair<int64_t, const char*>{0x300, "00 03 00 00"}, {-1, "FF FF FF FF"}}) {
        ByteBuf code = {0xAA, 0xBB, 0xCC, 0xDD};
        std::vector<int64_t> labels;
        std::vector<Fixup> fixups;
        // The raw kind stores the target's low 32 bits over whatever the four bytes held, so -1
        // becomes FF FF FF FF.
        add_fixup(fixups, 0, FIXUP_RAW32, target);
        resolve_fixups(code, labels, fixups, 0, 0x110);
        EXPECT_EQ(bytes_hex(code), bytes);
    }
    // Kind 5 counts to a label of the Windows shims' own List.
    {
        ByteBuf code(0x30, 0x90);
        std::vector<int64_t> labels;
        std::vector<int64_t> win_labels = {-1, 0x8};
        std::vector<Fixup> fixups;
        add_fixup(fixups, 0x20, FIXUP_WIN_STUB_REL32, 1);
        // The extra list supplies kind 5's labels while the ordinary list stays empty: 0x8 - (0x20
        // + 4) = -0x1C, stored as E4 FF FF FF.
        resolve_fixups(code, labels, fixups, 0, 0x1000, win_labels);
        EXPECT_EQ(bytes_hex(ByteBuf(code.begin() + 0x20, code.begin() + 0x24)), "E4 FF FF FF");
    }
    // An empty fixup List leaves the code alone.
    {
        ByteBuf code = {1, 2, 3};
        resolve_fixups(code, {}, {}, 0x1000, 0x110);
        EXPECT_EQ(bytes_hex(code), "01 02 03");
    }
}

// A small program with forward and backward references of every code kind,
// resolved and then read back by the disassembler.
TEST_F(CodeBufferTest, ResolvedProgramDisassemblesToItsTargets) {
    // IMAGE_BASE is set before resolving because the absolute fixup of the movabs adds it.
    mode_flags.IMAGE_BASE = 0x400000;
    ByteBuf code;
    std::vector<int64_t> labels;
    std::vector<Fixup> fixups;
    Label top = new_label(labels);
    Label end = new_label(labels);
    Label fn = new_label(labels);
    place_label(code, labels, top);                   // 0x00
    emit_jcc_label(code, fixups, 0x84, end);          // 0x00 je end
    emit_call_label(code, fixups, fn);                // 0x06 call fn
    emit_lea_rsi_data(code, fixups, 0x10);            // 0x0b lea rsi, [data + 0x10]
    emit_jmp_label(code, fixups, top);                // 0x12 jmp top
    emit_lir_mova(code, fixups, X86_RCX, fn);         // 0x17 movabs rcx, &fn
    place_label(code, labels, end);                   // 0x21
    place_label(code, labels, fn);                    // 0x21
    emit_u8(code, 0xC3);                              // ret
    // Data origin 0x1000 feeds only the lea; code origin 0x110 and IMAGE_BASE feed only the
    // movabs; the rel32 branches depend on label offsets alone.
    resolve_fixups(code, labels, fixups, 0x1000, 0x110);
    std::vector<DisasmLine> d = objdump_disassemble(code);
    ASSERT_EQ(d.size(), 6u) << objdump_text(code);
    EXPECT_EQ(d[0].text, "je 0x21");
    EXPECT_EQ(d[1].text, "call 0x21");
    // rip after the lea is 0x12: 0x12 + disp = 0x1000 + 0x10.
    EXPECT_EQ(d[2].text, "lea rsi,[rip+0xffe]");
    // The backward jmp at 0x12 ends at 0x17, so its field holds 0x0 - 0x17 = -0x17.
    EXPECT_EQ(d[3].text, "jmp 0x0");
    // 0x400000 + 0x110 + 0x21, the address fn gets from the image base and code origin.
    EXPECT_EQ(d[4].text, "movabs rcx,0x400131");
    EXPECT_EQ(d[5].text, "ret");
}

// Death tests: the run ends with exactly the message and status 1.
using CodeBufferDeathTest = CodeBufferTest;

TEST_F(CodeBufferDeathTest, UnplacedLabelOfACodeFixup) {
    ByteBuf code;
    std::vector<int64_t> labels;
    std::vector<Fixup> fixups;
    Label l = new_label(labels);
    emit_call_label(code, fixups, l);
    // The call's label stays -1, so resolving must stop rather than patch a displacement from it.
    EXPECT_EXIT(resolve_fixups(code, labels, fixups, 0, 0x110), ::testing::ExitedWithCode(1),
                "^veskc: unresolved label$");
}

TEST_F(CodeBufferDeathTest, UnplacedLabelOfAnAbsoluteFixup) {
    ByteBuf code;
    std::vector<int64_t> labels;
    std::vector<Fixup> fixups;
    emit_lir_mova(code, fixups, X86_RAX, new_label(labels));
    EXPECT_EXIT(resolve_fixups(code, labels, fixups, 0, 0x110), ::testing::ExitedWithCode(1),
                "^veskc: unresolved label$");
}

TEST_F(CodeBufferDeathTest, UnplacedWindowsLocalLabel) {
    ByteBuf code(8, 0);
    std::vector<Fixup> fixups;
    add_fixup(fixups, 0, FIXUP_WIN_STUB_REL32, 0);
    // The only Windows-local label is -1, and kind 5 reports it with its own message.
    EXPECT_EXIT(resolve_fixups(code, {}, fixups, 0, 0x1000, {-1}), ::testing::ExitedWithCode(1),
                "^veskc: unresolved Windows-local label$");
}

TEST_F(CodeBufferDeathTest, IndexesOutsideTheirLists) {
    ByteBuf code(8, 0);
    std::vector<int64_t> labels = {0};
    // Label index 1 in a one-element list.
    EXPECT_EXIT(place_label(code, labels, 1), ::testing::ExitedWithCode(1),
                "^veskc: index out of bounds in List\n$");
    std::vector<Fixup> beyond = {Fixup{0, FIXUP_CODE_REL32, 1}};
    // A fixup whose target is past the label list.
    EXPECT_EXIT(resolve_fixups(code, labels, beyond, 0, 0x110), ::testing::ExitedWithCode(1),
                "^veskc: index out of bounds in List\n$");
    std::vector<Fixup> past_end = {Fixup{8, FIXUP_RAW32, 0}};
    // A four-byte field at 8 would need bytes 8 to 11 of an eight-byte buffer.
    EXPECT_EXIT(resolve_fixups(code, labels, past_end, 0, 0x110), ::testing::ExitedWithCode(1),
                "^veskc: index out of bounds in List\n$");
    std::vector<Fixup> unknown = {Fixup{0, 6, 0}};
    // Kind 6 has no resolution.
    EXPECT_EXIT(resolve_fixups(code, labels, unknown, 0, 0x110), ::testing::ExitedWithCode(1),
                "^veskc: unknown fixup kind$");
}

// put_u32_at two bytes before the end writes those two, then stops: the
// exit handler shows what the buffer held when the run ended.
ByteBuf* g_partial = nullptr;
// Writes the buffer to stderr from an exit handler, so its bytes follow the error message in the
// output EXPECT_EXIT matches.
void show_partial() { std::fprintf(stderr, "[%s]", bytes_hex(*g_partial).c_str()); }

void patch_two_before_the_end() {
    // The static is constructed before atexit registers the handler, so the handler runs before
    // the static's destructor and g_partial still points at live bytes.
    static ByteBuf buf = {0, 0, 0, 0};
    g_partial = &buf;
    std::atexit(show_partial);
    // put_u32_at writes the low byte first, 0x11 at index 2 and 0x22 at 3, and the run ends on
    // index 4.
    put_u32_at(buf, 2, 0x44332211);
}

TEST_F(CodeBufferDeathTest, PatchPastTheEndWritesTheBytesBelowFirst) {
    // The regex joins the error line and the handler's dump; the escaped brackets match the
    // literal ones show_partial prints.
    EXPECT_EXIT(patch_two_before_the_end(), ::testing::ExitedWithCode(1),
                "^veskc: index out of bounds in List\n\\[00 00 11 22\\]$");
}

}  // namespace
