// Vesk programs compiled by the whole pipeline into dynamically linked
// executables and shared objects: run under the system loader, loaded by a
// gcc-built C host through dlopen, called from another Vesk program, and
// read back with readelf, objdump and the library tools.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <unistd.h>

#include "../../../support/compiler_state.h"
#include "../../../support/fatal.h"
#include "command_support.h"

namespace {

// A library with state, allocation, a private helper, a string global and
// an import of its own.
const char* LIBRARY_VK = R"(extern fn getpid() -> int from "libc.so.6";
let greeting = "hello from vesk";
let counter = 40;
pub fn add(a: int, b: int) -> int { return a + b; }
pub fn fib(n: int) -> int {
    if n < 2 { return n; }
    return fib(n - 1) + fib(n - 2);
}
pub fn grow(n: int) -> int {
    let s = "ab";
    let i = 0;
    while i < n {
        s = s + "cd";
        i = i + 1;
    }
    return len(s);
}
fn helper() -> int { return 2; }
pub fn bump() -> int {
    counter = counter + helper();
    return counter;
}
pub fn greeting_length() -> int { return len(greeting) + byte_at(greeting, 0); }
pub fn pid() -> int { unsafe { return getpid(); } }
pub fn is_even(n: int) -> bool { return n % 2 == 0; }
)";

const char* const EXPORTS[] = {"add", "fib", "grow", "bump", "greeting_length", "pid", "is_even"};

// The host: every export by name, fib and grow by version too, the state
// kept between calls, the same calls from a second thread, the caller's
// callee-saved registers intact, and the load base on standard error.
const char* HOST_C = R"(#define _GNU_SOURCE
#include <dlfcn.h>
#include <pthread.h>
#include <stdio.h>
#include <unistd.h>
long call_keeps_registers(void* f, long arg);
static void* lib;
static long (*grow)(long);
static long (*add)(long, long);
static void* from_thread(void* arg) {
    static long r;
    r = grow(100) + add(1, 2);
    return &r;
}
int main(int argc, char** argv) {
    lib = dlopen(argv[1], RTLD_NOW);
    if (!lib) { printf("dlopen: %s\n", dlerror()); return 1; }
    const char* tag = argv[2];
    add = (long (*)(long, long))dlsym(lib, "add");
    long (*fib)(long) = (long (*)(long))dlvsym(lib, "fib", tag);
    grow = (long (*)(long))dlvsym(lib, "grow", tag);
    long (*bump)(void) = (long (*)(void))dlsym(lib, "bump");
    long (*greeting_length)(void) = (long (*)(void))dlsym(lib, "greeting_length");
    long (*pid)(void) = (long (*)(void))dlsym(lib, "pid");
    _Bool (*is_even)(long) = (_Bool (*)(long))dlsym(lib, "is_even");
    if (!add || !fib || !grow || !bump || !greeting_length || !pid || !is_even) { printf("missing\n"); return 1; }
    printf("add=%ld\n", add(40, 2));
    printf("fib=%ld\n", fib(20));
    printf("grow=%ld\n", grow(1000));
    long b1 = bump();
    long b2 = bump();
    printf("bump=%ld,%ld\n", b1, b2);
    printf("greeting=%ld\n", greeting_length());
    printf("pid=%d\n", pid() == getpid());
    printf("even=%d,%d\n", is_even(4), is_even(7));
    printf("same-version=%d\n", dlvsym(lib, "add", tag) == (void*)add);
    printf("other-version=%d\n", dlvsym(lib, "add", "no-such-abi") == NULL);
    printf("private=%d\n", dlsym(lib, "helper") == NULL);
    printf("registers=%ld\n", call_keeps_registers((void*)fib, 10));
    pthread_t t;
    void* r;
    pthread_create(&t, NULL, from_thread, NULL);
    pthread_join(t, &r);
    printf("thread=%ld\n", *(long*)r);
    Dl_info info;
    dladdr((void*)add, &info);
    fprintf(stderr, "%p\n", info.dli_fbase);
    return 0;
}
)";

