// What the compile pipeline learns between parsing and checking: the Windows
// need-flags, the thread flags, the function labels and return tables, the
// program's shape (entry main or library), and the mmio gate.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "driver/name_map.h"
#include "front/front.h"

struct ProgramShape {
    // Windows need-flags (phase 3); NEED_NET is raised again for every target later.
    int64_t NEED_NET = 0;
    int64_t WIN_NEED_SOCKETS = 0;
    int64_t WIN_NEED_SIGNALS = 0;
    int64_t WIN_NEED_DNS_FILES = 0;
    // Thread start (phase 7).
    int64_t THREADS_VIA_PTHREAD = 0;
    int64_t WIN_BEGINTHREADEX = 0;
    // macOS x86-64: data offset of the pthread-key word (phase 9).
    int64_t MACOS_STATE_KEY_SLOT = 0;
    // Item scan (phase 12).
    NameMap<int64_t> FN_LABEL;            // non-extern functions -> Label
    NameMap<int64_t> FN_RETURNS_STRING;   // every function
    NameMap<int64_t> FN_RETURN_CODE;      // every function
    NameMap<int64_t> FN_RETURN_INDEX;     // every function -> position in FN_RETURN_TYPES
    std::vector<std::string> FN_RETURN_TYPES;
    NameMap<int64_t> FN_RETURNS_NOTHING;  // functions without a return type -> 1
    // Program shape (phase 13): the label the entry routine calls.
    int64_t ENTRY_LABEL = -1;
    // mmio gate (phase 15).
    int64_t USES_MMIO = 0;
};

extern ProgramShape program_shape;

// The phases of this file, each run once by compile_program.
void scan_windows_need_flags(const NodeList& nodes);            // phase 3
void scan_items(const std::vector<FnRecord>& functions);         // phase 12
void decide_program_shape(const std::vector<FnRecord>& functions, const std::string& output_path);  // phase 13
void gate_mmio_builtins(const NodeList& nodes);                  // phase 15

// A call node whose name is no user or extern function.
bool is_builtin_call(const Node& node);
