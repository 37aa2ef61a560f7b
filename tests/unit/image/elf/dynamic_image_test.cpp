// Dynamically linked executables and shared objects built by hand through
// the instruction layer and written by the image writers: run under the
// system loader, loaded by a C host through dlopen, and read back with
// readelf and objdump.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <unistd.h>

#include "../../../support/fatal.h"
#include "codegen/lir/lir.h"
#include "command_support.h"
#include "front/front.h"
#include "base/base.h"
#include "image/elf/elf.h"
#include "libtools/libtools.h"

namespace {

// call [rip+slot]: the import's address from its data-image slot.
void emit_call_import(CodeBuffer& c, const std::string& symbol) {
    // Slots exist only after assign_import_slots has run. In this void helper, a failed ASSERT_NE
    // returns before any bytes are emitted.
    const int64_t* slot = map_find(import_registry.slots, symbol);
    ASSERT_NE(slot, nullptr) << symbol;
    // The fixup offset is taken before the four placeholder bytes, so it names the disp32 field
    // that FIXUP_DATA_REL32 later fills with the slot's RIP-relative distance.
    emit_u8(c.code, 0xFF), emit_u8(c.code, 0x15);  // call [rip+disp32]
    add_fixup(c.fixups, int64_t(c.code.size()), FIXUP_DATA_REL32, *slot);
    emit_u32(c.code, 0);
}

// mov rax, [rip+data]
void emit_load_data(CodeBuffer& c, int64_t data_offset) {
    // Same pattern as the import call: 48 8B 05 is followed by a disp32 placeholder that the fixup
    // at its offset resolves to data_offset.
    emit_u8(c.code, 0x48), emit_u8(c.code, 0x8B), emit_u8(c.code, 0x05);  // mov rax, [rip+disp32]
    add_fixup(c.fixups, int64_t(c.code.size()), FIXUP_DATA_REL32, data_offset);
    emit_u32(c.code, 0);
}

// A data image: the zeroed StaticDesk head, then the given text, then the
// import slots.
ByteBuf data_with_text(const std::string& text, int64_t& text_offset) {
    // text_offset is taken before the text is appended, so it points at the first character. The
    // trailing NUL is what strlen stops on. Padding to 8 keeps the words callers append afterwards
    // 8-byte aligned; for example, "shared hello" is 12 bytes plus the NUL, so up to 3 pad bytes
    // follow.
    ByteBuf data(size_t(DESK_HEAD_BYTES), 0);
    text_offset = int64_t(data.size());
    append_string_bytes(data, text);
    data.push_back(0);
    pad_to_alignment(data, 8);
    return data;
}

// What lib_check prints on standard output and error, run in a child process.
std::string lib_check_output(const std::string& image, const std::vector<std::string>& libraries) {
    // dup2(2, 1) sends standard output to standard error inside the capture, so both streams land
    // in .err.
    return capture_fatal([&] {
               dup2(2, 1);
               lib_check(image, libraries);
           })
        .err;
}

class DynamicImages : public testing::Test {
protected:
    // The three globals are reset on entry and again in TearDown, because the tests change them.
    // mkdtemp rewrites the XXXXXX in tmpl in place and returns null on failure.
    void SetUp() override {
        mode_flags = ModeFlags{};
        library_names = LibraryNames{};
        import_registry = ImportRegistry{};
        char tmpl[] = "/tmp/vesk-dyn-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        scratch = tmpl;
    }
    void TearDown() override {
        std::filesystem::remove_all(scratch);
        mode_flags = ModeFlags{};
        library_names = LibraryNames{};
        import_registry = ImportRegistry{};
    }

    // Accepts a command only when it exits 0 and writes nothing to standard error; either failure
    // is reported with the command text.
    CommandResult tool(const std::string& command) {
        CommandResult r = run_command(command, scratch);
        EXPECT_EQ(r.status, 0) << command << "\n" << r.err;
        EXPECT_EQ(r.err, "") << command << " complained";
        return r;
    }
    // readelf's lines that contain every one of the words, in order.
    std::vector<std::string> lines_with(const std::string& text, const std::string& word) {
        std::vector<std::string> found;
        for (const std::string& line : split_lines(text))
            if (line.find(word) != std::string::npos) found.push_back(line);
        return found;
    }

