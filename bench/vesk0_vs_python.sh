#!/bin/bash
# Times vesk0 against CPython on the programs of bench/programs (each NAME.vk
# has its Python twin NAME.py and the expected output NAME.expected) and
# prints, per program, the median wall time of each, their ratio
# vesk0 / python3, the peak resident set size of each, and the geometric mean
# of the ratios.  Every run's output must equal the expected text (trailing
# newlines aside: vesk0's print adds none); a wrong output or a failed run
# ends the script with status 1.
#
# Usage: bench/vesk0_vs_python.sh [path/to/vesk0]
#   RUNS=N      timed runs of each program and interpreter (default 5)
#   ONLY="a b"  only these programs
#   PYTHON=...  the interpreter to compare with (default: the real binary
#               behind python3, so that a launcher script in front of it,
#               as version managers install, adds nothing to its times)
# Build vesk0 without sanitizers for figures that mean anything:
#   cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release && cmake --build build
set -eu
here=$(cd "$(dirname "$0")" && pwd)
VESK0=${1:-build/src/interp/vesk0}
RUNS=${RUNS:-5}
PROGRAMS=${ONLY:-"fib sieve matmul strings wordcount structs sort collatz"}
PY=${PYTHON:-$(python3 -c 'import sys; print(sys.executable)')}
TIME=/usr/bin/time
[ -x "$VESK0" ] || { echo "vesk0 not found: $VESK0" >&2; exit 1; }
[ -x "$TIME" ] || { echo "GNU time is needed at $TIME (apt-get install time)" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

. "$here/bench_runs.sh"

echo "# vesk0: $VESK0"
echo "# python3: $PY ($("$PY" -c 'import platform; print(platform.python_version())'))"
echo "# runs per program and interpreter: $RUNS (median wall time; peak RSS the largest of the runs)"
printf '%-10s %10s %10s %8s %10s %10s\n' program vesk0_s python_s ratio vesk0_kb python_kb
status=0
ratios=""
for p in $PROGRAMS; do
    vk="$here/programs/$p.vk" py="$here/programs/$p.py" exp="$here/programs/$p.expected"
    : >"$work/vt"; : >"$work/pt"; : >"$work/vr"; : >"$work/pr"
    ok=1
    for _ in $(seq "$RUNS"); do
        # Alternate the two so that a change in the machine's load reaches both.
        if r=$(run_once "$p vesk0" "$exp" "$VESK0" "$vk"); then
            echo "${r% *}" >>"$work/vt"; echo "${r#* }" >>"$work/vr"
        else ok=0; break; fi
        if r=$(run_once "$p python3" "$exp" "$PY" "$py"); then
            echo "${r% *}" >>"$work/pt"; echo "${r#* }" >>"$work/pr"
        else ok=0; break; fi
    done
    if [ "$ok" -ne 1 ]; then
        printf '%-10s %10s\n' "$p" failed
        status=1
        continue
    fi
    vt=$(median <"$work/vt") pt=$(median <"$work/pt")
    vr=$(sort -n "$work/vr" | tail -n 1) pr=$(sort -n "$work/pr" | tail -n 1)
    ratio=$(awk -v a="$vt" -v b="$pt" 'BEGIN { printf "%.2f", a / b }')
    ratios="$ratios $ratio"
    printf '%-10s %10.3f %10.3f %8s %10s %10s\n' "$p" "$vt" "$pt" "$ratio" "$vr" "$pr"
done
if [ -n "$ratios" ]; then
    echo "$ratios" | awk '{ s = 0; for (i = 1; i <= NF; i++) s += log($i); printf "%-10s %10s %10s %8.2f\n", "geomean", "", "", exp(s / NF) }'
fi
exit "$status"
