#include "image/elf/elf.h"

#include <algorithm>

#include "base/base.h"
#include "front/front.h"
#include "libtools/libtools.h"

static const int64_t BARE_HEAP_BYTES = 0x400000;  // the bare target's main heap

static int64_t round_up(int64_t value, int64_t alignment) {
    return (value + alignment - 1) / alignment * alignment;
}

ElfLayout elf_layout(int64_t header_room, int64_t code_size) {
    ElfLayout layout;
    layout.image_base = mode_flags.IMAGE_BASE;
    layout.code_offset = header_room;
    layout.code_size = code_size;
    layout.data_offset = round_up(header_room + code_size, ELF_PAGE);
    return layout;
}

ElfLayout static_elf_layout(int64_t code_size) { return elf_layout(ELF_STATIC_HEADER_ROOM, code_size); }

static void copy_into(ByteBuf& image, int64_t at, const ByteBuf& bytes) {
    if (bytes.empty()) return;
    if (at < 0 || uint64_t(at) > image.size() || bytes.size() > image.size() - uint64_t(at))
        die(MSG_INDEX_OUT_OF_BOUNDS);
    std::copy(bytes.begin(), bytes.end(), image.begin() + at);
}

// A word meant for the data image never lands in the head or the code.
static void set_data_word(ByteBuf& image, int64_t d, int64_t data_size, int64_t offset, int64_t value) {
    if (offset < 0 || offset > data_size - 8) die(MSG_INDEX_OUT_OF_BOUNDS);
    buf_set_u64(image, d + offset, value);
}

void place_elf_contents(ByteBuf& image, const ElfLayout& layout, const ByteBuf& code_bytes,
                        const ByteBuf& data_bytes, int64_t heap_size, const std::vector<DataWord>& init_words,
                        const std::vector<DataWord>& address_words) {
    int64_t d = layout.data_offset;
    int64_t base = int64_t(layout.image_base);
    copy_into(image, layout.code_offset, code_bytes);
    copy_into(image, d, data_bytes);

    // The main heap starts behind the data, 16-aligned, inside the zero-filled
    // tail of the data segment.
    int64_t heap_start = round_up(base + d + layout.data_size, 16);
    // The StaticDesk words that only the finished layout can fill: the main
    // heap's bump pointer and limit, the byte that marks the main heap, and
    // the pointer to the main thread's state.
    buf_set_u64(image, d + DESK_HEAP_CUR_OFF, heap_start);
    buf_set_u64(image, d + DESK_HEAP_LIMIT_OFF, heap_start + heap_size);
    buf_set_u8(image, d + DESK_HEAP_MAIN_OFF, 1);
    buf_set_u64(image, d + DESK_GS_OFF, base + d + DESK_STATE_OFF);

    for (const DataWord& w : init_words) set_data_word(image, d, layout.data_size, w.first, w.second);
    for (const DataWord& w : address_words) set_data_word(image, d, layout.data_size, w.first, base + d + w.second);
}

ByteBuf build_static_elf_image(const CodeBuffer& code, const ByteBuf& data_bytes,
                               const std::vector<DataWord>& init_words,
                               const std::vector<DataWord>& address_words) {
    // Fixups are applied to a copy: the code buffer itself stays as code
    // generation left it.
    ByteBuf code_bytes = code.code;
    ElfLayout layout = static_elf_layout(int64_t(code_bytes.size()));
    layout.data_size = int64_t(data_bytes.size());
    int64_t room = layout.code_offset;
    int64_t d = layout.data_offset;
    resolve_fixups(code_bytes, code.labels, code.fixups, d - room, room);

    ByteBuf image(size_t(d + layout.data_size), 0);
    write_elf_header_pvh(image, d, d, layout.data_size, int64_t(layout.image_base) + room);
    int64_t heap_size = mode_flags.TARGET_BARE ? BARE_HEAP_BYTES : MAIN_HEAP_BYTES;
    place_elf_contents(image, layout, code_bytes, data_bytes, heap_size, init_words, address_words);
    return image;
}

ByteBuf assemble_static_elf(const CodeBuffer& code, const ByteBuf& data_bytes,
                            const std::vector<ElfFunctionSymbol>& functions,
                            const std::vector<DataWord>& init_words,
                            const std::vector<DataWord>& address_words) {
    ByteBuf image = build_static_elf_image(code, data_bytes, init_words, address_words);
    ElfLayout layout = static_elf_layout(int64_t(code.code.size()));
    layout.data_size = int64_t(data_bytes.size());
    append_elf_sections(image, layout, functions, code.labels, true, write_short_library_metadata());
    return image;
}

void write_static_elf(const std::string& output_path, const CodeBuffer& code, const ByteBuf& data_bytes,
                      const std::vector<ElfFunctionSymbol>& functions, const std::vector<DataWord>& init_words,
                      const std::vector<DataWord>& address_words) {
    ByteBuf image = assemble_static_elf(code, data_bytes, functions, init_words, address_words);
    write_file(output_path, image.data(), image.size(), true);
}
