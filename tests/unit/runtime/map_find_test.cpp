// Map key lookup run as a real process over a Map laid in the data image.
#include <gtest/gtest.h>

#include "memory_support.h"

namespace {

// A static StringObject of text in the data image; returns its offset.
int64_t add_string(TestImage& image, const std::string& text) {
    // The text is placed first and the object after it. Both are data offsets that are only turned
    // into addresses when the image loads.
    ByteBuf bytes(text.begin(), text.end());
    int64_t at = add_test_data(bytes, 1);
    ByteBuf obj(STRING_OBJECT_BYTES, 0);
    int64_t o = add_test_data(obj);
    // The object starts zeroed. The loader writes the text's address, the length and the static
    // flag into it through these word lists.
    image.address_words.push_back({o + STRING_DATA_OFF, at});
    image.init_words.push_back({o + STRING_LENGTH_OFF, int64_t(text.size())});
    image.init_words.push_back({o + STRING_FLAG_OFF, STRING_STATIC});
    return o;
}

// A Map block holding keys in order (values 100 + index); returns M's offset.
int64_t add_map(TestImage& image, const std::vector<std::string>& keys) {
    int64_t block = add_test_data_zeros(MAP_BLOCK_BYTES, 16);
    int64_t m = block + MAP_M_FROM_BLOCK;
    image.init_words.push_back({m + MAP_COUNT_OFF, int64_t(keys.size())});
    image.init_words.push_back({m + MAP_CAPACITY_OFF, MAP_FIRST_CAPACITY});
    for (size_t i = 0; i < keys.size(); i++) {
        int64_t key = add_string(image, keys[i]);
        // Entry i occupies the 16 bytes below m-16i: the key pointer at m-8-16i and the value at
        // m-16-16i. For i = 2, the "gamma" pointer is at m-40 and 102 is at m-48.
        image.address_words.push_back({m - 8 - 16 * int64_t(i), key});
        image.init_words.push_back({m - 16 - 16 * int64_t(i), 100 + int64_t(i)});
    }
    return m;
}

TEST(MapFind, HitsAndMisses) {
    TestImage image = new_test_image();
    create_memory_labels(image);
    // The keys include an empty one, "gammb" (which differs from "gamma" only in its last byte)
    // and "Beta" (which differs from "beta" only in case). Lookups must therefore compare the
    // whole key and respect case.
    const std::vector<std::string> keys = {"alpha", "beta", "gamma", "", "gammb", "Beta"};
    int64_t m = add_map(image, keys);
    int64_t empty = add_map(image, {});
    struct Case {
        std::string key;
        bool in_empty;
        int64_t index;
    } cases[] = {
        {"alpha", false, 0},  {"beta", false, 1},  {"gamma", false, 2},  {"", false, 3},
        {"gammb", false, 4},  {"Beta", false, 5},  {"gamm", false, -1},  {"gammaa", false, -1},
        {"BETA", false, -1},  {"alphb", false, -1}, {"alpha", true, -1}, {"", true, -1},
    };
    std::string expected;
    for (const Case& k : cases) {
        int64_t key = add_string(image, k.key);
        // Each case passes M in rdi and the key object in rsi, and prints rax. A hit gives the
        // entry's index and a miss gives -1. Misses include a prefix, an extension, a case change
        // and the empty map.
        emit_lea_data(image, X86_RDI, k.in_empty ? empty : m);
        emit_lea_data(image, X86_RSI, key);
        emit_call(image, runtime_state.labels.map_find);
        emit_test_print_rax(image);
        expected += std::to_string(k.index) + "\n";
    }
    // The registers it keeps: rdi, rsi, r12 and all but rax, rcx, rdx, r8 to r11.
    emit_sentinels(image, ALL_BUT_RSP & ~(reg_bit(X86_RDI) | reg_bit(X86_RSI)));
    // A final lookup repeats a hit under register snapshots. rdi and rsi were left out of the
    // sentinels because they carry the arguments, yet they are not allowed to change.
    emit_lea_data(image, X86_RDI, m);
    emit_lea_data(image, X86_RSI, add_string(image, "gammb"));
    emit_call_reporting_changes(image, runtime_state.labels.map_find);
    emit_test_print_rax(image);
    ProcessResult r = finish_memory_image(image);
    ASSERT_EQ(r.status, 0) << describe(r);
    ASSERT_GE(r.out.size(), expected.size()) << describe(r);
    EXPECT_EQ(r.out.substr(0, expected.size()), expected) << describe(r);
    std::string tail = r.out.substr(expected.size());
    // The tail starts with the change-mask line, and stoul stops at its newline.
    uint32_t changed = uint32_t(std::stoul(tail));
    uint32_t allowed = reg_bit(X86_RAX) | reg_bit(X86_RCX) | reg_bit(X86_RDX) | reg_bit(X86_R8) | reg_bit(X86_R9) |
                       reg_bit(X86_R10) | reg_bit(X86_R11);
    EXPECT_EQ(changed & ~allowed, 0u) << describe(r);
    // The snapshot helper reloads rax from after the call, so the line after the mask is the
    // result, index 4.
    EXPECT_EQ(tail.substr(tail.find('\n') + 1), "4\n") << describe(r);
    EXPECT_EQ(objdump_bad_lines(image), std::vector<std::string>{});
}

}  // namespace
