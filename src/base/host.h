// Host services of veskc itself: how the compiler ends a run, reads its
// sources and writes its outputs.  Every fatal error goes through die().
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#ifdef VESK_FUZZ
struct VeskFatal {
    std::string message;
};
#endif

[[noreturn]] void die(const std::string& message);
std::string read_file(const std::string& path);
// Writes all bytes to path.  A regular file is replaced only once every byte
// is on disk, so a failed write never leaves a half-written output; an
// existing file keeps its mode, a new one gets 0755 (executable images) or
// 0644, less the umask.
void write_file(const std::string& path, const uint8_t* bytes, size_t length, bool executable = true);

inline constexpr const char* MSG_IO_ERROR = "veskc: I/O error or file too large\n";
inline constexpr const char* MSG_INDEX_OUT_OF_BOUNDS = "veskc: index out of bounds in List\n";
inline constexpr const char* MSG_INVALID_UTF8 = "veskc: invalid UTF-8 in bytes\n";
