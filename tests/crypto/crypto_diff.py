#!/usr/bin/env python3
"""Differential test of the crypto intrinsics: one generated Vesk program
computes carry-less products, 128-bit products, AES-ECB blocks (128, 192 and
256-bit keys, schedules expanded here) and AES-GCM (counter blocks, AES,
XOR and GHASH by table rows, the table filled here from H), and its output is
compared with Python's integers, `openssl enc -aes-*-ecb -nopad` and the
`cryptography` package's AESGCM.  Seeded, bounded in size and time.

usage: crypto_diff.py --veskc PATH [--cases N] [--seed S]
"""
import argparse
import os
import random
import shutil
import subprocess
import sys
import tempfile

MASK = (1 << 64) - 1


def cpu_has(flag):
    try:
        with open('/proc/cpuinfo') as f:
            return any(flag in line.split() for line in f if line.startswith('flags'))
    except OSError:
        return False


def clmul(a, b):
    r = 0
    for i in range(64):
        if (b >> i) & 1:
            r ^= a << i
    return r


SBOX = []


def make_sbox():
    p = q = 1
    box = [0] * 256
    while True:
        p = p ^ ((p << 1) & 0xFF) ^ (0x1B if p & 0x80 else 0)
        q ^= q << 1
        q ^= q << 2
        q ^= q << 4
        q &= 0xFF
        if q & 0x80:
            q ^= 0x09
        x = q ^ (((q << 1) | (q >> 7)) & 0xFF) ^ (((q << 2) | (q >> 6)) & 0xFF) \
            ^ (((q << 3) | (q >> 5)) & 0xFF) ^ (((q << 4) | (q >> 4)) & 0xFF)
        box[p] = x ^ 0x63
        if p == 1:
            break
    box[0] = 0x63
    return box


def expand_key(key):
    nk = len(key) // 4
    nr = nk + 6
    w = [list(key[4 * i:4 * i + 4]) for i in range(nk)]
    rcon = 1
    for i in range(nk, 4 * (nr + 1)):
        t = list(w[i - 1])
        if i % nk == 0:
            t = t[1:] + t[:1]
            t = [SBOX[b] for b in t]
            t[0] ^= rcon
            rcon = ((rcon << 1) ^ (0x11B if rcon & 0x80 else 0)) & 0xFF
        elif nk > 6 and i % nk == 4:
            t = [SBOX[b] for b in t]
        w.append([a ^ b for a, b in zip(w[i - nk], t)])
    return bytes(b for word in w for b in word)


def gf_mul(x, y):
    # GCM's bit order: bit 0 of the field element is the top bit of byte 0.
    r = 0
    v = y
    for i in range(128):
        if (x >> (127 - i)) & 1:
            r ^= v
        v = (v >> 1) ^ (0xE1 << 120) if v & 1 else v >> 1
    return r


def ghash_table(h):
    hv = int.from_bytes(h, 'big')
    out = bytearray()
    for i in range(16):
        for shift in (4, 0):
            for nib in range(16):
                x = (nib << shift) << (8 * (15 - i))
                out += gf_mul(x, hv).to_bytes(16, 'big')
    return bytes(out)


