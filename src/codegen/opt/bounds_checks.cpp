// The range check of an index into a `bytes` or Buf variable, in the form
// the loop bounds analysis leaves for it: the full unsigned compare with the
// length, only the test for a negative index, or none.  A global or a ref
// variable always gets the full check.
#include "codegen/codegen.h"

#include "codegen/opt/opt.h"

void emit_byte_index_check(GenContext& g, std::string_view name, int64_t slot, int64_t index) {
    int64_t form = is_global_slot(slot) ? CHECK_FULL : index_needs_no_bounds_check(g, name, slot, index);
    RuntimeMessage m = runtime_message(RuntimeMessageKey::MSG_LIST_INDEX);
    if (form == CHECK_FULL) {
        emit_var_storage_rcx(g.code, g.fixups, slot);
        emit_bytes(g.code, {0x48, 0x3B, 0x01});                                    // cmp rax, [rcx]
        emit_check_fatal(g.code, g.labels, g.fixups, 0x72, m.offset, m.length);  // jb past the exit
        emit_lir_memld8(g.code, X86_RDX, X86_RCX, -8);                            // the data pointer
        return;
    }
    if (form == CHECK_SIGN) {
        emit_bytes(g.code, {0x48, 0x85, 0xC0});                                    // test rax, rax
        emit_check_fatal(g.code, g.labels, g.fixups, 0x79, m.offset, m.length);  // jns past the exit
    }
    emit_lir_memld(g.code, X86_RDX, X86_RBP, frame_slot_offset(slot) - 8);  // the data pointer, b's second word
}
