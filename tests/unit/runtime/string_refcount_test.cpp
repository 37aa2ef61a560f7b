// String reference and share counts run as real processes, with objdump
// showing the locked instructions of both counts.
#include <gtest/gtest.h>

#include <sstream>

#include "memory_support.h"
#include "os/os.h"

namespace {

// A counted string in rbx (a 40-byte heap object whose data and backing are
// a fresh 24-byte buffer in r12 with share count 1), its word in data at w.
void emit_counted_string(TestImage& image, int64_t word) {
    ByteBuf& c = image.code.code;
    emit_imm(image, X86_RDI, 24);
    emit_call(image, runtime_state.labels.alloc);
    emit_bytes(c, {0x49, 0x89, 0xC4});                            // mov r12, rax: the buffer
    emit_store_qword(image, X86_R12, -8, 1);                      // share count 1
    emit_store_qword(image, X86_R12, 0, 0x6F6C6C65);              // text
    emit_store_qword(image, X86_R12, 8, 0x77);
    emit_imm(image, X86_RDI, STRING_OBJECT_BYTES);
    emit_call(image, runtime_state.labels.alloc);
    emit_store64(c, X86_R12, X86_RAX, STRING_DATA_OFF);
    emit_store_qword(image, X86_RAX, STRING_LENGTH_OFF, 4);
    emit_set_backing_field(c, X86_R12);
    emit_init_refcount(c);
    emit_bytes(c, {0x48, 0x89, 0xC3});  // mov rbx, rax
    emit_lea_data(image, X86_RDI, word);
    emit_store64(c, X86_RBX, X86_RDI, 0);
}

// refcount, flag, data, length, own mark, buffer mark, buffer words 0 and 1.
void print_string_state(TestImage& image) {
    for (int64_t off : {STRING_REFCOUNT_OFF, STRING_FLAG_OFF, STRING_DATA_OFF, STRING_LENGTH_OFF, int64_t(-8)}) {
        emit_load(image, X86_RBX, off);
        emit_test_print_rax(image);
    }
    for (int64_t off : {int64_t(-8), int64_t(0), int64_t(8)}) {
        emit_load(image, X86_R12, off);
        emit_test_print_rax(image);
    }
}

std::string state(int64_t refcount, int64_t flag, bool data, int64_t length, int64_t mark, int64_t share,
                  bool words) {
    std::ostringstream s;
    s << refcount << "\n" << flag << "\n" << (data ? "D" : "0") << "\n" << length << "\n" << mark << "\n" << share
      << "\n" << (words ? "1869376613\n119\n" : "0\n0\n");
    return s.str();
}

// The data word prints as an address: show it as D.
std::string mask_data(std::string out) {
    std::istringstream in(out);
    std::string line, result;
    int i = 0;
    while (std::getline(in, line)) {
        result += (i % 8 == 2 && line != "0") ? std::string("D") : line;
        result += '\n';
        i++;
    }
    return result;
}

TEST(StringCounts, TwoOwnersThenFreed) {
    TestImage image = start_memory_image();
    int64_t word = add_test_data_zeros(8);
    emit_counted_string(image, word);
    emit_bytes(image.code.code, {0x48, 0x89, 0xDF});  // mov rdi, rbx
    emit_call(image, runtime_state.labels.retain);
    print_string_state(image);
    emit_lea_data(image, X86_RDI, word);
    emit_call(image, runtime_state.labels.release);
    print_string_state(image);
    emit_lea_data(image, X86_RDI, word);
    emit_store64(image.code.code, X86_RBX, X86_RDI, 0);
    emit_call(image, runtime_state.labels.release);
    print_string_state(image);
    emit_data_word(image, word);  // each release clears the word
    emit_test_print_rax(image);
    ProcessResult r = finish_memory_image(image);
    std::string expected = state(2, 0, true, 4, 0, 1, true);
    expected += state(1, 0, true, 4, 0, 1, true);
    expected += state(0, 2, false, 0, -1, -1, false);
    expected += "0\n";
    EXPECT_EQ(mask_data(r.out), expected) << describe(r);
}

TEST(StringCounts, ASharedBufferOutlivesTheFirstOwner) {
    TestImage image = start_memory_image();
    int64_t word = add_test_data_zeros(8);
    emit_counted_string(image, word);
    emit_bytes(image.code.code, {0x48, 0x89, 0xDF});  // mov rdi, rbx
    emit_call(image, runtime_state.labels.retain_backing);
    emit_lea_data(image, X86_RDI, word);
    emit_call(image, runtime_state.labels.release);
    print_string_state(image);
    ProcessResult r = finish_memory_image(image);
    EXPECT_EQ(mask_data(r.out), state(0, 2, false, 0, -1, 1, true)) << describe(r);
}

TEST(StringCounts, StaticFreedAndNullAreLeftAlone) {
    TestImage image = start_memory_image();
    ByteBuf obj;
    for (int64_t w : {int64_t(0), int64_t(3), int64_t(0), int64_t(5), int64_t(STRING_STATIC)}) put_u64le(obj, uint64_t(w));
    int64_t stat = add_test_data(obj);
    int64_t word = add_test_data_zeros(8);
    ByteBuf& c = image.code.code;
    emit_imm(image, X86_RDI, 0);
    emit_call(image, runtime_state.labels.retain);
    emit_lea_data(image, X86_RDI, stat);
    emit_call(image, runtime_state.labels.retain);
    emit_lea_data(image, X86_RDI, stat);
    emit_call(image, runtime_state.labels.retain_backing);
    emit_lea_data(image, X86_RDI, word);
    emit_call(image, runtime_state.labels.release);  // holds 0
    emit_lea_data(image, X86_RBX, stat);
    emit_lea_data(image, X86_RDI, word);
    emit_store64(c, X86_RBX, X86_RDI, 0);
    emit_call(image, runtime_state.labels.release);  // holds the static object
    emit_data_word(image, word);
    emit_test_print_rax(image);
    emit_data_word(image, stat + STRING_REFCOUNT_OFF);
    emit_test_print_rax(image);
    emit_data_word(image, stat + STRING_FLAG_OFF);
    emit_test_print_rax(image);
    ProcessResult r = finish_memory_image(image);
    EXPECT_EQ(r.out, "0\n5\n1\n") << describe(r);
}

TEST(StringCounts, RegistersAndLockedInstructions) {
    struct Case {
        const char* name;
        Label RuntimeLabels::*label;
        uint32_t allowed;
    } cases[] = {
        {"retain", &RuntimeLabels::retain, 0},
        {"release", &RuntimeLabels::release, reg_bit(X86_RCX) | reg_bit(X86_RDX)},
        {"retain_backing", &RuntimeLabels::retain_backing, reg_bit(X86_RCX)},
    };
    for (const Case& k : cases) {
        TestImage image = start_memory_image();
        int64_t word = add_test_data_zeros(8);
        emit_counted_string(image, word);
        emit_sentinels(image, ALL_BUT_RSP & ~reg_bit(X86_RBX) & ~reg_bit(X86_R12));
        if (k.label == &RuntimeLabels::release)
            emit_lea_data(image, X86_RDI, word);
        else
            emit_bytes(image.code.code, {0x48, 0x89, 0xDF});  // mov rdi, rbx
        emit_call_reporting_changes(image, runtime_state.labels.*k.label);
        ProcessResult r = finish_memory_image(image);
        ASSERT_EQ(r.status, 0) << k.name << describe(r);
        EXPECT_EQ(uint32_t(std::stoul(r.out)) & ~k.allowed, 0u) << k.name << describe(r);
    }

    // Every change of a reference or share count carries the lock prefix.
    TestImage image = new_test_image();
    create_memory_labels(image);
    emit_test_exit(image, 0);
    emit_memory_routines(image);
    std::string listing;
    EXPECT_EQ(objdump_bad_lines(image, &listing), std::vector<std::string>{});
    for (const char* insn : {"lock inc QWORD PTR [rdi+0x18]", "lock dec QWORD PTR [rcx+0x18]",
                             "lock dec QWORD PTR [rdx-0x8]", "lock inc QWORD PTR [rcx-0x8]"})
        EXPECT_NE(listing.find(insn), std::string::npos) << insn << " in\n" << listing;
}

TEST(StringCounts, HeaderSnippetBytes) {
    struct Case {
        int64_t reg;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {X86_R10, {0x4C, 0x89, 0x50, 0x10}},
        {X86_R12, {0x4C, 0x89, 0x60, 0x10}},
        {X86_RDX, {0x48, 0x89, 0x50, 0x10}},
        {X86_RCX, {0x48, 0x89, 0x48, 0x10}},
        {-1, {0x48, 0xC7, 0x40, 0x10, 0, 0, 0, 0}},
    };
    for (const Case& k : cases) {
        ByteBuf b;
        emit_set_backing_field(b, k.reg);
        EXPECT_EQ(b, k.bytes) << "register " << k.reg;
    }
    ByteBuf b;
    emit_init_refcount(b);
    EXPECT_EQ(b, (ByteBuf{0x48, 0xC7, 0x40, 0x18, 1, 0, 0, 0, 0x48, 0xC7, 0x40, 0x20, 0, 0, 0, 0}));
}

}  // namespace

