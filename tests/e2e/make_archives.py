#!/usr/bin/env python3
"""Makes the archives that whole runs with -archives read, with the tools collections
are packed with (Info-ZIP's zip, Python's zipfile, 7-Zip), plus damaged copies patched
byte by byte. Run at build time on the build machine, so that the Windows tests under
Wine read the same files.

    make_archives.py OUTPUT_DIR

OUTPUT_DIR/src holds the members' contents, which the tests digest for their catalogue.
"""
import os
import random
import shutil
import struct
import subprocess
import sys
import zipfile

MTIME = 1600000000  # even: DOS times count in 2-second steps
DATE = (2020, 9, 13, 12, 26, 40)


def rom_like(rng, size):
    out = bytearray()
    while len(out) < size:
        n = rng.randrange(16, 2048)
        if rng.randrange(2):
            out += bytes([rng.randrange(256)]) * n
        else:
            out += rng.randbytes(n // 4)
    return bytes(out[:size])


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)
    os.utime(path, (MTIME, MTIME))


def run(args, cwd):
    subprocess.run(args, cwd=cwd, check=True, stdout=subprocess.DEVNULL)


def python_zip(path, members, method=zipfile.ZIP_DEFLATED):
    with zipfile.ZipFile(path, "w") as z:
        for name, data in members:
            info = zipfile.ZipInfo(name, DATE)
            info.compress_type = method
            z.writestr(info, data)


def main():
    out = sys.argv[1]
    shutil.rmtree(out, ignore_errors=True)
    src = os.path.join(out, "src")
    rng = random.Random(20261231)

    contents = {
        "alpha.bin": rom_like(rng, 70_000),
        "beta.bin": rom_like(rng, 20_000),
        "gamma.bin": rom_like(rng, 9_000),
        "delta.bin": rom_like(rng, 3_000),
        # A cartridge image with its 16-byte header.
        "knight.nes": b"NES\x1a" + bytes(12) + rom_like(rng, 40_000),
        "loose.bin": rom_like(rng, 5_000),
    }
    for name, data in contents.items():
        write(os.path.join(src, name), data)

    # Info-ZIP, as Linux users pack: deflate, folder entries, a nested folder, a link
    # kept as a link, extended timestamps.
    tree = os.path.join(out, "tree")
    write(os.path.join(tree, "alpha.bin"), contents["alpha.bin"])
    write(os.path.join(tree, "disk/side/beta.bin"), contents["beta.bin"])
    os.symlink("alpha.bin", os.path.join(tree, "link.bin"))
    for folder in ("disk/side", "disk"):
        os.utime(os.path.join(tree, folder), (MTIME, MTIME))
    run(["zip", "-q", "-r", "-y", "../games.zip", "alpha.bin", "disk", "link.bin"], tree)
    shutil.rmtree(tree)

    # Python's zipfile: a headered member, and a name written with "\".
    python_zip(os.path.join(out, "knight.zip"), [("knight.nes", contents["knight.nes"])])
    python_zip(os.path.join(out, "backslash.zip"), [("disk\\gamma.bin", contents["gamma.bin"])])
    # The same content in two archives, under two names.
    python_zip(os.path.join(out, "dup-right.zip"), [("delta.bin", contents["delta.bin"])])
    python_zip(os.path.join(out, "dup-wrong.zip"), [("other.bin", contents["delta.bin"])])
    # Member names that would lead outside any folder they were extracted to.
    python_zip(os.path.join(out, "escape.zip"), [("../../escape.bin", contents["alpha.bin"]),
                                                 ("/abs.bin", contents["beta.bin"])])
    # An empty archive: its end record alone.
    zipfile.ZipFile(os.path.join(out, "empty.zip"), "w").close()

    # Damage: the first of two stored members has one byte changed (CRC mismatch).
    sound = os.path.join(out, "sound.zip")
    python_zip(sound, [("bad.bin", contents["gamma.bin"]), ("good.bin", contents["beta.bin"])],
               zipfile.ZIP_STORED)
    data = bytearray(open(sound, "rb").read())
    name_len, extra_len = struct.unpack_from("<HH", data, 26)
    data[30 + name_len + extra_len + 100] ^= 0xFF
    open(os.path.join(out, "damaged.zip"), "wb").write(bytes(data))
    os.remove(sound)
    # Encrypted: a member that cannot be read.
    run(["zip", "-q", "-P", "secret", "../encrypted.zip", "beta.bin"], src)
    # Structure gone: the end of central directory record cut off.
    whole = open(os.path.join(out, "games.zip"), "rb").read()
    open(os.path.join(out, "truncated.zip"), "wb").write(whole[:len(whole) - 10])

    # 7-Zip: LZMA2, solid, with a nested folder.
    seven = os.path.join(out, "seven")
    write(os.path.join(seven, "alpha.bin"), contents["alpha.bin"])
    write(os.path.join(seven, "disk/side/beta.bin"), contents["beta.bin"])
    write(os.path.join(seven, "knight.nes"), contents["knight.nes"])
    run(["7zz", "a", "-bd", "-t7z", "-m0=LZMA2", "-ms=on", "../games.7z", "alpha.bin", "disk",
         "knight.nes"], seven)
    shutil.rmtree(seven)
    whole = open(os.path.join(out, "games.7z"), "rb").read()
    open(os.path.join(out, "truncated.7z"), "wb").write(whole[:40])

    # A zip that is not at the start of its file (a self-extracting archive): an
    # ordinary file.
    open(os.path.join(out, "sfx.exe"), "wb").write(b"MZ" + bytes(510) +
                                                  open(os.path.join(out, "knight.zip"),
                                                       "rb").read())


if __name__ == "__main__":
    main()
