// The library tools over images of every kind: ELF images written by the
// image writer, shared objects and executables built by gcc (with and
// without section headers), hand-made ELF, Mach-O and PE images, and files
// of no known format.  Each case runs the tool in a child process and
// compares standard output, standard error and the exit status exactly.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <sys/wait.h>
#include <unistd.h>

#include "../elf/command_support.h"
#include "codegen/lir/lir.h"
#include "driver/driver.h"
#include "image/elf/elf.h"
#include "image_builders.h"
#include "libtools/libtools.h"

namespace {

// Holds one child run: the text written to standard output and to standard error, and the exit
// status. The status stays -1 when the child does not exit normally, for example when a signal
// ends it.
struct ToolResult {
    std::string out, err;
    int status = -1;
};

class LibraryTools : public testing::Test {
protected:
    // The tools read the global mode_flags and library_names, and helpers here set them, so each
    // test starts from their defaults. mkdtemp replaces the six X characters in place, which is
    // why the template is a writable array.
    void SetUp() override {
        mode_flags = ModeFlags{};
        library_names = LibraryNames{};
        char tmpl[] = "/tmp/vesk-libtools-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
    }
    // Removes the scratch folder and every image, report and gcc output written into it.
    void TearDown() override { std::filesystem::remove_all(dir); }

    std::string path(const std::string& name) const { return dir + "/" + name; }
    // Writes the bytes to a file of that name in the scratch folder and returns its full path, so
    // a case can make an input and pass it in one expression.
    std::string file(const std::string& name, const std::string& bytes) const {
        write_whole(path(name), bytes);
        return path(name);
    }

    // Runs body in a child whose standard output and error go to files.
    ToolResult run(const std::function<void()>& body) const {
        std::string out = path("tool.out"), err = path("tool.err");
        // Flushes the parent's buffered output first; otherwise the child would inherit the
        // unflushed buffer and print it a second time.
        fflush(stdout);
        pid_t pid = fork();
        if (pid == 0) {
            // Both streams are reopened onto scratch files, so the reads afterwards see exactly
            // what the tool printed, including messages that have no final line feed.
            freopen(out.c_str(), "w", stdout);
            freopen(err.c_str(), "w", stderr);
            body();
            fflush(stdout);
            // _exit ends the child with status 0 when body returns, skipping the test framework's
            // exit handlers. A body that stops the process itself, as the tools do on an error,
            // sets its own status instead.
            _exit(0);
        }
        int st = 0;
        waitpid(pid, &st, 0);
        // Only a normal exit gives a status; WEXITSTATUS keeps its low eight bits, so an exit code
        // of 1 reads back as 1.
        return {read_whole(out), read_whole(err), WIFEXITED(st) ? WEXITSTATUS(st) : -1};
    }
    // An empty out path makes lib_info print the report; a path makes it write the report to that
    // file instead.
    ToolResult info(const std::string& image, const std::string& out = "") const {
        return run([&] { lib_info(image, out); });
    }
    ToolResult check(const std::string& image, const std::vector<std::string>& libraries) const {
        return run([&] { lib_check(image, libraries); });
    }

    // gcc builds a C file in the scratch folder; the test is skipped when it
    // cannot.
    std::string gcc(const std::string& name, const std::string& source, const std::string& options) const {
        std::string c = file(name + ".c", source);
        // The paths are wrapped in single quotes for the shell and the options are pasted in as
        // given. gcc's own messages go to gcc.err, so a failed build shows them next to the
        // command.
        std::string command = "gcc -o '" + path(name) + "' '" + c + "' " + options + " 2>'" + path("gcc.err") + "'";
        EXPECT_EQ(system(command.c_str()), 0) << command << "\n" << read_whole(path("gcc.err"));
        // The path is returned whether or not gcc succeeded; only the expectation above records a
        // failure.
        return path(name);
    }

