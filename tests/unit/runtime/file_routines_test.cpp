// The file routines as real processes in a scratch directory: files written
// and read back, the size-0 growth path, modes, partial failures that return
// an errno, and the fatal exits with their exact messages.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/stat.h>

#include "io_test_support.h"

namespace {

const std::string IO_MESSAGE = "veskc: I/O error or file too large\n";
const std::string MODE_MESSAGE = "veskc: open mode must be 'r', 'w' or 'a'\n";

std::string file_text(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// An image with the whole runtime whose code the test writes between
// start() and run().
struct FileProgram {
    TestImage image = new_test_image();
    FileProgram() {
        use_runtime(image);
        emit_test_thread_setup(image);
    }
    int64_t str(const std::string& text) { return add_static_string(image, text); }
    int64_t bytes(const std::string& text) { return add_test_data(ByteBuf(text.begin(), text.end()), 1); }
    int64_t slot(int64_t value) {
        int64_t at = add_test_data_zeros(8);
        image.init_words.push_back({at, value});
        return at;
    }
    void call(Label routine) { emit_call(image, routine); }
    void print_rax() { emit_test_print_rax(image); }
    // rax := 1 when rax >= 0, else rax itself.
    void print_sign_or_error() {
        Label neg = new_label(image.code.labels);
        emit_code(image, {0x48, 0x85, 0xc0});  // test rax, rax
        emit_jcc_label(image.code.code, image.code.fixups, 0x88, neg);
        emit_imm(image, X86_RAX, 1);
        place_label(image.code.code, image.code.labels, neg);
        print_rax();
    }
    void write_file(int64_t path, int64_t data, int64_t count) {
        emit_lea_data(image, X86_RDI, path);
        emit_lea_data(image, X86_RSI, data);
        emit_imm(image, X86_RDX, count);
        call(runtime_state.labels.write_file);
    }
    void read(Label routine, int64_t path) {
        emit_lea_data(image, X86_RDI, path);
        call(routine);
    }
    // rax := descriptor or errno of routine(path, mode), stored in slot.
    void open(Label routine, int64_t path, int64_t mode, int64_t slot_at) {
        emit_lea_data(image, X86_RDI, path);
        emit_lea_data(image, X86_RSI, mode);
        call(routine);
        emit_lea_data(image, X86_RCX, slot_at);
        emit_store64(image.code.code, X86_RAX, X86_RCX, 0);
    }
    void write_all(int64_t slot_at, int64_t data, int64_t count) {
        emit_data_word(image, slot_at);
        emit_mov_reg(image.code.code, X86_RDI, X86_RAX);
        emit_lea_data(image, X86_RSI, data);
        emit_imm(image, X86_RDX, count);
        call(runtime_state.labels.file_write_all);
    }
    void close(Label routine, int64_t slot_at) {
        emit_lea_data(image, X86_RDI, slot_at);
        call(routine);
    }
    ProcessResult run() {
        emit_test_exit(image, 0);
        emit_runtime(image);
        EXPECT_EQ(objdump_bad_lines(image), std::vector<std::string>{});
        return run_test_image(image);
    }
};

// With rax = a string from read_file: text, length, share count and size of
// its buffer.
void show_read_string(FileProgram& p) {
    emit_test_print_string_rax(p.image);
    emit_code(p.image, {0x49, 0x89, 0xc4});  // mov r12, rax
    emit_load(p.image, X86_R12, STRING_LENGTH_OFF);
    p.print_rax();
    emit_code(p.image, {0x49, 0x8b, 0x4c, 0x24, 0x10});  // mov rcx, [r12+16]   backing
    emit_load(p.image, X86_RCX, BLOCK_MARK_OFF);
    p.print_rax();
    emit_load(p.image, X86_RCX, BLOCK_SIZE_OFF);
    p.print_rax();
}

TEST(FileRoutines, WrittenFilesReadBack) {
    ScratchDir dir;
    std::string big(10000, 'x');
    for (size_t i = 0; i < big.size(); i += 100) big[i] = '\n';
    FileProgram p;
    int64_t a = p.str(dir.path + "/a.txt"), empty = p.str(dir.path + "/empty"), large = p.str(dir.path + "/big");
    p.write_file(a, p.bytes("hello\nworld"), 11);
    p.print_rax();
    p.write_file(empty, p.bytes("unused"), 0);
    p.write_file(large, p.bytes(big), int64_t(big.size()));
    p.read(runtime_state.labels.read_file, a);
    show_read_string(p);
    p.read(runtime_state.labels.read_file, empty);
    show_read_string(p);  // a size of 0 starts with a 4096-byte buffer
    p.read(runtime_state.labels.read_file_result, large);
    emit_load(p.image, X86_RAX, STRING_LENGTH_OFF);
    p.print_rax();
    ProcessResult r = p.run();
    EXPECT_EQ(r.out, "0\nhello\nworld\n11\n1\n32\n\n0\n1\n4112\n10000\n") << describe(r);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(file_text(dir.path + "/a.txt"), "hello\nworld");
    EXPECT_EQ(file_text(dir.path + "/empty"), "");
    EXPECT_EQ(file_text(dir.path + "/big"), big);
    struct stat st {};
    ASSERT_EQ(stat((dir.path + "/a.txt").c_str(), &st), 0);
    mode_t mask = umask(0);
    umask(mask);
    EXPECT_EQ(st.st_mode & 0777, 0644u & ~mask);
}

// Linux reports size 0 for /proc files: the buffer grows from 4096 by
// doubling, copying what was read, until the whole text is in.
TEST(FileRoutines, ProcFileGrowsItsBuffer) {
    FileProgram p;
    int64_t smaps = p.str("/proc/self/smaps");
    p.read(runtime_state.labels.read_file, smaps);
    emit_test_print_string_rax(p.image);
    ProcessResult r = p.run();
    EXPECT_EQ(r.status, 0) << describe(r);
    EXPECT_GT(r.out.size(), size_t(4096) + 1) << "expected more than one buffer's worth";
    EXPECT_NE(r.out.find("Rss:"), std::string::npos);
    EXPECT_EQ(r.out.back(), '\n');
    // The text ends with a whole last line: nothing was lost at a doubling.
    EXPECT_NE(r.out.rfind("VmFlags:"), std::string::npos);
}

TEST(FileRoutines, ReadFileResultReturnsTheErrno) {
    ScratchDir dir;
    FileProgram p;
    p.read(runtime_state.labels.read_file_result, p.str(dir.path + "/missing"));
    p.print_rax();
    p.read(runtime_state.labels.read_file_result, p.str(dir.path));  // open works, read fails
    p.print_rax();
    ProcessResult r = p.run();
    EXPECT_EQ(r.out, "-2\n-21\n") << describe(r);
    EXPECT_EQ(r.status, 0);
}

TEST(FileRoutines, FailuresEndTheProgram) {
    ScratchDir dir;
    struct Case {
        const char* what;
        int kind;  // 0 read_file, 1 write_file, 2 file_open_or_die
        std::string path;
    } cases[] = {
        {"read of a missing file", 0, dir.path + "/missing"},
        {"read of a directory", 0, dir.path},
        {"write into a missing directory", 1, dir.path + "/no/such"},
        {"write over a directory", 1, dir.path},
        {"open of a missing file", 2, dir.path + "/missing"},
    };
    for (const Case& k : cases) {
        FileProgram p;
        int64_t path = p.str(k.path);
        if (k.kind == 0) p.read(runtime_state.labels.read_file, path);
        if (k.kind == 1) p.write_file(path, p.bytes("x"), 1);
        if (k.kind == 2) p.open(runtime_state.labels.file_open_or_die, path, p.str("r"), p.slot(-1));
        p.print_rax();
        ProcessResult r = p.run();
        EXPECT_EQ(r.out, "") << k.what << "\n" << describe(r);
        EXPECT_EQ(r.err, IO_MESSAGE) << k.what;
        EXPECT_EQ(r.status, 1) << k.what;
    }
}

TEST(FileRoutines, OpenModesByTheirFirstByte) {
    ScratchDir dir;
    FileProgram p;
    int64_t path = p.str(dir.path + "/f"), slot = p.slot(-1);
    struct Step {
        const char* mode;
        std::string data;
    } steps[] = {{"w", "abc"}, {"a", "de"}, {"append", "f"}, {"rb", ""}, {"w+", "g"}, {"a", "h"}};
    for (const Step& s : steps) {
        p.open(runtime_state.labels.file_open, path, p.str(s.mode), slot);
        p.print_sign_or_error();
        if (!s.data.empty()) p.write_all(slot, p.bytes(s.data), int64_t(s.data.size()));
        p.close(runtime_state.labels.file_close, slot);
        p.print_rax();
    }
    p.read(runtime_state.labels.read_file, path);
    emit_test_print_string_rax(p.image);
    p.open(runtime_state.labels.file_open, p.str(dir.path + "/missing"), p.str("r"), slot);
    p.print_rax();
    p.open(runtime_state.labels.file_open_or_die, path, p.str("r"), slot);
    p.print_sign_or_error();
    ProcessResult r = p.run();
    EXPECT_EQ(r.out, "1\n0\n1\n0\n1\n0\n1\n0\n1\n0\n1\n0\ngh\n-2\n1\n") << describe(r);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(file_text(dir.path + "/f"), "gh");
}

TEST(FileRoutines, BadModesEndTheProgram) {
    ScratchDir dir;
    for (const char* mode : {"x", "", "W", "+"}) {
        FileProgram p;
        p.open(runtime_state.labels.file_open, p.str(dir.path + "/f"), p.str(mode), p.slot(-1));
        p.print_rax();
        ProcessResult r = p.run();
        EXPECT_EQ(r.out, "") << "mode '" << mode << "'\n" << describe(r);
        EXPECT_EQ(r.err, MODE_MESSAGE) << "mode '" << mode << "'";
        EXPECT_EQ(r.status, 1);
        EXPECT_FALSE(std::filesystem::exists(dir.path + "/f"));
    }
}

// file_write_all with nothing to write makes no request at all, so even a
// bad descriptor passes; with bytes to write the bad descriptor is fatal.
TEST(FileRoutines, WriteAllOfNothingMakesNoRequest) {
    for (int64_t count : {0, 3}) {
        FileProgram p;
        p.write_all(p.slot(-1), p.bytes("abc"), count);
        p.print_rax();
        ProcessResult r = p.run();
        if (count == 0) {
            EXPECT_EQ(r.status, 0) << describe(r);
            EXPECT_EQ(r.err, "");
        } else {
            EXPECT_EQ(r.out, "") << describe(r);
            EXPECT_EQ(r.err, IO_MESSAGE);
            EXPECT_EQ(r.status, 1);
        }
    }
}

// file_close: a closed slot gives 0 and changes nothing; an open one gives
// back its live byte and reads closed before the close is tried, whatever the
// close returns.
TEST(FileRoutines, CloseGivesBackTheSlotAndItsLiveByte) {
    ScratchDir dir;
    FileProgram p;
    int64_t slot = p.slot(-1), bad = p.slot(999);
    auto show = [&](int64_t s) {
        emit_data_word(p.image, s);
        p.print_rax();
        emit_heap_word(p.image, HEAP_LIVE_OFF);
        p.print_rax();
    };
    p.close(runtime_state.labels.file_close, slot);
    p.print_rax();
    show(slot);
    p.open(runtime_state.labels.file_open, p.str(dir.path + "/c"), p.str("w"), slot);
    emit_imm(p.image, X86_RDI, 2);  // the handle's live byte and one more
    p.call(runtime_state.labels.mem_account);
    p.close(runtime_state.labels.file_close_or_die, slot);
    p.print_rax();
    show(slot);
    p.close(runtime_state.labels.file_close, bad);
    p.print_rax();
    show(bad);
    p.close(runtime_state.labels.file_close_or_die, bad);  // already -1: nothing to do
    p.print_rax();
    ProcessResult r = p.run();
    EXPECT_EQ(r.out, "0\n-1\n0\n0\n-1\n1\n-9\n-1\n0\n0\n") << describe(r);
    EXPECT_EQ(r.status, 0);
}

TEST(FileRoutines, CloseOrDieOfABadDescriptorEndsTheProgram) {
    FileProgram p;
    p.close(runtime_state.labels.file_close_or_die, p.slot(999));
    p.print_rax();
    ProcessResult r = p.run();
    EXPECT_EQ(r.out, "") << describe(r);
    EXPECT_EQ(r.err, IO_MESSAGE);
    EXPECT_EQ(r.status, 1);
}

}  // namespace
