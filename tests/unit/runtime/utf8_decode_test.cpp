// utf8_decode on every sequence length, the lenient forms, and sequences cut
// short by the end of their string: those decode as the lead byte alone,
// even when the bytes behind the string would complete them.
#include <gtest/gtest.h>

#include "io_test_support.h"

namespace {

struct DecodeCase {
    std::string bytes;  // the string; bytes past length lie behind it in memory
    int64_t length;     // the string's byte length
    int64_t index;      // where the lead byte is
    int64_t code_point;
    int64_t size;
};

// rdi = data + index, rsi = index, rcx = length, then prints eax and edx.
void emit_decode(TestImage& image, int64_t data, const DecodeCase& k) {
    emit_lea_data(image, X86_RDI, data + k.index);
    emit_imm(image, X86_RSI, k.index);
    emit_imm(image, X86_RCX, k.length);
    emit_call(image, runtime_state.labels.utf8_decode);
    emit_test_print_rax(image);
    emit_mov_reg(image.code.code, X86_RAX, X86_RDX);
    emit_test_print_rax(image);
}

TEST(Utf8Decode, EverySequenceLengthAndTheTruncatedEnd) {
    const DecodeCase cases[] = {
        {"A", 1, 0, 0x41, 1},
        {"\xC3\xA9", 2, 0, 0xE9, 2},
        {"\xE2\x82\xAC", 3, 0, 0x20AC, 3},
        {"\xF0\x90\x80\x80", 4, 0, 0x10000, 4},
        {"\xF4\x8F\xBF\xBF", 4, 0, 0x10FFFF, 4},
        {"\x80", 1, 0, 0x80, 1},
        {"\xBF", 1, 0, 0xBF, 1},
        {"\xFF", 1, 0, 0xFF, 1},
        {"\xF5\x80\x80\x80", 4, 0, 0xF5, 1},
        {std::string("\xC0\x80", 2), 2, 0, 0, 2},
        {"x\xE2\x82\xAC", 4, 1, 0x20AC, 3},  // a sequence that ends exactly at the end
        // Cut short by the end of the string; the bytes behind it would
        // complete the sequence if the routine read them.
        {"a\xC3\xA9", 2, 1, 0xC3, 1},
        {"\xE2\x82\xAC", 2, 0, 0xE2, 1},
        {"\xE2\x82\xAC", 1, 0, 0xE2, 1},
        {"\xF0\x90\x80\x80", 3, 0, 0xF0, 1},
        {"ab\xF0\x90\x80\x80", 3, 2, 0xF0, 1},
    };
    TestImage image = new_test_image();
    use_runtime(image);
    emit_test_thread_setup(image);
    std::string expected;
    for (const DecodeCase& k : cases) {
        int64_t data = add_test_data(ByteBuf(k.bytes.begin(), k.bytes.end()), 1);
        emit_decode(image, data, k);
        expected += std::to_string(k.code_point) + "\n" + std::to_string(k.size) + "\n";
    }
    emit_test_exit(image, 0);
    emit_runtime(image);
    ProcessResult r = run_test_image(image);
    EXPECT_EQ(r.out, expected) << describe(r);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(objdump_bad_lines(image), std::vector<std::string>{});
}

// The for-in loop over a string: decode at the index, advance by the length,
// stop at the end.  A string that ends inside a sequence still ends the loop
// on its last byte.
TEST(Utf8Decode, LoopOverAStringWithATruncatedTail) {
    const std::string text = "\xC3\xA9\xE2\x82\xAC" "\xF0\x90";
    const std::string behind = "\x80\x80";  // would complete the last sequence
    TestImage image = new_test_image();
    use_runtime(image);
    std::string all = text + behind;
    int64_t data = add_test_data(ByteBuf(all.begin(), all.end()), 1);
    emit_test_thread_setup(image);
    // r12 = index, r13 = length
    emit_imm(image, X86_R12, 0);
    emit_imm(image, X86_R13, int64_t(text.size()));
    Label top = place_new_label(image);
    Label out = new_label(image.code.labels);
    emit_code(image, {0x4d, 0x39, 0xec});  // cmp r12, r13
    emit_jcc_label(image.code.code, image.code.fixups, 0x8d, out);  // jge out
    emit_lea_data(image, X86_RDI, data);
    emit_code(image, {
        0x4c, 0x01, 0xe7,  // add rdi, r12
        0x4c, 0x89, 0xe6,  // mov rsi, r12
        0x4c, 0x89, 0xe9,  // mov rcx, r13
    });
    emit_call(image, runtime_state.labels.utf8_decode);
    emit_test_print_rax(image);
    emit_code(image, {0x49, 0x01, 0xd4});  // add r12, rdx
    emit_jmp_label(image.code.code, image.code.fixups, top);
    place_label(image.code.code, image.code.labels, out);
    emit_test_exit(image, 0);
    emit_runtime(image);
    ProcessResult r = run_test_image(image);
    EXPECT_EQ(r.out, "233\n8364\n240\n144\n") << describe(r);
}

}  // namespace
