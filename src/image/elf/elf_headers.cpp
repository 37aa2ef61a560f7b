/*
 * Writes the ELF file header and program headers for three kinds of x86-64 image: one booted
 * directly through a PVH note, a dynamically linked executable, and a shared object. The writers
 * only set fields in a buffer the callers create zero-filled and large enough, so every field they
 * skip stays 0. Program headers are packed right after the 64-byte file header, and each segment's
 * address is IMAGE_BASE plus its file offset. The section-header fields are filled in later by
 * append_elf_sections.
 */
#include "image/elf/elf.h"

#include "driver/driver.h"

static const int64_t PT_LOAD = 1;
static const int64_t PT_DYNAMIC = 2;
static const int64_t PT_INTERP = 3;
static const int64_t PT_NOTE = 4;
static const int64_t PT_PHDR = 6;
static const int64_t PF_R = 4;
static const int64_t PF_RX = 5;
static const int64_t PF_RW = 6;
// Size of one Elf64_Phdr (56 bytes).
static const int64_t PROGRAM_HEADER_BYTES = 0x38;
// A 12-byte note header, the 4-byte name and the 4-byte descriptor, as write_pvh_note lays them
// out.
static const int64_t NOTE_BYTES = 0x14;
// Xen's note type for the 32-bit physical entry point of a PVH boot.
static const int64_t XEN_ELFNOTE_PHYS32_ENTRY = 0x12;

static const int64_t PT_GNU_STACK = 0x6474E551;
static const int64_t ET_EXEC = 2;
static const int64_t ET_DYN = 3;

// Shared objects pass ET_DYN; the other images take the ET_EXEC default.
static void write_file_header(ByteBuf& image, int64_t entry, int64_t program_headers, int64_t type = ET_EXEC) {
    buf_set_u8(image, 0x00, 0x7F);  // magic "\x7fELF"
    buf_set_u8(image, 0x01, 'E');
    buf_set_u8(image, 0x02, 'L');
    buf_set_u8(image, 0x03, 'F');
    buf_set_u8(image, 0x04, 2);  // 64-bit
    buf_set_u8(image, 0x05, 1);  // little-endian
    buf_set_u8(image, 0x06, 1);  // ident version
    buf_set_u16(image, 0x10, type);  // e_type
    buf_set_u16(image, 0x12, 0x3E);  // e_machine: x86-64
    buf_set_u32(image, 0x14, 1);     // e_version
    buf_set_u64(image, 0x18, entry);
    buf_set_u64(image, 0x20, 0x40);  // e_phoff: right behind this header
    buf_set_u16(image, 0x34, 0x40);  // e_ehsize
    buf_set_u16(image, 0x36, PROGRAM_HEADER_BYTES);
    buf_set_u16(image, 0x38, program_headers);
    // e_shoff, e_shentsize, e_shnum and e_shstrndx stay 0 until the section
    // tables are appended.
}

static void write_program_header(ByteBuf& image, int64_t index, int64_t type, int64_t flags, int64_t offset,
                                 int64_t address, int64_t file_size, int64_t memory_size, int64_t align) {
    // Headers are contiguous from 0x40, so index 2 starts at 0x40 + 2 * 0x38 = 0xB0.
    int64_t at = 0x40 + index * PROGRAM_HEADER_BYTES;
    buf_set_u32(image, at + 0x00, type);
    buf_set_u32(image, at + 0x04, flags);
    buf_set_u64(image, at + 0x08, offset);
    buf_set_u64(image, at + 0x10, address);  // p_vaddr
    buf_set_u64(image, at + 0x18, address);  // p_paddr
    buf_set_u64(image, at + 0x20, file_size);
    buf_set_u64(image, at + 0x28, memory_size);
    buf_set_u64(image, at + 0x30, align);
}

// The PVH note lets a loader that boots the ELF file directly find the
// entry point without reading the program headers.
static void write_pvh_note(ByteBuf& image, int64_t at, int64_t entry) {
    // namesz 4 covers the three name letters and their NUL.
    buf_set_u32(image, at + 0, 4);  // namesz
    buf_set_u32(image, at + 4, 4);  // descsz
    buf_set_u32(image, at + 8, XEN_ELFNOTE_PHYS32_ENTRY);
    buf_set_u8(image, at + 12, 'X');
    buf_set_u8(image, at + 13, 'e');
    buf_set_u8(image, at + 14, 'n');
    buf_set_u8(image, at + 15, 0);
    buf_set_u32(image, at + 16, entry);  // the low 32 bits
}

