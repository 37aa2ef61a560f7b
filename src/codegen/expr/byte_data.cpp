// Indexing of fixed arrays and byte data, views over bytes and strings, and
// the byte-buffer constructors buffer(n) and bytes(x).
//
// A bytes variable (BytesView) and a Buf keep their length at the
// variable's address A and their data pointer at A - 8; the SpanCell that
// views, buffer(n) and bytes(x) produce has the other orientation: length
// at rax, data pointer at rax + 8.  Every index is checked unsigned, so a
// negative index fails like one past the end.
#include "codegen/codegen.h"

#include <string>

#include "base/base.h"

void emit_index_check(GenContext& g, int64_t jcc_short, RuntimeMessageKey key) {
    RuntimeMessage m = runtime_message(key);
    emit_check_fatal(g.code, g.labels, g.fixups, jcc_short, m.offset, m.length);
}

static void emit_fatal_message(GenContext& g, RuntimeMessageKey key) {
    RuntimeMessage m = runtime_message(key);
    emit_fatal_exit(g.code, g.labels, g.fixups, m.offset, m.length);
}

bool is_byte_data_slot(int64_t slot) {
    int64_t t = type_base(slot);
    return t == TC_BYTES || t == TC_BUF;
}

int64_t byte_data_name_slot(GenContext& g, int64_t n) {
    if (node_kind(n) != NODE_NAME) return -1;
    const int64_t* slot = map_find(g.locals, std::string(name_of(n)));
    if (!slot || !is_byte_data_slot(*slot)) return -1;
    return *slot;
}

void gen_bytes_data_rsi_rdx(GenContext& g, int64_t e) {
    if (expr_is_string(e, g.nodes, g.locals)) {
        gen_expr(g, e);
        gen_string_temp(g, e);
        emit_lir_memld(g.code, X86_RSI, X86_RAX, 0);
        emit_lir_memld8(g.code, X86_RDX, X86_RAX, 8);
        return;
    }
    int64_t slot = byte_data_name_slot(g, e);
    if (slot >= 0) {
        emit_var_storage_rcx(g.code, g.fixups, slot);
        emit_lir_memld8(g.code, X86_RSI, X86_RCX, -8);
        emit_lir_memld8(g.code, X86_RDX, X86_RCX, 0);
        // A Buf's bytes follow the capacity word of its data block.
        if (type_base(slot) == TC_BUF) emit_bytes(g.code, {0x48, 0x83, 0xC6, 0x08});  // add rsi, 8
        return;
    }
    gen_expr(g, e);
    emit_lir_memld8(g.code, X86_RSI, X86_RAX, 8);
    emit_lir_memld(g.code, X86_RDX, X86_RAX, 0);
}

void emit_array_element_addr(GenContext& g, const std::string& text, int64_t index) {
    emit_lir_push(g.code, X86_RAX);
    gen_expr(g, index);
    emit_bytes(g.code, {0x48, 0x3D});  // cmp rax, imm32
    emit_u32(g.code, array_len(text));
    emit_index_check(g, 0x72, RuntimeMessageKey::MSG_ARRAY_INDEX);  // jb
    emit_bytes(g.code, {0x48, 0x69, 0xC0});                          // imul rax, rax, imm32
    emit_u32(g.code, 8 * type_size_words(array_elem_type(text)));
    emit_bytes(g.code, {0x48, 0xF7, 0xD8});  // neg rax
    emit_lir_pop(g.code, X86_RCX);
    emit_bytes(g.code, {0x48, 0x01, 0xC8});  // add rax, rcx
}

void emit_array_base_addr(GenContext& g, int64_t a) {
    if (node_kind(a) == NODE_NAME) {
        int64_t slot = lookup_var_slot(g.locals, std::string(name_of(a)));
        emit_frame_addr_rax(g.code, frame_slot_offset(slot));
        return;
    }
    gen_expr(g, a);  // a field of array type or an outer index yields the address
}

static bool is_array_elem_supported(const std::string& elem) {
    return is_array_type(elem) || narrow_int_kind(elem) > 0 || elem == "int";
}

