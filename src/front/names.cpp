/*
 * Interns identifier and keyword texts into one open-addressing hash table, giving each distinct
 * text a small dense NameId. Slots hold id+1 so that 0 marks an empty slot, and collisions probe
 * linearly. The table doubles before it passes half full, so every probe run reaches an empty
 * slot. The constructor interns the predeclared names first, so their ids match their positions in
 * PRE_NAME_TEXTS.
 */
#include "front/front.h"

// Same order as PreName.
static const char* const PRE_NAME_TEXTS[PRE_NAME_COUNT] = {
    "", "fn", "let", "if", "else", "while", "for", "in", "return", "break",
    "continue", "struct", "resource", "enum", "const", "pub", "unsafe", "extern",
    "from", "import", "match", "parallel", "reduce", "ref", "spawn", "true",
    "false", "ptr", "List", "Map", "Result", "Option", "Buf", "u8", "u32",
    "i32", "u64", "buffer", "bytes", "string", "int", "_", "print", "Ok",
    "Err", "Some", "None", "task_mark", "task_pending", "task_join_last",
    "task_join_any", "task_any_ready", "join", "file", "bool", "f64", "rune",
    "Map[string,int]", "args", "clone", "die",
};

static uint32_t text_hash(std::string_view text) {
    uint32_t h = 2166136261u;
    for (char c : text) h = (h ^ uint8_t(c)) * 16777619u;
    return h;
}

static void grow(NameTable& t) {
    // Sizes stay powers of two, so masking with size-1 replaces a modulo. Every text is re-placed
    // using its stored hash, with no rehashing of the text.
    size_t size = t.slots.empty() ? 1024 : t.slots.size() * 2;
    t.slots.assign(size, 0);
    for (NameId id = 0; id < t.texts.size(); id++) {
        size_t i = t.hashes[id] & (size - 1);
        while (t.slots[i] != 0) i = (i + 1) & (size - 1);
        t.slots[i] = id + 1;
    }
}

static NameId lookup(const NameTable& t, std::string_view text, uint32_t h, size_t& slot) {
    size_t mask = t.slots.size() - 1;
    size_t i = h & mask;
    while (NameId s = t.slots[i]) {
        if (t.hashes[s - 1] == h && t.texts[s - 1] == text) {
            slot = i;
            return s - 1;
        }
        i = (i + 1) & mask;
    }
    slot = i;
    return NO_NAME;
}

static NameId intern_into(NameTable& t, std::string_view text) {
    // The load check runs before the lookup, so it also runs for a text already present.
    if ((t.texts.size() + 1) * 2 > t.slots.size()) grow(t);
    uint32_t h = text_hash(text);
    size_t slot = 0;
    NameId id = lookup(t, text, h, slot);
    if (id != NO_NAME) return id;
    id = NameId(t.texts.size());
    t.texts.emplace_back(text);
    t.hashes.push_back(h);
    t.slots[slot] = id + 1;
    return id;
}

NameTable::NameTable() {
    for (const char* text : PRE_NAME_TEXTS) intern_into(*this, text);
}

NameId intern(std::string_view text) { return intern_into(program_tables.names, text); }

NameId find_name(std::string_view text) {
    size_t slot = 0;
    return lookup(program_tables.names, text, text_hash(text), slot);
}
