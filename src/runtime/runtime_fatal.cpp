/*
 * Emits code that exits fatally with a chosen runtime message, and a call wrapper that passes on
 * the callee's result or exits with the I/O message.
 */
#include "runtime/runtime.h"

#include "os/os.h"

void emit_rt_fatal(ByteBuf& code, std::vector<int64_t>& labels, std::vector<Fixup>& fixups,
                   RuntimeMessageKey key) {
    RuntimeMessage msg = runtime_message(key);
    emit_fatal_exit(code, labels, fixups, msg.offset, msg.length);
}

void emit_rt_call_or_die(ByteBuf& code, std::vector<int64_t>& labels, std::vector<Fixup>& fixups, Label callee) {
    Label fail = new_label(labels);
    emit_lir_call(code, fixups, callee);
    emit_bytes(code, {0x48, 0x85, 0xc0});  // test rax, rax
    // A negative rax means failure; a zero or positive result is returned unchanged.
    emit_lir_jcc(code, fixups, CC_JS, fail);
    emit_bytes(code, {0xc3});  // ret
    place_label(code, labels, fail);
    emit_rt_fatal(code, labels, fixups, RuntimeMessageKey::MSG_IO);
}
