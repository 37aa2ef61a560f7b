// vesk0's shared utilities: allocation that never returns null, formatting into
// fresh strings, the syntax-error exit, name interning and source loading.
#pragma once
#include <cstddef>
#include <cstdint>

#ifdef VESK_FUZZ
// Built for fuzzing, the fatal paths throw this instead of ending the process,
// so one input's error does not end the fuzzer.
struct VeskFatal {
    int status;
};
#endif

// One interned text.  Two names are the same name exactly when they share an
// entry, so the parser and the evaluator compare entry pointers, never bytes.
struct InternEntry {
    char* text;         // owned copy of the bytes, NUL-terminated
    int32_t length;     // bytes, without the NUL
    InternEntry* next;  // next entry of the same hash chain
};

constexpr int INTERN_BUCKETS = 4096;

void* xmalloc(size_t n);
void* xrealloc(void* block, size_t n);
char* xfmt(const char* format, ...) __attribute__((format(printf, 1, 2)));
[[noreturn]] void out_of_memory();
[[noreturn]] void die_syntax(const char* path, int line, int column, const char* message);
// Ends the process with `status` (or throws VeskFatal in a fuzz build).
[[noreturn]] void end_process(int status);

InternEntry* intern_text(const char* bytes, int32_t length);
// Frees every interned entry; only for a fresh start (fuzzing, tests).
void intern_reset();

// Reads a whole source file, NUL-terminated; rejects files that are not UTF-8.
char* load_file(const char* path, int64_t* out_length);
bool utf8_well_formed(const uint8_t* bytes, int64_t n);
