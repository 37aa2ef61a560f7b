/*
 * Holds the shared-library version and soname for the run and derives names from the command-line
 * settings in mode_flags. parse_libver fills library_names.version from a MAJOR.MINOR.PATCH
 * string, and library_base_name gives the bare library name. library_output_names turns the
 * version and name into the per-target SONAME, and the two macho functions pack the version into
 * Mach-O words. The version must be parsed before library_output_names or the Mach-O values are
 * taken, since each of them reads version.set.
 */
#include "base/base.h"
#include "libtools/libtools.h"

LibraryNames library_names;

static const char* MSG_INVALID_LIBVER = "veskc: invalid libver";
static const char* MSG_LIBVER_FORM = "veskc: invalid libver (expected MAJOR.MINOR.PATCH)";

void parse_libver(const std::string& text) {
    // Components saturate far above their limits, so a number with more
    // digits than a 64-bit value holds still fails the range check.
    const int64_t SATURATED = int64_t(1) << 40;
    int64_t parts[3] = {0, 0, 0};
    int counter = 0;
    int64_t current = 0;
    bool digit_seen = false;
    for (char c : text) {
        if (c >= '0' && c <= '9') {
            current = current * 10 + (c - '0');
            if (current > SATURATED) current = SATURATED;
            digit_seen = true;
        } else if (c == '.') {
            if (!digit_seen || counter == 3) die(MSG_INVALID_LIBVER);
            parts[counter] = current;
            counter++;
            current = 0;
            digit_seen = false;
        } else {
            die(MSG_LIBVER_FORM);
        }
    }
    // Fewer than three parts are accepted because parts starts at zero: "2" gives 2.0.0 and "2.1"
    // gives 2.1.0.
    if (!digit_seen || counter == 3) die(MSG_LIBVER_FORM);
    parts[counter] = current;
    // These limits fit the Mach-O packing below: 16 bits for major and 8 bits each for minor and
    // patch.
    if (parts[0] > 65535) die("veskc: libver major must be <= 65535");
    if (parts[1] > 255 || parts[2] > 255) die("veskc: libver minor/patch must be <= 255");
    library_names.version.major = parts[0];
    library_names.version.minor = parts[1];
    library_names.version.patch = parts[2];
    library_names.version.set = 1;
}

std::string library_base_name() {
    // An explicit LIB_NAME is returned unchanged, with no prefix or suffix stripping.
    if (!mode_flags.LIB_NAME.empty()) return mode_flags.LIB_NAME;
    std::string name = path_basename(mode_flags.SHARED_OUTPUT_NAME);
    name = strip_version_suffix(name);
    name = strip_suffix(name, ".dylib");
    name = strip_suffix(name, ".so");
    name = strip_suffix(name, ".dll");
    name = strip_version_suffix(name);
    // The lib prefix is removed only when something follows it, so a name that is just "lib" stays
    // as it is.
    if (starts_with(name, "lib") && name.size() > 3) name = substring_from(name, 3);
    return name;
}

void library_output_names() {
    const LibVersion& v = library_names.version;
    const std::string& lib_name = mode_flags.LIB_NAME;
    std::string n = library_base_name();
    std::string file_name = path_basename(mode_flags.SHARED_OUTPUT_NAME);
    std::string major = std::to_string(v.major);
    std::string soname;
    // Example with n = foo and version 2.1.0: macOS gives libfoo.2.dylib, Windows with LIB_NAME
    // set gives libfoo-2.dll, and other targets give libfoo.so.2. On Windows the version is used
    // only when LIB_NAME is set. With neither a version nor LIB_NAME, the output file's basename
    // becomes the soname.
    if (mode_flags.TARGET_MACOS_ARM64) {
        if (v.set) soname = "lib" + n + "." + major + ".dylib";
        else if (!lib_name.empty()) soname = "lib" + n + ".dylib";
        else soname = file_name;
    } else if (mode_flags.TARGET_WINDOWS) {
        if (!lib_name.empty() && v.set) soname = "lib" + n + "-" + major + ".dll";
        else if (!lib_name.empty()) soname = "lib" + n + ".dll";
        else soname = file_name;
    } else {
        if (v.set) soname = "lib" + n + ".so." + major;
        else if (!lib_name.empty()) soname = "lib" + n + ".so";
        else soname = file_name;
    }
    library_names.SONAME = soname;
}

int64_t macho_current_version() {
    const LibVersion& v = library_names.version;
    if (!v.set) return 0x10000;
    // Example: 2.1.3 packs as 0x20103. An unset version reads as 1.0.0.
    return (v.major << 16) + (v.minor << 8) + v.patch;
}

int64_t macho_compat_version() {
    const LibVersion& v = library_names.version;
    if (!v.set) return 0x10000;
    // Only the major is kept; for example, 2.1.3 gives 0x20000.
    return v.major << 16;
}
