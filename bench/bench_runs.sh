# Shared by the benchmark scripts, which set TIME (GNU time) and work (a
# scratch folder) before they source this file.

# One run: wall seconds and peak RSS (KiB) on one line; the output is checked.
run_once() {  # tool-label expected-file command...
    local label=$1 expected=$2
    shift 2
    local t0 t1 rc=0
    t0=$(date +%s.%N)
    "$TIME" -f '%M' -o "$work/rss" "$@" >"$work/out" 2>"$work/err" || rc=$?
    t1=$(date +%s.%N)
    if [ "$rc" -ne 0 ]; then
        echo "# $label: exit status $rc: $(head -c 300 "$work/err")" >&2
        return 1
    fi
    if [ "$(cat "$work/out")" != "$(cat "$expected")" ]; then
        echo "# $label: wrong output: $(head -c 300 "$work/out")" >&2
        return 1
    fi
    echo "$(awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.4f", b - a }') $(tail -n 1 "$work/rss")"
}

median() { sort -g | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else printf "%.4f\n", (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
