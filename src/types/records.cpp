/*
 * Holds the registry of records and the variant layout of enums as parallel Lists indexed by
 * 1-based record index. register_record appends a record and maps its name to its 0-based
 * position. register_variants or register_no_variants then appends that record's entry to each
 * VARIANT_* base List, and its names, payload bounds and payload types to the shared flat Lists.
 * The two calls must therefore alternate, so that the indexes line up. The other functions read
 * these tables to resolve names, look up variants and payload types, and classify enums by what
 * their payloads hold.
 */
#include "base/base.h"
#include "types/types.h"

RecordTables record_tables;

// RECORD_NAMES holds the 0-based position, so the first registered record is index 1, and its
// TypeCode is 2.
int64_t struct_index(const std::string& name) {
    const int64_t* v = map_find(record_tables.RECORD_NAMES, name);
    if (!v) die("veskc: unknown struct '" + name + "'");
    return *v + 1;
}

const StructRecord& struct_by_index(int64_t i) {
    if (i < 1 || i > int64_t(record_tables.STRUCT_RECORDS.size())) die("veskc: invalid struct index");
    return record_tables.STRUCT_RECORDS[size_t(i - 1)];
}

int64_t struct_size_words(int64_t i) { return struct_by_index(i).size_words; }

int64_t is_resource_name(const std::string& name) { return map_has(record_tables.RESOURCE_NAMES, name) ? 1 : 0; }

// A TypeCode is index + 1, so code 2 is record 1; codes outside the record range or past the
// registered records give 0.
int64_t is_resource_code(int64_t code) {
    if (code < TC_FIRST_RECORD || code >= TC_BUF) return 0;
    int64_t i = code - 1;
    if (i < 1 || i > int64_t(record_tables.STRUCT_RECORDS.size())) return 0;
    return is_resource_name(record_tables.STRUCT_RECORDS[size_t(i - 1)].name);
}

// Gives 0 both for a record without variants and for an index with no variant entry.
int64_t variant_count(int64_t i) {
    if (i < 1 || i > int64_t(record_tables.VARIANT_COUNT.size())) return 0;
    return record_tables.VARIANT_COUNT[size_t(i - 1)];
}

// Matches enums whose name is longer than base + "[" and starts with it. Returns a 1-based index,
// or -1 when nothing matches, and ends the run when two match.
int64_t find_instance(const std::string& base) {
    std::string prefix = base + "[";
    int64_t found = -1;
    const RecordTables& rt = record_tables;
    for (size_t p = 0; p < rt.STRUCT_RECORDS.size(); p++) {
        const std::string& n = rt.STRUCT_RECORDS[p].name;
        if (rt.VARIANT_COUNT[p] > 0 && n.size() > prefix.size() && n.compare(0, prefix.size(), prefix) == 0) {
            if (found >= 0) die("veskc: ambiguous instantiation of '" + base + "'");
            found = int64_t(p) + 1;
        }
    }
    return found;
}

// A registered name must itself have variants; an unregistered name is tried as a base for
// find_instance.
int64_t enum_index(const std::string& name) {
    if (map_has(record_tables.RECORD_NAMES, name)) {
        int64_t i = struct_index(name);
        if (variant_count(i) == 0) die("veskc: '" + name + "' is not an enum");
        return i;
    }
    int64_t k = find_instance(name);
    if (k >= 0) return k;
    die("veskc: unknown enum '" + name + "'");
}

// Record i's variant names occupy VARIANT_NAMES[base, base + count); the result is the position
// within that range, or -1.
int64_t variant_index(int64_t i, const std::string& name) {
    int64_t count = variant_count(i);
    if (count == 0) return -1;
    int64_t base = record_tables.VARIANT_NAME_BASE[size_t(i - 1)];
    for (int64_t v = 0; v < count; v++)
        if (record_tables.VARIANT_NAMES[size_t(base + v)] == name) return v;
    return -1;
}

// Bounds are running offsets from the record's bound base, so variant v has bounds[v + 1] -
// bounds[v] payloads; e.g. bounds {0, 2, 2} give variant 0 two payloads and variant 1 none.
int64_t variant_payload_count(int64_t i, int64_t v) {
    const RecordTables& rt = record_tables;
    int64_t b = rt.VARIANT_BOUND_BASE[size_t(i - 1)];
    return rt.VARIANT_PAYLOAD_BOUNDS[size_t(b + v + 1)] - rt.VARIANT_PAYLOAD_BOUNDS[size_t(b + v)];
}

