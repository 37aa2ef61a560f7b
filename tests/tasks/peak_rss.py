#!/usr/bin/env python3
"""Spawning and joining a task ten thousand times keeps the peak RSS within a
small constant of one spawn's: joined tasks give their stacks and records
back.

usage: peak_rss.py VESKC SCRATCH
The child's peak RSS (VmHWM in /proc, read once the loop is over) is
compared for loops of 1 and of 10000 spawns.
"""
import os
import shutil
import signal
import subprocess
import sys

PROGRAM = """
fn work(n: int) -> int {
    let s = str(n) + "!";
    return len(s);
}
fn main() -> int {
    let i = 0;
    let total = 0;
    while i < COUNT {
        let h = spawn work(i);
        total = total + join(h);
        i = i + 1;
    }
    print(total);
    while true {
        i = i + 1;
    }
    return 0;
}
"""
ALLOWED_GROWTH_KB = 2048
RUN_LIMIT_SECONDS = 240


def peak_kb(veskc, scratch, count):
    src = os.path.join(scratch, f"spawn_{count}.vk")
    image = os.path.join(scratch, f"spawn_{count}")
    with open(src, "w", encoding="utf-8") as fh:
        fh.write(PROGRAM.replace("COUNT", str(count)))
    subprocess.run([veskc, src, image], check=True, timeout=120)
    # On one CPU a joiner's sleep hands the CPU straight to its task, so the
    # loop's time does not depend on how busy the other CPUs are.
    cmd = ["taskset", "-c", "0", image] if shutil.which("taskset") else [image]
    proc = subprocess.Popen(cmd, stdout=subprocess.PIPE)
    try:
        # The program prints its result and then spins: its high-water mark
        # covers the whole spawn loop once the line has come.
        signal.alarm(RUN_LIMIT_SECONDS)
        line = proc.stdout.readline()
        signal.alarm(0)
        with open(f"/proc/{proc.pid}/status", encoding="utf-8") as fh:
            hwm = next(int(l.split()[1]) for l in fh if l.startswith("VmHWM:"))
    finally:
        proc.kill()
        proc.wait()
    return hwm, line


def main():
    veskc, scratch = sys.argv[1], sys.argv[2]
    shutil.rmtree(scratch, ignore_errors=True)
    os.makedirs(scratch)
    one, out1 = peak_kb(veskc, scratch, 1)
    many, out2 = peak_kb(veskc, scratch, 10000)
    print(f"peak RSS: 1 spawn {one} KiB, 10000 spawns {many} KiB (outputs {out1!r} {out2!r})")
    if out2.strip() != b"48890":
        print("peak_rss: wrong result of the 10000-spawn loop")
        return 1
    if many - one > ALLOWED_GROWTH_KB:
        print(f"peak_rss: the peak grew by {many - one} KiB, more than {ALLOWED_GROWTH_KB} KiB")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
