// Arena rewinds run as real processes: blocks freed since the mark are
// given back, anything still live, an epoch change or a mark above cur
// keeps the heap as it is; both forms, and the pin.
#include <gtest/gtest.h>

#include "memory_support.h"

namespace {

enum Between { NOTHING, THREE_FREED, ONE_LIVE, PINNED, MAPPED };

// Takes a mark (r12 = cur, r13 = epoch), does `between`, rewinds with the
// given form, then prints cur - mark and the distance of the next block's
// payload from the mark's first payload.
ProcessResult run_rewind(Between between, bool locked) {
    TestImage image = start_memory_image();
    ByteBuf& c = image.code.code;
    RuntimeLabels& l = runtime_state.labels;
    emit_heap_word(image, HEAP_CUR_OFF);
    emit_bytes(c, {0x49, 0x89, 0xC4});  // mov r12, rax
    emit_heap_word(image, HEAP_EPOCH_OFF);
    emit_bytes(c, {0x49, 0x89, 0xC5});  // mov r13, rax
    if (between == THREE_FREED || between == ONE_LIVE) {
        for (int i = 0; i < 3; i++) {
            emit_imm(image, X86_RDI, 24 + 40 * i);
            emit_call(image, l.alloc);
            if (!(between == ONE_LIVE && i == 1)) emit_store_qword(image, X86_RAX, -8, -1);
        }
    }
    if (between == PINNED) {
        emit_imm(image, X86_RDI, 8);
        emit_call(image, l.alloc);
        emit_store_qword(image, X86_RAX, -8, -1);
        emit_call(image, l.arena_pin);
    }
    if (between == MAPPED) {
        emit_imm(image, X86_RDI, 0x4000000);
        emit_call(image, l.alloc);
        emit_store_qword(image, X86_RAX, -8, -1);
    }
    emit_bytes(c, {0x4C, 0x89, 0xE7,    // mov rdi, r12
                   0x4C, 0x89, 0xEE});  // mov rsi, r13
    emit_call(image, locked ? l.arena_rewind_locked : l.arena_rewind);
    emit_heap_word(image, HEAP_CUR_OFF);
    emit_bytes(c, {0x4C, 0x29, 0xE0});  // sub rax, r12
    emit_test_print_rax(image);
    emit_imm(image, X86_RDI, 8);
    emit_call(image, l.alloc);
    emit_bytes(c, {0x4C, 0x29, 0xE0, 0x48, 0x83, 0xE8, 0x10});  // sub rax, r12; sub rax, 16
    emit_test_print_rax(image);
    emit_heap_word(image, HEAP_LOCK_OFF);
    emit_test_print_rax(image);
    emit_test_exit(image, 0);
    emit_memory_routines(image);
    return run_test_image(image);
}

TEST(ArenaRewind, GivesBackOnlyAWholeRunOfFreedBlocks) {
    struct Case {
        Between between;
        const char* name;
        bool rewinds;
        int64_t kept;  // bytes left between the mark and cur when it does not
    } cases[] = {
        {NOTHING, "nothing allocated", true, 0},
        {THREE_FREED, "three freed blocks", true, 0},
        {ONE_LIVE, "one block still live", false, 48 + 80 + 128},
        {PINNED, "pinned", false, 32},
    };
    for (bool locked : {false, true}) {
        for (const Case& k : cases) {
            ProcessResult r = run_rewind(k.between, locked);
            std::string expected = k.rewinds ? "0\n0\n0\n" : std::to_string(k.kept) + "\n" + std::to_string(k.kept) + "\n0\n";
            EXPECT_EQ(r.out, expected) << k.name << (locked ? ", locked form" : ", plain form") << "\n" << describe(r);
        }
    }
}

TEST(ArenaRewind, ANewRegionInvalidatesTheMark) {
    ProcessResult r = run_rewind(MAPPED, false);
    // cur now lies in the fresh mapping, far from the mark: neither value is 0.
    ASSERT_EQ(r.status, 0) << describe(r);
    EXPECT_NE(r.out.substr(0, 2), "0\n") << describe(r);
}

TEST(ArenaRewind, AMarkAboveCurDoesNothing) {
    TestImage image = start_memory_image();
    ByteBuf& c = image.code.code;
    emit_heap_word(image, HEAP_CUR_OFF);
    emit_bytes(c, {0x48, 0x8D, 0xB8, 0x00, 0x01, 0x00, 0x00});  // lea rdi, [rax+0x100]
    emit_heap_word(image, HEAP_EPOCH_OFF);
    emit_bytes(c, {0x48, 0x89, 0xC6});  // mov rsi, rax
    emit_bytes(c, {0x49, 0x89, 0xFC});  // mov r12, rdi
    emit_call(image, runtime_state.labels.arena_rewind);
    emit_heap_word(image, HEAP_CUR_OFF);
    emit_bytes(c, {0x4C, 0x29, 0xE0});  // sub rax, r12
    emit_test_print_rax(image);
    ProcessResult r = finish_memory_image(image);
    EXPECT_EQ(r.out, "-256\n") << describe(r);
}

TEST(ArenaRewind, TheWalkIsBounded) {
    // 8190 freed blocks rewind; 8191 do not.
    for (int64_t blocks : {int64_t(8190), int64_t(8191)}) {
        TestImage image = start_memory_image();
        ByteBuf& c = image.code.code;
        emit_heap_word(image, HEAP_CUR_OFF);
        emit_bytes(c, {0x49, 0x89, 0xC4});  // mov r12, rax
        emit_heap_word(image, HEAP_EPOCH_OFF);
        emit_bytes(c, {0x49, 0x89, 0xC5});  // mov r13, rax
        emit_imm(image, X86_RBX, blocks);
        Label loop = place_new_label(image);
        emit_imm(image, X86_RDI, 0);
        emit_call(image, runtime_state.labels.alloc);
        emit_store_qword(image, X86_RAX, -8, -1);
        emit_bytes(c, {0x48, 0xFF, 0xCB});  // dec rbx
        emit_jcc_label(c, image.code.fixups, 0x85, loop);
        emit_bytes(c, {0x4C, 0x89, 0xE7, 0x4C, 0x89, 0xEE});  // mov rdi, r12; mov rsi, r13
        emit_call(image, runtime_state.labels.arena_rewind);
        emit_heap_word(image, HEAP_CUR_OFF);
        emit_bytes(c, {0x4C, 0x29, 0xE0});  // sub rax, r12
        emit_test_print_rax(image);
        ProcessResult r = finish_memory_image(image);
        EXPECT_EQ(r.out, blocks == 8190 ? "0\n" : std::to_string(16 * blocks) + "\n") << describe(r);
    }
}

TEST(ArenaRewind, KeepsItsRegisters) {
    struct Case {
        bool locked;
        bool pin;
    } cases[] = {{false, false}, {true, false}, {false, true}};
    for (const Case& k : cases) {
        TestImage image = start_memory_image();
        emit_sentinels(image, ALL_BUT_RSP);
        RuntimeLabels& l = runtime_state.labels;
        emit_call_reporting_changes(image, k.pin ? l.arena_pin : k.locked ? l.arena_rewind_locked : l.arena_rewind);
        ProcessResult r = finish_memory_image(image);
        uint32_t allowed = k.pin ? reg_bit(X86_RCX) : reg_bit(X86_RAX) | reg_bit(X86_R10);
        ASSERT_EQ(r.status, 0) << describe(r);
        EXPECT_EQ(uint32_t(std::stoul(r.out)) & ~allowed, 0u) << describe(r);
    }
}

}  // namespace