// The IR-like lines of a[i] on a frame [N]int with a literal or plain int
// local index; any other form is not listed.
static void list_array_index(GenContext& g, int64_t a, int64_t i, const std::string& text) {
    int64_t aslot = lookup_var_slot(g.locals, std::string(name_of(a)));
    if (is_indirect_slot(aslot) || is_global_slot(aslot)) return;
    std::string first;
    std::string x;
    if (node_kind(i) == NODE_INT) {
        x = new_lir_value();
        first = "const " + x + ", " + std::to_string(value_of(i)) + " : int";
    } else if (node_kind(i) == NODE_NAME) {
        const int64_t* islot = map_find(g.locals, std::string(name_of(i)));
        if (!islot || is_indirect_slot(*islot) || is_global_slot(*islot) || type_base(*islot) != TC_INT) return;
        x = new_lir_value();
        first = "load " + x + ", @f[" + std::string(name_of(i)) + "] : int";
    } else {
        return;
    }
    std::string y = new_lir_value();
    std::string z = new_lir_value();
    lir_push_line(first);
    lir_push_line("bounds " + x + ", " + std::to_string(array_len(text)) + ", @panic_index");
    lir_push_line("addr " + y + ", @f[" + std::string(name_of(a)) + "], " + x + ", int");
    lir_push_line("load " + z + ", " + y + " : int");
}

static void gen_array_index(GenContext& g, int64_t a, int64_t i, const std::string& text) {
    std::string elem = array_elem_type(text);
    if (!is_array_elem_supported(elem)) die("veskc: array element type not supported");
    if (mode_flags.MODE_LIR && node_kind(a) == NODE_NAME && elem == "int") list_array_index(g, a, i, text);
    emit_array_base_addr(g, a);
    emit_array_element_addr(g, text, i);
    if (!is_array_type(elem)) emit_lir_memld(g.code, X86_RAX, X86_RAX, 0);
}

// Index into a bytes or Buf variable through its real storage (a frame
// slot, a global, or the address a ref parameter holds).
static void gen_byte_index(GenContext& g, int64_t a, int64_t i) {
    if (node_kind(a) != NODE_NAME) die("veskc: index only on bytes variable");
    std::string name(name_of(a));
    int64_t slot = lookup_var_slot(g.locals, name);
    int64_t t = type_base(slot);
    if (t != TC_BYTES && t != TC_BUF)
        die("veskc: index only on bytes or Buf in this subset: " + name + " tag=" + std::to_string(t));
    gen_expr(g, i);
    emit_byte_index_check(g, name, slot, i);
    if (t == TC_BYTES)
        emit_bytes(g.code, {0x0F, 0xB6, 0x04, 0x02});  // movzx eax, byte [rdx+rax]
    else
        emit_bytes(g.code, {0x0F, 0xB6, 0x44, 0x02, 0x08});  // movzx eax, byte [rdx+rax+8]
}

void gen_index_expr(GenContext& g, int64_t n) {
    int64_t a = kid(n, 0);
    int64_t i = kid(n, 1);
    if (expr_type_of(g, a) == TC_PTR) die("veskc: pointer indexing is not supported; use explicit dereference");
    std::string text = place_type_text(a, g.nodes, g.locals);
    if (!text.empty()) return gen_array_index(g, a, i, text);
    gen_byte_index(g, a, i);
}

// Evaluates the object, then i and j: r9 = i, r10 = j and the object in
// the register obj.
static void gen_view_operands(GenContext& g, int64_t n, int64_t obj) {
    int64_t slot = byte_data_name_slot(g, kid(n, 0));
    if (slot >= 0)
        gen_bytes_name(g, slot);
    else
        gen_expr(g, kid(n, 0));
    if (expr_is_string(kid(n, 0), g.nodes, g.locals)) gen_string_temp(g, kid(n, 0));
    emit_lir_push(g.code, X86_RAX);
    gen_expr(g, kid(n, 1));
    emit_lir_push(g.code, X86_RAX);
    gen_expr(g, kid(n, 2));
    emit_lir_mov(g.code, X86_R10, X86_RAX);
    emit_lir_pop(g.code, X86_R9);
    emit_lir_pop(g.code, obj);
}

// A SpanCell {r11 bytes at rdx} in a 16-byte heap block.  Its mark is set
// to freed at once: whoever takes the value copies its two words out within
// the statement, and a freed cell never holds an arena rewind back.
static void emit_heap_span_cell(GenContext& g, int64_t len_reg, int64_t data_reg) {
    emit_lir_push(g.code, data_reg);
    emit_lir_push(g.code, len_reg);
    emit_lir_movi(g.code, X86_RDI, PAIR_CELL_BYTES, 1);
    emit_lir_call(g.code, g.fixups, runtime_state.labels.alloc);
    emit_lir_pop(g.code, X86_R11);
    emit_lir_pop(g.code, X86_RDX);
    emit_lir_memst8(g.code, X86_R11, X86_RAX, 0);
    emit_lir_memst8(g.code, X86_RDX, X86_RAX, 8);
    emit_bytes(g.code, {0x48, 0xC7, 0x40, 0xF8, 0xFF, 0xFF, 0xFF, 0xFF});  // mov qword [rax-8], -1
}

