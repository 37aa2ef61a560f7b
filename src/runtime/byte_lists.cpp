/*
 * Emits each value of a braced list as one byte, in order, through emit_u8.
 */
#include "runtime/runtime.h"

void emit_bytes(ByteBuf& code, std::initializer_list<int64_t> bytes) {
    for (int64_t b : bytes) emit_u8(code, b);
}
