#!/usr/bin/python3
"""Writes the seed corpus of the BMP loader's fuzz target: one small valid file
of each kind the loader reads, each behind the byte that chooses the
destination (see tests/fuzz/fuzz_bmp_load.cpp).

Usage: scripts/make_bmp_seeds.py [output folder]"""

import os
import struct
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = sys.argv[1] if len(sys.argv) > 1 else os.path.join(HERE, "..", "tests", "fuzz", "seeds", "fuzz_bmp_load")


def bmp(width, height, bits, rows, info_size=40, compression=0, colours=None, masks=None):
    """A BMP file; rows are the stored bytes, masks go after or inside the header."""
    colours = colours or []
    if info_size == 12:
        info = struct.pack("<IHHHH", 12, width, height, 1, bits)
        table = b"".join(struct.pack("<BBB", b, g, r) for r, g, b in colours)
    else:
        info = struct.pack("<IiiHHIIiiII", info_size, width, height, 1, bits, compression,
                           len(rows), 2834, 2834, len(colours), 0)
        if info_size >= 56:
            m = list(masks or [0, 0, 0, 0]) + [0] * 4
            info += struct.pack("<IIII", *m[:4])
        info += b"\0" * (info_size - len(info))
        table = b"".join(struct.pack("<BBBB", b, g, r, 0) for r, g, b in colours)
    extra = b""
    if masks and info_size < 56:
        extra = b"".join(struct.pack("<I", m) for m in masks[:3])
    offset = 14 + info_size + len(extra) + len(table)
    return b"BM" + struct.pack("<IHHI", offset + len(rows), 0, 0, offset) + info + extra + table + rows


def padded(row):
    return row + b"\0" * (-len(row) % 4)


def grey(n):
    return [(i * 255 // max(n - 1, 1),) * 3 for i in range(n)]


def main():
    os.makedirs(OUT, exist_ok=True)
    w, h = 5, 3
    files = {}
    for bits in (1, 2, 4, 8):
        per = 8 // bits
        rows = b""
        for y in range(h):
            idx = [(x + y) % (1 << bits) for x in range(w)]
            packed = bytearray()
            for i in range(0, w, per):
                v = 0
                for j in range(per):
                    v = (v << bits) | (idx[i + j] if i + j < w else 0)
                packed.append(v)
            rows += padded(bytes(packed))
        files["pal%d" % bits] = bmp(w, h, bits, rows, colours=grey(1 << bits))
        files["pal%d_os2" % bits] = bmp(w, h, bits, rows, info_size=12, colours=grey(1 << bits))
    rgb16 = b"".join(padded(b"".join(struct.pack("<H", (x * 0x1111 + y * 0x0421) & 0xFFFF) for x in range(w)))
                     for y in range(h))
    files["rgb555"] = bmp(w, h, 16, rgb16)
    files["rgb565"] = bmp(w, h, 16, rgb16, compression=3, masks=[0xF800, 0x7E0, 0x1F])
    files["argb4444_v4"] = bmp(w, h, 16, rgb16, info_size=108, compression=3,
                               masks=[0xF00, 0xF0, 0xF, 0xF000])
    rgb24 = b"".join(padded(bytes((x * 40 + y) & 255 for x in range(w * 3))) for y in range(h))
    files["rgb24"] = bmp(w, h, 24, rgb24)
    files["rgb24_topdown"] = bmp(w, -h, 24, rgb24)
    rgb32 = bytes((i * 37) & 255 for i in range(w * h * 4))
    files["rgb32"] = bmp(w, h, 32, rgb32)
    files["rgb32_fields"] = bmp(w, h, 32, rgb32, compression=3, masks=[0xFF0000, 0xFF00, 0xFF])
    files["argb32_v3"] = bmp(w, h, 32, rgb32, info_size=56, compression=3,
                             masks=[0xFF0000, 0xFF00, 0xFF, 0xFF000000])
    files["argb32_v5"] = bmp(w, h, 32, rgb32, info_size=124, compression=3,
                             masks=[0x3FF00000, 0xFFC00, 0x3FF, 0xC0000000])
    files["rgb32_topdown"] = bmp(w, -h, 32, rgb32)
    rle8 = bytes([3, 1, 0, 3, 4, 5, 6, 0, 0, 0, 2, 1, 1, 2, 0, 0, 5, 7, 0, 1])
    files["rle8"] = bmp(w, h, 8, rle8, compression=1, colours=grey(256))
    rle4 = bytes([5, 0x12, 0, 0, 0, 3, 0x45, 0x60, 0, 2, 1, 0, 2, 0xAB, 0, 1])
    files["rle4"] = bmp(w, h, 4, rle4, compression=2, colours=grey(16))
    dump = bytes(range(48))
    files["raw"] = b"\xFE" + struct.pack("<I", len(dump)) + dump
    files["raw_legacy"] = b"\xFD" + b"\0" * 4 + struct.pack("<H", len(dump)) + dump
    screen_dump = bytes(40 * 30) + bytes((i * 7) & 63 for i in range(256 * 3))
    files["raw_screen8"] = b"\xFE" + struct.pack("<I", 40 * 30) + screen_dump

    # Destination choices: 4-byte image 15 x 10, 2-byte image, 1-byte image,
    # the screen, and the 8-bit screen with a caller palette.
    choices = {"img4": 0x02 | 2 << 2 | 1 << 5, "img2": 0x01 | 1 << 2 | 1 << 5,
               "img1": 0x00 | 3 << 2 | 2 << 5, "screen": 0x03, "screen8": 0x93}
    for name, data in sorted(files.items()):
        for cname, c in choices.items():
            if name == "raw_screen8" and not cname.startswith("screen"):
                continue
            if cname == "img1" and not (name.startswith("pal") or name.startswith("rle") or name.startswith("raw")):
                continue
            with open(os.path.join(OUT, "%s_%s" % (name, cname)), "wb") as f:
                f.write(bytes([c]) + data)


if __name__ == "__main__":
    main()
