#!/usr/bin/env python3
"""Runs vesk0 on one hostile input and checks its status and output exactly.

    hostile_inputs.py --vesk0 PATH CASE

many_functions  a generated program of 100,000 functions loads and runs
                (its name lookups must not grow with the program)
fifo_main       a FIFO without a writer as the main file: "file not found"
fifo_import     a FIFO without a writer as an imported file: the same
stdout_full     print to a full device ends with a message and status 1
stdout_closed   print to a closed standard output: the same

A case that does not finish within its time limit fails as a hang.
"""
import argparse
import os
import subprocess
import sys
import tempfile

FUNCTIONS = 100_000


def run(cmd, cwd, stdout=subprocess.PIPE, timeout=60):
    env = dict(os.environ)
    env.setdefault("ASAN_OPTIONS", "detect_leaks=0")
    try:
        p = subprocess.run(cmd, cwd=cwd, stdout=stdout, stderr=subprocess.PIPE, timeout=timeout, env=env)
    except subprocess.TimeoutExpired:
        return "timeout", b"", b""
    return p.returncode, p.stdout if stdout == subprocess.PIPE else b"", p.stderr


def expect(label, got, want):
    if got != want:
        print(f"{label}: expected {want!r}, got {got!r}")
        return False
    return True


def check(cmd, result, status, stdout, stderr):
    rc, out, err = result
    print("ran:", " ".join(cmd))
    ok = expect("status", rc, status)
    ok &= expect("stdout", out, stdout)
    ok &= expect("stderr", err, stderr)
    return ok


def many_functions(vesk0, tmp):
    # Every function calls the next one, the last one stores into a global
    # (so every caller may store: a long chain for that analysis), and main
    # enters the chain near its end.
    n = FUNCTIONS
    lines = ["let calls = 0\n"]
    lines += [f"fn f{i}() -> int {{ return f{i + 1}() }}\n" for i in range(n - 1)]
    lines.append(f"fn f{n - 1}() -> int {{ calls = calls + 1; return {n - 1} }}\n")
    lines.append(f"fn main() {{ print(f{n - 8}()); print(\" \"); print(calls); print(\"\\n\") }}\n")
    path = os.path.join(tmp, "many.vk")
    with open(path, "w") as f:
        f.writelines(lines)
    cmd = [vesk0, path]
    return check(cmd, run(cmd, tmp, timeout=240), 0, f"{n - 1} 1\n".encode(), b"")


def fifo_main(vesk0, tmp):
    os.mkfifo(os.path.join(tmp, "pipe.vk"))
    cmd = [vesk0, "pipe.vk"]
    return check(cmd, run(cmd, tmp, timeout=20), 1, b"", b"pipe.vk:0:0: syntax error: file not found\n")


def fifo_import(vesk0, tmp):
    os.mkfifo(os.path.join(tmp, "pipe.vk"))
    with open(os.path.join(tmp, "main.vk"), "w") as f:
        f.write('import "pipe.vk";\nfn main() { print(1) }\n')
    cmd = [vesk0, "main.vk"]
    return check(cmd, run(cmd, tmp, timeout=20), 1, b"", b"pipe.vk:0:0: syntax error: file not found\n")


def write_prog(tmp):
    path = os.path.join(tmp, "hello.vk")
    with open(path, "w") as f:
        f.write('fn main() { print("hello"); print(" world\\n") }\n')
    return path


def stdout_full(vesk0, tmp):
    cmd = [vesk0, write_prog(tmp)]
    with open("/dev/full", "wb") as full:
        result = run(cmd, tmp, stdout=full)
    return check(cmd, result, 1, b"", b"vesk: print: [Errno 28] No space left on device\n")


def stdout_closed(vesk0, tmp):
    path = write_prog(tmp)
    cmd = ["sh", "-c", '"$0" "$1" >&-', vesk0, path]
    return check(cmd, run(cmd, tmp, stdout=None), 1, b"", b"vesk: print: [Errno 9] Bad file descriptor\n")


CASES = {f.__name__: f for f in (many_functions, fifo_main, fifo_import, stdout_full, stdout_closed)}


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--vesk0", required=True)
    ap.add_argument("case", choices=sorted(CASES))
    a = ap.parse_args()
    with tempfile.TemporaryDirectory() as tmp:
        ok = CASES[a.case](os.path.abspath(a.vesk0), tmp)
    sys.exit(0 if ok else 1)


if __name__ == "__main__":
    main()
