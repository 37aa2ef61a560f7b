/*
 * Assembles complete dynamic ELF images in memory, either an executable run through the system
 * loader or a shared object, and writes them to disk. Both paths compute the layout, append the
 * dynamic tables to a copy of the data image, resolve code fixups, write headers, place code and
 * data, and then append the section tables. The data size is updated after the dynamic pieces are
 * appended, because the image buffer and the data segment are sized from it. The shared path also
 * lists every word that will hold an absolute address so the loader can relocate it, and patches
 * the relocation addends after the contents are placed.
 */
#include "image/elf/elf.h"

#include "driver/data_image.h"
#include "driver/driver.h"
#include "libtools/libtools.h"

ByteBuf assemble_dynamic_elf(const CodeBuffer& code, const ByteBuf& data_bytes,
                             const std::vector<ElfFunctionSymbol>& functions,
                             const std::vector<DataWord>& init_words,
                             const std::vector<DataWord>& address_words) {
    ElfLayout layout = elf_layout(ELF_DYNAMIC_HEADER_ROOM, int64_t(code.code.size()));
    // room is the file offset where code starts, behind the headers; d is the data image's file
    // offset.
    int64_t room = layout.code_offset;
    int64_t d = layout.data_offset;
    ByteBuf data = data_bytes;
    // The dynamic pieces grow the copy of the data image, so layout.data_size must be read only
    // after this call.
    ElfDynamicPlacement p = build_exec_dynamic(data, d);
    layout.data_size = int64_t(data.size());

    ByteBuf code_bytes = code.code;
    resolve_fixups(code_bytes, code.labels, code.fixups, d - room, room);
    ByteBuf image(size_t(d + layout.data_size), 0);
    // The text size passed is d, so the first LOAD segment spans the headers, code and padding up
    // to the data. The entry is the first byte of code.
    write_elf_header_dynamic(image, d, d, layout.data_size, int64_t(layout.image_base) + room, p.interp.offset,
                             p.interp.size, p.dynamic.offset, p.dynamic.size, ELF_DYNAMIC_NOTE_OFF);
    // MAIN_HEAP_BYTES gives the executable its heap bounds; the data segment's memory size adds
    // the same amount in the header.
    place_elf_contents(image, layout, code_bytes, data, MAIN_HEAP_BYTES, init_words, address_words);
    append_elf_sections(image, layout, functions, code.labels, true, write_short_library_metadata(), &p);
    return image;
}

ByteBuf assemble_shared_elf(const CodeBuffer& code, const ByteBuf& data_bytes,
                            const std::vector<ElfFunctionSymbol>& functions,
                            const std::vector<ElfFunctionSymbol>& exports,
                            const std::vector<DataWord>& init_words,
                            const std::vector<DataWord>& address_words) {
    ElfLayout layout = elf_layout(ELF_DYNAMIC_HEADER_ROOM, int64_t(code.code.size()));
    int64_t room = layout.code_offset;
    int64_t d = layout.data_offset;

    // Every word that will hold an absolute address: the StaticDesk's heap
    // bounds and thread-state pointer, the address words of the globals, and
    // the code's absolute label fixups.
    std::vector<int64_t> sites = {d + DESK_HEAP_CUR_OFF, d + DESK_HEAP_LIMIT_OFF, d + DESK_GS_OFF};
    for (const DataWord& w : address_words) sites.push_back(d + w.first);
    bool code_sites = false;
    for (const Fixup& f : code.fixups) {
        if (f.kind != FIXUP_ABS64) continue;
        // An absolute code fixup patches 8 bytes at its position inside the code, which starts at
        // room.
        sites.push_back(room + f.position);
        code_sites = true;
    }

    ByteBuf data = data_bytes;
    // The site list must be complete before this call, because the relocation table is written
    // from it; code_sites decides DT_TEXTREL.
    ElfDynamicPlacement p = build_shared_dynamic(data, d, room, exports, code.labels, sites, code_sites);
    layout.data_size = int64_t(data.size());

    ByteBuf code_bytes = code.code;
    resolve_fixups(code_bytes, code.labels, code.fixups, d - room, room);
    ByteBuf image(size_t(d + layout.data_size), 0);
    // The data's file offset and address offset are both d, and the entry is the code start at
    // room.
    write_elf_header_shared(image, d, d, layout.data_size, room, d, p.dynamic.offset, p.dynamic.size);
    // A shared object has no main heap of its own: its bounds are equal.
    place_elf_contents(image, layout, code_bytes, data, 0, init_words, address_words);
    // This must follow place_elf_contents, because the addends are copied from the words it has
    // just written.
    fill_relative_addends(image, p);
    append_elf_sections(image, layout, functions, code.labels, true, write_library_metadata(), &p);
    return image;
}

void write_dynamic_elf(const std::string& output_path, const CodeBuffer& code, const ByteBuf& data_bytes,
                       const std::vector<ElfFunctionSymbol>& functions, const std::vector<DataWord>& init_words,
                       const std::vector<DataWord>& address_words) {
    ByteBuf image = assemble_dynamic_elf(code, data_bytes, functions, init_words, address_words);
    write_file(output_path, image.data(), image.size(), true);
}

void write_shared_elf(const std::string& output_path, const CodeBuffer& code, const ByteBuf& data_bytes,
                      const std::vector<ElfFunctionSymbol>& functions,
                      const std::vector<ElfFunctionSymbol>& exports, const std::vector<DataWord>& init_words,
                      const std::vector<DataWord>& address_words) {
    ByteBuf image = assemble_shared_elf(code, data_bytes, functions, exports, init_words, address_words);
    write_file(output_path, image.data(), image.size(), true);
}
