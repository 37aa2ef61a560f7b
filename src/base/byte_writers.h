// Little-endian byte writers shared by the instruction encoder and every
// image writer.  Appends grow the buffer at its end; the set operations
// overwrite bytes already there and end the run when a byte lies outside.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

using ByteBuf = std::vector<uint8_t>;

// The appenders are in line: the encoder calls them for every byte it writes.
inline void put_le(ByteBuf& buf, uint64_t value, int bytes) {
    size_t at = buf.size();
    buf.resize(at + size_t(bytes));
    for (int i = 0; i < bytes; i++) buf[at + size_t(i)] = uint8_t(value >> (8 * i));
}
inline void put_u8(ByteBuf& buf, int64_t value) { buf.push_back(uint8_t(value)); }
inline void put_u16le(ByteBuf& buf, int64_t value) { put_le(buf, uint64_t(value), 2); }
inline void put_u32le(ByteBuf& buf, int64_t value) { put_le(buf, uint64_t(value), 4); }
inline void put_u64le(ByteBuf& buf, int64_t value) { put_le(buf, uint64_t(value), 8); }
void append_string_bytes(ByteBuf& buf, const std::string& text);
void put_uleb128(ByteBuf& buf, int64_t value);
void pad_to_alignment(ByteBuf& buf, int64_t alignment);
void buf_pad4(ByteBuf& buf);

void buf_set_u8(ByteBuf& buf, int64_t offset, int64_t value);
void buf_set_u16(ByteBuf& buf, int64_t offset, int64_t value);
void buf_set_u32(ByteBuf& buf, int64_t offset, int64_t value);
void buf_set_u64(ByteBuf& buf, int64_t offset, int64_t value);

// Reads back a little-endian field; the bytes must lie inside the buffer.
uint64_t buf_get_u32(const ByteBuf& buf, int64_t offset);
uint64_t buf_get_u64(const ByteBuf& buf, int64_t offset);
