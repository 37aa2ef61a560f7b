// int_to_string and rune_to_string as real processes: the text, the counted
// object around it, the share count of its exact-size block, and the
// registers the routines keep.
#include <gtest/gtest.h>

#include "io_test_support.h"

namespace {

// With rax = a new string: its text, then length, refcount, flag, whether
// backing equals data, the block's share count and its size word.
void emit_show_string(TestImage& image) {
    emit_test_print_string_rax(image);
    emit_code(image, {0x49, 0x89, 0xc4});  // mov r12, rax
    for (int64_t off : {STRING_LENGTH_OFF, STRING_REFCOUNT_OFF, STRING_FLAG_OFF}) {
        emit_load(image, X86_R12, off);
        emit_test_print_rax(image);
    }
    emit_code(image, {
        0x49, 0x8b, 0x04, 0x24,        // mov rax, [r12]        data
        0x49, 0x3b, 0x44, 0x24, 0x10,  // cmp rax, [r12+16]     backing
        0x0f, 0x94, 0xc0,              // sete al
        0x48, 0x0f, 0xb6, 0xc0,        // movzx rax, al
    });
    emit_test_print_rax(image);
    emit_code(image, {0x49, 0x8b, 0x0c, 0x24});  // mov rcx, [r12]
    emit_load(image, X86_RCX, BLOCK_MARK_OFF);
    emit_test_print_rax(image);
    emit_code(image, {0x49, 0x8b, 0x0c, 0x24});  // mov rcx, [r12]
    emit_load(image, X86_RCX, BLOCK_SIZE_OFF);
    emit_test_print_rax(image);
}

std::string shown(const std::string& text) {
    int64_t block = (int64_t(text.size()) + 16 + 15) & ~int64_t(15);
    return text + "\n" + std::to_string(text.size()) + "\n1\n0\n1\n1\n" + std::to_string(block) + "\n";
}

TEST(IntToString, DecimalTextInACountedString) {
    const int64_t values[] = {0, -1, 5, -5, 10, 4096, INT64_MAX, INT64_MIN};
    TestImage image = new_test_image();
    use_runtime(image);
    emit_test_thread_setup(image);
    std::string expected;
    for (int64_t v : values) {
        emit_imm(image, X86_RDI, v);
        emit_call(image, runtime_state.labels.int_to_string);
        emit_show_string(image);
        expected += shown(std::to_string(v));
    }
    emit_test_exit(image, 0);
    emit_runtime(image);
    ProcessResult r = run_test_image(image);
    EXPECT_EQ(r.out, expected) << describe(r);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(objdump_bad_lines(image), std::vector<std::string>{});
}

TEST(RuneToString, Utf8BytesOrAQuestionMark) {
    struct Case {
        int64_t rune;
        std::string bytes;
    } cases[] = {
        {0x41, "A"},
        {0, std::string(1, '\0')},
        {0x7F, "\x7F"},
        {0x80, "\xC2\x80"},
        {0x7FF, "\xDF\xBF"},
        {0x800, "\xE0\xA0\x80"},
        {0xD800, "\xED\xA0\x80"},
        {0xFFFF, "\xEF\xBF\xBF"},
        {0x10000, "\xF0\x90\x80\x80"},
        {0x10FFFF, "\xF4\x8F\xBF\xBF"},
        {0x110000, "?"},
        {-1, "?"},
        {INT64_MIN, "?"},
    };
    TestImage image = new_test_image();
    use_runtime(image);
    emit_test_thread_setup(image);
    std::string expected;
    for (const Case& k : cases) {
        emit_imm(image, X86_RDI, k.rune);
        emit_call(image, runtime_state.labels.rune_to_string);
        emit_show_string(image);
        expected += shown(k.bytes);
    }
    emit_test_exit(image, 0);
    emit_runtime(image);
    ProcessResult r = run_test_image(image);
    EXPECT_EQ(r.out, expected) << describe(r);
    EXPECT_EQ(objdump_bad_lines(image), std::vector<std::string>{});
}

// Which registers each routine changes: int_to_string rax, rcx, rdx, rsi,
// rdi, r8-r11; rune_to_string rax, rcx, rsi, rdi, r10, r11; utf8_decode
// rax, rcx, rdx, r8 (never rsi, its input).
TEST(Conversions, ChangeOnlyTheirRegisters) {
    TestImage image = new_test_image();
    use_runtime(image);
    int64_t text = add_test_data(ByteBuf{0x78, 0xE2, 0x82, 0xAC}, 1);
    emit_test_thread_setup(image);
    emit_sentinels(image, ALL_BUT_RSP);
    emit_imm(image, X86_RDI, -987654321);
    emit_call_reporting_changes(image, runtime_state.labels.int_to_string);
    emit_sentinels(image, ALL_BUT_RSP);
    emit_imm(image, X86_RDI, 0x20AC);
    emit_call_reporting_changes(image, runtime_state.labels.rune_to_string);
    emit_sentinels(image, ALL_BUT_RSP);
    emit_lea_data(image, X86_RDI, text + 1);
    emit_imm(image, X86_RSI, 1);
    emit_imm(image, X86_RCX, 4);
    emit_call_reporting_changes(image, runtime_state.labels.utf8_decode);
    emit_test_exit(image, 0);
    emit_runtime(image);
    auto mask = [](std::initializer_list<int64_t> regs) {
        uint32_t m = 0;
        for (int64_t r : regs) m |= reg_bit(r);
        return std::to_string(m) + "\n";
    };
    ProcessResult r = run_test_image(image);
    EXPECT_EQ(r.out, mask({X86_RAX, X86_RCX, X86_RDX, X86_RSI, X86_RDI, X86_R8, X86_R9, X86_R10, X86_R11}) +
                         mask({X86_RAX, X86_RCX, X86_RSI, X86_RDI, X86_R10, X86_R11}) +
                         mask({X86_RAX, X86_RCX, X86_RDX, X86_R8}))
        << describe(r);
}

}  // namespace
