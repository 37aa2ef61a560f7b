// A static executable built by hand through the instruction layer, written by
// the image writer, run as a real process and read back with readelf.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "codegen/lir/lir.h"
#include "command_support.h"
#include "driver/driver.h"
#include "image/elf/elf.h"
#include "libtools/libtools.h"

namespace {

// The data image of the test program: a zeroed head standing in for the
// StaticDesk, the message text, a cell that gets the text's address and a
// word that gets its length.
const int64_t HEAD_BYTES = 0x158;
// The text is 16 bytes, and CELL_OFF adds exactly 16, so the cell directly follows the text's own
// bytes.
const std::string MESSAGE = "hello from vesk\n";
const int64_t TEXT_OFF = HEAD_BYTES;
const int64_t CELL_OFF = TEXT_OFF + 16;
const int64_t LENGTH_OFF = CELL_OFF + 8;
// 0x158 + 16 + 8 + 8 = 0x178 bytes in all.
const int64_t DATA_SIZE = LENGTH_OFF + 8;

// Everything write_static_elf takes apart from the path.
struct TestProgram {
    CodeBuffer code;
    ByteBuf data;
    std::vector<ElfFunctionSymbol> functions;
    std::vector<DataWord> init_words;
    std::vector<DataWord> address_words;
};

// entry: calls greet through its absolute address, then exit42.
// greet: writes the text whose address and length the image writer stored in
// the data image, then touches the first and the last word of the heap.
// exit42: the exit system call with status 42.
TestProgram make_program() {
    TestProgram p;
    ByteBuf& c = p.code.code;
    std::vector<Fixup>& fx = p.code.fixups;
    // Labels are numbered in creation order: entry 0, greet 1, exit42 2. The Symbols and DataWords
    // tests index code.labels with 1 and 2 on that basis.
    Label entry = new_label(p.code.labels);
    Label greet = new_label(p.code.labels);
    Label exit42 = new_label(p.code.labels);

    // Entry is placed first, at code offset 0, so the entry point is the .text address 0x400110.
    place_label(c, p.code.labels, entry);
    // Loads greet's absolute address. Its 8-byte immediate sits at code offset 2; DataWords finds
    // it patched in the file but still zero in the buffer.
    emit_lir_mova(c, fx, X86_RAX, greet);
    emit_u8(c, 0xFF), emit_u8(c, 0xD0);  // call rax
    // exit42 never returns, so entry needs no epilogue.
    emit_lir_call(c, fx, exit42);

    place_label(c, p.code.labels, greet);
    // RSI first gets the cell's address and then the text address the writer stored in the cell;
    // RDX gets the length the same way.
    emit_lea_rsi_data(c, fx, CELL_OFF);
    emit_load64(c, X86_RSI, X86_RSI, 0);
    emit_lea_rcx_data(c, fx, LENGTH_OFF);
    emit_load64(c, X86_RDX, X86_RCX, 0);
    // On Linux x86-64, system call 1 is write: the number goes in RAX, the descriptor in RDI, the
    // buffer in RSI and the length in RDX.
    emit_lir_movi(c, X86_RAX, 1, 0);  // write
    emit_lir_movi(c, X86_RDI, 1, 0);  // standard output
    emit_u8(c, 0x0F), emit_u8(c, 0x05);  // syscall
    // Data words 0 and 8 hold the heap's start and limit. Storing to the first heap word and to
    // the word just below the limit faults unless the data segment's memory size covers the whole
    // heap, and a fault shows up as a wrong exit status.
    emit_lea_rcx_data(c, fx, 0);  // heap start word
    emit_load64(c, X86_RCX, X86_RCX, 0);
    emit_store64(c, X86_RAX, X86_RCX, 0);
    emit_lea_rcx_data(c, fx, 8);  // heap limit word
    emit_load64(c, X86_RCX, X86_RCX, 0);
    emit_store64(c, X86_RAX, X86_RCX, -8);
    // Returns to entry just after the call through RAX.
    emit_u8(c, 0xC3);  // ret

    place_label(c, p.code.labels, exit42);
    // Linux system call 60 is exit; status 42 is what RunsAndPrints expects.
    emit_lir_movi(c, X86_RAX, 60, 0);  // exit
    emit_lir_movi(c, X86_RDI, 42, 0);
    emit_u8(c, 0x0F), emit_u8(c, 0x05);  // syscall

    // A zeroed head leaves data words 0, 8, 0x10 and 0x60 for the writer to fill.
    p.data.assign(size_t(HEAD_BYTES), 0);
    append_string_bytes(p.data, MESSAGE);
    // Two zero words for the cell and the length, filled in from the word lists below.
    put_u64le(p.data, 0);
    put_u64le(p.data, 0);
    // entry gets no symbol, so the table holds only the null symbol, greet and exit42.
    p.functions = {{"greet", greet}, {"exit42", exit42}};
    // Written raw: the value 16 at LENGTH_OFF.
    p.init_words = {{LENGTH_OFF, int64_t(MESSAGE.size())}};
    // Written as an address: the data address plus TEXT_OFF, stored at CELL_OFF.
    p.address_words = {{CELL_OFF, TEXT_OFF}};
    return p;
}

// Each test builds and writes the program afresh in its own temporary directory, which TearDown
// removes.
class StaticExecutable : public testing::Test {
protected:
    void SetUp() override {
        // These globals feed the image writer, so resetting them keeps an earlier test from
        // changing the image.
        mode_flags = ModeFlags{};
        library_names = LibraryNames{};
        // mkdtemp replaces the X's in place, so the template must be a writable array.
        char tmpl[] = "/tmp/vesk-elf-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        scratch = tmpl;
        program = make_program();
        image_path = scratch + "/prog";
        write_static_elf(image_path, program.code, program.data, program.functions, program.init_words,
                         program.address_words);
        // The whole file is kept as a string for the byte-level checks.
        file = read_whole(image_path);
        code_size = int64_t(program.code.code.size());
    }
    void TearDown() override { std::filesystem::remove_all(scratch); }

