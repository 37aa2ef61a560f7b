/*
 * Builds the dynamic-linking tables of an x86-64 ELF image and appends them to the data image. The
 * tables are a string table, a symbol table, a single-bucket SysV hash, RELA relocations and the
 * dynamic array, plus an interpreter path for executables and symbol versions for shared objects.
 * Each builder records in an ElfDynamicPlacement the file offset and size of every piece it
 * appended, and turns offsets into addresses by adding IMAGE_BASE. Imports come from the global
 * import_registry, and the shared builder also refills the global export_list. For a shared
 * object, fill_relative_addends must run once the final image holds the absolute words that the
 * relative relocations point at.
 */
#include "image/elf/elf.h"

#include "driver/driver.h"
#include "front/front.h"
#include "image/import_registry.h"
#include "libtools/libtools.h"

// The dynamic loader named by PT_INTERP; the kernel runs it to load the executable.
static const char* INTERPRETER_PATH = "/lib64/ld-linux-x86-64.so.2";

static const int64_t DT_NULL = 0;
static const int64_t DT_NEEDED = 1;
static const int64_t DT_HASH = 4;
static const int64_t DT_STRTAB = 5;
static const int64_t DT_SYMTAB = 6;
static const int64_t DT_RELA = 7;
static const int64_t DT_RELASZ = 8;
static const int64_t DT_RELAENT = 9;
static const int64_t DT_STRSZ = 10;
static const int64_t DT_SYMENT = 11;
static const int64_t DT_SONAME = 14;
static const int64_t DT_TEXTREL = 22;
static const int64_t DT_RELACOUNT = 0x6FFFFFF9;
static const int64_t DT_VERSYM = 0x6FFFFFF0;
static const int64_t DT_VERDEF = 0x6FFFFFFC;
static const int64_t DT_VERDEFNUM = 0x6FFFFFFD;
static const int64_t R_X86_64_GLOB_DAT = 6;
static const int64_t R_X86_64_RELATIVE = 8;
// st_info byte with global binding in the high nibble (1) and function type in the low nibble (2).
static const int64_t STB_GLOBAL_STT_FUNC = 0x12;
// Size of one Elf64_Rela: offset, info and addend, 8 bytes each, as put_rela writes them.
static const int64_t RELA_BYTES = 24;
static const int64_t DYNAMIC_ENTRY_BYTES = 16;

// Names and absolute addresses of a shared object's exports; build_shared_dynamic resets and
// refills it on every call.
ExportList export_list;

// A piece starts at the data image's current end and ends at its end later.
static int64_t begin_piece(ElfPiece& piece, const ByteBuf& data, int64_t data_origin) {
    // This is a file offset, because data_origin is where the data image starts in the file.
    piece.offset = data_origin + int64_t(data.size());
    return piece.offset;
}
static void end_piece(ElfPiece& piece, const ByteBuf& data, int64_t data_origin) {
    piece.size = data_origin + int64_t(data.size()) - piece.offset;
}

// The distinct library texts of the registry in first-occurrence order.
static std::vector<std::string> import_libraries() {
    std::vector<std::string> libraries;
    // Only membership is tested, so each library yields a single DT_NEEDED entry however many
    // imports name it.
    NameMap<int64_t> seen;
    for (const std::string& library : import_registry.libraries) {
        if (map_has(seen, library)) continue;
        map_set(seen, library, int64_t(libraries.size()));
        libraries.push_back(library);
    }
    return libraries;
}

// A dynamic string table under construction: a leading NUL, then names.
struct DynamicStrings {
    // Offset 0 holds the leading NUL, so the first name added lands at offset 1.
    ByteBuf bytes = {0};
    int64_t add(const std::string& name) {
        // The returned offset is what st_name and the DT_NEEDED and DT_SONAME values carry.
        int64_t at = int64_t(bytes.size());
        append_string_bytes(bytes, name);
        bytes.push_back(0);
        return at;
    }
};

// Appends bytes as one piece, after zero padding to alignment.
static int64_t append_piece(ElfPiece& piece, ByteBuf& data, int64_t data_origin, int64_t alignment,
                            const ByteBuf& bytes) {
    // This pads the data image's length, so the piece's file offset is aligned only when
    // data_origin is.
    pad_to_alignment(data, alignment);
    int64_t at = begin_piece(piece, data, data_origin);
    data.insert(data.end(), bytes.begin(), bytes.end());
    end_piece(piece, data, data_origin);
    return at;
}

