#!/usr/bin/env python3
"""Writes the data of bench/digests.sh: files/ (400 files of random bytes, 64 KiB to
2 MiB, log-uniform, from a fixed seed) and two catalogues of one game per file:
sha1.dat lists each rom by its SHA-1, crc.dat by its size and CRC-32 alone."""
import hashlib
import math
import os
import random
import sys
import zlib

out = sys.argv[1]
files = os.path.join(out, "files")
os.makedirs(files, exist_ok=True)
rng = random.Random(20)
games = []
for i in range(400):
    size = int(math.exp(rng.uniform(math.log(64 << 10), math.log(2 << 20))))
    data = rng.randbytes(size)
    name = "rom%04d.bin" % i
    with open(os.path.join(files, name), "wb") as f:
        f.write(data)
    games.append((name, size, "%08x" % zlib.crc32(data), hashlib.sha1(data).hexdigest()))


def write(path, attributes):
    with open(path, "w") as f:
        f.write('<?xml version="1.0"?>\n<datafile>\n')
        for name, size, crc, sha1 in games:
            f.write('<game name="%s"><rom name="%s" %s/></game>\n'
                    % (name[:-4], name, attributes(size, crc, sha1)))
        f.write("</datafile>\n")


write(os.path.join(out, "sha1.dat"), lambda size, crc, sha1: 'size="%d" sha1="%s"' % (size, sha1))
write(os.path.join(out, "crc.dat"), lambda size, crc, sha1: 'size="%d" crc="%s"' % (size, crc))
