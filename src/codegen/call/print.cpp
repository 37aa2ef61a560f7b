// print: the value's text and a newline on standard output, each write
// completed or retried by the write loop; a failed write ends the program.
#include "codegen/codegen.h"

#include "driver/data_image.h"
#include "driver/host.h"

static void emit_bytes(ByteBuf& code, std::initializer_list<uint8_t> bytes) {
    for (uint8_t b : bytes) emit_u8(code, b);
}

void gen_write_all(ByteBuf& code, std::vector<int64_t>& labels, std::vector<Fixup>& fixups) {
    Label retry = new_label(labels);
    Label again = new_label(labels);
    Label fail = new_label(labels);
    Label done = new_label(labels);
    place_label(code, labels, retry);
    emit_bytes(code, {0x48, 0x83, 0xF8, 0xFC});  // cmp rax, -4 (EINTR)
    emit_jcc_label(code, fixups, 0x84, again);
    emit_bytes(code, {0x48, 0x85, 0xC0});  // test rax, rax
    emit_jcc_label(code, fixups, 0x88, fail);
    emit_bytes(code, {0x48, 0x29, 0xC2});  // sub rdx, rax
    emit_jcc_label(code, fixups, 0x84, done);
    emit_bytes(code, {0x48, 0x85, 0xC0});  // test rax, rax
    emit_jcc_label(code, fixups, 0x84, fail);
    emit_bytes(code, {0x48, 0x01, 0xC6});  // add rsi, rax
    place_label(code, labels, again);
    emit_lir_movi(code, X86_RAX, 1, 0);
    emit_lir_movi(code, X86_RDI, 1, 0);
    standin_emit_os_call(code);
    emit_jmp_label(code, fixups, retry);
    place_label(code, labels, fail);
    RuntimeMessage m = runtime_message(RuntimeMessageKey::MSG_IO);
    emit_fatal_exit(code, labels, fixups, m.offset, m.length);
    place_label(code, labels, done);
}

void gen_write_stdout(ByteBuf& code, std::vector<int64_t>& labels, std::vector<Fixup>& fixups) {
    emit_lir_movi(code, X86_RAX, 1, 0);
    emit_lir_movi(code, X86_RDI, 1, 0);
    standin_emit_os_call(code);
    gen_write_all(code, labels, fixups);
}

void gen_print_bool(ByteBuf& code, std::vector<Fixup>& fixups, std::vector<int64_t>& labels) {
    Label write = new_label(labels);
    emit_bytes(code, {0x48, 0x85, 0xC0});  // test rax, rax
    emit_lea_rsi_data(code, fixups, TRUE_TEXT_OFF);
    emit_lir_movi(code, X86_RDX, 5, 0);
    emit_jcc_label(code, fixups, 0x85, write);  // jne
    emit_lea_rsi_data(code, fixups, FALSE_TEXT_OFF);
    emit_lir_movi(code, X86_RDX, 6, 0);
    place_label(code, labels, write);
    gen_write_stdout(code, labels, fixups);
}

