// disk_byte and disk_set_byte: byte access to the boot disk of a bare-metal
// image, the first drive of the primary ATA channel, by programmed I/O with
// 28-bit sector addresses.  One sector is kept in a heap buffer
// (DiskSectorCache: the buffer pointer and the sector it holds); a store
// changes the buffer and writes the whole sector back before it ends.
//
// Sector numbers are checked against the drive's 28-bit range before the
// cache is asked, so the cache's empty mark (-1) can never be taken for a
// sector, and no two numbers name the same disk sector.
#include "codegen/codegen.h"

#include "base/base.h"

static constexpr int64_t DISK_CACHE_BUF_OFF = DISK_CACHE_OFF;
static constexpr int64_t DISK_CACHE_SECTOR_OFF = DISK_CACHE_OFF + 8;

static void emit_disk_fatal(ByteBuf& code, std::vector<Fixup>& fixups, std::vector<int64_t>& labels,
                            RuntimeMessageKey key) {
    RuntimeMessage m = runtime_message(key);
    if (m.length == 0) die("veskc: internal: a disk builtin outside the bare-metal target");
    emit_fatal_exit(code, labels, fixups, m.offset, m.length);
}

// The offset in rsi, tested unsigned (a negative one fails as well).
static void emit_offset_check(ByteBuf& code, std::vector<Fixup>& fixups, std::vector<int64_t>& labels) {
    Label ok = new_label(labels);
    emit_bytes(code, {0x48, 0x81, 0xFE, 0x00, 0x02, 0x00, 0x00});  // cmp rsi, 0x200
    emit_lir_jcc(code, fixups, CC_JB, ok);
    emit_disk_fatal(code, fixups, labels, RuntimeMessageKey::MSG_DISK_OFFSET);
    place_label(code, labels, ok);
}

// Waits while the drive is busy, then selects sector r10 (LBA mode, first
// drive) for one sector: rows shared by the read and the write.
static void emit_ata_select(ByteBuf& code, std::vector<Fixup>& fixups, std::vector<int64_t>& labels) {
    Label busy = new_label(labels);
    emit_lir_mov(code, X86_R10, X86_RDI);
    place_label(code, labels, busy);
    emit_lir_movi(code, X86_RDX, 0x1F7, 0);
    emit_bytes(code, {0xEC, 0xA8, 0x80});  // in al, dx; test al, 0x80 (busy)
    emit_lir_jcc(code, fixups, CC_JNE, busy);
    emit_lir_mov(code, X86_RAX, X86_R10);
    emit_bytes(code, {0x48, 0xC1, 0xE8, 0x18,  // shr rax, 24
                      0x24, 0x0F,              // and al, 0x0F
                      0x0C, 0xE0});            // or al, 0xE0 (LBA, first drive)
    emit_lir_movi(code, X86_RDX, 0x1F6, 0);
    emit_bytes(code, {0xEE});  // out dx, al
    emit_lir_movi(code, X86_RDX, 0x1F7, 0);
    emit_bytes(code, {0xEC, 0xEC, 0xEC, 0xEC});  // in al, dx four times: the drive settles
    emit_lir_movi(code, X86_RDX, 0x1F2, 0);
    emit_bytes(code, {0xB0, 0x01, 0xEE});  // mov al, 1; out dx, al (one sector)
    emit_lir_mov(code, X86_RAX, X86_R10);
    emit_lir_movi(code, X86_RDX, 0x1F3, 0);
    emit_bytes(code, {0xEE});  // out dx, al: LBA bits 0-7
    emit_lir_mov(code, X86_RAX, X86_R10);
    emit_bytes(code, {0x48, 0xC1, 0xE8, 0x08});  // shr rax, 8
    emit_lir_movi(code, X86_RDX, 0x1F4, 0);
    emit_bytes(code, {0xEE});  // out dx, al: bits 8-15
    emit_lir_mov(code, X86_RAX, X86_R10);
    emit_bytes(code, {0x48, 0xC1, 0xE8, 0x10});  // shr rax, 16
    emit_lir_movi(code, X86_RDX, 0x1F5, 0);
    emit_bytes(code, {0xEE});  // out dx, al: bits 16-23
}