    // -W keeps each table row on one line, which the parsers below depend on; the path is quoted
    // for the shell. A nonzero status or any stderr output fails the calling test.
    CommandResult readelf(const std::string& options) {
        CommandResult r = run_command("readelf -W " + options + " '" + image_path + "'", scratch);
        EXPECT_EQ(r.status, 0) << "readelf " << options;
        EXPECT_EQ(r.err, "") << "readelf " << options << " complained";
        return r;
    }
    // Builds a little-endian word from the highest byte down: bytes 10 01 40 00 00 00 00 00 give
    // 0x400110. file.at throws if a byte is past the end.
    uint64_t file_u64(int64_t at) const {
        uint64_t v = 0;
        for (int i = 7; i >= 0; i--) v = (v << 8) | uint8_t(file.at(size_t(at + i)));
        return v;
    }

    std::string scratch, image_path, file;
    TestProgram program;
    int64_t code_size = 0;
};

// Values the layout fixes for this program: the code is far shorter than a
// page, so the data starts at 0x1000.
const int64_t D = 0x1000;
// 0x1000 + 0x178 = 0x1178.
const int64_t S = D + DATA_SIZE;  // end of the loaded image
// 24 bytes for each of the null symbol, greet and exit42.
const int64_t SYMTAB_SIZE = 3 * 24;
// Two zero bytes, then "greet\0" (6 bytes) and "exit42\0" (7 bytes): 15 in all.
const std::string STRTAB = std::string("\0\0greet\0exit42\0", 15);
const std::string SHSTRTAB = std::string("\0.text\0.data\0.symtab\0.strtab\0.shstrtab\0.vesk\0", 45);
const std::string METADATA = "vesk=1\nabi=vesk-abi-1\ntarget=x86_64-linux\n";
// 0x1178 + 72 + 15 + 45 + 42 = 0x1226, rounded up to 8 gives 0x1228 (4648).
const int64_t SHOFF = (S + SYMTAB_SIZE + 15 + 45 + 42 + 7) / 8 * 8;

TEST_F(StaticExecutable, RunsAndPrints) {
    struct stat st;
    ASSERT_EQ(stat(image_path.c_str(), &st), 0);
    // 0100 is the owner-execute permission bit.
    EXPECT_EQ(st.st_mode & 0100, 0100u) << "the image is created executable";
    CommandResult r = run_command("'" + image_path + "'", scratch);
    EXPECT_EQ(r.out, MESSAGE);
    EXPECT_EQ(r.err, "");
    // The printed text shows that write used the stored address and length. Status 42 shows that
    // greet returned and control reached exit42.
    EXPECT_EQ(r.status, 42);
}

TEST_F(StaticExecutable, FileHeader) {
    std::map<std::string, std::string> fields;
    // Each "key: value" line is split at its first colon, and both sides are trimmed of spaces.
    for (const std::string& line : split_lines(readelf("-h").out)) {
        size_t colon = line.find(':');
        if (colon == std::string::npos || line.rfind("ELF Header", 0) == 0) continue;
        std::string key = line.substr(0, colon), value = line.substr(colon + 1);
        key.erase(0, key.find_first_not_of(' '));
        value.erase(0, value.find_first_not_of(' '));
        while (!value.empty() && value.back() == ' ') value.pop_back();
        // The first "Version" is the identification byte and the second is e_version; the second
        // is stored as "Version (2)".
        if (fields.count(key)) key += " (2)";  // "Version" occurs twice
        fields[key] = value;
    }
    const std::pair<const char*, std::string> expected[] = {
        {"Magic", "7f 45 4c 46 02 01 01 00 00 00 00 00 00 00 00 00"},
        {"Class", "ELF64"},
        {"Data", "2's complement, little endian"},
        {"Version", "1 (current)"},
        {"OS/ABI", "UNIX - System V"},
        {"ABI Version", "0"},
        {"Type", "EXEC (Executable file)"},
        {"Machine", "Advanced Micro Devices X86-64"},
        {"Version (2)", "0x1"},
        {"Entry point address", "0x400110"},
        {"Start of program headers", "64 (bytes into file)"},
        {"Start of section headers", std::to_string(SHOFF) + " (bytes into file)"},
        {"Flags", "0x0"},
        {"Size of this header", "64 (bytes)"},
        {"Size of program headers", "56 (bytes)"},
        {"Number of program headers", "3"},
        {"Size of section headers", "64 (bytes)"},
        {"Number of section headers", "7"},
        {"Section header string table index", "5"},
    };
    for (const auto& [key, value] : expected) EXPECT_EQ(fields[key], value) << "field " << key;
    // No field lines beyond the expected ones are allowed.
    EXPECT_EQ(fields.size(), std::size(expected));
    // The section headers are the last bytes of the file.
    EXPECT_EQ(int64_t(file.size()), SHOFF + 7 * 64);
}

TEST_F(StaticExecutable, ProgramHeadersAndNote) {
    struct Segment {
        std::string type;
        uint64_t offset, vaddr, paddr, file_size, memory_size;
        std::string flags;
        uint64_t align;
    };
    std::vector<Segment> segments;
    std::vector<std::string> mapping;
    bool in_table = false, in_mapping = false;
    for (const std::string& line : split_lines(readelf("-l").out)) {
        std::vector<std::string> w = split_words(line);
        // Rows count only after the column header whose first word is "Type".
        if (!w.empty() && w[0] == "Type") { in_table = true; continue; }
        if (line.find("Section to Segment mapping") != std::string::npos) { in_table = false; in_mapping = true; continue; }
        // Flags may be one or two words ("R E"), so they are joined from column 6 up to the last
        // word, which is the alignment.
        if (in_table && w.size() >= 8) {
            std::string flags;
            for (size_t i = 6; i + 1 < w.size(); i++) flags += (flags.empty() ? "" : " ") + w[i];
            segments.push_back({w[0], hex_value(w[1]), hex_value(w[2]), hex_value(w[3]), hex_value(w[4]),
                                hex_value(w[5]), flags, hex_value(w[w.size() - 1])});
        }
        // Mapping rows start with the segment number and list section names after it; the note
        // segment's list is empty.
        if (in_mapping && !w.empty() && w[0] != "Segment") {
            std::string sections;
            for (size_t i = 1; i < w.size(); i++) sections += (sections.empty() ? "" : " ") + w[i];
            mapping.push_back(sections);
        }
    }
    ASSERT_EQ(segments.size(), 3u);
    // The first LOAD spans the headers and code up to the data page. The data LOAD's memory size
    // adds 0x4000000 bytes (64 MiB) of heap past the file bytes.
    const Segment expected[] = {
        {"LOAD", 0, 0x400000, 0x400000, uint64_t(D), uint64_t(D), "R E", 0x1000},
        {"LOAD", uint64_t(D), 0x400000 + uint64_t(D), 0x400000 + uint64_t(D), uint64_t(DATA_SIZE),
         uint64_t(DATA_SIZE) + 0x4000000, "RW", 0x1000},
        {"NOTE", 0xF0, 0x4000F0, 0x4000F0, 0x14, 0x14, "R", 4},
    };
    for (size_t i = 0; i < 3; i++) {
        const Segment& g = segments[i];
        const Segment& e = expected[i];
        EXPECT_EQ(g.type, e.type) << "segment " << i;
        EXPECT_EQ(g.offset, e.offset) << "segment " << i;
        EXPECT_EQ(g.vaddr, e.vaddr) << "segment " << i;
        EXPECT_EQ(g.paddr, e.paddr) << "segment " << i;
        EXPECT_EQ(g.file_size, e.file_size) << "segment " << i;
        EXPECT_EQ(g.memory_size, e.memory_size) << "segment " << i;
        EXPECT_EQ(g.flags, e.flags) << "segment " << i;
        EXPECT_EQ(g.align, e.align) << "segment " << i;
    }
    EXPECT_EQ(mapping, (std::vector<std::string>{".text", ".data", ""}));

    // The PVH note: owner "Xen", type 0x12, 4 bytes of description holding
    // the entry address.
    const std::string notes = readelf("-n").out;
    EXPECT_NE(notes.find("notes found at file offset 0x000000f0 with length 0x00000014"), std::string::npos)
        << notes;
    std::string owner, data_size, type, description;
    for (const std::string& line : split_lines(notes)) {
        std::vector<std::string> w = split_words(line);
        if (w.empty() || w[0] != "Xen") continue;
        owner = w[0];
        data_size = w[1];
        // The note type is the hex number in parentheses on the Xen line.
        size_t open = line.find("(0x"), close = line.find(')', open);
        if (open != std::string::npos && close != std::string::npos) type = line.substr(open + 1, close - open - 1);
        size_t desc = line.find("description data:");
        if (desc != std::string::npos) {
            // 17 is the length of "description data:".
            std::vector<std::string> bytes = split_words(line.substr(desc + 17));
            for (const std::string& byte : bytes) description += (description.empty() ? "" : " ") + byte;
        }
    }
    EXPECT_EQ(owner, "Xen") << notes;
    // An empty size becomes "0", so a missing Xen line fails the comparison instead of the parse.
    EXPECT_EQ(hex_value(data_size.empty() ? "0" : data_size), 4u) << notes;
    EXPECT_EQ(type, "0x00000012") << notes;
    // The entry 0x400110 in little-endian order; the note holds only its low four bytes.
    EXPECT_EQ(description, "10 01 40 00") << notes;
    const std::string raw_note = file.substr(0xF0, 0x14);
    EXPECT_EQ(raw_note, std::string("\x04\0\0\0\x04\0\0\0\x12\0\0\0Xen\0\x10\x01\x40\0", 20));
}

TEST_F(StaticExecutable, SectionHeaders) {
    struct Section {
        int64_t index;
        std::string name, type;
        uint64_t address, offset, size, entry_size;
        std::string flags;
        uint64_t link, info, align;
    };
    std::vector<Section> sections;
    for (const std::string& line : split_lines(readelf("-S").out)) {
        // Rows carry their index in brackets, and the column header row "[Nr]" is skipped.
        size_t open = line.find('['), close = line.find(']');
        if (open == std::string::npos || close == std::string::npos || line.find("Nr]") != std::string::npos)
            continue;
        std::vector<std::string> w = split_words(line.substr(close + 1));
        Section s;
        s.index = std::stoll(line.substr(open + 1, close - open - 1));
        size_t k = 0;
        // Section names begin with "."; the null section has none.
        if (!w.empty() && w[0][0] == '.') s.name = w[k++];
        ASSERT_GE(w.size(), k + 8) << line;
        s.type = w[k++];
        s.address = hex_value(w[k++]);
        s.offset = hex_value(w[k++]);
        s.size = hex_value(w[k++]);
        s.entry_size = hex_value(w[k++]);
        // The flags column is blank for sections without flags, so exactly four remaining words
        // (flags, link, info, align) mean flags are present.
        if (w.size() - k == 4) s.flags = w[k++];
        s.link = std::stoull(w[k++]);
        s.info = std::stoull(w[k++]);
        s.align = std::stoull(w[k++]);
        sections.push_back(s);
    }
    const uint64_t u_s = uint64_t(S);
    // .symtab links to .strtab (index 4). Its info of 1 marks the first non-local symbol, since
    // the null symbol is the only local one. .vesk starts after the 15 + 45 = 60 bytes of the two
    // string tables.
    const Section expected[] = {
        {0, "", "NULL", 0, 0, 0, 0, "", 0, 0, 0},
        {1, ".text", "PROGBITS", 0x400110, 0x110, uint64_t(code_size), 0, "AX", 0, 0, 16},
        {2, ".data", "PROGBITS", 0x400000 + uint64_t(D), uint64_t(D), uint64_t(DATA_SIZE), 0, "WA", 0, 0, 8},
        {3, ".symtab", "SYMTAB", 0, u_s, uint64_t(SYMTAB_SIZE), 0x18, "", 4, 1, 8},
        {4, ".strtab", "STRTAB", 0, u_s + SYMTAB_SIZE, 15, 0, "", 0, 0, 1},
        {5, ".shstrtab", "STRTAB", 0, u_s + SYMTAB_SIZE + 15, 45, 0, "", 0, 0, 1},
        {6, ".vesk", "PROGBITS", 0, u_s + SYMTAB_SIZE + 60, 42, 0, "", 0, 0, 1},
    };
    ASSERT_EQ(sections.size(), std::size(expected));
    for (size_t i = 0; i < sections.size(); i++) {
        const Section& g = sections[i];
        const Section& e = expected[i];
        EXPECT_EQ(g.index, e.index);
        EXPECT_EQ(g.name, e.name) << "section " << i;
        EXPECT_EQ(g.type, e.type) << "section " << i;
        EXPECT_EQ(g.address, e.address) << "section " << i;
        EXPECT_EQ(g.offset, e.offset) << "section " << i;
        EXPECT_EQ(g.size, e.size) << "section " << i;
        EXPECT_EQ(g.entry_size, e.entry_size) << "section " << i;
        EXPECT_EQ(g.flags, e.flags) << "section " << i;
        EXPECT_EQ(g.link, e.link) << "section " << i;
        EXPECT_EQ(g.info, e.info) << "section " << i;
        EXPECT_EQ(g.align, e.align) << "section " << i;
    }
    // The tables' bytes, and the zero padding up to the section headers.
    EXPECT_EQ(file.substr(size_t(S + SYMTAB_SIZE), 15), STRTAB);
    EXPECT_EQ(file.substr(size_t(S + SYMTAB_SIZE + 15), 45), SHSTRTAB);
    EXPECT_EQ(file.substr(size_t(S + SYMTAB_SIZE + 60), 42), METADATA);
    int64_t end = S + SYMTAB_SIZE + 60 + 42;
    // The zero padding from the end of the metadata up to SHOFF.
    EXPECT_EQ(file.substr(size_t(end), size_t(SHOFF - end)), std::string(size_t(SHOFF - end), '\0'));
}

TEST_F(StaticExecutable, Symbols) {
    struct Symbol {
        uint64_t value, size;
        std::string type, bind, visibility, index, name;
    };
    std::vector<Symbol> symbols;
    for (const std::string& line : split_lines(readelf("-s").out)) {
        std::vector<std::string> w = split_words(line);
        // Keeps only symbol rows: the first word ends in ':' and is not the header "Num:". The
        // null symbol has no name, so its row has 7 words.
        if (w.size() < 7 || w[0].back() != ':' || w[0] == "Num:") continue;
        symbols.push_back({hex_value(w[1]), std::stoull(w[2]), w[3], w[4], w[5], w[6], w.size() > 7 ? w[7] : ""});
    }
    const uint64_t text = 0x400110;
    const std::vector<int64_t>& labels = program.code.labels;
    // labels[1] and labels[2] are greet and exit42 by creation order.
    const Symbol expected[] = {
        {0, 0, "NOTYPE", "LOCAL", "DEFAULT", "UND", ""},
        {text + uint64_t(labels[1]), 0, "FUNC", "GLOBAL", "DEFAULT", "1", "greet"},
        {text + uint64_t(labels[2]), 0, "FUNC", "GLOBAL", "DEFAULT", "1", "exit42"},
    };
    ASSERT_EQ(symbols.size(), std::size(expected));
    for (size_t i = 0; i < symbols.size(); i++) {
        EXPECT_EQ(symbols[i].value, expected[i].value) << "symbol " << i;
        EXPECT_EQ(symbols[i].size, expected[i].size) << "symbol " << i;
        EXPECT_EQ(symbols[i].type, expected[i].type) << "symbol " << i;
        EXPECT_EQ(symbols[i].bind, expected[i].bind) << "symbol " << i;
        EXPECT_EQ(symbols[i].visibility, expected[i].visibility) << "symbol " << i;
        EXPECT_EQ(symbols[i].index, expected[i].index) << "symbol " << i;
        EXPECT_EQ(symbols[i].name, expected[i].name) << "symbol " << i;
    }
    // The null symbol names the empty string at offset 1.
    EXPECT_EQ(file.substr(size_t(S), 24), std::string("\x01", 1) + std::string(23, '\0'));
}

TEST_F(StaticExecutable, MetadataSection) {
    std::vector<std::string> strings;
    const std::string dump = readelf("-p .vesk").out;
    bool in_dump = false;
    for (const std::string& line : split_lines(dump)) {
        if (line.find("String dump of section '.vesk'") != std::string::npos) { in_dump = true; continue; }
        std::string text = line;
        size_t close = text.find(']');
        // Drops the "[ offset]" prefix so that only the dumped text remains.
        if (text.find('[') != std::string::npos && close != std::string::npos) text = text.substr(close + 1);
        // find_first_not_of returns npos on an all-space line; min caps it so that erase clears
        // the whole line.
        text.erase(0, std::min(text.size(), text.find_first_not_of(' ')));
        // Only lines after the dump header are collected.
        if (in_dump && !text.empty()) strings.push_back(text);
    }
    // The text starts at offset 0; readelf shows each line feed as "\n" and
    // continues on a new line after it.
    EXPECT_NE(dump.find("[     0]  vesk=1"), std::string::npos);
    EXPECT_EQ(strings, (std::vector<std::string>{"vesk=1\\n", "abi=vesk-abi-1\\n", "target=x86_64-linux\\n"}))
        << "readelf -p .vesk printed:\n" << dump;
}

TEST_F(StaticExecutable, DataWords) {
    // The heap starts at the data end rounded up to 16 and is 64 MiB long;
    // the main thread state is the data image's first byte.
    const uint64_t data_address = 0x400000 + uint64_t(D);
    // 0x401000 + 0x178 = 0x401178, rounded up to 16 gives 0x401180.
    const uint64_t heap_start = (data_address + uint64_t(DATA_SIZE) + 15) / 16 * 16;
    EXPECT_EQ(file_u64(D + 0), heap_start);
    EXPECT_EQ(file_u64(D + 8), heap_start + 0x4000000);
    // The writer sets byte 0x10 to 1 even though the program's head was all zero.
    EXPECT_EQ(uint8_t(file[size_t(D + 0x10)]), 1);
    EXPECT_EQ(file_u64(D + 0x60), data_address);
    EXPECT_EQ(file_u64(D + CELL_OFF), data_address + uint64_t(TEXT_OFF));
    EXPECT_EQ(file_u64(D + LENGTH_OFF), MESSAGE.size());
    // The code buffer itself is left unresolved; the image holds the patched copy.
    EXPECT_EQ(program.code.code[2], 0);
    // The immediate of greet's address load: 0x400110 plus greet's code offset.
    EXPECT_EQ(file_u64(0x110 + 2), 0x400110 + uint64_t(program.code.labels[1]));
    // The bytes between the code and the data are zero.
    EXPECT_EQ(file.substr(size_t(0x110 + code_size), size_t(D - 0x110 - code_size)),
              std::string(size_t(D - 0x110 - code_size), '\0'));
}

}  // namespace
