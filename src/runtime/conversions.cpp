// int_to_string, rune_to_string and utf8_decode: conversions between
// integers, runes and text.
#include "runtime/runtime.h"

// Near jcc second opcode bytes.
static constexpr int64_t JB = 0x82, JAE = 0x83, JE = 0x84, JNE = 0x85, JNS = 0x89;

// The common end of both string makers: rsi = first byte of the text built
// in the frame, rcx = its count.  Copies it into a block of exactly that size
// (share count 1) and wraps it in a new counted object, then leaves the
// frame.  Uses only rcx, rsi, rdi, r10, r11 besides rax and what alloc
// changes (rax, rcx).
static void emit_frame_text_to_string(ByteBuf& code, std::vector<Fixup>& fixups) {
    emit_bytes(code, {
        0x56,              // push rsi
        0x51,              // push rcx
        0x48, 0x89, 0xcf,  // mov rdi, rcx
    });
    emit_call_label(code, fixups, runtime_state.labels.alloc);
    emit_bytes(code, {
        0x48, 0xc7, 0x40, 0xf8, 0x01, 0x00, 0x00, 0x00,  // mov qword [rax-8], 1   share count
        0x59,                                            // pop rcx
        0x5e,                                            // pop rsi
        0x49, 0x89, 0xc2,                                // mov r10, rax
        0x49, 0x89, 0xcb,                                // mov r11, rcx
        0x48, 0x89, 0xc7,                                // mov rdi, rax
        0xf3, 0xa4,                                      // rep movsb
        0xbf, 0x28, 0x00, 0x00, 0x00,                    // mov edi, 40
    });
    emit_call_label(code, fixups, runtime_state.labels.alloc);
    emit_bytes(code, {
        0x4c, 0x89, 0x10,        // mov [rax], r10      data
        0x4c, 0x89, 0x58, 0x08,  // mov [rax+8], r11    length
    });
    emit_set_backing_field(code, X86_R10);
    emit_init_refcount(code);
    emit_bytes(code, {
        0xc9,  // leave
        0xc3,  // ret
    });
}

void emit_rt_int_to_string(ByteBuf& code, std::vector<int64_t>& labels, std::vector<Fixup>& fixups) {
    Label positive = new_label(labels);
    Label digit = new_label(labels);
    Label unsigned_text = new_label(labels);
    emit_bytes(code, {
        0x55,                    // push rbp
        0x48, 0x89, 0xe5,        // mov rbp, rsp
        0x48, 0x83, 0xec, 0x30,  // sub rsp, 0x30
        0x48, 0x89, 0xf8,        // mov rax, rdi
        0x45, 0x31, 0xc0,        // xor r8d, r8d        sign flag
        0x48, 0x85, 0xc0,        // test rax, rax
    });
    emit_jcc_label(code, fixups, JNS, positive);
    emit_bytes(code, {
        0x41, 0xb8, 0x01, 0x00, 0x00, 0x00,  // mov r8d, 1
        0x48, 0xf7, 0xd8,                    // neg rax (INT64_MIN stays; the division is unsigned)
    });
    place_label(code, labels, positive);
    emit_bytes(code, {
        0x48, 0x89, 0xee,                    // mov rsi, rbp
        0x31, 0xc9,                          // xor ecx, ecx
        0x41, 0xb9, 0x0a, 0x00, 0x00, 0x00,  // mov r9d, 10
    });
    place_label(code, labels, digit);
    emit_bytes(code, {
        0x31, 0xd2,        // xor edx, edx
        0x49, 0xf7, 0xf1,  // div r9
        0x48, 0xff, 0xce,  // dec rsi
        0x80, 0xc2, 0x30,  // add dl, '0'
        0x88, 0x16,        // mov [rsi], dl
        0x48, 0xff, 0xc1,  // inc rcx
        0x48, 0x85, 0xc0,  // test rax, rax
    });
    emit_jcc_label(code, fixups, JNE, digit);
    emit_bytes(code, {0x4d, 0x85, 0xc0});  // test r8, r8
    emit_jcc_label(code, fixups, JE, unsigned_text);
    emit_bytes(code, {
        0x48, 0xff, 0xce,  // dec rsi
        0xc6, 0x06, 0x2d,  // mov byte [rsi], '-'
        0x48, 0xff, 0xc1,  // inc rcx
    });
    place_label(code, labels, unsigned_text);
    emit_frame_text_to_string(code, fixups);
}

// al := (rdi >> shift) & 0x3F | 0x80 and stored at [rsi+at]; rax is scratch.
static void emit_continuation_byte(ByteBuf& code, uint8_t shift, uint8_t at) {
    emit_bytes(code, {0x48, 0x89, 0xf8});  // mov rax, rdi
    if (shift) emit_bytes(code, {0x48, 0xc1, 0xe8, shift});  // shr rax, shift
    emit_bytes(code, {
        0x24, 0x3f,        // and al, 0x3f
        0x0c, 0x80,        // or al, 0x80
        0x88, 0x46, at,    // mov [rsi+at], al
    });
}

// The lead byte: (rdi >> shift) | mark at [rsi].
static void emit_lead_byte(ByteBuf& code, uint8_t shift, uint8_t mark) {
    emit_bytes(code, {
        0x48, 0x89, 0xf8,          // mov rax, rdi
        0x48, 0xc1, 0xe8, shift,   // shr rax, shift
        0x0c, mark,                // or al, mark
        0x88, 0x06,                // mov [rsi], al
    });
}

