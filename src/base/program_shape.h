// What the compile pipeline learns between parsing and checking: the Windows
// need-flags, the thread flags, the function labels and return tables, the
// program's shape (entry main or library), and the mmio gate.  The driver's
// pipeline fills it; the typing queries, the checker and code generation
// read it.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "base/name_map.h"

struct ProgramShape {
    // Windows need-flags (scan_windows_need_flags); NEED_NET is raised again for every target later.
    int64_t NEED_NET = 0;
    int64_t WIN_NEED_SOCKETS = 0;
    int64_t WIN_NEED_SIGNALS = 0;
    int64_t WIN_NEED_DNS_FILES = 0;
    // Thread start (register_thread_imports).
    int64_t THREADS_VIA_PTHREAD = 0;
    int64_t WIN_BEGINTHREADEX = 0;
    // macOS x86-64: data offset of the pthread-key word.
    int64_t MACOS_STATE_KEY_SLOT = 0;
    // Item scan (scan_items).
    NameMap<int64_t> FN_LABEL;            // non-extern functions -> Label
    NameMap<int64_t> FN_RETURNS_STRING;   // every function
    NameMap<int64_t> FN_RETURN_CODE;      // every function
    NameMap<int64_t> FN_RETURN_INDEX;     // every function -> position in FN_RETURN_TYPES
    std::vector<std::string> FN_RETURN_TYPES;
    NameMap<int64_t> FN_RETURNS_NOTHING;  // functions without a return type -> 1
    // Program shape (decide_program_shape): the label the entry routine calls.
    int64_t ENTRY_LABEL = -1;
    // mmio gate (gate_mmio_builtins).
    int64_t USES_MMIO = 0;
};

extern ProgramShape program_shape;