const char* HOST_OUTPUT =
    "add=42\nfib=6765\ngrow=2002\nbump=42,44\ngreeting=119\npid=1\neven=1,0\nsame-version=1\n"
    "other-version=1\nprivate=1\nregisters=1\nthread=205\n";

// call_keeps_registers(f, arg): calls f(arg) with known values in rbx, rbp
// and r12 to r15; 1 when all six come back unchanged.
const char* REGISTERS_S = R"(.intel_syntax noprefix
.text
.globl call_keeps_registers
call_keeps_registers:
    push rbx
    push rbp
    push r12
    push r13
    push r14
    push r15
    sub rsp, 8
    mov rax, rdi
    mov rdi, rsi
    mov rbx, 0x1111
    mov rbp, 0x2222
    mov r12, 0x3333
    mov r13, 0x4444
    mov r14, 0x5555
    mov r15, 0x6666
    call rax
    xor eax, eax
    cmp rbx, 0x1111
    jne 1f
    cmp rbp, 0x2222
    jne 1f
    cmp r12, 0x3333
    jne 1f
    cmp r13, 0x4444
    jne 1f
    cmp r14, 0x5555
    jne 1f
    cmp r15, 0x6666
    jne 1f
    mov eax, 1
1:
    add rsp, 8
    pop r15
    pop r14
    pop r13
    pop r12
    pop rbp
    pop rbx
    ret
.section .note.GNU-stack,"",@progbits
)";

class VeskLibraries : public testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/vesk-libs-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        scratch = tmpl;
    }
    void TearDown() override { std::filesystem::remove_all(scratch); }

    // Compiles source with the whole pipeline in a child process; returns
    // the output path.
    std::string compile(const std::string& name, const std::string& source, const std::string& output,
                        const std::vector<std::string>& words = {}) {
        std::string src = scratch + "/" + name + ".vk";
        write_whole(src, source);
        std::string out = scratch + "/" + output;
        std::vector<std::string> args = {src, out};
        args.insert(args.end(), words.begin(), words.end());
        FatalResult r = capture_fatal([&] {
            reset_compiler_state();
            veskc_main(args);
        });
        EXPECT_EQ(r.status, 0) << name << ": " << r.err;
        EXPECT_EQ(r.err, "") << name;
        return out;
    }
    // What veskc prints for a command line, standard output and error
    // together, and its status.
    FatalResult veskc(const std::vector<std::string>& args) {
        return capture_fatal([&] {
            dup2(2, 1);
            reset_compiler_state();
            veskc_main(args);
        });
    }
    CommandResult tool(const std::string& command) {
        CommandResult r = run_command(command, scratch);
        EXPECT_EQ(r.status, 0) << command << "\n" << r.err;
        EXPECT_EQ(r.err, "") << command << " complained";
        return r;
    }
    std::vector<std::string> lines_with(const std::string& text, const std::string& word) {
        std::vector<std::string> found;
        for (const std::string& line : split_lines(text))
            if (line.find(word) != std::string::npos) found.push_back(line);
        return found;
    }
    std::string build_host() {
        write_whole(scratch + "/host.c", HOST_C);
        write_whole(scratch + "/registers.S", REGISTERS_S);
        tool("gcc -o '" + scratch + "/host' '" + scratch + "/host.c' '" + scratch + "/registers.S' -ldl -lpthread");
        return scratch + "/host";
    }

    std::string scratch;
};

// The position of the first match of pattern in bytes, where -1 in the
// pattern matches any byte; npos when there is none.
size_t find_bytes(const std::string& bytes, const std::vector<int>& pattern) {
    for (size_t i = 0; i + pattern.size() <= bytes.size(); i++) {
        size_t k = 0;
        while (k < pattern.size() && (pattern[k] < 0 || uint8_t(bytes[i + k]) == pattern[k])) k++;
        if (k == pattern.size()) return i;
    }
    return std::string::npos;
}

