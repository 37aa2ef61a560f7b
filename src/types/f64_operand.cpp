#include "codegen/lir/lir.h"
#include "types/types.h"

// Kept apart from the other lookups: it is the one query that emits code,
// and only code generation links it.
int64_t check_f64_operand(ByteBuf& code, int64_t n, const NodeList& nodes, LocalsMap& locals,
                          std::vector<int64_t>& labels, std::vector<Fixup>& fixups, const NameMap<int64_t>& fn_labels,
                          int64_t print_int_label, int64_t& slot_count) {
    int64_t t = check_f64_operand_type(n, nodes, locals);
    gen_expr(code, n, nodes, locals, labels, fixups, fn_labels, print_int_label, slot_count);
    if (t != TC_F64) emit_int_to_f64(code);
    return 0;
}
