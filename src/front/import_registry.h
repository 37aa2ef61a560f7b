// The dynamic imports the output must bind: (symbol, library) pairs in
// registration order, one library per symbol, and each symbol's slot.  The
// parser enters every extern declaration; the pipeline adds the runtime's
// own thread and clock imports and then gives every entry its slot.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "base/base.h"

struct ImportRegistry {
    std::vector<std::string> symbols;
    std::vector<std::string> libraries;  // parallel to symbols
    NameMap<int64_t> slots;              // symbol -> data-image offset (Windows: IAT slot)
};

extern ImportRegistry import_registry;

// The parser's entry for one extern declaration (no duplicate test).
void add_extern_import(const std::string& symbol, const std::string& library);
// A runtime import: a repeated pair is ignored, the symbol from another
// library ends the run.
void require_runtime_import(const std::string& symbol, const std::string& library);
// The thread and clock imports the target needs; sets
// THREADS_VIA_PTHREAD and WIN_BEGINTHREADEX.
void register_thread_imports(bool has_parallel_loop);
// Once the data image is 8-aligned: one 8-byte data slot per entry in
// registration order.  Windows slots come from the Windows import table
// instead.
void assign_import_slots(ByteBuf& data);
