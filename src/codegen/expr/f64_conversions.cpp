/*
 * Encodes the integer-to-double conversion that f64 operands need.
 */
#include "codegen/expr/expr.h"

void emit_int_to_f64(ByteBuf& code) {
    // Converts the signed 64-bit integer in rax into xmm0 as a double.
    const uint8_t bytes[] = {0xF2, 0x48, 0x0F, 0x2A, 0xC0};  // cvtsi2sd xmm0, rax
    for (uint8_t b : bytes) emit_u8(code, b);
}
