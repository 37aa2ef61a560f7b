// open, write, close, is_open, read_file and write_file: files held in one
// frame word each (a descriptor, -1 when nothing is open).
#include "codegen/codegen.h"

#include <string>

#include "base/base.h"
#include "codegen/aggregate/records.h"

// Shorthand for the runtime routine labels that the file calls below target.
static const RuntimeLabels& rt() { return runtime_state.labels; }

// The name's slot when the node names a variable in scope, else -1.
static int64_t named_slot(GenContext& g, int64_t node) {
    // Only a bare name node can name a slot, so any other expression gives -1 and is treated as
    // computed, even when it has a variable's type.
    if (node_kind(node) != NODE_NAME) return -1;
    const int64_t* v = map_find(g.locals, std::string(name_of(node)));
    return v ? *v : -1;
}

// Only a slot that is neither global nor indirect has a fixed rbp offset that frame_slot_offset
// can turn into an address.
static bool is_local_frame_slot(int64_t slot) { return !is_global_slot(slot) && !is_indirect_slot(slot); }

// rsi := the data pointer, rdx := the length of a string or bytes argument.
// local_msg, when given, refuses a named bytes variable outside the frame; temp gives a
// computed string a temporary.
static void gen_data_range(GenContext& g, int64_t data, const char* type_msg, const char* local_msg, bool temp) {
    int64_t t = expr_type_of(g, data);
    // Only bytes and string data are accepted, and any other type ends compilation with the
    // caller's message.
    if (t != TC_BYTES && t != TC_STRING) die(type_msg);
    // Only a bytes argument is looked up as a named slot, and a string argument always goes
    // through gen_expr.
    int64_t slot = t == TC_BYTES ? named_slot(g, data) : -1;
    // A local bytes variable keeps its data pointer one word below its length word, so both loads
    // come straight from rbp and the expression is never evaluated.
    if (slot >= 0 && is_local_frame_slot(slot)) {
        int64_t d = frame_slot_offset(slot);
        emit_lir_memld32(g.code, X86_RSI, X86_RBP, d - 8);
        emit_lir_memld32(g.code, X86_RDX, X86_RBP, d);
        return;
    }
    // A named bytes variable that is global or indirect is refused when local_msg is given, and
    // with nullptr it falls through to gen_expr like any computed value.
    if (slot >= 0 && local_msg != nullptr) die(local_msg);
    gen_expr(g, data);
    // A string value in rax points at a pair with the data pointer at offset 0 and the length at
    // offset 8, the reverse of a bytes record.
    if (t == TC_STRING) {
        emit_lir_memld(g.code, X86_RSI, X86_RAX, 0);
        emit_lir_memld8(g.code, X86_RDX, X86_RAX, 8);
        if (temp) gen_string_temp(g, data);
        return;
    }
    // A bytes record (length, data) or a bytes variable's frame pair seen
    // through gen_expr (length at rax, data one word below).
    if (slot >= 0) {
        emit_lir_memld8(g.code, X86_RSI, X86_RAX, -8);
        emit_lir_memld(g.code, X86_RDX, X86_RAX, 0);
        return;
    }
    emit_lir_memld8(g.code, X86_RSI, X86_RAX, 8);
    emit_lir_memld(g.code, X86_RDX, X86_RAX, 0);
}

// The value waits on the stack so that the following argument's code may use every register, and
// the caller pops it into its argument register.
static void gen_string_arg_pushed(GenContext& g, int64_t arg) {
    gen_expr(g, arg);
    gen_string_temp(g, arg);
    emit_lir_push(g.code, X86_RAX);
}

// Leaves the path in rdi and the mode in rsi but emits no call, so each caller chooses the runtime
// routine that follows.
void gen_open_call(GenContext& g, int64_t n) {
    gen_string_arg_pushed(g, kid(n, 0));
    gen_expr(g, kid(n, 1));
    gen_string_temp(g, kid(n, 1));
    emit_lir_mov(g.code, X86_RSI, X86_RAX);
    emit_lir_pop(g.code, X86_RAX);
    emit_lir_mov(g.code, X86_RDI, X86_RAX);
}

static void gen_close(GenContext& g, int64_t n) {
    // Only a named local frame variable can be closed, and the work is done by the drop routine
    // that its type selects.
    int64_t slot = named_slot(g, kid(n, 0));
    if (slot < 0) die("veskc: close expects a file variable");
    if (!is_local_frame_slot(slot)) die("veskc: close requires a local handle");
    int64_t t = type_base(slot);
    // A record type whose index t - 1 has no variants is dropped with its record drop kind instead
    // of as a file.
    if (is_record_code(t) && variant_count(t - 1) == 0) {
        gen_drop_local(g, slot, DROP_RECORD_BASE + t - 1);
        return;
    }
    if (t != TC_FILE) die("veskc: close expects a file handle");
    gen_drop_local(g, slot, DROP_FILE);
}

