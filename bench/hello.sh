#!/bin/sh
# Prints the image size and the system-call count (strace, exec to exit) of
# hello world as veskc writes it, and the same figures for the C program
# linked statically.  Not a test: a figure to compare.
# Usage: bench/hello.sh [veskc]
set -eu
VESKC=${1:-build/src/veskc}
PROGRAMS=${VESK_BENCH_PROGRAMS:-/work/shared/bench/programs}
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
"$VESKC" "$PROGRAMS/hello.vk" "$WORK/hello"
size=$(wc -c < "$WORK/hello")
# Every traced call from execve to exit_group, both included.
count_calls() {
    strace -f -o "$WORK/trace" "$@" > /dev/null
    grep -cv '^[0-9]* *+++\|^[0-9]* *---' "$WORK/trace"
}
calls=$(count_calls "$WORK/hello")
echo "veskc hello: $size bytes, $calls system calls"
if command -v gcc > /dev/null; then
    gcc -O2 -static -o "$WORK/hello_c" "$PROGRAMS/hello.c" 2> /dev/null || exit 0
    size=$(wc -c < "$WORK/hello_c")
    calls=$(count_calls "$WORK/hello_c")
    echo "gcc -static hello: $size bytes, $calls system calls"
fi
