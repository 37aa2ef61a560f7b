// String reference and share counts run as real processes, with objdump
// showing the locked instructions of both counts.
#include <gtest/gtest.h>

#include <sstream>

#include "memory_support.h"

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
    TestImage image = new_test_image();
    create_memory_labels(image);
    emit_test_thread_setup(image);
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
    emit_test_exit(image, 0);
    emit_memory_routines(image);
    ProcessResult r = run_test_image(image);
    std::string expected = state(2, 0, true, 4, 0, 1, true);
    expected += state(1, 0, true, 4, 0, 1, true);
    expected += state(0, 2, false, 0, -1, -1, false);
    expected += "0\n";
    EXPECT_EQ(mask_data(r.out), expected) << describe(r);
}

TEST(StringCounts, ASharedBufferOutlivesTheFirstOwner) {
    TestImage image = new_test_image();
    create_memory_labels(image);
    emit_test_thread_setup(image);
    int64_t word = add_test_data_zeros(8);
    emit_counted_string(image, word);
    emit_bytes(image.code.code, {0x48, 0x89, 0xDF});  // mov rdi, rbx
    emit_call(image, runtime_state.labels.retain_backing);
    emit_lea_data(image, X86_RDI, word);
    emit_call(image, runtime_state.labels.release);
    print_string_state(image);
    emit_test_exit(image, 0);
    emit_memory_routines(image);
    ProcessResult r = run_test_image(image);
    EXPECT_EQ(mask_data(r.out), state(0, 2, false, 0, -1, 1, true)) << describe(r);
}

TEST(StringCounts, StaticFreedAndNullAreLeftAlone) {
    TestImage image = new_test_image();
    create_memory_labels(image);
    emit_test_thread_setup(image);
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
    emit_test_exit(image, 0);
    emit_memory_routines(image);
    ProcessResult r = run_test_image(image);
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
        TestImage image = new_test_image();
        create_memory_labels(image);
        emit_test_thread_setup(image);
        int64_t word = add_test_data_zeros(8);
        emit_counted_string(image, word);
        emit_sentinels(image, ALL_BUT_RSP & ~reg_bit(X86_RBX) & ~reg_bit(X86_R12));
        if (k.label == &RuntimeLabels::release)
            emit_lea_data(image, X86_RDI, word);
        else
            emit_bytes(image.code.code, {0x48, 0x89, 0xDF});  // mov rdi, rbx
        emit_call_reporting_changes(image, runtime_state.labels.*k.label);
        emit_test_exit(image, 0);
        emit_memory_routines(image);
        ProcessResult r = run_test_image(image);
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
