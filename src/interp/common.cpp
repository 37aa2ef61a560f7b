/*
 * Process-wide helpers for the interpreter: fatal exits that flush output and stop, or throw
 * VeskFatal in fuzz builds; allocators that turn failure into an out-of-memory exit so callers
 * never test for null; printf-style formatting into fresh heap strings; a global intern table of
 * hash chains whose entries live until intern_reset; and source loading that accepts only regular
 * files holding well-formed UTF-8. Each error path here ends in end_process, so no function
 * returns an error code to its caller.
 */
#include "interp/common.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "interp/interp.h"

void end_process(int status) {
#ifdef VESK_FUZZ
    // In a fuzz build the exception unwinds to the harness, and the output streams are not flushed
    // on this path.
    throw VeskFatal{status};
#else
    fflush(stdout);
    fflush(stderr);
    exit(status);
#endif
}

void out_of_memory() {
    fwrite("vesk: out of memory\n", 1, 20, stderr);
    end_process(1);
}

void* xmalloc(size_t n) {
    // A zero-byte request asks for one byte, so a null result can only mean real failure and never
    // a legal empty block.
    void* p = malloc(n == 0 ? 1 : n);
    if (!p) out_of_memory();
    return p;
}

void* xrealloc(void* block, size_t n) {
    // As in xmalloc, asking for at least one byte keeps realloc from treating a zero size as a
    // request to free the block.
    void* p = realloc(block, n == 0 ? 1 : n);
    if (!p) out_of_memory();
    return p;
}

char* xfmt(const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    // The first pass only measures, with a null buffer and size zero; for "%d" and 42 it gives n =
    // 2, and three bytes are then allocated for the digits plus the NUL.
    int n = vsnprintf(nullptr, 0, format, ap);
    va_end(ap);
    char* out = static_cast<char*>(xmalloc(n < 0 ? 1 : static_cast<size_t>(n) + 1));
    // On a formatting error the caller still gets an owned empty string that it can free like any
    // other result.
    if (n < 0) {
        out[0] = 0;
        return out;
    }
    // The va_list was used up by the measuring call and cannot be read again, so it is restarted
    // for the real write.
    va_start(ap, format);
    vsnprintf(out, static_cast<size_t>(n) + 1, format, ap);
    va_end(ap);
    return out;
}

void die_syntax(const char* path, int line, int column, const char* message) {
#ifndef VESK_FUZZ
    // Program output printed so far is flushed first, so it appears before the diagnostic on a
    // shared terminal.
    fflush(stdout);
    fprintf(stderr, "%s:%d:%d: syntax error: %s\n", path, line, column, message);
#endif
    end_process(1);
}

InternEntry* intern_text(const char* bytes, int32_t length) {
    // Each byte is XORed into the running value, which is then multiplied with 64-bit wraparound,
    // so every byte affects all later bits.
    uint64_t h = 0x14650fb0739d0383ULL;
    for (int32_t i = 0; i < length; i++) {
        h ^= static_cast<uint8_t>(bytes[i]);
        h *= 0x100000001b3ULL;
    }
    // The low 12 bits pick one of the 4096 chains; this mask only matches while INTERN_BUCKETS
    // stays 4096.
    InternEntry** head = &interp.intern_buckets[h & 0xFFF];
    // Length is compared before bytes, so a prefix never matches, and memcmp compares embedded
    // NULs exactly.
    for (InternEntry* e = *head; e; e = e->next)
        if (e->length == length && memcmp(e->text, bytes, static_cast<size_t>(length)) == 0) return e;
    // A new entry goes to the head of its chain, and every later call with equal bytes returns
    // this same pointer.
    InternEntry* e = static_cast<InternEntry*>(xmalloc(sizeof(InternEntry)));
    e->text = static_cast<char*>(xmalloc(static_cast<size_t>(length) + 1));
    // The copy is skipped for zero length, so bytes need not point anywhere for the empty text.
    if (length > 0) memcpy(e->text, bytes, static_cast<size_t>(length));
    e->text[length] = 0;
    e->length = length;
    e->next = *head;
    *head = e;
    interp.intern_count++;
    return e;
}

