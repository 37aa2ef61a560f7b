// The shared little-endian writers: appends, padding, LEB128 and the
// bounds-checked overwrites.
#include <gtest/gtest.h>

#include "base/base.h"

namespace {

// Renders a buffer as two-digit uppercase hex bytes joined by single spaces, so {0x34, 0x12} gives
// "34 12". tmp holds two digits, the space and the terminator, and the trailing space is popped so
// an empty buffer yields "".
std::string hex(const ByteBuf& b) {
    std::string out;
    char tmp[4];
    for (uint8_t x : b) {
        snprintf(tmp, sizeof tmp, "%02X ", x);
        out += tmp;
    }
    if (!out.empty()) out.pop_back();
    return out;
}

// One table row: a label printed on failure, a function that builds a fresh buffer, and the
// expected hex rendering of that buffer.
struct AppendCase {
    const char* what;
    ByteBuf (*run)();
    const char* expected;
};

ByteBuf run_u16() { ByteBuf b; put_u16le(b, 0x1234); return b; }
ByteBuf run_u16_wide() { ByteBuf b; put_u16le(b, 65536 + 0x1234); return b; }
// Passing -1 to the 32-bit writer gives four FF bytes, so negative values are written in two's
// complement.
ByteBuf run_u32_minus1() { ByteBuf b; put_u32le(b, -1); return b; }
ByteBuf run_u64_minus2() { ByteBuf b; put_u64le(b, -2); return b; }
ByteBuf run_u64_order() { ByteBuf b; put_u64le(b, 0x0102030405060708); return b; }
// Each LEB128 byte carries seven bits, lowest group first, with the high bit set on every byte but
// the last. For example, 300 = 0b10_0101100 gives 0xAC (0x2C | 0x80) followed by 0x02.
ByteBuf leb(int64_t v) { ByteBuf b; put_uleb128(b, v); return b; }
ByteBuf run_leb0() { return leb(0); }
ByteBuf run_leb127() { return leb(127); }
ByteBuf run_leb128() { return leb(128); }
ByteBuf run_leb3fff() { return leb(0x3FFF); }
ByteBuf run_leb4000() { return leb(0x4000); }
ByteBuf run_leb300() { return leb(300); }
// INT64_MAX has 63 set bits, which take nine seven-bit groups: eight FF bytes and a final 7F.
ByteBuf run_leb_max() { return leb(INT64_MAX); }
// A length already on the boundary gets no padding, while length 9 with alignment 8 grows to 16
// with zero bytes.
ByteBuf run_pad8_of8() { ByteBuf b(8, 0xAA); pad_to_alignment(b, 8); return b; }
ByteBuf run_pad8_of9() { ByteBuf b(9, 0xAA); pad_to_alignment(b, 8); return b; }
ByteBuf run_pad4_of6() { ByteBuf b(6, 0xAA); buf_pad4(b); return b; }
ByteBuf run_pad4_of0() { ByteBuf b; buf_pad4(b); return b; }
ByteBuf run_text_empty() { ByteBuf b = {1}; append_string_bytes(b, ""); return b; }
ByteBuf run_text() { ByteBuf b; append_string_bytes(b, std::string("ab\0c", 4)); return b; }
// Writing eight bytes at offset 2 of a 10-byte buffer ends exactly on its last byte, so 2 is the
// largest offset that fits.
ByteBuf run_set_u64_last() { ByteBuf b(10, 0); buf_set_u64(b, 2, 0x1122334455667788); return b; }
// Only the low 16 bits of 0x10203 are kept, so 0x0203 is stored low byte first at offsets 1 and 2,
// and the 0xEE at offset 0 is left as it was.
ByteBuf run_set_u16() { ByteBuf b(3, 0xEE); buf_set_u16(b, 1, 0x10203); return b; }
ByteBuf run_set_u8() { ByteBuf b(2, 0); buf_set_u8(b, 1, 0x1FF); return b; }
ByteBuf run_set_u32_neg() { ByteBuf b(4, 0); buf_set_u32(b, 0, -2); return b; }

const AppendCase CASES[] = {
    {"put_u16le 0x1234", run_u16, "34 12"},
    {"put_u16le 65536 + 0x1234 keeps the low 16 bits", run_u16_wide, "34 12"},
    {"put_u32le -1", run_u32_minus1, "FF FF FF FF"},
    {"put_u64le -2", run_u64_minus2, "FE FF FF FF FF FF FF FF"},
    {"put_u64le byte order", run_u64_order, "08 07 06 05 04 03 02 01"},
    {"put_uleb128 0", run_leb0, "00"},
    {"put_uleb128 127", run_leb127, "7F"},
    {"put_uleb128 128", run_leb128, "80 01"},
    {"put_uleb128 0x3FFF", run_leb3fff, "FF 7F"},
    {"put_uleb128 0x4000", run_leb4000, "80 80 01"},
    {"put_uleb128 300", run_leb300, "AC 02"},
    {"put_uleb128 2^63-1 takes 9 bytes", run_leb_max, "FF FF FF FF FF FF FF FF 7F"},
    {"pad_to_alignment 8 on length 8", run_pad8_of8, "AA AA AA AA AA AA AA AA"},
    {"pad_to_alignment 8 on length 9", run_pad8_of9,
     "AA AA AA AA AA AA AA AA AA 00 00 00 00 00 00 00"},
    {"buf_pad4 on length 6", run_pad4_of6, "AA AA AA AA AA AA 00 00"},
    {"buf_pad4 on length 0", run_pad4_of0, ""},
    {"append_string_bytes of an empty text", run_text_empty, "01"},
    {"append_string_bytes adds no terminator", run_text, "61 62 00 63"},
    {"buf_set_u64 at length - 8", run_set_u64_last, "00 00 88 77 66 55 44 33 22 11"},
    {"buf_set_u16 keeps the low 16 bits", run_set_u16, "EE 03 02"},
    {"buf_set_u8 keeps the low 8 bits", run_set_u8, "00 FF"},
    {"buf_set_u32 of -2", run_set_u32_neg, "FE FF FF FF"},
};

// Every row runs its builder on a fresh buffer, so no case sees bytes left by another.
TEST(ByteWriters, EdgeCases) {
    for (const AppendCase& c : CASES) EXPECT_EQ(hex(c.run()), c.expected) << c.what;
}

// msg is a regular expression anchored at both ends, so the fatal message must be exactly this
// line. Each statement runs in a child process that must exit with status 1.
TEST(ByteWriters, OverwriteOutsideTheBufferEndsTheRun) {
    const char* msg = "^veskc: index out of bounds in List\n$";
    // The fourth byte (offset 10) of a 10-byte buffer is the one that fails.
    EXPECT_EXIT({ ByteBuf b(10, 0); buf_set_u32(b, 7, 0); }, testing::ExitedWithCode(1), msg);
    EXPECT_EXIT({ ByteBuf b(10, 0); buf_set_u8(b, 10, 0); }, testing::ExitedWithCode(1), msg);
    EXPECT_EXIT({ ByteBuf b(10, 0); buf_set_u64(b, 3, 0); }, testing::ExitedWithCode(1), msg);
    // A negative offset fails the same way as an offset past the end.
    EXPECT_EXIT({ ByteBuf b(10, 0); buf_set_u16(b, -1, 0); }, testing::ExitedWithCode(1), msg);
    // On an empty buffer even offset 0 is out of bounds.
    EXPECT_EXIT({ ByteBuf b; buf_set_u8(b, 0, 0); }, testing::ExitedWithCode(1), msg);
}

// The setters change bytes in place: after an eight-byte write of -1 and a four-byte zero write at
// offset 4, the size is still 8.
TEST(ByteWriters, OverwriteNeverGrowsTheBuffer) {
    ByteBuf b(8, 0);
    buf_set_u64(b, 0, -1);
    buf_set_u32(b, 4, 0);
    EXPECT_EQ(b.size(), 8u);
    EXPECT_EQ(hex(b), "FF FF FF FF 00 00 00 00");
}

// Alignment 0 reaches a division by zero inside the padding, which ends the run with status 1 and
// this exact message.
TEST(ByteWriters, PaddingToAlignmentZeroEndsTheRun) {
    EXPECT_EXIT({ ByteBuf b(3, 0); pad_to_alignment(b, 0); }, testing::ExitedWithCode(1),
                "^veskc: division by zero\n$");
}

}  // namespace
