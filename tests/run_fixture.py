#!/usr/bin/env python3
"""Runs one end-to-end fixture or one table of command-line cases.

A fixture is a .vk file whose first line names what to do with it:

    // check            veskc --check <file>
    // compile: WORDS   veskc <file> <out> WORDS   (expectations apply to veskc)
    // run: WORDS       veskc <file> <out> WORDS must succeed silently, then
                        <out> runs and the expectations apply to it
    // vesk0            vesk0 <file> [-- ARGS]

Lines after it, while they start with "//", may give
    // args: A B        arguments for the program (shell-quoted)
    // env: K=V         an environment variable for the last command
    // stdin: TEXT      standard input (escapes as below)
    // expect-stdout: TEXT   expect-stderr: TEXT   expect-status: N
The TEXT of repeated lines is joined with nothing; backslash escapes (\\n,
\\t, \\\\, \\xNN) give exact bytes.  Unstated stdout and stderr must be empty,
and an unstated status is 0.  Commands run in a scratch copy of the
fixture's folder, so imports and files the program writes stay local to the
run.

A `run` fixture runs twice, the second time with the mode word `opt` added,
and both runs must meet the same expectations;
    // no-opt: REASON
leaves out the second run, for a fixture whose expected text names a figure
of one mode (REASON says which).

A .table file holds cases separated by blank lines, each with
    tool: veskc|vesk0 (default veskc)   args: ...   stdin: ...
    expect-stdout: ...   expect-stderr: ...   expect-status: N
and "{tmp}" in args is the scratch folder, the working folder of the
command; "fifo: NAME" makes a FIFO (without a writer) of that name in it.
"""
import os
import re
import shlex
import shutil
import subprocess
import sys
import tempfile

DIRECTIVES = ("check", "compile", "run", "vesk0")


def unescape(text):
    out = bytearray()
    i = 0
    raw = text.encode("utf-8")
    while i < len(raw):
        c = raw[i]
        if c == 0x5C and i + 1 < len(raw):
            n = chr(raw[i + 1])
            if n == "n":
                out.append(10); i += 2; continue
            if n == "t":
                out.append(9); i += 2; continue
            if n == "r":
                out.append(13); i += 2; continue
            if n == "0":
                out.append(0); i += 2; continue
            if n == "\\":
                out.append(0x5C); i += 2; continue
            if n == "x" and i + 3 < len(raw) + 0:
                out.append(int(raw[i + 2:i + 4].decode(), 16)); i += 4; continue
        out.append(c)
        i += 1
    return bytes(out)


def show(b):
    return repr(b)[1:] if isinstance(b, bytes) else repr(b)


def run(cmd, cwd, env_extra, stdin, timeout=60):
    env = dict(os.environ)
    env.setdefault("ASAN_OPTIONS", "detect_leaks=0")
    env.update(env_extra)
    try:
        p = subprocess.run(cmd, cwd=cwd, env=env, input=stdin, capture_output=True, timeout=timeout)
        return p.returncode, p.stdout, p.stderr
    except subprocess.TimeoutExpired:
        return "timeout", b"", b""


def compare(label, cmd, expect, got):
    problems = []
    for key, name in (("status", "status"), ("stdout", "stdout"), ("stderr", "stderr")):
        if expect[key] != got[key]:
            problems.append(f"  {name}: expected {show(expect[key])}\n  {name}:      got {show(got[key])}")
    if problems:
        print(f"FAIL {label}\n  command: {' '.join(shlex.quote(c) for c in cmd)}")
        print("\n".join(problems))
        return False
    return True


def parse_header(path):
    with open(path, encoding="utf-8", errors="surrogateescape") as f:
        lines = f.read().split("\n")
    first = lines[0].strip()
    m = re.match(r"^//\s*(\w+)\s*(:\s*(.*))?$", first)
    if not m or m.group(1) not in DIRECTIVES:
        raise SystemExit(f"{path}: first line must be one of // check, // compile:, // run:, // vesk0")
    spec = {"kind": m.group(1), "words": shlex.split(m.group(3) or ""), "args": [], "env": {},
            "stdin": None, "stdout": None, "stderr": None, "status": None, "no_opt": None}
    for line in lines[1:]:
        if not line.startswith("//"):
            break
        m = re.match(r"^//\s*([a-z-]+):\s?(.*)$", line)
        if not m:
            continue
        key, value = m.group(1), m.group(2)
        if key == "args":
            spec["args"] += shlex.split(value)
        elif key == "env":
            k, _, v = value.partition("=")
            spec["env"][k.strip()] = v
        elif key == "stdin":
            spec["stdin"] = (spec["stdin"] or b"") + unescape(value)
        elif key in ("expect-stdout", "expect-stderr"):
            k = key[7:]
            spec[k] = (spec[k] or b"") + unescape(value)
        elif key == "expect-status":
            spec["status"] = int(value.strip())
        elif key == "no-opt":
            if not value.strip():
                raise SystemExit(f"{path}: no-opt needs the reason the opt run differs")
            spec["no_opt"] = value.strip()
    return spec


