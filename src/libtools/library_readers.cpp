/*
 * Reads fields out of a whole ELF, Mach-O or PE image held in memory to find the name the image is
 * known by, its ABI tag and its dependency names. Every numeric read goes through read_le and
 * check_range, so an offset that lands outside the image ends the run. Offsets built from image
 * values use wrapping arithmetic. image_identity and image_abi choose a path by
 * library_image_format, and the ELF path prefers the .vesk metadata over the dynamic table.
 * Dependency lists appended to the same vector share one byte cap across calls.
 */
#include "driver/driver.h"
#include "libtools/libtools.h"

// Sums and products of values taken from an image wrap like the 64-bit words
// they are; a wrapped offset then fails the bounds test like any other.
static int64_t wrap_add(int64_t a, int64_t b) { return int64_t(uint64_t(a) + uint64_t(b)); }
static int64_t wrap_sub(int64_t a, int64_t b) { return int64_t(uint64_t(a) - uint64_t(b)); }
static int64_t wrap_mul(int64_t a, int64_t b) { return int64_t(uint64_t(a) * uint64_t(b)); }

// width bytes from offset lie inside the image.
static void check_range(const std::string& image, int64_t offset, uint64_t width) {
    uint64_t length = image.size();
    uint64_t at = uint64_t(offset);
    // Testing at >= length first keeps length - at from wrapping, and a negative offset becomes a
    // huge unsigned value that fails that test. Example: with length 10, offset 8 and width 4, 10
    // - 8 = 2 < 4, so the run ends.
    if (at >= length || length - at < width) die(MSG_INDEX_OUT_OF_BOUNDS);
}

static int64_t read_le(const std::string& image, int64_t offset, int bytes) {
    check_range(image, offset, uint64_t(bytes));
    uint64_t v = 0;
    // Bytes are assembled lowest first, so 34 12 gives 0x1234. A u64 with its top bit set comes
    // back negative.
    for (int i = 0; i < bytes; i++) v |= uint64_t(uint8_t(image[size_t(offset) + size_t(i)])) << (8 * i);
    return int64_t(v);
}

int64_t lib_read_u16_le(const std::string& image, int64_t offset) { return read_le(image, offset, 2); }
int64_t lib_read_u32_le(const std::string& image, int64_t offset) { return read_le(image, offset, 4); }
int64_t lib_read_u64_le(const std::string& image, int64_t offset) { return read_le(image, offset, 8); }

std::string bytes_to_string(const std::string& image, int64_t offset) {
    if (offset < 0) die(MSG_INDEX_OUT_OF_BOUNDS);
    if (uint64_t(offset) >= image.size()) return "";
    size_t end = image.find('\0', size_t(offset));
    if (end == std::string::npos) end = image.size();
    std::string text = image.substr(size_t(offset), end - size_t(offset));
    // Only the bytes before the NUL are checked.
    if (!is_valid_utf8(text)) die(MSG_INVALID_UTF8);
    return text;
}

// Dependency names come from offsets that a damaged image may repeat many
// times over one long run of bytes; past this total the image is refused as
// too large instead of filling memory with copies.
static const size_t NEEDED_NAME_BYTES_LIMIT = size_t(1) << 26;

// The count starts from the names already in the vector, so repeated calls on one vector share one
// limit.
static size_t name_bytes(const std::vector<std::string>& names) {
    size_t total = 0;
    for (const std::string& n : names) total += n.size();
    return total;
}

static void append_needed(std::vector<std::string>& needed, std::string name, size_t& total) {
    total += name.size();
    // The name that crosses the limit is not stored; the run ends with the I/O error message.
    if (total > NEEDED_NAME_BYTES_LIMIT) die(MSG_IO_ERROR);
    needed.push_back(std::move(name));
}