    // The executable: getpid through libc must agree with the system call,
    // then write prints the message, whose length strlen measures, and
    // libc's exit ends with status 7; a disagreement exits with status 3.
    std::string write_pid_program(const std::string& name, const std::string& message) {
        // The registration order fixes the slot order, which the GLOB_DAT rows are checked
        // against: getpid, strlen, write, exit.
        add_extern_import("getpid", "libc.so.6");
        add_extern_import("strlen", "libc.so.6");
        add_extern_import("write", "libc.so.6");
        add_extern_import("exit", "libc.so.6");
        int64_t text = 0;
        ByteBuf data = data_with_text(message, text);
        // The slots are placed after the padded text, so text's offset is unaffected.
        assign_import_slots(data);
        CodeBuffer c;
        Label entry = new_label(c.labels), fail = new_label(c.labels);
        place_label(c.code, c.labels, entry);
        emit_call_import(c, "getpid");
        // libc's getpid result is kept in rbx, which the syscall leaves intact, while syscall 39
        // returns the kernel's answer in rax.
        emit_mov_reg(c.code, X86_RBX, X86_RAX);
        emit_mov_imm32(c.code, X86_RAX, 39);  // getpid
        emit_u8(c.code, 0x0F), emit_u8(c.code, 0x05);  // syscall
        emit_cmp_reg(c.code, X86_RAX, X86_RBX);
        // 0x85 is the jne condition byte (0F 85).
        emit_jcc_label(c.code, c.fixups, 0x85, fail);  // jne
        // rsi is loaded with the text address and copied to rdi for strlen. It is loaded again for
        // write because strlen may clobber rsi. strlen's result becomes write's count in rdx.
        emit_lea_rsi_data(c.code, c.fixups, text);
        emit_mov_reg(c.code, X86_RDI, X86_RSI);
        emit_call_import(c, "strlen");
        emit_mov_reg(c.code, X86_RDX, X86_RAX);
        emit_mov_imm32(c.code, X86_RDI, 1);
        emit_lea_rsi_data(c.code, c.fixups, text);
        emit_call_import(c, "write");
        // libc's exit does not return, so the fail code below is reached only through the jne.
        emit_mov_imm32(c.code, X86_RDI, 7);
        emit_call_import(c, "exit");
        place_label(c.code, c.labels, fail);
        emit_mov_imm32(c.code, X86_RDI, 3);
        // The fail path skips libc and ends through the raw exit system call, 60, with status 3.
        emit_mov_imm32(c.code, X86_RAX, 60);  // exit
        emit_u8(c.code, 0x0F), emit_u8(c.code, 0x05);  // syscall
        std::string path = scratch + "/" + name;
        write_dynamic_elf(path, c, data, {{"entry", entry}}, {}, {});
        return path;
    }

    std::string scratch;
};

TEST_F(DynamicImages, ExecutableRunsUnderTheLoader) {
    const std::string message = "hello through libc\n";
    std::string prog = write_pid_program("prog", message);
    CommandResult r = run_command("'" + prog + "'", scratch);
    EXPECT_EQ(r.out, message);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 7);

    std::string dynamic = tool("readelf -W -d '" + prog + "'").out;
    EXPECT_EQ(lines_with(dynamic, "(NEEDED)").size(), 1u) << dynamic;
    EXPECT_NE(dynamic.find("Shared library: [libc.so.6]"), std::string::npos) << dynamic;
    // Ten entries are the one NEEDED plus the nine tags checked next.
    EXPECT_NE(dynamic.find("contains 10 entries"), std::string::npos) << dynamic;
    for (const char* tag : {"(HASH)", "(STRTAB)", "(SYMTAB)", "(STRSZ)", "(SYMENT)", "(RELA)", "(RELASZ)",
                            "(RELAENT)", "(NULL)"})
        EXPECT_EQ(lines_with(dynamic, tag).size(), 1u) << tag << "\n" << dynamic;
    // Imports resolve through data slots filled by GLOB_DAT relocations, so no PLT, lazy-binding
    // or debug entries are expected.
    for (const char* absent : {"PLTGOT", "JMPREL", "BIND_NOW", "FLAGS", "DEBUG"})
        EXPECT_EQ(dynamic.find(absent), std::string::npos) << absent;

