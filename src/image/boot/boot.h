// Bare-metal boot images: the 512-byte boot sector that a PC BIOS loads at
// 0x7C00, the disk image of a bare program behind it, and the fixed test
// image of --boot.
//
// The boot sector reads the program's sectors to 0x8000 with one BIOS disk
// read, enters long mode with the first 16 MiB identity-mapped, says LONG on
// COM1 and jumps to the entry address of its BootPatchBlock.  The compiler
// keeps the sector as hexadecimal text and decodes it when it needs it.
#pragma once
#include <cstdint>
#include <string>

#include "base/base.h"

// ---- boot_sector.cpp ----------------------------------------------------

inline constexpr int64_t BOOT_SECTOR_BYTES = 512;
// The loader reads at most this many sectors: 0x8000 + 60 x 512 stays below
// the first 64 KiB boundary, which one BIOS read must not cross.
inline constexpr int64_t BARE_MAX_SECTORS = 60;
// Where the boot sector's stored defaults send the loader: the --boot image's
// second stage, loaded at 0x8000.
inline constexpr int64_t BOOT_LOAD_ADDRESS = 0x8000;

inline constexpr const char* MSG_BARE_TOO_LARGE = "veskc: bare image too large for the 124-sector CHS loader";
inline constexpr const char* MSG_BOOT_BLOB_SIZE = "veskc: internal: the boot sector blob is not 512 bytes";
inline constexpr const char* MSG_BOOT_NO_MAGIC = "veskc: internal: the boot sector has no patch magic";

// The four 256-digit texts of the boot sector, in order, and the 96-digit
// text of the --boot image's second stage.
extern const char* const BOOT_SECTOR_HEX[4];
extern const char* const BOOT_STAGE2_HEX;

// The value of one lower-case hexadecimal digit.
int64_t hex_digit_value(int64_t digit);
// Overwrites one byte per digit pair from position on; returns the position
// after the last byte.  The buffer must already be long enough.
int64_t put_hex_at(ByteBuf& buffer, const char* text, int64_t position);
// Appends one byte per digit pair.
void append_hex(ByteBuf& buffer, const char* text);
// The offset of the BootPatchBlock (just after the magic BRABKSEV) within the
// first 512 bytes of sector, or -1.  The whole 8-byte block lies inside.
int64_t find_boot_patch_magic(const ByteBuf& sector);

// ---- bare_disk_image.cpp ------------------------------------------------

// The boot sector with its BootPatchBlock set to the image's sector count and
// the entry at IMAGE_BASE + 0x110, then the image, zero-padded to whole
// sectors.  An image of more than 60 sectors ends the run with its message.
ByteBuf build_bare_disk_image(const ByteBuf& image);
// build_bare_disk_image, written to path.
void write_bare_disk_image(const std::string& path, const ByteBuf& image);

// ---- boot_test_image.cpp ------------------------------------------------

inline constexpr int64_t BOOT_TEST_IMAGE_BYTES = 5 * 512;

// The boot sector with its stored defaults, the second stage that prints
// STAGE2 on COM1 and halts, and zeros up to 2,560 bytes.
ByteBuf build_boot_test_image();
void write_boot_test_image(const std::string& path);