ElfMetadataSection elf_metadata_section(const std::string& image) {
    ElfMetadataSection result;
    int64_t shoff = lib_read_u64_le(image, 0x28);
    int64_t shentsize = lib_read_u16_le(image, 0x3A);
    int64_t shnum = lib_read_u16_le(image, 0x3C);
    int64_t shstrndx = lib_read_u16_le(image, 0x3E);
    // A zero shoff or shnum leaves section_table false, so lib_info can report the missing table
    // by itself.
    if (shoff == 0 || shnum == 0) return result;
    result.section_table = true;
    // The section-name string table is found through the header at index shstrndx, and its file
    // offset is the u64 at +0x18 of that header.
    int64_t names = lib_read_u64_le(image, wrap_add(wrap_add(shoff, shstrndx * shentsize), 0x18));
    for (int64_t i = 0; i < shnum; i++) {
        int64_t header = wrap_add(shoff, i * shentsize);
        // The first u32 of each section header is an offset into that string table.
        std::string name = bytes_to_string(image, wrap_add(names, lib_read_u32_le(image, header)));
        if (name != ".vesk") continue;
        int64_t offset = lib_read_u64_le(image, wrap_add(header, 0x18));
        int64_t size = lib_read_u64_le(image, wrap_add(header, 0x20));
        result.found = true;
        // A found section whose size is zero, or whose size reads as negative, returns found with
        // empty text.
        if (size <= 0) return result;
        check_range(image, offset, uint64_t(size));
        result.text = image.substr(size_t(offset), size_t(size));
        if (!is_valid_utf8(result.text)) die(MSG_INVALID_UTF8);
        return result;
    }
    return result;
}

std::string elf_find_metadata_section(const std::string& image) { return elf_metadata_section(image).text; }

std::string parse_metadata_text(const std::string& text, const std::string& key) {
    // Matches only at the start of a line. For example, abi= in "vesk=1\nabi=x\n" is found at i =
    // 7 and gives x, while abi= in the middle of a line is skipped.
    for (size_t i = 0; i + key.size() <= text.size(); i++) {
        if (i > 0 && text[i - 1] != '\n') continue;
        if (text.compare(i, key.size(), key) != 0) continue;
        size_t start = i + key.size();
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string value = text.substr(start, end - start);
        if (!is_valid_utf8(value)) die(MSG_INVALID_UTF8);
        return value;
    }
    // A missing key and an empty value both give "".
    return "";
}

int64_t elf_vaddr_to_offset(const std::string& image, int64_t phoff, int64_t phentsize, int64_t phnum,
                            int64_t address) {
    for (int64_t i = 0; i < phnum; i++) {
        int64_t header = wrap_add(phoff, wrap_mul(i, phentsize));
        if (lib_read_u32_le(image, header) != 1) continue;  // PT_LOAD
        int64_t offset = lib_read_u64_le(image, wrap_add(header, 0x08));
        int64_t vaddr = lib_read_u64_le(image, wrap_add(header, 0x10));
        int64_t file_size = lib_read_u64_le(image, wrap_add(header, 0x20));
        // Only bytes inside a segment's file size count. Example: vaddr 0x1000 at offset 0x800
        // maps address 0x1010 to 0x810. An address that no PT_LOAD covers gives -1.
        if (vaddr <= address && address < wrap_add(vaddr, file_size))
            return wrap_add(offset, wrap_sub(address, vaddr));
    }
    return -1;
}

