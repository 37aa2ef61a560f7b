// The settings that the command line fixes for the whole run.  The driver
// parses the words; every phase below it only reads them (the program-shape
// decision may still turn a program into a shared library).
#pragma once
#include <cstdint>
#include <string>

inline constexpr const char* DEFAULT_ABI_TAG = "vesk-abi-1";

// Flags hold 0 or 1 and are only ever set; IMAGE_BASE takes the value of the
// last word that sets it.
struct ModeFlags {
    int64_t MODE_LIR = 0;
    int64_t MODE_NO_IDIOMS = 0;
    int64_t MODE_OPT = 0;
    int64_t TARGET_BARE = 0;
    int64_t TARGET_WINDOWS = 0;
    int64_t TARGET_WINDOWS_GUI = 0;
    int64_t TARGET_MACOS_ARM64 = 0;
    int64_t TARGET_MACOS_X64 = 0;
    int64_t OUTPUT_SHARED = 0;
    int64_t OUTPUT_SHARED_WINDOWS = 0;
    uint64_t IMAGE_BASE = 0x400000;
    std::string LIB_NAME;
    std::string ABI_TAG = DEFAULT_ABI_TAG;
    std::string ICON_PATH;
    int64_t CHECK_ONLY = 0;
    std::string SHARED_OUTPUT_NAME;
    std::string SOURCE_DIR;
};

extern ModeFlags mode_flags;
