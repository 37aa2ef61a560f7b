#!/usr/bin/env python3
"""Boots bare-metal images of veskc under QEMU and checks what they did.

    boot_run.py --veskc VESKC PROGRAM.vk     one boot fixture
    boot_run.py --veskc VESKC --case NAME    boot-image | too-large | no-syscall

A boot fixture starts with the line "// boot"; the comment lines after it say
    // disk-sectors: N          pad the disk image to N sectors before booting
    // disk-bytes: OFFSET HH..  put these bytes at OFFSET before booting
    // expect-serial: TEXT      what COM1 receives (escapes as in run_fixture)
    // expect-end: exit N       the program wrote status N to the exit port
    // expect-end: halt         the processor stopped in a fatal exit
    // boot-again               the lines after it are for the next boot of
                                the same disk
    // expect-disk-bytes: OFFSET HH..   the disk holds these bytes at the end
Unstated serial text is "LONG\\n" alone, an unstated end "exit 0".

Each boot runs qemu-system-x86_64 without KVM, with COM1 and the debug port
0xE9 written to files and the exit device on port 0xF4, for at most
BOOT_SECONDS.  The exit device ends QEMU with status 2N+1; the fatal exit's
ud2 finds no interrupt table, and with -no-reboot the reset ends QEMU with
status 0.  An image that halts for good is stopped by the test once it has
shown what it should.  Exit status 77 means QEMU is not installed.
"""
import argparse
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from run_fixture import unescape, show  # noqa: E402

BOOT_SECONDS = 60  # generous: a loaded machine runs TCG slowly
SKIP = 77
QEMU = shutil.which("qemu-system-x86_64")


def fail(message):
    print("FAIL " + message)
    sys.exit(1)


def need_qemu():
    if not QEMU:
        print("SKIP: qemu-system-x86_64 is not installed (apt-get install qemu-system-x86); "
              "bare-metal images were not booted")
        sys.exit(SKIP)


def compile_bare(veskc, source, out, cwd):
    p = subprocess.run([veskc, source, out, "bare"], cwd=cwd, capture_output=True, timeout=60)
    return p.returncode, p.stdout, p.stderr


