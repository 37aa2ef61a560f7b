/*
 * Checks emit_int_to_f64's bytes directly, then writes them to a temporary file named by the
 * process id and requires objdump's x86-64 disassembly to read them as cvtsi2sd from rax into
 * xmm0.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <unistd.h>

#include "codegen/expr/expr.h"

TEST(F64Conversions, IntToF64) {
    ByteBuf code;
    emit_int_to_f64(code);
    EXPECT_EQ(code, (ByteBuf{0xF2, 0x48, 0x0F, 0x2A, 0xC0}));
    // Cross-check the encoding with objdump.
    std::string path = "/tmp/vesk-cvt-" + std::to_string(::getpid()) + ".bin";
    FILE* f = std::fopen(path.c_str(), "wb");
    std::fwrite(code.data(), 1, code.size(), f);
    std::fclose(f);
    std::string cmd = "objdump -D -b binary -m i386:x86-64 " + path + " 2>/dev/null";
    FILE* p = popen(cmd.c_str(), "r");
    std::string out;
    char buf[256];
    while (p && std::fgets(buf, sizeof buf, p)) out += buf;
    if (p) pclose(p);
    std::remove(path.c_str());
    EXPECT_NE(out.find("cvtsi2sd %rax,%xmm0"), std::string::npos) << out;
}
