// The thread-state and stack-limit snippets: their bytes on every target,
// and a real process whose recursion ends with the stack-overflow message.
#include <gtest/gtest.h>

#include "codegen/expr/expr.h"
#include "driver/driver.h"
#include "memory_support.h"

namespace {

// One expected snippet: the target name, the register number it loads or compares, and the exact
// bytes it should produce.
struct SnippetCase {
    const char* target;
    int64_t reg;
    ByteBuf bytes;
};

// Starts from a cleared ModeFlags and sets at most one target bit. "linux" sets none, so it gets
// the default encoding.
void set_target(const std::string& t) {
    mode_flags = ModeFlags{};
    if (t == "windows") mode_flags.TARGET_WINDOWS = 1;
    if (t == "bare") mode_flags.TARGET_BARE = 1;
    if (t == "macos-x86-64") mode_flags.TARGET_MACOS_X64 = 1;
    if (t == "macos-arm64") mode_flags.TARGET_MACOS_ARM64 = 1;
}

TEST(ThreadStateSnippet, LoadBytesByTarget) {
    new_test_image();
    // This puts the state getter at offset 0. The macos-x86-64 calls below branch back to that
    // offset.
    runtime_state.STATE_GETTER_OFFSET = 0;
    const SnippetCase cases[] = {
        {"linux", X86_RDX, {0x65, 0x48, 0x8B, 0x14, 0x25, 0, 0, 0, 0}},
        {"linux", X86_R8, {0x65, 0x4C, 0x8B, 0x04, 0x25, 0, 0, 0, 0}},
        {"linux", X86_R11, {0x65, 0x4C, 0x8B, 0x1C, 0x25, 0, 0, 0, 0}},
        {"macos-arm64", X86_RAX, {0x65, 0x48, 0x8B, 0x04, 0x25, 0, 0, 0, 0}},
        {"windows", X86_RBX, {0x65, 0x48, 0x8B, 0x1C, 0x25, 0x28, 0, 0, 0}},
        {"bare", X86_RDI, {0x48, 0x8B, 0x3D, 0, 0, 0, 0}},
        // The getter sits at offset 0; these snippets start at 0x100.
        {"macos-x86-64", X86_RAX, {0xE8, 0xFB, 0xFE, 0xFF, 0xFF}},
        {"macos-x86-64", X86_RDX, {0x50, 0xE8, 0xFA, 0xFE, 0xFF, 0xFF, 0x48, 0x89, 0xC2, 0x58}},
        {"macos-x86-64", X86_R8, {0x50, 0xE8, 0xFA, 0xFE, 0xFF, 0xFF, 0x49, 0x89, 0xC0, 0x58}},
    };
    for (const SnippetCase& k : cases) {
        set_target(k.target);
        // A prefix of 0x100 filler bytes comes before the snippet. It is sliced off before the
        // comparison, so only the snippet's own bytes are checked.
        ByteBuf code(0x100, 0x90);
        std::vector<Fixup> fixups;
        emit_load_thread_state_reg(code, fixups, k.reg);
        EXPECT_EQ(ByteBuf(code.begin() + 0x100, code.end()), k.bytes) << k.target << " register " << k.reg;
        // Only the bare target loads through a data-relative address. It leaves one fixup, three
        // bytes into the snippet at 0x103, that points at DESK_GS_OFF. The other targets leave
        // none.
        if (std::string(k.target) == "bare") {
            ASSERT_EQ(fixups.size(), 1u);
            EXPECT_EQ(fixups[0].kind, FIXUP_DATA_REL32);
            EXPECT_EQ(fixups[0].position, 0x103);
            EXPECT_EQ(fixups[0].target, DESK_GS_OFF);
        } else {
            EXPECT_TRUE(fixups.empty()) << k.target;
        }
    }
    // The target flags are global. Clearing them keeps this target choice from leaking into later
    // tests.
    mode_flags = ModeFlags{};
}

TEST(ThreadStateSnippet, StackLimitCompareBytesByTarget) {
    const SnippetCase cases[] = {
        {"linux", X86_R15, {0x65, 0x4C, 0x3B, 0x3C, 0x25, 0x08, 0, 0, 0}},
        {"linux", X86_RAX, {0x65, 0x48, 0x3B, 0x04, 0x25, 0x08, 0, 0, 0}},
        {"linux", X86_RBX, {0x65, 0x48, 0x3B, 0x04, 0x25, 0x08, 0, 0, 0}},  // any other number compares rax
        {"bare", X86_R15, {0x65, 0x4C, 0x3B, 0x3C, 0x25, 0x08, 0, 0, 0}},
        {"macos-arm64", X86_RAX, {0x65, 0x48, 0x3B, 0x04, 0x25, 0x08, 0, 0, 0}},
        {"windows", X86_R15, {0x65, 0x4C, 0x3B, 0x3C, 0x25, 0x10, 0, 0, 0}},
        {"windows", X86_RAX, {0x65, 0x48, 0x3B, 0x04, 0x25, 0x10, 0, 0, 0}},
        {"macos-x86-64", X86_R15, {0x4C, 0x3B, 0x3D, 0, 0, 0, 0}},
        {"macos-x86-64", X86_RAX, {0x48, 0x3B, 0x05, 0, 0, 0, 0}},
    };
    // Here the buffer starts empty, so the whole output is compared.
    for (const SnippetCase& k : cases) {
        set_target(k.target);
        ByteBuf code;
        std::vector<Fixup> fixups;
        emit_stack_limit_compare(code, k.reg, fixups);
        EXPECT_EQ(code, k.bytes) << k.target << " register " << k.reg;
        // macos-x86-64 reads the limit from memory at DESK_GS_OFF + 8 through a fixup. The other
        // targets read it from the segment-based slot that their bytes encode.
        if (std::string(k.target) == "macos-x86-64") {
            ASSERT_EQ(fixups.size(), 1u);
            EXPECT_EQ(fixups[0].target, DESK_GS_OFF + 8);
        }
    }
    mode_flags = ModeFlags{};
}

TEST(ThreadStateSnippet, HeapLockRegisterNeedsNoSib) {
    ByteBuf code;
    std::vector<int64_t> labels;
    std::vector<Fixup> fixups;
    emit_spin_lock(code, labels, fixups, X86_R8);
    // Only the first nine bytes of the lock are compared. The spin loop that follows uses labels
    // and fixups and is not checked.
    EXPECT_EQ(ByteBuf(code.begin(), code.begin() + 9), (ByteBuf{0xB9, 1, 0, 0, 0, 0x49, 0x87, 0x48, 0x28}));
    ByteBuf unlock;
    emit_spin_unlock(unlock, X86_RDX);
    EXPECT_EQ(unlock, (ByteBuf{0x48, 0xC7, 0x42, 0x28, 0, 0, 0, 0}));
    // R12 as the base register would need a SIB byte, so emitting the lock ends the compiler with
    // this internal message.
    EXPECT_EXIT(emit_spin_lock(code, labels, fixups, X86_R12), testing::ExitedWithCode(1),
                "^veskc: internal: a heap lock register needs a SIB byte$");
    // Unlock through RSP is also fatal. The empty pattern checks only the exit code, not the
    // message.
    EXPECT_EXIT(emit_spin_unlock(code, X86_RSP), testing::ExitedWithCode(1), "");
}

// A function that recurses with 0x200-byte frames and checks the limit on
// entry the way generated prologues do, with r15 or with rax.
ProcessResult run_recursion(int64_t reg) {
    // f never returns, so the exit after the first call is reached only if the stack check fails
    // to stop the recursion.
    TestImage image = new_test_image();
    emit_test_thread_setup(image);
    ByteBuf& c = image.code.code;
    std::vector<Fixup>& fx = image.code.fixups;
    Label f = new_label(image.code.labels);
    emit_call(image, f);
    emit_test_exit(image, 0);
    place_label(c, image.code.labels, f);
    if (reg == X86_R15)
        emit_bytes(c, {0x49, 0x89, 0xE7,                          // mov r15, rsp
                       0x49, 0x81, 0xEF, 0x00, 0x02, 0x00, 0x00}); // sub r15, 0x200
    else
        emit_bytes(c, {0x48, 0x89, 0xE0,                          // mov rax, rsp
                       0x48, 0x8D, 0x80, 0x00, 0xFF, 0xFF, 0xFF}); // lea rax, [rax-0x100]
    // The value checked is below rsp: 0x200 below with r15, or 0x100 below with rax. The check
    // therefore fails before rsp itself reaches the limit.
    emit_stack_limit_compare(c, reg, fx);
    Label ok = new_label(image.code.labels);
    // An unsigned comparison against the limit: at or above it continues, below it falls through
    // to the fatal stack-overflow exit.
    emit_jcc_label(c, fx, 0x83, ok);  // jae ok
    RuntimeMessage m = runtime_message(RuntimeMessageKey::MSG_STACK_OVERFLOW);
    emit_fatal_exit(c, image.code.labels, fx, m.offset, m.length);
    place_label(c, image.code.labels, ok);
    // Each level grows the stack by 0x200 plus the 8-byte return address, so the checked value
    // eventually drops under the limit.
    emit_bytes(c, {0x48, 0x81, 0xEC, 0x00, 0x02, 0x00, 0x00});  // sub rsp, 0x200
    emit_call(image, f);
    return run_test_image(image);
}

// The run must end through the runtime's message with status 1, not by a signal. That is why
// signal is expected to be 0 and nothing is printed to out.
TEST(ThreadStateSnippet, RecursionEndsWithTheStackOverflowMessage) {
    for (int64_t reg : {X86_R15, X86_RAX}) {
        ProcessResult r = run_recursion(reg);
        EXPECT_EQ(r.out, "") << describe(r);
        EXPECT_EQ(r.err, "veskc: stack overflow\n") << describe(r);
        EXPECT_EQ(r.status, 1) << describe(r);
        EXPECT_EQ(r.signal, 0) << describe(r);
    }
}

}  // namespace
