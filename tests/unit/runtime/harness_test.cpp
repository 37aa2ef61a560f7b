// The harness itself: an image prints numbers and exits with a status, the
// fatal exit writes its message, and objdump decodes the whole image.
#include <gtest/gtest.h>

#include "codegen/expr/expr.h"
#include "driver/driver.h"
#include "image_harness.h"

namespace {

// The five values cover zero, a negative, a plain positive and both ends of int64. INT64_MIN has
// no positive counterpart, so it tests the print path's unsigned division. The five bytes at
// TRUE_TEXT_OFF come out as "true\n", and exit status 7 shows that the status reaches the parent.
TEST(ImageHarness, PrintsAndExits) {
    TestImage image = new_test_image();
    emit_test_thread_setup(image);
    ByteBuf& c = image.code.code;
    for (int64_t v : {int64_t(0), int64_t(-1), int64_t(42), INT64_MIN, INT64_MAX}) {
        emit_mov_imm64(c, X86_RAX, v);
        emit_test_print_rax(image);
    }
    emit_test_print_data(image, TRUE_TEXT_OFF, 5);
    emit_test_exit(image, 7);
    ProcessResult r = run_test_image(image, {"a", "b"});
    EXPECT_EQ(r.out, "0\n-1\n42\n-9223372036854775808\n9223372036854775807\ntrue\n") << describe(r);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 7);
    EXPECT_EQ(objdump_bad_lines(image), std::vector<std::string>{});
}

TEST(ImageHarness, FatalExit) {
    TestImage image = new_test_image();
    RuntimeMessage m = data_image.messages[int64_t(RuntimeMessageKey::MSG_STACK_OVERFLOW)];
    size_t before = image.code.code.size();
    emit_fatal_exit(image.code.code, image.code.labels, image.code.fixups, m.offset, m.length);
    // The fatal exit sequence takes 36 bytes on the default target, the same count (0x24) that the
    // jump-over test below expects as its Linux displacement.
    EXPECT_EQ(image.code.code.size() - before, 36u);
    ProcessResult r = run_test_image(image);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "veskc: stack overflow\n");
    EXPECT_EQ(r.status, 1);
}

}  // namespace

namespace {

// emit_check_fatal puts the given two-byte conditional jump (0x72) ahead of the exit sequence, and
// its 8-bit displacement is that sequence's length. That is 36 (0x24) on Linux and 42 (0x2A) on
// macOS x86-64. Under TARGET_BARE the first bytes are 0F 82, the near form.
TEST(ImageHarness, CheckFatalJumpsOverTheExit) {
    struct Case {
        int target;  // 0 Linux, 1 macOS x86-64
        int64_t disp, exit_bytes;
    } cases[] = {{0, 0x24, 36}, {1, 0x2A, 42}};
    for (const Case& k : cases) {
        // The returned image is dropped; the call is made for its reset of mode_flags and the
        // global state, so the flag set in one case does not carry into the next.
        new_test_image();
        if (k.target == 1) mode_flags.TARGET_MACOS_X64 = 1;
        CodeBuffer cb;
        emit_check_fatal(cb.code, cb.labels, cb.fixups, 0x72, 0x1300, 10);
        ASSERT_EQ(int64_t(cb.code.size()), 2 + k.exit_bytes) << "target " << k.target;
        EXPECT_EQ(cb.code[0], 0x72);
        EXPECT_EQ(cb.code[1], k.disp);
    }
    new_test_image();
    mode_flags.TARGET_BARE = 1;
    CodeBuffer cb;
    emit_check_fatal(cb.code, cb.labels, cb.fixups, 0x72, 0x1300, 10);
    EXPECT_EQ(cb.code[0], 0x0F);
    EXPECT_EQ(cb.code[1], 0x82) << "bare metal takes the near form";
    // Resets the flags so that later tests do not run with TARGET_BARE set.
    mode_flags = ModeFlags{};
}

}  // namespace
