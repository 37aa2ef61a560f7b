// Byte-wise string and path helpers shared by the command line, import
// resolution, image assembly and library naming.  All are pure.
#pragma once
#include <cstdint>
#include <string>

bool starts_with(const std::string& text, const std::string& prefix);
std::string substring_from(const std::string& text, int64_t start);
std::string substring(const std::string& text, int64_t start, int64_t end);
std::string path_basename(const std::string& path);
std::string strip_suffix(const std::string& text, const std::string& suffix);
std::string strip_version_suffix(const std::string& name);
std::string dir_of(const std::string& path);
std::string normalize_path(const std::string& path);
