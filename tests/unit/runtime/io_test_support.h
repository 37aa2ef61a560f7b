// Helpers of the conversion, output, file and entry routine tests, on top of
// the image harness: static strings in the data image, routines placed under
// their runtime labels, and small fixed call sequences.
#pragma once
#include <cstdint>
#include <initializer_list>
#include <string>

#include "image_harness.h"
#include "runtime/runtime.h"

// A static StringObject (flag 1) holding text: the bytes, then the object,
// whose data word gets the bytes' run-time address.  Returns the object's
// data offset.
int64_t add_static_string(TestImage& image, const std::string& text);

// Appends raw bytes to the code.
void emit_code(TestImage& image, std::initializer_list<uint8_t> bytes);
// mov reg, imm64.
void emit_set(TestImage& image, int64_t reg, int64_t value);
// Writes the string whose object address is in rax (data, length) to
// standard output, then a newline.  Keeps every register but rcx and r11.
void emit_test_print_string_rax(TestImage& image);

// The routines an image may carry, each placed under its runtime label.
enum class Routine {
    print_int, die, c_string, int_to_string, rune_to_string, utf8_decode, read_file, read_file_result,
    write_file, file_open, file_open_or_die, file_write_all, file_close, file_close_or_die, alloc, mem_account,
};
// Creates the labels of these routines (call before the code that calls them).
void use_routines(TestImage& image, std::initializer_list<Routine> routines);
// Places each routine created by use_routines at the end of the code.
void emit_used_routines(TestImage& image);
