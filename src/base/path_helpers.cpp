/*
 * Byte-position string helpers and slash-separated path helpers. The substring forms clamp their
 * bounds into the text and, through check_cut, end the run rather than cut inside a UTF-8
 * character; the other helpers never end the run. dir_of hands its result to normalize_path, which
 * folds '.' and '..' purely on the text without touching the file system.
 */
#include "base/path_helpers.h"

#include <vector>

#include "base/host.h"

// A cut must not split a multi-byte character: the byte at a cut position is
// never a UTF-8 continuation byte.
static void check_cut(const std::string& text, size_t pos) {
    if (pos < text.size() && (uint8_t(text[pos]) & 0xC0) == 0x80) die(MSG_INVALID_UTF8);
}

bool starts_with(const std::string& text, const std::string& prefix) {
    return text.size() >= prefix.size() && text.compare(0, prefix.size(), prefix) == 0;
}

// A negative start counts as 0, and a start at or past the end gives an empty string, so only an
// in-range start is checked.
std::string substring_from(const std::string& text, int64_t start) {
    if (start < 0) start = 0;
    if (size_t(start) >= text.size()) return "";
    check_cut(text, size_t(start));
    return text.substr(size_t(start));
}

// Bounds are clamped to [0, size] and an empty or reversed range returns an empty string before
// any check; substring("abc", -2, 9) returns "abc", and an end equal to the size passes check_cut.
std::string substring(const std::string& text, int64_t start, int64_t end) {
    if (start < 0) start = 0;
    if (end > int64_t(text.size())) end = int64_t(text.size());
    if (end <= start) return "";
    check_cut(text, size_t(start));
    check_cut(text, size_t(end));
    return text.substr(size_t(start), size_t(end - start));
}

std::string path_basename(const std::string& path) {
    size_t cut = path.find_last_of("/\\");
    return cut == std::string::npos ? path : path.substr(cut + 1);
}

std::string strip_suffix(const std::string& text, const std::string& suffix) {
    if (text.size() < suffix.size()) return text;
    if (text.compare(text.size() - suffix.size(), suffix.size(), suffix) != 0) return text;
    return text.substr(0, text.size() - suffix.size());
}

// Drops trailing dot-separated groups whose last byte is a digit: "libfoo.so.1.2" becomes
// "libfoo.so.1", then "libfoo.so", which ends in a letter. A dot at position 0 stops it, so ".5"
// stays.
std::string strip_version_suffix(const std::string& name) {
    std::string current = name;
    for (;;) {
        if (current.empty()) return current;
        char last = current.back();
        if (last < '0' || last > '9') return current;
        size_t dot = current.rfind('.');
        if (dot == std::string::npos || dot == 0) return current;
        current.resize(dot);
    }
}

// Only '/' separates here, unlike path_basename; "a/b" gives "a/", "/x" gives "/" and a path
// without a slash gives an empty string.
std::string dir_of(const std::string& path) {
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) return "";
    return normalize_path(path.substr(0, slash + 1));
}

// Empty parts are dropped, so repeated slashes collapse.
std::string normalize_path(const std::string& path) {
    std::vector<std::string> parts;
    std::string part;
    for (size_t i = 0; i <= path.size(); i++) {
        if (i == path.size() || path[i] == '/') {
            if (!part.empty()) parts.push_back(part);
            part.clear();
        } else {
            part += path[i];
        }
    }
    std::vector<std::string> out;
    for (const std::string& p : parts) {
        if (p == "..") {
            // A '..' cancels the previous kept part but piles up when nothing or only '..'
            // precedes it, so "../../a" stays as is and "/.." stays "/..".
            if (!out.empty() && out.back() != "..") out.pop_back();
            else out.push_back(p);
        } else if (p != ".") {
            out.push_back(p);
        }
    }
    std::string result = (!path.empty() && path[0] == '/') ? "/" : "";
    for (size_t i = 0; i < out.size(); i++) {
        if (i > 0) result += '/';
        result += out[i];
    }
    // A trailing slash of the input is restored: "a/./b/" gives "a/b/", while "./" gives an empty
    // string and "/x/../" gives "/".
    if (!path.empty() && path.back() == '/' && !result.empty() && result != "/") result += '/';
    return result;
}
