#include "io_test_support.h"

#include <vector>

namespace {

std::vector<Routine> used;

Label& routine_label(Routine r) {
    RuntimeLabels& l = runtime_state.labels;
    switch (r) {
    case Routine::print_int: return l.print_int;
    case Routine::die: return l.die;
    case Routine::c_string: return l.c_string;
    case Routine::int_to_string: return l.int_to_string;
    case Routine::rune_to_string: return l.rune_to_string;
    case Routine::utf8_decode: return l.utf8_decode;
    case Routine::read_file: return l.read_file;
    case Routine::read_file_result: return l.read_file_result;
    case Routine::write_file: return l.write_file;
    case Routine::file_open: return l.file_open;
    case Routine::file_open_or_die: return l.file_open_or_die;
    case Routine::file_write_all: return l.file_write_all;
    case Routine::file_close: return l.file_close;
    case Routine::file_close_or_die: return l.file_close_or_die;
    case Routine::alloc: return l.alloc;
    case Routine::mem_account: return l.mem_account;
    }
    return l.print_int;
}

}  // namespace

int64_t add_static_string(TestImage& image, const std::string& text) {
    int64_t text_off = add_test_data(ByteBuf(text.begin(), text.end()), 1);
    int64_t obj = add_test_data_zeros(STRING_OBJECT_BYTES);
    image.address_words.push_back({obj + STRING_DATA_OFF, text_off});
    image.init_words.push_back({obj + STRING_LENGTH_OFF, int64_t(text.size())});
    image.init_words.push_back({obj + STRING_FLAG_OFF, STRING_STATIC});
    return obj;
}

void emit_code(TestImage& image, std::initializer_list<uint8_t> bytes) { emit_rt_bytes(image.code.code, bytes); }

void emit_set(TestImage& image, int64_t reg, int64_t value) { emit_mov_imm64(image.code.code, reg, value); }

void emit_test_print_string_rax(TestImage& image) {
    emit_code(image, {
        0x50,                          // push rax
        0x56,                          // push rsi
        0x57,                          // push rdi
        0x52,                          // push rdx
        0x48, 0x8b, 0x30,              // mov rsi, [rax]
        0x48, 0x8b, 0x50, 0x08,        // mov rdx, [rax+8]
        0xbf, 0x01, 0x00, 0x00, 0x00,  // mov edi, 1
        0xb8, 0x01, 0x00, 0x00, 0x00,  // mov eax, 1
        0x0f, 0x05,                    // syscall
        0x5a,                          // pop rdx
        0x5f,                          // pop rdi
        0x5e,                          // pop rsi
        0x58,                          // pop rax
    });
    emit_test_print_data(image, NEWLINE_OFF, 1);
}

void use_routines(TestImage& image, std::initializer_list<Routine> routines) {
    used.assign(routines);
    for (Routine r : used) routine_label(r) = new_label(image.code.labels);
}

void emit_used_routines(TestImage& image) {
    ByteBuf& c = image.code.code;
    std::vector<int64_t>& labels = image.code.labels;
    std::vector<Fixup>& fx = image.code.fixups;
    for (Routine r : used) {
        place_label(c, labels, routine_label(r));
        switch (r) {
        case Routine::print_int: emit_rt_print_int(c); break;
        case Routine::die: emit_rt_die(c); break;
        case Routine::c_string: emit_rt_c_string(c, fx); break;
        case Routine::int_to_string: emit_rt_int_to_string(c, labels, fx); break;
        case Routine::rune_to_string: emit_rt_rune_to_string(c, labels, fx); break;
        case Routine::utf8_decode: emit_rt_utf8_decode(c, labels, fx); break;
        case Routine::read_file: emit_rt_read_file(c, labels, fx); break;
        case Routine::read_file_result: emit_rt_read_file_result(c, labels, fx); break;
        case Routine::write_file: emit_rt_write_file(c, labels, fx); break;
        case Routine::file_open: emit_rt_file_open(c, labels, fx); break;
        case Routine::file_open_or_die: emit_rt_file_open_or_die(c, labels, fx); break;
        case Routine::file_write_all: emit_rt_file_write_all(c, labels, fx); break;
        case Routine::file_close: emit_rt_file_close(c, labels, fx); break;
        case Routine::file_close_or_die: emit_rt_file_close_or_die(c, labels, fx); break;
        case Routine::alloc: break;
        case Routine::mem_account: break;
        }
    }
}