TEST_F(VeskLibraries, ProgramCallsLibcUnderTheLoader) {
    std::string prog = compile("libc", R"(extern fn getpid() -> int from "libc.so.6";
extern fn calloc(n: int, size: int) -> ptr u8 from "libc.so.6";
extern fn memset(p: ptr u8, c: int, n: int) -> ptr u8 from "libc.so.6";
extern fn strlen(p: ptr u8) -> int from "libc.so.6";
extern fn write(fd: int, p: ptr u8, n: int) -> int from "libc.so.6";
extern fn labs(x: int) -> bool from "libc.so.6";
fn main() -> int {
    unsafe {
        let p: ptr u8 = calloc(16, 1);
        let q: ptr u8 = memset(p, 109, 7);
        print(write(1, p, strlen(q)));
        print(getpid());
        print(labs(512));
    }
    return 0;
}
)", "libc-prog");
    CommandResult r = run_command("'" + prog + "'; echo status=$?", scratch);
    std::vector<std::string> lines = split_lines(r.out);
    ASSERT_EQ(lines.size(), 4u) << r.out;
    EXPECT_EQ(lines[0], "mmmmmmm7");
    // getpid's answer is the process's: the shell's $! of a background run
    // cannot be had here, but it is a real, positive process id.
    EXPECT_GT(std::stol(lines[1]), 1);
    EXPECT_EQ(lines[2], "false");
    EXPECT_EQ(lines[3], "status=0");
    EXPECT_EQ(r.err, "");
    std::string pid_out = tool("strace -f -e trace=getpid '" + prog + "' 2>&1 >/dev/null | grep -c 'getpid()'").out;
    EXPECT_EQ(pid_out, "1\n");

    std::string dynamic = tool("readelf -W -d '" + prog + "'").out;
    EXPECT_EQ(lines_with(dynamic, "(NEEDED)").size(), 1u) << dynamic;
    EXPECT_NE(dynamic.find("Shared library: [libc.so.6]"), std::string::npos) << dynamic;
    EXPECT_NE(dynamic.find("contains 10 entries"), std::string::npos) << dynamic;
    for (const char* absent : {"PLTGOT", "JMPREL", "BIND_NOW", "FLAGS", "DEBUG", "SONAME", "VERSYM", "TEXTREL"})
        EXPECT_EQ(dynamic.find(absent), std::string::npos) << absent;

    // One GLOB_DAT per extern at its slot, in declaration order, 8 apart.
    std::string relocations = tool("readelf -W -r '" + prog + "'").out;
    std::vector<std::string> rows = lines_with(relocations, "R_X86_64_");
    const char* symbols[] = {"getpid", "calloc", "memset", "strlen", "write", "labs"};
    ASSERT_EQ(rows.size(), 6u) << relocations;
    uint64_t first = hex_value(split_words(rows[0])[0]);
    for (size_t i = 0; i < rows.size(); i++) {
        std::vector<std::string> w = split_words(rows[i]);
        EXPECT_EQ(hex_value(w[0]), first + 8 * i) << rows[i];
        EXPECT_NE(rows[i].find("R_X86_64_GLOB_DAT"), std::string::npos) << rows[i];
        EXPECT_NE(rows[i].find(symbols[i]), std::string::npos) << rows[i];
    }

    std::string headers = tool("readelf -W -h -l '" + prog + "'").out;
    EXPECT_NE(headers.find("EXEC (Executable file)"), std::string::npos) << headers;
    EXPECT_NE(headers.find("[Requesting program interpreter: /lib64/ld-linux-x86-64.so.2]"), std::string::npos);
    EXPECT_NE(headers.find("Entry point address:               0x4001b0"), std::string::npos) << headers;
    EXPECT_EQ(tool("readelf -a '" + prog + "' >/dev/null").err, "");

    // The call of labs: the aligned frame, the call through the slot, the
    // frame exit and the bool widening, in one run.
    std::string image = read_whole(prog);
    EXPECT_NE(find_bytes(image, {0x49, 0x89, 0xE3, 0x48, 0x83, 0xE4, 0xF0, 0x48, 0x83, 0xEC, 0x10, 0x4C, 0x89,
                                 0x5C, 0x24, 0x08, 0xFF, 0x15, -1, -1, -1, -1, 0x48, 0x8B, 0x64, 0x24, 0x08,
                                 0x0F, 0xB6, 0xC0}),
              std::string::npos);

    FatalResult info = veskc({"--lib-info", prog});
    EXPECT_EQ(info.status, 0);
    EXPECT_EQ(info.err, "format=elf\nvesk=1\nabi=vesk-abi-1\ntarget=x86_64-linux\n\n");
    FatalResult check = veskc({"--lib-check", prog});
    EXPECT_EQ(check.status, 0);
    EXPECT_EQ(check.err, "lib-check: ok (1 dependencies)\n");
}