static void put_symbol(ByteBuf& data, int64_t name, int64_t section, int64_t value) {
    put_u32le(data, name);
    put_u8(data, STB_GLOBAL_STT_FUNC);
    put_u8(data, 0);  // st_other
    put_u16le(data, section);
    put_u64le(data, value);
    put_u64le(data, 0);  // st_size
}

// A SysV hash table with one bucket whose chain visits symbols 1 .. count-1.
static void put_single_bucket_hash(ByteBuf& data, int64_t count) {
    // Every name hashes to bucket 0 because nbucket is 1, so a lookup walks the chain linearly.
    // For count 3 this writes nbucket 1, nchain 3, bucket 1, then chain 0, 2, 0.
    put_u32le(data, 1);      // nbucket
    put_u32le(data, count);  // nchain
    put_u32le(data, count > 1 ? 1 : 0);
    put_u32le(data, 0);  // chain[0]
    for (int64_t i = 1; i < count; i++) put_u32le(data, i + 1 < count ? i + 1 : 0);
}

static void put_rela(ByteBuf& data, int64_t offset, int64_t info, int64_t addend) {
    put_u64le(data, offset);
    put_u64le(data, info);
    put_u64le(data, addend);
}

// Each dynamic entry is a tag word and a value word, DYNAMIC_ENTRY_BYTES in all.
static void put_dynamic(ByteBuf& data, int64_t tag, int64_t value) {
    put_u64le(data, tag);
    put_u64le(data, value);
}

// The entries both kinds of image give their symbol lookup and relocations.
static void put_table_entries(ByteBuf& data, int64_t base, const ElfDynamicPlacement& p) {
    put_dynamic(data, DT_HASH, base + p.hash.offset);
    put_dynamic(data, DT_STRTAB, base + p.strings.offset);
    put_dynamic(data, DT_SYMTAB, base + p.symbols.offset);
    put_dynamic(data, DT_STRSZ, p.strings.size);
    put_dynamic(data, DT_SYMENT, ELF_SYMBOL_BYTES);
    // The executable builder always appends a relocations piece, even an empty one, so its size
    // decides whether the DT_RELA entries appear.
    if (p.relocations.size == 0) return;
    put_dynamic(data, DT_RELA, base + p.relocations.offset);
    put_dynamic(data, DT_RELASZ, p.relocations.size);
    put_dynamic(data, DT_RELAENT, RELA_BYTES);
}

// One GLOB_DAT relocation per import, its symbol at first_symbol + i.
static void put_import_relocations(ByteBuf& data, int64_t data_address, int64_t first_symbol) {
    const ImportRegistry& r = import_registry;
    for (size_t i = 0; i < r.symbols.size(); i++) {
        // A slot is a byte offset into the data image; an import without one stops compilation.
        const int64_t* slot = map_find(r.slots, r.symbols[i]);
        if (!slot) die("veskc: internal: import '" + r.symbols[i] + "' has no slot");
        // The info word is the symbol index shifted left 32 plus the type, so the first import
        // with first_symbol 1 gets 0x100000006.
        put_rela(data, data_address + *slot, ((first_symbol + int64_t(i)) << 32) + R_X86_64_GLOB_DAT, 0);
    }
}

ElfDynamicPlacement build_exec_dynamic(ByteBuf& data, int64_t data_origin) {
    const ImportRegistry& r = import_registry;
    const int64_t base = int64_t(mode_flags.IMAGE_BASE);
    const int64_t n = int64_t(r.symbols.size());
    ElfDynamicPlacement p;
    // The interpreter string goes at the current end of the data image with no padding, since the
    // loader reads it at byte alignment.
    p.interp.offset = data_origin + int64_t(data.size());
    append_string_bytes(data, INTERPRETER_PATH);
    data.push_back(0);
    p.interp.size = data_origin + int64_t(data.size()) - p.interp.offset;

    std::vector<std::string> libraries = import_libraries();
    DynamicStrings strings;
    std::vector<int64_t> library_names, symbol_names;
    for (const std::string& l : libraries) library_names.push_back(strings.add(l));
    for (const std::string& s : r.symbols) symbol_names.push_back(strings.add(s));

    append_piece(p.strings, data, data_origin, 8, strings.bytes);
    // The all-zero null symbol comes first, so import i is symbol i + 1, which is why relocations
    // start at first_symbol 1.
    ByteBuf symbols(size_t(ELF_SYMBOL_BYTES), 0);
    for (int64_t name : symbol_names) put_symbol(symbols, name, 0, 0);
    append_piece(p.symbols, data, data_origin, 8, symbols);
    ByteBuf hash;
    // The count n + 1 includes the null symbol.
    put_single_bucket_hash(hash, n + 1);
    append_piece(p.hash, data, data_origin, 8, hash);
    ByteBuf relocations;
    // Each relocation targets base + data_origin + slot, the runtime address of that import's
    // slot, and the loader stores the resolved symbol address there.
    put_import_relocations(relocations, base + data_origin, 1);
    append_piece(p.relocations, data, data_origin, 8, relocations);

    ByteBuf dynamic;
    // The DT_NEEDED entries lead, then the table entries, and DT_NULL ends the array.
    for (int64_t name : library_names) put_dynamic(dynamic, DT_NEEDED, name);
    put_table_entries(dynamic, base, p);
    put_dynamic(dynamic, DT_NULL, 0);
    append_piece(p.dynamic, data, data_origin, 8, dynamic);
    return p;
}

