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

void lib_info(const std::string& image_path, const std::string& output_path);
std::vector<std::string> read_library_list(const std::string& path);
void lib_check(const std::string& image_path, const std::vector<std::string>& libraries);