static void gen_bytes_view(GenContext& g, int64_t n) {
    gen_view_operands(g, n, X86_RCX);
    emit_lir_memld(g.code, X86_RDX, X86_RCX, 0);  // the length
    Label l1 = new_label(g.labels);
    Label l2 = new_label(g.labels);
    emit_bytes(g.code, {0x4D, 0x39, 0xD1});  // cmp r9, r10
    emit_lir_jcc(g.code, g.fixups, CC_JBE, l1);
    emit_fatal_message(g, RuntimeMessageKey::MSG_LIST_INDEX);
    place_label(g.code, g.labels, l1);
    emit_bytes(g.code, {0x49, 0x39, 0xD2});  // cmp r10, rdx
    emit_lir_jcc(g.code, g.fixups, CC_JBE, l2);
    emit_fatal_message(g, RuntimeMessageKey::MSG_LIST_INDEX);
    place_label(g.code, g.labels, l2);
    int64_t obj = kid(n, 0);
    int64_t slot = byte_data_name_slot(g, obj);
    if (slot >= 0) {
        emit_lir_memld8(g.code, X86_RDX, X86_RCX, -8);
    } else {
        emit_lir_memld8(g.code, X86_RDX, X86_RCX, 8);
    }
    emit_lir_mov(g.code, X86_R11, X86_R10);
    emit_bytes(g.code, {0x4D, 0x29, 0xCB, 0x4C, 0x01, 0xCA});  // sub r11, r9; add rdx, r9
    if (expr_is_bytes_view(n, g.nodes, g.locals, codegen_state.CURRENT_FN_NAME)) {
        int64_t base = g.slot_count;
        frame_reserve(g.slot_count, 2, "veskc: a view does not fit in the frame");
        emit_lir_mov(g.code, X86_RAX, X86_R11);
        emit_frame_store_rax(g.code, frame_slot_offset((base + 1) * 1024));
        emit_lir_mov(g.code, X86_RAX, X86_RDX);
        emit_frame_store_rax(g.code, frame_slot_offset(base * 1024));
        emit_frame_addr_rax(g.code, frame_slot_offset((base + 1) * 1024));
        return;
    }
    emit_heap_span_cell(g, X86_R11, X86_RDX);
}

static void gen_string_view(GenContext& g, int64_t n) {
    gen_view_operands(g, n, X86_R14);
    emit_lir_memld8(g.code, X86_RDX, X86_R14, 8);
    emit_bytes(g.code, {0x4D, 0x39, 0xD1});  // cmp r9, r10
    emit_index_check(g, 0x76, RuntimeMessageKey::MSG_LIST_INDEX);  // jbe
    emit_bytes(g.code, {0x49, 0x39, 0xD2});                         // cmp r10, rdx
    emit_index_check(g, 0x76, RuntimeMessageKey::MSG_LIST_INDEX);
    emit_lir_memld(g.code, X86_RCX, X86_R14, 0);
    emit_lir_mov(g.code, X86_R11, X86_R10);
    emit_bytes(g.code, {0x4D, 0x29, 0xCB, 0x4C, 0x01, 0xC9});  // sub r11, r9; add rcx, r9
    // Neither end may fall inside a UTF-8 sequence.
    Label l1 = new_label(g.labels);
    Label l2 = new_label(g.labels);
    emit_bytes(g.code, {0x49, 0x39, 0xD1});  // cmp r9, rdx
    emit_lir_jcc(g.code, g.fixups, CC_JAE, l2);
    emit_bytes(g.code, {0x0F, 0xB6, 0x01, 0x25, 0xC0, 0x00, 0x00, 0x00, 0x3D, 0x80, 0x00, 0x00, 0x00});
    emit_lir_jcc(g.code, g.fixups, CC_JNE, l1);
    emit_fatal_message(g, RuntimeMessageKey::MSG_SLICE_CHAR);
    place_label(g.code, g.labels, l1);
    emit_bytes(g.code, {0x49, 0x39, 0xD2});  // cmp r10, rdx
    emit_lir_jcc(g.code, g.fixups, CC_JAE, l2);
    emit_bytes(g.code, {0x48, 0x89, 0xC8, 0x4C, 0x01, 0xD8, 0x0F, 0xB6, 0x10, 0x81, 0xE2, 0xC0, 0x00, 0x00, 0x00,
                        0x81, 0xFA, 0x80, 0x00, 0x00, 0x00});
    emit_lir_jcc(g.code, g.fixups, CC_JNE, l2);
    emit_fatal_message(g, RuntimeMessageKey::MSG_SLICE_CHAR);
    place_label(g.code, g.labels, l2);
    // A new StringObject sharing the source's bytes and backing block.
    emit_lir_mov(g.code, X86_R9, X86_RCX);
    emit_bytes(g.code, {0x48, 0xC7, 0xC7, 0x28, 0x00, 0x00, 0x00});  // mov rdi, 0x28
    emit_lir_call(g.code, g.fixups, runtime_state.labels.alloc);
    emit_lir_memst(g.code, X86_R9, X86_RAX, 0);
    emit_lir_memst8(g.code, X86_R11, X86_RAX, 8);
    emit_lir_memld8(g.code, X86_RDX, X86_R14, 0x10);
    emit_set_backing_field(g.code, X86_RDX);
    emit_init_refcount(g.code);
    emit_lir_mov(g.code, X86_RDI, X86_R14);
    emit_lir_call(g.code, g.fixups, runtime_state.labels.retain_backing);
}