// UTF-8 of the code point in rax and a newline, built in a stack buffer.
void gen_print_rune(ByteBuf& code, std::vector<Fixup>& fixups, std::vector<int64_t>& labels) {
    Label two = new_label(labels);
    Label three = new_label(labels);
    Label four = new_label(labels);
    Label newline = new_label(labels);
    emit_lir_frame(code, 16, 0);                        // sub rsp, 16
    emit_bytes(code, {0x48, 0x89, 0xC1});               // mov rcx, rax
    emit_bytes(code, {0x48, 0x81, 0xF9, 0x80, 0, 0, 0});  // cmp rcx, 0x80
    emit_jcc_label(code, fixups, 0x83, two);            // jae
    emit_bytes(code, {0x88, 0x0C, 0x24});               // mov [rsp], cl
    emit_lir_movi(code, X86_RDX, 1, 0);
    emit_jmp_label(code, fixups, newline);
    // Continuation bytes: the low six bits of ecx >> shift, marked 10xxxxxx.
    auto continuation = [&](uint8_t shift, uint8_t at) {
        emit_bytes(code, {0x89, 0xC8});                 // mov eax, ecx
        if (shift) emit_bytes(code, {0xC1, 0xE8, shift});  // shr eax, shift
        emit_bytes(code, {0x24, 0x3F, 0x0C, 0x80});     // and al, 0x3f; or al, 0x80
        emit_bytes(code, {0x88, 0x44, 0x24, at});       // mov [rsp+at], al
    };
    auto lead = [&](uint8_t shift, uint8_t mark) {
        emit_bytes(code, {0x89, 0xC8, 0xC1, 0xE8, shift});  // mov eax, ecx; shr eax, shift
        emit_bytes(code, {0x0C, mark});                     // or al, mark
        emit_bytes(code, {0x88, 0x04, 0x24});               // mov [rsp], al
    };
    place_label(code, labels, two);
    emit_bytes(code, {0x48, 0x81, 0xF9, 0x00, 0x08, 0, 0});  // cmp rcx, 0x800
    emit_jcc_label(code, fixups, 0x83, three);
    lead(6, 0xC0);
    continuation(0, 1);
    emit_lir_movi(code, X86_RDX, 2, 0);
    emit_jmp_label(code, fixups, newline);
    place_label(code, labels, three);
    emit_bytes(code, {0x48, 0x81, 0xF9, 0x00, 0x00, 0x01, 0});  // cmp rcx, 0x10000
    emit_jcc_label(code, fixups, 0x83, four);
    lead(12, 0xE0);
    continuation(6, 1);
    continuation(0, 2);
    emit_lir_movi(code, X86_RDX, 3, 0);
    emit_jmp_label(code, fixups, newline);
    place_label(code, labels, four);
    lead(18, 0xF0);
    continuation(12, 1);
    continuation(6, 2);
    continuation(0, 3);
    emit_lir_movi(code, X86_RDX, 4, 0);
    place_label(code, labels, newline);
    emit_bytes(code, {0xC6, 0x04, 0x14, 0x0A});  // mov byte [rsp+rdx], 10
    emit_bytes(code, {0x48, 0xFF, 0xC2});        // inc rdx
    emit_bytes(code, {0x48, 0x89, 0xE6});        // mov rsi, rsp
    gen_write_stdout(code, labels, fixups);
    emit_bytes(code, {0x48, 0x83, 0xC4, 0x10});  // add rsp, 16
}

void gen_print_f64(ByteBuf& code, std::vector<Fixup>& fixups, std::vector<int64_t>& labels) {
    (void)code, (void)fixups, (void)labels;
    not_available("print of f64");
}

static void gen_write_newline(GenContext& g) {
    emit_lea_rsi_data(g.code, g.fixups, NEWLINE_OFF);
    emit_lir_movi(g.code, X86_RDX, 1, 0);
    gen_write_stdout(g.code, g.labels, g.fixups);
}

void gen_print_value(GenContext& g, int64_t e) {
    if (expr_struct_id(e, g.nodes, g.locals) > 0) die("veskc: print of struct not supported in the subset");
    int64_t t = expr_type_of(g, e);
    if (t == TC_BUF || t == TC_LIST || t == TC_MAP || t == TC_ARRAY)
        die("veskc: print of container not supported in the subset");
    if (t == TC_FILE) die("veskc: print of file not supported in the subset");
    if (t == TC_BYTES) not_available("print of bytes");
    if (t == TC_STRING) {
        gen_expr(g, e);
        emit_lir_mov(g.code, X86_RBX, X86_RAX);
        emit_lir_memld(g.code, X86_RSI, X86_RBX, 0);
        emit_lir_memld8(g.code, X86_RDX, X86_RBX, 8);
        gen_write_stdout(g.code, g.labels, g.fixups);
        gen_write_newline(g);
        return;
    }
    if (t == TC_F64) not_available("print of f64");
    gen_expr(g, e);
    if (expr_is_bool(e, g.nodes, g.locals)) return gen_print_bool(g.code, g.fixups, g.labels);
    if (t == TC_RUNE) return gen_print_rune(g.code, g.fixups, g.labels);
    emit_lir_mov(g.code, X86_RDI, X86_RAX);
    emit_lir_call(g.code, g.fixups, g.print_int_label);
    gen_write_all(g.code, g.labels, g.fixups);
}
