// What the chosen target offers, answered from the target flags alone.
#pragma once
#include <cstdint>

int64_t target_has_linux_syscalls();
int64_t target_macos64_or_not_windows();
int64_t target_has_files();
int64_t target_has_read_dir();
int64_t target_has_read_beneath();
int64_t target_has_threads();
int64_t target_has_mmio_window();