// Sends the command in al's place (cmd), then polls until the drive is not
// busy: an error bit goes to fail, no data request polls again.
static void emit_ata_command(ByteBuf& code, std::vector<Fixup>& fixups, std::vector<int64_t>& labels,
                             uint8_t cmd, Label fail) {
    Label poll = new_label(labels);
    emit_lir_movi(code, X86_RDX, 0x1F7, 0);
    emit_bytes(code, {0xB0, cmd, 0xEE});  // mov al, cmd; out dx, al
    place_label(code, labels, poll);
    emit_lir_movi(code, X86_RDX, 0x1F7, 0);
    emit_bytes(code, {0xEC, 0xA8, 0x80});  // in al, dx; test al, 0x80
    emit_lir_jcc(code, fixups, CC_JNE, poll);
    emit_bytes(code, {0xA8, 0x01});  // test al, 1 (error)
    emit_lir_jcc(code, fixups, CC_JNE, fail);
    emit_bytes(code, {0xA8, 0x08});  // test al, 8 (data request)
    emit_lir_jcc(code, fixups, CC_JE, poll);
    emit_rip_data(code, fixups, {0x4C, 0x8B, 0x0D}, DISK_CACHE_BUF_OFF);  // mov r9, [buffer pointer]
    emit_lir_movi(code, X86_R8, 0x100, 0);
}

void gen_ata_read_sector(ByteBuf& code, std::vector<Fixup>& fixups, std::vector<int64_t>& labels) {
    Label word = new_label(labels);
    Label fail = new_label(labels);
    Label end = new_label(labels);
    emit_ata_select(code, fixups, labels);
    emit_ata_command(code, fixups, labels, 0x20, fail);  // read sectors
    place_label(code, labels, word);
    emit_lir_movi(code, X86_RDX, 0x1F0, 0);
    emit_bytes(code, {0x66, 0xED,              // in ax, dx
                      0x66, 0x41, 0x89, 0x01,  // mov [r9], ax
                      0x49, 0x83, 0xC1, 0x02,  // add r9, 2
                      0x49, 0xFF, 0xC8});      // dec r8
    emit_lir_jcc(code, fixups, CC_JNE, word);
    emit_jmp_label(code, fixups, end);
    place_label(code, labels, fail);
    emit_disk_fatal(code, fixups, labels, RuntimeMessageKey::MSG_DISK_IO);
    place_label(code, labels, end);
    emit_lir_mov(code, X86_RAX, X86_R10);
}

void gen_ata_write_sector(ByteBuf& code, std::vector<Fixup>& fixups, std::vector<int64_t>& labels) {
    Label word = new_label(labels);
    Label flush = new_label(labels);
    Label fail = new_label(labels);
    Label end = new_label(labels);
    emit_ata_select(code, fixups, labels);
    emit_ata_command(code, fixups, labels, 0x30, fail);  // write sectors
    place_label(code, labels, word);
    emit_bytes(code, {0x66, 0x41, 0x8B, 0x01});  // mov ax, [r9]
    emit_lir_movi(code, X86_RDX, 0x1F0, 0);
    emit_bytes(code, {0x66, 0xEF,              // out dx, ax
                      0x49, 0x83, 0xC1, 0x02,  // add r9, 2
                      0x49, 0xFF, 0xC8});      // dec r8
    emit_lir_jcc(code, fixups, CC_JNE, word);
    emit_lir_movi(code, X86_RDX, 0x1F7, 0);
    emit_bytes(code, {0xB0, 0xE7, 0xEE});  // mov al, 0xE7; out dx, al (flush the drive's cache)
    place_label(code, labels, flush);
    emit_bytes(code, {0xEC, 0xA8, 0x80});  // in al, dx; test al, 0x80
    emit_lir_jcc(code, fixups, CC_JNE, flush);
    // A flush that fails leaves the sector unwritten: that is an error too.
    emit_bytes(code, {0xA8, 0x01});  // test al, 1
    emit_lir_jcc(code, fixups, CC_JE, end);
    place_label(code, labels, fail);
    emit_disk_fatal(code, fixups, labels, RuntimeMessageKey::MSG_DISK_IO);
    place_label(code, labels, end);
}

