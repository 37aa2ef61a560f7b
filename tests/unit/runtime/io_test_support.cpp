/*
 * Test helpers on top of the image harness for string objects and runtime routines.
 * add_static_string puts the text bytes and a zeroed string object into the global data image. It
 * then records words for the image writer: the object's data word gets the text's run-time
 * address, and its length and flag words get their values. use_runtime must run before any code
 * that calls runtime labels, and emit_runtime places the routines after the test's code.
 */
#include "io_test_support.h"

int64_t add_static_string(TestImage& image, const std::string& text) {
    int64_t text_off = add_test_data(ByteBuf(text.begin(), text.end()), 1);
    int64_t obj = add_test_data_zeros(STRING_OBJECT_BYTES);
    image.address_words.push_back({obj + STRING_DATA_OFF, text_off});
    image.init_words.push_back({obj + STRING_LENGTH_OFF, int64_t(text.size())});
    image.init_words.push_back({obj + STRING_FLAG_OFF, STRING_STATIC});
    return obj;
}

void emit_code(TestImage& image, std::initializer_list<int64_t> bytes) { emit_bytes(image.code.code, bytes); }

void emit_test_print_string_rax(TestImage& image) {
    // Writes using the data pointer at [rax] and the length at [rax+8]; rcx and r11 are not saved
    // around the raw syscall.
    emit_code(image, {
        0x50,                          // push rax
        0x56,                          // push rsi
        0x57,                          // push rdi
        0x52,                          // push rdx
        0x48, 0x8b, 0x30,              // mov rsi, [rax]
        0x48, 0x8b, 0x50, 0x08,        // mov rdx, [rax+8]
        0xbf, 0x01, 0x00, 0x00, 0x00,  // mov edi, 1
        0xb8, 0x01, 0x00, 0x00, 0x00,  // mov eax, 1
        0x0f, 0x05,                    // syscall
        0x5a,                          // pop rdx
        0x5f,                          // pop rdi
        0x5e,                          // pop rsi
        0x58,                          // pop rax
    });
    emit_test_print_data(image, NEWLINE_OFF, 1);
}

void use_runtime(TestImage& image) { create_runtime_labels(image.code.labels); }

void emit_runtime(TestImage& image) { emit_runtime_routines(image.code.code, image.code.labels, image.code.fixups); }
