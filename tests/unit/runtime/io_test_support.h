// Helpers of the conversion, output, file and entry routine tests, on top of
// the image harness: static strings in the data image, routines placed under
// their runtime labels, and small fixed call sequences.
#pragma once
#include <cstdint>
#include <initializer_list>
#include <string>

#include "image_harness.h"
#include "memory_support.h"
#include "runtime/runtime.h"

// A static StringObject (flag 1) holding text: the bytes, then the object,
// whose data word gets the bytes' run-time address.  Returns the object's
// data offset.
int64_t add_static_string(TestImage& image, const std::string& text);

// Appends raw bytes to the code.
void emit_code(TestImage& image, std::initializer_list<int64_t> bytes);
// Writes the string whose object address is in rax (data, length) to
// standard output, then a newline.  Keeps every register but rcx and r11.
void emit_test_print_string_rax(TestImage& image);

// Creates the label of every runtime routine (before the code that calls
// them) and, after the test's own code, places each with its routine, as the
// compile pipeline does.
void use_runtime(TestImage& image);
void emit_runtime(TestImage& image);
