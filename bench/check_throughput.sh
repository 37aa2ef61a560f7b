#!/usr/bin/env bash
# veskc --check beside tcc -c on the same program: gen_scaled.py writes an
# N-line Vesk program and its C twin with the same line structure, code on
# every line at every size (functions grow past the function cap instead of
# the file filling up with comments, which tcc skips for free); each tool
# runs RUNS times and the median wall time, the lines per second, the ratio
# and the peak RSS (GNU time) are printed.  Not a test: the figures depend on
# the machine.
#
# usage: bench/check_throughput.sh [veskc] [sizes] [runs]
#   veskc  default build/src/veskc
#   sizes  line counts, default "10000 100000 1000000"
#   runs   default 5
# GEN_BIG (default gen_scaled.py beside this script) names the generator.
set -euo pipefail
VESKC=${1:-build/src/veskc}
SIZES=${2:-"10000 100000 1000000"}
RUNS=${3:-5}
GEN_BIG=${GEN_BIG:-$(dirname "$0")/gen_scaled.py}
PY=$(python3 -c 'import sys;print(sys.executable)')
TIME=/usr/bin/time
[ -x "$TIME" ] || { echo "needs GNU time (apt-get install time)" >&2; exit 1; }
[ -x "$VESKC" ] || { echo "no veskc at $VESKC" >&2; exit 1; }
TCC=$(command -v tcc || true)
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT

# Prints "median_seconds max_rss_kb" of RUNS runs of the command: wall time
# from bash's clock (GNU time's own is in hundredths), peak RSS from GNU time.
measure() {
    local i t0 t1
    for ((i = 0; i < RUNS; i++)); do
        t0=$EPOCHREALTIME
        "$TIME" -f "%M" -o "$WORK/t" "$@" >/dev/null 2>"$WORK/err" || { cat "$WORK/err" >&2; return 1; }
        t1=$EPOCHREALTIME
        echo "$(awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.4f", b - a }') $(cat "$WORK/t")"
    done | sort -n | awk '{ t[NR] = $1; if ($2 > m) m = $2 } END { printf "%s %d\n", t[int((NR + 1) / 2)], m }'
}

printf "%-9s %-6s %10s %12s %10s %12s\n" lines tool seconds lines/s rss_kb bytes/byte
for n in $SIZES; do
    "$PY" "$GEN_BIG" "$n" "$WORK" >/dev/null
    vk="$WORK/big_$n.vk"
    bytes=$(stat -c %s "$vk")
    read -r vs vm < <(measure "$VESKC" --check "$vk")
    vrate=$(awk -v n="$n" -v s="$vs" 'BEGIN { printf "%.0f", n / (s > 0 ? s : 0.001) }')
    printf "%-9s %-6s %10s %12s %10s %12.1f\n" "$n" veskc "$vs" "$vrate" "$vm" "$(awk -v m="$vm" -v b="$bytes" 'BEGIN { print m * 1024 / b }')"
    if [ -n "$TCC" ]; then
        read -r ts tm < <(measure "$TCC" -c "$WORK/big_$n.c" -o "$WORK/big_$n.o")
        trate=$(awk -v n="$n" -v s="$ts" 'BEGIN { printf "%.0f", n / (s > 0 ? s : 0.001) }')
        cbytes=$(stat -c %s "$WORK/big_$n.c")
        printf "%-9s %-6s %10s %12s %10s %12.1f\n" "$n" tcc "$ts" "$trate" "$tm" "$(awk -v m="$tm" -v b="$cbytes" 'BEGIN { print m * 1024 / b }')"
        printf "%-9s %-6s %s\n" "$n" ratio "veskc/tcc lines per second: $(awk -v a="$vrate" -v b="$trate" 'BEGIN { printf "%.2f", a / b }')"
    fi
done
