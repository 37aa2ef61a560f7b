/*
 * Builds, runs and inspects small static ELF test images. new_test_image resets the global mode,
 * OS, runtime and data-image state that every emitter here writes into, so it must come before any
 * emit call. The emitters append raw x86-64 bytes and fixups to the image's CodeBuffer, and the
 * data helpers append to the global data_image. write_test_image hands both to the static ELF
 * writer, run_process forks and execs the file with its output sent to files beside it, and
 * objdump_bad_lines disassembles it and collects the lines that fail to decode.
 */
#include "image_harness.h"

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "driver/driver.h"
#include "os/os.h"
#include "runtime/runtime.h"

TestImage new_test_image() {
    mode_flags = ModeFlags{};
    os_state = OsState{};
    runtime_state = RuntimeState{};
    data_image = DataImage{};
    lay_out_data_image_head(data_image);
    TestImage image;
    image.entry = new_label(image.code.labels);
    // No code exists yet, so the entry label lands at offset 0.
    place_label(image.code.code, image.code.labels, image.entry);
    return image;
}

int64_t add_test_data(const ByteBuf& bytes, int64_t align) {
    ByteBuf& d = data_image.bytes;
    while (int64_t(d.size()) % align != 0) d.push_back(0);
    int64_t at = int64_t(d.size());
    d.insert(d.end(), bytes.begin(), bytes.end());
    return at;
}

int64_t add_test_data_zeros(int64_t count, int64_t align) { return add_test_data(ByteBuf(size_t(count), 0), align); }

void emit_lea_data(TestImage& image, int64_t reg, int64_t data_offset) {
    ByteBuf& c = image.code.code;
    // REX.W is 0x48, with REX.R added (0x4C) for r8 to r15, because the ModRM reg field holds only
    // the low three bits.
    emit_u8(c, reg >= 8 ? 0x4C : 0x48);
    emit_u8(c, 0x8D);                      // lea reg, [rip + rel32]
    // mod 00 with rm 101 selects RIP-relative addressing with a 32-bit displacement, and reg & 7
    // goes in bits 3 to 5. For example, rsi (6) gives 0x35.
    emit_u8(c, ((reg & 7) << 3) | 5);
    // The fixup is recorded at the displacement's offset before its four zero bytes are written,
    // so the ELF writer patches exactly those bytes with the distance to data_offset.
    add_fixup(image.code.fixups, int64_t(c.size()), FIXUP_DATA_REL32, data_offset);
    emit_u32(c, 0);
}

Label place_new_label(TestImage& image) {
    Label l = new_label(image.code.labels);
    place_label(image.code.code, image.code.labels, l);
    return l;
}

void emit_call(TestImage& image, Label label) { emit_call_label(image.code.code, image.code.fixups, label); }

namespace {

void bytes(ByteBuf& c, std::initializer_list<int> list) {
    for (int b : list) emit_u8(c, b);
}

}  // namespace

void emit_test_thread_setup(TestImage& image) {
    ByteBuf& c = image.code.code;
    emit_lea_data(image, X86_RSI, DESK_GS_OFF);
    bytes(c, {0xBF, 0x01, 0x10, 0x00, 0x00});  // mov edi, 0x1001 (ARCH_SET_GS)
    emit_os_service(c, 158);                   // arch_prctl
    // gs:[8] gets the stack limit, 0x700000 bytes below the entry rsp. The store goes through GS,
    // so it depends on the arch_prctl just above having set the GS base.
    bytes(c, {0x48, 0x89, 0xE0,                            // mov rax, rsp
              0x48, 0x2D, 0x00, 0x00, 0x70, 0x00,          // sub rax, 0x700000
              0x65, 0x48, 0x89, 0x04, 0x25, 0x08, 0, 0, 0});  // mov gs:[8], rax
}

