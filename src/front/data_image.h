// The output program's data image and its fixed head: the StaticDesk (main
// ThreadState, argument area, two task pools), the bool texts, the run-time
// message texts, the bare-metal disk cache and the newline byte.  Generated
// code addresses these bytes through the offsets below.
#pragma once
#include <cstdint>

#include "base/base.h"

// StaticDesk offsets.
inline constexpr int64_t DESK_STATE_OFF = 0;
inline constexpr int64_t DESK_HEAP_CUR_OFF = 0;
inline constexpr int64_t DESK_HEAP_LIMIT_OFF = 8;
inline constexpr int64_t DESK_HEAP_MAIN_OFF = 0x10;
inline constexpr int64_t DESK_GS_OFF = 0x60;
inline constexpr int64_t DESK_ARGC_OFF = 0x70;
inline constexpr int64_t DESK_ARGV_OFF = 0x78;
inline constexpr int64_t DESK_ARG_PTRS_OFF = DESK_ARGV_OFF + 8;
inline constexpr int64_t DESK_ARG_STRINGS_OFF = DESK_ARG_PTRS_OFF + 32;
inline constexpr int64_t DESK_ARGS_LIST_OFF = DESK_ARG_STRINGS_OFF + 4 * 40 + 8;
inline constexpr int64_t DESK_HEAD_BYTES = DESK_ARGS_LIST_OFF + 16;  // 0x158
inline constexpr int64_t TASK_POOL_OFF = 0x200;
inline constexpr int64_t TASK_POOL_BYTES = 0x810;

// What follows the StaticDesk.
inline constexpr int64_t TRUE_TEXT_OFF = 0x1220;
inline constexpr int64_t FALSE_TEXT_OFF = 0x1225;
inline constexpr int64_t DISK_CACHE_OFF = 0x156c;
inline constexpr int64_t NEWLINE_OFF = 0x157c;
inline constexpr int64_t DATA_HEAD_BYTES = 0x157d;  // where the parser's first byte lands

// Keys of the run-time messages, 1 to 30 in data-image order; the later ones
// are laid out only for the programs that can raise them.
enum class RuntimeMessageKey : int64_t {
    MSG_BUF_OVERFLOW = 1,
    MSG_LIST_OVERFLOW,
    MSG_LIST_INDEX,
    MSG_ARRAY_INDEX,
    MSG_POP_EMPTY,
    MSG_DIV_ZERO,
    MSG_STACK_OVERFLOW,
    MSG_SHIFT_RANGE,
    MSG_RUNE_RANGE,
    MSG_SLICE_CHAR,
    MSG_MAP_OVERFLOW,
    MSG_MAP_MISSING,
    MSG_INT_PARSE,
    MSG_IO,
    MSG_BAD_UTF8,
    MSG_ERR_NOT_FOUND,
    MSG_ERR_PERMISSION,
    MSG_ERR_IS_DIR,
    MSG_ERR_NOT_DIR,
    MSG_ERR_NO_SPACE,
    MSG_ERR_IO,
    MSG_OPEN_MODE,
    MSG_OUT_OF_MEMORY,
    MSG_MATCH_NO_ARM,
    MSG_TOO_MANY_TASKS,
    MSG_THREAD_CREATE,
    MSG_PAR_NO_ARENA,
    MSG_MMIO,
    MSG_DISK_OFFSET,
    MSG_DISK_IO,
    MSG_ERR_FILE_TOO_LARGE,  // appended later, only for try_read_file_beneath
    MSG_DISK_SECTOR,         // appended after the program's data, bare target only
};

inline constexpr int64_t RUNTIME_MESSAGE_COUNT = 32;

// (data offset, byte length) of one run-time message text.
struct RuntimeMessage {
    int64_t offset = 0;
    int64_t length = 0;
};

// The data image of the output and the message pairs laid into it.
struct DataImage {
    ByteBuf bytes;
    RuntimeMessage messages[RUNTIME_MESSAGE_COUNT + 1];  // index by key; 0 unused
};

extern DataImage data_image;

RuntimeMessage runtime_message(RuntimeMessageKey key);

// Lays the fixed head into an empty data image; the pipeline does it first,
// before the parser appends its literals and globals.
void lay_out_data_image_head(DataImage& image);
// Appends the messages only the bare-metal target raises (the disk sector
// outside the drive's 28-bit range).
void lay_out_bare_messages(DataImage& image);
