#!/bin/bash
# Times the images of `veskc ... opt` against gcc -O2, and those of plain
# `veskc` against gcc -O0, on the benchmark programs (each NAME.vk has its C
# twin NAME.c and the expected output NAME.expected).  Per program it prints
# the median wall time of each of the four images and the two ratios
# veskc-opt / gcc-O2 and veskc / gcc-O0 (above 1: slower than gcc), then the
# geometric mean of each ratio.  A program that veskc does not compile yet is
# listed with veskc's message and left out of the means; a wrong output or a
# failed run ends the script with status 1.
#
# Usage: bench/opt_vs_gcc.sh [path/to/veskc]
#   RUNS=N        timed runs of each image (default 5)
#   ONLY="a b"    only these programs
#   PROGRAMS_DIR  where the programs are (default /work/shared/bench/programs)
#   CC=...        the C compiler (default gcc)
# Build veskc without sanitizers for figures that mean anything:
#   cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release && cmake --build build
set -eu
here=$(cd "$(dirname "$0")" && pwd)
VESKC=${1:-build/src/veskc}
RUNS=${RUNS:-5}
DIR=${PROGRAMS_DIR:-/work/shared/bench/programs}
CC=${CC:-gcc}
[ -x "$VESKC" ] || { echo "veskc not found: $VESKC" >&2; exit 1; }
[ -d "$DIR" ] || { echo "no programs directory: $DIR" >&2; exit 1; }
command -v "$CC" >/dev/null || { echo "C compiler not found: $CC" >&2; exit 1; }
TIME=/usr/bin/time
[ -x "$TIME" ] || { echo "GNU time is needed at $TIME (apt-get install time)" >&2; exit 1; }
# hello measures start-up, not code: it is left out.
PROGRAMS=${ONLY:-$(cd "$DIR" && for f in *.vk; do p=${f%.vk}; [ "$p" != hello ] && [ -f "$p.c" ] && [ -f "$p.expected" ] && echo "$p"; done)}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

. "$here/bench_runs.sh"
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
geomean() { awk '{ s += log($1); n++ } END { if (n) printf "%.2f", exp(s / n); else print "-" }'; }

VARIANTS="veskc-opt gcc-O2 veskc gcc-O0"
echo "# veskc: $VESKC"
echo "# cc: $CC ($("$CC" -dumpversion))"
echo "# programs: $DIR; runs per image: $RUNS (median wall time)"
printf '%-10s %10s %10s %10s %10s %16s %16s\n' program $VARIANTS veskc-opt/gcc-O2 veskc/gcc-O0
status=0
: >"$work/r_opt"
: >"$work/r_plain"
for p in $PROGRAMS; do
    vk="$DIR/$p.vk" c="$DIR/$p.c" exp="$DIR/$p.expected"
    if ! "$VESKC" "$vk" "$work/$p.veskc" >"$work/build" 2>&1 || ! "$VESKC" "$vk" "$work/$p.veskc-opt" opt >"$work/build" 2>&1; then
        printf '%-10s %s\n' "$p" "not compiled: $(head -c 120 "$work/build")"
        continue
    fi
    "$CC" -O2 -o "$work/$p.gcc-O2" "$c"
    "$CC" -O0 -o "$work/$p.gcc-O0" "$c"
    ok=1
    for v in $VARIANTS; do : >"$work/t.$v"; done
    for _ in $(seq "$RUNS"); do
        # Each round runs every image once, so a change in the machine's load
        # reaches all four.
        for v in $VARIANTS; do
            if r=$(run_once "$p $v" "$exp" "$work/$p.$v"); then echo "${r% *}" >>"$work/t.$v"; else ok=0; break 2; fi
        done
    done
    if [ "$ok" -ne 1 ]; then
        printf '%-10s %10s\n' "$p" failed
        status=1
        continue
    fi
    declare -A med=()
    for v in $VARIANTS; do med[$v]=$(median <"$work/t.$v"); done
    ro=$(ratio "${med[veskc-opt]}" "${med[gcc-O2]}")
    rp=$(ratio "${med[veskc]}" "${med[gcc-O0]}")
    echo "$ro" >>"$work/r_opt"
    echo "$rp" >>"$work/r_plain"
    printf '%-10s %10.3f %10.3f %10.3f %10.3f %16s %16s\n' "$p" "${med[veskc-opt]}" "${med[gcc-O2]}" "${med[veskc]}" \
        "${med[gcc-O0]}" "$ro" "$rp"
done
printf '%-10s %10s %10s %10s %10s %16s %16s\n' geomean "" "" "" "" "$(geomean <"$work/r_opt")" "$(geomean <"$work/r_plain")"
exit "$status"