// No fn main but public functions: a shared object, loaded by the C host
// at whatever base the loader picks.
TEST_F(VeskLibraries, AutomaticLibraryLoadsInCHostAtAnyBase) {
    std::string lib = compile("demo", LIBRARY_VK, "libdemo.so.1.2.3", {"lib=demo@1.2.3"});
    std::string host = build_host();
    std::set<std::string> bases;
    for (int run = 0; run < 3; run++) {
        CommandResult r = run_command("'" + host + "' '" + lib + "' vesk-abi-1", scratch);
        EXPECT_EQ(r.out, HOST_OUTPUT);
        EXPECT_EQ(r.status, 0);
        bases.insert(r.err);
    }
    if (read_whole("/proc/sys/kernel/randomize_va_space") != "0\n") {
        EXPECT_GT(bases.size(), 1u);
    }

    std::string headers = tool("readelf -W -h -l '" + lib + "'").out;
    EXPECT_NE(headers.find("DYN (Shared object file)"), std::string::npos) << headers;
    EXPECT_EQ(headers.find("INTERP"), std::string::npos) << headers;

    std::string dynamic = tool("readelf -W -d '" + lib + "'").out;
    EXPECT_NE(dynamic.find("Library soname: [libdemo.so.1]"), std::string::npos) << dynamic;
    EXPECT_NE(dynamic.find("Shared library: [libc.so.6]"), std::string::npos) << dynamic;
    EXPECT_EQ(lines_with(dynamic, "(TEXTREL)").size(), 0u) << dynamic;
    ASSERT_EQ(lines_with(dynamic, "(VERDEFNUM)").size(), 1u) << dynamic;

    // Every absolute word is relocated: the heap bounds and the thread-state
    // pointer of the StaticDesk, and the string global's object and cell.
    std::string relocations = tool("readelf -W -r '" + lib + "'").out;
    EXPECT_EQ(lines_with(relocations, "R_X86_64_RELATIVE").size(), 5u) << relocations;
    std::vector<std::string> imports = lines_with(relocations, "R_X86_64_GLOB_DAT");
    ASSERT_EQ(imports.size(), 1u) << relocations;
    EXPECT_NE(imports[0].find("getpid"), std::string::npos);

    std::string symbols = tool("readelf -W --dyn-syms -V '" + lib + "'").out;
    for (const char* name : EXPORTS)
        EXPECT_EQ(lines_with(symbols, std::string(" ") + name + "@@vesk-abi-1").size(), 1u) << name << "\n"
                                                                                            << symbols;
    EXPECT_EQ(symbols.find("helper"), std::string::npos);
    EXPECT_NE(symbols.find("Flags: BASE  Index: 1  Cnt: 1  Name: libdemo.so.1"), std::string::npos) << symbols;
    EXPECT_NE(symbols.find("Flags: none  Index: 2  Cnt: 1  Name: vesk-abi-1"), std::string::npos) << symbols;

    std::string exported = tool("objdump -T '" + lib + "'").out;
    EXPECT_EQ(lines_with(exported, "vesk-abi-1").size(), std::size(EXPORTS)) << exported;
    EXPECT_EQ(lines_with(exported, "getpid").size(), 1u) << exported;
    std::string privates = tool("objdump -p '" + lib + "'").out;
    EXPECT_EQ(lines_with(privates, "SONAME               libdemo.so.1").size(), 1u) << privates;
    EXPECT_EQ(lines_with(privates, "vesk-abi-1").size(), 1u) << privates;
    EXPECT_EQ(tool("readelf -a '" + lib + "' >/dev/null").err, "");

    FatalResult info = veskc({"--lib-info", lib});
    EXPECT_EQ(info.status, 0);
    const std::string metadata =
        "format=elf\nvesk=1\nabi=vesk-abi-1\nname=demo\nversion=1.2.3\nsoname=libdemo.so.1\ntarget=x86_64-linux\n";
    // Standard output gets one more line feed; the report file does not.
    EXPECT_EQ(info.err, metadata + "\n");
    std::string report = scratch + "/report.txt";
    EXPECT_EQ(veskc({"--lib-info", lib, report}).status, 0);
    EXPECT_EQ(read_whole(report), metadata);
    EXPECT_EQ(veskc({"--lib-check", lib}).err, "lib-check: ok (1 dependencies)\n");
}

