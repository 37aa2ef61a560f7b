// The allocator run as a real process: block sizes, alignment, distinct
// back-to-back blocks, the registers it keeps, the mapped refill and the
// fatal exit.
#include <gtest/gtest.h>

#include "base/base.h"
#include "memory_support.h"
#include "os/os.h"

namespace {

const char* OOM = "veskc: out of memory or invalid size\n";

TEST(Alloc, BlocksAreAlignedAndBackToBack) {
    TestImage image = start_memory_image();
    ByteBuf& c = image.code.code;
    // For each request: the header's size word, the payload's low four bits,
    // the mark, and the distance from the previous payload (r12).
    emit_heap_word(image, HEAP_CUR_OFF);
    emit_bytes(c, {0x4C, 0x8D, 0x60, 0x10});  // lea r12, [rax+16]: where the first payload goes
    for (int64_t size : {0, 1, 16, 17, 100, 0}) {
        emit_imm(image, X86_RDI, size);
        emit_call(image, runtime_state.labels.alloc);
        emit_bytes(c, {0x48, 0x89, 0xC3});  // mov rbx, rax
        emit_load(image, X86_RBX, -16);
        emit_test_print_rax(image);
        emit_bytes(c, {0x48, 0x89, 0xD8, 0x48, 0x83, 0xE0, 0x0F});  // mov rax, rbx; and rax, 15
        emit_test_print_rax(image);
        emit_load(image, X86_RBX, -8);
        emit_test_print_rax(image);
        emit_bytes(c, {0x48, 0x89, 0xD8, 0x4C, 0x29, 0xE0});  // mov rax, rbx; sub rax, r12
        emit_test_print_rax(image);
        emit_bytes(c, {0x48, 0x89, 0xD8, 0x48, 0x03, 0x43, 0xF0, 0x49, 0x89, 0xC4});  // r12 := rbx + size
    }
    ProcessResult r = finish_memory_image(image);
    // The first payload sits right behind its header; each next one right
    // behind the block before it.
    EXPECT_EQ(r.out,
              "16\n0\n0\n0\n"
              "32\n0\n0\n0\n"
              "32\n0\n0\n0\n"
              "48\n0\n0\n0\n"
              "128\n0\n0\n0\n"
              "16\n0\n0\n0\n")
        << describe(r);
    EXPECT_EQ(r.status, 0) << describe(r);
    EXPECT_EQ(objdump_bad_lines(image), std::vector<std::string>{});
}

TEST(Alloc, KeepsEveryRegisterButRaxAndRcx) {
    // The fast path, then a request that maps a fresh region.
    for (int64_t size : {int64_t(24), int64_t(0x5000000)}) {
        TestImage image = start_memory_image();
        emit_sentinels(image, ALL_BUT_RSP);
        emit_imm(image, X86_RDI, size);
        emit_call_reporting_changes(image, runtime_state.labels.alloc);
        ProcessResult r = finish_memory_image(image);
        ASSERT_EQ(r.status, 0) << describe(r);
        uint32_t changed = uint32_t(std::stoul(r.out));
        EXPECT_EQ(changed & ~(reg_bit(X86_RAX) | reg_bit(X86_RCX)), 0u) << "size " << size << ": " << describe(r);
    }
}

TEST(Alloc, MapsAFreshRegionWhenTheHeapIsFull) {
    TestImage image = start_memory_image();
    ByteBuf& c = image.code.code;
    // A request beyond the 64 MiB first region: the block comes from a new
    // mapping, the epoch advances, and the next block follows it there.
    emit_imm(image, X86_RDI, 0x4000000);
    emit_call(image, runtime_state.labels.alloc);
    emit_bytes(c, {0x48, 0x89, 0xC3});  // mov rbx, rax
    emit_bytes(c, {0xC6, 0x03, 0x01});  // mov byte [rbx], 1: the memory is writable
    emit_heap_word(image, HEAP_EPOCH_OFF);
    emit_test_print_rax(image);
    emit_imm(image, X86_RDI, 8);
    emit_call(image, runtime_state.labels.alloc);
    emit_bytes(c, {0x48, 0x29, 0xD8});  // sub rax, rbx
    emit_test_print_rax(image);
    // The mapping is MAIN_HEAP_MAP_MIN long: what is left behind the two blocks.
    emit_heap_word(image, HEAP_LIMIT_OFF);
    emit_bytes(c, {0x48, 0x89, 0xC2});  // mov rdx, rax
    emit_heap_word(image, HEAP_CUR_OFF);
    emit_bytes(c, {0x48, 0x29, 0xC2, 0x48, 0x89, 0xD0});  // sub rdx, rax; mov rax, rdx
    emit_test_print_rax(image);
    ProcessResult r = finish_memory_image(image);
    EXPECT_EQ(r.out, "1\n" + std::to_string(0x4000000 + 16) + "\n" + std::to_string(0x10000000 - 0x4000010 - 32) + "\n") << describe(r);
    EXPECT_EQ(r.status, 0) << describe(r);
}

TEST(Alloc, InvalidSizesEndTheProgram) {
    for (int64_t size : {int64_t(-1), INT64_MIN, INT64_MAX, int64_t(0x7FFFFFFFFFFFFFF0)}) {
        TestImage image = start_memory_image();
        emit_imm(image, X86_RDI, size);
        emit_call(image, runtime_state.labels.alloc);
        emit_test_print_rax(image);
        ProcessResult r = finish_memory_image(image);
        EXPECT_EQ(r.out, "") << "size " << size << ": " << describe(r);
        EXPECT_EQ(r.err, OOM) << "size " << size;
        EXPECT_EQ(r.status, 1) << "size " << size;
    }
}

}  // namespace

