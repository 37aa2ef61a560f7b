/*
 * Creates generic Result and Option record instances on demand, named by their type arguments, and
 * reuses an already registered instance of the same name. Each instance is a tag word followed by
 * room for its largest payload.
 */
#include "types/types.h"

static StructRecord instance_record(const std::string& name, int64_t size) {
    StructRecord r;
    r.name = name;
    r.field_names = {"$tag"};
    r.field_types = {"int"};
    r.field_offsets = {0};
    r.field_elem_words = {1};
    r.size_words = size;
    return r;
}

std::string instantiate_result(const std::string& t, const std::string& e) {
    std::string name = "Result[" + t + "," + e + "]";
    if (map_has(record_tables.RECORD_NAMES, name)) return name;
    int64_t wt = check_enum_payload_type(t);
    int64_t we = check_enum_payload_type(e);
    int64_t largest = 1;
    if (we > largest) largest = we;
    if (wt > largest) largest = wt;
    // The size is one tag word plus the wider payload; e.g. payload widths 1 and 3 give 4 words.
    // The floor of 1 keeps at least one payload word.
    register_record(instance_record(name, 1 + largest));
    register_variants({"Ok", "Err"}, {0, 1, 2}, {t, e});
    return name;
}

std::string instantiate_option(const std::string& t) {
    std::string name = "Option[" + t + "]";
    if (map_has(record_tables.RECORD_NAMES, name)) return name;
    int64_t wt = check_enum_payload_type(t);
    register_record(instance_record(name, 1 + wt));
    register_variants({"Some", "None"}, {0, 1, 1}, {t});
    return name;
}
