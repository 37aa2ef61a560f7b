/*
 * Builds the text report printed by --lib-info. lib_info reads an image, and lib_info_report
 * clears the shared LIB_INFO_OUTPUT buffer and picks a reader by the image's leading magic bytes.
 * Each format reader then appends key=value lines through info_add_line, and the finished report
 * goes to a file or to standard output. The ELF reader copies the .vesk metadata text as it is,
 * while the Mach-O and PE readers build their lines from header fields. A missing or malformed
 * piece ends the run through die, so a report is written only when the whole image was understood.
 */
#include <cerrno>
#include <unistd.h>

#include "driver/driver.h"
#include "libtools/libtools.h"

LibInfoState lib_info_state;

static const char* MSG_UNKNOWN_FORMAT = "veskc: lib-info: unknown image format";
static const char* MSG_NO_SECTION_HEADERS = "veskc: lib-info: the ELF has no section headers";
static const char* MSG_NO_VESK_SECTION = "veskc: lib-info: no .vesk section (rebuild the library)";
static const char* MSG_NO_ID_DYLIB = "veskc: lib-info: no LC_ID_DYLIB (not a dylib)";
static const char* MSG_NOT_PE32_PLUS = "veskc: lib-info: not PE32+";

// Each report line ends with a line feed, so the buffer always holds whole lines.
void info_add_line(const std::string& line) { lib_info_state.LIB_INFO_OUTPUT += line + "\n"; }

void lib_info_elf(const std::string& image) {
    info_add_line("format=elf");
    ElfMetadataSection section = elf_metadata_section(image);
    // The section-table test runs before the .vesk test, so an image without section headers gets
    // its own message. The section text already holds line-feed-ended key=value lines, so it is
    // appended after format=elf unchanged.
    if (!section.section_table) die(MSG_NO_SECTION_HEADERS);
    if (!section.found) die(MSG_NO_VESK_SECTION);
    lib_info_state.LIB_INFO_OUTPUT += section.text;
}

// X.Y.Z of a packed Mach-O version word.
static std::string macho_version_text(int64_t v) {
    // Example: 0x010203 gives 1.2.3. The top field keeps every bit above bit 15, so 0x00050000
    // gives 5.0.0.
    return std::to_string(v >> 16) + "." + std::to_string((v >> 8) & 0xFF) + "." + std::to_string(v & 0xFF);
}

void lib_info_macho(const std::string& image) {
    info_add_line("format=macho");
    // The cpu word sits at offset 4 of the header, and only the two values shown get a named
    // target.
    int64_t cpu = lib_read_u32_le(image, 0x04);
    info_add_line(cpu == 0x0100000C   ? "target=arm64-macos"
                  : cpu == 0x01000007 ? "target=x86_64-macos"
                                      : "target=unknown-macos");
    int64_t count = lib_read_u32_le(image, 0x10);
    // Load commands start right after the 32-byte header. The count of commands is the u32 at
    // 0x10, and each command's size at +4 leads to the next one.
    int64_t command = 32;
    for (int64_t visit = 0; visit < count; visit++) {
        int64_t cmd = lib_read_u32_le(image, command);
        int64_t size = lib_read_u32_le(image, command + 4);
        if (cmd == 0xD) {  // LC_ID_DYLIB
            // The name field at +8 is an offset from the start of this command, not from the
            // image, hence the addition. Once the identity is printed, later commands are not
            // read.
            info_add_line("name=" + bytes_to_string(image, command + lib_read_u32_le(image, command + 8)));
            info_add_line("version=" + macho_version_text(lib_read_u32_le(image, command + 0x10)));
            info_add_line("compat=" + macho_version_text(lib_read_u32_le(image, command + 0x14)));
            return;
        }
        // With cmdsize 0 every remaining visit sees this same command.
        if (size == 0) break;
        command += size;
    }
    // Reached when none of the count commands has cmd 0xD, or when a zero cmdsize stopped the
    // walk.
    die(MSG_NO_ID_DYLIB);
}