void emit_test_print_rax(TestImage& image) {
    ByteBuf& c = image.code.code;
    std::vector<Fixup>& fx = image.code.fixups;
    std::vector<int64_t>& labels = image.code.labels;
    // Saves every register this sequence or the write service may change, then sets up a 32-byte
    // stack buffer. The digits are filled backwards from its end, starting with the newline at
    // [rsp+31].
    bytes(c, {0x50,           // push rax
              0x51,           // push rcx
              0x52,           // push rdx
              0x56,           // push rsi
              0x57,           // push rdi
              0x41, 0x50,     // push r8
              0x41, 0x53,     // push r11
              0x48, 0x83, 0xEC, 0x20,        // sub rsp, 32
              0x48, 0x8D, 0x74, 0x24, 0x20,  // lea rsi, [rsp+32]
              0x48, 0xFF, 0xCE,              // dec rsi
              0xC6, 0x06, 0x0A,              // mov byte [rsi], 10
              0x49, 0x89, 0xC0,              // mov r8, rax
              0x48, 0x85, 0xC0});            // test rax, rax
    // r8 keeps the original value so the sign can be added later. A negative rax is negated, and
    // INT64_MIN negates to itself (0x8000000000000000), which the unsigned div reads as
    // 9223372036854775808, the right digits.
    Label positive = new_label(labels);
    emit_jcc_label(c, fx, 0x89, positive);  // jns positive
    bytes(c, {0x48, 0xF7, 0xD8});           // neg rax (INT64_MIN stays, divided unsigned)
    place_label(c, labels, positive);
    bytes(c, {0xB9, 0x0A, 0x00, 0x00, 0x00});  // mov ecx, 10
    // Each pass divides by 10 and stores the remainder one byte lower, so 42 gives '2' then '4',
    // leaving "42\n". The loop runs at least once, so 0 prints "0".
    Label digit = place_new_label(image);
    bytes(c, {0x31, 0xD2,         // xor edx, edx
              0x48, 0xF7, 0xF1,   // div rcx
              0x80, 0xC2, 0x30,   // add dl, '0'
              0x48, 0xFF, 0xCE,   // dec rsi
              0x88, 0x16,         // mov [rsi], dl
              0x48, 0x85, 0xC0}); // test rax, rax
    emit_jcc_label(c, fx, 0x85, digit);  // jne digit
    bytes(c, {0x4D, 0x85, 0xC0});        // test r8, r8
    Label unsigned_done = new_label(labels);
    emit_jcc_label(c, fx, 0x89, unsigned_done);  // jns
    bytes(c, {0x48, 0xFF, 0xCE,     // dec rsi
              0xC6, 0x06, 0x2D});   // mov byte [rsi], '-'
    place_label(c, labels, unsigned_done);
    // rdx = buffer end minus rsi, the byte count. The longest case, INT64_MIN, needs 19 digits, a
    // '-' and a newline, which is 21 bytes and fits in 32.
    bytes(c, {0x48, 0x8D, 0x54, 0x24, 0x20,  // lea rdx, [rsp+32]
              0x48, 0x29, 0xF2,              // sub rdx, rsi
              0xBF, 0x01, 0x00, 0x00, 0x00}); // mov edi, 1
    emit_os_service(c, 1);                    // write
    // Pops in reverse push order so that every saved register, r8 included, gets its value back.
    bytes(c, {0x48, 0x83, 0xC4, 0x20,  // add rsp, 32
              0x41, 0x5B,              // pop r11
              0x41, 0x58,              // pop r8
              0x5F,                    // pop rdi
              0x5E,                    // pop rsi
              0x5A,                    // pop rdx
              0x59,                    // pop rcx
              0x58});                  // pop rax
}

void emit_test_print_data(TestImage& image, int64_t data_offset, int64_t length) {
    ByteBuf& c = image.code.code;
    bytes(c, {0x50, 0x51, 0x52, 0x56, 0x57, 0x41, 0x53});  // push rax, rcx, rdx, rsi, rdi, r11
    emit_lea_data(image, X86_RSI, data_offset);
    // edx takes a 32-bit immediate, so length must fit in 32 bits.
    emit_u8(c, 0xBA), emit_u32(c, length);       // mov edx, length
    bytes(c, {0xBF, 0x01, 0x00, 0x00, 0x00});   // mov edi, 1
    emit_os_service(c, 1);                       // write
    bytes(c, {0x41, 0x5B, 0x5F, 0x5E, 0x5A, 0x59, 0x58});  // pop r11, rdi, rsi, rdx, rcx, rax
}

void emit_test_exit(TestImage& image, int64_t status) {
    ByteBuf& c = image.code.code;
    emit_u8(c, 0xBF), emit_u32(c, status);  // mov edi, status
    emit_os_service(c, 231);                // exit_group
}

void emit_test_exit_rax(TestImage& image) {
    ByteBuf& c = image.code.code;
    bytes(c, {0x48, 0x89, 0xC7});  // mov rdi, rax
    emit_os_service(c, 231);       // exit_group
}

