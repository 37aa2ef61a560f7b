// Shared-library naming and versions, library metadata and the library tools
// (--lib-info, --lib-check).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

struct LibVersion {
    int64_t set = 0;
    int64_t major = 0;
    int64_t minor = 0;
    int64_t patch = 0;
};

// What this subsystem keeps for the run.  LIB_NAME and SHARED_OUTPUT_NAME are
// command-line settings and live in mode_flags.
struct LibraryNames {
    LibVersion version;
    std::string SONAME;
};

extern LibraryNames library_names;

void parse_libver(const std::string& text);
std::string library_base_name();
void library_output_names();
int64_t macho_current_version();
int64_t macho_compat_version();

// The library metadata text of the ".vesk" section: key=value lines, each
// ended by a line feed.  The full form (shared objects) names the library;
// the short form (executables) has only the fixed lines and the ABI tag.
std::string write_library_metadata();
std::string write_short_library_metadata();
// The SysV ELF hash of the name's bytes, below 0x10000000.
uint32_t elf_sysv_hash(const std::string& name);
// Well-formed UTF-8: no overlong forms, no surrogates, nothing past U+10FFFF.
bool is_valid_utf8(const std::string& text);

// ---- library_readers.cpp ----
// Readers over a whole image held in memory.  Offsets and values are signed
// 64-bit; every byte index is tested against the image length (negative
// offsets fail too) and a read outside the image ends the run with the
// index-out-of-bounds message.  Offsets taken from the image are used as they
// are: this test is the only defence against damaged files.
int64_t lib_read_u16_le(const std::string& image, int64_t offset);
int64_t lib_read_u32_le(const std::string& image, int64_t offset);
int64_t lib_read_u64_le(const std::string& image, int64_t offset);
// The bytes from offset up to the first NUL or the end of the image, as
// valid UTF-8; an offset at or past the end gives "".
std::string bytes_to_string(const std::string& image, int64_t offset);

// The first ELF section named ".vesk": whether the image has a section
// table, whether the section is there, and its contents as text.
struct ElfMetadataSection {
    bool section_table = false;
    bool found = false;
    std::string text;
};
ElfMetadataSection elf_metadata_section(const std::string& image);
// Its text alone; "" without a section table or such a section.
std::string elf_find_metadata_section(const std::string& image);
// The value of the first line that begins with key (key includes its "=").
std::string parse_metadata_text(const std::string& text, const std::string& key);
int64_t elf_vaddr_to_offset(const std::string& image, int64_t phoff, int64_t phentsize, int64_t phnum,
                            int64_t address);
// Appends the DT_NEEDED names; replaces soname when a DT_SONAME is found.
void elf_needed_libraries(const std::string& image, std::vector<std::string>& needed, std::string& soname);
// Appends the names of the load, weak and re-export dylib commands; replaces
// identity with the LC_ID_DYLIB name when there is one.
void macho_needed_libraries(const std::string& image, std::vector<std::string>& needed, std::string& identity);
int64_t pe_rva_to_offset(const std::string& image, int64_t rva);
std::string pe_library_name(const std::string& image);
void pe_needed_libraries(const std::string& image, std::vector<std::string>& needed);

// The first-bytes test of the library tools: ELF, Mach-O, PE or none.
enum class ImageFormat { NONE, ELF, MACHO, PE };
ImageFormat library_image_format(const std::string& image);
// The name other images record a dependency on this one by, and its ABI tag.
std::string image_identity(const std::string& image);
std::string image_abi(const std::string& image);
std::string library_identity(const std::string& path);
std::string library_abi(const std::string& path);

// ---- lib_info.cpp ----
struct LibInfoState {
    std::string LIB_INFO_OUTPUT;  // the report, written once at the end
};
extern LibInfoState lib_info_state;

void info_add_line(const std::string& line);
void lib_info_elf(const std::string& image);
void lib_info_macho(const std::string& image);
void lib_info_pe(const std::string& image);
// Empties LIB_INFO_OUTPUT and fills it with the report of one image.
void lib_info_report(const std::string& image);
void lib_info(const std::string& image_path, const std::string& output_path);
// Writes all of text to standard output; a failed write ends the run.
void write_standard_output(const std::string& text);

// ---- library_list.cpp, lib_check.cpp ----
std::vector<std::string> read_library_list(const std::string& path);
bool is_system_library(const std::string& name);
void lib_check(const std::string& image_path, const std::vector<std::string>& libraries);
