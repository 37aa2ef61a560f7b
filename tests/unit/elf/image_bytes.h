// Little-endian fields and byte runs read back from a written image.
#pragma once
#include <cstdint>
#include <string>

#include "image/byte_writers.h"

inline uint64_t u16_at(const ByteBuf& b, int64_t at) { return buf_get_u32(b, at) & 0xFFFF; }
inline uint64_t u32_at(const ByteBuf& b, int64_t at) { return buf_get_u32(b, at); }
inline uint64_t u64_at(const ByteBuf& b, int64_t at) { return buf_get_u64(b, at); }

inline std::string bytes_at(const ByteBuf& b, int64_t at, int64_t n) {
    return std::string(b.begin() + at, b.begin() + at + n);
}