void gen_view_expr(GenContext& g, int64_t n) {
    // A view typed as a string cannot point into a Buf's data block, which
    // has no share count; its bytes are viewed through bytes(b).
    if (expr_type_of(g, kid(n, 0)) == TC_BUF) die("veskc: a view of a Buf is not supported; view bytes(b) instead");
    if (expr_type_of(g, kid(n, 0)) == TC_BYTES) return gen_bytes_view(g, n);
    gen_string_view(g, n);
}

void gen_buffer_expr(GenContext& g, int64_t n) {
    gen_expr(g, kid(n, 0));
    emit_lir_push(g.code, X86_RAX);
    emit_lir_mov(g.code, X86_RDI, X86_RAX);
    emit_lir_call(g.code, g.fixups, runtime_state.labels.alloc);
    emit_lir_pop(g.code, X86_RCX);
    emit_lir_push(g.code, X86_RCX);
    emit_lir_push(g.code, X86_RAX);
    emit_lir_mov(g.code, X86_RDI, X86_RAX);
    emit_lir_movi(g.code, X86_RAX, 0, 1);
    emit_bytes(g.code, {0xF3, 0xAA});  // rep stosb
    emit_lir_pop(g.code, X86_RDX);
    emit_lir_pop(g.code, X86_R11);
    emit_heap_span_cell(g, X86_R11, X86_RDX);
}

// A SpanCell over a fresh copy of rdx bytes at rsi.
static void emit_span_copy(GenContext& g) {
    emit_bytes(g.code, {0x56, 0x52});  // push rsi; push rdx
    emit_lir_mov(g.code, X86_RDI, X86_RDX);
    emit_lir_call(g.code, g.fixups, runtime_state.labels.alloc);
    emit_lir_mov(g.code, X86_R10, X86_RAX);
    emit_bytes(g.code, {0x41, 0x52, 0x48, 0xC7, 0xC7, 0x10, 0x00, 0x00, 0x00});  // push r10; mov rdi, 16
    emit_lir_call(g.code, g.fixups, runtime_state.labels.alloc);
    emit_bytes(g.code, {0x41, 0x5A, 0x59, 0x5E});  // pop r10; pop rcx; pop rsi
    emit_lir_memst8(g.code, X86_RCX, X86_RAX, 0);
    emit_lir_memst8(g.code, X86_R10, X86_RAX, 8);
    emit_lir_mov(g.code, X86_RDI, X86_R10);
    emit_bytes(g.code, {0xF3, 0xA4});                                      // rep movsb
    emit_bytes(g.code, {0x48, 0xC7, 0x40, 0xF8, 0xFF, 0xFF, 0xFF, 0xFF});  // mov qword [rax-8], -1
}

void gen_bytes_expr(GenContext& g, int64_t n) {
    int64_t x = kid(n, 0);
    if (expr_type_of(g, x) == TC_BYTES) return gen_expr(g, x);
    if (!expr_is_string(x, g.nodes, g.locals) && (node_kind(x) != NODE_NAME || !expr_is_buf(x, g.nodes, g.locals)))
        die("veskc: bytes() only from Buf variable: " + std::string(name_of(x)) + " kind=" +
            std::to_string(node_kind(x)) + " tag=" + std::to_string(expr_type_of(g, x)));
    // A global Buf or a ref parameter is read where its words really are.
    gen_bytes_data_rsi_rdx(g, x);
    emit_span_copy(g);
}

// A bytes name yields its address: frame, global or the storage a ref
// parameter holds.
void gen_bytes_name(GenContext& g, int64_t slot) {
    emit_var_storage_rcx(g.code, g.fixups, slot);
    emit_lir_mov(g.code, X86_RAX, X86_RCX);
}