void elf_needed_libraries(const std::string& image, std::vector<std::string>& needed, std::string& soname) {
    int64_t phoff = lib_read_u64_le(image, 0x20);
    int64_t phentsize = lib_read_u16_le(image, 0x36);
    int64_t phnum = lib_read_u16_le(image, 0x38);
    int64_t table = 0, table_size = 0;
    for (int64_t i = 0; i < phnum; i++) {
        int64_t header = wrap_add(phoff, i * phentsize);
        if (lib_read_u32_le(image, header) != 2) continue;  // PT_DYNAMIC; a later one wins
        table = lib_read_u64_le(image, wrap_add(header, 0x08));
        table_size = lib_read_u64_le(image, wrap_add(header, 0x20));
    }
    // With no PT_DYNAMIC header, or an empty one, nothing is appended and soname is left
    // untouched.
    if (table_size == 0) return;
    std::vector<int64_t> needed_offsets;
    int64_t soname_offset = 0, strtab = 0;
    bool soname_seen = false;
    // Entries are 16-byte tag/value pairs, read up to DT_NULL or the last whole entry. Only tags
    // 1, 5 and 14 are kept, and a later 5 or 14 replaces an earlier one.
    for (int64_t position = 0; table_size >= 16 && position <= table_size - 16; position += 16) {
        int64_t entry = wrap_add(table, position);
        int64_t tag = lib_read_u64_le(image, entry);
        if (tag == 0) break;  // DT_NULL
        if (tag != 1 && tag != 5 && tag != 14) continue;
        int64_t value = lib_read_u64_le(image, wrap_add(entry, 8));
        if (tag == 1) needed_offsets.push_back(value);
        if (tag == 5) strtab = value;
        if (tag == 14) soname_offset = value, soname_seen = true;
    }
    // Offsets are collected first because the string table entry may come after the entries that
    // use it. Its value is a virtual address that must be mapped through the load segments; if it
    // maps nowhere, nothing is appended.
    int64_t strings = elf_vaddr_to_offset(image, phoff, phentsize, phnum, strtab);
    if (strings == -1) return;
    size_t total = name_bytes(needed);
    for (int64_t offset : needed_offsets)
        append_needed(needed, bytes_to_string(image, wrap_add(strings, offset)), total);
    if (soname_seen) soname = bytes_to_string(image, wrap_add(strings, soname_offset));
}

static const int64_t LC_LOAD_DYLIB = 0xC;
static const int64_t LC_ID_DYLIB = 0xD;
static const int64_t LC_LOAD_WEAK_DYLIB = 0x80000018;
static const int64_t LC_REEXPORT_DYLIB = 0x8000001F;
static const char* MSG_MACHO_CMDSIZE_0 = "veskc: lib-check: Mach-O dylib command with cmdsize 0";

void macho_needed_libraries(const std::string& image, std::vector<std::string>& needed, std::string& identity) {
    int64_t count = lib_read_u32_le(image, 0x10);
    int64_t command = 0x20;
    // Commands start at 0x20 and advance by cmdsize, as in lib_info_macho. Unlike there, every
    // command is visited, so a later LC_ID_DYLIB replaces an earlier identity.
    size_t total = name_bytes(needed);
    for (int64_t visit = 0; visit < count; visit++) {
        int64_t cmd = lib_read_u32_le(image, command);
        int64_t size = lib_read_u32_le(image, command + 4);
        bool dependency = cmd == LC_LOAD_DYLIB || cmd == LC_LOAD_WEAK_DYLIB || cmd == LC_REEXPORT_DYLIB;
        if (cmd == LC_ID_DYLIB || dependency) {
            std::string name = bytes_to_string(image, command + lib_read_u32_le(image, command + 8));
            if (cmd == LC_ID_DYLIB) identity = name;
            else append_needed(needed, name, total);
        }
        if (size == 0) {
            // Every remaining visit would see this same command again: for
            // any other command that changes nothing, but a dependency would
            // be listed up to four billion times.
            if (dependency && visit + 1 < count) die(MSG_MACHO_CMDSIZE_0);
            return;
        }
        command += size;
    }
}

// e_lfanew, NumberOfSections and SizeOfOptionalHeader give the section table.
struct PeSections {
    int64_t table = 0;
    int64_t count = 0;
};

static PeSections pe_sections(const std::string& image) {
    int64_t pe = lib_read_u32_le(image, 0x3C);
    PeSections s;
    s.count = lib_read_u16_le(image, pe + 0x06);
    s.table = pe + 0x18 + lib_read_u16_le(image, pe + 0x14);
    return s;
}

