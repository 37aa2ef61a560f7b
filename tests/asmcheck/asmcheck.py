#!/usr/bin/env python3
"""Checks the instructions veskc emits for a fixture, in the manner of Go's
asmcheck, and that the image is well formed.

A fixture's first line is `// asmcheck` or `// asmcheck: WORDS` (mode words
for veskc).  Further leading comment lines state expectations:

    // fn NAME: "REGEX"     some objdump line of function NAME matches
    // fn NAME: !"REGEX"    no objdump line of function NAME matches
    // lir NAME: "REGEX"    some lir listing line of function NAME matches
    // lir NAME: !"REGEX"   none does (needs the lir mode word)

Objdump lines are the instruction text without addresses and raw bytes,
for example "add    QWORD PTR [rbp-0x10],0x1" (Intel syntax).  Every image
must also pass `readelf -a` without warnings, and `objdump -d` must decode
every byte of every function ("(bad)" nowhere).
"""
import os
import re
import shlex
import subprocess
import sys
import tempfile

LINE = re.compile(r'^//\s*(fn|lir)\s+(\S+):\s*(!?)"(.*)"\s*$')


def split_sections(lines, heading):
    sections = {}
    current = None
    for line in lines:
        m = heading.match(line)
        if m:
            current = m.group(1)
            sections.setdefault(current, [])
        elif current is not None and line.strip():
            sections[current].append(line)
    return sections


def objdump_functions(image):
    out = subprocess.run(["objdump", "-d", "-M", "intel", "--no-show-raw-insn", image],
                         capture_output=True, text=True, check=True).stdout
    sections = split_sections(out.splitlines(), re.compile(r"^[0-9a-f]+ <([^>]+)>:$"))
    return {name: [re.sub(r"^\s*[0-9a-f]+:\s*", "", l).strip() for l in body] for name, body in sections.items()}


def main():
    args = sys.argv[1:]
    veskc = os.path.abspath(args[args.index("--veskc") + 1])
    path = args[-1]
    with open(path, encoding="utf-8") as f:
        lines = f.read().splitlines()
    first = lines[0]
    if not first.startswith("// asmcheck"):
        raise SystemExit(f"{path}: first line must be // asmcheck")
    words = shlex.split(first.split(":", 1)[1]) if ":" in first else []
    checks = []
    for line in lines[1:]:
        if not line.startswith("//"):
            break
        m = LINE.match(line)
        if m:
            checks.append((m.group(1), m.group(2), m.group(3) == "!", m.group(4)))
    failures = []
    with tempfile.TemporaryDirectory(prefix="vesk-asmcheck-") as scratch:
        image = os.path.join(scratch, "out.img")
        cmd = [veskc, os.path.abspath(path), image] + words
        r = subprocess.run(cmd, capture_output=True, text=True, cwd=scratch)
        if r.returncode != 0:
            print(f"FAIL {path}\n  command: {' '.join(cmd)}\n  status {r.returncode}\n  stderr: {r.stderr!r}")
            return 1
        listing = split_sections(r.stdout.splitlines(), re.compile(r"^(\S+):$"))
        functions = objdump_functions(image)
        readelf = subprocess.run(["readelf", "-a", "-W", image], capture_output=True, text=True)
        if readelf.returncode != 0 or readelf.stderr.strip():
            failures.append(f"readelf -a reported: {readelf.stderr.strip()!r}")
        for name, body in functions.items():
            bad = [l for l in body if "(bad)" in l]
            if bad:
                failures.append(f"objdump cannot decode {name}: {bad[:3]}")
        for kind, name, negate, pattern in checks:
            table = functions if kind == "fn" else listing
            if name not in table:
                failures.append(f"no {kind} section for {name}")
                continue
            hit = any(re.search(pattern, l) for l in table[name])
            if hit == negate:
                what = "has" if negate else "lacks"
                failures.append(f"{kind} {name} {what} a line matching {pattern!r}:\n    " +
                                "\n    ".join(table[name]))
    if failures:
        print(f"FAIL {path}\n  command: {' '.join(cmd)}\n  " + "\n  ".join(failures))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