namespace {

// Two threads share one counted string and its buffer: each, 200000 times,
// makes a view of the buffer (a fresh object from its own heap, the task
// heap drawing chunks from the main one under its lock), shares the buffer,
// counts the view twice and releases it twice, and retains and releases the
// shared string.  Lost updates would leave a count off by some number, or
// free the buffer or the string while in use.
TEST(StringCounts, CountsHoldUnderTwoThreads) {
    const int64_t rounds = 200000;
    TestImage image = start_memory_image();
    ByteBuf& c = image.code.code;
    std::vector<Fixup>& fx = image.code.fixups;
    RuntimeLabels& l = runtime_state.labels;
    int64_t task = add_task_state(image);
    int64_t shared = add_test_data_zeros(8);
    int64_t done = add_test_data_zeros(8);
    emit_counted_string(image, shared);
    Label worker = new_label(image.code.labels);
    Label child = new_label(image.code.labels);

    // A 64 KiB stack for the second thread, then the thread itself.
    emit_bytes(c, {0x31, 0xFF,                                // xor edi, edi
                   0xBE, 0x00, 0x00, 0x01, 0x00,              // mov esi, 0x10000
                   0xBA, 0x03, 0x00, 0x00, 0x00,              // mov edx, 3
                   0x41, 0xBA, 0x22, 0x00, 0x00, 0x00,        // mov r10d, 0x22
                   0x49, 0xC7, 0xC0, 0xFF, 0xFF, 0xFF, 0xFF,  // mov r8, -1
                   0x45, 0x31, 0xC9});                        // xor r9d, r9d
    emit_os_service(c, SYS_MMAP);
    emit_bytes(c, {0x48, 0x8D, 0xB0, 0xF0, 0xFF, 0x00, 0x00,  // lea rsi, [rax+0xFFF0]
                   0xBF, 0x00, 0x0F, 0x01, 0x00});            // mov edi, 0x10F00: VM FS FILES SIGHAND THREAD
    emit_os_service(c, SYS_CLONE);
    emit_bytes(c, {0x48, 0x85, 0xC0});  // test rax, rax
    emit_jcc_label(c, fx, 0x84, child);
    emit_call(image, worker);
    Label wait = place_new_label(image);
    Label joined = new_label(image.code.labels);
    emit_data_word(image, done);
    emit_bytes(c, {0x48, 0x85, 0xC0});  // test rax, rax
    emit_jcc_label(c, fx, 0x85, joined);
    emit_bytes(c, {0xF3, 0x90});  // pause
    emit_jmp_label(c, fx, wait);
    place_label(c, image.code.labels, joined);
    emit_data_word(image, shared);
    emit_bytes(c, {0x48, 0x89, 0xC3});  // mov rbx, rax
    emit_load(image, X86_RBX, STRING_REFCOUNT_OFF);
    emit_test_print_rax(image);
    emit_load(image, X86_RBX, STRING_FLAG_OFF);
    emit_test_print_rax(image);
    emit_load(image, X86_RBX, STRING_BACKING_OFF);
    emit_bytes(c, {0x48, 0x8B, 0x40, 0xF8});  // mov rax, [rax-8]: the share count
    emit_test_print_rax(image);
    emit_data_word(image, task + HEAP_DRAWN_OFF);
    emit_test_print_rax(image);
    emit_test_exit(image, 0);

    // The second thread: its own ThreadState, the same work, then done.
    place_label(c, image.code.labels, child);
    emit_lea_data(image, X86_RSI, task + 0x68);
    emit_bytes(c, {0xBF, 0x01, 0x10, 0x00, 0x00});  // mov edi, 0x1001 (ARCH_SET_GS)
    emit_os_service(c, SYS_ARCH_PRCTL);
    emit_call(image, worker);
    emit_lea_data(image, X86_RDI, done);
    emit_bytes(c, {0xF0, 0x48, 0xFF, 0x07});  // lock inc qword [rdi]
    emit_bytes(c, {0x31, 0xFF});              // xor edi, edi
    emit_os_service(c, SYS_EXIT);             // this thread only

    place_label(c, image.code.labels, worker);
    emit_imm(image, X86_RBX, rounds);
    Label loop = place_new_label(image);
    emit_data_word(image, shared);
    emit_bytes(c, {0x49, 0x89, 0xC4});  // mov r12, rax: the shared string
    emit_imm(image, X86_RDI, STRING_OBJECT_BYTES);
    emit_call(image, l.alloc);           // the view
    emit_bytes(c, {0x49, 0x8B, 0x0C, 0x24,       // mov rcx, [r12]: data
                   0x48, 0x89, 0x08,             // mov [rax], rcx
                   0x48, 0xC7, 0x40, 0x08, 0x04, 0x00, 0x00, 0x00,  // mov qword [rax+8], 4
                   0x49, 0x8B, 0x54, 0x24, 0x10});  // mov rdx, [r12+16]: backing
    emit_set_backing_field(c, X86_RDX);
    emit_init_refcount(c);
    emit_bytes(c, {0x4C, 0x89, 0xE7});  // mov rdi, r12
    emit_call(image, l.retain_backing);
    emit_call(image, l.retain);  // the shared string gains an owner
    emit_bytes(c, {0x48, 0x89, 0xC7});  // mov rdi, rax
    emit_call(image, l.retain);  // the view gains a second owner
    emit_bytes(c, {0x50,                     // push rax
                   0x50,                     // push rax
                   0x41, 0x54,               // push r12
                   0x48, 0x89, 0xE7});       // mov rdi, rsp
    emit_call(image, l.release);
    emit_bytes(c, {0x48, 0x8D, 0x7C, 0x24, 0x08});  // lea rdi, [rsp+8]
    emit_call(image, l.release);
    emit_bytes(c, {0x48, 0x8D, 0x7C, 0x24, 0x10});  // lea rdi, [rsp+16]
    emit_call(image, l.release);
    emit_bytes(c, {0x48, 0x83, 0xC4, 0x18,   // add rsp, 24
                   0x48, 0xFF, 0xCB});       // dec rbx
    emit_jcc_label(c, fx, 0x85, loop);
    emit_bytes(c, {0xC3});  // ret
    emit_memory_routines(image);
    ProcessResult r = run_test_image(image);
    EXPECT_EQ(r.out, "1\n0\n1\n65536\n") << describe(r);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0) << describe(r);
}

}  // namespace