    // One GLOB_DAT per import at its slot, in registry order, 8 bytes apart.
    std::string relocations = tool("readelf -W -r '" + prog + "'").out;
    std::vector<std::string> rows = lines_with(relocations, "R_X86_64_GLOB_DAT");
    ASSERT_EQ(rows.size(), 4u) << relocations;
    const char* symbols[] = {"getpid", "strlen", "write", "exit"};
    // The first word of each readelf -r row is the relocation's offset, in hex.
    uint64_t first = hex_value(split_words(rows[0])[0]);
    for (size_t i = 0; i < 4; i++) {
        std::vector<std::string> w = split_words(rows[i]);
        EXPECT_EQ(hex_value(w[0]), first + 8 * i) << rows[i];
        EXPECT_NE(rows[i].find(symbols[i]), std::string::npos) << rows[i];
    }
    // The expected address is 0x400000, plus the data segment's file layout offset, plus getpid's
    // slot offset within the data image.
    ElfLayout layout = elf_layout(ELF_DYNAMIC_HEADER_ROOM, 0);
    EXPECT_EQ(first, 0x400000 + uint64_t(layout.data_offset) + *map_find(import_registry.slots, "getpid"));

    std::string headers = tool("readelf -W -l '" + prog + "'").out;
    EXPECT_NE(headers.find("[Requesting program interpreter: /lib64/ld-linux-x86-64.so.2]"), std::string::npos);
    // The entry label is placed at code offset 0, so the entry point is where the code starts.
    EXPECT_NE(headers.find("Entry point 0x4001b0"), std::string::npos) << headers;

    // The library tools see the one dependency.
    EXPECT_EQ(lib_check_output(prog, {}), "lib-check: ok (1 dependencies)\n");
}

// The shared object: sum(a, b) = a + b; message() returns the address a data
// cell holds (a relative relocation in the data); self_address() returns
// sum's address from an absolute code fixup (one in the text); pid() calls
// getpid through its import slot; helper is private.
struct SharedLibrary {
    // Holds the code with its labels and fixups; make_shared_library fills it, and
    // write_shared_elf takes it.
    CodeBuffer code;
    ByteBuf data;
    // functions lists all five labels, and exports leaves out helper, which keeps helper out of
    // the dynamic symbols.
    std::vector<ElfFunctionSymbol> functions, exports;
    // Each entry pairs a data offset with the data offset whose address it should hold; {cell,
    // text} yields a relative relocation at load time.
    std::vector<DataWord> address_words;
};

SharedLibrary make_shared_library() {
    SharedLibrary s;
    add_extern_import("getpid", "libc.so.6");
    int64_t text = 0;
    s.data = data_with_text("shared hello", text);
    // The cell follows the 8-aligned text, and its zero is replaced by the relocated address of
    // the text.
    int64_t cell = int64_t(s.data.size());
    put_u64le(s.data, 0);
    assign_import_slots(s.data);
    s.address_words = {{cell, text}};
    CodeBuffer& c = s.code;
    Label sum = new_label(c.labels), message = new_label(c.labels), self = new_label(c.labels);
    Label pid = new_label(c.labels), helper = new_label(c.labels);
    place_label(c.code, c.labels, sum);
    // lea rax, [rdi + 0] followed by add rax, rsi returns a + b from the first two integer
    // argument registers.
    emit_lea(c.code, X86_RAX, X86_RDI, 0);
    emit_add_reg(c.code, X86_RAX, X86_RSI);
    emit_u8(c.code, 0xC3);  // ret
    place_label(c.code, c.labels, message);
    // message returns the cell's contents (the text's address), not the cell's own address.
    emit_load_data(c, cell);
    emit_u8(c.code, 0xC3);  // ret
    place_label(c.code, c.labels, self);
    // An absolute address of sum inside the code needs a text relocation: this is the TEXTREL
    // entry and one of the five RELATIVE relocations checked below.
    emit_lir_mova(c.code, c.fixups, X86_RAX, sum);
    emit_u8(c.code, 0xC3);  // ret
    place_label(c.code, c.labels, pid);
    // On entry rsp is 8 mod 16; subtracting 8 aligns it to 16 for the call into libc.
    emit_u8(c.code, 0x48), emit_u8(c.code, 0x83), emit_u8(c.code, 0xEC), emit_u8(c.code, 0x08);  // sub rsp, 8
    emit_call_import(c, "getpid");
    emit_u8(c.code, 0x48), emit_u8(c.code, 0x83), emit_u8(c.code, 0xC4), emit_u8(c.code, 0x08);  // add rsp, 8
    emit_u8(c.code, 0xC3);  // ret
    place_label(c.code, c.labels, helper);
    emit_u8(c.code, 0xC3);  // ret
    s.functions = {{"sum", sum}, {"message", message}, {"self_address", self}, {"pid", pid}, {"helper", helper}};
    s.exports = {{"sum", sum}, {"message", message}, {"self_address", self}, {"pid", pid}};
    return s;
}

