#!/usr/bin/env python3
"""Generates a large, realistic DAT catalogue for timing the DAT reader.

The output is deterministic for a given seed: a header, then games with
descriptions, years, publishers, categories and clone references, each holding
roms with size, crc, md5, sha1, sha256, sometimes a serial and a status. Names carry the
predefined entities (&amp;, &apos;, &quot;, &lt;, &gt;), some descriptions hold
non-ASCII text, and comments are sprinkled in. Line ends are CRLF, as in most
published catalogues.

    bench/gen_dat.py [--out bench/data/catalogue.dat] [--games 60000] [--roms 200000]
"""

import argparse
import hashlib
import os
import random

WORDS = (
    "Super Mega Ultra Final Grand Space Dragon Knight Quest Legend Racing Soccer Tennis "
    "Golf Puzzle Castle Warrior Ninja Tiger Star Galaxy Ocean Forest Shadow Thunder Magic "
    "Island Kingdom Fighter Hero Battle Rescue Mission Adventure Hunter Planet Crystal "
    "Phantom Rocket Dungeon Empire Pirate Zombie Robot Cyber Turbo Street Jungle Winter"
).split()
REGIONS = ["USA", "Europe", "Japan", "World", "USA, Europe", "Japan, USA", "Germany", "France"]
LANGS = ["En", "En,Fr,De", "Ja", "En,Ja", "Fr", "De", "En,Fr,De,Es,It"]
FLAGS = ["", "", "", " (Rev 1)", " (Beta)", " (Proto)", " (Demo)", " (Unl)", " (Alt 1)"]
PUBLISHERS = [
    "Acme Soft", "Bright &amp; Bold", "Cobalt Games", "Dune Interactive", "O&apos;Neill Bros.",
    "Pixel &amp; Co.", "Kanto Denki", "Northwind", "Silverline", "Blue Harbour",
]
CATEGORIES = ["Games", "Applications", "Demos", "Educational", "Bonus Discs", "Coverdiscs"]
NATIVE = ["\u30c9\u30e9\u30b4\u30f3\u30af\u30a8\u30b9\u30c8", "\u00e9t\u00e9 \u00e0 Paris",
          "Stra\u00dfe", "\u5192\u967a\u306e\u65c5"]
EXTS = [".bin", ".sfc", ".md", ".nes", ".iso", ".cue", ".rom"]


def title(rng):
    n = rng.randint(5, 11)
    words = [rng.choice(WORDS) for _ in range(n)]
    text = " ".join(words)
    roll = rng.random()
    if roll < 0.08:
        text = text.replace(" ", " &amp; ", 1)
    elif roll < 0.12:
        text += " - The Hunter&apos;s Return"
    elif roll < 0.13:
        text += " &lt;Special&gt;"
    elif roll < 0.14:
        text = "&quot;" + text + "&quot;"
    return text


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--out", default=os.path.join(os.path.dirname(__file__), "data", "catalogue.dat"))
    parser.add_argument("--games", type=int, default=60000)
    parser.add_argument("--roms", type=int, default=200000)
    parser.add_argument("--seed", type=int, default=20240317)
    args = parser.parse_args()

    rng = random.Random(args.seed)
    os.makedirs(os.path.dirname(os.path.abspath(args.out)), exist_ok=True)

    # Spread the roms over the games: most games have one to three, a few have dozens.
    counts = [1] * args.games
    extra = args.roms - args.games
    while extra > 0:
        i = rng.randrange(args.games)
        add = min(extra, rng.choice([1, 1, 1, 2, 3, 5, 20]))
        counts[i] += add
        extra -= add

    out = []
    w = out.append
    w('<?xml version="1.0" encoding="UTF-8"?>')
    w('<!DOCTYPE datafile PUBLIC "-//Example//DTD ROM Catalogue//EN" "catalogue.dtd">')
    w('<datafile xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance">')
    w("\t<header>")
    w("\t\t<name>Example - Generated System</name>")
    w("\t\t<description>Example - Generated System (20240317-000000)</description>")
    w("\t\t<version>20240317-000000</version>")
    w("\t\t<author>bench &amp; co</author>")
    w("\t\t<homepage>Example</homepage>")
    w('\t\t<clrmamepro forcenodump="required"/>')
    w("\t</header>")

    parents = []
    serial = 0
    for g in range(args.games):
        name = f"{title(rng)} ({rng.choice(REGIONS)}){rng.choice(FLAGS)}"
        if g % 997 == 0:
            w(f"\t<!-- block {g // 997} -->")
        attrs = f'name="{name}" id="{g:05d}"'
        if parents and rng.random() < 0.4:
            attrs += f' cloneofid="{rng.choice(parents):05d}"'
        else:
            parents.append(g)
        w(f"\t<game {attrs}>")
        w(f"\t\t<description>{name}</description>")
        if rng.random() < 0.1:
            w(f"\t\t<comment>{rng.choice(NATIVE)} / {title(rng)}</comment>")
        w(f"\t\t<year>{rng.randint(1980, 2005)}</year>")
        w(f"\t\t<publisher>{rng.choice(PUBLISHERS)}</publisher>")
        w(f'\t\t<release name="{name}" region="{rng.choice(REGIONS)}" language="{rng.choice(LANGS)}"/>')
        if rng.random() < 0.5:
            w(f'\t\t<release name="{name}" region="{rng.choice(REGIONS)}" language="{rng.choice(LANGS)}"/>')
        w(f"\t\t<developer>{rng.choice(PUBLISHERS)}</developer>")
        w(f"\t\t<genre>{rng.choice(WORDS)} / {rng.choice(WORDS)}</genre>")
        w(f"\t\t<category>{rng.choice(CATEGORIES)}</category>")
        multi = counts[g] > 1
        ext = rng.choice(EXTS)
        for r in range(counts[g]):
            serial += 1
            data = serial.to_bytes(8, "little")
            rom_name = f"{name} (Track {r + 1:02d}){ext}" if multi else f"{name}{ext}"
            size = rng.randint(1, 1 << 24)
            crc = f"{rng.getrandbits(32):08x}"
            md5 = hashlib.md5(data).hexdigest()
            sha1 = hashlib.sha1(data).hexdigest()
            line = f'\t\t<rom name="{rom_name}" size="{size}" crc="{crc}" md5="{md5}" sha1="{sha1}"'
            line += f' sha256="{hashlib.sha256(data).hexdigest()}"'
            if rng.random() < 0.3:
                line += f' serial="{rng.choice("ABCS")}{rng.choice("LNP")}-{serial:06d}"'
            if rng.random() < 0.4:
                line += ' status="verified"'
            w(line + "/>")
        w("\t</game>")
    w("</datafile>")

    with open(args.out, "w", encoding="utf-8", newline="") as f:
        f.write("\r\n".join(out))
        f.write("\r\n")
    print(f"{args.out}: {os.path.getsize(args.out)} bytes, {args.games} games, {args.roms} roms")


if __name__ == "__main__":
    main()
