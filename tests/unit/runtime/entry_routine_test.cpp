// The entry routine as the first code of a real process: the GS base and
// stack limit it installs, the arguments it turns into static strings and
// the argument List, main's result as the exit status through exit_group,
// and the mmio window.
#include <gtest/gtest.h>

#include <fstream>

#include "driver/driver.h"
#include "base/base.h"
#include "io_test_support.h"

namespace {

// An image whose code starts with the entry routine; main prints what the
// entry routine left in the StaticDesk and returns 300.
TestImage entry_image() {
    TestImage image = new_test_image();
    Label main_label = new_label(image.code.labels);
    emit_entry_and_os_shims(image.code.code, image.code.fixups, main_label, image.code.labels);
    place_label(image.code.code, image.code.labels, main_label);
    ByteBuf& c = image.code.code;
    std::vector<Fixup>& fx = image.code.fixups;
    // argc and the List length.
    emit_lea_data(image, X86_RCX, DESK_ARGC_OFF);
    emit_load64(c, X86_RAX, X86_RCX, 0);
    emit_test_print_rax(image);
    emit_lea_data(image, X86_RCX, DESK_ARGS_LIST_OFF);
    emit_load64(c, X86_RAX, X86_RCX, 0);
    emit_test_print_rax(image);
    // 1 when the List's block word is the address of the argv word, 0 when unset.
    Label unset = new_label(image.code.labels);
    emit_lea_data(image, X86_RCX, DESK_ARGS_LIST_OFF - 8);
    emit_load64(c, X86_RAX, X86_RCX, 0);
    emit_code(image, {0x48, 0x85, 0xc0});  // test rax, rax
    emit_jcc_label(c, fx, 0x84, unset);
    emit_lea_data(image, X86_RCX, DESK_ARGV_OFF);
    emit_code(image, {
        0x48, 0x29, 0xc8,  // sub rax, rcx
        0x48, 0xff, 0xc0,  // inc rax
    });
    place_label(c, image.code.labels, unset);
    emit_test_print_rax(image);
    // The strings through the List's element words, as far as they are set.
    for (int64_t i = 0; i < MAX_PROGRAM_ARGS; i++) {
        Label skip = new_label(image.code.labels);
        emit_lea_data(image, X86_RCX, DESK_ARG_PTRS_OFF + 8 * i);
        emit_load64(c, X86_RAX, X86_RCX, 0);
        emit_code(image, {0x48, 0x85, 0xc0});  // test rax, rax
        emit_jcc_label(c, fx, 0x84, skip);
        emit_test_print_string_rax(image);
        place_label(c, image.code.labels, skip);
    }
    // gs:[0] is the main ThreadState (desk offset 0).
    emit_code(image, {0x65, 0x48, 0x8b, 0x04, 0x25, 0x00, 0x00, 0x00, 0x00});  // mov rax, gs:[0]
    emit_lea_data(image, X86_RCX, DESK_STATE_OFF);
    emit_code(image, {0x48, 0x29, 0xc8});  // sub rax, rcx
    emit_test_print_rax(image);
    // gs:[8] lies STACK_LIMIT_GAP below the entry stack (main's rsp + 8).
    emit_code(image, {
        0x48, 0x89, 0xe0,                                      // mov rax, rsp
        0x65, 0x48, 0x2b, 0x04, 0x25, 0x08, 0x00, 0x00, 0x00,  // sub rax, gs:[8]
    });
    emit_test_print_rax(image);
    emit_code(image, {
        0xb8, 0x2c, 0x01, 0x00, 0x00,  // mov eax, 300
        0xc3,                          // ret
    });
    return image;
}

std::string tail_lines() {
    return "0\n" + std::to_string(STACK_LIMIT_GAP - 8) + "\n";
}

TEST(EntryRoutine, ArgumentsBecomeStaticStringsAndTheList) {
    struct Case {
        std::vector<std::string> args;
        std::string expected;
    } cases[] = {
        {{}, "1\n0\n0\n"},
        {{"one", "", "three"}, "4\n3\n1\none\n\nthree\n"},
        {{"a", "bb", "c", "dd", "e", "f"}, "7\n4\n1\na\nbb\nc\ndd\n"},
    };
    for (const Case& k : cases) {
        TestImage image = entry_image();
        ProcessResult r = run_test_image(image, k.args);
        EXPECT_EQ(r.out, k.expected + tail_lines()) << describe(r);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.status, 300 & 0xff) << describe(r);
        EXPECT_EQ(objdump_bad_lines(image), std::vector<std::string>{});
    }
}

TEST(EntryRoutine, ExitsWithMainsResultThroughExitGroup) {
    TestImage image = entry_image();
    ScratchDir dir;
    std::string prog = write_test_image(image, dir.path);
    std::string trace = dir.path + "/trace";
    ProcessResult r = run_process("/usr/bin/strace", {"-f", "-o", trace, prog, "x"});
    EXPECT_EQ(r.status, 44) << describe(r);
    ProcessResult t = run_process("/usr/bin/grep", {"-E", "arch_prctl|exit", trace});
    EXPECT_NE(t.out.find("arch_prctl(ARCH_SET_GS"), std::string::npos) << t.out;
    EXPECT_NE(t.out.find("exit_group(300)"), std::string::npos) << t.out;
    EXPECT_EQ(t.out.find(" exit(300)"), std::string::npos) << t.out;
}

int64_t mmap_min_addr() {
    std::ifstream f("/proc/sys/vm/mmap_min_addr");
    int64_t v = 65536;
    f >> v;
    return v;
}

TEST(EntryRoutine, MmioWindowOrItsFatalExit) {
    program_shape.USES_MMIO = 1;
    TestImage image = entry_image();
    program_shape.USES_MMIO = 0;
    ProcessResult r = run_test_image(image);
    if (mmap_min_addr() > MMIO_WINDOW_BASE) {
        EXPECT_EQ(r.out, "") << describe(r);
        EXPECT_EQ(r.err, "veskc: mmio window unavailable\n");
        EXPECT_EQ(r.status, 1);
    } else {
        EXPECT_EQ(r.out, "1\n0\n0\n" + tail_lines()) << describe(r);
        EXPECT_EQ(r.status, 44);
    }
    EXPECT_EQ(objdump_bad_lines(image), std::vector<std::string>{});
}

TEST(EntryRoutine, OtherTargetsAreRefusedClearly) {
    for (int t = 0; t < 2; t++) {
        EXPECT_EXIT(
            {
                new_test_image();
                if (t == 0) mode_flags.TARGET_WINDOWS = 1;
                if (t == 1) mode_flags.TARGET_MACOS_X64 = 1;
                CodeBuffer cb;
                emit_entry_and_os_shims(cb.code, cb.fixups, 0, cb.labels);
            },
            ::testing::ExitedWithCode(1), "entry routine of this target is not available yet");
    }
    mode_flags = ModeFlags{};
}

}  // namespace
