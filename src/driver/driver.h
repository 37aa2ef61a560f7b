// The compiler driver, the top of veskc: the command line, the mode words and
// the compile pipeline with the phases that only it runs.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "base/base.h"
#include "front/front.h"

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

// The pipeline's own phases between parsing and checking; each fills its part
// of program_shape (base/program_shape.h).
void scan_windows_need_flags(const NodeList& nodes);
void scan_items(const std::vector<FnRecord>& functions);
void decide_program_shape(const std::vector<FnRecord>& functions, const std::string& output_path);
void gate_mmio_builtins(const NodeList& nodes);

// A call node whose name is no user or extern function.
bool is_builtin_call(const Node& node);