namespace {

TEST(Alloc, EveryTargetFormDecodes) {
    // Bare metal (pc-relative state, serial fatal exit, no mapping refill)
    // and macOS arm64 (the Linux form) images decode completely.
    for (int target = 0; target < 2; target++) {
        TestImage image = new_test_image();
        if (target == 0) mode_flags.TARGET_BARE = 1;
        if (target == 1) mode_flags.TARGET_MACOS_ARM64 = 1;
        create_memory_labels(image);
        // Bare-metal requests call the service routine, which comes first.
        if (target == 0) emit_bare_service_routine(image.code.code, image.code.labels, image.code.fixups);
        emit_test_exit(image, 0);
        emit_memory_routines(image);
        std::string listing;
        EXPECT_EQ(objdump_bad_lines(image, &listing), std::vector<std::string>{}) << "target " << target;
        if (target == 0) {
            EXPECT_NE(listing.find("out    dx,al"), std::string::npos) << "the serial fatal exit";
            EXPECT_NE(listing.find("mov    rdx,QWORD PTR [rip+"), std::string::npos) << "the pc-relative state load";
        }
    }
    mode_flags = ModeFlags{};
}

}  // namespace

namespace {

// strace's record of the system calls an image makes (exit excluded).
std::vector<std::string> traced_calls(const TestImage& image) {
    ScratchDir dir;
    std::string path = write_test_image(image, dir.path);
    ProcessResult r = run_process("/usr/bin/strace", {"-o", dir.path + "/trace", path});
    std::vector<std::string> calls;
    FILE* f = fopen((dir.path + "/trace").c_str(), "r");
    if (!f) return {"no trace: " + describe(r)};
    char line[512];
    while (fgets(line, sizeof line, f)) {
        std::string s(line);
        if (s.rfind("execve", 0) == 0 || s.rfind("exit_group", 0) == 0 || s.rfind("+++", 0) == 0) continue;
        while (!s.empty() && s.back() == '\n') s.pop_back();
        calls.push_back(s);
    }
    fclose(f);
    return calls;
}

TEST(Alloc, OnlyARefillAsksTheSystem) {
    TestImage image = start_memory_image();
    emit_imm(image, X86_RDI, 1000);
    emit_call(image, runtime_state.labels.alloc);
    emit_imm(image, X86_RDI, 0x5000000);
    emit_call(image, runtime_state.labels.alloc);
    emit_test_exit(image, 0);
    emit_memory_routines(image);
    std::vector<std::string> calls = traced_calls(image);
    ASSERT_EQ(calls.size(), 2u) << (calls.empty() ? "" : calls[0]);
    EXPECT_EQ(calls[0].rfind("arch_prctl(ARCH_SET_GS", 0), 0u) << calls[0];
    EXPECT_EQ(calls[1].rfind("mmap(NULL, 268435456, PROT_READ|PROT_WRITE, MAP_PRIVATE|MAP_ANONYMOUS, -1, 0) = 0x", 0), 0u)
        << calls[1];
}

}  // namespace
