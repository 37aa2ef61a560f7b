/*
 * Collects the external symbols the generated program imports, as two parallel lists of symbol and
 * library names kept at matching indices, and later gives each symbol an eight-byte slot in a data
 * buffer. Extern declarations append directly, while runtime needs go through
 * require_runtime_import, which skips repeats. register_thread_imports picks the threading imports
 * for the target, and assign_import_slots should run after every registration, since symbols added
 * afterwards get no slot.
 */
#include "front/front.h"

ImportRegistry import_registry;

void add_extern_import(const std::string& symbol, const std::string& library) {
    import_registry.symbols.push_back(symbol);
    import_registry.libraries.push_back(library);
}

void require_runtime_import(const std::string& symbol, const std::string& library) {
    ImportRegistry& r = import_registry;
    for (size_t i = 0; i < r.symbols.size(); i++) {
        if (r.symbols[i] != symbol) continue;
        // A repeat with the same library is a no-op; the same symbol from a different library
        // stops compilation.
        if (r.libraries[i] == library) return;
        die("veskc: internal: runtime import '" + symbol + "' is required from '" + library + "'");
    }
    add_extern_import(symbol, library);
}

void register_thread_imports(bool has_parallel_loop) {
    const ModeFlags& m = mode_flags;
    ProgramShape& ps = program_shape;
    bool spawns = !program_tables.SPAWNED_FNS.empty();
    // Both flags are cleared first, so each call decides them afresh from the target and program
    // shape.
    ps.THREADS_VIA_PTHREAD = 0;
    ps.WIN_BEGINTHREADEX = 0;
    // Outside Windows and macOS arm64, pthread is used only when the program already has imports
    // and spawns functions.
    if (!m.TARGET_WINDOWS && !m.TARGET_MACOS_ARM64 && !import_registry.symbols.empty() && spawns) {
        ps.THREADS_VIA_PTHREAD = 1;
        require_runtime_import("pthread_create", "libpthread.so.0");
        require_runtime_import("pthread_detach", "libpthread.so.0");
    }
    // macOS x64 always adds the thread-key and clock imports, and adds pthread when there are
    // spawns or a parallel loop.
    if (m.TARGET_MACOS_X64) {
        require_runtime_import("pthread_key_create", "libc.so.6");
        require_runtime_import("pthread_getspecific", "libc.so.6");
        require_runtime_import("pthread_setspecific", "libc.so.6");
        require_runtime_import("clock_gettime", "libc.so.6");
        if (spawns || has_parallel_loop) {
            ps.THREADS_VIA_PTHREAD = 1;
            require_runtime_import("pthread_create", "libpthread.so.0");
            require_runtime_import("pthread_detach", "libpthread.so.0");
        }
    }
    if (m.TARGET_WINDOWS && !import_registry.symbols.empty() && spawns) {
        ps.WIN_BEGINTHREADEX = 1;
        require_runtime_import("_beginthreadex", "ucrtbase.dll");
    }
}

void assign_import_slots(ByteBuf& data) {
    ImportRegistry& r = import_registry;
    for (size_t i = 0; i < r.symbols.size(); i++) {
        // Each slot's offset is the buffer size before its eight zero bytes are written; starting
        // at size 16, two symbols get offsets 16 and 24.
        map_set(r.slots, r.symbols[i], int64_t(data.size()));
        put_u64le(data, 0);
    }
}
