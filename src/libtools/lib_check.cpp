/*
 * Checks a built image against the libraries supplied for it and stops with a message at the first
 * mismatch. The image's format decides how its needed-library names are read, and only an ELF
 * image also yields an ABI tag from its metadata section. Each supplied library must carry a
 * matching tag when both have one, then must identify as a name the image needs, and finally every
 * needed name that is neither a system library nor supplied is reported at once.
 */
#include "driver/driver.h"
#include "libtools/libtools.h"

// Dependency names that never need a matching library: the Linux system
// libraries, then the Windows ones.
static const char* const SYSTEM_LIBRARY_NAMES[] = {
    "libc.so.6",      "libm.so.6",         "libpthread.so.0",    "libdl.so.2",   "ld-linux-x86-64.so.2",
    "libgcc_s.so.1",  "libstdc++.so.6",    "kernel32.dll",       "user32.dll",   "shell32.dll",
    "ucrtbase.dll",   "ws2_32.dll",        "advapi32.dll",       "bcrypt.dll",   "crypt32.dll",
    "ole32.dll",      "oleaut32.dll",      "iphlpapi.dll",       "dnsapi.dll",   "libssl-3-x64.dll",
    "libcrypto-3-x64.dll",
};

static const char* MSG_CHECK_UNKNOWN_FORMAT = "veskc: lib-check: unknown image format";

bool is_system_library(const std::string& name) {
    // A name starting with a slash is an absolute path and counts as a system library, as does an
    // exact, case-sensitive match in the table.
    if (!name.empty() && name[0] == '/') return true;
    for (const char* known : SYSTEM_LIBRARY_NAMES)
        if (name == known) return true;
    return false;
}

static bool contains(const std::vector<std::string>& names, const std::string& name) {
    for (const std::string& n : names)
        if (n == name) return true;
    return false;
}

void lib_check(const std::string& image_path, const std::vector<std::string>& libraries) {
    std::string image = read_file(image_path);
    std::vector<std::string> needed;
    std::string image_tag, unused;
    switch (library_image_format(image)) {
    case ImageFormat::ELF:
        image_tag = parse_metadata_text(elf_find_metadata_section(image), "abi=");
        elf_needed_libraries(image, needed, unused);
        break;
    case ImageFormat::MACHO:
        macho_needed_libraries(image, needed, unused);
        break;
    case ImageFormat::PE:
        pe_needed_libraries(image, needed);
        break;
    case ImageFormat::NONE:
        die(MSG_CHECK_UNKNOWN_FORMAT);
    }

    // Every ABI tag is compared before any identity is.
    std::vector<std::string> identities;
    for (const std::string& path : libraries) {
        std::string library = read_file(path);
        std::string identity = image_identity(library);
        std::string tag = image_abi(library);
        // An empty tag on either side skips the comparison, so Mach-O and PE images, whose tag
        // stays empty, are never rejected here.
        if (!image_tag.empty() && !tag.empty() && tag != image_tag)
            die("veskc: lib-check: " + path + " uses " + tag + " but " + image_path + " was built for " + image_tag);
        identities.push_back(identity);
    }
    // identities stays parallel to libraries, so index i names the file whose identity is
    // reported.
    for (size_t i = 0; i < identities.size(); i++) {
        if (!contains(needed, identities[i]))
            die("veskc: lib-check: " + libraries[i] + " identifies as '" + identities[i] + "' but " + image_path +
                " does not need it");
    }
    std::string missing;
    for (const std::string& name : needed) {
        if (is_system_library(name) || contains(identities, name)) continue;
        // All missing names are gathered first so that one message lists every one, each preceded
        // by a space.
        missing += " " + name;
    }
    if (!missing.empty())
        die("veskc: lib-check: " + image_path + " needs" + missing + " but no matching library was provided");
    write_standard_output("lib-check: ok (" + std::to_string(needed.size()) + " dependencies)\n");
}
