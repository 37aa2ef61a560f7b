// print_int and die run as real processes: exact output, exit status, the
// registers print_int keeps, and the exit_group that ends the process.
#include <gtest/gtest.h>

#include <cstdlib>

#include "io_test_support.h"

namespace {

TEST(PrintInt, WritesDecimalLines) {
    TestImage image = new_test_image();
    use_runtime(image);
    emit_test_thread_setup(image);
    // INT64_MIN is included because its magnitude has no positive int64 form, so printing it must
    // not start by negating it.
    for (int64_t v : {int64_t(0), int64_t(-1), int64_t(7), int64_t(-10), int64_t(1000000), INT64_MIN, INT64_MAX}) {
        emit_imm(image, X86_RDI, v);
        emit_call(image, runtime_state.labels.print_int);
    }
    emit_test_exit(image, 0);
    emit_runtime(image);
    ProcessResult r = run_test_image(image);
    EXPECT_EQ(r.out, "0\n-1\n7\n-10\n1000000\n-9223372036854775808\n9223372036854775807\n") << describe(r);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(objdump_bad_lines(image), std::vector<std::string>{});
}

TEST(PrintInt, KeepsItsPreservedRegistersAndReturnsTheWriteResult) {
    TestImage image = new_test_image();
    use_runtime(image);
    emit_test_thread_setup(image);
    // Each kept register holds 100 plus its number, for example rbx (3) holds 103 and r10 holds
    // 110, so any change prints a different line.
    const int64_t kept[] = {X86_RBX, X86_R10, X86_R12, X86_R13, X86_R14, X86_R15};
    for (int64_t reg : kept) emit_imm(image, reg, 100 + reg);
    emit_imm(image, X86_RDI, -123);
    emit_call(image, runtime_state.labels.print_int);
    emit_test_print_rax(image);  // bytes written: "-123\n"
    for (int64_t reg : kept) {
        emit_mov_reg(image.code.code, X86_RAX, reg);
        emit_test_print_rax(image);
    }
    emit_test_exit(image, 0);
    emit_runtime(image);
    ProcessResult r = run_test_image(image);
    // The 5 is the byte count of "-123\n". The register lines that follow must still read 100 plus
    // the register number.
    EXPECT_EQ(r.out, "-123\n5\n103\n110\n112\n113\n114\n115\n") << describe(r);
}

TEST(Die, WritesItsStringAndExitsWithStatusOne) {
    struct Case {
        std::string text;
    } cases[] = {{"bye\n"}, {""}, {"no newline"}, {std::string("a\0b", 3)}};
    for (const Case& k : cases) {
        TestImage image = new_test_image();
        use_runtime(image);
        int64_t s = add_static_string(image, k.text);
        emit_test_thread_setup(image);
        emit_lea_data(image, X86_RDI, s);
        emit_call(image, runtime_state.labels.die);
        emit_test_exit(image, 9);  // never reached
        emit_runtime(image);
        ProcessResult r = run_test_image(image);
        EXPECT_EQ(r.out, "") << describe(r);
        EXPECT_EQ(r.err, k.text) << describe(r);
        EXPECT_EQ(r.status, 1) << describe(r);
        EXPECT_EQ(objdump_bad_lines(image), std::vector<std::string>{});
    }
}

TEST(Die, EndsTheProcessWithExitGroup) {
    TestImage image = new_test_image();
    use_runtime(image);
    int64_t s = add_static_string(image, "stop\n");
    emit_test_thread_setup(image);
    emit_lea_data(image, X86_RDI, s);
    emit_call(image, runtime_state.labels.die);
    // No exit follows the call, so a die that returned would run into the routine code.
    emit_runtime(image);
    ScratchDir dir;
    std::string prog = write_test_image(image, dir.path);
    std::string trace = dir.path + "/trace";
    // strace -f follows any threads and writes every system call to the trace file, which is then
    // searched for exit calls.
    ProcessResult r = run_process("/usr/bin/strace", {"-f", "-o", trace, prog});
    EXPECT_EQ(r.status, 1) << describe(r);
    ProcessResult t = run_process("/usr/bin/grep", {"-E", "exit", trace});
    EXPECT_NE(t.out.find("exit_group(1)"), std::string::npos) << t.out;
    // "exit(1)" is not a substring of "exit_group(1)", so this only fails if a plain single-thread
    // exit was made.
    EXPECT_EQ(t.out.find("exit(1)"), std::string::npos) << t.out;
}

}  // namespace
