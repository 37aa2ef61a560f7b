// Live and peak figures and freeing by kind, run as real processes.
#include <gtest/gtest.h>

#include "memory_support.h"

namespace {

void print_live_and_peak(TestImage& image) {
    emit_heap_word(image, HEAP_LIVE_OFF);
    emit_test_print_rax(image);
    emit_heap_word(image, HEAP_PEAK_OFF);
    emit_test_print_rax(image);
}

TEST(Accounting, LiveAndPeakRiseAndFall) {
    TestImage image = start_memory_image();
    for (int64_t delta : {100, 50, -120, -1000, 7}) {
        emit_imm(image, X86_RDI, delta);
        emit_call(image, runtime_state.labels.mem_account);
        print_live_and_peak(image);
    }
    ProcessResult r = finish_memory_image(image);
    EXPECT_EQ(r.out, "100\n100\n150\n150\n30\n150\n0\n150\n7\n150\n") << describe(r);
    EXPECT_EQ(objdump_bad_lines(image), std::vector<std::string>{});
}

TEST(Accounting, MemAccountKeepsItsRegisters) {
    TestImage image = start_memory_image();
    emit_sentinels(image, ALL_BUT_RSP);
    emit_imm(image, X86_RDI, 5);
    emit_call_reporting_changes(image, runtime_state.labels.mem_account);
    ProcessResult r = finish_memory_image(image);
    ASSERT_EQ(r.status, 0) << describe(r);
    EXPECT_EQ(uint32_t(std::stoul(r.out)) & ~reg_bit(X86_RCX), 0u) << describe(r);
}

// A slot pair in the data image: the value word at A, the data word at A - 8.
struct Slot {
    int64_t a = 0;
};

Slot add_slot(int64_t value, int64_t data_word) {
    ByteBuf b;
    put_u64le(b, uint64_t(data_word));
    put_u64le(b, uint64_t(value));
    return Slot{add_test_data(b) + 8};
}

TEST(Accounting, SizesByKind) {
    // account_object adds the kind's size; free_by_kind of the same value
    // marks the block freed and takes the size off again.
    struct Case {
        const char* what;
        int64_t kind;
        int64_t value;      // the slot word (the Map count for kind 4)
        bool with_block;    // a heap block in the data word (kind 4: the Map block)
        int64_t size;
    } cases[] = {
        {"bytes of 5", OBJECT_BYTES, 5, true, 5},
        {"byte block of 9", OBJECT_BYTE_BLOCK, 9, true, 9},
        {"Buf of 3", OBJECT_BUF, 3, true, 19},
        {"Buf without a block", OBJECT_BUF, 0, false, 16},
        {"List of 3", OBJECT_LIST, 3, true, 40},
        {"List without a block", OBJECT_LIST, 0, false, 16},
        {"Map of 2", OBJECT_MAP, 2, true, 48},
    };
    for (const Case& k : cases) {
        TestImage image = start_memory_image();
        ByteBuf& c = image.code.code;
        Slot s = add_slot(k.value, 0);
        // rbx := the block's payload (0 for none); fill the slot.
        emit_imm(image, X86_RBX, 0);
        if (k.with_block) {
            emit_imm(image, X86_RDI, k.kind == OBJECT_MAP ? MAP_BLOCK_BYTES : 64);
            emit_call(image, runtime_state.labels.alloc);
            emit_bytes(c, {0x48, 0x89, 0xC3});  // mov rbx, rax
        }
        emit_lea_data(image, X86_RDI, s.a);
        if (k.kind == OBJECT_MAP) {
            emit_lea(c, X86_RAX, X86_RBX, MAP_M_FROM_BLOCK);
            emit_store64(c, X86_RAX, X86_RDI, 0);  // the slot holds M
            emit_imm(image, X86_RCX, k.value);
            emit_store64(c, X86_RCX, X86_RAX, 0);  // count
        } else {
            emit_store64(c, X86_RBX, X86_RDI, -8);
        }
        emit_mov_imm32(c, X86_RSI, k.kind);
        emit_call(image, runtime_state.labels.account_object);
        emit_test_print_rax(image);
        print_live_and_peak(image);
        emit_lea_data(image, X86_RDI, s.a);
        emit_mov_imm32(c, X86_RSI, k.kind);
        emit_call(image, runtime_state.labels.free_by_kind);
        emit_test_print_rax(image);
        print_live_and_peak(image);
        if (k.with_block) {
            emit_load(image, X86_RBX, -8);  // the block's mark
            emit_test_print_rax(image);
        }
        ProcessResult r = finish_memory_image(image);
        std::string n = std::to_string(k.size);
        std::string expected = n + "\n" + n + "\n" + n + "\n-" + n + "\n0\n" + n + "\n" + (k.with_block ? "-1\n" : "");
        EXPECT_EQ(r.out, expected) << k.what << "\n" << describe(r);
    }
}

TEST(Accounting, AFileCountsOneAndIsClosedThroughFileClose) {
    TestImage image = start_memory_image();
    Slot s = add_slot(3, 0);
    emit_lea_data(image, X86_RDI, s.a);
    emit_mov_imm32(image.code.code, X86_RSI, OBJECT_FILE);
    emit_call(image, runtime_state.labels.account_object);
    emit_test_print_rax(image);
    emit_lea_data(image, X86_RDI, s.a);
    emit_mov_imm32(image.code.code, X86_RSI, OBJECT_FILE);
    emit_call(image, runtime_state.labels.free_by_kind);  // the stand-in ends with 55
    ProcessResult r = finish_memory_image(image);
    EXPECT_EQ(r.out, "1\n") << describe(r);
    EXPECT_EQ(r.status, 55) << describe(r);
}

}  // namespace
