/*
 * Builds the fixed head of the output's data image and records where each run-time message text
 * lands. lay_out_data_image_head must run on the empty image before anything else is appended,
 * because the offset constants of data_image.h count from byte 0. lay_out_bare_messages appends
 * its one message at whatever end the image has when it is called. runtime_message hands out the
 * recorded (offset, length) pairs, which stay zero for keys that were never laid out.
 */
#include "front/front.h"

DataImage data_image;

// Source-literal texts; "\n" is decoded into one newline byte.
static const char* const RUNTIME_MESSAGE_TEXTS[RUNTIME_MESSAGE_COUNT + 1] = {
    "",
    "veskc: Buf overflow\\n",
    "veskc: List overflow\\n",
    "veskc: index out of bounds in List\\n",
    "veskc: array index out of bounds\\n",
    "veskc: pop from empty List\\n",
    "veskc: division by zero\\n",
    "veskc: stack overflow\\n",
    "veskc: shift count out of range\\n",
    "veskc: rune out of range\\n",
    "veskc: string slice cuts a character\\n",
    "veskc: Map overflow\\n",
    "veskc: missing key in Map\\n",
    "veskc: int() from invalid string\\n",
    "veskc: I/O error or file too large\\n",
    "veskc: invalid UTF-8 in bytes\\n",
    "not found",
    "permission denied",
    "is a directory",
    "not a directory",
    "no space left",
    "io error",
    "veskc: open mode must be 'r', 'w' or 'a'\\n",
    "veskc: out of memory or invalid size\\n",
    "veskc: match without arm\\n",
    "veskc: too many pending tasks\\n",
    "veskc: failed to create native task thread\\n",
    "veskc: a parallel loop inside a task has no arena\\n",
    "veskc: mmio window unavailable\\n",
    "veskc: disk offset outside the 512-byte sector\\n",
    "veskc: disk read or write failed\\n",
    "file too large",
    "veskc: disk sector outside the drive's 28-bit range\\n",
};

RuntimeMessage runtime_message(RuntimeMessageKey key) {
    int64_t k = int64_t(key);
    // Keys outside 1..RUNTIME_MESSAGE_COUNT give offset 0 and length 0, as do keys 31 and 32 until
    // they are laid out.
    return k >= 1 && k <= RUNTIME_MESSAGE_COUNT ? data_image.messages[k] : RuntimeMessage{};
}

void lay_out_data_image_head(DataImage& image) {
    ByteBuf& b = image.bytes;
    // DESK_HEAD_BYTES works out to 0x158, and the arguments list at its end has to stay below the
    // task pools at 0x200.
    if (DESK_HEAD_BYTES > TASK_POOL_OFF)
        die("veskc: static desk header is " + std::to_string(DESK_HEAD_BYTES) + " bytes, TASK_POOL_OFF must be larger");
    // The StaticDesk head, zeros up to the task pools, and the two pools: all
    // zero but the flag word of each static argument StringObject (1, static).
    b.assign(size_t(TASK_POOL_OFF + 2 * TASK_POOL_BYTES), 0);
    // DESK_ARG_STRINGS_OFF is 0xa8, so the flag bytes are at 0xc8, 0xf0, 0x118 and 0x140. The rest
    // of the buffer is zero, so each flag word reads 1.
    for (int64_t i = 0; i < 4; i++) buf_set_u8(b, DESK_ARG_STRINGS_OFF + 40 * i + 32, 1);
    // The zeroed part ends at 0x200 + 2 * 0x810 = 0x1220, which is TRUE_TEXT_OFF. "true\n" is 5
    // bytes, which puts "false\n" at 0x1225, FALSE_TEXT_OFF.
    append_string_bytes(b, "true\n");
    append_string_bytes(b, "false\n");
    // Messages 1 to 30 follow back to back. DISK_CACHE_OFF and NEWLINE_OFF hold only while these
    // decoded texts end exactly at 0x156c.
    for (int64_t k = 1; k <= 30; k++) {
        image.messages[k].offset = int64_t(b.size());
        image.messages[k].length = unescape_string_literal(b, RUNTIME_MESSAGE_TEXTS[k]);
    }
    // Keys 31 and 32 are cleared so that a freshly laid head never carries them; each is appended
    // at the image's end when it is needed, 32 by lay_out_bare_messages.
    for (int64_t k = 31; k <= RUNTIME_MESSAGE_COUNT; k++) image.messages[k] = RuntimeMessage{};
    b.resize(b.size() + 16, 0);  // DISK_CACHE_OFF: the bare-metal sector cache
    put_u8(b, 0x0a);      // NEWLINE_OFF
}

void lay_out_bare_messages(DataImage& image) {
    // The parser's first byte lands at DATA_HEAD_BYTES, so this runs only once the head and the
    // program's data are in place.
    int64_t k = int64_t(RuntimeMessageKey::MSG_DISK_SECTOR);
    image.messages[k].offset = int64_t(image.bytes.size());
    image.messages[k].length = unescape_string_literal(image.bytes, RUNTIME_MESSAGE_TEXTS[k]);
}
