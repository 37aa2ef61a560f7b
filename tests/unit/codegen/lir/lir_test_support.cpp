/*
 * Shared helpers for the lir tests: hex text to bytes and back, objdump-based disassembly, operand
 * texts in objdump's Intel syntax, and running encoded bytes natively. objdump_disassemble writes
 * the buffer to a temporary file and reads objdump's combined output through a pipe. It keeps only
 * instruction lines and derives each length from the next offset; objdump_text and check_sweep
 * both build on it. The register-name, imm_hex and disp_text helpers let sweep tests spell out
 * what objdump should print. run_rax_rbx wraps the bytes in a fixed prologue and epilogue and
 * calls them from a fresh mapping.
 */
#include "lir_test_support.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <sys/mman.h>
#include <unistd.h>

#include <gtest/gtest.h>

// Words are split on whitespace and each is parsed as base 16, so "48 8B" gives {0x48, 0x8B}.
// Empty text gives an empty buffer, a non-hex word makes std::stoul throw, and a word above FF
// keeps only its low byte.
ByteBuf hex_bytes(const std::string& text) {
    ByteBuf out;
    std::istringstream in(text);
    std::string word;
    while (in >> word) out.push_back(uint8_t(std::stoul(word, nullptr, 16)));
    return out;
}

// piece holds two upper-case hex digits and the terminator. The space goes before every byte but
// the first, so {0x48, 0x8B} gives "48 8B" and an empty buffer gives "".
std::string bytes_hex(const ByteBuf& bytes) {
    std::string out;
    char piece[4];
    for (size_t i = 0; i < bytes.size(); i++) {
        std::snprintf(piece, sizeof piece, "%02X", bytes[i]);
        if (i) out += " ";
        out += piece;
    }
    return out;
}

// A run of spaces and tabs becomes one space only between other characters; leading and trailing
// runs vanish, so "  mov   rax,  1 " gives "mov rax, 1".
static std::string collapse_spaces(const std::string& s) {
    std::string out;
    bool space = false;
    for (char ch : s) {
        if (ch == ' ' || ch == '\t') {
            space = true;
            continue;
        }
        if (space && !out.empty()) out += ' ';
        space = false;
        out += ch;
    }
    return out;
}

std::vector<DisasmLine> objdump_disassemble(const ByteBuf& code) {
    if (code.empty()) return {};  // objdump refuses an empty file
    char path[] = "/tmp/vesk_lir_XXXXXX";
    int fd = mkstemp(path);
    if (fd < 0) {
        ADD_FAILURE() << "mkstemp failed";
        return {};
    }
    if (!code.empty() && ::write(fd, code.data(), code.size()) != ssize_t(code.size())) ADD_FAILURE() << "write failed";
    ::close(fd);
    // The 2>&1 sends objdump's error text into the same pipe, so a failure report can include it.
    std::string command = std::string("objdump -D -b binary -m i386:x86-64 -M intel ") + path + " 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    std::string output;
    if (pipe) {
        char chunk[4096];
        size_t n;
        while ((n = fread(chunk, 1, sizeof chunk, pipe)) > 0) output.append(chunk, n);
        int status = pclose(pipe);
        if (status != 0) ADD_FAILURE() << "objdump failed (" << status << "): " << output;
    } else {
        ADD_FAILURE() << "cannot run objdump";
    }
    unlink(path);

    // Instruction lines read "  off:\tbytes\tmnemonic operands"; a long
    // instruction continues on lines that hold only bytes.
    std::vector<DisasmLine> lines;
    std::istringstream in(output);
    std::string line;
    while (std::getline(in, line)) {
        // Instruction lines contain "offset:" followed by a tab; lines without that pair are
        // skipped.
        size_t colon = line.find(":\t");
        if (colon == std::string::npos) continue;
        std::string off = collapse_spaces(line.substr(0, colon));
        // Only a lower-case hex label counts as an offset, after collapse_spaces has stripped its
        // leading padding.
        if (off.empty() || off.find_first_not_of("0123456789abcdef") != std::string::npos) continue;
        // A continuation line holding only bytes has no second tab, so it is dropped and its bytes
        // count toward the previous instruction's length.
        size_t tab = line.find('\t', colon + 2);
        if (tab == std::string::npos) continue;
        std::string text = line.substr(tab + 1);
        size_t hash = text.find('#');
        // objdump's trailing "# address" comment is cut before whitespace is collapsed.
        if (hash != std::string::npos) text = text.substr(0, hash);
        text = collapse_spaces(text);
        if (text.empty()) continue;
        DisasmLine d;
        d.offset = int64_t(std::stoul(off, nullptr, 16));
        d.text = text;
        lines.push_back(d);
    }
    // Each length is the gap to the next offset, and the last runs to the end of the buffer:
    // offsets 0 and 4 in a 7-byte buffer give lengths 4 and 3.
    for (size_t i = 0; i < lines.size(); i++) {
        int64_t end = i + 1 < lines.size() ? lines[i + 1].offset : int64_t(code.size());
        lines[i].length = end - lines[i].offset;
    }
    return lines;
}

