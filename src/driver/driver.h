// The compiler driver: command line, mode words and the compile pipeline.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "driver/host.h"
#include "driver/name_map.h"
#include "driver/path_helpers.h"

inline constexpr const char* DEFAULT_ABI_TAG = "vesk-abi-1";

// The settings that the command line fixes for the whole run.  Flags hold 0
// or 1 and are only ever set; IMAGE_BASE takes the value of the last word
// that sets it.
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

inline constexpr const char* USAGE_TEXT =
    "usage: veskc <input.vk> <output> [lir] [no-idioms] [opt] [shared] [shared-macos-arm64] "
    "[shared-windows] [lib=NAME@X.Y.Z] [abi=TAG] [icon=FILE.ico] | veskc --boot <image> | "
    "veskc --check <input.vk> | veskc --lib-info <image> [out] | veskc --lib-check <image> "
    "[library...|@list]";

// Runs one command line (the arguments after the program name); returns the
// exit status 0, or ends the process through die().
int veskc_main(const std::vector<std::string>& args);

// Applies one mode word of the compile form to mode_flags.
void apply_mode_word(const std::string& word);

// Ends the run when the words name two target families, or bare together
// with shared-library output.
void check_target_words();

// The compile pipeline: every phase once, in order.  Writes nothing to
// output_path unless the whole pipeline succeeds.
int compile_program(const std::string& source, const std::string& output_path);
