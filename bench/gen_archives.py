#!/usr/bin/env python3
"""Generates a deterministic collection of ROM-like, compressible files, one zip archive
per game (Info-ZIP's zip, default level) and the same games as 7z archives (7zz's
defaults: LZMA2, solid), with a DAT that lists every member, for the archive benchmark.
Also one game of a single 1 GiB member in each format, for peak memory.

Contents mix noise, repeats of earlier bytes, runs and low-entropy stretches, so that
deflate keeps about half of them (random bytes would only be stored).

Usage: gen_archives.py OUTPUT_DIR
Writes OUTPUT_DIR/{zip,7z}/*, OUTPUT_DIR/large/{zip,7z}/*, OUTPUT_DIR/bench.dat and
OUTPUT_DIR/large.dat, then OUTPUT_DIR/complete-2; about 430 MB of members plus the 1 GiB one.
"""
import hashlib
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


def pack(work, names, zip_path, seven_path):
    subprocess.run(["zip", "-q", "-X", zip_path] + names, cwd=work, check=True)
    subprocess.run(["7zz", "a", "-t7z", "-bso0", "-bsp0", seven_path] + names, cwd=work,
                   check=True)


def dat(path, games):
    with open(path, "w") as f:
        f.write('<?xml version="1.0"?>\n<datafile>\n')
        for game, roms in games:
            f.write(f'  <game name="{game}">\n')
            for name, sha1 in roms:
                f.write(f'    <rom name="{name}" sha1="{sha1}"/>\n')
            f.write("  </game>\n")
        f.write("</datafile>\n")


def main():
    out = sys.argv[1]
    shutil.rmtree(out, ignore_errors=True)
    dirs = {k: os.path.abspath(os.path.join(out, k)) for k in ("zip", "7z", "large/zip", "large/7z")}
    for d in dirs.values():
        os.makedirs(d)
    rng = random.Random(10)
    total = 0
    games = []
    with tempfile.TemporaryDirectory() as work:
        for game in range(GAMES):
            names, roms = [], []
            for part in range(rng.choice([1, 1, 1, 2, 3])):
                size = int(math.exp(rng.uniform(math.log(MIN_SIZE), math.log(MAX_SIZE))))
                name = f"game-{game:04d}-{part}.bin"
                data = rom_like(rng, size)
                with open(os.path.join(work, name), "wb") as f:
                    f.write(data)
                names.append(name)
                roms.append((name, hashlib.sha1(data).hexdigest()))
                total += size
            title = f"Bench Game {game:04d}"
            pack(work, names, os.path.join(dirs["zip"], title + ".zip"),
                 os.path.join(dirs["7z"], title + ".7z"))
            games.append((title, roms))
            for name in names:
                os.remove(os.path.join(work, name))
        dat(os.path.join(out, "bench.dat"), games)

        # One member of 1 GiB, written and digested piece by piece.
        digest = hashlib.sha1()
        with open(os.path.join(work, "disc.iso"), "wb") as f:
            piece = rom_like(rng, 8 << 20)
            for i in range(128):
                block = piece[i:] + piece[:i]
                f.write(block)
                digest.update(block)
        pack(work, ["disc.iso"], os.path.join(dirs["large/zip"], "disc.zip"),
             os.path.join(dirs["large/7z"], "disc.7z"))
        dat(os.path.join(out, "large.dat"), [("Large Disc", [("disc.iso", digest.hexdigest())])])
    packed = sum(os.path.getsize(os.path.join(dirs["zip"], f)) for f in os.listdir(dirs["zip"]))
    print(f"{GAMES} archives, {total / 1e6:.0f} MB of members, deflate keeps {packed / total:.0%}")
    open(os.path.join(out, "complete-2"), "w").close()


if __name__ == "__main__":
    main()
