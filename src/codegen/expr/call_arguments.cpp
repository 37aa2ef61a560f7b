// The argument registers of the calling convention of generated code:
// arguments 0 to 5 in rdi, rsi, rdx, rcx, r8, r9.
#include "codegen/codegen.h"

#include "base/base.h"

int64_t arg_register(int64_t i) {
    switch (i) {
    case 0: return X86_RDI;
    case 1: return X86_RSI;
    case 2: return X86_RDX;
    case 3: return X86_RCX;
    case 4: return X86_R8;
    }
    return X86_R9;
}

void emit_pop_arg(ByteBuf& code, int64_t i) {
    if (i < 0 || i > 5) die("veskc: more than 6 arguments not supported");
    emit_lir_pop(code, arg_register(i));
}
