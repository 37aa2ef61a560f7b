// Small images built byte by byte: an ELF with a dynamic table and optional
// sections, a 64-bit Mach-O with chosen load commands, a PE32+ with export
// and import directories.  Each builder puts only the fields the library
// readers look at; everything else stays zero.
#pragma once
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

inline void set_le(std::string& b, size_t at, uint64_t v, int bytes) {
    if (b.size() < at + size_t(bytes)) b.resize(at + size_t(bytes), '\0');
    for (int i = 0; i < bytes; i++) b[at + size_t(i)] = char(uint8_t(v >> (8 * i)));
}
inline void set_text(std::string& b, size_t at, const std::string& text) {
    if (b.size() < at + text.size() + 1) b.resize(at + text.size() + 1, '\0');
    for (size_t i = 0; i < text.size(); i++) b[at + i] = text[i];
    b[at + text.size()] = '\0';
}

// ELF: one PT_LOAD mapping the whole file at vaddr 0x10000, a PT_DYNAMIC at
// 0x200 holding the given (tag, value) entries, a string table at 0x400
// (DT_STRTAB is added first when strtab_tag is set) and, when metadata is
// given, section headers with .shstrtab and .vesk.
struct ElfSpec {
    std::vector<std::pair<uint64_t, uint64_t>> dynamic;
    std::vector<std::string> strings;  // laid out from string table offset 1
    bool strtab_tag = true;
    uint64_t strtab_address = 0x10400;
    bool with_sections = false;
    std::string metadata;
    uint64_t dynamic_size = 0;  // 0: exactly the entries given
};

inline std::vector<uint64_t> elf_string_offsets(const ElfSpec& s) {
    std::vector<uint64_t> offsets;
    uint64_t at = 1;
    for (const std::string& t : s.strings) {
        offsets.push_back(at);
        at += t.size() + 1;
    }
    return offsets;
}

inline std::string build_elf(const ElfSpec& s) {
    std::string b(0x400, '\0');
    b[0] = 0x7F, b[1] = 'E', b[2] = 'L', b[3] = 'F', b[4] = 2, b[5] = 1, b[6] = 1;
    set_le(b, 0x10, 3, 2);
    set_le(b, 0x12, 0x3E, 2);
    set_le(b, 0x20, 0x40, 8);  // e_phoff
    set_le(b, 0x36, 0x38, 2);
    set_le(b, 0x38, 2, 2);
    // String table.
    b += '\0';
    for (const std::string& t : s.strings) b += t + '\0';
    // Dynamic table.
    std::vector<std::pair<uint64_t, uint64_t>> entries;
    if (s.strtab_tag) entries.push_back({5, s.strtab_address});
    for (const auto& e : s.dynamic) entries.push_back(e);
    for (size_t i = 0; i < entries.size(); i++) {
        set_le(b, 0x200 + 16 * i, entries[i].first, 8);
        set_le(b, 0x208 + 16 * i, entries[i].second, 8);
    }
    uint64_t dynamic_size = s.dynamic_size ? s.dynamic_size : 16 * entries.size();
    if (s.with_sections) {
        size_t meta = b.size();
        b += s.metadata;
        size_t shstr = b.size();
        b += std::string("\0.shstrtab\0.vesk\0", 17);
        while (b.size() % 8) b += '\0';
        size_t shoff = b.size();
        b.resize(shoff + 3 * 64, '\0');
        set_le(b, shoff + 64 + 0x00, 1, 4);  // .shstrtab
        set_le(b, shoff + 64 + 0x04, 3, 4);
        set_le(b, shoff + 64 + 0x18, shstr, 8);
        set_le(b, shoff + 64 + 0x20, 17, 8);
        set_le(b, shoff + 128 + 0x00, 11, 4);  // .vesk
        set_le(b, shoff + 128 + 0x04, 1, 4);
        set_le(b, shoff + 128 + 0x18, meta, 8);
        set_le(b, shoff + 128 + 0x20, s.metadata.size(), 8);
        set_le(b, 0x28, shoff, 8);
        set_le(b, 0x3A, 64, 2);
        set_le(b, 0x3C, 3, 2);
        set_le(b, 0x3E, 1, 2);
    }
    // PT_LOAD over the whole file, then PT_DYNAMIC.
    set_le(b, 0x40, 1, 4);
    set_le(b, 0x40 + 0x08, 0, 8);
    set_le(b, 0x40 + 0x10, 0x10000, 8);
    set_le(b, 0x40 + 0x20, b.size(), 8);
    set_le(b, 0x78, 2, 4);
    set_le(b, 0x78 + 0x08, 0x200, 8);
    set_le(b, 0x78 + 0x10, 0x10200, 8);
    set_le(b, 0x78 + 0x20, dynamic_size, 8);
    return b;
}

