#!/usr/bin/env python3
"""Hostile inputs for veskc --check, written into a scratch directory while the
test runs: long chains of every operator, long field, index and else-if
chains, many functions, consts and lets, a token-dense file under a memory
limit.  Each case must end with its message and status 1, or succeed; none
may crash, hang or abort.  Cases marked linear run at sizes N and 4N, and the
larger may take at most LINEAR_SLACK times 4 the time of the smaller (plus a
fixed allowance), so a quadratic walk fails while a loaded machine does not.

usage: stress.py VESKC SCRATCH_DIR [sanitized]
"""

import os
import resource
import subprocess
import sys
import time

LINEAR_SLACK = 3.0      # generous: timing on a busy 2-core machine is noisy
FIXED_ALLOWANCE = 2.0   # seconds, for process start-up under the sanitizers
TIMEOUT = 300

NESTING = "nesting too deep"


def chain(op, term, n):
    return (" %s " % op).join([term] * n)


def let_chain(op, term, n, ty=""):
    return "fn main() -> int {\n    let x%s = %s;\n    return 0;\n}\n" % (ty, chain(op, term, n))


def return_chain(n):
    return "fn main() -> int {\n    return %s;\n}\n" % chain("+", "1", n)


def print_chain(n):
    return "fn main() -> int {\n    print(%s);\n    return 0;\n}\n" % chain("*", "1", n)


def assign_chain(n):
    return "fn main() -> int {\n    let x = 0;\n    x = %s;\n    return x;\n}\n" % chain("+", "x", n)


def field_chain(n):
    return ("struct S { x: int; }\nfn main() -> int {\n    let s = S { x: 1 };\n    let y = s%s;\n"
            "    return 0;\n}\n" % (".x" * n))


def index_chain(n):
    return "fn main() -> int {\n    let y = [0]%s;\n    return 0;\n}\n" % ("[0]" * n)


def else_if_chain(n):
    arms = " else ".join("if x == %d { x = %d; }" % (i, i + 1) for i in range(n))
    return "fn main() -> int {\n    let x = 0;\n    %s\n    return x;\n}\n" % arms


def functions(n):
    return "".join("fn f%d() -> int { return %d; }\n" % (i, i) for i in range(n)) + \
        "fn main() -> int { return 0; }\n"


def consts(n):
    return "".join("const C%d = %d;\n" % (i, i) for i in range(n)) + "fn main() -> int { return C0; }\n"


def lets(n):
    body = "".join("    let v%d = %d;\n" % (i, i) for i in range(n))
    return "fn main() -> int {\n%s    return 0;\n}\n" % body


def same_lets(n):
    return "fn main() -> int {\n%s    return 0;\n}\n" % ("    let v = 1;\n" * n)


def many_statements(n):
    body = "".join("    x = x + %d;\n" % (i % 7) for i in range(n))
    return "fn main() -> int {\n    let x = 0;\n%s    return x;\n}\n" % body


# name, source maker, sizes, expected stderr fragment (None: success), linear
CASES = [
    ("add_chain", lambda n: let_chain("+", "1", n), (10000, 40000), None, True),
    ("mul_chain", lambda n: let_chain("*", "1", n), (10000, 40000), None, True),
    ("and_chain", lambda n: let_chain("&&", "true", n), (10000, 40000), None, True),
    ("or_chain", lambda n: let_chain("||", "false", n), (10000, 40000), None, True),
    ("string_chain", lambda n: let_chain("+", '"a"', n), (10000, 40000), None, True),
    ("return_chain", return_chain, (10000, 40000), None, True),
    ("print_chain", print_chain, (10000, 40000), None, True),
    ("assign_chain", assign_chain, (10000, 40000), None, True),
    ("add_chain_too_deep", lambda n: let_chain("+", "1", n), (100000,), NESTING, False),
    ("field_chain", field_chain, (8000, 32000), "field 'x' of value that is not a struct", True),
    ("index_chain", index_chain, (8000, 32000), None, True),
    ("index_chain_too_deep", index_chain, (100000,), NESTING, False),
    ("else_if_chain", else_if_chain, (8000, 32000), None, True),
    ("else_if_chain_too_deep", else_if_chain, (100000,), NESTING, False),
    ("functions", functions, (100000,), "veskc: more than 4096 functions per program", False),
    ("consts", consts, (100000,), "veskc: Map overflow", False),
    ("lets", lets, (100000,), "veskc: Map overflow", False),
    ("same_lets", same_lets, (25000, 100000), None, True),
    ("statements", many_statements, (25000, 100000), None, True),
]


