// The dynamic-linking tables byte by byte, on registries and export lists
// that the runnable images do not cover.
#include <gtest/gtest.h>

#include "../../support/compiler_state.h"
#include "codegen/lir/lir.h"
#include "image/elf/elf.h"
#include "image_bytes.h"

namespace {

// The dynamic table as (tag, value) pairs, read from the data image.
std::vector<std::pair<uint64_t, uint64_t>> dynamic_entries(const ByteBuf& data, const ElfDynamicPlacement& p,
                                                           int64_t d) {
    // Each dynamic entry is 16 bytes: a tag word followed by a value word. The placement offsets
    // include the data's start d, so subtracting d gives an index into data. For example, 0x2248 -
    // 0x2000 = 0x248 in the first test.
    std::vector<std::pair<uint64_t, uint64_t>> entries;
    for (int64_t at = p.dynamic.offset - d; at < p.dynamic.offset - d + p.dynamic.size; at += 16)
        entries.push_back({u64_at(data, at), u64_at(data, at + 8)});
    return entries;
}

// Reads count consecutive 32-bit words starting at at, such as the words of the SysV hash table or
// the version-definition records.
std::vector<uint64_t> u32_words(const ByteBuf& data, int64_t at, int64_t count) {
    std::vector<uint64_t> words;
    for (int64_t i = 0; i < count; i++) words.push_back(u32_at(data, at + 4 * i));
    return words;
}

TEST(ExecDynamic, TablesOfThreeImportsFromTwoLibraries) {
    reset_compiler_state();
    add_extern_import("f", "libm.so.6");
    require_runtime_import("pthread_create", "libpthread.so.0");
    require_runtime_import("pthread_detach", "libpthread.so.0");
    // 0x101 bytes padded to 8 gives 0x108, so the three 8-byte import slots take 0x108 to 0x120.
    ByteBuf data(0x101, 0);
    pad_to_alignment(data, 8);
    assign_import_slots(data);  // slots at 0x108, 0x110, 0x118
    const int64_t D = 0x2000, B = 0x400000;
    // build_exec_dynamic appends the tables to data and reports each one as D plus its offset in
    // data.
    ElfDynamicPlacement p = build_exec_dynamic(data, D);

    // The path lies right behind the slots, unaligned.
    EXPECT_EQ(p.interp.offset, D + 0x120);
    // The size is 27 path characters plus the terminating NUL.
    EXPECT_EQ(p.interp.size, 28);
    EXPECT_EQ(bytes_at(data, 0x120, 28), std::string("/lib64/ld-linux-x86-64.so.2\0", 28));
    const std::string strings("\0libm.so.6\0libpthread.so.0\0f\0pthread_create\0pthread_detach\0", 59);
    // The interpreter path ends at 0x13C, and the strings start at the next multiple of 8.
    EXPECT_EQ(p.strings.offset, D + 0x140);
    EXPECT_EQ(p.strings.size, 59);
    EXPECT_EQ(bytes_at(data, 0x140, 59), strings);
    // Symbols 1..3 name f (27), pthread_create (29) and pthread_detach (44).
    EXPECT_EQ(p.symbols.offset, D + 0x180);
    // Symbol 0 is the all-zero null symbol, followed by one symbol per import.
    EXPECT_EQ(p.symbols.size, 4 * 24);
    EXPECT_EQ(bytes_at(data, 0x180, 24), std::string(24, '\0'));
    const uint64_t names[] = {27, 29, 44};
    for (int64_t i = 0; i < 3; i++) {
        int64_t at = 0x180 + 24 * (i + 1);
        EXPECT_EQ(u32_at(data, at), names[i]);
        // st_info 0x12 marks a global function. The section index, value and size are zero, which
        // leaves each import undefined.
        EXPECT_EQ(bytes_at(data, at + 4, 20), std::string("\x12\0\0\0", 4) + std::string(16, '\0'));
    }
    EXPECT_EQ(p.hash.offset, D + 0x1E0);
    // The hash table has one bucket and four chain entries. Bucket 0 starts at symbol 1, the chain
    // runs 1 to 2 to 3, and 0 ends it.
    EXPECT_EQ(u32_words(data, 0x1E0, 7), (std::vector<uint64_t>{1, 4, 1, 0, 2, 3, 0}));
    EXPECT_EQ(p.relocations.offset, D + 0x200);
    for (int64_t i = 0; i < 3; i++) {
        int64_t at = 0x200 + 24 * i;
        // Each Elf64_Rela holds the slot's absolute address (B + D + 0x108 + 8i), an info word
        // with symbol i+1 and x86-64 type 6 (GLOB_DAT), and a zero addend.
        EXPECT_EQ(u64_at(data, at), uint64_t(B + D + 0x108 + 8 * i));
        EXPECT_EQ(u64_at(data, at + 8), (uint64_t(i + 1) << 32) + 6);
        EXPECT_EQ(u64_at(data, at + 16), 0u);
    }
    // The three 24-byte relocations end at 0x200 + 72 = 0x248, which is where the dynamic table
    // begins. Its 11 entries make 176 bytes and close the data.
    EXPECT_EQ(p.dynamic.offset, D + 0x248);
    EXPECT_EQ(p.dynamic.size, 176);
    EXPECT_EQ(int64_t(data.size()), 0x248 + 176);
    // The tags in order are NEEDED twice, HASH, STRTAB, SYMTAB, STRSZ, SYMENT, RELA, RELASZ and
    // RELAENT, followed by the null terminator.
    std::vector<std::pair<uint64_t, uint64_t>> expected = {
        {1, 1}, {1, 11}, {4, B + D + 0x1E0}, {5, B + D + 0x140}, {6, B + D + 0x180}, {10, 59},
        {11, 24}, {7, B + D + 0x200}, {8, 72}, {9, 24}, {0, 0}};
    EXPECT_EQ(dynamic_entries(data, p, D), expected);
}

TEST(ExecDynamic, OneImportHashesToItsOneBucket) {
    reset_compiler_state();
    add_extern_import("labs", "libc.so.6");
    ByteBuf data(8, 0);
    assign_import_slots(data);
    ElfDynamicPlacement p = build_exec_dynamic(data, 0x1000);
    // With a single import there are two symbols: one bucket pointing at symbol 1, and two chain
    // words that are both 0.
    EXPECT_EQ(u32_words(data, p.hash.offset - 0x1000, 5), (std::vector<uint64_t>{1, 2, 1, 0, 0}));
    // One NEEDED entry plus nine others make 10 entries of 16 bytes each.
    EXPECT_EQ(p.dynamic.size, 10 * 16);
}

TEST(SharedDynamic, SonameTagExportsAndNoImports) {
    reset_compiler_state();
    // With image base 0, every address in the tables equals its file offset.
    mode_flags.IMAGE_BASE = 0;
    library_names.SONAME = "libx.so.1";
    std::vector<int64_t> labels = {0x10, 0x40};
    ByteBuf data(0x100, 0);
    const int64_t D = 0x1000;
    // Exports sit at the code start 0x1B0 plus their labels' offsets, 0x10 and 0x40, which gives
    // 0x1C0 and 0x1F0.
    ElfDynamicPlacement p = build_shared_dynamic(data, D, 0x1B0, {{"a", 0}, {"b", 1}}, labels, {}, false);
    EXPECT_EQ(export_list.names, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(export_list.addresses, (std::vector<int64_t>{0x1C0, 0x1F0}));
    // The offsets are 1 for the soname, 11 for the ABI tag, 22 for a and 24 for b, which adds up
    // to 26 bytes.
    const std::string strings("\0libx.so.1\0vesk-abi-1\0a\0b\0", 26);
    EXPECT_EQ(bytes_at(data, p.strings.offset - D, p.strings.size), strings);
    // Exports at st_shndx 1 with their addresses.
    int64_t sym = p.symbols.offset - D;
    EXPECT_EQ(p.symbols.size, 3 * 24);
    // Name offset 22 is "a", and section index 1 marks it as defined.
    EXPECT_EQ(u32_at(data, sym + 24), 22u);
    EXPECT_EQ(u16_at(data, sym + 24 + 6), 1u);
    EXPECT_EQ(u64_at(data, sym + 24 + 8), 0x1C0u);
    EXPECT_EQ(u64_at(data, sym + 48 + 8), 0x1F0u);
    // Version symbols 0, 2, 2; the two definitions.
    EXPECT_EQ(p.versions.size, 6);
    // The null symbol has version 0, and both exports carry version index 2, which is the ABI
    // tag's definition.
    EXPECT_EQ(bytes_at(data, p.versions.offset - D, 6), std::string("\0\0\x02\0\x02\0", 6));
    int64_t vd = p.version_definitions.offset - D;
    EXPECT_EQ(vd % 4, 0);
    // There are two records, each a 20-byte definition followed by its 8-byte auxiliary entry.
    EXPECT_EQ(p.version_definitions.size, 56);
    // The first record has version 1, flags 1 (the base definition), index 1 and one auxiliary
    // entry. It is hashed and named by the soname.
    const uint64_t base_record[] = {1, 1, 1, 1};
    for (int i = 0; i < 4; i++) EXPECT_EQ(u16_at(data, vd + 2 * i), base_record[i]);
    EXPECT_EQ(u32_at(data, vd + 8), elf_sysv_hash("libx.so.1"));
    // The auxiliary entry follows at 0x14 and the next record at 0x1C. The auxiliary entry names
    // string offset 1 and is the last one.
    EXPECT_EQ(u32_words(data, vd + 12, 4), (std::vector<uint64_t>{0x14, 0x1C, 1, 0}));
    const uint64_t tag_record[] = {1, 0, 2, 1};
    for (int i = 0; i < 4; i++) EXPECT_EQ(u16_at(data, vd + 28 + 2 * i), tag_record[i]);
    EXPECT_EQ(u32_at(data, vd + 28 + 8), elf_sysv_hash("vesk-abi-1"));
    // A next offset of 0 ends the list, and this record's auxiliary entry names the tag at offset
    // 11.
    EXPECT_EQ(u32_words(data, vd + 28 + 12, 4), (std::vector<uint64_t>{0x14, 0, 11, 0}));
    // nchain is 3, for the null symbol plus two exports. The chain runs from symbol 1 to symbol 2.
    EXPECT_EQ(u32_words(data, p.hash.offset - D, 5), (std::vector<uint64_t>{1, 3, 1, 0, 2}));
    EXPECT_EQ(p.relocations.size, 0) << "no relocation table";
    // SONAME comes first, then the version tables (VERSYM, VERDEF, VERDEFNUM 2). No RELA entries
    // follow, since there are no relocations.
    std::vector<std::pair<uint64_t, uint64_t>> expected = {
        {14, 1}, {0x6FFFFFF0, uint64_t(p.versions.offset)}, {0x6FFFFFFC, uint64_t(p.version_definitions.offset)},
        {0x6FFFFFFD, 2}, {4, uint64_t(p.hash.offset)}, {5, uint64_t(p.strings.offset)},
        {6, uint64_t(p.symbols.offset)}, {10, 26}, {11, 24}, {0, 0}};
    EXPECT_EQ(dynamic_entries(data, p, D), expected);
}

TEST(SharedDynamic, NoExportNoSonameAndRelativeSites) {
    reset_compiler_state();
    mode_flags.IMAGE_BASE = 0;
    add_extern_import("getpid", "libc.so.6");
    ByteBuf data(0x100, 0);
    assign_import_slots(data);
    const int64_t D = 0x1000;
    // The relative sites are given as addresses: D + 0x20 in the data and 0x1C0 in the code.
    ElfDynamicPlacement p = build_shared_dynamic(data, D, 0x1B0, {}, {}, {D + 0x20, 0x1C0}, true);
    EXPECT_TRUE(export_list.names.empty());
    // The empty soname names offset 0; its hash is that of the empty text.
    EXPECT_EQ(bytes_at(data, p.strings.offset - D, p.strings.size), std::string("\0vesk-abi-1\0libc.so.6\0getpid\0", 29));
    int64_t vd = p.version_definitions.offset - D;
    EXPECT_EQ(u32_at(data, vd + 8), 0u);
    // The base definition's auxiliary entry names offset 0, which is the empty soname.
    EXPECT_EQ(u32_at(data, vd + 20), 0u);
    // The tag definition's auxiliary entry names offset 1, where "vesk-abi-1" now starts.
    EXPECT_EQ(u32_at(data, vd + 28 + 20), 1u);
    // N = 2: the import alone in the chain.
    EXPECT_EQ(u32_words(data, p.hash.offset - D, 4), (std::vector<uint64_t>{1, 2, 1, 0}));
    // Relative relocations first, then the import's GLOB_DAT with symbol 1.
    int64_t r = p.relocations.offset - D;
    EXPECT_EQ(p.relocations.size, 3 * 24);
    EXPECT_EQ(u64_at(data, r), uint64_t(D + 0x20));
    // Type 8 is x86-64 RELATIVE, with no symbol.
    EXPECT_EQ(u64_at(data, r + 8), 8u);
    EXPECT_EQ(u64_at(data, r + 24), 0x1C0u);
    // The import's slot is at data offset 0x100, since the data was already 8-aligned.
    EXPECT_EQ(u64_at(data, r + 48), uint64_t(D + 0x100));
    EXPECT_EQ(u64_at(data, r + 56), (1ull << 32) + 6);
    std::vector<std::pair<uint64_t, uint64_t>> entries = dynamic_entries(data, p, D);
    ASSERT_EQ(entries.size(), 15u);
    // NEEDED names libc.so.6 at offset 12, right after "\0vesk-abi-1\0".
    EXPECT_EQ(entries[0], (std::pair<uint64_t, uint64_t>{1, 12}));
    EXPECT_EQ(entries[1].first, 0x6FFFFFF0u) << "no SONAME entry";
    EXPECT_EQ(entries[9], (std::pair<uint64_t, uint64_t>{7, uint64_t(p.relocations.offset)}));
    EXPECT_EQ(entries[10], (std::pair<uint64_t, uint64_t>{8, 72}));
    EXPECT_EQ(entries[11], (std::pair<uint64_t, uint64_t>{9, 24}));
    // Tag 0x6FFFFFF9 (RELACOUNT) counts the 2 relative relocations. Tag 22 (TEXTREL) with value 0
    // follows it, before the terminating null entry.
    EXPECT_EQ(entries[12], (std::pair<uint64_t, uint64_t>{0x6FFFFFF9, 2}));
    EXPECT_EQ(entries[13], (std::pair<uint64_t, uint64_t>{22, 0}));
    EXPECT_EQ(entries[14], (std::pair<uint64_t, uint64_t>{0, 0}));

    // The addends are the words the finished image holds at the sites.
    ByteBuf image(size_t(D) + data.size(), 0);
    for (size_t i = 0; i < data.size(); i++) image[size_t(D) + i] = data[i];
    buf_set_u64(image, D + 0x20, 0x1234);
    buf_set_u64(image, 0x1C0, 0x1B0);
    // fill_relative_addends copies the word found at each relative site into that relocation's
    // addend field, which is 16 bytes into each 24-byte entry.
    fill_relative_addends(image, p);
    EXPECT_EQ(u64_at(image, p.relocations.offset + 16), 0x1234u);
    EXPECT_EQ(u64_at(image, p.relocations.offset + 24 + 16), 0x1B0u);
}

TEST(SharedDynamic, ExportsArePublicMainFileFunctions) {
    reset_compiler_state();
    ProgramTables& pt = program_tables;
    NameMap<int64_t> fn_label;
    struct Fn {
        const char* name;
        int64_t pub, file;
        bool is_extern, labelled;
    } fns[] = {{"a", 1, 0, false, true}, {"c", 0, 0, false, true}, {"d", 1, 1, false, true},
               {"e", 1, 0, true, false}, {"b", 1, 0, false, true}, {"u", 1, 0, false, false}};
    for (const Fn& f : fns) {
        FnRecord r;
        r.name = f.name;
        pt.functions.push_back(r);
        map_set(pt.FN_PUB, r.name, f.pub);
        map_set(pt.FN_FILE, r.name, f.file);
        if (f.is_extern) map_set(pt.EXTERN_LIBS, r.name, int64_t(0));
        // Labels are numbered in insertion order among labelled functions: a 0, c 1, d 2 and b 3.
        if (f.labelled) map_set(fn_label, r.name, int64_t(fn_label.keys.size()));
    }
    // Only a and b qualify. c is not public, d has FN_FILE 1 rather than 0, e is extern, and u has
    // no label.
    std::vector<ElfFunctionSymbol> exports = shared_object_exports(pt.functions, fn_label);
    ASSERT_EQ(exports.size(), 2u);
    EXPECT_EQ(exports[0].name, "a");
    EXPECT_EQ(exports[0].label, 0);
    EXPECT_EQ(exports[1].name, "b");
    EXPECT_EQ(exports[1].label, 3);
}

TEST(SharedHead, FourProgramHeadersAndNoHeapTail) {
    reset_compiler_state();
    mode_flags.IMAGE_BASE = 0;
    ByteBuf image(0x3000, 0);
    write_elf_header_shared(image, 0x2000, 0x2000, 0x500, 0x1B0, 0x2000, 0x2400, 0x100);
    // e_type 3 is a shared object (ET_DYN), and e_entry at 0x18 holds 0x1B0.
    EXPECT_EQ(u16_at(image, 0x10), 3u);
    EXPECT_EQ(u64_at(image, 0x18), 0x1B0u);
    // e_phnum at 0x38 is 4.
    EXPECT_EQ(u16_at(image, 0x38), 4u);
    // Each row lists p_type, p_flags, offset, vaddr, paddr, filesz, memsz and align. The rows are
    // a read-execute LOAD from 0, a read-write LOAD of the data, DYNAMIC, and GNU_STACK. The data
    // LOAD has memsz equal to filesz, so no heap tail lies beyond the file bytes.
    const uint64_t expected[4][8] = {
        {1, 5, 0, 0, 0, 0x2000, 0x2000, 0x1000},
        {1, 6, 0x2000, 0x2000, 0x2000, 0x500, 0x500, 0x1000},
        {2, 6, 0x2400, 0x2400, 0x2400, 0x100, 0x100, 8},
        {0x6474E551, 6, 0, 0, 0, 0, 0, 0x10},
    };
    for (int i = 0; i < 4; i++) {
        int64_t at = 0x40 + 0x38 * i;
        EXPECT_EQ(u32_at(image, at), expected[i][0]) << i;
        EXPECT_EQ(u32_at(image, at + 4), expected[i][1]) << i;
        for (int k = 0; k < 6; k++) EXPECT_EQ(u64_at(image, at + 8 + 8 * k), expected[i][2 + k]) << i << " " << k;
    }
    // Four 0x38-byte headers after the 0x40-byte file header end at 0x120, and the bytes after
    // that stay zero.
    EXPECT_EQ(bytes_at(image, 0x120, 0x90), std::string(0x90, '\0')) << "the head ends at 0x120";
}

}  // namespace