// Every pointer handed out by intern_text is freed here and must not be used afterwards.
void intern_reset() {
    for (InternEntry*& head : interp.intern_buckets) {
        while (head) {
            InternEntry* next = head->next;
            free(head->text);
            free(head);
            head = next;
        }
    }
    interp.intern_count = 0;
}

// Continuation byte test for the UTF-8 walk.
static bool cont(uint8_t b, uint8_t lo = 0x80, uint8_t hi = 0xBF) { return b >= lo && b <= hi; }

// Accepts only shortest-form UTF-8 with no surrogates and nothing above U+10FFFF, by narrowing the
// first continuation byte's range per lead byte: E0 needs A0..BF, so the overlong E0 80 80 fails;
// ED allows only 80..9F, which excludes surrogates; F0 needs 90..BF; F4 allows only 80..8F. C0,
// C1, F5..FF and stray continuation bytes reach the final else and fail.
bool utf8_well_formed(const uint8_t* s, int64_t n) {
    int64_t i = 0;
    while (i < n) {
        uint8_t b = s[i];
        if (b < 0x80) {
            i++;
            continue;
        }
        int64_t need;
        uint8_t lo = 0x80, hi = 0xBF;
        if (b >= 0xC2 && b <= 0xDF) need = 2;
        else if (b == 0xE0) { need = 3; lo = 0xA0; }
        else if ((b >= 0xE1 && b <= 0xEC) || b == 0xEE || b == 0xEF) need = 3;
        else if (b == 0xED) { need = 3; hi = 0x9F; }
        else if (b == 0xF0) { need = 4; lo = 0x90; }
        else if (b >= 0xF1 && b <= 0xF3) need = 4;
        else if (b == 0xF4) { need = 4; hi = 0x8F; }
        else return false;
        // A sequence cut off by the end of input fails here, before any byte past n is read.
        if (n - i < need) return false;
        if (!cont(s[i + 1], lo, hi)) return false;
        for (int64_t k = 2; k < need; k++)
            if (!cont(s[i + k])) return false;
        i += need;
    }
    return true;
}

char* load_file(const char* path, int64_t* out_length) {
    // Opened without waiting: a FIFO without a writer would block the open.
    // Only a regular file is a source file (a directory opens for reading on
    // POSIX hosts, a FIFO or a device never ends or never begins).
    int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) die_syntax(path, 0, 0, "file not found");
    struct stat st;
    // A failed fstat and a file that is not regular give the same message as a missing file.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        die_syntax(path, 0, 0, "file not found");
    }
    // Once fdopen succeeds, the stream owns the descriptor and fclose closes it; on failure the
    // descriptor is closed here instead.
    FILE* f = fdopen(fd, "rb");
    if (!f) {
        close(fd);
        out_of_memory();
    }
    if (fseek(f, 0, SEEK_END) != 0) {
        fclose(f);
        die_syntax(path, 0, 0, "seek error");
    }
    // The size comes from seeking to the end; the stream is rewound before reading.
    long size = ftell(f);
    if (size < 0) {
        fclose(f);
        die_syntax(path, 0, 0, "read error");
    }
    rewind(f);
    // One extra byte holds the terminating NUL, so even an empty file yields a usable C string.
    char* buf = static_cast<char*>(xmalloc(static_cast<size_t>(size) + 1));
    size_t got = size > 0 ? fread(buf, 1, static_cast<size_t>(size), f) : 0;
    buf[got] = 0;
    fclose(f);
    // A short read, for example from a file that shrank after it was measured, is reported rather
    // than returned as partial text.
    if (got < static_cast<size_t>(size)) {
        free(buf);
        die_syntax(path, 0, 0, "read error");
    }
    // The whole buffer is checked; on success the caller owns it and frees it with free.
    if (!utf8_well_formed(reinterpret_cast<const uint8_t*>(buf), size)) {
        free(buf);
        die_syntax(path, 0, 0, "source is not valid UTF-8");
    }
    *out_length = size;
    return buf;
}
