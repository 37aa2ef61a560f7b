// The boot sector and the --boot second stage as hexadecimal text, and the
// helpers that decode them.
#include "image/boot/boot.h"

#include <cstring>

// What the sector holds (offsets within it; it runs at 0x7C00 + offset).
//
// 0x000 real mode, boot drive in dl (kept for the disk read):
//   fa                   cli
//   31 c0 8e d8 8e c0 8e d0   xor ax, ax; mov ds/es/ss, ax
//   bc 00 7c             mov sp, 0x7c00
//   fc                   cld
//   bf 00 10; b9 00 0c; 66 31 c0; 66 f3 ab
//                        clear 0x3000 bytes from 0x1000 (rep stosd)
//   66 c7 06 00 10 03 20 00 00   mov dword [0x1000], 0x2003   PML4[0]
//   66 c7 06 00 20 03 30 00 00   mov dword [0x2000], 0x3003   PDPT[0]
//   bf 00 30; 66 b8 83 00 00 00; b9 08 00
//   66 89 05; 66 05 00 00 20 00; 83 c7 08; e2 f2
//                        eight 2 MiB pages 0x83 + i * 0x200000 at 0x3000 + 8i
//   b4 02; a0 58 7d; b9 02 00; 30 f6; bb 00 80; cd 13
//                        int 0x13 function 2: BootPatchBlock count sectors
//                        from cylinder 0, head 0, sector 2 to 0000:8000
//   0f 82 df 00          jc 0x137 (the disk-error stop)
//   0f 01 16 80 7d       lgdt [0x7d80]
//   0f 20 c0; 0c 01; 0f 22 c0   cr0 |= 1
//   ea 98 7c 08 00       jmp 0x08:0x7c98
//   90 ...               no-ops up to 0x98
// 0x098 protected mode:
//   66 b8 10 00; 8e d8; 8e c0; 8e d0   ds, es, ss := 0x10
//   b8 00 10 00 00; 0f 22 d8           cr3 := 0x1000
//   0f 20 e0; 83 c8 20; 0f 22 e0       cr4 |= 0x20 (PAE)
//   b9 80 00 00 c0; 0f 32; 0d 00 01 00 00; 0f 30   EFER |= 0x100 (LME)
//   0f 20 c0; 24 fb; 0c 02; 0f 22 c0   cr0: clear EM, set MP
//   0f 20 e0; 0d 00 06 00 00; 0f 22 e0 cr4 |= 0x600 (OSFXSR, OSXMMEXCPT)
//   0f 20 c0; 0d 01 00 00 80; 0f 22 c0 cr0 |= 0x80000001 (paging)
//   ea ea 7c 00 00 18 00               jmp 0x18:0x7cea
//   90 90
// 0x0EA long mode:
//   bc 00 00 f0 00                     mov esp, 0xf00000
//   66 b8 10 00; 8e d8; 8e c0; 8e d0   ds, es, ss := 0x10
//   66 ba fb 03; b0 03; ee             COM1 line control: 8N1 (divisor kept)
//   66 ba fa 03; b0 c7; ee             FIFOs on and cleared
//   66 ba f9 03; 30 c0; ee             no interrupts
//   be 88 7d 00 00                     mov esi, 0x7d88 (LONG and a newline)
//   8a 1e; 84 db; 74 15                next: mov bl, [rsi]; test bl, bl; jz done
//   66 ba fd 03; ec; a8 20; 74 fb      wait for the transmitter (0x3fd bit 0x20)
//   66 ba f8 03; 88 d8; ee             send the byte
//   48 ff c6; eb e5                    inc rsi; jmp next
//   8b 04 25 5c 7d 00 00; ff e0        done: jmp to the u32 entry at 0x7d5c
// 0x137 disk-error stop (real mode):
//   b0 45; e6 e9; f4; eb fd            'E' to port 0xe9, then halt forever
//   90 ...                             no-ops up to 0x148
// 0x148 0f 1f 80 00 00 00 00 00        filler
// 0x150 BRABKSEV, then the BootPatchBlock: count 4, 0 0 0, entry 0x00008000
// 0x160 GDT: null; 0x08 32-bit code; 0x10 data; 0x18 64-bit code
// 0x180 GDT pointer: limit 0x1f, base 0x7d60; 90 90
// 0x188 "LONG\n" and a NUL; zeros; 0x1fe 55 aa
const char* const BOOT_SECTOR_HEX[4] = {
    "fa31c08ed88ec08ed0bc007cfcbf0010b9000c6631c066f3ab66c70600100320000066c706002003300000bf003066b883000000"
    "b9080066890566050000200083c708e2f2b402a0587db9020030f6bb0080cd130f82df000f0116807d0f20c00c010f22c0ea987c"
    "080090909090909090909090909090909090909090909090",
    "90909090909090909090909090909090909090909090909066b810008ed88ec08ed0b8001000000f22d80f20e083c8200f22e0b9"
    "800000c00f320d000100000f300f20c024fb0c020f22c00f20e00d000600000f22e00f20c00d010000800f22c0eaea7c00001800"
    "9090bc0000f00066b810008ed88ec08ed066bafb03b003ee",
    "66bafa03b0c7ee66baf90330c0eebe887d00008a1e84db741566bafd03eca82074fb66baf80388d8ee48ffc6ebe58b04255c7d00"
    "00ffe0b045e6e9f4ebfd909090909090909090900f1f800000000000425241424b53455604000000008000000000000000000000"
    "ffff0000009acf00ffff00000092cf00ffff0000009aaf00",
    "1f00607d000090904c4f4e470a000000000000000000000000000000000000000000000000000000000000000000000000000000"
    "00000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
    "0000000000000000000000000000000000000000000055aa",
};

