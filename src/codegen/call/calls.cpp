// Calls: the dispatcher, and calls of the program's own functions with
// arguments in rdi, rsi, rdx, rcx, r8, r9 and further ones in stack words.
#include "codegen/codegen.h"

#include <string>

#include "base/base.h"

// Dispatch order matters: `join`, then the program's own functions, then each builtin group, which
// returns true once it has generated the call. A name no group handles is reported as unavailable.
void gen_call(GenContext& g, int64_t n) {
    std::string name(name_of(n));
    if (name == "join") return gen_join(g, n);
    if (find_function(name)) return gen_function_call(g, n);
    if (gen_crypto_intrinsic(g, n)) return;
    if (gen_byte_data_builtin(g, n)) return;
    if (gen_task_builtin(g, n)) return;
    if (gen_process_exit_builtin(g, n)) return;
    if (gen_string_builtin(g, n)) return;
    if (gen_memory_builtin(g, n)) return;
    if (gen_container_builtin(g, n)) return;
    if (gen_disk_builtin(g, n)) return;
    if (gen_file_builtin(g, n)) return;
    if (gen_result_builtin(g, n)) return;
    not_available("the '" + name + "' builtin");
}

// One argument value into rax: the address of a ref variable, or the value.
static void gen_argument(GenContext& g, int64_t arg, bool ref) {
    // Record values go through `gen_record_argument` and byte data through
    // `gen_byte_data_argument`. The remaining container, file and non-name record arguments are
    // refused.
    int64_t t = expr_type_of(g, arg);
    if (is_record_code(t) && !ref) return gen_record_argument(g, arg);
    if (gen_container_argument(g, arg, ref)) return;
    if (t == TC_BYTES || t == TC_BUF) return gen_byte_data_argument(g, arg);
    if (t == TC_BUF || t == TC_LIST || t == TC_MAP || t == TC_BYTES || t == TC_FILE || (is_record_code(t) && node_kind(arg) != NODE_NAME))
        not_available("arguments of container, file and struct values");
    // A ref argument naming a variable passes the variable's address instead of its value.
    if (node_kind(arg) == NODE_NAME && ref) return emit_var_address_rax(g, arg);
    gen_expr(g, arg);
    if (t == TC_F64) emit_bytes(g.code, {0x66, 0x48, 0x0F, 0x7E, 0xC0});  // movq rax, xmm0
    if (t == TC_STRING && !ref) {
        // A fresh argument is the call's temporary; the callee receives a
        // reference of its own.
        gen_string_temp(g, arg);
        emit_lir_mov(g.code, X86_RDI, X86_RAX);
        emit_lir_call(g.code, g.fixups, runtime_state.labels.retain);
    }
}

void gen_function_call(GenContext& g, int64_t n) {
    std::string name(name_of(n));
    int64_t argc = kid_count(n);
    if (FN_ARITY(name) != argc) die("veskc: incorrect number of arguments");
    bool is_extern = map_has(program_tables.EXTERN_LIBS, name);
    int64_t ref_mask = FN_REF_MASK(name, 0);
    // For the program's own functions, the call node's value must equal the function's ref mask;
    // bit j marks argument j as ref.
    if (find_function(name) && value_of(n) != ref_mask)
        die("veskc: incompatible ref arguments");
    // The first six arguments go to registers and the rest to stack words reserved first. With 8
    // arguments, 16 bytes are reserved, and because all 6 register values are pushed above them,
    // arguments 6 and 7 are stored at [rsp+48] and [rsp+56].
    const int64_t limit = 6;
    int64_t regs = argc < limit ? argc : limit;
    int64_t stack = argc > limit ? argc - limit : 0;
    // With 1 to 6 arguments the last value stays in rax and is never pushed; it moves to its
    // register after the pops.
    bool last_in_rax = argc >= 1 && argc <= limit;
    if (stack > 0) emit_lir_frame(g.code, 8 * stack, 1);
    for (int64_t j = 0; j < regs; j++) {
        bool ref = j < 64 && ((ref_mask >> j) & 1);
        gen_argument(g, kid(n, j), ref);
        if (!(last_in_rax && j == regs - 1)) emit_lir_push(g.code, X86_RAX);
    }
    for (int64_t k = limit; k < argc; k++) {
        bool ref = k < 64 && ((ref_mask >> k) & 1);
        gen_argument(g, kid(n, k), ref);
        emit_bytes(g.code, {0x48, 0x89, 0x84, 0x24});  // mov [rsp+disp32], rax
        emit_u32(g.code, 8 * (regs + k - limit));
    }
    // The pops run in reverse push order, so each pushed value lands in its own argument register.
    for (int64_t r = last_in_rax ? regs - 2 : regs - 1; r >= 0; r--) emit_pop_arg(g.code, r);
    if (last_in_rax) emit_lir_mov(g.code, arg_register(regs - 1), X86_RAX);
    if (is_extern) {
        gen_extern_call_sequence(g, name);
    } else {
        Label target = lookup_function(g.fn_labels, name);
        emit_lir_call(g.code, g.fixups, target);
    }
    // The reserved stack words are released after the call returns.
    if (stack > 0) {
        emit_bytes(g.code, {0x48, 0x81, 0xC4});  // add rsp, imm32
        emit_u32(g.code, 8 * stack);
    }
}
