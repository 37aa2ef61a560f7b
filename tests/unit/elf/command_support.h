// Running real tools on written images: a shell command's standard output,
// standard error and exit status, and the text helpers that read their
// reports.
#pragma once
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <vector>

struct CommandResult {
    std::string out;
    std::string err;
    int status = -1;
};

inline std::string read_whole(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

inline void write_whole(const std::string& path, const std::string& bytes) {
    std::ofstream f(path, std::ios::binary);
    f << bytes;
}

// Standard error goes through a file in scratch.
inline CommandResult run_command(const std::string& command, const std::string& scratch) {
    std::string err_path = scratch + "/stderr.txt";
    CommandResult r;
    FILE* p = popen((command + " 2>" + err_path).c_str(), "r");
    if (!p) return r;
    char chunk[4096];
    size_t n;
    while ((n = fread(chunk, 1, sizeof chunk, p)) > 0) r.out.append(chunk, n);
    int status = pclose(p);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.err = read_whole(err_path);
    return r;
}

inline std::vector<std::string> split_words(const std::string& line) {
    std::istringstream s(line);
    std::vector<std::string> words;
    std::string w;
    while (s >> w) words.push_back(w);
    return words;
}

inline std::vector<std::string> split_lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream s(text);
    std::string line;
    while (std::getline(s, line)) lines.push_back(line);
    return lines;
}

inline uint64_t hex_value(const std::string& text) { return std::stoull(text, nullptr, 16); }
