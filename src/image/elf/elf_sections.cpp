/*
 * Appends the non-loaded section tables behind an assembled image: a .symtab of function symbols
 * with its .strtab, a .shstrtab of section names, an optional .vesk metadata blob, and, given a
 * dynamic placement, headers for the dynamic pieces already inside the data segment. The fixed
 * sections take indices 0 to 5, .vesk takes 6 when present, and the dynamic sections follow in the
 * order dynamic_sections builds them. The index constants and the link fields depend on that
 * order. Finally it patches e_shoff, e_shentsize, e_shnum and e_shstrndx in the file header
 * written earlier.
 */
#include "image/elf/elf.h"

#include "driver/host.h"

static const int64_t SHT_PROGBITS = 1;
static const int64_t SHT_SYMTAB = 2;
static const int64_t SHT_STRTAB = 3;
static const int64_t SHT_RELA = 4;
static const int64_t SHT_HASH = 5;
static const int64_t SHT_DYNAMIC = 6;
static const int64_t SHT_DYNSYM = 11;
static const int64_t SHT_GNU_VERDEF = 0x6FFFFFFD;
static const int64_t SHT_GNU_VERSYM = 0x6FFFFFFF;
static const int64_t SHF_ALLOC = 2;
static const int64_t SHF_WRITE_ALLOC = 3;
static const int64_t SHF_ALLOC_EXEC = 6;
static const int64_t STB_GLOBAL_STT_FUNC = 0x12;
// These indices must match the positions of ".text" and ".shstrtab" in section_names.
static const int64_t TEXT_SECTION_INDEX = 1;
static const int64_t SHSTRTAB_SECTION_INDEX = 5;

struct SectionHeader {
    int64_t name = 0;
    int64_t type = 0;
    int64_t flags = 0;
    int64_t address = 0;
    int64_t offset = 0;
    int64_t size = 0;
    int64_t link = 0;
    int64_t info = 0;
    int64_t align = 0;
    int64_t entry_size = 0;
};

// Writes one 64-byte Elf64_Shdr.
static void write_section_header(ByteBuf& image, int64_t at, const SectionHeader& s) {
    buf_set_u32(image, at + 0x00, s.name);
    buf_set_u32(image, at + 0x04, s.type);
    buf_set_u64(image, at + 0x08, s.flags);
    buf_set_u64(image, at + 0x10, s.address);
    buf_set_u64(image, at + 0x18, s.offset);
    buf_set_u64(image, at + 0x20, s.size);
    buf_set_u32(image, at + 0x28, s.link);
    buf_set_u32(image, at + 0x2C, s.info);
    buf_set_u64(image, at + 0x30, s.align);
    buf_set_u64(image, at + 0x38, s.entry_size);
}

static void copy_bytes(ByteBuf& image, int64_t at, const ByteBuf& bytes) {
    for (size_t i = 0; i < bytes.size(); i++) buf_set_u8(image, at + int64_t(i), bytes[i]);
}

