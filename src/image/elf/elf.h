// The Linux ELF writers: the executable heads, the symbol and section tables
// that follow every ELF image, and the assembly of a static executable from
// the code buffer and the data image.
//
// Every image is one zero-filled buffer of its final length whose fields are
// overwritten at fixed offsets; file offsets equal address offsets from
// IMAGE_BASE throughout.
#pragma once
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "base/base.h"
#include "codegen/lir/lir.h"

// ---- elf_headers.cpp ----------------------------------------------------

inline constexpr int64_t ELF_STATIC_HEADER_ROOM = 0x110;   // head of a static executable
inline constexpr int64_t ELF_STATIC_NOTE_OFF = 0xF0;       // PVH note of a static executable
inline constexpr int64_t ELF_DYNAMIC_HEADER_ROOM = 0x1B0;  // head of a dynamic executable or shared object
inline constexpr int64_t ELF_DYNAMIC_NOTE_OFF = 0x190;     // PVH note of a dynamic executable
inline constexpr int64_t ELF_PAGE = 0x1000;                // segment alignment; the data starts on one
inline constexpr int64_t MAIN_HEAP_BYTES = 0x4000000;      // the main heap behind the data image

// Static head: file header, three program headers (text, data with the heap
// behind it, note) and the PVH entry note, in the first 0x104 bytes.
void write_elf_header_pvh(ByteBuf& image, int64_t text_size, int64_t data_offset, int64_t data_size,
                          int64_t entry);
// Dynamic head: six program headers (PHDR, INTERP, text, data, DYNAMIC, note)
// and the note at note_offset; interp and dynamic lie inside the data image.
void write_elf_header_dynamic(ByteBuf& image, int64_t text_size, int64_t data_offset, int64_t data_size,
                              int64_t entry, int64_t interp_offset, int64_t interp_size,
                              int64_t dynamic_offset, int64_t dynamic_size, int64_t note_offset);

// ---- elf_sections.cpp ---------------------------------------------------

// Where the pieces of a finished ELF image lie.  code_offset is HEADER_ROOM:
// the code's file offset and its distance from image_base alike; data_offset
// is the data image's (page-aligned) file offset and distance.
struct ElfLayout {
    uint64_t image_base = 0;
    int64_t code_offset = 0;
    int64_t code_size = 0;
    int64_t data_offset = 0;
    int64_t data_size = 0;
};

// A function that gets a symbol: its name and the label of its first
// instruction.
struct ElfFunctionSymbol {
    std::string name;
    Label label = -1;
};

inline constexpr int64_t ELF_SYMBOL_BYTES = 24;
inline constexpr int64_t ELF_SECTION_HEADER_BYTES = 64;

// Appends .symtab (the null symbol, then one global function symbol per
// entry of functions, in order), .strtab, .shstrtab, .vesk holding metadata
// when with_metadata is set, and the 8-aligned section header table behind
// the image, and points the file header at them.  labels gives each
// function label's code offset.
void append_elf_sections(ByteBuf& image, const ElfLayout& layout, const std::vector<ElfFunctionSymbol>& functions,
                         const std::vector<int64_t>& labels, bool with_metadata, const std::string& metadata);

// ---- elf_static_image.cpp -----------------------------------------------

// A data-image word the image gets before it is written: at offset, either
// value itself or the run-time address of the data offset value.
using DataWord = std::pair<int64_t, int64_t>;

// The layout of a static executable (or the bare image) with code_size
// bytes of code: code at HEADER_ROOM 0x110, data on the next page boundary.
ElfLayout static_elf_layout(int64_t code_size);

// The image of a static executable without its section tables: resolves the
// fixups on a copy of the code, writes the static head, copies code and data
// in, stores the main heap's bounds and the main thread-state address in the
// data image's head, then the words of init_words (raw values) and of
// address_words (each value a data offset, stored as its run-time address),
// in list order.  Every word lies inside the data image, else the run ends
// with the index-out-of-bounds message.  The heap is 4 MiB on the bare
// target, else MAIN_HEAP_BYTES.
ByteBuf build_static_elf_image(const CodeBuffer& code, const ByteBuf& data_bytes,
                               const std::vector<DataWord>& init_words,
                               const std::vector<DataWord>& address_words);

// The whole static Linux executable: build_static_elf_image, then the symbol
// and section tables with the short library metadata in .vesk.
ByteBuf assemble_static_elf(const CodeBuffer& code, const ByteBuf& data_bytes,
                            const std::vector<ElfFunctionSymbol>& functions,
                            const std::vector<DataWord>& init_words,
                            const std::vector<DataWord>& address_words);

// assemble_static_elf, written to output_path as an executable file.
void write_static_elf(const std::string& output_path, const CodeBuffer& code, const ByteBuf& data_bytes,
                      const std::vector<ElfFunctionSymbol>& functions, const std::vector<DataWord>& init_words,
                      const std::vector<DataWord>& address_words);