void write_elf_header_pvh(ByteBuf& image, int64_t text_size, int64_t data_offset, int64_t data_size,
                          int64_t entry) {
    uint64_t base = mode_flags.IMAGE_BASE;
    write_file_header(image, entry, 3);
    write_program_header(image, 0, PT_LOAD, PF_RX, 0, base, text_size, text_size, ELF_PAGE);
    // Memory size exceeds file size by MAIN_HEAP_BYTES, so the heap is zero-filled memory past the
    // end of the file.
    write_program_header(image, 1, PT_LOAD, PF_RW, data_offset, base + data_offset, data_size,
                         data_size + MAIN_HEAP_BYTES, ELF_PAGE);
    write_program_header(image, 2, PT_NOTE, PF_R, ELF_STATIC_NOTE_OFF, base + ELF_STATIC_NOTE_OFF, NOTE_BYTES,
                         NOTE_BYTES, 4);
    write_pvh_note(image, ELF_STATIC_NOTE_OFF, entry);
}

void write_elf_header_dynamic(ByteBuf& image, int64_t text_size, int64_t data_offset, int64_t data_size,
                              int64_t entry, int64_t interp_offset, int64_t interp_size,
                              int64_t dynamic_offset, int64_t dynamic_size, int64_t note_offset) {
    uint64_t base = mode_flags.IMAGE_BASE;
    // Six headers take 6 * 0x38 = 336 bytes, which is the size PT_PHDR declares.
    const int64_t program_headers = 6;
    write_file_header(image, entry, program_headers);
    // PT_PHDR and PT_INTERP come before the LOAD entries, the order the loader expects.
    write_program_header(image, 0, PT_PHDR, PF_R, 0x40, base + 0x40, program_headers * PROGRAM_HEADER_BYTES,
                         program_headers * PROGRAM_HEADER_BYTES, 8);
    write_program_header(image, 1, PT_INTERP, PF_R, interp_offset, base + interp_offset, interp_size,
                         interp_size, 1);
    write_program_header(image, 2, PT_LOAD, PF_RX, 0, base, text_size, text_size, ELF_PAGE);
    write_program_header(image, 3, PT_LOAD, PF_RW, data_offset, base + data_offset, data_size,
                         data_size + MAIN_HEAP_BYTES, ELF_PAGE);
    write_program_header(image, 4, PT_DYNAMIC, PF_RW, dynamic_offset, base + dynamic_offset, dynamic_size,
                         dynamic_size, 8);
    write_program_header(image, 5, PT_NOTE, PF_R, note_offset, base + note_offset, NOTE_BYTES, NOTE_BYTES, 4);
    write_pvh_note(image, note_offset, entry);
}

void write_elf_header_shared(ByteBuf& image, int64_t text_size, int64_t data_file_offset, int64_t data_size,
                             int64_t entry_offset, int64_t data_address_offset, int64_t dynamic_offset,
                             int64_t dynamic_size) {
    uint64_t base = mode_flags.IMAGE_BASE;
    // The entry is an absolute address here, while entry_offset is relative to the image.
    write_file_header(image, base + entry_offset, 4, ET_DYN);
    write_program_header(image, 0, PT_LOAD, PF_RX, 0, base, text_size, text_size, ELF_PAGE);
    // File and memory sizes match, because a shared object reserves no heap.
    write_program_header(image, 1, PT_LOAD, PF_RW, data_file_offset, base + data_address_offset, data_size,
                         data_size, ELF_PAGE);
    write_program_header(image, 2, PT_DYNAMIC, PF_RW, dynamic_offset, base + dynamic_offset, dynamic_size,
                         dynamic_size, 8);
    // PT_GNU_STACK with read and write flags only asks for a non-executable stack.
    write_program_header(image, 3, PT_GNU_STACK, PF_RW, 0, 0, 0, 0, 0x10);
}
