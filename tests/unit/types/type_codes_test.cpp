/*
 * Tests how type_code maps type texts to numeric codes and how each unknown text is rejected. Size
 * in words, narrow integer kinds, pointer and array text helpers, and record lookups are checked
 * too. Each test parses declarations first, so user structs, enums and generic instances have
 * codes to resolve to.
 */
#include <gtest/gtest.h>

#include "../front/test_support.h"

// Plain integer texts and the empty text give 0 and bool gives 1. Declared types get 2, 3 and 4 in
// declaration order, Point, Shape, then Option[int]. Built-in kinds sit at 0x200 and up. Any text
// starting with "List[" gives 0x201 without checking its element. All fixed arrays share 0x20c and
// all allowed pointers share 0x20f.
TEST(TypeCodes, EveryTypeText) {
    parse_source("struct Point { x: int; y: int; }\nenum Shape { Dot }\nfn f(o: Option[int]) {}\n");
    struct Case {
        const char* text;
        int64_t code;
    } cases[] = {
        {"", 0},          {"int", 0},           {"u8", 0},          {"u32", 0},        {"u64", 0},
        {"i32", 0},       {"bool", 1},          {"Point", 2},       {"Shape", 3},      {"Option[int]", 4},
        {"Buf", 0x200},   {"List[int]", 0x201}, {"List[Nope]", 0x201}, {"List[", 0x201}, {"string", 0x202},
        {"Map[string,int]", 0x203}, {"bytes", 0x204}, {"rune", 0x205}, {"f64", 0x206}, {"[8]u8", 0x20c},
        {"[2][3]int", 0x20c}, {"file", 0x20d}, {"ptr u8", 0x20f}, {"ptr rune", 0x20f}, {"ptr bool", 0x20f},
    };
    for (const Case& c : cases) EXPECT_EQ(type_code(c.text), c.code) << c.text;
    // Bare generic names, unknown scalars and differently-cased names are reported as unknown
    // structs.
    const char* unknown[] = {"Map", "List", "Option", "f32", "U8", "ptr", "Result"};
    for (const char* t : unknown)
        EXPECT_EXIT(type_code(t), testing::ExitedWithCode(1), std::string("veskc: unknown struct '") + t + "'") << t;
    EXPECT_EXIT(type_code("ptr ptr u8"), testing::ExitedWithCode(1),
                "veskc: pointer element type 'ptr u8' is outside the subset");
    EXPECT_EXIT(type_code("ptr f64"), testing::ExitedWithCode(1), "veskc: pointer element type 'f64' is outside the subset");
}

// A List is 2 words whatever its element, and [4]Point is 4 * 3 = 12 words. [2][3]u8 counts one
// word per u8, giving 6. Buf has no size and is rejected.
TEST(TypeCodes, SizesKindsAndTexts) {
    parse_source("struct Point { x: int; y: int; z: int; }\n");
    EXPECT_EQ(type_size_words("List[Point]"), 2);
    EXPECT_EQ(type_size_words("[4]Point"), 12);
    EXPECT_EQ(type_size_words("[2][3]u8"), 6);
    EXPECT_EQ(type_size_words("[0x10]u8"), 16);  // a hex size means its value
    EXPECT_EQ(type_size_words("ptr u8"), 1);
    EXPECT_EQ(type_size_words("file"), 1);
    EXPECT_EQ(type_size_words("f64"), 1);
    EXPECT_EXIT(type_size_words("Buf"), testing::ExitedWithCode(1), "veskc: unknown struct 'Buf'");
    EXPECT_EQ(narrow_int_kind("u8"), 1);
    EXPECT_EQ(narrow_int_kind("u32"), 2);
    EXPECT_EQ(narrow_int_kind("i32"), 3);
    EXPECT_EQ(narrow_int_kind("u64"), 4);
    EXPECT_EQ(narrow_int_kind("U8"), 0);
    const char* ptrs[] = {"ptr int", "ptr u8", "ptr u32", "ptr u64", "ptr i32", "ptr bool", "ptr rune"};
    // Pointer element codes run 1 to 7 in the order int, u8, u32, u64, i32, bool, rune.
    for (int k = 0; k < 7; k++) EXPECT_EQ(check_ptr_elem_type(ptrs[k]), k + 1) << ptrs[k];
    EXPECT_EQ(type_base(5 * 1024 + 0x202), 0x202);
    // -7168 is -7 * 1024, so type_base leaves 0.
    EXPECT_EQ(type_base(-7168), 0);
    EXPECT_EQ(is_ptr_type("ptr "), 0);
    EXPECT_EQ(is_ptr_type("ptr x"), 1);
    EXPECT_EQ(is_list_type("List["), 1);
    EXPECT_EQ(is_map_type("Map"), 0);
    EXPECT_EQ(is_array_type("[]"), 0);
    EXPECT_EQ(array_len("[12]u8"), 12);
    EXPECT_EQ(array_elem_type("[12]u8"), "u8");
    // array_elem_type removes only the outer dimension.
    EXPECT_EQ(array_elem_type("[2][3]int"), "[3]int");
    EXPECT_EXIT(array_len("[12u8"), testing::ExitedWithCode(1), "veskc: malformed array type");
    EXPECT_EXIT(array_elem_type("[12u8"), testing::ExitedWithCode(1), "veskc: malformed array type");
    EXPECT_EXIT(array_len("[1x]u8"), testing::ExitedWithCode(1), "veskc: malformed array type");
    EXPECT_EQ(ptr_elem_text("ptr u8"), "u8");
}

// With three records declared, struct indices 0 and 4 are both rejected. check_enum_payload_type
// gives 2 for a List payload and 1 for u8, and refuses bytes.
TEST(RecordLookups, Failures) {
    parse_source("struct P { x: int; }\nenum E {}\nresource H { f: file; }\n");
    EXPECT_EXIT(struct_by_index(0), testing::ExitedWithCode(1), "veskc: invalid struct index");
    EXPECT_EXIT(struct_by_index(4), testing::ExitedWithCode(1), "veskc: invalid struct index");
    EXPECT_EXIT(enum_index("E"), testing::ExitedWithCode(1), "veskc: 'E' is not an enum");
    EXPECT_EXIT(enum_index("Zed"), testing::ExitedWithCode(1), "veskc: unknown enum 'Zed'");
    EXPECT_EQ(variant_index(struct_index("P"), "x"), -1);
    EXPECT_EQ(is_resource_code(type_code("H")), 1);
    EXPECT_EQ(is_resource_code(type_code("P")), 0);
    EXPECT_EQ(is_resource_code(0x200), 0);
    EXPECT_EQ(check_enum_payload_type("List[Point]"), 2);
    EXPECT_EQ(check_enum_payload_type("u8"), 1);
    EXPECT_EXIT(check_enum_payload_type("bytes"), testing::ExitedWithCode(1),
                "veskc: enum payload type outside the subset: bytes");
}
