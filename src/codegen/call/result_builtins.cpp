// try_open, try_close, try_read_file and try_read_file_beneath: routines that
// report failure as a negative errno, their results wrapped into Result
// cells {payload, tag} whose value is the address of the tag word.
//
// The sequences keep r12 to r15 intact (a loop may hold a cached variable
// there): the Err side needs no callee-saved register, and the routines that
// change them are called between saves.
#include "codegen/codegen.h"

#include <string>

#include "base/base.h"

static const RuntimeLabels& rt() { return runtime_state.labels; }

static void emit_text_rsi_rdx(GenContext& g, RuntimeMessageKey key) {
    RuntimeMessage m = runtime_message(key);
    if (m.length == 0) die("veskc: internal: an error text was not laid out");
    emit_lea_rsi_data(g.code, g.fixups, m.offset);
    emit_lir_movi(g.code, X86_RDX, m.length, 0);
}

// rax := a new cell holding the word in rcx with the tag.
static void emit_cell_from_rcx(GenContext& g, int64_t tag) {
    emit_lir_push(g.code, X86_RCX);
    emit_bytes(g.code, {0x48, 0xC7, 0xC7, 0x10, 0x00, 0x00, 0x00});  // mov rdi, 16
    emit_lir_call(g.code, g.fixups, rt().alloc);
    emit_lir_pop(g.code, X86_RCX);
    emit_bytes(g.code, {0x48, 0x89, 0x08});  // mov [rax], rcx: payload
    emit_bytes(g.code, {0x48, 0xC7, 0x40, 0x08, uint8_t(tag), 0x00, 0x00, 0x00});  // mov qword [rax+8], tag
    emit_bytes(g.code, {0x48, 0x83, 0xC0, 0x08});  // add rax, 8: the cell value
}

// The Err side for the negative errno in rax: a counted StringObject over
// the error text in the data image (its release frees the object and
// leaves the text alone), wrapped in a cell with tag 1.
static void gen_err_result(GenContext& g, bool too_large) {
    struct Row { int64_t errno_value; RuntimeMessageKey key; };
    std::vector<Row> rows = {{-2, RuntimeMessageKey::MSG_ERR_NOT_FOUND}, {-13, RuntimeMessageKey::MSG_ERR_PERMISSION},
                             {-21, RuntimeMessageKey::MSG_ERR_IS_DIR},   {-20, RuntimeMessageKey::MSG_ERR_NOT_DIR},
                             {-28, RuntimeMessageKey::MSG_ERR_NO_SPACE}};
    if (too_large) rows.insert(rows.begin(), Row{-27, RuntimeMessageKey::MSG_ERR_FILE_TOO_LARGE});
    emit_lir_push(g.code, X86_RAX);
    emit_bytes(g.code, {0x48, 0xC7, 0xC7, 0x28, 0x00, 0x00, 0x00});  // mov rdi, 0x28
    emit_lir_call(g.code, g.fixups, rt().alloc);
    emit_lir_pop(g.code, X86_RCX);
    Label fill = new_label(g.labels);
    std::vector<Label> blocks;
    for (const Row& r : rows) {
        Label b = new_label(g.labels);
        blocks.push_back(b);
        emit_bytes(g.code, {0x48, 0x81, 0xF9});  // cmp rcx, imm32
        emit_u32(g.code, uint32_t(int32_t(r.errno_value)));
        emit_lir_jcc(g.code, g.fixups, CC_JE, b);
    }
    emit_text_rsi_rdx(g, RuntimeMessageKey::MSG_ERR_IO);
    emit_jmp_label(g.code, g.fixups, fill);
    for (size_t i = 0; i < rows.size(); i++) {
        place_label(g.code, g.labels, blocks[i]);
        emit_text_rsi_rdx(g, rows[i].key);
        emit_jmp_label(g.code, g.fixups, fill);
    }
    place_label(g.code, g.labels, fill);
    emit_bytes(g.code, {0x48, 0x89, 0x30,                                // mov [rax], rsi: data
                        0x48, 0x89, 0x50, 0x08,                          // mov [rax+8], rdx: length
                        0x48, 0xC7, 0x40, 0x10, 0x00, 0x00, 0x00, 0x00,  // backing 0
                        0x48, 0xC7, 0x40, 0x18, 0x01, 0x00, 0x00, 0x00,  // refcount 1
                        0x48, 0xC7, 0x40, 0x20, 0x00, 0x00, 0x00, 0x00,  // counted
                        0x48, 0x89, 0xC1});                              // mov rcx, rax
    emit_cell_from_rcx(g, 1);
}

