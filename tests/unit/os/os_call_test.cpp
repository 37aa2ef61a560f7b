// The OS-call emitter: the bytes of every form, by target, and the Windows
// request made before any service was recorded.
#include <gtest/gtest.h>

#include <string>

#include "codegen/lir/lir.h"
#include "base/base.h"
#include "os/os.h"

namespace {

// Formats bytes as uppercase two-digit hex separated by single spaces, to match the expected
// strings.
std::string hex(const ByteBuf& b) {
    static const char* digits = "0123456789ABCDEF";
    std::string s;
    for (uint8_t v : b) {
        if (!s.empty()) s += ' ';
        s += digits[v >> 4];
        s += digits[v & 15];
    }
    return s;
}

// mode_flags and os_state are globals that the emitters read and write, so both are reset before
// and after each test.
struct OsCall : ::testing::Test {
    void SetUp() override {
        mode_flags = ModeFlags{};
        os_state = OsState{};
    }
    void TearDown() override { SetUp(); }
};

// Each case checks the bytes of the number load and that the number is recorded in
// os_state.os_num. Zero takes a two-byte form. The others take five bytes with the number
// little-endian, as 1011 = 0x3F3 gives F3 03 00 00.
TEST_F(OsCall, NumberLoads) {
    struct Case {
        ServiceNumber n;
        const char* bytes;
    } cases[] = {
        {0, "31 C0"},
        {1011, "B8 F3 03 00 00"},
        {231, "B8 E7 00 00 00"},
        {60, "B8 3C 00 00 00"},
    };
    for (const Case& c : cases) {
        ByteBuf code;
        emit_os_num(code, c.n);
        EXPECT_EQ(hex(code), c.bytes) << "service " << c.n;
        EXPECT_EQ(os_state.os_num, c.n);
    }
}

TEST_F(OsCall, SyscallTargets) {
    // Linux and macOS arm64 get the syscall instruction.
    for (int target = 0; target < 2; target++) {
        mode_flags = ModeFlags{};
        if (target == 1) mode_flags.TARGET_MACOS_ARM64 = 1;
        ByteBuf code;
        emit_os_call(code);
        EXPECT_EQ(hex(code), "0F 05") << "target " << target;
        ByteBuf service;
        emit_os_service(service, 1);
        EXPECT_EQ(hex(service), "B8 01 00 00 00 0F 05") << "target " << target;
    }
}

TEST_F(OsCall, BareRequestsCallTheServiceRoutine) {
    // No syscall on bare metal: a call of the routine, resolved at once.
    mode_flags.TARGET_BARE = 1;
    // 0x40 filler bytes come first, so the routine starts at offset 0x40 and that offset is
    // recorded.
    ByteBuf code(0x40, 0x90);
    std::vector<int64_t> labels;
    std::vector<Fixup> fixups;
    emit_bare_service_routine(code, labels, fixups);
    EXPECT_EQ(os_state.BARE_SERVICE_OFFSET, 0x40);
    // The request starts at 0x200 with a five-byte number load and a five-byte call that ends at
    // 0x20A. The call's displacement is 0x40 − 0x20A = −0x1CA, stored as 36 FE FF FF.
    ByteBuf request(0x200, 0x90);
    emit_os_service(request, 231);
    ASSERT_EQ(request.size(), 0x20Au);
    EXPECT_EQ(hex(ByteBuf(request.begin() + 0x200, request.end())), "B8 E7 00 00 00 E8 36 FE FF FF");
}

TEST_F(OsCall, BareRequestBeforeTheRoutine) {
    mode_flags.TARGET_BARE = 1;
    ByteBuf code;
    // SetUp leaves the routine's offset unset, so the request cannot be resolved and the process
    // exits with status 1.
    EXPECT_EXIT(emit_os_call(code), testing::ExitedWithCode(1),
                "^veskc: internal: a bare-metal OS request before the service routine is written$");
}

TEST_F(OsCall, BareExitAndSerialForms) {
    ByteBuf exit;
    emit_bare_exit_status(exit);
    EXPECT_EQ(hex(exit), "BA F4 00 00 00 EE F4 EB FD");
    // The serial loop: r9/r8 walk the bytes, 0x3FD bit 0x20 gates each one.
    ByteBuf serial;
    std::vector<int64_t> labels;
    std::vector<Fixup> fixups;
    emit_serial_write(serial, labels, fixups);
    // Resolves the loop's jumps, so the bytes below hold their final displacements.
    resolve_fixups(serial, labels, fixups, 0, 0);
    EXPECT_EQ(hex(serial),
              "49 89 F1 49 89 D0 4D 85 C0 0F 84 22 00 00 00 BA FD 03 00 00 EC A8 20 0F 84 F2 FF FF FF "
              "BA F8 03 00 00 41 8A 01 EE 49 FF C1 49 FF C8 E9 D5 FF FF FF");
}

TEST_F(OsCall, SetOsNumEmitsNothing) {
    ByteBuf code;
    // Only records the number; nothing is written to code.
    set_os_num(14);
    EXPECT_TRUE(code.empty());
    EXPECT_EQ(os_state.os_num, 14);
    emit_os_call(code);
    EXPECT_EQ(os_state.os_num, 14) << "a request leaves the number recorded";
}

TEST_F(OsCall, MacosShimCallIsResolvedAtOnce) {
    mode_flags.TARGET_MACOS_X64 = 1;
    // The shim sits at 0x4B, and the call placed at 0x1000 ends at 0x1005. Its displacement is
    // 0x4B − 0x1005 = −0xFBA, stored as 46 F0 FF FF.
    os_state.SYSCALL_SHIM_OFFSET = 0x4B;
    ByteBuf code(0x1000, 0x90);
    emit_os_call(code);
    ASSERT_EQ(code.size(), 0x1005u);
    EXPECT_EQ(hex(ByteBuf(code.begin() + 0x1000, code.end())), "E8 46 F0 FF FF");
}

TEST_F(OsCall, WindowsLoadsNoNumber) {
    mode_flags.TARGET_WINDOWS = 1;
    ByteBuf code;
    // On Windows no bytes are emitted for the number, yet it is still recorded.
    emit_os_num(code, 1);
    EXPECT_TRUE(code.empty());
    EXPECT_EQ(os_state.os_num, 1);
}

TEST_F(OsCall, WindowsRequestWithoutNumber) {
    mode_flags.TARGET_WINDOWS = 1;
    ByteBuf code;
    // After SetUp no number is recorded, so the request fails. Once 289 is recorded, it fails on
    // that service instead.
    EXPECT_EXIT(emit_os_call(code), testing::ExitedWithCode(1),
                "^veskc: windows OS call without os_num: no service to resolve$");
    set_os_num(289);
    EXPECT_EXIT(emit_os_call(code), testing::ExitedWithCode(1),
                "^veskc: windows: OS service 289 is not available on the Windows target yet");
}

TEST_F(OsCall, CapabilityPredicates) {
    // Columns: Linux, bare metal, Windows, macOS x86-64, macOS arm64.
    struct Row {
        const char* name;
        int64_t (*predicate)();
        int64_t answers[5];
    } rows[] = {
        {"target_has_linux_syscalls", target_has_linux_syscalls, {1, 0, 0, 1, 1}},
        {"target_macos64_or_not_windows", target_macos64_or_not_windows, {1, 1, 0, 1, 1}},
        {"target_has_files", target_has_files, {1, 1, 1, 1, 1}},
        {"target_has_read_dir", target_has_read_dir, {1, 1, 1, 1, 1}},
        {"target_has_read_beneath", target_has_read_beneath, {1, 1, 1, 1, 1}},
        {"target_has_threads", target_has_threads, {1, 1, 1, 1, 1}},
        {"target_has_mmio_window", target_has_mmio_window, {1, 1, 0, 0, 1}},
    };
    // Each target index sets at most one flag; index 0 keeps the defaults, which give the Linux
    // column.
    for (int target = 0; target < 5; target++) {
        mode_flags = ModeFlags{};
        if (target == 1) mode_flags.TARGET_BARE = 1;
        if (target == 2) mode_flags.TARGET_WINDOWS = 1;
        if (target == 3) mode_flags.TARGET_MACOS_X64 = 1;
        if (target == 4) mode_flags.TARGET_MACOS_ARM64 = 1;
        for (const Row& r : rows) EXPECT_EQ(r.predicate(), r.answers[target]) << r.name << " on target " << target;
    }
}

}  // namespace
