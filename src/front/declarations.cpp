/*
 * Parses the three record declarations into StructRecords whose layouts are counted in words.
 * parse_struct_decl lays the fields out in order, giving each one an offset, a stored type text
 * and an element word count, and it leaves registration to its caller. parse_enum_decl builds a
 * one-field record holding the tag and registers that record and its variants itself. Both refuse
 * a name already in RECORD_NAMES, so the check sees only records registered before this
 * declaration is read.
 */
#include "base/base.h"
#include "front/front.h"
#include "types/types.h"

// struct-decl = ( "struct" | "resource" ) word "{" { word ":" declared-type [ "[" type-name "]" ] ";" } "}" [ ";" ]
StructRecord parse_struct_decl(Parser& p, int64_t resource) {
    expect_word(p, resource ? NAME_RESOURCE : NAME_STRUCT);
    StructRecord rec;
    rec.name = name_text(expect_identifier(p));
    // A second declaration of a record name would silently retarget every
    // later use of the name, so it is refused like a second enum.
    if (map_has(record_tables.RECORD_NAMES, rec.name)) die("veskc: duplicate type name '" + rec.name + "'");
    expect_symbol(p, '{');
    // offset counts words. For example { a: int; l: List[int]; b: bool; } gives offsets 0, 1 and 3
    // and size_words 4, because a List field takes two words.
    int64_t offset = 0;
    while (!at_symbol(p, '}')) {
        rec.field_names.push_back(name_text(expect_identifier(p)));
        expect_symbol(p, ':');
        std::string type = name_text(parse_declared_type(p));
        // size is the field's words inside the record. elem_words is the words of one element the
        // field refers to, such as a List element or a resource body, and it is 1 for plain
        // values.
        int64_t size = 1, elem_words = 1;
        if (type == "List") {
            expect_symbol(p, '[');
            std::string e = name_text(parse_type_name(p));
            expect_symbol(p, ']');
            if (is_resource_name(e)) die("veskc: a List of user resources is not supported yet");
            type = "List[" + e + "]";
            size = 2;
            // List elements other than int, string and f64 are records. So List[P] with a
            // three-word P has elem_words 3, while the field itself stays two words.
            if (e != "int" && e != "string" && e != "f64") elem_words = struct_size_words(struct_index(e));
        } else if (type == "Buf" || type == "Map") {
            die("veskc: field '" + type + "' in struct still outside the subset");
        } else if (type == "file") {
            if (!resource) die("veskc: a file field requires a resource declaration");
            // A file field keeps its one word and reports no element words.
            elem_words = 0;
        } else if (is_resource_name(type)) {
            // A resource field is embedded whole, so a four-word resource takes four words here
            // and also reports 4 as elem_words.
            size = elem_words = struct_size_words(struct_index(type));
        } else if (is_array_type(type)) {
            std::string t = array_elem_type(type);
            if (!(narrow_int_kind(t) > 0 || t == "int")) die("veskc: field array element type not supported");
            // An array field is stored inline, taking its length times the words of one element;
            // for example int[4] takes 4 words.
            size = array_len(type) * type_size_words(t);
        } else if (type == "f64") {
            die(std::string("veskc: an f64 struct field is not supported yet ") +
                "(fail-closed); keep it in a local or a List[f64]");
        } else if (narrow_int_kind(type) != 0 || type == "int" || type == "string" || type == "bool") {
            size = 1;
        } else {
            // Any other type text is taken as a record name, and that record is embedded by value.
            size = struct_size_words(struct_index(type));
        }
        rec.field_types.push_back(type);
        rec.field_offsets.push_back(offset);
        rec.field_elem_words.push_back(elem_words);
        offset += size;
        expect_symbol(p, ';');
    }
    // The loop ended on "}", so this consumes it without checking again.
    p.pos += 1;  // "}"
    if (at_symbol(p, ';')) p.pos += 1;
    rec.size_words = offset;
    return rec;
}

// enum-decl = "enum" word "{" { word [ "(" [ generic-type { "," generic-type } ] ")" ] [ ";" | "," ] } "}" [ ";" ]
StructRecord parse_enum_decl(Parser& p) {
    expect_word(p, NAME_ENUM);
    std::string name = name_text(expect_identifier(p));
    if (map_has(record_tables.RECORD_NAMES, name)) die("veskc: duplicate type name '" + name + "'");
    expect_symbol(p, '{');
    // size starts at one word for the tag and ends as 1 plus the payload words of the largest
    // variant.
    int64_t size = 1;
    std::vector<std::string> names, types;
    std::vector<int64_t> bounds;
    while (!at_symbol(p, '}')) {
        names.push_back(name_text(expect_identifier(p)));
        // bounds[i] is where variant i's payload types begin in the flat types list. The sentinel
        // pushed after the loop closes the last range, so variant i owns types[bounds[i] ..
        // bounds[i+1]). For example { A(int), B(int, string), C } gives bounds 0, 1, 3, 3.
        bounds.push_back(int64_t(types.size()));
        int64_t words = 0;
        if (at_symbol(p, '(')) {
            p.pos += 1;
            if (!at_symbol(p, ')')) {
                while (true) {
                    std::string t = name_text(parse_generic_type(p));
                    types.push_back(t);
                    words += check_enum_payload_type(t);
                    if (!at_symbol(p, ',')) break;
                    p.pos += 1;
                }
            }
            expect_symbol(p, ')');
        }
        if (words + 1 > size) size = words + 1;
        // A separator after a variant is optional and may be either ';' or ','.
        if (at_symbol(p, ';') || at_symbol(p, ',')) p.pos += 1;
    }
    p.pos += 1;  // "}"
    if (at_symbol(p, ';')) p.pos += 1;
    bounds.push_back(int64_t(types.size()));
    StructRecord rec;
    rec.name = name;
    // Only the tag is a named field, at word 0. The payload space is counted only in size_words.
    rec.field_names = {"$tag"};
    rec.field_types = {"int"};
    rec.field_offsets = {0};
    rec.field_elem_words = {1};
    rec.size_words = size;
    register_record(rec);
    register_variants(names, bounds, types);
    return rec;
}