    // The scratch folder for this test, set by SetUp and removed by TearDown.
    std::string dir;
};

// ---- the readers ----------------------------------------------------------

TEST_F(LibraryTools, ReadersTestEveryByte) {
    // Eight bytes whose last one has its top bit set, so the 64-bit read comes out negative.
    const std::string image("\x01\x02\x03\x04\x05\x06\x07\x88", 8);
    EXPECT_EQ(lib_read_u16_le(image, 0), 0x0201);
    // The reads are little-endian: bytes 05 06 07 88 at offsets 4 to 7 read as 0x88070605.
    EXPECT_EQ(lib_read_u32_le(image, 4), 0x88070605);
    EXPECT_EQ(lib_read_u64_le(image, 0), int64_t(0x8807060504030201ull)) << "the top bit reads as negative";
    EXPECT_LT(lib_read_u64_le(image, 0), 0);
    struct Case {
        int width;
        int64_t offset;
    } bad[] = {{2, 7}, {4, 5}, {8, 1}, {2, -1}, {4, INT64_MIN}, {8, INT64_MAX}, {2, 8}, {8, -8}};
    for (const Case& c : bad) {
        // A bad read ends the process, so each read runs in its own child and only its message and
        // status are compared.
        ToolResult r = run([&] {
            if (c.width == 2) lib_read_u16_le(image, c.offset);
            if (c.width == 4) lib_read_u32_le(image, c.offset);
            if (c.width == 8) lib_read_u64_le(image, c.offset);
        });
        EXPECT_EQ(r.err, "veskc: index out of bounds in List\n") << c.width << " bytes at " << c.offset;
        EXPECT_EQ(r.status, 1);
    }
}

TEST_F(LibraryTools, NamesEndAtNulOrImageEnd) {
    // The NUL at offset 2 splits the image into the names "ab" and "cd".
    const std::string image = std::string("ab\0cd", 5);
    EXPECT_EQ(bytes_to_string(image, 0), "ab");
    // Offset 2 is the NUL itself, so the name found there is empty.
    EXPECT_EQ(bytes_to_string(image, 2), "");
    EXPECT_EQ(bytes_to_string(image, 3), "cd");
    EXPECT_EQ(bytes_to_string(image, 5), "") << "at the end";
    // An offset at the end or past it gives an empty name, while a negative offset is an error.
    EXPECT_EQ(bytes_to_string(image, 1000), "") << "past the end";
    ToolResult negative = run([&] { bytes_to_string(image, -1); });
    EXPECT_EQ(negative.err, "veskc: index out of bounds in List\n");
    // C0 80 is an overlong encoding, which UTF-8 forbids, so the whole name is refused.
    ToolResult bad = run([&] { bytes_to_string(std::string("a\xC0\x80", 3), 0); });
    EXPECT_EQ(bad.err, "veskc: invalid UTF-8 in bytes\n");
    EXPECT_EQ(bad.status, 1);
}

// Together the cases give the rule. A key counts only at the start of the text or just after a
// line feed, and the first match wins. The value runs to the next line feed or the end, a carriage
// return stays in the value, and no match gives an empty value.
TEST_F(LibraryTools, MetadataKeysMatchAtLineStarts) {
    struct Case {
        std::string text, key, value;
    } cases[] = {
        {"abi=x\n", "abi=", "x"},
        {"vesk=1\nabi=vesk-abi-1\n", "abi=", "vesk-abi-1"},
        {"name=abi=no\nabi=yes\n", "abi=", "yes"},
        {"xabi=no\n", "abi=", ""},
        {"abi=first\nabi=second\n", "abi=", "first"},
        {"abi=crlf\r\n", "abi=", "crlf\r"},
        {"abi=", "abi=", ""},
        {"abi=end", "abi=", "end"},
        {"ab", "abi=", ""},
        {"", "soname=", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(parse_metadata_text(c.text, c.key), c.value) << c.text;
}

TEST_F(LibraryTools, ElfDynamicTable) {
    ElfSpec s;
    s.strings = {"libc.so.6", "libone.so.1", "liba.so", "libb.so"};
    // These are the offsets of the four strings in the builder's string table. They serve as the
    // values of DT_NEEDED (tag 1) and DT_SONAME (tag 14) entries.
    std::vector<uint64_t> at = elf_string_offsets(s);
    // Two SONAMEs (the second wins), a tag that is passed over, and entries
    // after DT_NULL that are never read.
    s.dynamic = {{1, at[0]}, {14, at[2]}, {0x6FFFFFF0, 7}, {1, at[1]}, {14, at[3]}, {1, 0x100000}, {0, 0}, {1, at[2]}};
    std::string image = build_elf(s);
    std::vector<std::string> needed;
    std::string soname;
    elf_needed_libraries(image, needed, soname);
    // The names keep the order of their entries in the table.
    EXPECT_EQ(needed, (std::vector<std::string>{"libc.so.6", "libone.so.1", ""})) << "an offset past the end is empty";
    EXPECT_EQ(soname, "libb.so");
    // With no metadata section the identity falls back to the last SONAME, and the ABI tag is
    // empty.
    EXPECT_EQ(image_identity(image), "libb.so");
    EXPECT_EQ(image_abi(image), "");

    // A table size that is not a multiple of 16 drops the partial entry.
    s.dynamic = {{1, at[0]}, {1, at[1]}};
    // This size is one byte short of three whole entries.
    s.dynamic_size = 16 * 3 - 1;
    needed.clear();
    elf_needed_libraries(build_elf(s), needed, soname);
    EXPECT_EQ(needed, (std::vector<std::string>{"libc.so.6"}));

    // A string table outside every PT_LOAD: nothing, and the soname stays.
    s.dynamic = {{1, at[0]}, {14, at[1]}};
    s.dynamic_size = 0;
    // No PT_LOAD segment maps this address, so the string table cannot be found in the file.
    s.strtab_address = 0x900000;
    needed.clear();
    // Preset, so the check can show that a failed lookup leaves the caller's soname as it was.
    soname = "kept";
    elf_needed_libraries(build_elf(s), needed, soname);
    EXPECT_TRUE(needed.empty());
    EXPECT_EQ(soname, "kept");
}

TEST_F(LibraryTools, RepeatedLongNamesAreRefused) {
    // 31 dependencies on one 3 MiB name would copy 93 MiB of names.
    ElfSpec s;
    // Every entry below is a DT_NEEDED at the same string offset 1.
    s.strings = {std::string(3 << 20, 'a')};
    for (int i = 0; i < 31; i++) s.dynamic.push_back({1, 1});
    std::string image = file("many", build_elf(s));
    ToolResult r = check(image, {});
    // 31 copies, about 93 MiB, are refused with the I/O message and status 1, while 20 copies, 60
    // MiB, are accepted below. The limit therefore lies between the two.
    EXPECT_EQ(r.err, "veskc: I/O error or file too large\n");
    EXPECT_EQ(r.status, 1);
    // Twenty of them stay below the limit.
    s.dynamic.resize(20);
    std::vector<std::string> needed;
    std::string soname;
    elf_needed_libraries(build_elf(s), needed, soname);
    EXPECT_EQ(needed.size(), 20u);
}

TEST_F(LibraryTools, ElfMetadataWinsOverSoname) {
    ElfSpec s;
    s.strings = {"libdt.so.1"};
    s.dynamic = {{14, 1}};
    // with_sections makes the builder write a section table that holds the metadata, and the
    // lookups below find it there.
    s.with_sections = true;
    s.metadata = "vesk=1\nabi=vesk-abi-1\nname=meta\nsoname=libmeta.so.2\ntarget=x86_64-linux\n";
    std::string image = build_elf(s);
    EXPECT_EQ(image_identity(image), "libmeta.so.2");
    EXPECT_EQ(image_abi(image), "vesk-abi-1");
    EXPECT_EQ(elf_find_metadata_section(image), s.metadata);
    // Without a section table: no metadata, no failure.
    set_le(image, 0x3C, 0, 2);
    EXPECT_EQ(elf_find_metadata_section(image), "");
    EXPECT_EQ(image_identity(image), "libdt.so.1");
}

TEST_F(LibraryTools, MachoCommands) {
    // Command 0xD gives the identity. Only the 0xC, 0x80000018 and 0x8000001F commands are listed
    // as dependencies, in order, while 0x19, 0x20 and 0x80000023 are passed over.
    std::string image = build_macho(0x0100000C, {{0xC, "/usr/lib/libSystem.B.dylib"},
                                                 {0x19, ""},
                                                 {0xD, "@rpath/libme.1.dylib"},
                                                 {0x80000018, "@rpath/libweak.dylib"},
                                                 {0x20, "@rpath/liblazy.dylib"},
                                                 {0x80000023, "@rpath/libupward.dylib"},
                                                 {0x8000001F, "@rpath/libre.dylib"}});
    std::vector<std::string> needed;
    std::string identity;
    macho_needed_libraries(image, needed, identity);
    EXPECT_EQ(needed, (std::vector<std::string>{"/usr/lib/libSystem.B.dylib", "@rpath/libweak.dylib",
                                                "@rpath/libre.dylib"}));
    EXPECT_EQ(identity, "@rpath/libme.1.dylib");
    EXPECT_EQ(image_identity(image), "@rpath/libme.1.dylib");

    // A cmdsize of 0 revisits the same command: harmless for an identity,
    // refused for a dependency that would be listed once per visit.
    std::string id_loop = build_macho(0x0100000C, {{0xD, "libid.dylib"}});
    // Offset 0x10 of the Mach-O header is the command count, set here to its largest value. Offset
    // 0x24 is the first command's cmdsize, set to 0, so the walk never leaves that command.
    set_le(id_loop, 0x10, 0xFFFFFFFF, 4);
    set_le(id_loop, 0x24, 0, 4);
    // The identity is found on the first visit, so the endless count does no harm here.
    EXPECT_EQ(image_identity(id_loop), "libid.dylib");
    std::string load_loop = build_macho(0x0100000C, {{0xC, "libdep.dylib"}});
    set_le(load_loop, 0x10, 0xFFFFFFFF, 4);
    set_le(load_loop, 0x24, 0, 4);
    ToolResult r = run([&] {
        std::vector<std::string> n;
        std::string i;
        macho_needed_libraries(load_loop, n, i);
    });
    // This message ends without a line feed, unlike the bounds error below.
    EXPECT_EQ(r.err, "veskc: lib-check: Mach-O dylib command with cmdsize 0");
    EXPECT_EQ(r.status, 1);
    // More commands than the file holds run out of the image.
    std::string short_walk = build_macho(0x0100000C, {{0xC, "a.dylib"}});
    // The header claims two commands but only one is present, so reading the second runs past the
    // image.
    set_le(short_walk, 0x10, 2, 4);
    r = run([&] { image_identity(short_walk); });
    EXPECT_EQ(r.err, "veskc: index out of bounds in List\n");
}

TEST_F(LibraryTools, PeDirectories) {
    PeSpec s;
    s.dll_name = "libfoo-2.dll";
    s.imports = {"KERNEL32.dll", "ucrtbase.dll", "libbar.dll"};
    std::string image = build_pe(s);
    // The builder's first section maps RVA 0x1000 to file offset 0x200, and its second maps RVA
    // 0x2000 to file offset 0x400 with 0x200 raw bytes. So 0x21FF is the last mapped byte (0x400 +
    // 0x1FF = 0x5FF), and 0x2200 maps to nothing, giving -1.
    EXPECT_EQ(pe_rva_to_offset(image, 0x1000), 0x200);
    EXPECT_EQ(pe_rva_to_offset(image, 0x21FF), 0x5FF);
    EXPECT_EQ(pe_rva_to_offset(image, 0x2200), -1);
    EXPECT_EQ(pe_library_name(image), "libfoo-2.dll");
    std::vector<std::string> needed;
    pe_needed_libraries(image, needed);
    EXPECT_EQ(needed, s.imports);

    // A descriptor whose Name RVA is 0 ends the table, whatever else it holds.
    std::string cut = image;
    // Import descriptors are 20 bytes long. This zeroes the Name field (offset 0x0C) of the second
    // descriptor, at file offset 0x440 + 20, and sets its first field so that the entry is not all
    // zero.
    set_le(cut, 0x440 + 20 + 0x0C, 0, 4);
    set_le(cut, 0x440 + 20 + 0x00, 0x1234, 4);
    needed.clear();
    pe_needed_libraries(cut, needed);
    EXPECT_EQ(needed, (std::vector<std::string>{"KERNEL32.dll"}));

    // A section with no raw data covers nothing.
    s.zero_raw_size = true;
    // With a raw size of zero no RVA maps into the file, so neither the export name nor any import
    // can be read.
    EXPECT_EQ(pe_library_name(build_pe(s)), "");
    needed.clear();
    pe_needed_libraries(build_pe(s), needed);
    EXPECT_TRUE(needed.empty());
    PeSpec plain;
    // A PeSpec left at its defaults has no export directory, so there is no identity.
    EXPECT_EQ(image_identity(build_pe(plain)), "") << "no export directory";
}

TEST_F(LibraryTools, PeImportTableStopsAt4096) {
    // 5000 descriptors whose names all point at one string.
    PeSpec s;
    std::string image = build_pe(s);
    // The descriptor table goes at file offset 0x600, and the shared name comes right after 5001
    // descriptor slots. The last slot is never written.
    const size_t table = 0x600, name = table + 20 * 5001;
    // Points the import directory entry (field 0x78 of the optional header at 0x58) at the table.
    // File offset 0x600 lies 0x200 into the section that starts at file 0x400 and RVA 0x2000, so
    // the table's RVA is 0x2200.
    set_le(image, 0x58 + 0x78, 0x2000 + (table - 0x400), 4);
    // Sets the raw size of the second section header (field 0x10 of the 40-byte header after the
    // 0xF0-byte optional header) to 0x200 + 100020 + 8. The table and the name, counted from file
    // offset 0x400, then both lie inside the section.
    set_le(image, 0x58 + 0xF0 + 40 + 0x10, 0x200 + 20 * 5001 + 8, 4);
    for (size_t i = 0; i < 5000; i++) set_le(image, table + 20 * i + 0x0C, 0x2000 + (name - 0x400), 4);
    set_text(image, name, "x.dll");
    std::vector<std::string> needed;
    pe_needed_libraries(image, needed);
    // Only the first 4096 descriptors are read, and each gives x.dll once.
    EXPECT_EQ(needed.size(), 4096u);
}

// ---- lib-info -------------------------------------------------------------

// A static executable from the image writer: the short metadata.
std::string writer_executable() {
    // A minimal code buffer: one label at its start, exported as main, followed by a service
    // request.
    CodeBuffer code;
    Label entry = new_label(code.labels);
    place_label(code.code, code.labels, entry);
    emit_lir_movi(code.code, X86_RAX, 60, 0);
    emit_u8(code.code, 0x0F), emit_u8(code.code, 0x05);  // syscall
    ByteBuf data(0x158, 0);
    ByteBuf image = assemble_static_elf(code, data, {{"main", entry}}, {}, {});
    return std::string(image.begin(), image.end());
}

// The head of a shared object with the full metadata, from the writer's
// section tables.
std::string writer_library(const std::string& output, const std::string& version, const std::string& abi) {
    // These globals feed library_output_names and write_library_metadata, so they are set before
    // those calls and restored to their defaults at the end.
    mode_flags.OUTPUT_SHARED = 1;
    mode_flags.SHARED_OUTPUT_NAME = output;
    if (!abi.empty()) mode_flags.ABI_TAG = abi;
    // The version is parsed only when one is given. The report below shows 1.2.3 appearing as the
    // version and the soname becoming libshape.so.1.
    if (!version.empty()) parse_libver(version);
    library_output_names();
    ByteBuf image(0x1000, 0);
    // A 0x1000-byte buffer with only the ELF magic set; append_elf_sections adds the section
    // tables that hold the metadata.
    image[0] = 0x7F, image[1] = 'E', image[2] = 'L', image[3] = 'F';
    ElfLayout layout;
    layout.code_offset = 0x1B0;
    layout.data_offset = 0x1000;
    append_elf_sections(image, layout, {}, {}, true, write_library_metadata());
    // Restores the defaults so that no later step or test sees the shared-library settings.
    mode_flags = ModeFlags{};
    library_names = LibraryNames{};
    return std::string(image.begin(), image.end());
}

TEST_F(LibraryTools, InfoOnWriterImages) {
    std::string exe = file("prog", writer_executable());
    const std::string report = "format=elf\nvesk=1\nabi=vesk-abi-1\ntarget=x86_64-linux\n";
    ToolResult r = info(exe);
    // The report written to a file is the same text without that extra line feed.
    EXPECT_EQ(r.out, report + "\n") << "standard output gets one more line feed";
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    // With an output path nothing reaches standard output, and the report goes to the file.
    r = info(exe, path("report.txt"));
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(read_whole(path("report.txt")), report);

    std::string lib = file("libshape.so.1.2.3", writer_library("out/libshape.so.1.2.3", "1.2.3", "abi-x"));
    r = info(lib);
    EXPECT_EQ(r.out,
              "format=elf\nvesk=1\nabi=abi-x\nname=shape\nversion=1.2.3\nsoname=libshape.so.1\n"
              "target=x86_64-linux\n\n");
    EXPECT_EQ(r.status, 0);
}

// LIBRARY_C calls getpid, so the shared object also needs libc.so.6; this gives the dependency
// counts seen in lib-check.
const char* LIBRARY_C = "#include <unistd.h>\nint answer(void) { return getpid() > 0 ? 42 : 0; }\n";
// PROGRAM_C calls answer, so linking it against libanswer.so records that library's soname,
// libanswer.so.1, as a dependency.
const char* PROGRAM_C = "int answer(void);\nint main(void) { return answer(); }\n";

TEST_F(LibraryTools, InfoOnForeignAndOtherFiles) {
    std::string lib = gcc("libanswer.so", LIBRARY_C, "-shared -fPIC -Wl,-soname,libanswer.so.1");
    ToolResult r = info(lib);
    // An object built by gcc has no .vesk section, so lib-info refuses it. Like the other lib-info
    // messages, this one has no final line feed.
    EXPECT_EQ(r.err, "veskc: lib-info: no .vesk section (rebuild the library)");
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.status, 1);

    // The same object with its section header table removed.
    std::string bytes = read_whole(lib);
    // Zeroes e_shoff (0x28, 8 bytes), e_shnum (0x3C) and e_shstrndx (0x3E) of the ELF64 header, so
    // no section header table remains.
    set_le(bytes, 0x28, 0, 8);
    set_le(bytes, 0x3C, 0, 2);
    set_le(bytes, 0x3E, 0, 2);
    std::string headless = file("headless.so", bytes);
    r = info(headless);
    // With no section headers at all, the error names that instead of the missing metadata
    // section.
    EXPECT_EQ(r.err, "veskc: lib-info: the ELF has no section headers");
    EXPECT_EQ(r.status, 1);

    // The first six inputs carry no recognised magic: plain text, too few bytes, a 32-bit or
    // byte-swapped Mach-O magic, or only three of the four ELF magic bytes. The last three are
    // recognised but end before a field the reader needs.
    struct Case {
        std::string name, bytes, err;
    } cases[] = {
        {"text.txt", "hello, world\n", "veskc: lib-info: unknown image format"},
        {"one", "M", "veskc: lib-info: unknown image format"},
        {"empty", "", "veskc: lib-info: unknown image format"},
        {"macho32", std::string("\xCE\xFA\xED\xFE\0\0\0\0", 8), "veskc: lib-info: unknown image format"},
        {"macho-be", std::string("\xFE\xED\xFA\xCF\0\0\0\0", 8), "veskc: lib-info: unknown image format"},
        {"elf-3", std::string("\x7F" "EL", 3), "veskc: lib-info: unknown image format"},
        {"mz", "MZ", "veskc: index out of bounds in List\n"},
        {"elf-short", std::string("\x7F" "ELF\x02\x01\x01", 7), "veskc: index out of bounds in List\n"},
        {"truncated.so", read_whole(lib).substr(0, 0x800), "veskc: index out of bounds in List\n"},
    };
    for (const Case& c : cases) {
        // The output path is passed every time, so the check below shows that a failure leaves no
        // report file behind.
        r = info(file(c.name, c.bytes), path("never-written"));
        EXPECT_EQ(r.err, c.err) << c.name;
        EXPECT_EQ(r.out, "") << c.name;
        EXPECT_EQ(r.status, 1) << c.name;
        EXPECT_FALSE(std::filesystem::exists(path("never-written"))) << "nothing is written on failure: " << c.name;
    }
    r = info(path("missing"));
    EXPECT_EQ(r.err, "veskc: I/O error or file too large\n");
    // Here both the image and the output folder are bad, and only the image's error is reported.
    r = info(lib, dir + "/no/such/dir/out");
    EXPECT_EQ(r.err, "veskc: lib-info: no .vesk section (rebuild the library)") << "the image fails first";
    // A good image with an unwritable output path fails only when the report is written.
    r = info(file("prog", writer_executable()), dir + "/no/such/dir/out");
    EXPECT_EQ(r.err, "veskc: I/O error or file too large\n");
}

TEST_F(LibraryTools, InfoOnMachoAndPe) {
    // Mach-O versions are packed as 16.8.8 bits, so 0x10203 reads 1.2.3 and 0xFFFFFF reads
    // 255.255.255. The PE specs give the optional-header magic, the machine, a major and minor
    // version, the DLL name, the imports and the raw-size switch. 0x20B is accepted while 0x10B is
    // refused, and 0x8664 reports x86_64.
    struct Case {
        std::string name, bytes, out, err;
    } cases[] = {
        {"arm64.dylib", build_macho(0x0100000C, {{0x19, ""}, {0xD, "@rpath/libshape.1.dylib", 0x10203, 0x10000}}),
         "format=macho\ntarget=arm64-macos\nname=@rpath/libshape.1.dylib\nversion=1.2.3\ncompat=1.0.0\n\n", ""},
        {"x64.dylib", build_macho(0x01000007, {{0xD, "libx.dylib", 0xFFFFFF, 0}}),
         "format=macho\ntarget=x86_64-macos\nname=libx.dylib\nversion=255.255.255\ncompat=0.0.0\n\n", ""},
        {"ppc.dylib", build_macho(0x12, {{0xD, "", 0x10000, 0x10000}}),
         "format=macho\ntarget=unknown-macos\nname=\nversion=1.0.0\ncompat=1.0.0\n\n", ""},
        {"exe.macho", build_macho(0x0100000C, {{0x19, ""}, {0xC, "/usr/lib/libSystem.B.dylib"}}), "",
         "veskc: lib-info: no LC_ID_DYLIB (not a dylib)"},
        {"foo.dll", build_pe({0x20B, 0x8664, 2, 3, "libfoo-2.dll", {}, false}),
         "format=pe\ntarget=x86_64-windows\nversion=2.3\nname=libfoo-2.dll\n\n", ""},
        {"noexports.dll", build_pe({0x20B, 0x14C, 0, 0, "", {}, false}),
         "format=pe\ntarget=unknown-windows\nversion=0.0\nname=\n\n", ""},
        {"nameless.dll", build_pe({0x20B, 0x8664, 1, 0, "x.dll", {}, true}),
         "format=pe\ntarget=x86_64-windows\nversion=1.0\nname=\n\n", ""},
        {"pe32.dll", build_pe({0x10B, 0x14C, 1, 0, "old.dll", {}, false}), "", "veskc: lib-info: not PE32+"},
    };
    // A case passes only with no error text and status 0, or with the exact error and status 1.
    for (const Case& c : cases) {
        ToolResult r = info(file(c.name, c.bytes));
        EXPECT_EQ(r.out, c.out) << c.name;
        EXPECT_EQ(r.err, c.err) << c.name;
        EXPECT_EQ(r.status, c.err.empty() ? 0 : 1) << c.name;
    }
    // A name offset at the very end of the file gives an empty name.
    std::string at_end = build_macho(0x0100000C, {{0xD, "n"}});
    // Offset 0x28 is the name offset of the command that starts at 0x20. Setting it to size − 0x20
    // makes it point exactly at the end of the file.
    set_le(at_end, 0x28, at_end.size() - 0x20, 4);
    EXPECT_EQ(info(file("end.dylib", at_end)).out,
              "format=macho\ntarget=arm64-macos\nname=\nversion=1.2.3\ncompat=1.0.0\n\n");
}

// ---- lib-check ------------------------------------------------------------

TEST_F(LibraryTools, CheckForeignElf) {
    // The shared object carries the soname libanswer.so.1 while its file is named libanswer.so.
    // The program links it by file name with -l: and keeps the dependency with --no-as-needed.
    std::string lib = gcc("libanswer.so", LIBRARY_C, "-shared -fPIC -Wl,-soname,libanswer.so.1");
    std::string prog = gcc("prog", PROGRAM_C, "-L" + dir + " -l:libanswer.so -Wl,--no-as-needed");
    std::string other = gcc("libother.so", LIBRARY_C, "-shared -fPIC -Wl,-soname,libother.so");
    std::string text = file("notes.txt", "not an image\n");
    // This headless copy zeroes only e_shoff and e_shnum. The dependencies still come from the
    // dynamic table, so lib-check gives the same result.
    std::string bytes = read_whole(prog);
    set_le(bytes, 0x28, 0, 8);
    set_le(bytes, 0x3C, 0, 2);
    std::string headless = file("headless", bytes);
    // Taken together, these cases show the rules. libc.so.6 needs no library, and a library given
    // twice is accepted. Every library given must be needed, and a missing file fails with the I/O
    // message.
    struct Case {
        std::string image;
        std::vector<std::string> libraries;
        std::string out, err;
    } cases[] = {
        {prog, {lib}, "lib-check: ok (2 dependencies)\n", ""},
        {headless, {lib}, "lib-check: ok (2 dependencies)\n", ""},
        {prog, {lib, lib}, "lib-check: ok (2 dependencies)\n", ""},
        {prog, {}, "", "veskc: lib-check: " + prog + " needs libanswer.so.1 but no matching library was provided"},
        {prog, {lib, other}, "",
         "veskc: lib-check: " + other + " identifies as 'libother.so' but " + prog + " does not need it"},
        {prog, {text}, "", "veskc: lib-check: " + text + " identifies as '' but " + prog + " does not need it"},
        {lib, {}, "lib-check: ok (1 dependencies)\n", ""},
        {text, {}, "", "veskc: lib-check: unknown image format"},
        {file("m", "M"), {}, "", "veskc: lib-check: unknown image format"},
        {prog, {path("missing.so")}, "", "veskc: I/O error or file too large\n"},
        {path("missing"), {}, "", "veskc: I/O error or file too large\n"},
    };
    for (const Case& c : cases) {
        ToolResult r = check(c.image, c.libraries);
        EXPECT_EQ(r.out, c.out) << c.image;
        EXPECT_EQ(r.err, c.err) << c.image;
        EXPECT_EQ(r.status, c.err.empty() ? 0 : 1) << c.image;
    }
}

TEST_F(LibraryTools, CheckNamesAndTags) {
    // Builds an ELF with one DT_NEEDED entry for each string of needs, in order. It adds a
    // metadata section only when metadata is not empty, then writes the image to the scratch
    // folder.
    auto elf = [&](const std::string& name, const std::vector<std::string>& needs, const std::string& metadata) {
        ElfSpec s;
        s.strings = needs;
        std::vector<uint64_t> at = elf_string_offsets(s);
        for (uint64_t a : at) s.dynamic.push_back({1, a});
        s.with_sections = !metadata.empty();
        s.metadata = metadata;
        return file(name, build_elf(s));
    };
    std::string tagged = "abi=tag-a\n";
    // Five needed names. libc.so.6 and the absolute path need no library, and liba.so.1 is listed
    // twice. LIBC.SO.6 is not a system name, because matching keeps case.
    std::string img = elf("img", {"libc.so.6", "liba.so.1", "liba.so.1", "/opt/x/libabs.so", "LIBC.SO.6"}, tagged);
    std::string a = elf("a", {}, "soname=liba.so.1\nabi=tag-a\n");
    std::string a_untagged = elf("a0", {}, "soname=liba.so.1\n");
    std::string a_other = elf("a2", {}, "soname=liba.so.1\nabi=tag-b\n");
    std::string upper = elf("upper", {}, "soname=LIBC.SO.6\n");
    std::string stray = elf("stray", {}, "soname=libstray.so\n");
    std::string untagged_img = elf("img0", {"liba.so.1"}, "vesk=1\n");
    std::string nothing = elf("none", {}, "");
    // The missing names are listed in order, duplicates included, and libc.so.6 is left out.
    std::string two_missing = elf("img2", {"libx.so", "libc.so.6", "liby.so", "libx.so"}, tagged);
    std::string dylib = file("libq.dylib", build_macho(0x0100000C, {{0xD, "@rpath/libq.dylib"}}));
    std::string macho_img = file("mimg", build_macho(0x0100000C, {{0xC, "/usr/lib/libSystem.B.dylib"},
                                                                  {0xC, "@rpath/libq.dylib"}}));
    std::string dll = file("libp.dll", build_pe({0x20B, 0x8664, 1, 0, "libp.dll", {}, false}));
    std::string pe_img = file("pimg.exe", build_pe({0x20B, 0x8664, 0, 0, "", {"kernel32.dll", "libp.dll"}, false}));
    std::string pe_case = file("pcase.exe", build_pe({0x20B, 0x8664, 0, 0, "", {"KERNEL32.dll"}, false}));
    // Taken together, an ABI tag is compared only when both the image and the library carry one. A
    // tag mismatch or a library that is not needed ends the check. PE names also keep their case,
    // so KERNEL32.dll is not the system name kernel32.dll.
    struct Case {
        std::string image;
        std::vector<std::string> libraries;
        std::string out, err;
    } cases[] = {
        {img, {a, upper}, "lib-check: ok (5 dependencies)\n", ""},
        {img, {a_untagged, upper}, "lib-check: ok (5 dependencies)\n", "" /* a library without a tag */},
        {untagged_img, {a_other}, "lib-check: ok (1 dependencies)\n", "" /* an image without a tag */},
        {img, {a}, "", "veskc: lib-check: " + img + " needs LIBC.SO.6 but no matching library was provided"},
        // The ABI mismatch of the second library comes before the stray first one.
        {img, {stray, a_other}, "",
         "veskc: lib-check: " + a_other + " uses tag-b but " + img + " was built for tag-a"},
        {img, {a, upper, stray}, "",
         "veskc: lib-check: " + stray + " identifies as 'libstray.so' but " + img + " does not need it"},
        {two_missing, {}, "",
         "veskc: lib-check: " + two_missing + " needs libx.so liby.so libx.so but no matching library was provided"},
        {nothing, {}, "lib-check: ok (0 dependencies)\n", ""},
        {macho_img, {dylib}, "lib-check: ok (2 dependencies)\n", ""},
        {macho_img, {a_other}, "",
         "veskc: lib-check: " + a_other + " identifies as 'liba.so.1' but " + macho_img + " does not need it"},
        {pe_img, {dll}, "lib-check: ok (2 dependencies)\n", ""},
        {pe_case, {}, "", "veskc: lib-check: " + pe_case + " needs KERNEL32.dll but no matching library was provided"},
    };
    for (const Case& c : cases) {
        ToolResult r = check(c.image, c.libraries);
        EXPECT_EQ(r.out, c.out) << c.image;
        EXPECT_EQ(r.err, c.err) << c.image;
        EXPECT_EQ(r.status, c.err.empty() ? 0 : 1) << c.image;
    }
}

TEST_F(LibraryTools, LibraryLists) {
    // Lines end at a line feed, and a line that is empty or holds only a carriage return is
    // dropped. One carriage return before the line feed is removed and spaces stay, so
    // "second.so\r\r\n" gives "second.so\r". The last line needs no line feed.
    std::string list = file("libs.txt", "first.so\r\n\r\n\nsecond.so\r\r\n\r\n third.so \nlast.so");
    EXPECT_EQ(read_library_list(list), (std::vector<std::string>{"first.so", "second.so\r", " third.so ", "last.so"}));
    // A file holding only blank lines gives an empty list.
    EXPECT_TRUE(read_library_list(file("blank.txt", "\n\r\n")).empty());
    // The byte FF never occurs in UTF-8, so the whole list is refused, not just that line.
    ToolResult r = run([&] { read_library_list(file("bad.txt", "ok.so\n\xFF.so\n")); });
    EXPECT_EQ(r.err, "veskc: invalid UTF-8 in bytes\n");
    EXPECT_EQ(r.status, 1);
}

TEST_F(LibraryTools, SystemLibraries) {
    // System names must match exactly. A trailing space, a folder prefix, a missing version or a
    // change of case makes a name ordinary, while the absolute paths listed here count as system
    // libraries.
    for (const char* name : {"libc.so.6", "libm.so.6", "libpthread.so.0", "libdl.so.2", "ld-linux-x86-64.so.2",
                             "libgcc_s.so.1", "libstdc++.so.6", "kernel32.dll", "user32.dll", "shell32.dll",
                             "ucrtbase.dll", "ws2_32.dll", "advapi32.dll", "bcrypt.dll", "crypt32.dll", "ole32.dll",
                             "oleaut32.dll", "iphlpapi.dll", "dnsapi.dll", "libssl-3-x64.dll", "libcrypto-3-x64.dll",
                             "/usr/lib/libSystem.B.dylib", "/x"})
        EXPECT_TRUE(is_system_library(name)) << name;
    for (const char* name : {"", "libc.so", "LIBC.SO.6", "Kernel32.dll", "libc.so.6 ", "lib/libc.so.6"})
        EXPECT_FALSE(is_system_library(name)) << name;
}

}  // namespace
