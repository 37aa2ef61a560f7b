// Helpers of the instruction-layer tests: hex texts, the binutils
// disassembly of a byte buffer, and running encoded code on this machine.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/base.h"
#include "codegen/lir/lir.h"

// Each test starts and ends with an empty code buffer and default modes.
struct FreshLirState : ::testing::Test {
    void SetUp() override {
        code_buffer = CodeBuffer{};
        mode_flags = ModeFlags{};
    }
    void TearDown() override { SetUp(); }
};

// "48 8B 45 F8" -> bytes; and back (upper case, one space between bytes).
ByteBuf hex_bytes(const std::string& text);
std::string bytes_hex(const ByteBuf& bytes);

// One instruction as objdump shows it in Intel syntax: whitespace runs are
// collapsed to one space and objdump's trailing "# address" comment is cut.
struct DisasmLine {
    int64_t offset = 0;
    int64_t length = 0;
    std::string text;
};

// Disassembles the buffer with `objdump -D -b binary -m i386:x86-64 -M intel`.
std::vector<DisasmLine> objdump_disassemble(const ByteBuf& code);
// The instruction texts only, joined by "; ".
std::string objdump_text(const ByteBuf& code);

// Register names as the disassembler writes them.
std::string reg64_name(int64_t reg);
std::string reg32_name(int64_t reg);
std::string reg16_name(int64_t reg);
std::string reg8_name(int64_t reg);
// "0x1f" for non-negative values, as objdump prints immediates; negative
// values as their 64-bit two's complement ("0xfffffffffffffff8").
std::string imm_hex(int64_t v);
// "+0x8", "-0x80", "" for a missing displacement: objdump's memory operand tail.
std::string disp_text(int64_t disp, bool present);

// Runs `code` as a function of two arguments: rax := a, rbx := b, the code,
// then returns rax.  rbx is saved around it.
int64_t run_rax_rbx(const ByteBuf& code, int64_t a, int64_t b);

// One expected instruction of a sweep: the disassembler's text and length.
struct Expected {
    std::string what;
    std::string text;
    int64_t length;
};

// Disassembles the whole sweep at once and compares instruction by
// instruction, stopping the report after 20 mismatches.
void check_sweep(const ByteBuf& code, const std::vector<Expected>& expected);