std::string variant_payload_type(int64_t i, int64_t v, int64_t k) {
    const RecordTables& rt = record_tables;
    // A variant without that payload has none: never read another variant's
    // payload or past the List.
    if (k < 0 || k >= variant_payload_count(i, v)) return "";
    int64_t b = rt.VARIANT_BOUND_BASE[size_t(i - 1)];
    // With type base 10 and bounds {0, 2, 2}, payload 1 of variant 0 is at 10 + 0 + 1 = 11.
    size_t at = size_t(rt.VARIANT_TYPE_BASE[size_t(i - 1)] + rt.VARIANT_PAYLOAD_BOUNDS[size_t(b + v)] + k);
    if (at >= rt.VARIANT_PAYLOAD_TYPES.size()) return "";
    return rt.VARIANT_PAYLOAD_TYPES[at];
}

// Returns the payload's size in words: 1 for scalars, width names and file, 2 for a List, and the
// record's size for a record. Buf, Map, bytes, floats and unknown names end the run.
int64_t check_enum_payload_type(const std::string& t) {
    if (t == "int" || t == "bool" || t == "string" || t == "rune") return 1;
    if (t == "file") return 1;
    if (is_list_type(t)) return 2;
    if (narrow_int_kind(t) > 0) return 1;
    bool refused = t == "Buf" || t == "Map" || t == "bytes" || t == "f64" || t == "f32";
    if (!refused && map_has(record_tables.RECORD_NAMES, t)) return struct_size_words(struct_index(t));
    die("veskc: enum payload type outside the subset: " + t);
}

int64_t variant_holds_resource(int64_t i, int64_t v) {
    int64_t n = variant_payload_count(i, v);
    for (int64_t k = 0; k < n; k++) {
        std::string t = variant_payload_type(i, v, k);
        // A file, a List or a name in RESOURCE_NAMES counts as a resource.
        if (t == "file" || is_list_type(t) || is_resource_name(t)) return 1;
    }
    return 0;
}

int64_t enum_holds_resource(int64_t i) {
    int64_t count = variant_count(i);
    for (int64_t v = 0; v < count; v++)
        if (variant_holds_resource(i, v)) return 1;
    return 0;
}

// Gives 1 only when no payload is a List, a resource, a record, Buf, Map or bytes; an enum without
// variants counts as flat.
int64_t enum_payloads_flat(int64_t i) {
    int64_t count = variant_count(i);
    for (int64_t v = 0; v < count; v++) {
        int64_t n = variant_payload_count(i, v);
        for (int64_t k = 0; k < n; k++) {
            std::string t = variant_payload_type(i, v, k);
            if (is_list_type(t) || is_resource_name(t) || map_has(record_tables.RECORD_NAMES, t) || t == "Buf" ||
                t == "Map" || t == "bytes")
                return 0;
        }
    }
    return 1;
}

void register_record(const StructRecord& record) {
    RecordTables& rt = record_tables;
    // Record codes must stay below the Buf code.
    if (int64_t(rt.STRUCT_RECORDS.size()) >= MAX_RECORDS) die("veskc: too many records");
    map_set(rt.RECORD_NAMES, record.name, int64_t(rt.STRUCT_RECORDS.size()));
    rt.STRUCT_RECORDS.push_back(record);
}

void register_variants(const std::vector<std::string>& names, const std::vector<int64_t>& bounds,
                       const std::vector<std::string>& types) {
    RecordTables& rt = record_tables;
    // Each call adds one entry to each of the four base Lists, for the most recently registered
    // record.
    rt.VARIANT_COUNT.push_back(int64_t(names.size()));
    rt.VARIANT_NAME_BASE.push_back(int64_t(rt.VARIANT_NAMES.size()));
    rt.VARIANT_BOUND_BASE.push_back(int64_t(rt.VARIANT_PAYLOAD_BOUNDS.size()));
    rt.VARIANT_TYPE_BASE.push_back(int64_t(rt.VARIANT_PAYLOAD_TYPES.size()));
    rt.VARIANT_NAMES.insert(rt.VARIANT_NAMES.end(), names.begin(), names.end());
    rt.VARIANT_PAYLOAD_BOUNDS.insert(rt.VARIANT_PAYLOAD_BOUNDS.end(), bounds.begin(), bounds.end());
    rt.VARIANT_PAYLOAD_TYPES.insert(rt.VARIANT_PAYLOAD_TYPES.end(), types.begin(), types.end());
}

void register_no_variants() { register_variants({}, {}, {}); }
