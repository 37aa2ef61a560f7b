#include "base/base.h"


namespace {
int64_t flag(int64_t f) { return f == 1 ? 1 : 0; }
}  // namespace

int64_t target_has_linux_syscalls() {
    return (flag(mode_flags.TARGET_BARE) || flag(mode_flags.TARGET_WINDOWS)) ? 0 : 1;
}

int64_t target_macos64_or_not_windows() {
    if (flag(mode_flags.TARGET_MACOS_X64)) return 1;
    return 1 - flag(mode_flags.TARGET_WINDOWS);
}

// Files, directory reading, reading beneath a directory and threads exist on
// every target of this build.
int64_t target_has_files() { return 1; }
int64_t target_has_read_dir() { return 1; }
int64_t target_has_read_beneath() { return 1; }
int64_t target_has_threads() { return 1; }

int64_t target_has_mmio_window() {
    if (flag(mode_flags.TARGET_MACOS_X64)) return 0;
    return 1 - flag(mode_flags.TARGET_WINDOWS);
}