SANITIZED = False


def run(veskc, path, limit_kb=None):
    """Runs veskc --check path.  A sanitizer build cannot start under an
    address-space limit, so it gets the sanitizer's RSS ceiling instead,
    which kills the process when passed."""
    env = dict(os.environ)
    def limit():
        if limit_kb and not SANITIZED:
            resource.setrlimit(resource.RLIMIT_AS, (limit_kb * 1024, limit_kb * 1024))
    if SANITIZED and limit_kb:
        env["ASAN_OPTIONS"] = "detect_leaks=0:hard_rss_limit_mb=%d" % (limit_kb // 1024 + 200)
    start = time.monotonic()
    p = subprocess.run([veskc, "--check", path], capture_output=True, timeout=TIMEOUT, preexec_fn=limit, env=env)
    return p.returncode, p.stderr.decode("utf-8", "replace"), time.monotonic() - start


def check_result(name, n, status, err, expected):
    if expected is None:
        if status != 0:
            return "%s[%d]: expected success, got status %d: %s" % (name, n, status, err[:300])
    elif status != 1 or expected not in err:
        return "%s[%d]: expected status 1 and %r, got status %d: %s" % (name, n, expected, status, err[:300])
    return None


def main():
    global SANITIZED
    veskc, scratch = sys.argv[1], sys.argv[2]
    SANITIZED = len(sys.argv) > 3 and sys.argv[3] == "sanitized"
    os.makedirs(scratch, exist_ok=True)
    failures = []
    for name, make, sizes, expected, linear in CASES:
        times = []
        for n in sizes:
            path = os.path.join(scratch, "%s_%d.vk" % (name, n))
            with open(path, "w") as f:
                f.write(make(n))
            status, err, seconds = run(veskc, path)
            times.append(seconds)
            problem = check_result(name, n, status, err, expected)
            print("%-24s n=%-7d status=%d %.2fs" % (name, n, status, seconds))
            if problem:
                failures.append(problem)
            os.remove(path)
        if linear and len(times) == 2 and times[1] > LINEAR_SLACK * 4 * times[0] + FIXED_ALLOWANCE:
            failures.append("%s: %.2fs at %d but %.2fs at %d: worse than linear" %
                            (name, times[0], sizes[0], times[1], sizes[1]))

    # A 50 MB file of one byte that is no token start: the first error ends
    # the run at once, within a memory limit far below the file's size in
    # tokens.
    path = os.path.join(scratch, "at_signs.vk")
    with open(path, "w") as f:
        f.write("@" * (50 << 20))
    status, err, seconds = run(veskc, path, limit_kb=150000)
    print("%-24s status=%d %.2fs" % ("at_signs", status, seconds))
    problem = check_result("at_signs", 50 << 20, status, err, "line 1, column 1: expected 'fn'")
    if problem:
        failures.append(problem)
    os.remove(path)

    # Running out of memory ends with the one message and status 1.  A
    # sanitizer build's operator new reports the failure itself and cannot
    # return to the program, so the case runs against plain builds only.
    if SANITIZED:
        print("%-24s skipped under the sanitizers" % "out_of_memory")
    else:
        path = os.path.join(scratch, "out_of_memory.vk")
        with open(path, "w") as f:
            f.write(same_lets(400000))
        status, err, seconds = run(veskc, path, limit_kb=60000)
        print("%-24s status=%d %.2fs" % ("out_of_memory", status, seconds))
        if status != 1 or err != "veskc: out of memory or invalid size\n":
            failures.append("out_of_memory: expected status 1 and the out-of-memory message, got status %d: %s" %
                            (status, err[:300]))
        os.remove(path)

    for f in failures:
        print("FAIL " + f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
