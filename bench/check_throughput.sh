#!/bin/sh
# Generates a large valid program and prints how many source lines per
# second `veskc --check` gets through.  Not a test: the figure depends on the
# machine.  Usage: bench/check_throughput.sh [veskc] [functions]
set -eu
VESKC=${1:-build/src/veskc}
FUNCS=${2:-4000}
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
SRC="$WORK/big.vk"

awk -v n="$FUNCS" 'BEGIN {
    print "struct Point { x: int; y: int; }"
    print "fn some_int() -> Option[int] { return Option.Some(1); }"
    print "let total = 0;"
    for (i = 0; i < n; i++) {
        print "fn work" i "(a: int, b: int, s: string) -> int {"
        print "    let sum = 0;"
        print "    let p = Point { x: a, y: b };"
        print "    let xs = List[int]();"
        print "    for k in 0..a {"
        print "        if k % 2 == 0 { sum = sum + k; } else { sum = sum - 1; }"
        print "        push(ref xs, k);"
        print "    }"
        print "    let t = s + \"!\";"
        print "    let m = Map[string,int]();"
        print "    set(ref m, t, a);"
        print "    if has(ref m, t) { sum = sum + get(ref m, t); }"
        print "    let arr: [4]int = [1, 2, 3, 4];"
        print "    arr[1] = sum;"
        print "    for e in arr {"
        print "        sum = sum + e;"
        print "    }"
        print "    let flag = sum > 3 && a < b;"
        print "    if !flag { print(t); }"
        print "    let w: u8 = 200;"
        print "    while sum > 100 { sum = sum / 2; }"
        print "    let o = Option.Some(sum);"
        print "    match o {"
        print "        Option.Some(v) => { sum = v + p.x; }"
        print "        Option.None => { sum = 0; }"
        print "    }"
        if (i > 0) print "    sum = sum + work" (i - 1) "(a - 1, b, t);"
        else print "    sum = sum + len(t);"
        print "    return sum + len(xs) + p.y;"
        print "}"
        print ""
    }
    print "fn main() -> int {"
    print "    return work" (n - 1) "(3, 4, \"go\");"
    print "}"
}' > "$SRC"

LINES=$(wc -l < "$SRC")
START=$(date +%s%N)
"$VESKC" --check "$SRC"
END=$(date +%s%N)
NS=$((END - START))
[ "$NS" -gt 0 ] || NS=1
echo "lines: $LINES"
echo "seconds: $(awk -v ns="$NS" 'BEGIN { printf "%.3f", ns / 1e9 }')"
echo "lines per second: $(awk -v l="$LINES" -v ns="$NS" 'BEGIN { printf "%.0f", l / (ns / 1e9) }')"
