/*
 * Tests that register_thread_imports adds the runtime symbols each target's threading needs to
 * import_registry, after the program's own externs, and that assign_import_slots then gives every
 * registered symbol one 8-byte slot at the end of the data image. Each scenario reparses a source
 * with parse_source and then sets the target flag it wants, so registry contents and flags from
 * the previous scenario do not carry over. The second test checks that require_runtime_import
 * treats a repeated symbol and library pair as one entry and stops the compiler when the same
 * symbol is asked for from another library.
 */
#include <gtest/gtest.h>

#include "test_support.h"

TEST(ImportRegistry, ThreadImportsAndSlots) {
    parse_source("extern fn f(x: int) -> int from \"libm.so.6\";\nfn w() {}\nfn main() { spawn w(); }\n");
    register_thread_imports(false);
    EXPECT_EQ(program_shape.THREADS_VIA_PTHREAD, 1);
    EXPECT_EQ(import_registry.symbols, (std::vector<std::string>{"f", "pthread_create", "pthread_detach"}));
    // libraries runs parallel to symbols with one entry per symbol, so the pthread library appears
    // once for each of its two symbols.
    EXPECT_EQ(import_registry.libraries, (std::vector<std::string>{"libm.so.6", "libpthread.so.0", "libpthread.so.0"}));
    // Slots follow registry order from an 8-aligned start: f at first, pthread_create at first +
    // 8, pthread_detach at first + 16, and the image grows by 3 × 8 = 24 bytes.
    pad_to_alignment(data_image.bytes, 8);
    int64_t first = int64_t(data_image.bytes.size());
    assign_import_slots(data_image.bytes);
    EXPECT_EQ(first % 8, 0);
    EXPECT_EQ(map_get(import_registry.slots, "f", int64_t(-1)), first);
    EXPECT_EQ(map_get(import_registry.slots, "pthread_create", int64_t(-1)), first + 8);
    EXPECT_EQ(map_get(import_registry.slots, "pthread_detach", int64_t(-1)), first + 16);
    EXPECT_EQ(int64_t(data_image.bytes.size()), first + 24);
    // Without the extern: static, no imports.
    parse_source("fn w() {}\nfn main() { spawn w(); }\n");
    // With a spawn but no extern the thread functions are not imported and THREADS_VIA_PTHREAD
    // stays 0.
    register_thread_imports(false);
    EXPECT_EQ(program_shape.THREADS_VIA_PTHREAD, 0);
    EXPECT_TRUE(import_registry.symbols.empty());
    // macOS x86-64 always imports the four libc functions; a parallel loop adds pthread.
    parse_source("fn main() {}\n");
    mode_flags.TARGET_MACOS_X64 = 1;
    // Passing true adds pthread_create and pthread_detach after the four libc functions, even
    // though this program has no extern and no spawn.
    register_thread_imports(true);
    EXPECT_EQ(import_registry.symbols,
              (std::vector<std::string>{"pthread_key_create", "pthread_getspecific", "pthread_setspecific",
                                        "clock_gettime", "pthread_create", "pthread_detach"}));
    // Windows: _beginthreadex only with externs and spawns.
    parse_source("fn w() {}\nfn main() { spawn w(); }\n");
    mode_flags.TARGET_WINDOWS = 1;
    // A spawn alone on Windows imports nothing.
    register_thread_imports(false);
    EXPECT_TRUE(import_registry.symbols.empty());
    parse_source("extern fn f() from \"k.dll\";\nfn w() {}\nfn main() { spawn w(); }\n");
    mode_flags.TARGET_WINDOWS = 1;
    register_thread_imports(false);
    EXPECT_EQ(program_shape.WIN_BEGINTHREADEX, 1);
    EXPECT_EQ(import_registry.symbols, (std::vector<std::string>{"f", "_beginthreadex"}));
    // macOS arm64 gets nothing from this step.
    parse_source("extern fn f() from \"libx.dylib\";\nfn w() {}\nfn main() { spawn w(); }\n");
    mode_flags.TARGET_MACOS_ARM64 = 1;
    register_thread_imports(false);
    EXPECT_EQ(import_registry.symbols, std::vector<std::string>{"f"});
}

TEST(ImportRegistry, RuntimeImportConflicts) {
    reset_compiler_state();
    require_runtime_import("pthread_create", "libpthread.so.0");
    // The second identical request adds nothing, so the count stays at 1.
    require_runtime_import("pthread_create", "libpthread.so.0");
    EXPECT_EQ(import_registry.symbols.size(), 1u);
    // The same symbol from a different library exits with code 1, and the message names both the
    // symbol and the new library.
    EXPECT_EXIT(require_runtime_import("pthread_create", "libc.so.6"), testing::ExitedWithCode(1),
                "veskc: internal: runtime import 'pthread_create' is required from 'libc.so.6'");
}
