#!/bin/sh
# Generates a large program of the constructs code generation covers (about
# 100,000 lines with the default 4000 functions) and its C twin, then prints
# the lines per second of a full `veskc p.vk out` and of `tcc -c` on the
# twin (median of 5 runs each), their ratio, and veskc's peak RSS per source
# byte.  Not a test: the figures depend on the machine.
# Usage: bench/compile_throughput.sh [veskc] [functions]
set -eu
VESKC=${1:-build/src/veskc}
FUNCS=${2:-4000}
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT

awk -v n="$FUNCS" 'BEGIN {
    print "let total = 0;"
    for (i = 0; i < n; i++) {
        print "fn work" i "(a: int, b: int, s: string) -> int {"
        print "    let sum = 0;"
        print "    let k = 0;"
        print "    while k < a {"
        print "        if k % 2 == 0 { sum = sum + k; } else { sum = sum - 1; }"
        print "        k = k + 1;"
        print "    }"
        print "    let t = s + \"!\";"
        print "    if len(t) > 3 && byte_at(t, 0) == 103 {"
        print "        sum = sum + len(t);"
        print "    }"
        print "    let flag = sum > 3 && a < b;"
        print "    if !flag { print(t); }"
        print "    let w: u8 = 200;"
        print "    while sum > 100 { sum = sum / 2; }"
        print "    if sum == 1 || sum == 7 || sum == 9 {"
        print "        sum = sum * 3 + w;"
        print "    } else {"
        print "        sum = sum - (a << 2) + (b >> 1);"
        print "    }"
        print "    total = total + 1;"
        if (i > 0) print "    sum = sum + work" (i - 1) "(a - 1, b, s);"
        else print "    sum = sum + len(t);"
        print "    return sum + a * b;"
        print "}"
        print ""
    }
    print "fn main() -> int {"
    print "    return work" (n - 1) "(3, 4, \"go\") % 256;"
    print "}"
}' > "$WORK/p.vk"

awk -v n="$FUNCS" 'BEGIN {
    print "#include <stdio.h>"
    print "#include <string.h>"
    print "#include <stdlib.h>"
    print "static long total = 0;"
    print "static char *cat(const char *a, const char *b) { size_t x = strlen(a), y = strlen(b); char *r = malloc(x + y + 1); memcpy(r, a, x); memcpy(r + x, b, y + 1); return r; }"
    for (i = 0; i < n; i++) {
        if (i > 0) print "long work" (i - 1) "(long a, long b, const char *s);"
        print "long work" i "(long a, long b, const char *s) {"
        print "    long sum = 0;"
        print "    long k = 0;"
        print "    while (k < a) {"
        print "        if (k % 2 == 0) { sum = sum + k; } else { sum = sum - 1; }"
        print "        k = k + 1;"
        print "    }"
        print "    char *t = cat(s, \"!\");"
        print "    if (strlen(t) > 3 && t[0] == 103) {"
        print "        sum = sum + (long)strlen(t);"
        print "    }"
        print "    int flag = sum > 3 && a < b;"
        print "    if (!flag) { puts(t); }"
        print "    unsigned char w = 200;"
        print "    while (sum > 100) { sum = sum / 2; }"
        print "    if (sum == 1 || sum == 7 || sum == 9) {"
        print "        sum = sum * 3 + w;"
        print "    } else {"
        print "        sum = sum - (a << 2) + (b >> 1);"
        print "    }"
        print "    total = total + 1;"
        if (i > 0) print "    sum = sum + work" (i - 1) "(a - 1, b, s);"
        else print "    sum = sum + (long)strlen(t);"
        print "    return sum + a * b;"
        print "}"
        print ""
    }
    print "int main(void) { return (int)(work" (n - 1) "(3, 4, \"go\") % 256); }"
}' > "$WORK/p.c"

PY=$(python3 -c 'import sys; print(sys.executable)' 2>/dev/null || echo python3)
"$PY" - "$VESKC" "$WORK" <<'PYEOF'
import os, resource, statistics, subprocess, sys, time
veskc, work = sys.argv[1], sys.argv[2]
src = os.path.join(work, "p.vk")
csrc = os.path.join(work, "p.c")
lines = sum(1 for _ in open(src))
clines = sum(1 for _ in open(csrc))
size = os.path.getsize(src)

def median_seconds(cmd):
    runs = []
    for _ in range(5):
        t = time.perf_counter()
        subprocess.run(cmd, check=True, stdout=subprocess.DEVNULL)
        runs.append(time.perf_counter() - t)
    return statistics.median(runs)

v = median_seconds([veskc, src, os.path.join(work, "p")])
k = median_seconds([veskc, "--check", src])
peak = 0
pid = os.fork()
if pid == 0:
    os.execv(veskc, [veskc, src, os.path.join(work, "p2")])
_, status, usage = os.wait4(pid, 0)
peak = usage.ru_maxrss * 1024
print(f"veskc full compile: {lines} lines in {v:.3f} s = {lines / v:,.0f} lines/s")
print(f"veskc --check of the same program: {k:.3f} s = {lines / k:,.0f} lines/s")
print(f"veskc peak RSS: {peak / size:.2f} bytes per source byte ({peak / 1e6:.1f} MB for {size / 1e6:.2f} MB)")
try:
    c = median_seconds(["tcc", "-c", csrc, "-o", os.path.join(work, "p.o")])
    print(f"tcc -c of the C twin: {clines} lines in {c:.3f} s = {clines / c:,.0f} lines/s")
    print(f"ratio veskc / tcc (lines per second): {(lines / v) / (clines / c):.2f}")
except FileNotFoundError:
    print("tcc not installed")
PYEOF
status=0
"$WORK/p" > /dev/null || status=$?
echo "the compiled program ran with exit status $status"