static void gen_is_open(GenContext& g, int64_t n) {
    int64_t slot = named_slot(g, kid(n, 0));
    if (slot < 0) die("veskc: is_open expects a file variable");
    if (type_base(slot) != TC_FILE) die("veskc: is_open expects a file handle");
    if (!is_local_frame_slot(slot)) die("veskc: is_open requires a local file handle");
    emit_frame_addr_rax(g.code, frame_slot_offset(slot));
    emit_lir_memld(g.code, X86_RAX, X86_RAX, 0);
    // The compare is against -1, so a frame word holding descriptor 3 gives 1 and the closed mark
    // -1 gives 0.
    emit_bytes(g.code, {0x48, 0x83, 0xF8, 0xFF, 0x0F, 0x95, 0xC0, 0x0F, 0xB6, 0xC0});  // cmp; setne; movzx
}

// Returns 1 when a name and argument count match and code was emitted, and 0 otherwise, so that
// open with three arguments is left to other builtins.
int64_t gen_file_builtin(GenContext& g, int64_t n) {
    std::string_view name = name_of(n);
    int64_t argc = kid_count(n);
    if (name == "open" && argc == 2) {
        gen_open_call(g, n);
        emit_lir_call(g.code, g.fixups, rt().file_open_or_die);
        return 1;
    }
    if (name == "write" && argc == 2) {
        gen_expr(g, kid(n, 0));
        emit_lir_mov(g.code, X86_RDI, X86_RAX);
        // The handle is pushed because gen_data_range evaluates the data expression, which may
        // overwrite rdi.
        emit_lir_push(g.code, X86_RDI);
        gen_data_range(g, kid(n, 1), "veskc: write expects string or bytes data", "veskc: write requires local bytes",
                       true);
        emit_lir_pop(g.code, X86_RDI);
        emit_lir_call(g.code, g.fixups, rt().file_write_all);
        return 1;
    }
    if (name == "close" && argc == 1) {
        gen_close(g, n);
        return 1;
    }
    if (name == "is_open" && argc == 1) {
        gen_is_open(g, n);
        return 1;
    }
    if (name == "read_file" && argc == 1) {
        gen_expr(g, kid(n, 0));
        gen_string_temp(g, kid(n, 0));
        emit_lir_mov(g.code, X86_RDI, X86_RAX);
        emit_lir_call(g.code, g.fixups, rt().read_file);
        return 1;
    }
    // With local_msg null, a global bytes variable is accepted here and read through gen_expr.
    if (name == "write_file" && argc == 2) {
        gen_string_arg_pushed(g, kid(n, 0));
        gen_data_range(g, kid(n, 1), "veskc: write_file expects string or bytes", nullptr, true);
        emit_lir_pop(g.code, X86_RDI);
        emit_lir_call(g.code, g.fixups, rt().write_file);
        return 1;
    }
    return 0;
}

// let f = open(path, mode) and let s = read_file(path): a file local that
// the scope exit closes, and the contents string that it releases.
static int64_t reserve_word(GenContext& g, int64_t type_code) {
    // Slot codes pack the frame index times 1024 plus the type code, so index 5 gives 5120 +
    // type_code, and frame_reserve takes the one word whose index is read just before it.
    int64_t base = g.slot_count;
    frame_reserve(g.slot_count, 1, "veskc: more than 512 local slots");
    return base * 1024 + type_code;
}

// Returns false when the initializer is not an open or read_file call, so that the caller
// generates the let in the usual way.
bool gen_file_let(GenContext& g, int64_t stmt, int64_t init) {
    if (node_kind(init) != NODE_CALL) return false;
    std::string_view callee = name_of(init);
    std::string_view name = name_of(stmt);
    if (callee == "open") {
        // An open of the wrong shape stops compilation, whereas a read_file of the wrong shape
        // only returns false.
        if (kid_count(init) != 2 || value_of(init) != 0) die("veskc: open expects two arguments");
        int64_t slot = reserve_word(g, TC_FILE);
        bind_local(g, name, slot);
        gen_expr(g, init);
        emit_store_rax_var(g.code, slot);
        // Only the file is also tracked with gen_track_local, while both file and string are
        // pushed to the owned list that releases them when the scope ends.
        gen_track_local(g, slot, DROP_FILE);
        codegen_state.owned.push_back(OwnedLocal{slot, DROP_FILE});
        return true;
    }
    if (callee == "read_file" && kid_count(init) == 1 && value_of(init) == 0) {
        int64_t slot = reserve_word(g, TC_STRING);
        bind_local(g, name, slot);
        gen_expr(g, init);
        emit_store_rax_var(g.code, slot);
        codegen_state.owned.push_back(OwnedLocal{slot, DROP_STRING});
        return true;
    }
    return false;
}