// The second stage, at 0x8000 once loaded:
//   48 8d 35 21 00 00 00               lea rsi, [rip + 0x21] (the text at 0x28)
//   8a 1e; 84 db; 74 15                next: mov bl, [rsi]; test bl, bl; jz stop
//   66 ba fd 03; ec; a8 20; 74 fb      wait for the transmitter
//   66 ba f8 03; 88 d8; ee             send the byte
//   48 ff c6; eb e5                    inc rsi; jmp next
//   f4; eb fd                          stop: halt forever
//   90 90 90                           no-ops to 0x27 (0x27 the last one)
//   "STAGE2\n" and a NUL
const char* const BOOT_STAGE2_HEX =
    "488d35210000008a1e84db741566bafd03eca82074fb66baf80388d8ee48ffc6ebe5f4ebfd9090905354414745320a00";

static const char* const BOOT_PATCH_MAGIC_HEX = "425241424b534556";  // BRABKSEV

int64_t hex_digit_value(int64_t digit) { return digit >= 0x61 ? digit - 87 : digit - 48; }

int64_t put_hex_at(ByteBuf& buffer, const char* text, int64_t position) {
    size_t n = std::strlen(text);
    for (size_t i = 0; i + 1 < n; i += 2) {
        buf_set_u8(buffer, position, 16 * hex_digit_value(text[i]) + hex_digit_value(text[i + 1]));
        position++;
    }
    return position;
}

void append_hex(ByteBuf& buffer, const char* text) {
    size_t n = std::strlen(text);
    for (size_t i = 0; i + 1 < n; i += 2) put_u8(buffer, 16 * hex_digit_value(text[i]) + hex_digit_value(text[i + 1]));
}

int64_t find_boot_patch_magic(const ByteBuf& sector) {
    ByteBuf magic;
    append_hex(magic, BOOT_PATCH_MAGIC_HEX);
    for (int64_t p = 0; p + 16 <= BOOT_SECTOR_BYTES && p + 16 <= int64_t(sector.size()); p++) {
        bool match = true;
        for (int64_t i = 0; i < 8 && match; i++) match = sector[size_t(p + i)] == magic[size_t(i)];
        if (match) return p + 8;
    }
    return -1;
}