// RTLD_NOW makes every import resolve during dlopen. Each check prints one line to standard
// output, and the load base goes to standard error so runs can be compared.
const char* HOST_C = R"(#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdio.h>
#include <unistd.h>
int main(int argc, char** argv) {
    void* h = dlopen(argv[1], RTLD_NOW);
    if (!h) { printf("dlopen: %s\n", dlerror()); return 1; }
    long (*sum)(long, long) = (long (*)(long, long))dlsym(h, "sum");
    void* sumv = dlvsym(h, "sum", argv[2]);
    const char* (*message)(void) = (const char* (*)(void))dlvsym(h, "message", argv[2]);
    void* (*self)(void) = (void* (*)(void))dlvsym(h, "self_address", argv[2]);
    int (*pid)(void) = (int (*)(void))dlsym(h, "pid");
    if (!sum || !message || !self || !pid) { printf("missing symbol\n"); return 1; }
    Dl_info info;
    dladdr((void*)sum, &info);
    printf("sum=%ld\n", sum(40, 2));
    printf("versioned=%d\n", sumv == (void*)sum);
    printf("other-version=%d\n", dlvsym(h, "sum", "no-such-abi") == NULL);
    printf("message=%s\n", message());
    printf("self=%d\n", self() == (void*)sum);
    printf("pid=%d\n", pid() == getpid());
    printf("private=%d\n", dlsym(h, "helper") == NULL);
    printf("moved=%d\n", info.dli_fbase != NULL);
    fprintf(stderr, "%p\n", info.dli_fbase);
    return 0;
}
)";

TEST_F(DynamicImages, SharedObjectLoadsAtAnyBase) {
    // Image base 0 gives a position-independent object. parse_libver runs before
    // library_output_names, whose results give the soname libshape.so.1 checked below.
    mode_flags.OUTPUT_SHARED = 1;
    mode_flags.IMAGE_BASE = 0;
    mode_flags.LIB_NAME = "shape";
    mode_flags.SHARED_OUTPUT_NAME = scratch + "/libshape.so.1.2.3";
    parse_libver("1.2.3");
    library_output_names();
    SharedLibrary s = make_shared_library();
    std::string lib = scratch + "/libshape.so.1.2.3";
    write_shared_elf(lib, s.code, s.data, s.functions, s.exports, {}, s.address_words);

    std::string host_c = scratch + "/host.c";
    write_whole(host_c, HOST_C);
    tool("gcc -o '" + scratch + "/host' '" + host_c + "' -ldl");
    std::set<std::string> bases;
    // Each run's standard error holds that run's load base, so the set gathers the distinct bases.
    for (int run = 0; run < 3; run++) {
        CommandResult r = run_command("'" + scratch + "/host' '" + lib + "' vesk-abi-1", scratch);
        EXPECT_EQ(r.out,
                  "sum=42\nversioned=1\nother-version=1\nmessage=shared hello\nself=1\npid=1\nprivate=1\nmoved=1\n");
        EXPECT_EQ(r.status, 0);
        bases.insert(r.err);
    }
    // With address-space layout randomisation the loader picks new bases.
    if (read_whole("/proc/sys/kernel/randomize_va_space") != "0\n") {
        EXPECT_GT(bases.size(), 1u);
    }

    std::string dynamic = tool("readelf -W -d '" + lib + "'").out;
    EXPECT_NE(dynamic.find("Library soname: [libshape.so.1]"), std::string::npos) << dynamic;
    EXPECT_NE(dynamic.find("Shared library: [libc.so.6]"), std::string::npos) << dynamic;
    EXPECT_EQ(lines_with(dynamic, "(TEXTREL)").size(), 1u) << dynamic;
    ASSERT_EQ(lines_with(dynamic, "(VERDEFNUM)").size(), 1u) << dynamic;
    // Two version definitions: the base one named libshape.so.1 and vesk-abi-1.
    EXPECT_EQ(split_words(lines_with(dynamic, "(VERDEFNUM)")[0]).back(), "2") << dynamic;

    std::string relocations = tool("readelf -W -r '" + lib + "'").out;
    // The heap bounds, the thread-state pointer, the message cell and the
    // code's absolute address of sum.
    EXPECT_EQ(lines_with(relocations, "R_X86_64_RELATIVE").size(), 5u) << relocations;
    // The single GLOB_DAT is the getpid import.
    EXPECT_EQ(lines_with(relocations, "R_X86_64_GLOB_DAT").size(), 1u) << relocations;

    std::string symbols = tool("readelf -W --dyn-syms -V '" + lib + "'").out;
    for (const char* name : {"sum@@vesk-abi-1", "message@@vesk-abi-1", "self_address@@vesk-abi-1",
                             "pid@@vesk-abi-1"})
        EXPECT_EQ(lines_with(symbols, name).size(), 1u) << name << "\n" << symbols;
    EXPECT_EQ(symbols.find("helper"), std::string::npos);
    EXPECT_NE(symbols.find("Name: libshape.so.1"), std::string::npos) << symbols;
    EXPECT_NE(symbols.find("Name: vesk-abi-1"), std::string::npos) << symbols;

    std::string exported = tool("objdump -T '" + lib + "'").out;
    EXPECT_EQ(lines_with(exported, "vesk-abi-1").size(), 4u) << exported;
    EXPECT_NE(exported.find("getpid"), std::string::npos) << exported;

    // The library tools: the full metadata, the soname as identity.
    lib_info_report(read_whole(lib));
    // lib_info_report leaves its text in lib_info_state.LIB_INFO_OUTPUT.
    EXPECT_EQ(lib_info_state.LIB_INFO_OUTPUT,
              "format=elf\nvesk=1\nabi=vesk-abi-1\nname=shape\nversion=1.2.3\nsoname=libshape.so.1\n"
              "target=x86_64-linux\n");
    EXPECT_EQ(library_identity(lib), "libshape.so.1");
}

