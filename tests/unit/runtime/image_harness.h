// Test harness of the runtime routines: small static ELF images assembled
// through the instruction layer, written by the image writer, run as real
// processes, and read back with objdump.
//
// A test builds a TestImage: new_test_image() resets the run state (the
// data image gets its fixed head with the run-time messages, exactly as the
// pipeline lays it) and places the entry label at code offset 0.  The test
// then writes its code: usually emit_test_thread_setup first (the GS base
// and the stack limit, so that routines find their ThreadState), the calls
// under test, emit_test_print_rax to show results, emit_test_exit to end,
// and last the routines under test, each at its label.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "codegen/lir/lir.h"
#include "driver/data_image.h"
#include "image/elf/elf.h"

struct TestImage {
    CodeBuffer code;
    Label entry = -1;
    std::vector<ElfFunctionSymbol> functions;
    std::vector<DataWord> init_words;
    std::vector<DataWord> address_words;
};

// Resets mode_flags, the OS layer's and the runtime's state and the global
// data_image (laid out with its head); returns an image whose entry label is
// placed at offset 0 and which has no code yet.
TestImage new_test_image();

// Appends bytes to the data image at an offset aligned to align; returns
// the offset.
int64_t add_test_data(const ByteBuf& bytes, int64_t align = 8);
int64_t add_test_data_zeros(int64_t count, int64_t align = 8);

// lea reg, [rip + data_offset], with its data fixup.
void emit_lea_data(TestImage& image, int64_t reg, int64_t data_offset);
// Places a fresh label at the end of the code and returns it.
Label place_new_label(TestImage& image);
// call label.
void emit_call(TestImage& image, Label label);

// Installs the main ThreadState as the entry routine does: GS base = the
// StaticDesk's GsBlock, stack limit = entry rsp - 0x700000 at gs:[8].
// Changes rax, rcx, rdx, rsi, rdi, r11.
void emit_test_thread_setup(TestImage& image);
// Writes rax as a signed decimal number and a newline to standard output.
// Every register keeps its value (the flags do not).
void emit_test_print_rax(TestImage& image);
// Writes the data image's bytes [offset, offset + length) to standard output.
// Every register keeps its value.
void emit_test_print_data(TestImage& image, int64_t data_offset, int64_t length);
// Ends the process with exit_group(status), or with the low byte of rax.
void emit_test_exit(TestImage& image, int64_t status);
void emit_test_exit_rax(TestImage& image);

// A scratch directory that removes itself.
struct ScratchDir {
    std::string path;
    ScratchDir();
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
};

// What a process did: its standard output and error, its exit status (-1
// when a signal ended it) and that signal (0 otherwise).
struct ProcessResult {
    std::string command;
    std::string out;
    std::string err;
    int status = -1;
    int signal = 0;
};

// Writes the image as an executable static ELF file at dir/name; returns
// its path.
std::string write_test_image(const TestImage& image, const std::string& dir, const std::string& name = "prog");
// Runs path with args (argv[0] is the path), standard input /dev/null, at
// most 10 seconds of CPU time.
ProcessResult run_process(const std::string& path, const std::vector<std::string>& args = {});
// Writes the image to a scratch directory and runs it.
ProcessResult run_test_image(const TestImage& image, const std::vector<std::string>& args = {});

// objdump -d -M intel of a file, the whole text.
std::string objdump_image(const std::string& path);
// The lines of objdump -d that show an instruction the disassembler does not
// know ("(bad)", "(unknown)", ".byte"); empty when every byte decodes.
std::vector<std::string> objdump_bad_lines(const std::string& path);
// Both at once for an image: writes it to a scratch directory, returns the
// bad lines; the full listing goes to *listing when given.
std::vector<std::string> objdump_bad_lines(const TestImage& image, std::string* listing = nullptr);

// A description of a run for failure messages: command, status, output.
std::string describe(const ProcessResult& r);