void lib_info_pe(const std::string& image) {
    info_add_line("format=pe");
    // The u32 at 0x3C gives the PE header offset. The machine, section count and optional-header
    // size fields are read relative to it, and the optional header starts 0x18 after it.
    int64_t pe = lib_read_u32_le(image, 0x3C);
    info_add_line(lib_read_u16_le(image, pe + 0x04) == 0x8664 ? "target=x86_64-windows" : "target=unknown-windows");
    int64_t sections = lib_read_u16_le(image, pe + 0x06);
    int64_t optional_size = lib_read_u16_le(image, pe + 0x14);
    int64_t optional = pe + 0x18;
    if (lib_read_u16_le(image, optional) != 0x20B) die(MSG_NOT_PE32_PLUS);
    // The two 16-bit fields at +0x2C and +0x2E of the optional header print as MAJOR.MINOR; for
    // example, 3 and 1 give version=3.1.
    info_add_line("version=" + std::to_string(lib_read_u16_le(image, optional + 0x2C)) + "." +
                  std::to_string(lib_read_u16_le(image, optional + 0x2E)));
    int64_t exports = lib_read_u32_le(image, optional + 0x70);
    // Without an export directory the report still carries a name key, left empty.
    if (exports == 0) {
        info_add_line("name=");
        return;
    }
    // Section headers follow the optional header, 40 bytes each.
    int64_t table = optional + optional_size;
    // The export directory's section: the last one whose raw data covers it.
    int64_t name_rva = 0;
    for (int64_t i = 0; i < sections; i++) {
        int64_t header = table + 40 * i;
        int64_t address = lib_read_u32_le(image, header + 0x0C);
        int64_t raw_size = lib_read_u32_le(image, header + 0x10);
        int64_t raw = lib_read_u32_le(image, header + 0x14);
        // If no section covers the directory, name_rva stays 0 and goes to pe_rva_to_offset like
        // any other RVA.
        if (address <= exports && exports < address + raw_size)
            name_rva = lib_read_u32_le(image, raw + (exports - address) + 0x0C);
    }
    // The name's section: the first one that covers it.
    int64_t name = pe_rva_to_offset(image, name_rva);
    // A name RVA that no section covers gives -1, which prints an empty name instead of ending the
    // run.
    info_add_line("name=" + (name == -1 ? std::string() : bytes_to_string(image, name)));
}

void lib_info_report(const std::string& image) {
    lib_info_state.LIB_INFO_OUTPUT.clear();
    // Both magic tests pass n = 4, so the fixed size test ensures all four bytes are present. The
    // first match wins.
    auto starts = [&](const char* magic, size_t n) { return image.size() >= 4 && image.compare(0, n, magic, n) == 0; };
    if (starts("\x7F" "ELF", 4)) lib_info_elf(image);
    else if (starts("\xCF\xFA\xED\xFE", 4)) lib_info_macho(image);
    else if (image.size() >= 2 && image[0] == 'M' && image[1] == 'Z') lib_info_pe(image);
    else die(MSG_UNKNOWN_FORMAT);
}

void write_standard_output(const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        // write may take only part of the text, so the loop resumes at done. An interrupted call
        // is retried, and a zero or failed write ends the run instead of looping forever.
        ssize_t n = ::write(1, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) die(MSG_IO_ERROR);
        done += size_t(n);
    }
}

void lib_info(const std::string& image_path, const std::string& output_path) {
    lib_info_report(read_file(image_path));
    const std::string& report = lib_info_state.LIB_INFO_OUTPUT;
    // With an output path the report is written exactly as built; only the terminal form gets the
    // extra line feed.
    if (!output_path.empty()) {
        write_file(output_path, reinterpret_cast<const uint8_t*>(report.data()), report.size(), false);
        return;
    }
    // The terminal shows an empty line after the last key.
    write_standard_output(report + "\n");
}