// The sections of the dynamic-linking pieces, in table order from index
// first; links name the dynamic string and symbol tables by index.
static std::vector<std::pair<std::string, SectionHeader>> dynamic_sections(const ElfDynamicPlacement& p,
                                                                           int64_t base, int64_t first) {
    // Pieces of size 0 get no section, so an executable has no version sections and a shared
    // object has no .interp.
    std::vector<std::pair<std::string, const ElfPiece*>> pieces;
    if (p.interp.size) pieces.push_back({".interp", &p.interp});
    pieces.push_back({".dynstr", &p.strings});
    pieces.push_back({".dynsym", &p.symbols});
    if (p.versions.size) pieces.push_back({".gnu.version", &p.versions});
    if (p.version_definitions.size) pieces.push_back({".gnu.version_d", &p.version_definitions});
    pieces.push_back({".hash", &p.hash});
    if (p.relocations.size) pieces.push_back({".rela.dyn", &p.relocations});
    pieces.push_back({".dynamic", &p.dynamic});
    // .dynstr directly follows the optional .interp, and .dynsym follows .dynstr. With metadata
    // first is 7, so an executable gets .interp 7, .dynstr 8 and .dynsym 9.
    int64_t dynstr = first + (p.interp.size ? 1 : 0), dynsym = dynstr + 1;
    std::vector<std::pair<std::string, SectionHeader>> sections;
    for (const auto& [name, piece] : pieces) {
        SectionHeader h;
        h.flags = SHF_ALLOC;
        // Pieces live in the data segment, which maps at image base plus file offset.
        h.address = base + piece->offset;
        h.offset = piece->offset;
        h.size = piece->size;
        h.align = 8;
        if (name == ".interp") h.type = SHT_PROGBITS, h.align = 1;
        if (name == ".dynstr") h.type = SHT_STRTAB, h.align = 1;
        // info 1 is the index of the first non-local dynamic symbol, since only the null symbol is
        // local.
        if (name == ".dynsym") h.type = SHT_DYNSYM, h.link = dynstr, h.info = 1, h.entry_size = ELF_SYMBOL_BYTES;
        if (name == ".gnu.version") h.type = SHT_GNU_VERSYM, h.link = dynsym, h.align = 2, h.entry_size = 2;
        // info 2 is the number of version definitions build_shared_dynamic writes.
        if (name == ".gnu.version_d") h.type = SHT_GNU_VERDEF, h.link = dynstr, h.info = 2, h.align = 4;
        if (name == ".hash") h.type = SHT_HASH, h.link = dynsym, h.entry_size = 4;
        if (name == ".rela.dyn") h.type = SHT_RELA, h.link = dynsym, h.entry_size = 24;
        if (name == ".dynamic") h.type = SHT_DYNAMIC, h.flags = SHF_WRITE_ALLOC, h.link = dynstr, h.entry_size = 16;
        sections.push_back({name, h});
    }
    return sections;
}

