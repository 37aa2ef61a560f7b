/*
 * Splits a library list file into one entry per line, dropping a trailing carriage return and
 * skipping blank lines. Any line that is not valid UTF-8 ends the run.
 */
#include "base/base.h"
#include "libtools/libtools.h"

std::vector<std::string> read_library_list(const std::string& path) {
    std::string text = read_file(path);
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!is_valid_utf8(line)) die(MSG_INVALID_UTF8);
        if (!line.empty()) lines.push_back(line);
        start = end + 1;
    }
    return lines;
}
