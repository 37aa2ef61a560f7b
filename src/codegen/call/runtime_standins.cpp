// Stand-ins for the runtime and OS layers until they land: a Linux entry
// routine, print_int, a bump allocator without reuse, int_to_string, and a
// retain and release that keep every string alive.  Enough to run the
// programs that code generation produces; replaced by src/runtime and src/os.
#include "codegen/codegen.h"

#include "driver/data_image.h"

static void emit_bytes(ByteBuf& code, std::initializer_list<uint8_t> bytes) {
    for (uint8_t b : bytes) emit_u8(code, b);
}

void standin_emit_os_num(ByteBuf& code, int64_t n) {
    emit_u8(code, 0xB8);  // mov eax, n
    emit_u32(code, n);
}

void standin_emit_os_call(ByteBuf& code) { emit_bytes(code, {0x0F, 0x05}); }  // syscall

void standin_emit_stack_limit_compare(ByteBuf& code) {
    emit_bytes(code, {0x65, 0x4C, 0x3B, 0x3C, 0x25, 0x08, 0x00, 0x00, 0x00});  // cmp r15, gs:[8]
}

void standin_emit_entry(ByteBuf& code, std::vector<Fixup>& fixups, std::vector<int64_t>& labels, Label main_label) {
    (void)labels;
    emit_lea_rsi_data(code, fixups, DESK_GS_OFF);                // lea rsi, [rip+GsBlock]
    emit_bytes(code, {0xBF, 0x01, 0x10, 0x00, 0x00});            // mov edi, 0x1001 (ARCH_SET_GS)
    standin_emit_os_num(code, 158);                              // arch_prctl
    standin_emit_os_call(code);
    emit_bytes(code, {0x48, 0x89, 0xE0});                        // mov rax, rsp
    emit_bytes(code, {0x48, 0x2D, 0x00, 0x00, 0x70, 0x00});      // sub rax, 0x700000
    emit_bytes(code, {0x65, 0x48, 0x89, 0x04, 0x25, 0x08, 0, 0, 0});  // mov gs:[8], rax
    emit_call_label(code, fixups, main_label);
    emit_bytes(code, {0x48, 0x89, 0xC7});                        // mov rdi, rax
    standin_emit_os_num(code, 231);                              // exit_group
    standin_emit_os_call(code);
}

void standin_create_runtime_labels(std::vector<int64_t>& labels) {
    CodegenState& cs = codegen_state;
    cs.print_int_label = new_label(labels);
    cs.alloc_label = new_label(labels);
    cs.retain_label = new_label(labels);
    cs.release_label = new_label(labels);
    cs.int_to_string_label = new_label(labels);
}

// Decimal digits of r8 written backwards ending at r9, '-' in front when
// r11 (or r10 for print_int) was set; rcx, rdx, rax clobbered.
static void emit_digit_loop(ByteBuf& code, std::vector<int64_t>& labels, std::vector<Fixup>& fixups,
                            uint8_t sign_reg_modrm) {
    Label pos = new_label(labels);
    Label digit = new_label(labels);
    Label done = new_label(labels);
    emit_bytes(code, {0x4D, 0x85, 0xC0});  // test r8, r8
    emit_jcc_label(code, fixups, 0x89, pos);
    emit_bytes(code, {0x41, 0xFF, sign_reg_modrm});  // inc r10d / r11d
    emit_bytes(code, {0x49, 0xF7, 0xD8});           // neg r8
    place_label(code, labels, pos);
    emit_bytes(code, {0xB9, 0x0A, 0x00, 0x00, 0x00});  // mov ecx, 10
    place_label(code, labels, digit);
    emit_bytes(code, {0x4C, 0x89, 0xC0});  // mov rax, r8
    emit_bytes(code, {0x31, 0xD2});        // xor edx, edx
    emit_bytes(code, {0x48, 0xF7, 0xF1});  // div rcx
    emit_bytes(code, {0x49, 0x89, 0xC0});  // mov r8, rax
    emit_bytes(code, {0x80, 0xC2, 0x30});  // add dl, '0'
    emit_bytes(code, {0x49, 0xFF, 0xC9});  // dec r9
    emit_bytes(code, {0x41, 0x88, 0x11});  // mov [r9], dl
    emit_bytes(code, {0x4D, 0x85, 0xC0});  // test r8, r8
    emit_jcc_label(code, fixups, 0x85, digit);
    emit_bytes(code, {0x4D, 0x85, uint8_t(sign_reg_modrm == 0xC2 ? 0xD2 : 0xDB)});  // test r10 / r11
    emit_jcc_label(code, fixups, 0x84, done);
    emit_bytes(code, {0x49, 0xFF, 0xC9});        // dec r9
    emit_bytes(code, {0x41, 0xC6, 0x01, 0x2D});  // mov byte [r9], '-'
    place_label(code, labels, done);
}

