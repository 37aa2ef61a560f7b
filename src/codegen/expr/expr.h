// Expression code generation: the value of an expression into rax (xmm0 for
// an f64), written through the instruction layer.
#pragma once
#include <cstdint>
#include <vector>

#include "base/base.h"
#include "codegen/lir/lir.h"
#include "front/front.h"
#include "types/types.h"

// ---- gen_expr ----
// Generates expression n with its argument bundle.
void gen_expr(ByteBuf& code, int64_t n, const NodeList& nodes, LocalsMap& locals, std::vector<int64_t>& labels,
              std::vector<Fixup>& fixups, const NameMap<int64_t>& fn_labels, int64_t print_int_label,
              int64_t& slot_count);

// ---- f64_conversions.cpp ----
// cvtsi2sd xmm0, rax, written straight into the code (not listed).
void emit_int_to_f64(ByteBuf& code);

// ---- f64_operand.cpp ----
// Generates an operand that must be an f64 (value in xmm0), converting an
// integer literal; any other type ends the run (check_f64_operand_type).
int64_t check_f64_operand(ByteBuf& code, int64_t n, const NodeList& nodes, LocalsMap& locals,
                          std::vector<int64_t>& labels, std::vector<Fixup>& fixups, const NameMap<int64_t>& fn_labels,
                          int64_t print_int_label, int64_t& slot_count);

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
