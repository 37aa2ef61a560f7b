// Shared helpers of the checker unit tests: a fresh compiler state, and a
// source text taken through parsing, the item scan and the checker.
#pragma once
#include <string>

#include "../../support/fatal.h"
#include "../../support/compiler_state.h"

// Parses src as the main file and fills the tables the checker reads.
inline void parse_for_check(const std::string& src) {
    reset_compiler_state();
    mode_flags.CHECK_ONLY = 1;
    lay_out_data_image_head(data_image);
    parse_program(src);
    scan_items(program_tables.functions);
}

inline void check_source(const std::string& src) {
    parse_for_check(src);
    check_program();
}

// The message a failing check writes, and its exit status.
inline FatalResult check_failure(const std::string& src) {
    return capture_fatal([&] { check_source(src); });
}

inline int64_t effects_of(const std::string& fn) { return map_get(checker_state.FN_EFFECTS, fn, int64_t(-1)); }
