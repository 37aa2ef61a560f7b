/*
 * Checks the data image the front end builds: first its fixed head byte for byte, then where each
 * kind of global declared in source lands after that head. The head test starts from a reset
 * compiler state and checks the flag bytes, the offset constants, the packed runtime message texts
 * and the zero disk cache against fixed offsets. The globals test parses a source text and follows
 * a running offset through the image in declaration order, checking GLOBALS, the initial-word
 * lists and the string, buffer and list tables recorded for each global. Both tests read the
 * global data_image; the second also reads program_tables and name_tables.
 */
#include <gtest/gtest.h>

#include "test_support.h"

TEST(DataImageHead, LayoutByteForByte) {
    // Clears the global compiler state so that the head starts at offset 0 of an empty image.
    reset_compiler_state();
    lay_out_data_image_head(data_image);
    const ByteBuf& b = data_image.bytes;
    ASSERT_EQ(int64_t(b.size()), 0x157d);
    // StaticDesk and task pools: zero but the four static flags.
    for (int64_t i = 0; i < 0x1220; i++) {
        // Four flag bytes 0x28 apart; every other byte in the first 0x1220 must be zero.
        bool flag = i == 0xc0 || i == 0xe8 || i == 0x110 || i == 0x138;
        ASSERT_EQ(b[size_t(i)], flag ? 1 : 0) << "offset " << i;
    }
    EXPECT_EQ(DESK_ARG_PTRS_OFF, 0x80);
    EXPECT_EQ(DESK_ARG_STRINGS_OFF, 0xa0);
    EXPECT_EQ(DESK_ARGS_LIST_OFF, 0x148);
    EXPECT_EQ(DESK_HEAD_BYTES, 344);
    EXPECT_EQ(std::string(b.begin() + TRUE_TEXT_OFF, b.begin() + TRUE_TEXT_OFF + 5), "true\n");
    EXPECT_EQ(std::string(b.begin() + FALSE_TEXT_OFF, b.begin() + FALSE_TEXT_OFF + 6), "false\n");
    // Messages are packed back to back with no separator, so each offset is the previous offset
    // plus its length: 0x122b + 20 = 0x123f, and 0x123f + 21 = 0x1254. The error texts from "not
    // found" to "io error" have no prefix and no line feed.
    struct Msg {
        RuntimeMessageKey key;
        int64_t offset, length;
        const char* text;
    } msgs[] = {
        {RuntimeMessageKey::MSG_BUF_OVERFLOW, 0x122b, 20, "veskc: Buf overflow\n"},
        {RuntimeMessageKey::MSG_LIST_OVERFLOW, 0x123f, 21, "veskc: List overflow\n"},
        {RuntimeMessageKey::MSG_LIST_INDEX, 0x1254, 35, "veskc: index out of bounds in List\n"},
        {RuntimeMessageKey::MSG_ARRAY_INDEX, 0x1277, 33, "veskc: array index out of bounds\n"},
        {RuntimeMessageKey::MSG_POP_EMPTY, 0x1298, 27, "veskc: pop from empty List\n"},
        {RuntimeMessageKey::MSG_DIV_ZERO, 0x12b3, 24, "veskc: division by zero\n"},
        {RuntimeMessageKey::MSG_STACK_OVERFLOW, 0x12cb, 22, "veskc: stack overflow\n"},
        {RuntimeMessageKey::MSG_SHIFT_RANGE, 0x12e1, 32, "veskc: shift count out of range\n"},
        {RuntimeMessageKey::MSG_RUNE_RANGE, 0x1301, 25, "veskc: rune out of range\n"},
        {RuntimeMessageKey::MSG_SLICE_CHAR, 0x131a, 37, "veskc: string slice cuts a character\n"},
        {RuntimeMessageKey::MSG_MAP_OVERFLOW, 0x133f, 20, "veskc: Map overflow\n"},
        {RuntimeMessageKey::MSG_MAP_MISSING, 0x1353, 26, "veskc: missing key in Map\n"},
        {RuntimeMessageKey::MSG_INT_PARSE, 0x136d, 33, "veskc: int() from invalid string\n"},
        {RuntimeMessageKey::MSG_IO, 0x138e, 35, "veskc: I/O error or file too large\n"},
        {RuntimeMessageKey::MSG_BAD_UTF8, 0x13b1, 30, "veskc: invalid UTF-8 in bytes\n"},
        {RuntimeMessageKey::MSG_ERR_NOT_FOUND, 0x13cf, 9, "not found"},
        {RuntimeMessageKey::MSG_ERR_PERMISSION, 0x13d8, 17, "permission denied"},
        {RuntimeMessageKey::MSG_ERR_IS_DIR, 0x13e9, 14, "is a directory"},
        {RuntimeMessageKey::MSG_ERR_NOT_DIR, 0x13f7, 15, "not a directory"},
        {RuntimeMessageKey::MSG_ERR_NO_SPACE, 0x1406, 13, "no space left"},
        {RuntimeMessageKey::MSG_ERR_IO, 0x1413, 8, "io error"},
        {RuntimeMessageKey::MSG_OPEN_MODE, 0x141b, 41, "veskc: open mode must be 'r', 'w' or 'a'\n"},
        {RuntimeMessageKey::MSG_OUT_OF_MEMORY, 0x1444, 37, "veskc: out of memory or invalid size\n"},
        {RuntimeMessageKey::MSG_MATCH_NO_ARM, 0x1469, 25, "veskc: match without arm\n"},
        {RuntimeMessageKey::MSG_TOO_MANY_TASKS, 0x1482, 30, "veskc: too many pending tasks\n"},
        {RuntimeMessageKey::MSG_THREAD_CREATE, 0x14a0, 43, "veskc: failed to create native task thread\n"},
        {RuntimeMessageKey::MSG_PAR_NO_ARENA, 0x14cb, 50, "veskc: a parallel loop inside a task has no arena\n"},
        {RuntimeMessageKey::MSG_MMIO, 0x14fd, 31, "veskc: mmio window unavailable\n"},
        {RuntimeMessageKey::MSG_DISK_OFFSET, 0x151c, 47, "veskc: disk offset outside the 512-byte sector\n"},
        {RuntimeMessageKey::MSG_DISK_IO, 0x154b, 33, "veskc: disk read or write failed\n"},
    };
    for (const Msg& m : msgs) {
        RuntimeMessage r = runtime_message(m.key);
        EXPECT_EQ(r.offset, m.offset) << m.text;
        EXPECT_EQ(r.length, m.length) << m.text;
        EXPECT_EQ(std::string(b.begin() + r.offset, b.begin() + r.offset + r.length), m.text);
    }
    // A key that has no text reports offset 0 and length 0.
    RuntimeMessage big = runtime_message(RuntimeMessageKey::MSG_ERR_FILE_TOO_LARGE);
    EXPECT_EQ(big.offset, 0);
    EXPECT_EQ(big.length, 0);
    for (int64_t i = DISK_CACHE_OFF; i < DISK_CACHE_OFF + 16; i++) EXPECT_EQ(b[size_t(i)], 0);
    EXPECT_EQ(b[size_t(NEWLINE_OFF)], 0x0a);
    std::string all(b.begin(), b.end());
    // Message 31 is not laid out: the only such text is the tail of the I/O message.
    EXPECT_EQ(all.find("file too large"), size_t(0x138e + 35 - 15));
    EXPECT_EQ(all.find("file too large", 0x138e + 35), std::string::npos);
}