// The shared word on a program with main, libname=/libver= and a chosen
// ABI tag; without the word the same program stays an executable.
TEST_F(VeskLibraries, SharedWordNamesAndTags) {
    const std::string source = "pub fn twice(x: int) -> int { return x * 2; }\nfn main() -> int { return twice(21); }\n";
    std::string exe = compile("exe", source, "exe");
    CommandResult r = run_command("'" + exe + "'", scratch);
    EXPECT_EQ(r.status, 42);
    EXPECT_NE(tool("readelf -h '" + exe + "'").out.find("EXEC (Executable file)"), std::string::npos);

    std::string lib = compile("tagged", source, "libtagged.so", {"shared", "libname=tagged", "libver=2.5.1", "abi=acme-7"});
    std::string dynamic = tool("readelf -W -d '" + lib + "'").out;
    EXPECT_NE(dynamic.find("Library soname: [libtagged.so.2]"), std::string::npos) << dynamic;
    EXPECT_EQ(dynamic.find("NEEDED"), std::string::npos) << dynamic;
    // No imports, but the three StaticDesk words are relocated.
    EXPECT_EQ(dynamic.find("GLOB_DAT"), std::string::npos) << dynamic;
    ASSERT_EQ(lines_with(dynamic, "(RELACOUNT)").size(), 1u) << dynamic;
    EXPECT_EQ(split_words(lines_with(dynamic, "(RELACOUNT)")[0]).back(), "3") << dynamic;
    std::string symbols = tool("readelf -W --dyn-syms -V '" + lib + "'").out;
    EXPECT_EQ(lines_with(symbols, " twice@@acme-7").size(), 1u) << symbols;
    EXPECT_EQ(symbols.find("main"), std::string::npos) << symbols;
    EXPECT_NE(symbols.find("Name: libtagged.so.2"), std::string::npos) << symbols;

    const char* host = R"(#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdio.h>
int main(int argc, char** argv) {
    void* h = dlopen(argv[1], RTLD_NOW);
    if (!h) { printf("dlopen: %s\n", dlerror()); return 1; }
    long (*twice)(long) = (long (*)(long))dlvsym(h, "twice", "acme-7");
    printf("%ld %d %d\n", twice ? twice(8) : -1, dlsym(h, "main") == NULL, dlvsym(h, "twice", "vesk-abi-1") == NULL);
    return 0;
}
)";
    write_whole(scratch + "/tagged.c", host);
    tool("gcc -o '" + scratch + "/tagged-host' '" + scratch + "/tagged.c' -ldl");
    CommandResult h = run_command("'" + scratch + "/tagged-host' '" + lib + "'", scratch);
    EXPECT_EQ(h.out, "16 1 1\n");
    EXPECT_EQ(h.status, 0);

    FatalResult info = veskc({"--lib-info", lib});
    EXPECT_EQ(info.err, "format=elf\nvesk=1\nabi=acme-7\nname=tagged\nversion=2.5.1\nsoname=libtagged.so.2\n"
                        "target=x86_64-linux\n\n");
}