// Collects the functions a shared object exports, in the order of functions, pairing each name
// with its label.
std::vector<ElfFunctionSymbol> shared_object_exports(const std::vector<FnRecord>& functions,
                                                     const NameMap<int64_t>& fn_label) {
    const ProgramTables& pt = program_tables;
    std::vector<ElfFunctionSymbol> exports;
    for (const FnRecord& f : functions) {
        if (map_has(pt.EXTERN_LIBS, f.name)) continue;
        const int64_t* pub = map_find(pt.FN_PUB, f.name);
        const int64_t* file = map_find(pt.FN_FILE, f.name);
        const int64_t* label = map_find(fn_label, f.name);
        // A function is kept only when FN_PUB is 1, FN_FILE is 0 and a label exists; functions
        // listed in EXTERN_LIBS were already skipped.
        if (!pub || *pub != 1 || !label || !file || *file != 0) continue;
        exports.push_back({f.name, *label});
    }
    return exports;
}

// Writes a 20-byte Elf64_Verdef followed by its single 8-byte Verdaux, 28 (0x1C) bytes in all.
// next is the byte distance to the following definition, and 0 ends the list.
static void put_version_definition(ByteBuf& data, int64_t flags, int64_t index, const std::string& name,
                                   int64_t name_offset, int64_t next) {
    put_u16le(data, 1);  // vd_version
    put_u16le(data, flags);
    put_u16le(data, index);
    put_u16le(data, 1);  // vd_cnt
    put_u32le(data, elf_sysv_hash(name));
    put_u32le(data, 0x14);  // vd_aux: the auxiliary entry follows
    put_u32le(data, next);
    put_u32le(data, name_offset);  // vda_name
    put_u32le(data, 0);            // vda_next
}

