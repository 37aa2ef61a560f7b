// Layout, heads and section tables on synthetic images, read back byte by
// byte: the cases that the one runnable program does not reach.
#include <gtest/gtest.h>

#include "codegen/lir/lir.h"
#include "driver/driver.h"
#include "image/elf/elf.h"
#include "image_bytes.h"

namespace {

// Data starts at the code offset 0x110 plus the code size, rounded up to a 0x1000 page. So 0x110 +
// 0xEF0 is exactly 0x1000 and stays there, 0x110 + 0xEF1 = 0x1001 moves to 0x2000, and empty code
// still gives 0x1000.
TEST(ElfLayout, DataStartsOnThePageAfterTheCode) {
    // The flags are global, and resetting them gives the default image base 0x400000 that the loop
    // expects.
    mode_flags = ModeFlags{};
    const std::pair<int64_t, int64_t> cases[] = {
        {0, 0x1000}, {0xEF0, 0x1000}, {0xEF1, 0x2000}, {0x1000, 0x2000}, {0x3000, 0x4000},
    };
    for (const auto& [code, data] : cases) {
        ElfLayout l = static_elf_layout(code);
        EXPECT_EQ(l.data_offset, data) << "code size " << code;
        EXPECT_EQ(l.code_offset, 0x110);
        EXPECT_EQ(l.image_base, 0x400000u);
    }
}

TEST(ElfHeaders, StaticHeadLeavesTheSectionFieldsZero) {
    mode_flags = ModeFlags{};
    mode_flags.IMAGE_BASE = 0x8000;  // the bare target's base
    // A zeroed buffer means the zero checks below see only what the head writer put there.
    ByteBuf image(0x2000, 0);
    write_elf_header_pvh(image, 0x2000, 0x2000, 0x100, 0x8110);
    EXPECT_EQ(u64_at(image, 0x18), 0x8110u);      // e_entry
    EXPECT_EQ(u64_at(image, 0x28), 0u);           // e_shoff
    EXPECT_EQ(u16_at(image, 0x38), 3u);           // e_phnum
    // Masked to 48 bits, the 8-byte read covers exactly the three 16-bit fields from 0x3A to 0x3F.
    EXPECT_EQ(u64_at(image, 0x3A) & 0xFFFFFFFFFFFF, 0u);  // e_shentsize, e_shnum, e_shstrndx
    // The second program header starts at 0x40 + 0x38 = 0x78, and its virtual address sits 0x10
    // into it: the base 0x8000 plus the data offset 0x2000 gives 0xA000.
    EXPECT_EQ(u64_at(image, 0x78 + 0x10), 0xA000u);        // data segment address
    // The note's 12-byte header and its 4-byte owner name come first, so the entry word is at 0xF0
    // + 16 and the note ends at 0xF0 + 0x14 = 0x104.
    EXPECT_EQ(u32_at(image, 0xF0 + 16), 0x8110u);          // the note's entry
    // Nothing past the head is touched.
    EXPECT_EQ(bytes_at(image, 0x104, 0x2000 - 0x104), std::string(0x2000 - 0x104, '\0'));
}

// The dynamic head has six program headers, and each is compared field by field against a row in
// the ELF program header order.
TEST(ElfHeaders, DynamicHead) {
    mode_flags = ModeFlags{};
    ByteBuf image(0x3000, 0);
    write_elf_header_dynamic(image, 0x2000, 0x2000, 0x800, 0x4001B0, 0x2100, 0x1C, 0x2400, 0x120, 0x190);
    EXPECT_EQ(u64_at(image, 0x18), 0x4001B0u);
    EXPECT_EQ(u16_at(image, 0x38), 6u);
    struct Row {
        uint64_t type, flags, offset, address, file_size, memory_size, align;
    };
    // The types follow ELF: PHDR covers the 6 × 0x38 = 0x150 bytes of program headers, then come
    // INTERP, the code and data LOADs, DYNAMIC and NOTE. Every address is 0x400000 plus the
    // offset, and the data LOAD's memory size is 0x4000000 bytes past its file size.
    const Row rows[] = {
        {6, 4, 0x40, 0x400040, 0x150, 0x150, 8},
        {3, 4, 0x2100, 0x402100, 0x1C, 0x1C, 1},
        {1, 5, 0, 0x400000, 0x2000, 0x2000, 0x1000},
        {1, 6, 0x2000, 0x402000, 0x800, 0x800 + 0x4000000, 0x1000},
        {2, 6, 0x2400, 0x402400, 0x120, 0x120, 8},
        {4, 4, 0x190, 0x400190, 0x14, 0x14, 4},
    };
    for (int64_t i = 0; i < 6; i++) {
        // Program headers start right after the 64-byte file header and are 0x38 bytes each, so
        // header 5 sits at 0x40 + 0x118 = 0x158.
        int64_t at = 0x40 + 0x38 * i;
        const Row& r = rows[i];
        EXPECT_EQ(u32_at(image, at + 0), r.type) << "program header " << i;
        EXPECT_EQ(u32_at(image, at + 4), r.flags) << "program header " << i;
        EXPECT_EQ(u64_at(image, at + 8), r.offset) << "program header " << i;
        EXPECT_EQ(u64_at(image, at + 0x10), r.address) << "program header " << i;
        // The physical address field must equal the virtual one, so a row keeps a single address
        // for both.
        EXPECT_EQ(u64_at(image, at + 0x18), r.address) << "program header " << i;
        EXPECT_EQ(u64_at(image, at + 0x20), r.file_size) << "program header " << i;
        EXPECT_EQ(u64_at(image, at + 0x28), r.memory_size) << "program header " << i;
        EXPECT_EQ(u64_at(image, at + 0x30), r.align) << "program header " << i;
    }
    // The 20-byte note at 0x190 ends with the low four bytes of the entry 0x4001B0, in
    // little-endian order.
    EXPECT_EQ(bytes_at(image, 0x190, 20), std::string("\x04\0\0\0\x04\0\0\0\x12\0\0\0Xen\0\xB0\x01\x40\0", 20));
}

// One append_elf_sections call on an image of s bytes whose code starts at
// code_offset; labels place each function at the given code offset.
struct SectionCase {
    // Label passed to SCOPED_TRACE so that a failure names its case.
    const char* what;
    uint64_t image_base;
    int64_t code_offset;
    // Image size before the call; the symbol table is expected to begin exactly at this offset.
    int64_t s;
    std::vector<std::pair<std::string, int64_t>> functions;
    bool with_metadata;
    std::string metadata;
    // Expected:
    int64_t symtab_size;
    // Exact string table bytes: two zero bytes (the null symbol names offset 1), then each name
    // with its terminating zero from offset 2.
    std::string strtab;
    // 39 bytes for ".text", ".data", ".symtab", ".strtab" and ".shstrtab" with a leading zero; 45
    // once ".vesk\0" is added.
    int64_t shstrtab_size;
    // End of the last table, rounded up to a multiple of 8.
    int64_t shoff;
    // Null, .text, .data, .symtab, .strtab and .shstrtab, plus .vesk when metadata is written.
    int64_t section_count;
    // First function symbol's value, written out by hand so that it cross-checks the per-symbol
    // formula in the loop.
    uint64_t first_value;
};

// 7 + 15 + 20 = 42 bytes, the 42 in the first case's offset sum.
const std::string SHORT_META = "vesk=1\nabi=vesk-abi-1\ntarget=x86_64-linux\n";

// In the first case, 0x1158 + 48 + 7 + 45 + 42 = 0x11E6, which the (x + 7) / 8 * 8 rounding moves
// to 0x11E8. The third case ends at 0x1002 + 94 = 0x1060, already a multiple of 8. With image base
// 0, a symbol is just the code offset plus the label offset.
const SectionCase SECTION_CASES[] = {
    {"main alone", 0x400000, 0x110, 0x1158, {{"main", 0}}, true, SHORT_META, 48, std::string("\0\0main\0", 7), 45,
     (0x1158 + 48 + 7 + 45 + 42 + 7) / 8 * 8, 7, 0x400110},
    {"no metadata: six sections", 0x400000, 0x110, 0x1158, {{"main", 0}}, false, "", 48,
     std::string("\0\0main\0", 7), 39, (0x1158 + 48 + 7 + 39 + 7) / 8 * 8, 6, 0x400110},
    {"tables ending on a multiple of 8 get no padding", 0x400000, 0x110, 0x1002, {{"main", 0}}, false, "", 48,
     std::string("\0\0main\0", 7), 39, 0x1002 + 48 + 7 + 39, 6, 0x400110},
    {"three functions, four symbols", 0x400000, 0x110, 0x1100, {{"main", 0x10}, {"f", 0x20}, {"gg", 0x30}}, true,
     "x", 96, std::string("\0\0main\0f\0gg\0", 12), 45, (0x1100 + 96 + 12 + 45 + 1 + 7) / 8 * 8, 7, 0x400120},
    {"a shared object's symbols are offsets from 0", 0, 0x1B0, 0x1300, {{"api", 0}}, true, "", 48,
     std::string("\0\0api\0", 6), 45, (0x1300 + 48 + 6 + 45 + 7) / 8 * 8, 7, 0x1B0},
};

TEST(ElfSections, Layouts) {
    for (const SectionCase& c : SECTION_CASES) {
        SCOPED_TRACE(c.what);
        // The 0xCC fill marks every byte the call does not write, so that zero padding and
        // untouched image bytes can be told apart.
        ByteBuf image(size_t(c.s), 0xCC);
        CodeBuffer code;
        std::vector<ElfFunctionSymbol> functions;
        // Labels are set directly to their code offsets; no code is emitted.
        for (const auto& [name, offset] : c.functions) {
            Label l = new_label(code.labels);
            code.labels[size_t(l)] = offset;
            functions.push_back({name, l});
        }
        // The fourth value puts .data at offset 0x1000, which the .data header check below relies
        // on.
        ElfLayout layout{c.image_base, c.code_offset, 0x40, 0x1000, c.s - 0x1000};
        append_elf_sections(image, layout, functions, code.labels, c.with_metadata, c.metadata);

        // The image grows by the tables, their padding and one 64-byte header per section, with
        // the headers at the very end.
        EXPECT_EQ(int64_t(image.size()), c.shoff + 64 * c.section_count);
        EXPECT_EQ(int64_t(u64_at(image, 0x28)), c.shoff);
        EXPECT_EQ(u16_at(image, 0x3A), 64u);
        EXPECT_EQ(int64_t(u16_at(image, 0x3C)), c.section_count);
        // e_shstrndx 5 selects .shstrtab, the sixth section header.
        EXPECT_EQ(u16_at(image, 0x3E), 5u);
        // The old image is kept as it was, apart from the four header fields.
        EXPECT_EQ(image[0x40], 0xCC);
        EXPECT_EQ(image[size_t(c.s - 1)], 0xCC);

        // The tables follow one another with no gaps: the symbol table at s, then the string
        // table, the section name table, and the metadata if any.
        int64_t strtab_at = c.s + c.symtab_size;
        int64_t shstrtab_at = strtab_at + int64_t(c.strtab.size());
        int64_t meta_at = shstrtab_at + c.shstrtab_size;
        EXPECT_EQ(bytes_at(image, strtab_at, int64_t(c.strtab.size())), c.strtab);
        EXPECT_EQ(bytes_at(image, meta_at, int64_t(c.metadata.size())), c.with_metadata ? c.metadata : "");
        int64_t end = meta_at + (c.with_metadata ? int64_t(c.metadata.size()) : 0);
        // Only the gap from the last table to shoff is zero-filled, and for the third case it is
        // empty.
        EXPECT_EQ(bytes_at(image, end, c.shoff - end), std::string(size_t(c.shoff - end), '\0'));

        // Symbols: the null one names offset 1; the others are global
        // functions in .text with size 0.
        EXPECT_EQ(bytes_at(image, c.s, 24), std::string("\x01", 1) + std::string(23, '\0'));
        // Names advance by their length plus one zero byte: in the three-function case main is at
        // 2, f at 7 and gg at 9.
        int64_t name_at = 2;
        for (size_t i = 0; i < c.functions.size(); i++) {
            int64_t at = c.s + 24 * int64_t(i + 1);
            EXPECT_EQ(int64_t(u32_at(image, at)), name_at) << "symbol " << i + 1;
            // 0x12 is the ELF info byte for global binding and function type; section index 1 is
            // .text.
            EXPECT_EQ(image[size_t(at + 4)], 0x12) << "symbol " << i + 1;
            EXPECT_EQ(image[size_t(at + 5)], 0) << "symbol " << i + 1;
            EXPECT_EQ(u16_at(image, at + 6), 1u) << "symbol " << i + 1;
            EXPECT_EQ(u64_at(image, at + 8), c.image_base + uint64_t(c.code_offset + c.functions[i].second));
            EXPECT_EQ(u64_at(image, at + 16), 0u) << "symbol " << i + 1;
            name_at += int64_t(c.functions[i].first.size()) + 1;
        }
        EXPECT_EQ(u64_at(image, c.s + 24 + 8), c.first_value);

        // Section headers: .text, .data and the tables.
        int64_t sh = c.shoff;
        EXPECT_EQ(bytes_at(image, sh, 64), std::string(64, '\0')) << "null section";
        // The section name table begins with a zero byte, so ".text" is at offset 1.
        EXPECT_EQ(u32_at(image, sh + 64 + 0), 1u);  // ".text" name offset
        EXPECT_EQ(u64_at(image, sh + 64 + 0x10), c.image_base + uint64_t(c.code_offset));
        EXPECT_EQ(int64_t(u64_at(image, sh + 64 + 0x18)), c.code_offset);
        EXPECT_EQ(u64_at(image, sh + 2 * 64 + 0x10), c.image_base + 0x1000);  // .data address
        EXPECT_EQ(int64_t(u64_at(image, sh + 3 * 64 + 0x18)), c.s);             // .symtab offset
        EXPECT_EQ(int64_t(u64_at(image, sh + 3 * 64 + 0x20)), c.symtab_size);
        EXPECT_EQ(int64_t(u64_at(image, sh + 4 * 64 + 0x18)), strtab_at);
        EXPECT_EQ(int64_t(u64_at(image, sh + 5 * 64 + 0x18)), shstrtab_at);
        EXPECT_EQ(int64_t(u64_at(image, sh + 5 * 64 + 0x20)), c.shstrtab_size);
        if (c.with_metadata) {
            // 1 + 6 + 6 + 8 + 8 + 10 = 39: ".vesk" follows the five other names and their zeros.
            EXPECT_EQ(u32_at(image, sh + 6 * 64 + 0), 39u);  // ".vesk" name offset
            // Type 1 is PROGBITS, and with flags 0 the section is not loaded; its alignment is 1.
            EXPECT_EQ(u32_at(image, sh + 6 * 64 + 4), 1u);
            EXPECT_EQ(u64_at(image, sh + 6 * 64 + 8), 0u);
            EXPECT_EQ(int64_t(u64_at(image, sh + 6 * 64 + 0x18)), meta_at);
            EXPECT_EQ(u64_at(image, sh + 6 * 64 + 0x20), c.metadata.size());
            EXPECT_EQ(u64_at(image, sh + 6 * 64 + 0x30), 1u);
        }
    }
}

// EXPECT_EXIT runs the body in a child process. The label value -1 is never placed, and the child
// must end with status 1 and exactly this message.
TEST(ElfSections, FunctionWithoutPlacedLabelEndsTheRun) {
    EXPECT_EXIT(
        {
            ByteBuf image(0x1100, 0);
            std::vector<int64_t> labels = {-1};
            append_elf_sections(image, ElfLayout{0x400000, 0x110, 0, 0x1000, 0x100}, {{"lost", 0}}, labels, false,
                                "");
        },
        testing::ExitedWithCode(1), "^veskc: internal: function 'lost' has no placed label$");
}

// On the bare target no section tables are appended, so the image ends with the data and e_shoff
// stays 0.
TEST(ElfStaticImage, BareTargetHasTheSmallHeapAndNoSections) {
    mode_flags = ModeFlags{};
    mode_flags.TARGET_BARE = 1;
    mode_flags.IMAGE_BASE = 0x8000;
    CodeBuffer code;
    emit_u8(code.code, 0xF4);  // hlt
    ByteBuf data(0x70, 0);
    // Words in the third argument are written raw at their data offsets. Words in the fourth
    // become addresses: data lands at 0x8000 + 0x1000 = 0x9000, so 0x30 becomes 0x9030.
    ByteBuf image = build_static_elf_image(code, data, {{0x68, -5}}, {{0x20, 0x30}});
    EXPECT_EQ(image.size(), 0x1000u + 0x70u);
    EXPECT_EQ(u64_at(image, 0x18), 0x8110u);
    // 0x9000 + 0x70 = 0x9070 is already a multiple of 16, so it is kept as is.
    EXPECT_EQ(u64_at(image, 0x1000), 0x9070u);             // heap start: data end rounded to 16
    EXPECT_EQ(u64_at(image, 0x1008), 0x9070u + 0x400000);  // 4 MiB on the bare target
    // The writer sets data byte 0x10 to 1 even though the passed data was all zero.
    EXPECT_EQ(image[0x1010], 1);
    // Data word 0x60 receives the data image's own load address.
    EXPECT_EQ(u64_at(image, 0x1060), 0x9000u);
    EXPECT_EQ(u64_at(image, 0x1068), uint64_t(-5));         // raw word, unchanged
    EXPECT_EQ(u64_at(image, 0x1020), 0x9030u);             // address word
    EXPECT_EQ(image[0x110], 0xF4);
    EXPECT_EQ(u64_at(image, 0x28), 0u);
}

// 0x6C + 8 = 0x74 runs past the 0x70-byte data, and -8 lies before its start. Both end the run
// with the list bounds message.
TEST(ElfStaticImage, WordsOutsideTheDataImageEndTheRun) {
    const char* msg = "^veskc: index out of bounds in List\n$";
    EXPECT_EXIT(
        {
            mode_flags = ModeFlags{};
            CodeBuffer code;
            ByteBuf data(0x70, 0);
            build_static_elf_image(code, data, {{0x6C, 1}}, {});
        },
        testing::ExitedWithCode(1), msg);
    EXPECT_EXIT(
        {
            mode_flags = ModeFlags{};
            CodeBuffer code;
            ByteBuf data(0x70, 0);
            build_static_elf_image(code, data, {}, {{-8, 0}});
        },
        testing::ExitedWithCode(1), msg);
}

// A call to a label that is never placed leaves a fixup without a target, and building the image
// ends the run.
TEST(ElfStaticImage, UnplacedFixupLabelEndsTheRun) {
    EXPECT_EXIT(
        {
            mode_flags = ModeFlags{};
            CodeBuffer code;
            Label never = new_label(code.labels);
            emit_call_label(code.code, code.fixups, never);
            ByteBuf data(0x70, 0);
            build_static_elf_image(code, data, {}, {});
        },
        testing::ExitedWithCode(1), "^veskc: unresolved label$");
}

}  // namespace