// At label at: a code point below limit takes n bytes (lead byte, then
// n - 1 continuation bytes) and ecx := n; anything else goes on at next.
static void emit_rune_sequence(ByteBuf& code, std::vector<int64_t>& labels, std::vector<Fixup>& fixups, Label at,
                               Label next, Label done, int64_t n, int64_t limit) {
    place_label(code, labels, at);
    emit_bytes(code, {0x48, 0x81, 0xff});  // cmp rdi, limit
    emit_u32(code, limit);
    emit_jcc_label(code, fixups, JAE, next);
    emit_lead_byte(code, uint8_t(6 * (n - 1)), uint8_t((0xff << (8 - n)) & 0xff));
    for (int64_t k = 1; k < n; k++) emit_continuation_byte(code, uint8_t(6 * (n - 1 - k)), uint8_t(k));
    emit_bytes(code, {0xb9, n, 0x00, 0x00, 0x00});  // mov ecx, n
    emit_jmp_label(code, fixups, done);
}

void emit_rt_rune_to_string(ByteBuf& code, std::vector<int64_t>& labels, std::vector<Fixup>& fixups) {
    Label two = new_label(labels);
    Label three = new_label(labels);
    Label four = new_label(labels);
    Label question = new_label(labels);
    Label done = new_label(labels);
    // Every compare is unsigned on the whole word, so a negative value is
    // above 0x110000 and becomes "?".
    emit_bytes(code, {
        0x55,                                      // push rbp
        0x48, 0x89, 0xe5,                          // mov rbp, rsp
        0x48, 0x83, 0xec, 0x10,                    // sub rsp, 16
        0x48, 0x8d, 0x75, 0xf8,                    // lea rsi, [rbp-8]
        0x48, 0x81, 0xff, 0x80, 0x00, 0x00, 0x00,  // cmp rdi, 0x80
    });
    emit_jcc_label(code, fixups, JAE, two);
    emit_bytes(code, {
        0x40, 0x88, 0x3e,              // mov [rsi], dil
        0xb9, 0x01, 0x00, 0x00, 0x00,  // mov ecx, 1
    });
    emit_jmp_label(code, fixups, done);

    emit_rune_sequence(code, labels, fixups, two, three, done, 2, 0x800);
    emit_rune_sequence(code, labels, fixups, three, four, done, 3, 0x10000);
    emit_rune_sequence(code, labels, fixups, four, question, done, 4, 0x110000);

    place_label(code, labels, question);
    emit_bytes(code, {
        0xc6, 0x06, 0x3f,              // mov byte [rsi], '?'
        0xb9, 0x01, 0x00, 0x00, 0x00,  // mov ecx, 1
    });
    place_label(code, labels, done);
    emit_frame_text_to_string(code, fixups);
}

// One continuation byte b_at into eax: eax := (eax << 6) | (b_at & 0x3F),
// through r8d.
static void emit_take_continuation(ByteBuf& code, uint8_t at) {
    emit_bytes(code, {
        0x44, 0x0f, 0xb6, 0x47, at,  // movzx r8d, byte [rdi+at]
        0x41, 0x83, 0xe0, 0x3f,      // and r8d, 0x3f
        0xc1, 0xe0, 0x06,            // shl eax, 6
        0x44, 0x09, 0xc0,            // or eax, r8d
    });
}

// The n-byte sequence at label at: when fewer than n bytes are left it is
// decoded by one (the lead byte alone), else from the lead byte's payload bits
// and n - 1 continuation bytes.
static void emit_utf8_sequence(ByteBuf& code, std::vector<int64_t>& labels, std::vector<Fixup>& fixups, Label at,
                               Label one, int64_t n) {
    place_label(code, labels, at);
    emit_bytes(code, {0x48, 0x83, 0xf9, n});  // cmp rcx, n
    emit_jcc_label(code, fixups, JB, one);
    emit_bytes(code, {0x83, 0xe0, 0x7f >> n});  // and eax, lead payload mask
    for (int64_t k = 1; k < n; k++) emit_take_continuation(code, uint8_t(k));
    emit_bytes(code, {
        0xba, n, 0x00, 0x00, 0x00,  // mov edx, n
        0xc3,                       // ret
    });
}

void emit_rt_utf8_decode(ByteBuf& code, std::vector<int64_t>& labels, std::vector<Fixup>& fixups) {
    Label one = new_label(labels);
    Label two = new_label(labels);
    Label three = new_label(labels);
    Label four = new_label(labels);
    // rcx := bytes left from the lead byte to the end of the string; a lead
    // byte whose sequence does not fit decodes as itself with length 1, so
    // no byte past the string is ever read.
    emit_bytes(code, {
        0x0f, 0xb6, 0x07,  // movzx eax, byte [rdi]
        0x48, 0x29, 0xf1,  // sub rcx, rsi
        0x3c, 0xc0,        // cmp al, 0xc0     ASCII and stray continuation bytes
    });
    emit_jcc_label(code, fixups, JB, one);
    emit_bytes(code, {0x3c, 0xe0});  // cmp al, 0xe0
    emit_jcc_label(code, fixups, JB, two);
    emit_bytes(code, {0x3c, 0xf0});  // cmp al, 0xf0
    emit_jcc_label(code, fixups, JB, three);
    emit_bytes(code, {0x3c, 0xf5});  // cmp al, 0xf5
    emit_jcc_label(code, fixups, JB, four);
    emit_jmp_label(code, fixups, one);

    emit_utf8_sequence(code, labels, fixups, two, one, 2);
    emit_utf8_sequence(code, labels, fixups, three, one, 3);
    emit_utf8_sequence(code, labels, fixups, four, one, 4);

    place_label(code, labels, one);
    emit_bytes(code, {
        0xba, 0x01, 0x00, 0x00, 0x00,  // mov edx, 1
        0xc3,                          // ret
    });
}
