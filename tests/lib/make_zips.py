#!/usr/bin/env python3
"""Makes the zip archives the zip reader's tests read, with the tools people make them
with (Info-ZIP's zip, Python's zipfile, 7-Zip), plus damaged copies patched byte by
byte where no tool writes the damage. Run at build time, on the build machine, so that
the Windows tests under Wine read the same files.

    make_zips.py OUTPUT_DIR

OUTPUT_DIR/src holds the members' source files: the tests digest those to check what
the reader decompressed.
"""
import os
import random
import shutil
import struct
import subprocess
import sys
import zipfile
import zlib

MTIME = 1600000000  # even: DOS times count in 2-second steps


def rom_like(rng, size):
    """Compressible bytes: runs, repeats and noise, as ROM images are."""
    out = bytearray()
    while len(out) < size:
        kind = rng.randrange(3)
        n = rng.randrange(16, 4096)
        if kind == 0:
            out += bytes([rng.randrange(256)]) * n
        elif kind == 1 and len(out) > n:
            start = rng.randrange(len(out) - n)
            out += out[start:start + n]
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


def local_data_offset(data, header_offset):
    name_len, extra_len = struct.unpack_from("<HH", data, header_offset + 26)
    return header_offset + 30 + name_len + extra_len


def central_entries(data, zip64=False):
    """Offsets of the central directory entries, from the end record or the zip64 one."""
    if zip64:
        end = data.rindex(b"PK\x06\x06")
        count, _, cd_offset = struct.unpack_from("<QQQ", data, end + 32)
    else:
        end = data.rindex(b"PK\x05\x06")
        count, _, cd_offset = struct.unpack_from("<HII", data, end + 10)
    out, at = [], cd_offset
    for _ in range(count):
        out.append(at)
        n, e, c = struct.unpack_from("<HHH", data, at + 28)
        at += 46 + n + e + c
    return out


def patch(src, dst, edits):
    data = bytearray(open(src, "rb").read())
    for offset, replacement in edits(data):
        data[offset:offset + len(replacement)] = replacement
    open(dst, "wb").write(bytes(data))