def run_fixture(path, tools):
    spec = parse_header(path)
    if spec["kind"] != "run":
        return run_fixture_once(path, tools, spec, spec["words"])
    ok = run_fixture_once(path, tools, spec, spec["words"])
    if spec["no_opt"] is None and "opt" not in spec["words"]:
        ok &= run_fixture_once(path, tools, spec, spec["words"] + ["opt"])
    return ok


def run_fixture_once(path, tools, spec, words):
    expect = {"status": spec["status"] if spec["status"] is not None else 0,
              "stdout": spec["stdout"] or b"", "stderr": spec["stderr"] or b""}
    scratch = tempfile.mkdtemp(prefix="vesk-fixture-")
    try:
        work = os.path.join(scratch, "src")
        shutil.copytree(os.path.dirname(os.path.abspath(path)), work,
                        ignore=shutil.ignore_patterns("vesk-fixture-*", "vesk-table-*", "*.img"))
        name = os.path.basename(path)
        out = os.path.join(scratch, "out.img")
        kind = spec["kind"]
        if kind == "vesk0":
            cmd = [tools["vesk0"], name] + (["--"] + spec["args"] if spec["args"] else [])
            st, so, se = run(cmd, work, spec["env"], spec["stdin"])
            return compare(path, cmd, expect, {"status": st, "stdout": so, "stderr": se})
        if kind == "check":
            cmd = [tools["veskc"], "--check", name]
        else:
            cmd = [tools["veskc"], name, out] + words
        env = spec["env"] if kind != "run" else {}
        st, so, se = run(cmd, work, env, None if kind == "run" else spec["stdin"])
        if kind == "run":
            if not compare(path + " (compile)", cmd, {"status": 0, "stdout": so if "lir" in words else b"", "stderr": b""},
                           {"status": st, "stdout": so, "stderr": se}):
                return False
            cmd = [out] + spec["args"]
            st, so, se = run(cmd, work, spec["env"], spec["stdin"])
            label = path + (" (opt)" if words is not spec["words"] else "")
            return compare(label, cmd, expect, {"status": st, "stdout": so, "stderr": se})
        ok = compare(path, cmd, expect, {"status": st, "stdout": so, "stderr": se})
        if ok and st != 0 and os.path.exists(out):
            print(f"FAIL {path}\n  a failed compile left an output file")
            return False
        return ok
    finally:
        shutil.rmtree(scratch, ignore_errors=True)


def run_table(path, tools):
    with open(path, encoding="utf-8") as f:
        blocks = re.split(r"\n\s*\n", f.read())
    ok = True
    count = 0
    for block in blocks:
        case = {"tool": "veskc", "args": "", "stdin": None, "stdout": b"", "stderr": b"", "status": 0, "fifos": []}
        seen = False
        for line in block.split("\n"):
            if not line.strip() or line.lstrip().startswith("#"):
                continue
            key, _, value = line.partition(":")
            key = key.strip()
            value = value[1:] if value.startswith(" ") else value
            seen = True
            if key == "tool":
                case["tool"] = value.strip()
            elif key == "args":
                case["args"] = value
            elif key == "fifo":
                case["fifos"].append(value.strip())
            elif key == "stdin":
                case["stdin"] = (case["stdin"] or b"") + unescape(value)
            elif key in ("expect-stdout", "expect-stderr"):
                case[key[7:]] += unescape(value)
            elif key == "expect-status":
                case["status"] = int(value.strip())
            else:
                raise SystemExit(f"{path}: unknown key {key!r}")
        if not seen:
            continue
        count += 1
        scratch = tempfile.mkdtemp(prefix="vesk-table-")
        try:
            here = os.path.dirname(os.path.abspath(path))
            for name in case["fifos"]:
                os.mkfifo(os.path.join(scratch, name))
            args = [a.replace("{tmp}", scratch).replace("{here}", here) for a in shlex.split(case["args"])]
            cmd = [tools[case["tool"]]] + args
            st, so, se = run(cmd, scratch, {}, case["stdin"])
            ok &= compare(f"{path} case {count}", cmd, case, {"status": st, "stdout": so, "stderr": se})
        finally:
            shutil.rmtree(scratch, ignore_errors=True)
    if count == 0:
        print(f"FAIL {path}: no cases")
        return False
    return ok


def main():
    args = sys.argv[1:]
    tools = {}
    while args and args[0].startswith("--"):
        tools[args[0][2:]] = os.path.abspath(args[1])
        args = args[2:]
    ok = True
    for path in args:
        ok &= run_table(path, tools) if path.endswith(".table") else run_fixture(path, tools)
    sys.exit(0 if ok else 1)


if __name__ == "__main__":
    main()
