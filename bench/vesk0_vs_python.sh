#!/bin/sh
# Runs a few compute-bound programs under vesk0 and the same algorithms under
# python3, and prints the time of each and the ratio vesk0 / python3.
# Usage: bench/vesk0_vs_python.sh [path/to/vesk0]   (build it without sanitizers
# for figures that mean anything: cmake -DCMAKE_BUILD_TYPE=Release)
set -eu
VESK0=${1:-build/src/interp/vesk0}
PY=${PYTHON:-python3}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cat > "$work/fib.vk" <<'VK'
fn fib(n: int) -> int { if n < 2 { return n } return fib(n - 1) + fib(n - 2) }
fn main() { print(fib(27)); print("\n") }
VK
cat > "$work/fib.py" <<'PY'
import sys
sys.setrecursionlimit(10000)
def fib(n):
    if n < 2:
        return n
    return fib(n - 1) + fib(n - 2)
print(fib(27))
PY

cat > "$work/lists.vk" <<'VK'
fn main() {
  let xs = List[int]()
  let i = 0
  while i < 600 { push(xs, i * 7 % 13); i = i + 1 }
  let total = 0
  i = 0
  while i < len(xs) {
    let j = 0
    let a = xs[i]
    while j < len(xs) { total = total + a * xs[j] % 11; j = j + 1 }
    i = i + 1
  }
  print(total); print("\n")
}
VK
cat > "$work/lists.py" <<'PY'
xs = []
i = 0
while i < 600:
    xs.append(i * 7 % 13); i += 1
total = 0
i = 0
while i < len(xs):
    j = 0
    a = xs[i]
    while j < len(xs):
        total = total + a * xs[j] % 11; j += 1
    i += 1
print(total)
PY

cat > "$work/strings.vk" <<'VK'
fn main() {
  let s = ""
  let b = Buf()
  let i = 0
  while i < 200000 {
    s = s + str(i % 10)
    append_bytes(b, "ab")
    i = i + 1
  }
  print(len(s) + len(b)); print("\n")
}
VK
cat > "$work/strings.py" <<'PY'
s = ""
b = bytearray()
i = 0
while i < 200000:
    s = s + str(i % 10)
    b += b"ab"
    i += 1
print(len(s) + len(b))
PY

now() { date +%s.%N; }
printf '%-10s %10s %10s %8s\n' program vesk0_s python_s ratio
for p in fib lists strings; do
  t0=$(now); a=$("$VESK0" "$work/$p.vk"); t1=$(now)
  b=$("$PY" "$work/$p.py"); t2=$(now)
  if [ "$a" != "$b" ]; then echo "$p: outputs differ: vesk0 '$a' python '$b'" >&2; exit 1; fi
  awk -v p="$p" -v t0="$t0" -v t1="$t1" -v t2="$t2" \
    'BEGIN { v = t1 - t0; y = t2 - t1; printf "%-10s %10.3f %10.3f %8.2f\n", p, v, y, v / y }'
done
