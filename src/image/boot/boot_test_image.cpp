// The fixed test image of --boot: the boot sector with its stored defaults
// (four sectors to 0x8000, entry 0x8000) and a second stage that greets on
// COM1, so a boot shows LONG and then STAGE2.
#include "image/boot/boot.h"

ByteBuf build_boot_test_image() {
    ByteBuf image;
    for (const char* text : BOOT_SECTOR_HEX) append_hex(image, text);
    append_hex(image, BOOT_STAGE2_HEX);
    while (int64_t(image.size()) < BOOT_TEST_IMAGE_BYTES) put_u8(image, 0);
    return image;
}

void write_boot_test_image(const std::string& path) {
    ByteBuf image = build_boot_test_image();
    write_file(path, image.data(), image.size(), false);
}
