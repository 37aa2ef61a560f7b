/*
 * Out-of-line byte helpers: appending a string's raw bytes, unsigned LEB128 and zero padding, plus
 * little-endian overwrite and read-back of fields already in the buffer. The set and get forms
 * check each byte's position and end the run through die when any byte lies outside.
 */
#include "base/byte_writers.h"

#include "base/host.h"


void append_string_bytes(ByteBuf& buf, const std::string& text) {
    buf.insert(buf.end(), text.begin(), text.end());
}

// Seven bits go out per byte, low group first, with bit 7 set while more follow; 300 becomes 0xAC
// 0x02. A negative value is taken as its 64-bit unsigned pattern, so -1 writes ten bytes.
void put_uleb128(ByteBuf& buf, int64_t value) {
    uint64_t v = uint64_t(value);
    for (;;) {
        uint8_t b = v & 0x7F;
        v >>= 7;
        if (v != 0) {
            buf.push_back(b | 0x80);
        } else {
            buf.push_back(b);
            return;
        }
    }
}

void pad_to_alignment(ByteBuf& buf, int64_t alignment) {
    // A zero alignment ends the run before the modulo below could divide by it.
    if (alignment == 0) die("veskc: division by zero\n");
    while (int64_t(buf.size()) % alignment != 0) buf.push_back(0);
}

void buf_pad4(ByteBuf& buf) { pad_to_alignment(buf, 4); }

// A negative offset turns into a huge unsigned position and fails the same per-byte check.
static void set_le(ByteBuf& buf, int64_t offset, uint64_t value, int bytes) {
    for (int i = 0; i < bytes; i++) {
        uint64_t at = uint64_t(offset) + uint64_t(i);
        if (at >= buf.size()) die(MSG_INDEX_OUT_OF_BOUNDS);
        buf[at] = uint8_t(value >> (8 * i));
    }
}

void buf_set_u8(ByteBuf& buf, int64_t offset, int64_t value) { set_le(buf, offset, uint64_t(value), 1); }
void buf_set_u16(ByteBuf& buf, int64_t offset, int64_t value) { set_le(buf, offset, uint64_t(value), 2); }
void buf_set_u32(ByteBuf& buf, int64_t offset, int64_t value) { set_le(buf, offset, uint64_t(value), 4); }
void buf_set_u64(ByteBuf& buf, int64_t offset, int64_t value) { set_le(buf, offset, uint64_t(value), 8); }

static uint64_t get_le(const ByteBuf& buf, int64_t offset, int bytes) {
    uint64_t v = 0;
    for (int i = 0; i < bytes; i++) {
        uint64_t at = uint64_t(offset) + uint64_t(i);
        if (at >= buf.size()) die(MSG_INDEX_OUT_OF_BOUNDS);
        v |= uint64_t(buf[at]) << (8 * i);
    }
    return v;
}

uint64_t buf_get_u32(const ByteBuf& buf, int64_t offset) { return get_le(buf, offset, 4); }
uint64_t buf_get_u64(const ByteBuf& buf, int64_t offset) { return get_le(buf, offset, 8); }