// Builds the dynamic pieces of a shared object. The dynamic symbols are ordered as the null
// symbol, then exports, then imports, and the version table, hash chain and relocation symbol
// indices all rely on that order.
ElfDynamicPlacement build_shared_dynamic(ByteBuf& data, int64_t data_origin, int64_t header_room,
                                         const std::vector<ElfFunctionSymbol>& exports,
                                         const std::vector<int64_t>& labels,
                                         const std::vector<int64_t>& relative_sites, bool code_sites) {
    const ImportRegistry& r = import_registry;
    const std::string& soname = library_names.SONAME;
    const std::string& tag = mode_flags.ABI_TAG;
    const int64_t base = int64_t(mode_flags.IMAGE_BASE);
    const int64_t e = int64_t(exports.size());
    const int64_t n = int64_t(r.symbols.size());
    // With 2 exports and 3 imports this gives 6: null at 0, exports at 1–2 and imports at 3–5.
    const int64_t symbol_count = e + 1 + n;

    ElfDynamicPlacement p;
    export_list = ExportList{};
    for (const ElfFunctionSymbol& f : exports) {
        // An export whose label is out of range or unplaced stops compilation instead of getting a
        // wrong address.
        if (f.label < 0 || f.label >= int64_t(labels.size()) || labels[size_t(f.label)] < 0)
            die("veskc: internal: function '" + f.name + "' has no placed label");
        export_list.names.push_back(f.name);
        // Labels are offsets into the code, which starts header_room bytes into the image at
        // IMAGE_BASE.
        export_list.addresses.push_back(base + header_room + labels[size_t(f.label)]);
    }

    DynamicStrings strings;
    // An empty soname or tag is not added and gets offset 0, the table's leading NUL.
    int64_t soname_name = soname.empty() ? 0 : strings.add(soname);
    int64_t tag_name = tag.empty() ? 0 : strings.add(tag);
    std::vector<int64_t> library_names, import_names, export_names;
    std::vector<std::string> libraries = import_libraries();
    for (const std::string& l : libraries) library_names.push_back(strings.add(l));
    for (const std::string& s : r.symbols) import_names.push_back(strings.add(s));
    for (const std::string& s : export_list.names) export_names.push_back(strings.add(s));

    append_piece(p.strings, data, data_origin, 8, strings.bytes);
    ByteBuf symbols(size_t(ELF_SYMBOL_BYTES), 0);
    // Exports are defined in section 1, which append_elf_sections makes .text.
    for (int64_t i = 0; i < e; i++) put_symbol(symbols, export_names[size_t(i)], 1, export_list.addresses[size_t(i)]);
    for (int64_t name : import_names) put_symbol(symbols, name, 0, 0);
    append_piece(p.symbols, data, data_origin, 8, symbols);

    // Exports carry the ABI-tag version (2), imports the global one (1).
    ByteBuf versions;
    // Version index 0, which marks a local symbol, belongs to the null symbol.
    put_u16le(versions, 0);
    for (int64_t i = 0; i < e; i++) put_u16le(versions, 2);
    for (int64_t i = 0; i < n; i++) put_u16le(versions, 1);
    append_piece(p.versions, data, data_origin, 2, versions);
    ByteBuf definitions;
    // The base version has flags 1 and index 1 and is named by the soname. Its next field of 0x1C
    // reaches the tag definition, whose 0 ends the list.
    put_version_definition(definitions, 1, 1, soname, soname_name, 0x1C);  // the base version
    put_version_definition(definitions, 0, 2, tag, tag_name, 0);
    append_piece(p.version_definitions, data, data_origin, 4, definitions);

    ByteBuf hash;
    put_single_bucket_hash(hash, symbol_count);
    append_piece(p.hash, data, data_origin, 8, hash);

    // The relative relocations come first, as the loader processes a leading
    // run of them fastest; their addends are the link-time values, filled in
    // by fill_relative_addends once the image holds them.
    int64_t relative = int64_t(relative_sites.size());
    // With no imports and no relative sites no relocation piece is appended, so its size stays 0
    // and put_table_entries leaves out DT_RELA.
    if (n > 0 || relative > 0) {
        ByteBuf relocations;
        // A site is a file offset, and both LOAD segments map at IMAGE_BASE plus file offset, so
        // base + site is the word's address.
        for (int64_t site : relative_sites) put_rela(relocations, base + site, R_X86_64_RELATIVE, 0);
        // Imports follow the null symbol and the e exports, so the first import is symbol e + 1.
        put_import_relocations(relocations, base + data_origin, e + 1);
        append_piece(p.relocations, data, data_origin, 8, relocations);
        // fill_relative_addends reads these sites later, in the same order as the leading
        // relocations.
        p.relative_sites = relative_sites;
    }

    ByteBuf dynamic;
    for (int64_t name : library_names) put_dynamic(dynamic, DT_NEEDED, name);
    if (!soname.empty()) put_dynamic(dynamic, DT_SONAME, soname_name);
    put_dynamic(dynamic, DT_VERSYM, base + p.versions.offset);
    put_dynamic(dynamic, DT_VERDEF, base + p.version_definitions.offset);
    // Two definitions, the base version and the ABI tag, as written above.
    put_dynamic(dynamic, DT_VERDEFNUM, 2);
    put_table_entries(dynamic, base, p);
    // DT_RELACOUNT tells the loader how many relocations at the start of the table are relative.
    if (relative > 0) put_dynamic(dynamic, DT_RELACOUNT, relative);
    // Absolute words in the code make the loader write to the text segment.
    if (code_sites) put_dynamic(dynamic, DT_TEXTREL, 0);
    put_dynamic(dynamic, DT_NULL, 0);
    append_piece(p.dynamic, data, data_origin, 8, dynamic);
    return p;
}

// Copies the value now stored at each relative site into the addend of its relocation, found at
// byte 16 of the 24-byte entry. Entry 2 gets its addend at relocations.offset + 64. Relative
// relocations lead the table, so entry i belongs to site i.
void fill_relative_addends(ByteBuf& image, const ElfDynamicPlacement& placement) {
    int64_t at = placement.relocations.offset;
    for (size_t i = 0; i < placement.relative_sites.size(); i++) {
        // relocations.offset and the sites are file offsets, so they index the assembled image
        // directly.
        int64_t value = int64_t(buf_get_u64(image, placement.relative_sites[i]));
        buf_set_u64(image, at + RELA_BYTES * int64_t(i) + 16, value);
    }
}