def main():
    out = sys.argv[1]
    shutil.rmtree(out, ignore_errors=True)
    src = os.path.join(out, "src")
    rng = random.Random(20261231)

    write(os.path.join(src, "rom.bin"), rom_like(rng, 300_000))
    write(os.path.join(src, "big.bin"), rom_like(rng, 1_500_000))
    write(os.path.join(src, "sub/dir/nested.bin"), rom_like(rng, 5_000))
    write(os.path.join(src, "empty.bin"), b"")
    # Zeros a little past the reader's 256 KiB buffer: the last match runs over its end
    # after the decoder has taken the last input byte.
    write(os.path.join(src, "zeros.bin"), bytes(256 * 1024 + 21))
    os.symlink("rom.bin", os.path.join(src, "link.bin"))
    os.utime(os.path.join(src, "sub"), (MTIME, MTIME))

    # Info-ZIP: deflate, a folder, a link stored as a link, extended timestamps.
    run(["zip", "-q", "-r", "-y", "../infozip.zip", "rom.bin", "sub", "empty.bin", "link.bin"], src)
    run(["zip", "-q", "../zeros.zip", "zeros.bin"], src)
    # Stored, without extra fields: the time is the DOS time alone, in local time.
    run(["zip", "-q", "-0", "-X", "../stored.zip", "rom.bin", "empty.bin"], src)
    # Forced zip64: its end records and extra fields for small members.
    run(["zip", "-q", "-fz", "../zip64-infozip.zip", "rom.bin", "big.bin"], src)
    # LZMA by 7-Zip, with NTFS times; a member longer than both buffers.
    run(["7zz", "a", "-bd", "-tzip", "-mm=LZMA", "../lzma.zip", "rom.bin", "big.bin", "empty.bin"],
        src)
    # Methods and encryption the reader refuses.
    run(["zip", "-q", "-Z", "bzip2", "../bzip2.zip", "rom.bin"], src)
    run(["zip", "-q", "-P", "secret", "../encrypted.zip", "rom.bin", "empty.bin"], src)

    rom = open(os.path.join(src, "rom.bin"), "rb").read()

    # Python's zipfile with zip64 forced everywhere: every size and offset saturated in
    # the central directory and carried in the zip64 extra field, zip64 end records.
    limit, count_limit = zipfile.ZIP64_LIMIT, zipfile.ZIP_FILECOUNT_LIMIT
    zipfile.ZIP64_LIMIT, zipfile.ZIP_FILECOUNT_LIMIT = 0, 0
    try:
        with zipfile.ZipFile(os.path.join(out, "zip64-python.zip"), "w") as z:
            for name in ("rom.bin", "sub/dir/nested.bin"):
                info = zipfile.ZipInfo(name, (2020, 9, 13, 12, 26, 40))
                info.compress_type = zipfile.ZIP_DEFLATED
                z.writestr(info, open(os.path.join(src, name), "rb").read())
    finally:
        zipfile.ZIP64_LIMIT, zipfile.ZIP_FILECOUNT_LIMIT = limit, count_limit

    # Names: zipfile writes ASCII names, patched afterwards into the bytes other tools
    # write (same length, and no CRC covers a name).
    names = [
        (b"cp43_1.bin", b"caf\x82_1.bin", None),            # CP437, unflagged
        (b"utf8__2.bin", b"caf\xc3\xa9_2.bin", None),        # UTF-8, unflagged
        (b"upat_3.bin", b"caf\x82_3.bin", "Caf\u00e9 \u2603_3.bin"),  # Unicode path field
        (b"stal_4.bin", b"caf\x82_4.bin", "other_4.bin"),   # field for another name
        (b"nul_5.bin", b"n\x00l_5.bin", None),               # a NUL inside
    ]
    plain = os.path.join(out, "names-ascii.zip")
    with zipfile.ZipFile(plain, "w") as z:
        for placeholder, raw, unicode in names:
            info = zipfile.ZipInfo(placeholder.decode(), (2020, 9, 13, 12, 26, 40))
            if unicode is not None:
                text = unicode.encode()
                crc_of = raw if not unicode.startswith("other") else b"something else"
                info.extra = struct.pack("<HHBI", 0x7075, 5 + len(text), 1,
                                         zlib.crc32(crc_of)) + text
            z.writestr(info, rom[:1000])

    def rename(data):
        for placeholder, raw, _ in names:
            assert len(placeholder) == len(raw)
            at = 0
            while (at := data.find(placeholder, at)) >= 0:
                yield at, raw
                at += 1
    patch(plain, os.path.join(out, "names.zip"), rename)
    os.remove(plain)

    # Python's own LZMA members, which end with a marker; and the same with the marker
    # flag cleared, so that the declared size alone ends each stream.
    marked = os.path.join(out, "lzma-python.zip")
    with zipfile.ZipFile(marked, "w", compression=zipfile.ZIP_LZMA) as z:
        z.write(os.path.join(src, "rom.bin"), "rom.bin")
        z.write(os.path.join(src, "empty.bin"), "empty.bin")

    def clear_marker_flag(data):
        offsets = central_entries(data)
        for at in offsets:
            (local,) = struct.unpack_from("<I", data, at + 42)
            for flags_at in (at + 8, local + 6):
                (flags,) = struct.unpack_from("<H", data, flags_at)
                yield flags_at, struct.pack("<H", flags & ~2)
    patch(marked, os.path.join(out, "lzma-unmarked.zip"), clear_marker_flag)

    # An empty archive is its end record alone.
    zipfile.ZipFile(os.path.join(out, "empty.zip"), "w").close()

    # Damage patched into otherwise sound archives.
    stored = os.path.join(out, "stored.zip")
    infozip = os.path.join(out, "infozip.zip")
    lzma = os.path.join(out, "lzma.zip")

    def first_data(data):
        return local_data_offset(data, 0)

    # One data byte changed: the CRC no longer matches.
    patch(stored, os.path.join(out, "crc.zip"),
          lambda d: [(first_data(d) + 1000, bytes([d[first_data(d) + 1000] ^ 0xFF]))])
    # The first member declares fewer and then more bytes than its data holds.
    patch(infozip, os.path.join(out, "longer.zip"),
          lambda d: [(central_entries(d)[0] + 24, struct.pack("<I", 1000))])
    patch(infozip, os.path.join(out, "shorter.zip"),
          lambda d: [(central_entries(d)[0] + 24, struct.pack("<I", len(rom) + 1))])
    # Garbage inside the first deflate stream.
    patch(infozip, os.path.join(out, "corrupt.zip"),
          lambda d: [(first_data(d) + 100, b"\xff" * 64)])
    # The first central directory entry lost its signature.
    patch(infozip, os.path.join(out, "bad-directory.zip"),
          lambda d: [(central_entries(d)[0], b"XXXX")])
    # The end record says the archive has a second disk.
    patch(infozip, os.path.join(out, "multi-disk.zip"),
          lambda d: [(d.rindex(b"PK\x05\x06") + 4, b"\x01\x00")])
    # A member declaring a 2 GiB LZMA dictionary (the properties follow 4 header bytes).
    patch(lzma, os.path.join(out, "lzma-dictionary.zip"),
          lambda d: [(first_data(d) + 5, struct.pack("<I", 1 << 31))])
    # The first member of a zip64 archive declares the largest size there is.
    def largest_size(data):
        at = central_entries(data, zip64=True)[0]
        name_len, extra_len = struct.unpack_from("<HH", data, at + 28)
        extra = at + 46 + name_len
        field_id, _ = struct.unpack_from("<HH", data, extra)
        assert field_id == 1
        yield extra + 4, b"\xff" * 8
    patch(os.path.join(out, "zip64-python.zip"), os.path.join(out, "zip64-largest.zip"),
          largest_size)
    # The same for an LZMA member that ends with a marker.
    zipfile.ZIP64_LIMIT, zipfile.ZIP_FILECOUNT_LIMIT = 0, 0
    try:
        with zipfile.ZipFile(os.path.join(out, "zip64-lzma.zip"), "w") as z:
            z.write(os.path.join(src, "rom.bin"), "rom.bin", compress_type=zipfile.ZIP_LZMA)
    finally:
        zipfile.ZIP64_LIMIT, zipfile.ZIP_FILECOUNT_LIMIT = limit, count_limit
    patch(os.path.join(out, "zip64-lzma.zip"), os.path.join(out, "lzma-largest.zip"),
          largest_size)
    os.remove(os.path.join(out, "zip64-lzma.zip"))
    # Truncated: the end of central directory record is gone.
    data = open(infozip, "rb").read()
    open(os.path.join(out, "truncated.zip"), "wb").write(data[:len(data) - 10])

    # A bomb: 64 MiB of zeros that declare 1000 bytes.
    with zipfile.ZipFile(os.path.join(out, "bomb-plain.zip"), "w") as z:
        info = zipfile.ZipInfo("zeros.bin", (2020, 9, 13, 12, 26, 40))
        info.compress_type = zipfile.ZIP_DEFLATED
        z.writestr(info, bytes(64 << 20))
    patch(os.path.join(out, "bomb-plain.zip"), os.path.join(out, "bomb.zip"),
          lambda d: [(central_entries(d)[0] + 24, struct.pack("<I", 1000))])
    os.remove(os.path.join(out, "bomb-plain.zip"))


if __name__ == "__main__":
    main()
