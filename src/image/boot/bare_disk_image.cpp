// The bare target's output: the boot sector, told how many sectors to load
// and where to jump, followed by the program image loaded whole at 0x8000.
#include "image/boot/boot.h"

// The program image's first code byte: the static head's room is 0x110.
static constexpr int64_t BARE_ENTRY_OFFSET = 0x110;

ByteBuf build_bare_disk_image(const ByteBuf& image) {
    int64_t sectors = (int64_t(image.size()) + BOOT_SECTOR_BYTES - 1) / BOOT_SECTOR_BYTES;
    if (sectors > BARE_MAX_SECTORS) die(MSG_BARE_TOO_LARGE);
    ByteBuf disk(size_t(BOOT_SECTOR_BYTES * (sectors + 1)), 0);
    int64_t at = 0;
    for (const char* text : BOOT_SECTOR_HEX) at = put_hex_at(disk, text, at);
    if (at != BOOT_SECTOR_BYTES) die(MSG_BOOT_BLOB_SIZE);
    int64_t block = find_boot_patch_magic(disk);
    if (block < 0) die(MSG_BOOT_NO_MAGIC);
    buf_set_u8(disk, block, sectors);
    buf_set_u32(disk, block + 4, int64_t(mode_flags.IMAGE_BASE) + BARE_ENTRY_OFFSET);
    for (size_t i = 0; i < image.size(); i++) disk[size_t(BOOT_SECTOR_BYTES) + i] = image[i];
    return disk;
}

void write_bare_disk_image(const std::string& path, const ByteBuf& image) {
    ByteBuf disk = build_bare_disk_image(image);
    write_file(path, disk.data(), disk.size(), false);
}