def boot(image, scratch, until=None):
    """Boots the disk image; returns (end, serial bytes, debug-port bytes).

    end is ("exit", N), ("halt",), ("stopped",) when the test ended a machine
    that had shown what until() waited for, or ("timeout",)."""
    serial = os.path.join(scratch, "serial.out")
    debug = os.path.join(scratch, "debug.out")
    for f in (serial, debug):
        if os.path.exists(f):
            os.remove(f)
    cmd = [QEMU, "-machine", "pc,accel=tcg", "-m", "64", "-display", "none", "-no-reboot",
           "-net", "none", "-monitor", "none",
           "-drive", f"file={image},format=raw,if=ide,index=0",
           "-serial", f"file:{serial}", "-debugcon", f"file:{debug}",
           "-device", "isa-debug-exit,iobase=0xf4,iosize=0x04"]
    p = subprocess.Popen(cmd, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)

    def read(path):
        try:
            with open(path, "rb") as f:
                return f.read()
        except FileNotFoundError:
            return b""

    deadline = time.monotonic() + BOOT_SECONDS
    end = None
    while end is None:
        rc = p.poll()
        if rc is not None:
            end = ("exit", (rc - 1) // 2) if rc % 2 == 1 else ("halt",) if rc == 0 else ("qemu-status", rc)
        elif until is not None and until(read(serial), read(debug)):
            time.sleep(0.5)  # anything more it would print
            end = ("stopped",)
        elif time.monotonic() > deadline:
            end = ("timeout",)
        else:
            time.sleep(0.05)
    if p.poll() is None:
        p.kill()
    p.wait()
    err = p.stderr.read()
    p.stderr.close()
    if end[0] == "qemu-status":
        fail(f"qemu ended with status {end[1]}: {err.decode(errors='replace')}")
    return end, read(serial), read(debug)


def describe(end):
    return " ".join(str(x) for x in end)


# ---- boot fixtures --------------------------------------------------------

def parse_fixture(path):
    with open(path, encoding="utf-8") as f:
        lines = f.read().split("\n")
    if lines[0].strip() != "// boot":
        fail(f"{path}: the first line must be // boot")
    spec = {"sectors": 0, "bytes": [], "boots": [{"serial": None, "end": None}], "disk": []}
    for line in lines[1:]:
        if not line.startswith("//"):
            break
        if line.strip() == "// boot-again":
            spec["boots"].append({"serial": None, "end": None})
            continue
        m = re.match(r"^//\s*([a-z-]+):\s?(.*)$", line)
        if not m:
            continue
        key, value = m.group(1), m.group(2)
        cur = spec["boots"][-1]
        if key == "disk-sectors":
            spec["sectors"] = int(value)
        elif key in ("disk-bytes", "expect-disk-bytes"):
            offset, *data = value.split()
            spec["bytes" if key == "disk-bytes" else "disk"].append((int(offset, 0), bytes.fromhex("".join(data))))
        elif key == "expect-serial":
            cur["serial"] = (cur["serial"] or b"") + unescape(value)
        elif key == "expect-end":
            words = value.split()
            cur["end"] = ("exit", int(words[1])) if words[0] == "exit" else (words[0],)
        else:
            fail(f"{path}: unknown key {key!r}")
    return spec


def run_fixture(veskc, path):
    spec = parse_fixture(path)
    need_qemu()
    scratch = tempfile.mkdtemp(prefix="vesk-bare-")
    try:
        image = os.path.join(scratch, "disk.img")
        st, so, se = compile_bare(veskc, os.path.abspath(path), image, scratch)
        if st != 0 or so or se:
            fail(f"{path}: veskc {path} {image} bare: status {st}, stdout {show(so)}, stderr {show(se)}")
        with open(image, "rb") as f:
            disk = bytearray(f.read())
        if len(disk) < 512 * spec["sectors"]:
            disk += bytes(512 * spec["sectors"] - len(disk))
        for offset, data in spec["bytes"]:
            disk[offset:offset + len(data)] = data
        with open(image, "wb") as f:
            f.write(disk)
        ok = True
        for i, b in enumerate(spec["boots"]):
            want_serial = b["serial"] if b["serial"] is not None else b"LONG\n"
            want_end = b["end"] or ("exit", 0)
            end, serial, _ = boot(image, scratch)
            if serial != want_serial or end != want_end:
                print(f"FAIL {path} (boot {i + 1})\n  serial: expected {show(want_serial)}\n"
                      f"  serial:      got {show(serial)}\n  end: expected {describe(want_end)}, got {describe(end)}")
                ok = False
        with open(image, "rb") as f:
            disk = f.read()
        for offset, data in spec["disk"]:
            if disk[offset:offset + len(data)] != data:
                print(f"FAIL {path}\n  disk bytes at {offset}: expected {data.hex()}, "
                      f"got {disk[offset:offset + len(data)].hex()}")
                ok = False
        return ok
    finally:
        shutil.rmtree(scratch, ignore_errors=True)


# ---- cases ----------------------------------------------------------------

def program_image_size(disk):
    """S, the size of the program image behind the boot sector: the data
    segment's end in its ELF head."""
    image = disk[512:]
    if image[:4] != b"\x7fELF":
        fail("sector 1 does not start with the ELF head of the program image")
    phoff = struct.unpack_from("<Q", image, 0x20)[0]
    data = phoff + 0x38
    offset, filesz = struct.unpack_from("<Q", image, data + 8)[0], struct.unpack_from("<Q", image, data + 32)[0]
    return offset, offset + filesz


def case_boot_image(veskc, scratch):
    image = os.path.join(scratch, "test.img")
    p = subprocess.run([veskc, "--boot", image], capture_output=True, timeout=60)
    if p.returncode != 0 or p.stdout or p.stderr:
        fail(f"veskc --boot: status {p.returncode}, stdout {show(p.stdout)}, stderr {show(p.stderr)}")
    with open(image, "rb") as f:
        b = f.read()
    checks = [
        (len(b) == 2560, f"2560 bytes, got {len(b)}"),
        (b[0x150:0x158] == b"BRABKSEV", "the patch magic at 0x150"),
        (b[0x158:0x160] == bytes.fromhex("0400000000800000"), "count 4 and entry 0x8000 after the magic"),
        (b[0x160:0x180] == bytes.fromhex("0000000000000000ffff0000009acf00ffff00000092cf00ffff0000009aaf00"),
         "the GDT at 0x160"),
        (b[0x180:0x186] == bytes.fromhex("1f00607d0000"), "the GDT pointer at 0x180"),
        (b[0x188:0x18E] == b"LONG\n\0", "LONG and a newline at 0x188"),
        (b[0x18E:0x1FE] == bytes(0x70), "zeros from 0x18E"),
        (b[0x1FE:0x200] == b"\x55\xaa", "the boot signature"),
        (b[512 + 0x28:512 + 0x30] == b"STAGE2\n\0", "the second stage's text"),
        (b[560:] == bytes(2000), "zeros after the second stage"),
    ]
    for good, what in checks:
        if not good:
            fail(f"--boot image: {what}")
    need_qemu()
    end, serial, _ = boot(image, scratch, until=lambda s, d: s == b"LONG\nSTAGE2\n")
    if (end, serial) != (("stopped",), b"LONG\nSTAGE2\n"):
        fail(f"--boot image: serial {show(serial)}, end {describe(end)}; expected LONG and STAGE2, then a halt")
    # The boot sector alone: the disk read fails, E on port 0xE9 and a halt.
    cut = os.path.join(scratch, "cut.img")
    with open(cut, "wb") as f:
        f.write(b[:512])
    end, serial, debug = boot(cut, scratch, until=lambda s, d: d == b"E")
    if (end, serial, debug) != (("stopped",), b"", b"E"):
        fail(f"boot sector alone: serial {show(serial)}, debug port {show(debug)}, end {describe(end)}; "
             "expected E on the debug port and a halt")
    return True


def case_too_large(veskc, scratch):
    src = os.path.join(scratch, "big.vk")
    out = os.path.join(scratch, "big.img")

    def compile_with(length, fresh=True):
        with open(src, "w") as f:
            f.write('fn main() -> int {\n    print("' + "x" * length + '");\n    return 0;\n}\n')
        if fresh and os.path.exists(out):
            os.remove(out)
        return compile_bare(veskc, src, out, scratch)

    probe = 10000
    st, so, se = compile_with(probe)
    if st != 0:
        fail(f"a {probe}-byte literal: status {st}, stderr {show(se)}")
    with open(out, "rb") as f:
        _, size = program_image_size(f.read())
    # Literal bytes go one for one into the data image; the image grows in
    # steps of 8.
    fit = probe + 30720 - size
    st, so, se = compile_with(fit)
    disk = b""
    if st == 0:
        with open(out, "rb") as f:
            disk = f.read()
    if st != 0 or program_image_size(disk)[1] != 30720 or len(disk) != 31232 or disk[0x158] != 60:
        fail(f"a 30720-byte image: status {st}, stderr {show(se)}, file {len(disk)} bytes, count {disk[0x158]}; "
             "expected 60 sectors in a 31232-byte file")
    st, so, se = compile_with(fit + 8)
    want = b"veskc: bare image too large for the 124-sector CHS loader"
    if (st, so, se) != (1, b"", want):
        fail(f"a 30728-byte image: status {st}, stdout {show(so)}, stderr {show(se)}; expected status 1 and {show(want)}")
    if os.path.exists(out):
        fail("a refused bare image left an output file")
    with open(out, "wb") as f:
        f.write(b"keep")
    compile_with(fit + 8, fresh=False)
    with open(out, "rb") as f:
        if f.read() != b"keep":
            fail("a refused bare image changed the existing output file")
    return True


NO_SYSCALL_PROGRAM = """
fn twice(s: string) -> string { return s + s; }
fn fact(n: int) -> int { if n < 2 { return 1; } return n * fact(n - 1); }
fn main() -> int {
    print("text");
    print(twice("ab"));
    print(str(fact(10)) + "!");
    print(int("42") + len("four"));
    print(-3);
    print(true);
    print(1.25);
    print('x');
    let d = 0;
    print(7 / (d + 1));
    print(byte_at("z", 0));
    DISK
    return 0;
}
"""


def disassemble(path, code_from, code_to):
    p = subprocess.run(["objdump", "-D", "-b", "binary", "-m", "i386:x86-64", "-M", "intel",
                        f"--start-address={code_from}", f"--stop-address={code_to}", path],
                       capture_output=True, text=True, timeout=60)
    if p.returncode != 0:
        fail(f"objdump: {p.stderr}")
    return p.stdout


def case_no_syscall(veskc, scratch):
    src = os.path.join(scratch, "p.vk")
    with open(src, "w") as f:
        f.write(NO_SYSCALL_PROGRAM.replace("DISK", "disk_set_byte(100, 1, disk_byte(100, 0));"))
    out = os.path.join(scratch, "p.img")
    st, so, se = compile_bare(veskc, src, out, scratch)
    if st != 0:
        fail(f"bare compile: status {st}, stderr {show(se)}")
    with open(out, "rb") as f:
        data_offset, _ = program_image_size(f.read())
    # The code: from the first code byte (0x110 into the image) to the data.
    listing = disassemble(out, 512 + 0x110, 512 + data_offset)
    lines = [l for l in listing.splitlines() if re.match(r"^\s+[0-9a-f]+:\t", l)]
    bad = [l for l in lines if "(bad)" in l]
    calls = [l for l in lines if re.search(r"\tsyscall|\tsysenter|\tint\s+0x80", l)]
    if len(lines) < 1000 or bad or calls:
        fail(f"bare image code: {len(lines)} instructions, undecodable {bad[:3]}, system calls {calls[:3]}")
    # The same check finds them in a Linux image of the program.
    with open(src, "w") as f:
        f.write(NO_SYSCALL_PROGRAM.replace("DISK", ""))
    linux = os.path.join(scratch, "p.linux")
    p = subprocess.run([veskc, src, linux], capture_output=True, timeout=60)
    if p.returncode != 0:
        fail(f"linux compile: {show(p.stderr)}")
    if "\tsyscall" not in disassemble(linux, 0x110, 0x1000):
        fail("the Linux image shows no syscall: the check would see nothing")
    return True


CASES = {"boot-image": case_boot_image, "too-large": case_too_large, "no-syscall": case_no_syscall}


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--veskc", required=True)
    ap.add_argument("--case", choices=sorted(CASES))
    ap.add_argument("fixture", nargs="?")
    a = ap.parse_args()
    veskc = os.path.abspath(a.veskc)
    if a.case:
        scratch = tempfile.mkdtemp(prefix="vesk-bare-")
        try:
            ok = CASES[a.case](veskc, scratch)
        finally:
            shutil.rmtree(scratch, ignore_errors=True)
    else:
        ok = run_fixture(veskc, a.fixture)
    sys.exit(0 if ok else 1)


if __name__ == "__main__":
    main()
