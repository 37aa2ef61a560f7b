/*
 * Checks the tables filled while parsing: function records with per-kind parameter bit masks,
 * struct, resource and enum layouts counted in words, Option and Result instance registration,
 * constant folding, and import resolution across files. Each test parses source with parse_source
 * and reads program_tables, record_tables or import_registry directly. The import test instead
 * writes a small tree of .vk files in the temp folder and drives parse_program with SOURCE_DIR
 * pointing at it.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "test_support.h"

TEST(FunctionTable, SignaturesAndMasks) {
    parse_source(
        "fn f(ref a: int, b: string, ref c: List[int]) -> bool { return true; }\n"
        "fn g(a: Buf, b: Map[string,int], c: bytes, d: file, e: bool, r: rune, p: ptr u8, o: Option[int]) {}\n"
        "pub fn h() {}\n"
        "fn k() {}\n"
        "unsafe fn u() {}\n"
        "extern fn puts(s: string) -> int from \"libc.so.6\";\n");
    const ProgramTables& pt = program_tables;
    ASSERT_EQ(pt.functions.size(), 6u);
    const FnRecord& f = pt.functions[0];
    EXPECT_EQ(f.name, "f");
    EXPECT_EQ(f.param_count, 3);
    EXPECT_EQ(f.param_names, (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(f.param_types, (std::vector<std::string>{"int", "string", "List[int]"}));
    EXPECT_EQ(f.return_type, "bool");
    EXPECT_EQ(pt.nodes[size_t(f.body)].kind, NODE_BLOCK);
    // Each mask has one bit per parameter position: ref on a (bit 0) and c (bit 2) gives 5, the
    // int a gives 1, the string b gives 2, and the List c gives 4.
    EXPECT_EQ(FN_REF_MASK("f", -1), 5);
    EXPECT_EQ(FN_INT_PARAMS("f", -1), 1);
    EXPECT_EQ(FN_STRING_PARAMS("f", -1), 2);
    EXPECT_EQ(FN_LIST_PARAMS("f", -1), 4);
    // For g, Buf through bool fill bits 0 to 4, giving 1, 2, 4, 8 and 16, and no parameter of g is
    // a plain int.
    EXPECT_EQ(FN_BUF_PARAMS("g", -1), 1);
    EXPECT_EQ(FN_MAP_PARAMS("g", -1), 2);
    EXPECT_EQ(FN_BYTES_PARAMS("g", -1), 4);
    EXPECT_EQ(FN_FILE_PARAMS("g", -1), 8);
    EXPECT_EQ(FN_BOOL_PARAMS("g", -1), 16);
    EXPECT_EQ(FN_INT_PARAMS("g", -1), 0);
    // The parameter types of all functions in declaration order.
    std::vector<std::string> all_params;
    for (const FnRecord& r : pt.functions) all_params.insert(all_params.end(), r.param_types.begin(), r.param_types.end());
    EXPECT_EQ(f.param_count, 3);  // g's parameters start at 3
    // 3 parameters from f, 8 from g and 1 from puts make 12, so g's parameters take positions 3 to
    // 10 and p, its seventh, is at position 9.
    EXPECT_EQ(all_params.size(), 12u);
    EXPECT_EQ(all_params[9], "ptr u8");
    EXPECT_EQ(find_function(std::string_view("h"))->is_pub, 1);
    EXPECT_EQ(find_function(std::string_view("k"))->is_pub, 0);  // the pub flag is consumed by one declaration
    EXPECT_EQ(find_function(std::string_view("u"))->is_unsafe, 1);
    EXPECT_EQ(find_function(std::string_view("k"))->is_unsafe, 0);
    EXPECT_EQ(find_function(std::string_view("puts"))->is_unsafe, 1);  // every extern is unsafe
    EXPECT_TRUE(map_has(pt.EXTERN_LIBS, "puts"));
    EXPECT_FALSE(map_has(pt.EXTERN_LIBS, "k"));
    // An extern has no body, so its body index is -1.
    EXPECT_EQ(pt.functions[5].body, -1);
    // Declaring an extern registers its symbol and library with import_registry during parsing.
    EXPECT_EQ(import_registry.symbols, std::vector<std::string>{"puts"});
    EXPECT_EQ(import_registry.libraries, std::vector<std::string>{"libc.so.6"});
}

TEST(FunctionTable, KindBitsStopAtParameter63) {
    std::string params;
    for (int i = 0; i < 64; i++) params += (i ? ", " : "") + std::string("a") + std::to_string(i) + ": int";
    // Sixty-four int parameters fill bits 0 to 63, so a 65th parameter has no bit left and parsing
    // exits.
    EXPECT_EXIT(parse_source("fn f(" + params + ", ref z: int) {}"), testing::ExitedWithCode(1),
                "veskc: shift count out of range");
}

TEST(FunctionTable, RefAt63AndKindBits) {
    std::string params;
    for (int i = 0; i < 63; i++) params += "a" + std::to_string(i) + ": int, ";
    parse_source("fn f(" + params + "ref z: int) {}");
    // A ref at position 63 sets the top bit of the ref mask.
    EXPECT_EQ(uint64_t(FN_REF_MASK("f", 0)), uint64_t(1) << 63);
    // (1 << 63) − 1 sets bits 0 to 62, one for each of the 63 a-parameters.
    EXPECT_EQ(uint64_t(FN_INT_PARAMS("f", 0)), (uint64_t(1) << 63) - 1);
}

TEST(FunctionTable, Limits) {
    std::string src;
    for (int i = 0; i < 4096; i++) src += "fn f" + std::to_string(i) + "() {}\n";
    parse_source(src);
    EXPECT_EQ(program_tables.functions.size(), 4096u);
    // Even in a fresh parse, defining join is refused as a redefinition.
    EXPECT_EXIT(parse_source("fn join() {}"), testing::ExitedWithCode(1), "veskc: cannot redefine 'join'");
}

TEST(Records, StructSizesAndOffsets) {
    parse_source(
        "struct P { x: int; y: int; }\n"
        "struct R { p: P; xs: List[int]; a: [4]u8; }\n"
        "struct L { ps: List[P]; h: [0x10]u8; b: bool; s: string; }\n"
        "resource H { f: file; n: i32; }\n"
        "resource W { h: H; o: Option[int]; }\n"
        "struct E {};\n");
    const RecordTables& rt = record_tables;
    const StructRecord& p = struct_by_index(struct_index("P"));
    // Fields are laid out in words, one after another, with no padding.
    EXPECT_EQ(p.field_offsets, (std::vector<int64_t>{0, 1}));
    EXPECT_EQ(p.size_words, 2);
    const StructRecord& r = struct_by_index(struct_index("R"));
    EXPECT_EQ(r.field_offsets, (std::vector<int64_t>{0, 2, 4}));
    EXPECT_EQ(r.field_elem_words, (std::vector<int64_t>{1, 1, 1}));
    // In R, p takes 2 words, the List takes 2 and [4]u8 takes one word per element, so the offsets
    // are 0, 2 and 4 and the size is 8.
    EXPECT_EQ(r.size_words, 8);
    const StructRecord& l = struct_by_index(struct_index("L"));
    EXPECT_EQ(l.field_types[1], "[0x10]u8");
    // [0x10]u8 takes 16 words, so b lands at 2 + 16 = 18 and s at 19.
    EXPECT_EQ(l.field_offsets, (std::vector<int64_t>{0, 2, 18, 19}));  // a hex size means its value
    EXPECT_EQ(l.field_elem_words[0], 2);
    const StructRecord& h = struct_by_index(struct_index("H"));
    EXPECT_EQ(h.field_elem_words, (std::vector<int64_t>{0, 1}));
    const StructRecord& w = struct_by_index(struct_index("W"));
    // The resource field h takes H's two words, so o starts at 2.
    EXPECT_EQ(w.field_offsets, (std::vector<int64_t>{0, 2}));
    EXPECT_EQ(w.field_elem_words, (std::vector<int64_t>{2, 1}));
    EXPECT_EQ(w.size_words, 4);  // Option[int] is 2 words
    // Option[int] was registered while W was read, before W itself.
    EXPECT_LT(struct_index("Option[int]"), struct_index("W"));
    // An empty struct has size 0, and the semicolon after its braces is accepted.
    EXPECT_EQ(struct_by_index(struct_index("E")).size_words, 0);
    EXPECT_EQ(is_resource_name("H"), 1);
    EXPECT_EQ(is_resource_name("P"), 0);
    // The first declared struct gets type code 2 and the next one 3.
    EXPECT_EQ(type_code("P"), 2);
    EXPECT_EQ(type_code("R"), 3);
    // VARIANT_COUNT holds one entry for every record, plain structs included.
    EXPECT_EQ(rt.VARIANT_COUNT.size(), rt.STRUCT_RECORDS.size());
}

TEST(Records, EnumVariantTables) {
    parse_source("enum E { A, B(int), P(string, int) }\nenum F { X; Y(int); Z() }\nenum G {}\n"
                 "enum Shape { Dot Line(int, int) Named(string) }\n");
    int64_t e = enum_index("E");
    EXPECT_EQ(variant_count(e), 3);
    const RecordTables& rt = record_tables;
    // The enum's base into the payload-bounds table is read at e − 1.
    int64_t b = rt.VARIANT_BOUND_BASE[size_t(e - 1)];
    // The bounds are cumulative, one pair per variant: A spans 0 to 0, B spans 0 to 1, and P spans
    // 1 to 3.
    EXPECT_EQ(std::vector<int64_t>(rt.VARIANT_PAYLOAD_BOUNDS.begin() + b, rt.VARIANT_PAYLOAD_BOUNDS.begin() + b + 4),
              (std::vector<int64_t>{0, 0, 1, 3}));
    EXPECT_EQ(variant_payload_type(e, 2, 0), "string");
    // Size is one tag word plus the largest payload, P's two words, giving 3.
    EXPECT_EQ(struct_size_words(e), 3);
    const StructRecord& er = struct_by_index(e);
    EXPECT_EQ(er.field_names, std::vector<std::string>{"$tag"});
    // Semicolons between variants and an empty () are accepted; Z has no payload.
    EXPECT_EQ(variant_index(enum_index("F"), "Z"), 2);
    EXPECT_EQ(variant_payload_count(enum_index("F"), 2), 0);
    // An enum with no variants still takes one word for the tag.
    EXPECT_EQ(struct_size_words(struct_index("G")), 1);
    EXPECT_EQ(variant_count(struct_index("G")), 0);
    int64_t s = enum_index("Shape");
    // Variants may be written without separators; Line's two ints plus the tag give 3 words.
    EXPECT_EQ(struct_size_words(s), 3);
    EXPECT_EQ(variant_index(s, "Named"), 2);
    EXPECT_EQ(variant_index(s, "Nope"), -1);
    EXPECT_EQ(variant_holds_resource(s, 1), 0);
    EXPECT_EQ(enum_payloads_flat(s), 1);
}

TEST(Records, OptionAndResultInstances) {
    parse_source("fn f(a: Option[Result[int,string]], b: Option[int], c: Option[int]) -> Result[List[int],string] {}");
    // The inner Result instance is registered before the Option that contains it.
    EXPECT_LT(struct_index("Result[int,string]"), struct_index("Option[Result[int,string]]"));
    EXPECT_EQ(struct_size_words(struct_index("Option[Result[int,string]]")), 3);
    // The sizes are the tag plus the largest payload: one word for int or string, two for a List,
    // and two for the nested Result.
    EXPECT_EQ(struct_size_words(struct_index("Result[int,string]")), 2);
    EXPECT_EQ(struct_size_words(struct_index("Result[List[int],string]")), 3);
    EXPECT_EQ(struct_size_words(struct_index("Option[int]")), 2);
    // Option[int] appears twice in the signature but is stored once, which makes four records.
    EXPECT_EQ(record_tables.STRUCT_RECORDS.size(), 4u);  // Option[int] once
    int64_t o = struct_index("Option[int]");
    EXPECT_EQ(variant_index(o, "Some"), 0);
    EXPECT_EQ(variant_index(o, "None"), 1);
    EXPECT_EQ(variant_payload_count(o, 1), 0);
    int64_t r = struct_index("Result[List[int],string]");
    EXPECT_EQ(variant_payload_type(r, 1, 0), "string");
    EXPECT_EQ(variant_holds_resource(r, 0), 1);
    // Result[List[int],string] has a List payload, so it counts as holding a resource and its
    // payloads are not flat.
    EXPECT_EQ(enum_payloads_flat(r), 0);
    // With two Result instances the bare name is ambiguous and exits, while Map with no instance
    // gives -1.
    EXPECT_EXIT(find_instance("Result"), testing::ExitedWithCode(1), "veskc: ambiguous instantiation of 'Result'");
    EXPECT_EQ(find_instance("Map"), -1);
}

TEST(Consts, Evaluation) {
    parse_source(
        "const A = 7 / 2; const B = -7 / 2; const C = -7 % 2; const D = 7 % -2;\n"
        "const E = 1 - 2 - 3; const F = 2 * (3 + 4); const G = 2 + 3 * 4; const H = 0x10 + 1;\n"
        "const I = - - 5; const J = -(2 * 3); const K = -2 * 3; const M = 9223372036854775807 + 1;\n"
        "const N = -9223372036854775807 - 1; const Q = N / -1; const R = N % -1; const S = +A;\n"
        "const A2 = 1; const A2 = 2;\n");
    // The fallback 12345 shows up only when a constant is missing.
    auto c = [](const char* n) { return map_get(program_tables.CONSTS, n, int64_t(12345)); };
    EXPECT_EQ(c("A"), 3);
    // Division truncates toward zero and % takes the sign of the dividend: -7 / 2 = -3, -7 % 2 =
    // -1 and 7 % -2 = 1.
    EXPECT_EQ(c("B"), -3);
    EXPECT_EQ(c("C"), -1);
    EXPECT_EQ(c("D"), 1);
    EXPECT_EQ(c("E"), -4);
    EXPECT_EQ(c("F"), 14);
    EXPECT_EQ(c("G"), 14);
    EXPECT_EQ(c("H"), 17);
    EXPECT_EQ(c("I"), 5);
    EXPECT_EQ(c("J"), -6);
    EXPECT_EQ(c("K"), -6);
    // Overflow wraps, so the largest value plus 1 becomes INT64_MIN.
    EXPECT_EQ(c("M"), INT64_MIN);
    EXPECT_EQ(c("Q"), INT64_MIN);  // the smallest value divided by -1 keeps its value
    EXPECT_EQ(c("R"), 0);
    EXPECT_EQ(c("S"), 3);
    // Redeclaring a const keeps the later value.
    EXPECT_EQ(c("A2"), 2);
}

// Writes a file below dir, creating folders.
static void put_file(const std::filesystem::path& p, const std::string& text) {
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p) << text;
}

TEST(Imports, DepthFirstOrderFileIndexesAndCycles) {
    // The process id in the folder name keeps concurrent runs from sharing files.
    auto dir = std::filesystem::temp_directory_path() / ("vesk-import-" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir);
    put_file(dir / "lib/a.vk", "let ga = 1;\nimport \"b.vk\";\nfn fa() {}\nstruct SA { x: int; }\n");
    put_file(dir / "lib/b.vk", "import \"../lib/./a.vk\";\nimport \"../c.vk\";\nlet gb = 2;\nfn fb() {}\n");
    put_file(dir / "c.vk", "fn fc() {}\nimport \"lib/a.vk\";\n");
    reset_compiler_state();
    // The data image head is laid out before parsing because the parser places its bytes after it.
    lay_out_data_image_head(data_image);
    mode_flags.SOURCE_DIR = dir.string() + "/";
    parse_program("let g0 = 0;\nfn f0() {}\nimport \"lib/a.vk\";\nimport \"lib//b.vk\";\nfn f1() {}\n");
    const ProgramTables& pt = program_tables;
    std::vector<std::string> order;
    for (const FnRecord& f : pt.functions) order.push_back(f.name);
    // Imports are read depth-first where they appear: a imports b, b's import of a is skipped, and
    // b then reads c, so fc comes before fb, and fb before fa; main's later import of b is
    // skipped.
    EXPECT_EQ(order, (std::vector<std::string>{"f0", "fc", "fb", "fa", "f1"}));
    EXPECT_EQ(find_function(std::string_view("f0"))->file, 0);
    EXPECT_EQ(find_function(std::string_view("fa"))->file, 1);
    EXPECT_EQ(find_function(std::string_view("fb"))->file, 2);
    // File indexes are given when a file is first opened, a then b then c, not when it finishes.
    EXPECT_EQ(find_function(std::string_view("fc"))->file, 3);
    EXPECT_EQ(find_function(std::string_view("f1"))->file, 0);
    EXPECT_EQ(pt.GLOBAL_NAMES, (std::vector<std::string>{"g0", "ga", "gb"}));
    // gb is the third global, index 2, so its slot is (0x1000 + 2) × 1024.
    EXPECT_EQ(map_get(pt.GLOBAL_SLOT, "gb", int64_t(0)), (0x1000 + 2) * 1024);
    EXPECT_EQ(pt.IMPORTED_PATHS.keys.size(), 3u);  // each file read once
    // Paths are normalized, so ../lib/./a.vk and lib//b.vk match files already read, and keys[0]
    // is a, the first file imported.
    EXPECT_EQ(pt.IMPORTED_PATHS.keys[0], normalize_path(dir.string() + "/lib/a.vk"));
    EXPECT_EQ(pt.NEXT_FILE, 4);
    // After the imports the current file and SOURCE_DIR go back to the main source's values.
    EXPECT_EQ(pt.CURRENT_FILE, 0);
    EXPECT_EQ(mode_flags.SOURCE_DIR, dir.string() + "/");
    EXPECT_EQ(type_code("SA"), 2);
    std::filesystem::remove_all(dir);
}