// A Vesk program binds the Vesk library's exports through extern
// declarations; its own heap and the library's stay apart.
TEST_F(VeskLibraries, ProgramCallsVeskLibrary) {
    std::string lib = compile("demo", LIBRARY_VK, "libdemo.so.1", {"lib=demo@1.2.3"});
    std::string prog = compile("user", R"(extern fn add(a: int, b: int) -> int from "libdemo.so.1";
extern fn grow(n: int) -> int from "libdemo.so.1";
extern fn bump() -> int from "libdemo.so.1";
extern fn is_even(n: int) -> bool from "libdemo.so.1";
fn main() -> int {
    let s = "x";
    unsafe {
        print(add(40, 2));
        print(grow(10));
        s = s + "yz";
        print(bump() + bump());
        print(is_even(7));
        print(is_even(8));
    }
    print(s);
    return 0;
}
)", "user");
    CommandResult r = run_command("LD_LIBRARY_PATH='" + scratch + "' '" + prog + "'", scratch);
    EXPECT_EQ(r.out, "42\n22\n86\nfalse\ntrue\nxyz\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);

    std::string dynamic = tool("readelf -W -d '" + prog + "'").out;
    EXPECT_NE(dynamic.find("Shared library: [libdemo.so.1]"), std::string::npos) << dynamic;

    EXPECT_EQ(veskc({"--lib-check", prog, lib}).err, "lib-check: ok (1 dependencies)\n");
    FatalResult missing = veskc({"--lib-check", prog});
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.err, "veskc: lib-check: " + prog + " needs libdemo.so.1 but no matching library was provided");
    FatalResult stranger = veskc({"--lib-check", prog, lib, "/lib/x86_64-linux-gnu/libc.so.6"});
    EXPECT_EQ(stranger.status, 1);
    EXPECT_EQ(stranger.err,
              "veskc: lib-check: /lib/x86_64-linux-gnu/libc.so.6 identifies as 'libc.so.6' but " + prog +
                  " does not need it");
}

// A run-time failure inside the library ends the host with the library's
// message: the stack limit of the entry's GsBlock catches a recursion that
// never ends, before the host's stack does.
TEST_F(VeskLibraries, LibraryFailureEndsHostWithMessage) {
    std::string lib = compile("deep", "pub fn down(n: int) -> int { return down(n + 1) + 1; }\n"
                                      "pub fn ratio(a: int, b: int) -> int { return a / b; }\n",
                              "libdeep.so");
    const char* host = R"(#include <dlfcn.h>
#include <stdio.h>
#include <string.h>
int main(int argc, char** argv) {
    void* h = dlopen(argv[1], RTLD_NOW);
    if (!h) { printf("dlopen: %s\n", dlerror()); return 2; }
    long (*down)(long) = (long (*)(long))dlsym(h, "down");
    long (*ratio)(long, long) = (long (*)(long, long))dlsym(h, "ratio");
    printf("%ld\n", ratio(84, 2));
    fflush(stdout);
    if (strcmp(argv[2], "down") == 0) down(0); else ratio(1, 0);
    printf("returned\n");
    return 0;
}
)";
    write_whole(scratch + "/deep.c", host);
    tool("gcc -o '" + scratch + "/deep-host' '" + scratch + "/deep.c' -ldl");
    CommandResult r = run_command("'" + scratch + "/deep-host' '" + lib + "' down", scratch);
    EXPECT_EQ(r.out, "42\n");
    EXPECT_EQ(r.err, "veskc: stack overflow\n");
    EXPECT_EQ(r.status, 1);
    r = run_command("'" + scratch + "/deep-host' '" + lib + "' ratio", scratch);
    EXPECT_EQ(r.out, "42\n");
    EXPECT_EQ(r.err, "veskc: division by zero\n");
    EXPECT_EQ(r.status, 1);
}

}  // namespace
