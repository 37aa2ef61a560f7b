// The Linux ELF writers: the executable and shared-object heads, the symbol
// and section tables that follow every ELF image, the dynamic-linking data
// of dynamically linked executables and shared objects, and the assembly of
// each kind of image from the code buffer and the data image.
//
// Every image is one zero-filled buffer of its final length whose fields are
// overwritten at fixed offsets; file offsets equal address offsets from
// IMAGE_BASE throughout.
#pragma once
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "codegen/lir/lir.h"
#include "driver/name_map.h"
#include "image/byte_writers.h"

struct FnRecord;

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
// Shared-object head: e_type 3, four program headers (text, data without a
// heap tail, DYNAMIC, GNU_STACK) and no note; the entry and the data address
// are offsets from IMAGE_BASE.
void write_elf_header_shared(ByteBuf& image, int64_t text_size, int64_t data_file_offset, int64_t data_size,
                             int64_t entry_offset, int64_t data_address_offset, int64_t dynamic_offset,
                             int64_t dynamic_size);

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
// A dynamically linked image also gets one section per piece of its
// dynamic-linking data, after the others, so that tools which read the
// section table (readelf, objdump -T) find the dynamic symbols, versions and
// relocations.
struct ElfDynamicPlacement;
void append_elf_sections(ByteBuf& image, const ElfLayout& layout, const std::vector<ElfFunctionSymbol>& functions,
                         const std::vector<int64_t>& labels, bool with_metadata, const std::string& metadata,
                         const ElfDynamicPlacement* dynamic = nullptr);

// ---- elf_static_image.cpp -----------------------------------------------

// A data-image word the image gets before it is written: at offset, either
// value itself or the run-time address of the data offset value.
using DataWord = std::pair<int64_t, int64_t>;

// The layout of a static executable (or the bare image) with code_size
// bytes of code: code at HEADER_ROOM 0x110, data on the next page boundary.
ElfLayout static_elf_layout(int64_t code_size);
// The layout for code behind header_room bytes of head.
ElfLayout elf_layout(int64_t header_room, int64_t code_size);

// Copies the resolved code and the data into the zero-filled image at the
// layout's offsets; stores the main heap's bounds (heap_size bytes from the
// 16-aligned data end), the main-heap mark and the main thread-state address
// in the data image's head; then the words of init_words (raw values) and of
// address_words (each value a data offset, stored as its run-time address),
// in list order.  Every word lies inside the data image, else the run ends
// with the index-out-of-bounds message.
void place_elf_contents(ByteBuf& image, const ElfLayout& layout, const ByteBuf& code_bytes,
                        const ByteBuf& data_bytes, int64_t heap_size, const std::vector<DataWord>& init_words,
                        const std::vector<DataWord>& address_words);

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

// ---- elf_dynamic.cpp ----------------------------------------------------

// One piece of the dynamic-linking data: its offset from IMAGE_BASE (equal
// to its file offset) and its size; size 0 when the image has none.
struct ElfPiece {
    int64_t offset = 0;
    int64_t size = 0;
};

// Where the dynamic-linking data landed: the interpreter path (executables
// only) and the dynamic table for the program headers, every piece for the
// section headers, and for a shared object the sites of the leading
// relative relocations, whose addends fill_relative_addends writes.
struct ElfDynamicPlacement {
    ElfPiece interp;
    ElfPiece strings;
    ElfPiece symbols;
    ElfPiece versions;             // shared objects only
    ElfPiece version_definitions;  // shared objects only
    ElfPiece hash;
    ElfPiece relocations;
    ElfPiece dynamic;
    std::vector<int64_t> relative_sites;
};

// The exports of the last shared object built: names and addresses, in
// export order.  The arm64 dylib writer reads them.
struct ExportList {
    std::vector<std::string> names;
    std::vector<int64_t> addresses;
};
extern ExportList export_list;

// Appends the interpreter path, dynamic strings, symbols, hash table,
// GLOB_DAT relocations of the import registry and the dynamic table to the
// data image, whose slots are assigned; data_origin is its offset from
// IMAGE_BASE.
ElfDynamicPlacement build_exec_dynamic(ByteBuf& data, int64_t data_origin);

// The functions a shared object exports: public, declared in the main file,
// not extern, with a label in fn_label; in function-List order.
std::vector<ElfFunctionSymbol> shared_object_exports(const std::vector<FnRecord>& functions,
                                                     const NameMap<int64_t>& fn_label);

// Appends a shared object's dynamic strings, symbols (exports first, then
// imports), version symbols, the two version definitions (the soname's base
// version and the ABI tag's, to which every export is bound), hash table,
// relocations and dynamic table, and refills export_list.  relative_sites
// are the offsets from IMAGE_BASE of every 8-byte word that holds an
// absolute address; each gets an R_X86_64_RELATIVE relocation so the object
// works at any load address, and code_sites says whether any lies in the
// text (DT_TEXTREL).
ElfDynamicPlacement build_shared_dynamic(ByteBuf& data, int64_t data_origin, int64_t header_room,
                                         const std::vector<ElfFunctionSymbol>& exports,
                                         const std::vector<int64_t>& labels,
                                         const std::vector<int64_t>& relative_sites, bool code_sites);

// Writes each relative relocation's addend: the link-time word now at its
// site in the finished image.
void fill_relative_addends(ByteBuf& image, const ElfDynamicPlacement& placement);

// ---- elf_dynamic_image.cpp ----------------------------------------------

// The whole dynamically linked executable (the import registry is not
// empty): code at 0x1B0, the dynamic tables behind the data image, the
// dynamic head, the heap and globals' words as for a static executable, the
// section tables with the short metadata.
ByteBuf assemble_dynamic_elf(const CodeBuffer& code, const ByteBuf& data_bytes,
                             const std::vector<ElfFunctionSymbol>& functions,
                             const std::vector<DataWord>& init_words,
                             const std::vector<DataWord>& address_words);

// The whole shared object, laid out from IMAGE_BASE (0 for Linux shared
// output): exports, imports, versions and a relative relocation for every
// absolute word (the StaticDesk's, each of address_words, and each
// absolute code fixup); no main heap; the section tables with the full
// metadata.
ByteBuf assemble_shared_elf(const CodeBuffer& code, const ByteBuf& data_bytes,
                            const std::vector<ElfFunctionSymbol>& functions,
                            const std::vector<ElfFunctionSymbol>& exports,
                            const std::vector<DataWord>& init_words,
                            const std::vector<DataWord>& address_words);

void write_dynamic_elf(const std::string& output_path, const CodeBuffer& code, const ByteBuf& data_bytes,
                       const std::vector<ElfFunctionSymbol>& functions, const std::vector<DataWord>& init_words,
                       const std::vector<DataWord>& address_words);
void write_shared_elf(const std::string& output_path, const CodeBuffer& code, const ByteBuf& data_bytes,
                      const std::vector<ElfFunctionSymbol>& functions,
                      const std::vector<ElfFunctionSymbol>& exports, const std::vector<DataWord>& init_words,
                      const std::vector<DataWord>& address_words);
