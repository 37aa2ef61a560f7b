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

void lib_info(const std::string& image_path, const std::string& output_path);
std::vector<std::string> read_library_list(const std::string& path);
void lib_check(const std::string& image_path, const std::vector<std::string>& libraries);
