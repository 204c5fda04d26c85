#!/usr/bin/env python3
"""Generates a deterministic test collection with its DAT catalogues under bench/data/.

small/     5,000 files of 8 KiB to 1 MiB (log-uniform sizes): some start with a 16-byte
           cartridge header (the catalogue's digest skips it), some carry a wrong name,
           some are in no catalogue, and some roms of the catalogue are absent.
large/     a few files of 256 MiB to 1 GiB.
empty/     an empty directory (for the DAT-only run).
small.dat, large.dat, none.dat  the catalogues (none.dat lists no game).

Everything is derived from fixed seeds, so two runs give the same bytes. About 4 GB of disk.
Usage: gen_collection.py [output directory, default bench/data]
"""
import hashlib
import math
import os
import random
import sys
from xml.sax.saxutils import quoteattr

SMALL_FILES = 5000
SMALL_MIN, SMALL_MAX = 8 << 10, 1 << 20
LARGE_SIZES = [256 << 20, 512 << 20, 1 << 30, 1 << 30]
ABSENT_GAMES = 5000  # catalogue games with no file in the collection
HEADER = b"NES\x1a" + bytes(12)
BLOCK = 4 << 20


def dat_text(games):
    out = ['<?xml version="1.0" encoding="UTF-8"?>\n<datafile>\n',
           "  <header><name>romaudit benchmark</name></header>\n"]
    for name, roms in games:
        out.append(f"  <game name={quoteattr(name)}>\n")
        for rom_name, size, sha1 in roms:
            out.append(f"    <rom name={quoteattr(rom_name)} size=\"{size}\" sha1=\"{sha1}\"/>\n")
        out.append("  </game>\n")
    out.append("</datafile>\n")
    return "".join(out)


def write_small(root):
    rng = random.Random(5000)
    directory = os.path.join(root, "small")
    os.makedirs(directory, exist_ok=True)
    games = []
    index = 0
    while index < SMALL_FILES:
        game = f"Bench Game {len(games):05d}"
        roms = []
        for part in range(rng.choice([1, 1, 1, 2, 3, 4])):
            if index >= SMALL_FILES:
                break
            size = int(math.exp(rng.uniform(math.log(SMALL_MIN), math.log(SMALL_MAX))))
            body = rng.randbytes(size)
            headered = rng.random() < 0.10
            data = HEADER + body if headered else body
            rom_name = f"bench-{len(games):05d}-{part}.{'nes' if headered else 'bin'}"
            roll = rng.random()
            if roll < 0.03:
                # Listed but absent: its game is incomplete.
                roms.append((rom_name, len(body), hashlib.sha1(body).hexdigest()))
                continue
            if roll < 0.08:
                file_name = f"unknown-{index:05d}.bin"  # in no catalogue
            elif roll < 0.18:
                file_name = f"misnamed-{index:05d}.bin"
            else:
                file_name = rom_name
            with open(os.path.join(directory, file_name), "wb") as f:
                f.write(data)
            if not file_name.startswith("unknown-"):
                roms.append((rom_name, len(body), hashlib.sha1(body).hexdigest()))
            index += 1
        if roms:
            games.append((game, roms))
    for n in range(ABSENT_GAMES):
        fake = hashlib.sha1(f"absent {n}".encode()).hexdigest()
        games.append((f"Absent Game {n:05d}", [(f"absent-{n:05d}.bin", 1024, fake)]))
    with open(os.path.join(root, "small.dat"), "w", encoding="utf-8") as f:
        f.write(dat_text(games))


def write_large(root):
    rng = random.Random(1 << 30)
    directory = os.path.join(root, "large")
    os.makedirs(directory, exist_ok=True)
    block = bytearray(rng.randbytes(BLOCK))
    games = []
    for n, size in enumerate(LARGE_SIZES):
        name = f"disc-{n}.iso"
        sha1 = hashlib.sha1()
        with open(os.path.join(directory, name), "wb") as f:
            for offset in range(0, size, BLOCK):
                # A counter in every block keeps the file from repeating itself.
                block[0:16] = f"{n:04d}{offset:012d}".encode()
                piece = block[: min(BLOCK, size - offset)]
                sha1.update(piece)
                f.write(piece)
        games.append((f"Disc Game {n}", [(name, size, sha1.hexdigest())]))
    with open(os.path.join(root, "large.dat"), "w", encoding="utf-8") as f:
        f.write(dat_text(games))


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "data")
    os.makedirs(os.path.join(root, "empty"), exist_ok=True)
    with open(os.path.join(root, "none.dat"), "w", encoding="utf-8") as f:
        f.write(dat_text([]))
    write_small(root)
    write_large(root)
    with open(os.path.join(root, "complete"), "w") as f:
        f.write("generated\n")


if __name__ == "__main__":
    main()