// Mach-O: the 32-byte header, then one load command per entry: (cmd, name)
// with the name at offset 0x18 of a dylib command, versions 0x10203 and
// 0x10000; a cmd of 0x19 (LC_SEGMENT_64) gets a 72-byte command without a
// name.
struct MachoCommand {
    uint32_t cmd;
    std::string name;
    uint32_t current = 0x10203;
    uint32_t compat = 0x10000;
};

inline std::string build_macho(uint32_t cputype, const std::vector<MachoCommand>& commands) {
    std::string b(32, '\0');
    set_le(b, 0, 0xFEEDFACF, 4);
    set_le(b, 4, cputype, 4);
    set_le(b, 0x0C, 6, 4);  // MH_DYLIB
    set_le(b, 0x10, commands.size(), 4);
    for (const MachoCommand& c : commands) {
        size_t at = b.size();
        size_t size = c.cmd == 0x19 ? 72 : (0x18 + c.name.size() + 1 + 7) / 8 * 8;
        b.resize(at + size, '\0');
        set_le(b, at, c.cmd, 4);
        set_le(b, at + 4, size, 4);
        if (c.cmd != 0x19) {
            set_le(b, at + 8, 0x18, 4);
            set_le(b, at + 0x10, c.current, 4);
            set_le(b, at + 0x14, c.compat, 4);
            set_text(b, at + 0x18, c.name);
        }
    }
    set_le(b, 0x14, b.size() - 32, 4);
    return b;
}

// PE32+ (or PE32 with magic 0x10B): e_lfanew 0x40, two sections, .text at
// RVA 0x1000 (raw 0x200, 0x200 bytes) and .rdata at RVA 0x2000 (raw 0x400,
// 0x200 bytes).  The export directory (when dll_name is not empty) and the
// import descriptors lie in .rdata.
struct PeSpec {
    uint16_t magic = 0x20B;
    uint16_t machine = 0x8664;
    uint16_t major = 2, minor = 3;
    std::string dll_name;
    std::vector<std::string> imports;
    bool zero_raw_size = false;  // .rdata's SizeOfRawData 0
};

inline std::string build_pe(const PeSpec& s) {
    std::string b(0x600, '\0');
    b[0] = 'M', b[1] = 'Z';
    set_le(b, 0x3C, 0x40, 4);
    b[0x40] = 'P', b[0x41] = 'E';
    set_le(b, 0x44, s.machine, 2);
    set_le(b, 0x46, 2, 2);       // NumberOfSections
    set_le(b, 0x54, 0xF0, 2);    // SizeOfOptionalHeader
    const size_t O = 0x58;
    set_le(b, O, s.magic, 2);
    set_le(b, O + 0x2C, s.major, 2);
    set_le(b, O + 0x2E, s.minor, 2);
    const size_t sections = O + 0xF0;
    set_le(b, sections + 0x0C, 0x1000, 4);
    set_le(b, sections + 0x10, 0x200, 4);
    set_le(b, sections + 0x14, 0x200, 4);
    set_le(b, sections + 40 + 0x0C, 0x2000, 4);
    set_le(b, sections + 40 + 0x10, s.zero_raw_size ? 0 : 0x200, 4);
    set_le(b, sections + 40 + 0x14, 0x400, 4);
    // .rdata: export directory at 0x2000, names from 0x2100, imports at 0x2040.
    size_t names = 0x500;
    if (!s.dll_name.empty()) {
        set_le(b, O + 0x70, 0x2000, 4);
        set_le(b, 0x400 + 0x0C, 0x2000 + (names - 0x400), 4);
        set_text(b, names, s.dll_name);
        names += s.dll_name.size() + 1;
    }
    if (!s.imports.empty()) {
        set_le(b, O + 0x78, 0x2040, 4);
        for (size_t i = 0; i < s.imports.size(); i++) {
            set_le(b, 0x440 + 20 * i + 0x0C, 0x2000 + (names - 0x400), 4);
            set_text(b, names, s.imports[i]);
            names += s.imports[i].size() + 1;
        }
    }
    return b;
}