// A program that calls into the shared object through an extern import:
// sum(40, 2) becomes its exit status.
TEST_F(DynamicImages, ProgramCallsIntoSharedObject) {
    // The library is written under its soname, libshape.so.1, so that the loader finds it by the
    // name the program's NEEDED entry carries.
    mode_flags.OUTPUT_SHARED = 1;
    mode_flags.IMAGE_BASE = 0;
    mode_flags.LIB_NAME = "shape";
    parse_libver("1.2.3");
    library_output_names();
    SharedLibrary s = make_shared_library();
    std::string lib = scratch + "/libshape.so.1";
    write_shared_elf(lib, s.code, s.data, s.functions, s.exports, {}, s.address_words);

    // The globals are cleared between the two builds, so the program is an executable whose only
    // import is sum.
    mode_flags = ModeFlags{};
    library_names = LibraryNames{};
    import_registry = ImportRegistry{};
    add_extern_import("sum", "libshape.so.1");
    ByteBuf data(size_t(DESK_HEAD_BYTES), 0);
    assign_import_slots(data);
    CodeBuffer c;
    Label entry = new_label(c.labels);
    place_label(c.code, c.labels, entry);
    emit_mov_imm32(c.code, X86_RDI, 40);
    emit_mov_imm32(c.code, X86_RSI, 2);
    emit_call_import(c, "sum");
    // sum's result in rax becomes the exit status: 40 + 2 = 42.
    emit_mov_reg(c.code, X86_RDI, X86_RAX);
    emit_mov_imm32(c.code, X86_RAX, 60);  // exit
    emit_u8(c.code, 0x0F), emit_u8(c.code, 0x05);  // syscall
    std::string prog = scratch + "/uses-shape";
    write_dynamic_elf(prog, c, data, {{"entry", entry}}, {}, {});

    // LD_LIBRARY_PATH lets the loader find libshape.so.1 in the scratch directory.
    CommandResult r = run_command("LD_LIBRARY_PATH='" + scratch + "' '" + prog + "'", scratch);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 42);
    // With the library supplied, the single dependency matches. Without it, lib-check fails with a
    // message that has no trailing line feed.
    EXPECT_EQ(lib_check_output(prog, {lib}), "lib-check: ok (1 dependencies)\n");
    EXPECT_EQ(lib_check_output(prog, {}),
              "veskc: lib-check: " + prog + " needs libshape.so.1 but no matching library was provided");
}

}  // namespace
