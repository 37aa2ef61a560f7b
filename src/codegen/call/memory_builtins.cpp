// mem_live() and mem_peak(): the running thread's accounted live and peak
// bytes, read from its HeapState.
#include "codegen/codegen.h"

int64_t gen_memory_builtin(GenContext& g, int64_t n) {
    std::string_view name = name_of(n);
    if (name != "mem_live" && name != "mem_peak") return 0;
    emit_load_thread_state_reg(g.code, g.fixups, X86_RAX);
    emit_lir_memld(g.code, X86_RAX, X86_RAX, name == "mem_live" ? HEAP_LIVE_OFF : HEAP_PEAK_OFF);
    return 1;
}
