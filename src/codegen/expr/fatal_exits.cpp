// Inline fatal exits: every run-time failure writes one fixed message to
// standard error and ends the process with status 1, from the check site,
// with no unwinding.  Also the argument registers of the calling convention.
#include "codegen/codegen.h"

#include "driver/data_image.h"
#include "driver/host.h"

// Bytes of the Linux exit sequence below; the short jump of a passing check
// skips exactly this many.
static constexpr int64_t LINUX_FATAL_EXIT_BYTES = 0x24;

void emit_fatal_exit(ByteBuf& code, std::vector<int64_t>& labels, std::vector<Fixup>& fixups, int64_t msg_offset,
                     int64_t msg_len) {
    (void)labels;
    standin_emit_os_num(code, 1);                       // write
    emit_u8(code, 0xBF), emit_u32(code, 2);             // mov edi, 2
    emit_lea_rsi_data(code, fixups, msg_offset);        // lea rsi, [rip+message]
    emit_u8(code, 0xBA), emit_u32(code, msg_len);       // mov edx, len
    standin_emit_os_call(code);
    standin_emit_os_num(code, 231);                     // exit_group
    emit_u8(code, 0xBF), emit_u32(code, 1);             // mov edi, 1
    standin_emit_os_call(code);
}

void emit_check_fatal(ByteBuf& code, std::vector<int64_t>& labels, std::vector<Fixup>& fixups, int64_t jcc_short,
                      int64_t msg_offset, int64_t msg_len) {
    emit_u8(code, jcc_short);
    emit_u8(code, LINUX_FATAL_EXIT_BYTES);
    emit_fatal_exit(code, labels, fixups, msg_offset, msg_len);
}

void emit_fatal_message(GenContext& g, int64_t key) {
    RuntimeMessage m = runtime_message(RuntimeMessageKey(key));
    emit_fatal_exit(g.code, g.labels, g.fixups, m.offset, m.length);
}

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
