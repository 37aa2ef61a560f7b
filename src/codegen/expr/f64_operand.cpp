#include "codegen/expr/expr.h"

// Kept in a file of its own: it calls gen_expr, so a program that links the
// conversions alone does not need the whole expression generator.
int64_t check_f64_operand(ByteBuf& code, int64_t n, const NodeList& nodes, LocalsMap& locals,
                          std::vector<int64_t>& labels, std::vector<Fixup>& fixups, const NameMap<int64_t>& fn_labels,
                          int64_t print_int_label, int64_t& slot_count) {
    int64_t t = check_f64_operand_type(n, nodes, locals);
    gen_expr(code, n, nodes, locals, labels, fixups, fn_labels, print_int_label, slot_count);
    if (t != TC_F64) emit_int_to_f64(code);
    return 0;
}
