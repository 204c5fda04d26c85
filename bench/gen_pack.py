#!/usr/bin/env python3
"""Generates a pack of catalogues as a collection keeps them, one per system, under
bench/data/pack/: 150 catalogues of about 150 MB in all, the largest about 45 MB,
spread over a few folders, one of them the 5,000-file set's own catalogue (small.dat,
from gen_collection.py) so that the pack matches that set. Deterministic.

    bench/gen_pack.py [data directory, default bench/data]
"""
import os
import shutil
import subprocess
import sys

CATALOGUES = 150
LARGEST_ROMS = 90000  # about 45 MB
OTHER_ROMS = 1400  # about 0.7 MB each
FOLDERS = ["Consoles", "Computers", "Handhelds", "Arcade/Boards"]


def main():
    data = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "data")
    pack = os.path.join(data, "pack")
    gen = os.path.join(os.path.dirname(__file__), "gen_dat.py")
    shutil.rmtree(pack, ignore_errors=True)
    for n in range(CATALOGUES - 1):
        folder = os.path.join(pack, FOLDERS[n % len(FOLDERS)])
        os.makedirs(folder, exist_ok=True)
        roms = LARGEST_ROMS if n == 0 else OTHER_ROMS
        out = os.path.join(folder, f"System {n:03d}.dat")
        subprocess.run([sys.executable, gen, "--out", out, "--games", str(roms * 3 // 10),
                        "--roms", str(roms), "--seed", str(1000 + n)], check=True,
                       stdout=subprocess.DEVNULL)
    shutil.copy(os.path.join(data, "small.dat"), os.path.join(pack, "Bench Set.dat"))
    total = sum(os.path.getsize(os.path.join(d, f)) for d, _, fs in os.walk(pack) for f in fs)
    print(f"{pack}: {CATALOGUES} catalogues, {total / 1e6:.1f} MB")


if __name__ == "__main__":
    main()