ScratchDir::ScratchDir() {
    // mkdtemp fills in the X's in place. On failure path stays empty, and the destructor then
    // removes nothing.
    char tmpl[] = "/tmp/vesk-rt-XXXXXX";
    if (mkdtemp(tmpl)) path = tmpl;
}

ScratchDir::~ScratchDir() {
    if (!path.empty()) {
        std::error_code ec;
        // The error_code overload keeps a failed removal from throwing out of the destructor.
        std::filesystem::remove_all(path, ec);
    }
}

std::string write_test_image(const TestImage& image, const std::string& dir, const std::string& name) {
    std::string path = dir + "/" + name;
    // The data bytes come from the global data_image, not from the TestImage, so the image must be
    // written before the next new_test_image resets that global.
    write_static_elf(path, image.code, data_image.bytes, image.functions, image.init_words, image.address_words);
    return path;
}

namespace {

std::string read_whole(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

}  // namespace

ProcessResult run_process(const std::string& path, const std::vector<std::string>& args) {
    ProcessResult r;
    r.command = path;
    // command only feeds describe; each argument is wrapped in single quotes.
    for (const std::string& a : args) r.command += " '" + a + "'";
    std::string dir = std::filesystem::path(path).parent_path().string();
    // The output files sit next to the executable, so runs in separate ScratchDirs never share
    // them.
    std::string out_path = dir + "/stdout.txt", err_path = dir + "/stderr.txt";
    pid_t pid = fork();
    // When fork fails, the result keeps status -1 and empty output.
    if (pid < 0) return r;
    if (pid == 0) {
        int in = open("/dev/null", O_RDONLY);
        int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        // 126 marks a failed redirect, kept apart from 127 for a failed execv; execv returns only
        // when it fails.
        if (in < 0 || out < 0 || err < 0) _exit(126);
        dup2(in, 0), dup2(out, 1), dup2(err, 2);
        // A 10-second soft and hard CPU limit makes a looping image end by a signal instead of
        // hanging the test.
        rlimit cpu{10, 10};
        setrlimit(RLIMIT_CPU, &cpu);
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(path.c_str()));
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(path.c_str(), argv.data());
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    if (WIFEXITED(status)) r.status = WEXITSTATUS(status);
    // A signalled child leaves status at -1 and records the signal number.
    if (WIFSIGNALED(status)) r.signal = WTERMSIG(status);
    r.out = read_whole(out_path);
    r.err = read_whole(err_path);
    return r;
}

ProcessResult run_test_image(const TestImage& image, const std::vector<std::string>& args) {
    ScratchDir dir;
    return run_process(write_test_image(image, dir.path), args);
}

std::string objdump_image(const std::string& path) {
    std::string text;
    // 2>&1 merges objdump's own errors into the text, and the path is wrapped in single quotes.
    FILE* p = popen(("objdump -d -M intel '" + path + "' 2>&1").c_str(), "r");
    if (!p) return text;
    char chunk[4096];
    size_t n;
    while ((n = fread(chunk, 1, sizeof chunk, p)) > 0) text.append(chunk, n);
    pclose(p);
    return text;
}

std::vector<std::string> objdump_bad_lines(const std::string& path) {
    std::vector<std::string> bad;
    std::istringstream s(objdump_image(path));
    std::string line;
    bool any_code = false;
    while (std::getline(s, line)) {
        // Without this flag, a failed objdump or an unreadable file would yield no bad lines and
        // pass.
        if (line.find("Disassembly of section .text") != std::string::npos) any_code = true;
        if (line.find("(bad)") != std::string::npos || line.find("(unknown)") != std::string::npos ||
            line.find(".byte") != std::string::npos)
            bad.push_back(line);
    }
    if (!any_code) bad.push_back("objdump shows no .text section");
    return bad;
}

std::vector<std::string> objdump_bad_lines(const TestImage& image, std::string* listing) {
    ScratchDir dir;
    std::string path = write_test_image(image, dir.path);
    // The listing comes from a separate objdump run over the same file.
    if (listing) *listing = objdump_image(path);
    return objdump_bad_lines(path);
}

std::string describe(const ProcessResult& r) {
    return "ran: " + r.command + "\nstatus: " + std::to_string(r.status) +
           (r.signal ? " (signal " + std::to_string(r.signal) + ")" : "") + "\nstdout:\n" + r.out + "\nstderr:\n" +
           r.err + "\n";
}