// The wrapping of the routine's result in rax: Ok with it as payload when
// it is not negative, else the Err side.  count adds one live unit for a
// descriptor handed out.
static void gen_wrap_result(GenContext& g, bool count, bool too_large) {
    Label err = new_label(g.labels);
    Label end = new_label(g.labels);
    emit_bytes(g.code, {0x48, 0x85, 0xC0});  // test rax, rax
    emit_lir_jcc(g.code, g.fixups, CC_JS, err);
    emit_lir_mov(g.code, X86_RCX, X86_RAX);
    emit_cell_from_rcx(g, 0);
    if (count) gen_account_const(g, 1);
    emit_jmp_label(g.code, g.fixups, end);
    place_label(g.code, g.labels, err);
    gen_err_result(g, too_large);
    place_label(g.code, g.labels, end);
}

// A call of a routine that may change r12 to r15.
static void emit_call_keeping_cache(GenContext& g, Label routine) {
    for (int64_t r : {X86_R12, X86_R13, X86_R14, X86_R15}) emit_lir_push(g.code, r);
    emit_lir_call(g.code, g.fixups, routine);
    for (int64_t r : {X86_R15, X86_R14, X86_R13, X86_R12}) emit_lir_pop(g.code, r);
}

static void gen_try_close(GenContext& g, int64_t n) {
    int64_t arg = kid(n, 0);
    const int64_t* v = node_kind(arg) == NODE_NAME ? map_find(g.locals, std::string(name_of(arg))) : nullptr;
    if (!v) die("veskc: try_close expects a file variable");
    int64_t slot = *v;
    if (is_indirect_slot(slot) || is_global_slot(slot) || type_base(slot) != TC_FILE)
        die("veskc: try_close requires a local file handle");
    int64_t d = frame_slot_offset(slot);
    Label err = new_label(g.labels);
    Label end = new_label(g.labels);
    emit_frame_addr_rax(g.code, d);
    emit_lir_memld(g.code, X86_RAX, X86_RAX, 0);
    emit_bytes(g.code, {0x48, 0x85, 0xC0});  // test rax, rax
    emit_lir_jcc(g.code, g.fixups, CC_JS, err);  // nothing open: "io error", no routine
    emit_frame_addr_rdi(g.code, d);
    emit_lir_call(g.code, g.fixups, rt().file_close);
    emit_bytes(g.code, {0x48, 0x85, 0xC0});  // test rax, rax
    emit_lir_jcc(g.code, g.fixups, CC_JS, err);
    emit_bytes(g.code, {0x31, 0xC9});  // xor ecx, ecx
    emit_cell_from_rcx(g, 0);
    emit_jmp_label(g.code, g.fixups, end);
    place_label(g.code, g.labels, err);
    gen_err_result(g, false);
    place_label(g.code, g.labels, end);
}

int64_t gen_result_builtin(GenContext& g, int64_t n) {
    std::string_view name = name_of(n);
    int64_t argc = kid_count(n);
    if (value_of(n) != 0) return 0;
    if (name == "try_read_file" && argc == 1) {
        gen_expr(g, kid(n, 0));
        gen_string_temp(g, kid(n, 0));
        emit_lir_mov(g.code, X86_RDI, X86_RAX);
        emit_call_keeping_cache(g, rt().read_file_result);
        gen_wrap_result(g, false, false);
        return 1;
    }
    if (name == "try_read_file_beneath" && argc == 2) {
        // The routine that walks beneath the directory is not written yet.
        if (rt().read_file_in_dir == 0) not_available("the 'try_read_file_beneath' builtin");
        gen_expr(g, kid(n, 0));
        emit_lir_push(g.code, X86_RAX);
        gen_expr(g, kid(n, 1));
        emit_lir_mov(g.code, X86_RSI, X86_RAX);
        emit_lir_pop(g.code, X86_RDI);
        emit_call_keeping_cache(g, rt().read_file_in_dir);
        gen_wrap_result(g, false, true);
        return 1;
    }
    if (name == "try_close" && argc == 1) {
        gen_try_close(g, n);
        return 1;
    }
    if (name == "try_open" && argc == 2) {
        gen_open_call(g, n);
        emit_lir_call(g.code, g.fixups, rt().file_open);
        gen_wrap_result(g, true, false);
        return 1;
    }
    return 0;
}