void gen_disk_byte(ByteBuf& code, std::vector<Fixup>& fixups, std::vector<int64_t>& labels) {
    Label in_range = new_label(labels);
    Label have = new_label(labels);
    Label cached = new_label(labels);
    emit_bytes(code, {0x48, 0x81, 0xFF, 0x00, 0x00, 0x00, 0x10});  // cmp rdi, 1 << 28 (unsigned)
    emit_lir_jcc(code, fixups, CC_JB, in_range);
    emit_disk_fatal(code, fixups, labels, RuntimeMessageKey::MSG_DISK_SECTOR);
    place_label(code, labels, in_range);
    emit_rip_data(code, fixups, {0x48, 0x8B, 0x05}, DISK_CACHE_BUF_OFF);  // mov rax, [buffer pointer]
    emit_bytes(code, {0x48, 0x85, 0xC0});  // test rax, rax
    emit_lir_jcc(code, fixups, CC_JNE, have);
    emit_lir_push(code, X86_RDI);
    emit_lir_push(code, X86_RCX);
    emit_lir_movi(code, X86_RDI, 0x200, 0);
    emit_lir_call(code, fixups, runtime_state.labels.alloc);  // alloc keeps rsi
    emit_lir_pop(code, X86_RCX);
    emit_lir_pop(code, X86_RDI);
    emit_rip_data(code, fixups, {0x48, 0x89, 0x05}, DISK_CACHE_BUF_OFF);  // mov [buffer pointer], rax
    emit_lir_movi(code, X86_RAX, 0, 1);
    emit_bytes(code, {0x48, 0xF7, 0xD0});                                    // not rax: -1, no sector
    emit_rip_data(code, fixups, {0x48, 0x89, 0x05}, DISK_CACHE_SECTOR_OFF);  // mov [cached sector], rax
    place_label(code, labels, have);
    emit_rip_data(code, fixups, {0x48, 0x8B, 0x05}, DISK_CACHE_SECTOR_OFF);  // mov rax, [cached sector]
    emit_bytes(code, {0x48, 0x39, 0xF8});  // cmp rax, rdi
    emit_lir_jcc(code, fixups, CC_JE, cached);
    gen_ata_read_sector(code, fixups, labels);
    emit_rip_data(code, fixups, {0x48, 0x89, 0x3D}, DISK_CACHE_SECTOR_OFF);  // mov [cached sector], rdi
    place_label(code, labels, cached);
    emit_rip_data(code, fixups, {0x48, 0x8B, 0x05}, DISK_CACHE_BUF_OFF);  // mov rax, [buffer pointer]
}

int64_t gen_disk_builtin(GenContext& g, int64_t n) {
    std::string_view name = name_of(n);
    int64_t count = kid_count(n);
    if (name == "disk_byte" && count == 2) {
        gen_expr(g, kid(n, 0));
        emit_lir_push(g.code, X86_RAX);
        gen_expr(g, kid(n, 1));
        emit_lir_mov(g.code, X86_RSI, X86_RAX);
        emit_lir_pop(g.code, X86_RDI);
        gen_disk_byte(g.code, g.fixups, g.labels);
        emit_offset_check(g.code, g.fixups, g.labels);
        emit_bytes(g.code, {0x48, 0x0F, 0xB6, 0x04, 0x30});  // movzx rax, byte [rax + rsi]
        return 1;
    }
    if (name == "disk_set_byte" && count == 3) {
        // The offset and the value wait on the stack and in rcx, out of
        // reach of the later arguments' code and of the cache fill.
        gen_expr(g, kid(n, 0));
        emit_lir_push(g.code, X86_RAX);
        gen_expr(g, kid(n, 1));
        emit_lir_push(g.code, X86_RAX);
        gen_expr(g, kid(n, 2));
        emit_lir_mov(g.code, X86_RCX, X86_RAX);
        emit_bytes(g.code, {0x81, 0xE1, 0xFF, 0x00, 0x00, 0x00});  // and ecx, 0xFF
        emit_lir_pop(g.code, X86_RSI);
        emit_lir_pop(g.code, X86_RDI);
        gen_disk_byte(g.code, g.fixups, g.labels);
        emit_offset_check(g.code, g.fixups, g.labels);
        emit_bytes(g.code, {0x88, 0x0C, 0x30});  // mov [rax + rsi], cl
        gen_ata_write_sector(g.code, g.fixups, g.labels);
        return 1;
    }
    return 0;
}