int64_t pe_rva_to_offset(const std::string& image, int64_t rva) {
    PeSections s = pe_sections(image);
    for (int64_t i = 0; i < s.count; i++) {
        int64_t header = s.table + 40 * i;
        int64_t address = lib_read_u32_le(image, header + 0x0C);
        int64_t raw_size = lib_read_u32_le(image, header + 0x10);
        int64_t raw = lib_read_u32_le(image, header + 0x14);
        // The first covering section wins. Example: a section at 0x1000 with 0x200 raw bytes at
        // file offset 0x400 maps RVA 0x1010 to 0x410. An RVA past raw_size maps nowhere and gives
        // -1.
        if (address <= rva && rva < address + raw_size) return raw + (rva - address);
    }
    return -1;
}

std::string pe_library_name(const std::string& image) {
    int64_t pe = lib_read_u32_le(image, 0x3C);
    // The export directory RVA sits at +0x70 of the optional header, which starts 0x18 past the PE
    // header. The directory's name RVA is its u32 at +0x0C.
    int64_t exports = lib_read_u32_le(image, pe + 0x18 + 0x70);
    if (exports == 0) return "";
    int64_t directory = pe_rva_to_offset(image, exports);
    // Any step that maps nowhere gives "" instead of ending the run.
    if (directory == -1) return "";
    int64_t name = pe_rva_to_offset(image, lib_read_u32_le(image, directory + 0x0C));
    if (name == -1) return "";
    return bytes_to_string(image, name);
}

static const int64_t PE_MAX_IMPORT_DESCRIPTORS = 0x1000;

void pe_needed_libraries(const std::string& image, std::vector<std::string>& needed) {
    int64_t pe = lib_read_u32_le(image, 0x3C);
    int64_t imports = lib_read_u32_le(image, pe + 0x18 + 0x78);
    if (imports == 0) return;
    int64_t table = pe_rva_to_offset(image, imports);
    if (table == -1) return;
    size_t total = name_bytes(needed);
    // Import descriptors are 20 bytes each, with the name RVA at +0x0C. A zero or unmapped name
    // ends the list, and at most 0x1000 descriptors are read.
    for (int64_t i = 0; i < PE_MAX_IMPORT_DESCRIPTORS; i++) {
        int64_t name_rva = lib_read_u32_le(image, wrap_add(table, 20 * i + 0x0C));
        if (name_rva == 0) return;
        int64_t name = pe_rva_to_offset(image, name_rva);
        if (name == -1) return;
        append_needed(needed, bytes_to_string(image, name), total);
    }
}

ImageFormat library_image_format(const std::string& image) {
    auto byte = [&](size_t i) { return uint8_t(image[i]); };
    // Only the first two bytes are compared, though ELF and Mach-O need four bytes to be present.
    if (image.size() >= 4 && byte(0) == 0x7F && byte(1) == 0x45) return ImageFormat::ELF;
    if (image.size() >= 4 && byte(0) == 0xCF && byte(1) == 0xFA) return ImageFormat::MACHO;
    if (image.size() >= 2 && byte(0) == 0x4D && byte(1) == 0x5A) return ImageFormat::PE;
    return ImageFormat::NONE;
}

std::string image_identity(const std::string& image) {
    std::vector<std::string> dropped;
    std::string identity;
    switch (library_image_format(image)) {
    case ImageFormat::ELF:
        // An ELF image is known first by the soname= key of its .vesk text, then by its DT_SONAME.
        // The dependency list built along the way is discarded.
        identity = parse_metadata_text(elf_find_metadata_section(image), "soname=");
        if (identity.empty()) elf_needed_libraries(image, dropped, identity);
        return identity;
    case ImageFormat::MACHO:
        macho_needed_libraries(image, dropped, identity);
        return identity;
    case ImageFormat::PE:
        return pe_library_name(image);
    case ImageFormat::NONE:
        break;
    }
    return "";
}

std::string image_abi(const std::string& image) {
    // Only ELF images yield an ABI tag; other formats give "".
    if (library_image_format(image) != ImageFormat::ELF) return "";
    return parse_metadata_text(elf_find_metadata_section(image), "abi=");
}

// Each call reads the whole file again.
std::string library_identity(const std::string& path) { return image_identity(read_file(path)); }
std::string library_abi(const std::string& path) { return image_abi(read_file(path)); }
