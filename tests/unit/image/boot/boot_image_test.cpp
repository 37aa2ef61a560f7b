// The boot sector's fixed bytes, the --boot test image and the bare disk
// image around a program image, byte for byte where their layout fixes them.
// Booting them is the QEMU group's part (tests/bare).
#include <gtest/gtest.h>

#include <string>

#include "base/base.h"
#include "image/boot/boot.h"
#include "../../../support/fatal.h"

namespace {

// The buffer is pre-filled with 0xEE so any byte the hex chunks fail to write stands out from the
// zeros. Each chunk is 256 hex digits, which is 128 bytes, so four chunks reach exactly 512.
// put_hex_at returns the next write offset.
ByteBuf boot_sector() {
    ByteBuf s(512, 0xEE);
    int64_t at = 0;
    for (const char* text : BOOT_SECTOR_HEX) at = put_hex_at(s, text, at);
    EXPECT_EQ(at, 512);
    return s;
}

// No bounds check here: callers must keep at + n within the buffer.
std::string bytes_at(const ByteBuf& b, size_t at, size_t n) { return std::string(b.begin() + at, b.begin() + at + n); }

ByteBuf hex_bytes(const char* text) {
    ByteBuf b;
    append_hex(b, text);
    return b;
}

TEST(BootSector, DataStandsAtItsOffsets) {
    for (const char* text : BOOT_SECTOR_HEX) EXPECT_EQ(std::string(text).size(), 256u);
    ByteBuf s = boot_sector();
    // The magic "BRABKSEV" sits at 0x150, and the finder returns the offset just past it, 0x158,
    // where the 8-byte patch block starts.
    EXPECT_EQ(find_boot_patch_magic(s), 0x158);
    EXPECT_EQ(s[0x148], 0x0F);
    EXPECT_EQ(bytes_at(s, 0x148, 8), bytes_at(hex_bytes("0f1f800000000000"), 0, 8)) << "filler";
    EXPECT_EQ(bytes_at(s, 0x150, 8), "BRABKSEV");
    EXPECT_EQ(bytes_at(s, 0x158, 8), bytes_at(hex_bytes("0400000000800000"), 0, 8)) << "count 4, entry 0x8000";
    EXPECT_EQ(bytes_at(s, 0x160, 32),
              bytes_at(hex_bytes("0000000000000000ffff0000009acf00ffff00000092cf00ffff0000009aaf00"), 0, 32))
        << "GDT";
    EXPECT_EQ(bytes_at(s, 0x180, 8), bytes_at(hex_bytes("1f00607d00009090"), 0, 8)) << "GDT pointer";
    EXPECT_EQ(bytes_at(s, 0x188, 6), std::string("LONG\n\0", 6));
    // Every byte between the "LONG" message and the 0x55 0xAA signature at 0x1FE is zero.
    for (size_t i = 0x18E; i < 0x1FE; i++) EXPECT_EQ(s[i], 0) << "offset " << i;
    EXPECT_EQ(s[0x1FE], 0x55);
    EXPECT_EQ(s[0x1FF], 0xAA);
    // The far jumps land where the protected-mode and long-mode code start.
    EXPECT_EQ(bytes_at(s, 0x65, 5), bytes_at(hex_bytes("ea987c0800"), 0, 5));
    EXPECT_EQ(bytes_at(s, 0xE1, 7), bytes_at(hex_bytes("eaea7c00001800"), 0, 7));
}

TEST(BootSector, HexHelpers) {
    EXPECT_EQ(hex_digit_value('0'), 0);
    EXPECT_EQ(hex_digit_value('9'), 9);
    EXPECT_EQ(hex_digit_value('a'), 10);
    EXPECT_EQ(hex_digit_value('f'), 15);
    ByteBuf b(4, 0);
    // Two bytes are written at offsets 1 and 2, and the returned next offset is 3.
    EXPECT_EQ(put_hex_at(b, "0aff", 1), 3);
    EXPECT_EQ(bytes_at(b, 0, 4), std::string("\x00\x0a\xff\x00", 4));
    // Two bytes starting at offset 3 would run past the 4-byte buffer, which ends the run with
    // status 1 and the List bounds message.
    FatalResult past = capture_fatal([&] { put_hex_at(b, "0102", 3); });
    EXPECT_EQ(past.status, 1);
    EXPECT_EQ(past.err, "veskc: index out of bounds in List\n");
    // The magic must leave room for the whole block behind it.
    ByteBuf late(512, 0);
    // A magic at 0x1F8 ends at 0x200, leaving no room for the 8-byte block inside 512 bytes, so it
    // is not accepted. A magic at 0x1F0 puts the block at 0x1F8 through 0x1FF, which fits exactly.
    for (int i = 0; i < 8; i++) late[size_t(0x1F8 + i)] = uint8_t("BRABKSEV"[i]);
    EXPECT_EQ(find_boot_patch_magic(late), -1);
    for (int i = 0; i < 8; i++) late[size_t(0x1F0 + i)] = uint8_t("BRABKSEV"[i]);
    EXPECT_EQ(find_boot_patch_magic(late), 0x1F8);
}

TEST(BootTestImage, SectorStageTwoAndZeros) {
    ByteBuf image = build_boot_test_image();
    // 2560 bytes is five sectors: the boot sector plus the four its stored count loads.
    ASSERT_EQ(image.size(), 2560u);
    ByteBuf s = boot_sector();
    EXPECT_EQ(bytes_at(image, 0, 512), bytes_at(s, 0, 512)) << "the stored defaults: 4 sectors, entry 0x8000";
    ByteBuf stage2 = hex_bytes(BOOT_STAGE2_HEX);
    ASSERT_EQ(stage2.size(), 48u);
    EXPECT_EQ(bytes_at(image, 512, 48), bytes_at(stage2, 0, 48));
    EXPECT_EQ(bytes_at(stage2, 0x27, 9), std::string("\x90STAGE2\n\0", 9));
    // Everything after the 48-byte stage two, from 560 to the end, is zero.
    for (size_t i = 560; i < 2560; i++) ASSERT_EQ(image[i], 0) << "offset " << i;
}

TEST(BareDiskImage, SectorCountEntryAndPadding) {
    // mode_flags is global, so it is reset before the cases and again at the end. The bare target
    // and image base 0x8000 are what build_bare_disk_image is run with here.
    mode_flags = ModeFlags{};
    mode_flags.TARGET_BARE = 1;
    mode_flags.IMAGE_BASE = 0x8000;
    struct Case {
        size_t image_bytes;
        int64_t sectors;
    } cases[] = {{1, 1}, {512, 1}, {513, 2}, {5000, 10}, {8193, 17}, {30720, 60}};
    for (const Case& c : cases) {
        ByteBuf image(c.image_bytes);
        // A non-zero pattern (i * 7 + 1, wrapping mod 256) lets the copied image be told apart
        // from the zero padding.
        for (size_t i = 0; i < image.size(); i++) image[i] = uint8_t(i * 7 + 1);
        ByteBuf disk = build_bare_disk_image(image);
        // One boot sector plus the image's sectors; for example, 5000 bytes gives 512 × 11 = 5632.
        ASSERT_EQ(disk.size(), size_t(512 * (c.sectors + 1))) << c.image_bytes;
        ByteBuf s = boot_sector();
        EXPECT_EQ(disk[0x158], c.sectors) << c.image_bytes;
        // 0x8110 is 0x110 above IMAGE_BASE, and it is the same for every image size and content.
        EXPECT_EQ(buf_get_u32(disk, 0x15C), 0x8110u) << "the first code byte, whatever the program";
        // The expected sector is patched the same way: the count goes in one byte (at most 60
        // here), and 0x8110 is stored little-endian as 0x10 at 0x15C and 0x81 at 0x15D.
        s[0x158] = uint8_t(c.sectors);
        s[0x15D] = 0x81, s[0x15C] = 0x10;
        EXPECT_EQ(bytes_at(disk, 0, 512), bytes_at(s, 0, 512)) << "only the patch block differs";
        EXPECT_EQ(bytes_at(disk, 512, image.size()), bytes_at(image, 0, image.size()));
        for (size_t i = 512 + image.size(); i < disk.size(); i++) ASSERT_EQ(disk[i], 0) << "offset " << i;
    }
    mode_flags = ModeFlags{};
}

TEST(BareDiskImage, MoreThanSixtySectorsIsRefused) {
    // The flags are set inside the lambda given to capture_fatal. 30721 bytes is one byte more
    // than 60 sectors.
    FatalResult r = capture_fatal([] {
        mode_flags.TARGET_BARE = 1;
        mode_flags.IMAGE_BASE = 0x8000;
        build_bare_disk_image(ByteBuf(30721));
    });
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "veskc: bare image too large for the 124-sector CHS loader");
}

}  // namespace
