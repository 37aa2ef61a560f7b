// die(msg) and exit(code): both end the whole process, also when a task or
// a parallel worker calls them.
#include "codegen/codegen.h"

#include <string>

#include "base/base.h"

int64_t gen_process_exit_builtin(GenContext& g, int64_t n) {
    std::string_view name = name_of(n);
    if (kid_count(n) != 1 || value_of(n) != 0) return 0;
    if (name == "die") {
        gen_expr(g, kid(n, 0));
        emit_lir_mov(g.code, X86_RDI, X86_RAX);
        emit_lir_call(g.code, g.fixups, runtime_state.labels.die);
        return 1;
    }
    if (name != "exit") return 0;
    gen_expr(g, kid(n, 0));
    if (mode_flags.TARGET_BARE == 1) {
        emit_bytes(g.code, {0xBA, 0xF4, 0x00, 0x00, 0x00,  // mov edx, 0xF4
                            0xEE,                          // out dx, al: the status byte
                            0xF4,                          // hlt
                            0xEB, 0xFD});                  // jmp back to the hlt
        return 1;
    }
    emit_bytes(g.code, {0x89, 0xC7});  // mov edi, eax
    emit_lir_movi(g.code, X86_RAX, SYS_EXIT_GROUP, 0);
    set_os_num(SYS_EXIT_GROUP);
    emit_os_call(g.code);
    return 1;
}
