// Expression code generation: the value of an expression into rax (xmm0 for
// an f64), written through the instruction layer.
#pragma once
#include <cstdint>
#include <vector>

#include "base/base.h"
#include "codegen/lir/lir.h"
#include "os/os.h"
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