TEST(DataImageGlobals, EveryKindAtItsOffset) {
    // Declaration order fixes the layout: each global follows the one before it, starting at
    // DATA_HEAD_BYTES.
    parse_source(
        "struct P { x: int; y: int; z: int; }\n"
        "let i = -5;\n"        // int
        "let s = \"a\\nb\";\n"  // string: decoded text (3 bytes)
        "let e = \"\";\n"
        "let bf = Buf();\n"
        "let bu = buffer(3);\n"
        "let bz = buffer(0);\n"
        "let m = Map[string, int]();\n"
        "let l = List[P]();\n"
        "let p = P { x: -1, z: 7 };\n"
        "fn main() {}\n");
    const ProgramTables& pt = program_tables;
    // o is the expected running end of the image, advanced past each global by its size.
    int64_t o = DATA_HEAD_BYTES;
    // Returns -1 when the name is not a recorded global.
    auto g = [&](const char* n) { return map_get(pt.GLOBALS, n, int64_t(-1)); };
    // Returns the initial value recorded for an offset, or -999 when none is recorded there.
    auto init_of = [&](int64_t at) {
        for (size_t k = 0; k < pt.DATA_INIT_AT.size(); k++)
            if (pt.DATA_INIT_AT[k] == at) return pt.DATA_INIT_VALUE[k];
        return int64_t(-999);
    };
    // int
    EXPECT_EQ(g("i"), o);
    EXPECT_EQ(init_of(o), -5);
    EXPECT_EQ(map_get(pt.GLOBAL_SLOT, "i", int64_t(0)), 0x1000 * 1024);
    // An int takes one 8-byte word.
    o += 8;
    // string "a\nb": text, StringObject (flag byte 32 = 1), cell
    EXPECT_EQ(std::string(data_image.bytes.begin() + o, data_image.bytes.begin() + o + 3), "a\nb");
    // The 3 decoded bytes come first, then a 40-byte StringObject at o + 3, then the 8-byte cell
    // at o + 43 that the name addresses: 51 bytes in all.
    EXPECT_EQ(g("s"), o + 3 + 40);
    EXPECT_EQ(data_image.bytes[size_t(o + 3 + 32)], 1);
    EXPECT_EQ(pt.STRING_GLOBAL_OBJECTS[0], o + 3);
    EXPECT_EQ(pt.STRING_GLOBAL_CELLS[0], o + 43);
    EXPECT_EQ(pt.STRING_GLOBAL_BYTES[0], o);
    EXPECT_EQ(pt.STRING_GLOBAL_LENGTHS[0], 3);
    EXPECT_EQ(map_get(pt.GLOBAL_TYPE, "s", int64_t(0)), 0x202);
    EXPECT_EQ(map_get(pt.GLOBAL_SLOT, "s", int64_t(0)), 0x1001 * 1024 + 0x202);
    o += 3 + 48;
    // empty string: its data word points at its own StringObject
    EXPECT_EQ(pt.STRING_GLOBAL_BYTES[1], o);
    EXPECT_EQ(pt.STRING_GLOBAL_OBJECTS[1], o);
    EXPECT_EQ(pt.STRING_GLOBAL_LENGTHS[1], 0);
    o += 48;
    // Buf
    EXPECT_EQ(g("bf"), o + 8);
    EXPECT_EQ(map_get(pt.GLOBAL_TYPE, "bf", int64_t(0)), 0x200);
    o += 16;
    // buffer(3)
    EXPECT_EQ(g("bu"), o + 3 + 8);
    EXPECT_EQ(pt.BUFFER_GLOBAL_CELLS[0], o + 11);
    EXPECT_EQ(pt.BUFFER_GLOBAL_STORAGE[0], o);
    EXPECT_EQ(pt.BUFFER_GLOBAL_SIZES[0], 3);
    EXPECT_EQ(map_get(pt.GLOBAL_TYPE, "bu", int64_t(0)), 0x204);
    o += 3 + 16;
    // buffer(0): no storage
    EXPECT_EQ(pt.BUFFER_GLOBAL_STORAGE[1], o);
    EXPECT_EQ(pt.BUFFER_GLOBAL_CELLS[1], o + 8);
    o += 16;
    // Map: addressed by its count word, capacity word 8
    EXPECT_EQ(g("m"), o + 0x20008);
    EXPECT_EQ(init_of(o + 0x20010), 8);
    EXPECT_EQ(map_get(pt.GLOBAL_TYPE, "m", int64_t(0)), 0x203);
    o += 0x20018;
    // List[P]
    EXPECT_EQ(g("l"), o + 8);
    EXPECT_EQ(map_get(pt.GLOBAL_TYPE, "l", int64_t(0)), 0x201);
    EXPECT_EQ(name_get(name_tables.LIST_ELEM_WORDS, "l", 0), 3);
    EXPECT_EQ(name_get(name_tables.LIST_ELEM_CODE, "l", 0), 2);
    EXPECT_EQ(name_tables.LIST_VAR_NAMES, std::vector<std::string>{"l"});
    EXPECT_EQ(name_tables.LIST_VAR_TYPES, std::vector<std::string>{"List[P]"});
    o += 16;
    // struct P: field 0 at G, later fields below it
    int64_t gp = o + 16;
    EXPECT_EQ(g("p"), gp);
    EXPECT_EQ(init_of(gp), -1);
    EXPECT_EQ(init_of(gp - 16), 7);
    EXPECT_EQ(init_of(gp - 8), -999);  // y not named: stays zero
    EXPECT_EQ(map_get(pt.GLOBAL_TYPE, "p", int64_t(0)), 2);
    o += 24;
    // The struct is the last global, so the image ends right after it.
    EXPECT_EQ(int64_t(data_image.bytes.size()), o);
    // Nine globals: i, s, e, bf, bu, bz, m, l and p.
    EXPECT_EQ(pt.GLOBAL_NAMES.size(), 9u);
    // The struct's bytes stay zero in the image; its values exist only in the initial-word lists.
    for (int64_t k = o - 24; k < o; k++) EXPECT_EQ(data_image.bytes[size_t(k)], 0);  // initial words come later
}
