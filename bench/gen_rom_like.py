#!/usr/bin/env python3
"""Generates a deterministic collection of ROM-like, compressible files, one folder per
game, for the archive benchmarks: tiles repeated with small changes, tables of skewed
byte values, and stretches of noise, so that deflate keeps about half and LZMA a bit less.

games/<game>/<rom>   about 600 games of 1 to 4 roms, 8 KiB to 1 MiB each (log-uniform)
large/disc.iso       one large file (default 256 MiB)

Usage: gen_rom_like.py <output directory> [large size in MiB, default 256]
"""
import math
import os
import random
import sys

GAMES = 600
SMALL_MIN, SMALL_MAX = 8 << 10, 1 << 20


def rom_like(rng, size):
    # A per-file palette of tiles and a skewed byte table make it compress like a ROM.
    tiles = [rng.randbytes(64) for _ in range(48)]
    skew = bytes(min(255, int(rng.expovariate(1 / 12))) for _ in range(256))
    out = bytearray()
    while len(out) < size:
        kind = rng.random()
        if kind < 0.45:
            tile = bytearray(rng.choice(tiles))
            tile[rng.randrange(64)] = rng.randrange(256)
            out += tile * rng.randint(1, 4)
        elif kind < 0.85:
            out += rng.randbytes(rng.randint(64, 512)).translate(skew)
        else:
            out += rng.randbytes(rng.randint(32, 256))
    return bytes(out[:size])


def main():
    root = sys.argv[1]
    large_mib = int(sys.argv[2]) if len(sys.argv) > 2 else 256
    rng = random.Random(0x7a)
    for g in range(GAMES):
        directory = os.path.join(root, "games", f"game-{g:04d}")
        os.makedirs(directory, exist_ok=True)
        for part in range(rng.choice([1, 1, 1, 2, 3, 4])):
            size = int(math.exp(rng.uniform(math.log(SMALL_MIN), math.log(SMALL_MAX))))
            with open(os.path.join(directory, f"rom-{part}.bin"), "wb") as f:
                f.write(rom_like(rng, size))
    os.makedirs(os.path.join(root, "large"), exist_ok=True)
    with open(os.path.join(root, "large", "disc.iso"), "wb") as f:
        block = rom_like(rng, 4 << 20)
        for n in range(large_mib // 4):
            # A counter in every block keeps the file from repeating itself.
            f.write(f"{n:016d}".encode() + block[16:])


if __name__ == "__main__":
    main()
