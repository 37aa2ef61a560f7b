// Expression code generation.
#pragma once
#include <cstdint>
#include <vector>

#include "codegen/lir/lir.h"

// ---- fatal_exit.cpp -----------------------------------------------------
// Every run-time failure writes one fixed message (msg_offset, msg_len in the
// data image) to standard error and ends the process with status 1; on bare
// metal the message goes to COM1 and the processor halts.

// The inline exit for the current target; code after it is reached only by
// a jump.  The Linux form is 36 bytes, the macOS x86-64 form 42.
void emit_fatal_exit(ByteBuf& code, std::vector<int64_t>& labels, std::vector<Fixup>& fixups, int64_t msg_offset,
                     int64_t msg_len);
// A jump taken when the check passes (jcc_short: the short opcode 0x70..0x7F
// of the passing condition, flags already set), then the inline exit.
void emit_check_fatal(ByteBuf& code, std::vector<int64_t>& labels, std::vector<Fixup>& fixups, int64_t jcc_short,
                      int64_t msg_offset, int64_t msg_len);
