// List and Buf storage routines run as real processes: pushes, growth,
// copies, byte appends and the registers each keeps.
#include <gtest/gtest.h>

#include "memory_support.h"
#include "os/os.h"

namespace {

// A two-word sequence value in the data image; returns A (the length word).
int64_t add_sequence() { return add_test_data_zeros(16) + 8; }

// push(value) through list_push_slot for an 8-byte element.
void emit_push_int(TestImage& image, int64_t slot, int64_t value) {
    emit_lea_data(image, X86_RDI, slot);
    emit_imm(image, X86_RSI, 8);
    emit_call(image, runtime_state.labels.list_push_slot);
    emit_imm(image, X86_RCX, value);
    emit_store64(image.code.code, X86_RCX, X86_RAX, 0);
}

// rbx := the data block of slot.
void emit_block_of(TestImage& image, int64_t slot) {
    emit_data_word(image, slot + LIST_DATA_OFF);
    emit_bytes(image.code.code, {0x48, 0x89, 0xC3});  // mov rbx, rax
}

// Prints length, capacity and the sum of the 8-byte elements.
void print_int_list(TestImage& image, int64_t slot) {
    ByteBuf& c = image.code.code;
    emit_data_word(image, slot);
    emit_test_print_rax(image);
    emit_block_of(image, slot);
    emit_load(image, X86_RBX, 0);
    emit_test_print_rax(image);
    emit_data_word(image, slot);
    emit_bytes(c, {0x48, 0x89, 0xC1,   // mov rcx, rax: length
                   0x31, 0xC0});       // xor eax, eax
    Label loop = place_new_label(image);
    Label done = new_label(image.code.labels);
    emit_bytes(c, {0x48, 0x85, 0xC9});  // test rcx, rcx
    emit_jcc_label(c, image.code.fixups, 0x84, done);
    emit_bytes(c, {0x48, 0x03, 0x04, 0xCB,  // add rax, [rbx+rcx*8] (element rcx - 1)
                   0x48, 0xFF, 0xC9});      // dec rcx
    emit_jmp_label(c, image.code.fixups, loop);
    place_label(c, image.code.labels, done);
    emit_test_print_rax(image);
}

TEST(ListRoutines, PushGrowAndCopy) {
    TestImage image = start_memory_image();
    ByteBuf& c = image.code.code;
    int64_t xs = add_sequence(), ys = add_sequence();
    emit_push_int(image, xs, 10);
    print_int_list(image, xs);  // 1, capacity 8
    emit_block_of(image, xs);
    emit_bytes(c, {0x49, 0x89, 0xDC});  // mov r12, rbx: the first block
    for (int64_t i = 2; i <= 9; i++) emit_push_int(image, xs, 10 * i);
    print_int_list(image, xs);  // 9, capacity 16, sum 450
    emit_load(image, X86_R12, -8);  // the old block stays live
    emit_test_print_rax(image);
    emit_load(image, X86_R12, 0);   // and untouched
    emit_test_print_rax(image);
    // The copy: exactly its length, then doubling from there.
    emit_lea_data(image, X86_RDI, ys);
    emit_lea_data(image, X86_RSI, xs);
    emit_imm(image, X86_RDX, 8);
    emit_call(image, runtime_state.labels.list_copy);
    print_int_list(image, ys);  // 9, capacity 9, sum 450
    emit_push_int(image, ys, 1000);
    print_int_list(image, ys);  // 10, capacity 18, sum 1450
    print_int_list(image, xs);  // the source is unchanged
    ProcessResult r = finish_memory_image(image);
    EXPECT_EQ(r.out, "1\n8\n10\n9\n16\n450\n0\n8\n9\n9\n450\n10\n18\n1450\n9\n16\n450\n") << describe(r);
    EXPECT_EQ(objdump_bad_lines(image), std::vector<std::string>{});
}

TEST(ListRoutines, CopyOfAnEmptySequenceHasNoBlock) {
    TestImage image = start_memory_image();
    int64_t xs = add_sequence(), ys = add_sequence();
    emit_push_int(image, xs, 1);
    emit_lea_data(image, X86_RDI, xs);
    emit_store_qword(image, X86_RDI, 0, 0);  // length 0, block kept (as after a pop)
    emit_lea_data(image, X86_RDI, ys);
    emit_store_qword(image, X86_RDI, -8, 0x1234);  // a stale block word
    emit_lea_data(image, X86_RSI, xs);
    emit_imm(image, X86_RDX, 8);
    emit_call(image, runtime_state.labels.list_copy);
    emit_data_word(image, ys);
    emit_test_print_rax(image);
    emit_data_word(image, ys + LIST_DATA_OFF);
    emit_test_print_rax(image);
    ProcessResult r = finish_memory_image(image);
    EXPECT_EQ(r.out, "0\n0\n") << describe(r);
}

TEST(ListRoutines, StructElements) {
    // 24-byte elements: each new slot 24 bytes above the last; growth copies
    // all their bytes.
    TestImage image = start_memory_image();
    ByteBuf& c = image.code.code;
    int64_t xs = add_sequence();
    for (int64_t i = 0; i < 10; i++) {
        emit_lea_data(image, X86_RDI, xs);
        emit_imm(image, X86_RSI, 24);
        emit_call(image, runtime_state.labels.list_push_slot);
        emit_imm(image, X86_RCX, i);
        emit_store64(c, X86_RCX, X86_RAX, 16);  // last word of the element
        emit_bytes(c, {0x49, 0x89, 0xC4});      // mov r12, rax
        emit_block_of(image, xs);
        emit_bytes(c, {0x4C, 0x89, 0xE0,        // mov rax, r12
                       0x48, 0x29, 0xD8});      // sub rax, rbx
        emit_test_print_rax(image);
    }
    emit_block_of(image, xs);
    emit_load(image, X86_RBX, 8 + 24 * 7 + 16);  // element 7 survived the growth
    emit_test_print_rax(image);
    ProcessResult r = finish_memory_image(image);
    std::string expected;
    for (int64_t i = 0; i < 10; i++) expected += std::to_string(8 + 24 * i) + "\n";
    EXPECT_EQ(r.out, expected + "7\n") << describe(r);
}

TEST(ListRoutines, BufAppendBytes) {
    TestImage image = start_memory_image();
    ByteBuf& c = image.code.code;
    int64_t buf = add_sequence();
    std::vector<int64_t> objects;
    for (const std::string& text : {std::string("hello, "), std::string(""), std::string("appended world\n")}) {
        int64_t at = add_test_data(ByteBuf(text.begin(), text.end()), 1);
        int64_t o = add_test_data_zeros(STRING_OBJECT_BYTES);
        image.address_words.push_back({o + STRING_DATA_OFF, at});
        image.init_words.push_back({o + STRING_LENGTH_OFF, int64_t(text.size())});
        objects.push_back(o);
    }
    for (int64_t o : objects) {
        emit_lea_data(image, X86_RDI, buf);
        emit_lea_data(image, X86_RSI, o);
        emit_call(image, runtime_state.labels.buf_append_bytes);
    }
    // write(1, block + 8, length)
    emit_block_of(image, buf);
    emit_lea(c, X86_RSI, X86_RBX, 8);
    emit_data_word(image, buf);
    emit_bytes(c, {0x48, 0x89, 0xC2});  // mov rdx, rax
    emit_mov_imm32(c, X86_RDI, 1);
    emit_os_service(c, SYS_WRITE);
    emit_load(image, X86_RBX, 0);
    emit_test_print_rax(image);
    ProcessResult r = finish_memory_image(image);
    EXPECT_EQ(r.out, "hello, appended world\n32\n") << describe(r);
}

TEST(ListRoutines, KeptRegisters) {
    const uint32_t push_regs = reg_bit(X86_RAX) | reg_bit(X86_RCX) | reg_bit(X86_RDX) | reg_bit(X86_R8) | reg_bit(X86_R9);
    const uint32_t grow_regs = reg_bit(X86_RAX) | reg_bit(X86_RCX) | reg_bit(X86_RDX) | reg_bit(X86_RSI) |
                               reg_bit(X86_RDI) | reg_bit(X86_R9) | reg_bit(X86_R10) | reg_bit(X86_R11);
    const uint32_t copy_regs = reg_bit(X86_RAX) | reg_bit(X86_RCX) | reg_bit(X86_RSI) | reg_bit(X86_RDI) |
                               reg_bit(X86_R8) | reg_bit(X86_R9) | reg_bit(X86_R10) | reg_bit(X86_R11);
    struct Case {
        const char* name;
        int pushes_before;
        int routine;  // 0 push, 1 grow, 2 copy, 3 append
        uint32_t allowed;
    } cases[] = {
        {"list_push_slot without growth", 1, 0, push_regs},
        {"list_push_slot with growth", 0, 0, push_regs | grow_regs},
        {"list_grow", 3, 1, grow_regs},
        {"list_copy", 3, 2, copy_regs},
        {"buf_append_bytes", 0, 3, grow_regs | copy_regs},
    };
    for (const Case& k : cases) {
        TestImage image = start_memory_image();
        int64_t xs = add_sequence(), ys = add_sequence();
        for (int i = 0; i < k.pushes_before; i++) emit_push_int(image, xs, i);
        int64_t text = add_test_data(ByteBuf{'a', 'b'}, 1);
        int64_t o = add_test_data_zeros(STRING_OBJECT_BYTES);
        image.address_words.push_back({o + STRING_DATA_OFF, text});
        image.init_words.push_back({o + STRING_LENGTH_OFF, 2});
        emit_sentinels(image, ALL_BUT_RSP);
        RuntimeLabels& l = runtime_state.labels;
        Label target = l.list_push_slot;
        if (k.routine == 2) {
            emit_lea_data(image, X86_RDI, ys);
            emit_lea_data(image, X86_RSI, xs);
            emit_imm(image, X86_RDX, 8);
            target = l.list_copy;
        } else if (k.routine == 3) {
            emit_lea_data(image, X86_RDI, xs);
            emit_lea_data(image, X86_RSI, o);
            target = l.buf_append_bytes;
        } else {
            emit_lea_data(image, X86_RDI, xs);
            emit_imm(image, X86_RSI, 8);
            if (k.routine == 1) target = l.list_grow;
        }
        emit_call_reporting_changes(image, target);
        ProcessResult r = finish_memory_image(image);
        ASSERT_EQ(r.status, 0) << k.name << describe(r);
        EXPECT_EQ(uint32_t(std::stoul(r.out)) & ~k.allowed, 0u) << k.name << "\n" << describe(r);
    }
}

}  // namespace