VESK_HELPERS = '''
fn unhex(s: string) -> bytes {
    let t = bytes(s);
    let out = buffer(len(t) / 2);
    for i in 0..len(t) / 2 {
        out[i] = nibble(t[2 * i]) * 16 + nibble(t[2 * i + 1]);
    }
    return out;
}
fn nibble(c: int) -> int {
    if c < 58 {
        return c - 48;
    }
    return c - 87;
}
fn hex(b: bytes) -> string {
    let d = bytes("0123456789abcdef");
    let out = buffer(2 * len(b));
    for i in 0..len(b) {
        out[2 * i] = d[b[i] / 16];
        out[2 * i + 1] = d[b[i] % 16];
    }
    return str(out);
}
fn gcm(keys: bytes, table: bytes, iv: bytes, aad: bytes, pt: bytes) -> string {
    let n = len(pt);
    let padded = (n + 15) / 16 * 16;
    let ctr = buffer(padded);
    if !gcm_counter_blocks(ref ctr, ref iv, 2) {
        return "counter refused";
    }
    if padded > 0 {
        if !aesni_encrypt_blocks(ref ctr, ref keys) {
            return "aes refused";
        }
    }
    let ct = buffer(n);
    if !xor_bytes3(ref ct, ref pt, ref ctr, n) {
        return "xor refused";
    }
    let alen = (len(aad) + 15) / 16 * 16;
    let msg = buffer(alen + padded + 16);
    for i in 0..len(aad) {
        msg[i] = aad[i];
    }
    for i in 0..n {
        msg[alen + i] = ct[i];
    }
    let lens = alen + padded;
    let ok = store64be(ref msg, lens, len(aad) * 8);
    ok = store64be(ref msg, lens + 8, n * 8);
    let state = buffer(16);
    let spare = buffer(16);
    if !ghash_table_rows_xor_window(ref state, ref spare, ref table, 0, ref msg, 0, len(msg) / 16) {
        return "ghash refused";
    }
    let j0 = buffer(16);
    ok = gcm_counter_blocks(ref j0, ref iv, 1);
    ok = aesni_encrypt_blocks(ref j0, ref keys);
    ok = xor_bytes16_at(ref state, ref j0, 0);
    return hex(ct) + " " + hex(state);
}
'''


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument('--veskc', required=True)
    ap.add_argument('--cases', type=int, default=200)
    ap.add_argument('--seed', type=int, default=23)
    args = ap.parse_args()
    if not (cpu_has('aes') and cpu_has('pclmulqdq')):
        print('skipped: this processor lacks aes or pclmulqdq')
        return 0
    openssl = shutil.which('openssl')
    try:
        from cryptography.hazmat.primitives.ciphers.aead import AESGCM
    except ImportError:
        AESGCM = None
    global SBOX
    SBOX = make_sbox()
    rng = random.Random(args.seed)
    body = []
    expected = []
    for _ in range(args.cases):
        a, b = rng.getrandbits(64), rng.getrandbits(64)
        sa = a - (1 << 64) if a >> 63 else a
        sb = b - (1 << 64) if b >> 63 else b
        body.append(f'    ok = clmul64(ref out, {sa}, {sb});\n    print(hex(out));')
        expected.append(clmul(a, b).to_bytes(16, 'little').hex())
        body.append(f'    ok = umul128(ref lo, ref hi, {sa}, {sb});\n    print(str(lo) + " " + str(hi));')
        p = a * b
        lo, hi = p & MASK, p >> 64
        expected.append(f'{lo - (1 << 64) if lo >> 63 else lo} {hi - (1 << 64) if hi >> 63 else hi}')
    aes_cases = []
    for k in range(args.cases):
        key = bytes(rng.getrandbits(8) for _ in range((16, 24, 32)[k % 3]))
        data = bytes(rng.getrandbits(8) for _ in range(16 * rng.randint(1, 9)))
        aes_cases.append((key, data))
        body.append(f'    keys = unhex("{expand_key(key).hex()}");\n    data = unhex("{data.hex()}");\n'
                    f'    ok = aesni_encrypt_blocks(ref data, ref keys);\n    print(hex(data));')
    gcm_cases = []
    if AESGCM is not None:
        for k in range(max(1, args.cases // 10)):
            key = bytes(rng.getrandbits(8) for _ in range((16, 32)[k % 2]))
            iv = bytes(rng.getrandbits(8) for _ in range(12))
            aad = bytes(rng.getrandbits(8) for _ in range(rng.randint(0, 40)))
            pt = bytes(rng.getrandbits(8) for _ in range(rng.randint(0, 70)))
            from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes
            enc = Cipher(algorithms.AES(key), modes.ECB()).encryptor()
            h = enc.update(bytes(16)) + enc.finalize()
            body.append(f'    print(gcm(unhex("{expand_key(key).hex()}"), unhex("{ghash_table(h).hex()}"), '
                        f'unhex("{iv.hex()}"), unhex("{aad.hex()}"), unhex("{pt.hex()}")));')
            sealed = AESGCM(key).encrypt(iv, pt, aad)
            expected.append(sealed[:-16].hex() + ' ' + sealed[-16:].hex())
            gcm_cases.append(key)
    for key, data in aes_cases:
        if openssl:
            bits = len(key) * 8
            r = subprocess.run([openssl, 'enc', f'-aes-{bits}-ecb', '-nopad', '-K', key.hex()],
                               input=data, capture_output=True, timeout=30)
            if r.returncode != 0:
                print('openssl failed: ' + r.stderr.decode(errors='replace'))
                return 1
            expected.append(r.stdout.hex())
        else:
            from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes
            enc = Cipher(algorithms.AES(key), modes.ECB()).encryptor()
            expected.append((enc.update(data) + enc.finalize()).hex())
    # The program prints in body order: products, then AES, then GCM; the
    # expectations were collected products, GCM, AES; put them in order.
    n_prod = 2 * args.cases
    n_gcm = len(gcm_cases)
    expected = expected[:n_prod] + expected[n_prod + n_gcm:] + expected[n_prod:n_prod + n_gcm]
    # Small functions of a few cases each keep every frame small.
    prog = VESK_HELPERS
    calls = []
    for k in range(0, len(body), 8):
        prog += f'fn part{k}() {{\n    let out = buffer(16);\n    let lo = 0;\n    let hi = 0;\n' \
            '    let ok = true;\n    let keys = buffer(0);\n    let data = buffer(0);\n' + '\n'.join(body[k:k + 8]) + '\n}\n'
        calls.append(f'    part{k}();')
    prog += 'fn main() -> int {\n' + '\n'.join(calls) + '\n    return 0;\n}\n'
    with tempfile.TemporaryDirectory() as tmp:
        src = os.path.join(tmp, 'diff.vk')
        exe = os.path.join(tmp, 'diff')
        with open(src, 'w') as f:
            f.write(prog)
        r = subprocess.run([args.veskc, src, exe], capture_output=True, text=True, timeout=300)
        if r.returncode != 0:
            print('veskc failed: ' + r.stdout + r.stderr)
            return 1
        r = subprocess.run([exe], capture_output=True, text=True, timeout=120)
    got = r.stdout.splitlines()
    if r.returncode != 0 or len(got) != len(expected):
        print(f'status {r.returncode}, {len(got)} lines for {len(expected)}; stderr: {r.stderr[:400]}')
        return 1
    bad = [(i, g, e) for i, (g, e) in enumerate(zip(got, expected)) if g != e]
    for i, g, e in bad[:5]:
        print(f'line {i}: got {g}\n        want {e}')
    if bad:
        return 1
    print(f'ok: {len(expected)} results agree (openssl: {"yes" if openssl else "no"}, gcm cases: {n_gcm})')
    return 0


if __name__ == '__main__':
    sys.exit(main())