void standin_emit_runtime_routines(ByteBuf& code, std::vector<Fixup>& fixups, std::vector<int64_t>& labels) {
    CodegenState& cs = codegen_state;
    // print_int(rdi): the decimal text and a newline in one write; returns the
    // write's result with rsi and rdx describing the text.
    place_label(code, labels, cs.print_int_label);
    emit_bytes(code, {0x48, 0x83, 0xEC, 0x28});        // sub rsp, 0x28
    emit_bytes(code, {0x49, 0x89, 0xF8});              // mov r8, rdi
    emit_bytes(code, {0x4C, 0x8D, 0x4C, 0x24, 0x1F});  // lea r9, [rsp+0x1f]
    emit_bytes(code, {0x41, 0xC6, 0x01, 0x0A});        // mov byte [r9], '\n'
    emit_bytes(code, {0x4D, 0x31, 0xD2});              // xor r10, r10
    emit_digit_loop(code, labels, fixups, 0xC2);
    emit_bytes(code, {0x4C, 0x89, 0xCE});              // mov rsi, r9
    emit_bytes(code, {0x48, 0x8D, 0x54, 0x24, 0x20});  // lea rdx, [rsp+0x20]
    emit_bytes(code, {0x4C, 0x29, 0xCA});              // sub rdx, r9
    standin_emit_os_num(code, 1);
    emit_bytes(code, {0xBF, 0x01, 0x00, 0x00, 0x00});  // mov edi, 1
    standin_emit_os_call(code);
    emit_bytes(code, {0x48, 0x83, 0xC4, 0x28});        // add rsp, 0x28
    emit_u8(code, 0xC3);                               // ret

    // alloc(rdi): rdi bytes from the thread's heap behind a header word;
    // changes rdx and r11 only.
    place_label(code, labels, cs.alloc_label);
    emit_bytes(code, {0x65, 0x48, 0x8B, 0x04, 0x25, 0, 0, 0, 0});  // mov rax, gs:[0]
    emit_bytes(code, {0x4C, 0x8B, 0x18});              // mov r11, [rax]
    emit_bytes(code, {0x48, 0x8D, 0x57, 0x17});        // lea rdx, [rdi+0x17]
    emit_bytes(code, {0x48, 0x83, 0xE2, 0xF0});        // and rdx, -16
    emit_bytes(code, {0x4C, 0x01, 0xDA});              // add rdx, r11
    emit_bytes(code, {0x48, 0x89, 0x10});              // mov [rax], rdx
    emit_bytes(code, {0x49, 0x8D, 0x43, 0x08});        // lea rax, [r11+8]
    emit_u8(code, 0xC3);                               // ret

    // retain and release: strings are never freed here.
    place_label(code, labels, cs.retain_label);
    emit_u8(code, 0xC3);
    place_label(code, labels, cs.release_label);
    emit_u8(code, 0xC3);

    // int_to_string(rdi): a new counted StringObject of the decimal text.
    place_label(code, labels, cs.int_to_string_label);
    emit_bytes(code, {0x53});                          // push rbx
    emit_bytes(code, {0x48, 0x89, 0xFB});              // mov rbx, rdi
    emit_bytes(code, {0xBF, 0x20, 0x00, 0x00, 0x00});  // mov edi, 32
    emit_call_label(code, fixups, cs.alloc_label);
    emit_bytes(code, {0x49, 0x89, 0xC2});              // mov r10, rax
    emit_bytes(code, {0x4D, 0x8D, 0x4A, 0x20});        // lea r9, [r10+32]
    emit_bytes(code, {0x49, 0x89, 0xD8});              // mov r8, rbx
    emit_bytes(code, {0x4D, 0x31, 0xDB});              // xor r11, r11
    emit_digit_loop(code, labels, fixups, 0xC3);
    emit_bytes(code, {0x41, 0x51});                    // push r9
    emit_bytes(code, {0xBF, 0x28, 0x00, 0x00, 0x00});  // mov edi, 0x28
    emit_call_label(code, fixups, cs.alloc_label);
    emit_bytes(code, {0x41, 0x59});                    // pop r9
    emit_bytes(code, {0x4C, 0x89, 0x08});              // mov [rax], r9
    emit_bytes(code, {0x49, 0x8D, 0x4A, 0x20});        // lea rcx, [r10+32]
    emit_bytes(code, {0x4C, 0x29, 0xC9});              // sub rcx, r9
    emit_bytes(code, {0x48, 0x89, 0x48, 0x08});        // mov [rax+8], rcx
    emit_bytes(code, {0x4C, 0x89, 0x50, 0x10});        // mov [rax+0x10], r10
    emit_bytes(code, {0x48, 0xC7, 0x40, 0x18, 1, 0, 0, 0});  // mov qword [rax+0x18], 1
    emit_bytes(code, {0x48, 0xC7, 0x40, 0x20, 0, 0, 0, 0});  // mov qword [rax+0x20], 0
    emit_bytes(code, {0x5B});                          // pop rbx
    emit_u8(code, 0xC3);                               // ret
}
