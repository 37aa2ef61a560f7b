#!/usr/bin/env python3
"""Runs every task and parallel fixture many times, pinned to one CPU and on
all CPUs, and requires the same stdout, stderr and status on every run.

usage: race_runs.py VESKC FIXTURE_DIR SCRATCH RUNS
Each fixture is compiled once; each run has a time limit, and so has the
whole group, so a hang fails instead of blocking the suite.
"""
import os
import shutil
import subprocess
import sys
import time

RUN_LIMIT_SECONDS = 20
GROUP_LIMIT_SECONDS = 900


def run_fixture_command(image, pin):
    cmd = ["taskset", "-c", "0", image] if pin else [image]
    p = subprocess.run(cmd, capture_output=True, timeout=RUN_LIMIT_SECONDS)
    return (p.returncode, p.stdout, p.stderr)


def main():
    veskc, fixture_dir, scratch, runs = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
    shutil.rmtree(scratch, ignore_errors=True)
    os.makedirs(scratch)
    have_taskset = shutil.which("taskset") is not None
    if not have_taskset:
        print("race_runs: taskset is missing")
        return 1
    start = time.monotonic()
    failures = 0
    fixtures = sorted(f for f in os.listdir(fixture_dir) if f.endswith(".vk"))
    for name in fixtures:
        src = os.path.join(fixture_dir, name)
        with open(src, encoding="utf-8") as fh:
            if not fh.readline().startswith("// run"):
                continue
        image = os.path.join(scratch, name[:-3])
        c = subprocess.run([veskc, src, image], capture_output=True, timeout=120)
        if c.returncode != 0:
            print(f"{name}: compile failed: {c.stderr!r}")
            failures += 1
            continue
        first = None
        began = time.monotonic()
        for pin in (True, False):
            for i in range(runs):
                if time.monotonic() - start > GROUP_LIMIT_SECONDS:
                    print("race_runs: the group ran out of time")
                    return 1
                try:
                    got = run_fixture_command(image, pin)
                except subprocess.TimeoutExpired:
                    print(f"{name}: run {i} ({'pinned' if pin else 'all CPUs'}) did not end in {RUN_LIMIT_SECONDS} s")
                    failures += 1
                    break
                if first is None:
                    first = got
                elif got != first:
                    print(f"{name}: run {i} ({'pinned' if pin else 'all CPUs'}) differs")
                    print(f"  first: status {first[0]} stdout {first[1][:200]!r} stderr {first[2][:200]!r}")
                    print(f"  this:  status {got[0]} stdout {got[1][:200]!r} stderr {got[2][:200]!r}")
                    failures += 1
                    break
        print(f"{name}: {2 * runs} runs in {time.monotonic() - began:.1f} s", flush=True)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