std::string objdump_text(const ByteBuf& code) {
    std::string out;
    for (const DisasmLine& d : objdump_disassemble(code)) {
        if (!out.empty()) out += "; ";
        out += d.text;
    }
    return out;
}

// The tables follow x86 register numbers 0 to 15. The & 15 keeps any index inside the table, so 16
// reads as rax.
std::string reg64_name(int64_t reg) {
    static const char* names[16] = {"rax", "rcx", "rdx", "rbx", "rsp", "rbp", "rsi", "rdi",
                                    "r8",  "r9",  "r10", "r11", "r12", "r13", "r14", "r15"};
    return names[reg & 15];
}

std::string reg32_name(int64_t reg) {
    static const char* names[16] = {"eax", "ecx", "edx",  "ebx",  "esp",  "ebp",  "esi",  "edi",
                                    "r8d", "r9d", "r10d", "r11d", "r12d", "r13d", "r14d", "r15d"};
    return names[reg & 15];
}

std::string reg16_name(int64_t reg) {
    static const char* names[16] = {"ax",  "cx",  "dx",   "bx",   "sp",   "bp",   "si",   "di",
                                    "r8w", "r9w", "r10w", "r11w", "r12w", "r13w", "r14w", "r15w"};
    return names[reg & 15];
}

// Indices 4 to 7 give spl, bpl, sil and dil, the byte forms that exist only with a REX prefix.
std::string reg8_name(int64_t reg) {
    static const char* names[16] = {"al",  "cl",  "dl",   "bl",   "spl",  "bpl",  "sil",  "dil",
                                    "r8b", "r9b", "r10b", "r11b", "r12b", "r13b", "r14b", "r15b"};
    return names[reg & 15];
}

// The value is printed as unsigned 64-bit, so -1 gives "0xffffffffffffffff" and 31 gives "0x1f".
std::string imm_hex(int64_t v) {
    char text[32];
    std::snprintf(text, sizeof text, "0x%llx", (unsigned long long)uint64_t(v));
    return text;
}

// A negative displacement prints as a minus sign and its magnitude: -128 gives "-0x80" and 8 gives
// "+0x8".
std::string disp_text(int64_t disp, bool present) {
    if (!present) return "";
    char text[32];
    if (disp < 0) {
        std::snprintf(text, sizeof text, "-0x%llx", (unsigned long long)(-(disp)));
    } else {
        std::snprintf(text, sizeof text, "+0x%llx", (unsigned long long)disp);
    }
    return text;
}

int64_t run_rax_rbx(const ByteBuf& code, int64_t a, int64_t b) {
    // The prologue saves rbx and copies the first two System V arguments, rdi and rsi, into rax
    // and rbx. The tail restores rbx and returns rax, so the code must fall through to its end
    // with the stack as it found it.
    ByteBuf all = hex_bytes("53 48 89 F8 48 89 F3");  // push rbx; mov rax, rdi; mov rbx, rsi
    all.insert(all.end(), code.begin(), code.end());
    ByteBuf tail = hex_bytes("5B C3");  // pop rbx; ret
    all.insert(all.end(), tail.begin(), tail.end());
    // The mapping is filled while writable, and mprotect then changes it to read and execute
    // before the call.
    void* page = mmap(nullptr, all.size(), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (page == MAP_FAILED) {
        ADD_FAILURE() << "mmap failed";
        return 0;
    }
    std::memcpy(page, all.data(), all.size());
    mprotect(page, all.size(), PROT_READ | PROT_EXEC);
    auto fn = reinterpret_cast<int64_t (*)(int64_t, int64_t)>(page);
    int64_t result = fn(a, b);
    munmap(page, all.size());
    return result;
}

void check_sweep(const ByteBuf& code, const std::vector<Expected>& expected) {
    std::vector<DisasmLine> d = objdump_disassemble(code);
    // A count mismatch ends the check here, since the lines cannot be paired one to one.
    ASSERT_EQ(d.size(), expected.size());
    int failures = 0;
    // The loop stops once 20 instructions have mismatched; matching lines still run their passing
    // EXPECTs.
    for (size_t i = 0; i < d.size() && failures < 20; i++) {
        if (d[i].text != expected[i].text || d[i].length != expected[i].length) failures++;
        EXPECT_EQ(d[i].text, expected[i].text) << expected[i].what;
        EXPECT_EQ(d[i].length, expected[i].length) << expected[i].what;
    }
}
