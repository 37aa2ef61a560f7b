// print: the value's text and a newline on standard output, each write
// completed or retried by the write loop; a failed write ends the program.
#include "codegen/codegen.h"

#include <string>

#include "front/front.h"
#include "base/base.h"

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
    set_os_num(SYS_WRITE);
    emit_lir_movi(code, X86_RDI, 1, 0);
    emit_os_call(code);
    emit_jmp_label(code, fixups, retry);
    place_label(code, labels, fail);
    RuntimeMessage m = runtime_message(RuntimeMessageKey::MSG_IO);
    emit_fatal_exit(code, labels, fixups, m.offset, m.length);
    place_label(code, labels, done);
}

void gen_write_stdout(ByteBuf& code, std::vector<int64_t>& labels, std::vector<Fixup>& fixups) {
    emit_lir_movi(code, X86_RAX, 1, 0);
    set_os_num(SYS_WRITE);
    emit_lir_movi(code, X86_RDI, 1, 0);
    emit_os_call(code);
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

// The f64 in xmm0 as "nan", "inf", "-inf", or an optional '-', the integer
// part and, when the fraction rounded to thousandths is not zero, '.' and up
// to three digits without trailing zeros; then a newline.  The integer part
// is exact at every magnitude: at 2^63 and above the mantissa's digits are
// doubled once per binary exponent step.  Frame: digits little-endian at
// [rsp+0x20], the text at [rsp+0x160].
void gen_print_f64(ByteBuf& code, std::vector<Fixup>& fixups, std::vector<int64_t>& labels) {
    auto L = [&]() { return new_label(labels); };
    auto at = [&](Label l) { place_label(code, labels, l); };
    auto jcc = [&](uint8_t op2, Label l) { emit_jcc_label(code, fixups, op2, l); };
    auto jmp = [&](Label l) { emit_jmp_label(code, fixups, l); };
    Label finite = L(), nan = L(), neg_inf = L(), write = L(), big = L(), digits = L(), digit_loop = L();
    Label doubling = L(), double_loop = L(), double_store = L(), double_end = L(), double_next = L();
    Label out = L(), no_sign = L(), reverse = L(), newline = L(), trim = L(), digits_ready = L();
    emit_bytes(code, {0x48, 0x81, 0xEC, 0xC0, 0x02, 0x00, 0x00});  // sub rsp, 0x2c0
    emit_bytes(code, {0x66, 0x48, 0x0F, 0x7E, 0xC0});              // movq rax, xmm0
    emit_bytes(code, {0x48, 0x89, 0xC1, 0x48, 0xC1, 0xE9, 0x34});  // mov rcx, rax; shr rcx, 52
    emit_bytes(code, {0x81, 0xE1, 0xFF, 0x07, 0x00, 0x00});        // and ecx, 0x7ff
    emit_bytes(code, {0x81, 0xF9, 0xFF, 0x07, 0x00, 0x00});        // cmp ecx, 0x7ff
    jcc(0x85, finite);
    emit_bytes(code, {0x48, 0x89, 0xE6});                          // mov rsi, rsp
    emit_bytes(code, {0x48, 0x89, 0xC2, 0x48, 0xC1, 0xE2, 0x0C});  // mov rdx, rax; shl rdx, 12
    jcc(0x85, nan);
    emit_bytes(code, {0x48, 0x85, 0xC0});                          // test rax, rax
    jcc(0x88, neg_inf);
    emit_bytes(code, {0xC7, 0x04, 0x24, 'i', 'n', 'f', '\n'});    // mov dword [rsp], "inf\n"
    emit_bytes(code, {0xBA, 0x04, 0x00, 0x00, 0x00});              // mov edx, 4
    jmp(write);
    at(neg_inf);
    emit_bytes(code, {0xC7, 0x04, 0x24, '-', 'i', 'n', 'f'});      // mov dword [rsp], "-inf"
    emit_bytes(code, {0xC6, 0x44, 0x24, 0x04, '\n'});             // mov byte [rsp+4], '\n'
    emit_bytes(code, {0xBA, 0x05, 0x00, 0x00, 0x00});              // mov edx, 5
    jmp(write);
    at(nan);
    emit_bytes(code, {0xC7, 0x04, 0x24, 'n', 'a', 'n', '\n'});    // mov dword [rsp], "nan\n"
    emit_bytes(code, {0xBA, 0x04, 0x00, 0x00, 0x00});              // mov edx, 4
    jmp(write);

    at(finite);
    emit_bytes(code, {0x48, 0x89, 0xC3, 0x48, 0xC1, 0xEB, 0x3F});  // mov rbx, rax; shr rbx, 63 (sign)
    emit_bytes(code, {0x48, 0x0F, 0xBA, 0xF0, 0x3F});              // btr rax, 63
    emit_bytes(code, {0x66, 0x48, 0x0F, 0x6E, 0xC0});              // movq xmm0, rax
    emit_bytes(code, {0x45, 0x31, 0xD2, 0x45, 0x31, 0xDB});        // xor r10d, r10d; xor r11d, r11d
    emit_bytes(code, {0x81, 0xF9, 0x3E, 0x04, 0x00, 0x00});        // cmp ecx, 1086 (2^63)
    jcc(0x83, big);
    emit_bytes(code, {0xF2, 0x4C, 0x0F, 0x2C, 0xC0});              // cvttsd2si r8, xmm0
    emit_bytes(code, {0xF2, 0x49, 0x0F, 0x2A, 0xC8});              // cvtsi2sd xmm1, r8
    emit_bytes(code, {0xF2, 0x0F, 0x5C, 0xC1});                    // subsd xmm0, xmm1 (fraction)
    emit_bytes(code, {0xB8, 0xE8, 0x03, 0x00, 0x00});              // mov eax, 1000
    emit_bytes(code, {0xF2, 0x48, 0x0F, 0x2A, 0xC8});              // cvtsi2sd xmm1, rax
    emit_bytes(code, {0xF2, 0x0F, 0x59, 0xC1});                    // mulsd xmm0, xmm1
    emit_bytes(code, {0x48, 0xB8, 0, 0, 0, 0, 0, 0, 0xE0, 0x3F});  // movabs rax, 0.5
    emit_bytes(code, {0x66, 0x48, 0x0F, 0x6E, 0xC8});              // movq xmm1, rax
    emit_bytes(code, {0xF2, 0x0F, 0x58, 0xC1});                    // addsd xmm0, xmm1
    emit_bytes(code, {0xF2, 0x4C, 0x0F, 0x2C, 0xD8});              // cvttsd2si r11, xmm0 (thousandths)
    emit_bytes(code, {0x49, 0x81, 0xFB, 0xE8, 0x03, 0x00, 0x00});  // cmp r11, 1000
    jcc(0x82, digits);
    emit_bytes(code, {0x49, 0xFF, 0xC0, 0x45, 0x31, 0xDB});        // inc r8; xor r11d, r11d (carry)
    jmp(digits);
    at(big);
    emit_bytes(code, {0x49, 0x89, 0xC0, 0x49, 0xC1, 0xE0, 0x0C});  // mov r8, rax; shl r8, 12
    emit_bytes(code, {0x49, 0xC1, 0xE8, 0x0C});                    // shr r8, 12
    emit_bytes(code, {0x49, 0x0F, 0xBA, 0xE8, 0x34});              // bts r8, 52 (mantissa)
    emit_bytes(code, {0x49, 0x89, 0xCA});                          // mov r10, rcx
    emit_bytes(code, {0x49, 0x81, 0xEA, 0x33, 0x04, 0x00, 0x00});  // sub r10, 1075 (doublings)

    at(digits);
    emit_bytes(code, {0x45, 0x31, 0xC9});                          // xor r9d, r9d
    emit_bytes(code, {0xB9, 0x0A, 0x00, 0x00, 0x00});              // mov ecx, 10
    at(digit_loop);
    emit_bytes(code, {0x4C, 0x89, 0xC0, 0x31, 0xD2});              // mov rax, r8; xor edx, edx
    emit_bytes(code, {0x48, 0xF7, 0xF1, 0x49, 0x89, 0xC0});        // div rcx; mov r8, rax
    emit_bytes(code, {0x42, 0x88, 0x54, 0x0C, 0x20});              // mov [rsp+r9+0x20], dl
    emit_bytes(code, {0x49, 0xFF, 0xC1, 0x4D, 0x85, 0xC0});        // inc r9; test r8, r8
    jcc(0x85, digit_loop);
    at(doubling);
    emit_bytes(code, {0x4D, 0x85, 0xD2});                          // test r10, r10
    jcc(0x84, digits_ready);
    emit_bytes(code, {0x31, 0xF6, 0x31, 0xFF});                    // xor esi, esi (carry); xor edi, edi
    at(double_loop);
    emit_bytes(code, {0x4C, 0x39, 0xCF});                          // cmp rdi, r9
    jcc(0x83, double_end);
    emit_bytes(code, {0x0F, 0xB6, 0x44, 0x3C, 0x20});              // movzx eax, byte [rsp+rdi+0x20]
    emit_bytes(code, {0x01, 0xC0, 0x01, 0xF0, 0x31, 0xF6});        // add eax, eax; add eax, esi; xor esi, esi
    emit_bytes(code, {0x83, 0xF8, 0x0A});                          // cmp eax, 10
    jcc(0x82, double_store);
    emit_bytes(code, {0x83, 0xE8, 0x0A, 0xBE, 0x01, 0x00, 0x00, 0x00});  // sub eax, 10; mov esi, 1
    at(double_store);
    emit_bytes(code, {0x88, 0x44, 0x3C, 0x20});                    // mov [rsp+rdi+0x20], al
    emit_bytes(code, {0x48, 0xFF, 0xC7});                          // inc rdi
    jmp(double_loop);
    at(double_end);
    emit_bytes(code, {0x85, 0xF6});                                // test esi, esi
    jcc(0x84, double_next);
    emit_bytes(code, {0x42, 0xC6, 0x44, 0x0C, 0x20, 0x01});        // mov byte [rsp+r9+0x20], 1
    emit_bytes(code, {0x49, 0xFF, 0xC1});                          // inc r9
    at(double_next);
    emit_bytes(code, {0x49, 0xFF, 0xCA});                          // dec r10
    jmp(doubling);

    at(digits_ready);
    at(out);
    emit_bytes(code, {0x48, 0x8D, 0xBC, 0x24, 0x60, 0x01, 0x00, 0x00});  // lea rdi, [rsp+0x160]
    emit_bytes(code, {0x48, 0x85, 0xDB});                          // test rbx, rbx
    jcc(0x84, no_sign);
    emit_bytes(code, {0xC6, 0x07, '-', 0x48, 0xFF, 0xC7});         // mov byte [rdi], '-'; inc rdi
    at(no_sign);
    at(reverse);
    emit_bytes(code, {0x49, 0xFF, 0xC9});                          // dec r9
    emit_bytes(code, {0x42, 0x0F, 0xB6, 0x44, 0x0C, 0x20});        // movzx eax, byte [rsp+r9+0x20]
    emit_bytes(code, {0x04, '0', 0x88, 0x07, 0x48, 0xFF, 0xC7});   // add al, '0'; mov [rdi], al; inc rdi
    emit_bytes(code, {0x4D, 0x85, 0xC9});                          // test r9, r9
    jcc(0x85, reverse);
    emit_bytes(code, {0x4D, 0x85, 0xDB});                          // test r11, r11
    jcc(0x84, newline);
    emit_bytes(code, {0xC6, 0x07, '.', 0x48, 0xFF, 0xC7});         // mov byte [rdi], '.'; inc rdi
    emit_bytes(code, {0x4C, 0x89, 0xD8, 0x31, 0xD2});              // mov rax, r11; xor edx, edx
    emit_bytes(code, {0xB9, 0x64, 0x00, 0x00, 0x00, 0x48, 0xF7, 0xF1});  // mov ecx, 100; div rcx
    emit_bytes(code, {0x04, '0', 0x88, 0x07, 0x48, 0xFF, 0xC7});   // hundreds
    emit_bytes(code, {0x48, 0x89, 0xD0, 0x31, 0xD2});              // mov rax, rdx; xor edx, edx
    emit_bytes(code, {0xB9, 0x0A, 0x00, 0x00, 0x00, 0x48, 0xF7, 0xF1});  // mov ecx, 10; div rcx
    emit_bytes(code, {0x04, '0', 0x88, 0x07});                     // tens
    emit_bytes(code, {0x80, 0xC2, '0', 0x88, 0x57, 0x01});         // ones at [rdi+1]
    emit_bytes(code, {0x48, 0x83, 0xC7, 0x02});                    // add rdi, 2
    at(trim);
    emit_bytes(code, {0x80, 0x7F, 0xFF, '0'});                     // cmp byte [rdi-1], '0'
    jcc(0x85, newline);
    emit_bytes(code, {0x48, 0xFF, 0xCF});                          // dec rdi
    jmp(trim);
    at(newline);
    emit_bytes(code, {0xC6, 0x07, '\n', 0x48, 0xFF, 0xC7});       // mov byte [rdi], '\n'; inc rdi
    emit_bytes(code, {0x48, 0x8D, 0xB4, 0x24, 0x60, 0x01, 0x00, 0x00});  // lea rsi, [rsp+0x160]
    emit_bytes(code, {0x48, 0x89, 0xFA, 0x48, 0x29, 0xF2});        // mov rdx, rdi; sub rdx, rsi
    at(write);
    gen_write_stdout(code, labels, fixups);
    emit_bytes(code, {0x48, 0x81, 0xC4, 0xC0, 0x02, 0x00, 0x00});  // add rsp, 0x2c0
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
    if (t == TC_BYTES) {
        gen_bytes_data_rsi_rdx(g, e);
        gen_write_stdout(g.code, g.labels, g.fixups);
        gen_write_newline(g);
        return;
    }
    if (t == TC_STRING) {
        if (mode_flags.MODE_LIR && node_kind(e) == NODE_STRING) {
            // The listing names the literal's data and its length as written.
            std::string v = new_lir_value();
            lir_push_line("strref " + v + ", @dstrdata_" + std::to_string(codegen_state.LIR_STRDATA_COUNTER) + ", " +
                          std::to_string(name_of(e).size()));
            lir_push_line("call rt_print_str(" + v + ")");
            codegen_state.LIR_STRDATA_COUNTER++;
        }
        gen_expr(g, e);
        gen_string_temp(g, e);
        emit_lir_mov(g.code, X86_RBX, X86_RAX);
        emit_lir_memld(g.code, X86_RSI, X86_RBX, 0);
        emit_lir_memld8(g.code, X86_RDX, X86_RBX, 8);
        gen_write_stdout(g.code, g.labels, g.fixups);
        gen_write_newline(g);
        return;
    }
    gen_expr(g, e);
    if (t == TC_F64) return gen_print_f64(g.code, g.fixups, g.labels);
    if (expr_is_bool(e, g.nodes, g.locals)) return gen_print_bool(g.code, g.fixups, g.labels);
    if (t == TC_RUNE) return gen_print_rune(g.code, g.fixups, g.labels);
    emit_lir_mov(g.code, X86_RDI, X86_RAX);
    emit_lir_call(g.code, g.fixups, g.print_int_label);
    gen_write_all(g.code, g.labels, g.fixups);
}
