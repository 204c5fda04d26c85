#!/usr/bin/env python3
"""Generates a deterministic collection of ROM-like, compressible files, one zip archive
per game (Info-ZIP's zip, default level), for the archive benchmark.

Contents mix noise, repeats of earlier bytes, runs and low-entropy stretches, so that
deflate keeps about half of them (random bytes would only be stored).

Usage: gen_archives.py OUTPUT_DIR
Writes OUTPUT_DIR/zip/*.zip and OUTPUT_DIR/complete; about 250 MB of members.
"""
import math
import os
import random
import shutil
import subprocess
import sys
import tempfile

GAMES = 250
MIN_SIZE, MAX_SIZE = 64 << 10, 4 << 20
# Four byte values out of 256: stretches with about 2 bits of entropy per byte.
LOW = bytes((b & 3) * 85 for b in range(256))


def rom_like(rng, size):
    out = bytearray()
    while len(out) < size:
        n = rng.randrange(256, 16384)
        kind = rng.random()
        if kind < 0.30:
            out += rng.randbytes(n)
        elif kind < 0.45 and len(out) > n:
            start = rng.randrange(len(out) - n)
            out += out[start:start + n]
        elif kind < 0.55:
            out += bytes([rng.randrange(256)]) * n
        else:
            out += rng.randbytes(n).translate(LOW)
    return bytes(out[:size])


def main():
    out = sys.argv[1]
    zips = os.path.join(out, "zip")
    shutil.rmtree(zips, ignore_errors=True)
    os.makedirs(zips)
    rng = random.Random(10)
    total = 0
    with tempfile.TemporaryDirectory() as work:
        for game in range(GAMES):
            names = []
            for part in range(rng.choice([1, 1, 1, 2, 3])):
                size = int(math.exp(rng.uniform(math.log(MIN_SIZE), math.log(MAX_SIZE))))
                name = f"game-{game:04d}-{part}.bin"
                with open(os.path.join(work, name), "wb") as f:
                    f.write(rom_like(rng, size))
                names.append(name)
                total += size
            archive = os.path.join(os.path.abspath(zips), f"Bench Game {game:04d}.zip")
            subprocess.run(["zip", "-q", "-X", archive] + names, cwd=work, check=True)
            for name in names:
                os.remove(os.path.join(work, name))
    packed = sum(os.path.getsize(os.path.join(zips, f)) for f in os.listdir(zips))
    print(f"{GAMES} archives, {total / 1e6:.0f} MB of members, deflate keeps {packed / total:.0%}")
    open(os.path.join(out, "complete"), "w").close()


if __name__ == "__main__":
    main()
