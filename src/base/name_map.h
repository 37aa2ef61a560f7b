// The compiler's own name tables: Maps from a name to a value that keep their
// insertion order and hold at most NAME_MAP_LIMIT entries, like the Maps of
// the programs veskc produces.  One key more ends the run.
#pragma once
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/host.h"

inline constexpr size_t NAME_MAP_LIMIT = 8192;
inline constexpr const char* MSG_MAP_OVERFLOW = "veskc: Map overflow\n";

template <class V>
struct NameMap {
    std::vector<std::string> keys;
    std::vector<V> values;
    std::unordered_map<std::string, uint32_t> index;
};

template <class V>
V* map_find(NameMap<V>& m, const std::string& key) {
    auto it = m.index.find(key);
    return it == m.index.end() ? nullptr : &m.values[it->second];
}

template <class V>
const V* map_find(const NameMap<V>& m, const std::string& key) {
    auto it = m.index.find(key);
    return it == m.index.end() ? nullptr : &m.values[it->second];
}

template <class V>
bool map_has(const NameMap<V>& m, const std::string& key) {
    return m.index.count(key) != 0;
}

// Inserts or replaces; a new key beyond the limit ends the run.
template <class V>
void map_set(NameMap<V>& m, const std::string& key, V value) {
    auto it = m.index.find(key);
    if (it != m.index.end()) {
        m.values[it->second] = std::move(value);
        return;
    }
    if (m.keys.size() >= NAME_MAP_LIMIT) die(MSG_MAP_OVERFLOW);
    m.index.emplace(key, uint32_t(m.keys.size()));
    m.keys.push_back(key);
    m.values.push_back(std::move(value));
}

// The value of key, or fallback when the key is absent.
template <class V>
V map_get(const NameMap<V>& m, const std::string& key, V fallback) {
    const V* v = map_find(m, key);
    return v ? *v : fallback;
}