void append_elf_sections(ByteBuf& image, const ElfLayout& layout, const std::vector<ElfFunctionSymbol>& functions,
                         const std::vector<int64_t>& labels, bool with_metadata, const std::string& metadata,
                         const ElfDynamicPlacement* dynamic) {
    // Symbols: the null symbol, then every function at the address of its
    // first instruction.
    std::vector<std::string> names = {""};
    std::vector<int64_t> values = {0};
    for (const ElfFunctionSymbol& f : functions) {
        if (f.label < 0 || f.label >= int64_t(labels.size()) || labels[size_t(f.label)] < 0)
            die("veskc: internal: function '" + f.name + "' has no placed label");
        names.push_back(f.name);
        // A symbol's value is its absolute address: image base, plus the code offset, plus the
        // label's offset within the code.
        values.push_back(int64_t(layout.image_base) + layout.code_offset + labels[size_t(f.label)]);
    }

    // The string table opens with a NUL of its own, so even the null
    // symbol's empty name gets an offset (1) of its own.
    ByteBuf strtab = {0};
    std::vector<int64_t> name_offsets;
    for (const std::string& n : names) {
        name_offsets.push_back(int64_t(strtab.size()));
        append_string_bytes(strtab, n);
        strtab.push_back(0);
    }

    std::vector<std::string> section_names = {"", ".text", ".data", ".symtab", ".strtab", ".shstrtab"};
    if (with_metadata) section_names.push_back(".vesk");
    std::vector<std::pair<std::string, SectionHeader>> extra;
    // The dynamic sections are numbered from the count of fixed sections, so their links come out
    // as real indices.
    if (dynamic) extra = dynamic_sections(*dynamic, int64_t(layout.image_base), int64_t(section_names.size()));
    for (const auto& e : extra) section_names.push_back(e.first);
    ByteBuf shstrtab;
    std::vector<int64_t> section_name_offsets;
    // The first name is empty, so section 0 names offset 0, the first NUL.
    for (const std::string& n : section_names) {
        section_name_offsets.push_back(int64_t(shstrtab.size()));
        append_string_bytes(shstrtab, n);
        shstrtab.push_back(0);
    }
    ByteBuf metadata_bytes;
    if (with_metadata) append_string_bytes(metadata_bytes, metadata);

    int64_t section_count = int64_t(section_names.size());
    int64_t symtab_offset = int64_t(image.size());
    int64_t symtab_size = ELF_SYMBOL_BYTES * int64_t(names.size());
    int64_t strtab_offset = symtab_offset + symtab_size;
    int64_t shstrtab_offset = strtab_offset + int64_t(strtab.size());
    int64_t metadata_offset = shstrtab_offset + int64_t(shstrtab.size());
    int64_t end = metadata_offset + int64_t(metadata_bytes.size());
    // The section table is rounded up to 8 bytes, so an end of 1234 puts it at 1240.
    int64_t section_table_offset = (end + 7) / 8 * 8;

    // The tables go behind the image, outside every LOAD segment.
    image.resize(size_t(section_table_offset + ELF_SECTION_HEADER_BYTES * section_count), 0);

    for (size_t i = 0; i < names.size(); i++) {
        int64_t at = symtab_offset + ELF_SYMBOL_BYTES * int64_t(i);
        buf_set_u32(image, at + 0, name_offsets[i]);
        // The null symbol keeps all fields zero apart from its name offset.
        if (i == 0) continue;
        buf_set_u8(image, at + 4, STB_GLOBAL_STT_FUNC);
        buf_set_u16(image, at + 6, TEXT_SECTION_INDEX);
        buf_set_u64(image, at + 8, values[i]);
        // st_other and st_size stay 0.
    }
    copy_bytes(image, strtab_offset, strtab);
    copy_bytes(image, shstrtab_offset, shstrtab);
    copy_bytes(image, metadata_offset, metadata_bytes);

    std::vector<SectionHeader> sections(static_cast<size_t>(section_count));
    for (int64_t i = 0; i < section_count; i++) sections[size_t(i)].name = section_name_offsets[size_t(i)];
    // sections[0] stays all zero, the required null section header.
    SectionHeader& text = sections[1];
    text.type = SHT_PROGBITS;
    text.flags = SHF_ALLOC_EXEC;
    text.address = int64_t(layout.image_base) + layout.code_offset;
    text.offset = layout.code_offset;
    text.size = layout.code_size;
    text.align = 16;
    // .data covers the data image only; the heap behind it is not in the file.
    SectionHeader& data = sections[2];
    data.type = SHT_PROGBITS;
    data.flags = SHF_WRITE_ALLOC;
    data.address = int64_t(layout.image_base) + layout.data_offset;
    data.offset = layout.data_offset;
    data.size = layout.data_size;
    data.align = 8;
    SectionHeader& symtab = sections[3];
    symtab.type = SHT_SYMTAB;
    symtab.offset = symtab_offset;
    symtab.size = symtab_size;
    symtab.link = 4;  // names in .strtab
    symtab.info = 1;  // only the null symbol is local
    symtab.align = 8;
    symtab.entry_size = ELF_SYMBOL_BYTES;
    SectionHeader& str = sections[4];
    str.type = SHT_STRTAB;
    str.offset = strtab_offset;
    str.size = int64_t(strtab.size());
    str.align = 1;
    SectionHeader& shstr = sections[5];
    shstr.type = SHT_STRTAB;
    shstr.offset = shstrtab_offset;
    shstr.size = int64_t(shstrtab.size());
    shstr.align = 1;
    if (with_metadata) {
        SectionHeader& vesk = sections[6];
        vesk.type = SHT_PROGBITS;  // flags 0: not loaded
        vesk.offset = metadata_offset;
        vesk.size = int64_t(metadata_bytes.size());
        vesk.align = 1;
    }
    // The dynamic sections fill the last extra.size() slots. Each takes its prepared header but
    // keeps the name offset set above, which dynamic_sections left at 0.
    for (size_t i = 0; i < extra.size(); i++) {
        SectionHeader& h = sections[size_t(section_count) - extra.size() + i];
        int64_t name = h.name;
        h = extra[i].second;
        h.name = name;
    }
    for (int64_t i = 0; i < section_count; i++)
        write_section_header(image, section_table_offset + ELF_SECTION_HEADER_BYTES * i, sections[size_t(i)]);

    // These file-header fields were left 0 by write_file_header; 0x3E points readers at .shstrtab.
    buf_set_u64(image, 0x28, section_table_offset);  // e_shoff
    buf_set_u16(image, 0x3A, ELF_SECTION_HEADER_BYTES);
    buf_set_u16(image, 0x3C, section_count);
    buf_set_u16(image, 0x3E, SHSTRTAB_SECTION_INDEX);
}
