#!/usr/bin/env python3
"""Writes the seed fonts of fuzz_font: the smallest fonts of each format that
reach every reader's main paths (a TrueType font with simple, composite and
empty glyphs; BDF with offsets; PSF1 and PSF2 with Unicode tables; gzip).
The first byte of each seed chooses the reading options (see fuzz_font.cpp).
With fontTools and fonttosfnt (xfonts-utils) it also writes small subsets of
Debian's fonts for FreeType's drivers: CFF (Cantarell), a two-face collection
(DejaVu), a PCF (X11's micro) and a bitmap-only OpenType made from it.
Usage: make_font_seeds.py DIR"""
import gzip
import os
import struct
import sys


def simple_glyph(points, ends):
    """points: (x, y, on_curve); coordinates written as 16-bit deltas."""
    xs = [p[0] for p in points]
    ys = [p[1] for p in points]
    out = struct.pack(">hhhhh", len(ends), min(xs), min(ys), max(xs), max(ys))
    out += b"".join(struct.pack(">H", e) for e in ends) + struct.pack(">H", 0)
    out += bytes(1 if p[2] else 0 for p in points)
    px = py = 0
    for x, _, _ in points:
        out += struct.pack(">h", x - px)
        px = x
    for _, y, _ in points:
        out += struct.pack(">h", y - py)
        py = y
    return out


def composite_glyph(component, dx, dy, scale):
    flags = 0x0001 | 0x0002 | 0x0008  # word args, x/y values, one scale
    out = struct.pack(">hhhhh", -1, 0, 0, 500, 700)
    return out + struct.pack(">HHhhh", flags, component, dx, dy, int(scale * 16384))


def packed_glyph(points, ends):
    """A simple glyph using the packed forms: 1-byte deltas with sign bits,
    repeated flags and coordinates that stay the same."""
    xs = [p[0] for p in points]
    ys = [p[1] for p in points]
    out = struct.pack(">hhhhh", len(ends), min(xs), min(ys), max(xs), max(ys))
    out += b"".join(struct.pack(">H", e) for e in ends) + struct.pack(">H", 0)
    flags, xdata, ydata = [], b"", b""
    px = py = 0
    for x, y, on in points:
        f = 1 if on else 0
        dx, dy = x - px, y - py
        if dx == 0:
            f |= 16
        elif -255 <= dx <= 255:
            f |= 2 | (16 if dx > 0 else 0)
            xdata += bytes([abs(dx)])
        else:
            xdata += struct.pack(">h", dx)
        if dy == 0:
            f |= 32
        elif -255 <= dy <= 255:
            f |= 4 | (32 if dy > 0 else 0)
            ydata += bytes([abs(dy)])
        else:
            ydata += struct.pack(">h", dy)
        flags.append(f)
        px, py = x, y
    packed, i = b"", 0
    while i < len(flags):
        j = i
        while j + 1 < len(flags) and flags[j + 1] == flags[i] and j - i < 255:
            j += 1
        packed += bytes([flags[i] | 8, j - i]) if j > i else bytes([flags[i]])
        i = j + 1
    return out + packed + xdata + ydata


def rich_truetype():
    """Long glyph locations, a format 12 character map beside format 4,
    packed coordinates, and composites with byte offsets, x/y scales and a
    2x2 matrix."""
    ring = [(100, 0, 1), (100, 300, 0), (300, 300, 1), (500, 300, 0), (500, 0, 1), (300, -300, 0)]
    dots = [(x, 50, 1) for x in range(0, 400, 40)] + [(400, 60, 1)]
    glyphs = [
        packed_glyph(ring, [5]),
        packed_glyph(ring + dots, [5, 5 + len(dots)]),
        struct.pack(">hhhhh", -1, 0, 0, 0, 0) + struct.pack(">HHbb", 0x0002 | 0x0040 | 0x0020, 1, 10, -5)
        + struct.pack(">hh", 0x2000, 0x6000) + struct.pack(">HHbb", 0x0002 | 0x0080, 0, 3, 4)
        + struct.pack(">hhhh", 0x4000, 0x1000, -0x1000, 0x4000),
    ]
    advances = [600, 700, 650]
    glyf, loca = b"", []
    for g in glyphs:
        loca.append(len(glyf))
        glyf += g + bytes(-len(g) % 4)
    loca.append(len(glyf))
    head = struct.pack(">IIIIHH", 0x00010000, 0, 0, 0x5F0F3CF5, 0, 2048) + bytes(16)
    head += struct.pack(">hhhhHHhhh", 0, -300, 700, 800, 0, 8, 2, 1, 0)
    hhea = struct.pack(">Ihhh", 0x00010000, 1900, -500, 0) + bytes(22) + struct.pack(">hH", 0, 2)
    maxp = struct.pack(">IH", 0x00005000, len(glyphs))
    hmtx = struct.pack(">HhHh", advances[0], 0, advances[1], 0) + struct.pack(">h", 0)
    groups = [(0x41, 0x42, 1), (0xC7, 0xC7, 2), (0x2302, 0x2302, 2)]
    sub12 = struct.pack(">HHIII", 12, 0, 16 + 12 * len(groups), 0, len(groups))
    sub12 += b"".join(struct.pack(">III", *g) for g in groups)
    cmap = struct.pack(">HH", 0, 1) + struct.pack(">HHI", 3, 10, 12) + sub12
    tables = {"cmap": cmap, "glyf": glyf, "head": head, "hhea": hhea, "hmtx": hmtx,
              "loca": b"".join(struct.pack(">I", v) for v in loca), "maxp": maxp}
    out = struct.pack(">IHHHH", 0x00010000, len(tables), 0, 0, 0)
    offset = 12 + 16 * len(tables)
    body = b""
    for tag in sorted(tables):
        data = tables[tag]
        out += struct.pack(">4sIII", tag.encode(), 0, offset + len(body), len(data))
        body += data + bytes(-len(data) % 4)
    return out + body


def tiny_truetype():
    glyphs = [
        simple_glyph([(100, 0, 1), (100, 700, 1), (500, 700, 1), (500, 0, 1)], [3]),   # .notdef
        simple_glyph([(0, -100, 1), (250, 800, 0), (520, -100, 1)], [2]),              # 'A'
        composite_glyph(1, 50, 0, 0.5),                                                # 'B'
        b"",                                                                           # space
    ]
    advances = [600, 520, 300, 250]
    glyf = b""
    loca = []
    for g in glyphs:
        if len(g) % 2:
            g += b"\0"
        loca.append(len(glyf) // 2)
        glyf += g
    loca.append(len(glyf) // 2)
    head = struct.pack(">IIIIHH", 0x00010000, 0, 0, 0x5F0F3CF5, 0, 1000) + bytes(16)
    head += struct.pack(">hhhhHHhhh", 0, -100, 600, 800, 0, 8, 2, 0, 0)
    hhea = struct.pack(">Ihhh", 0x00010000, 800, -200, 0) + bytes(22) + struct.pack(">hH", 0, len(glyphs))
    maxp = struct.pack(">IH", 0x00005000, len(glyphs))
    hmtx = b"".join(struct.pack(">Hh", a, 0) for a in advances)
    segs = [(32, 32, 3 - 32), (65, 66, 1 - 65), (0xFFFF, 0xFFFF, 1)]
    n = len(segs)
    sub = struct.pack(">HHHHHHH", 4, 16 + 8 * n, 0, 2 * n, 2, 0, 0)
    sub += b"".join(struct.pack(">H", s[1]) for s in segs) + struct.pack(">H", 0)
    sub += b"".join(struct.pack(">H", s[0]) for s in segs)
    sub += b"".join(struct.pack(">h", s[2]) for s in segs)
    sub += b"".join(struct.pack(">H", 0) for s in segs)
    cmap = struct.pack(">HHHHI", 0, 1, 3, 1, 12) + sub
    tables = {"cmap": cmap, "glyf": glyf, "head": head, "hhea": hhea, "hmtx": hmtx,
              "loca": b"".join(struct.pack(">H", v) for v in loca), "maxp": maxp}
    out = struct.pack(">IHHHH", 0x00010000, len(tables), 0, 0, 0)
    offset = 12 + 16 * len(tables)
    body = b""
    for tag in sorted(tables):
        data = tables[tag]
        out += struct.pack(">4sIII", tag.encode(), 0, offset + len(body), len(data))
        body += data + bytes(-len(data) % 4)
    return out + body


def collection(font):
    """A .ttc of one face: the font's table offsets moved past the 16-byte header."""
    n = struct.unpack_from(">H", font, 4)[0]
    face = bytearray(font)
    for i in range(n):
        at = 12 + 16 * i + 8
        struct.pack_into(">I", face, at, struct.unpack_from(">I", face, at)[0] + 16)
    return b"ttcf" + struct.pack(">III", 0x00010000, 1, 16) + bytes(face)


def tiny_bdf():
    return b"""STARTFONT 2.1
FONT -test-tiny
SIZE 8 75 75
FONTBOUNDINGBOX 6 8 -1 -2
STARTPROPERTIES 3
CHARSET_REGISTRY "ISO10646"
CHARSET_ENCODING "1"
DEFAULT_CHAR 63
ENDPROPERTIES
CHARS 3
STARTCHAR A
ENCODING 65
DWIDTH 6 0
BBX 5 6 0 0
BITMAP
20
50
88
F8
88
88
ENDCHAR
STARTCHAR j
ENCODING 106
DWIDTH 4 0
BBX 3 7 -1 -2
BITMAP
20
00
20
20
20
A0
40
ENDCHAR
STARTCHAR question
ENCODING 63
DWIDTH 6 0
BBX 4 5 1 0
BITMAP
60
90
20
00
20
ENDCHAR
ENDFONT
"""


def psf1(glyph_count=256, height=4):
    data = bytes([0x36, 0x04, 0x02 | (1 if glyph_count == 512 else 0), height])
    data += bytes((g * 37 + r * 11) & 0xFF for g in range(glyph_count) for r in range(height))
    table = b""
    for g in range(glyph_count):
        table += struct.pack("<H", g) + (struct.pack("<HH", 0xFFFE, 0x41) if g == 1 else b"") + b"\xff\xff"
    return data + table


def psf2(glyph_count=8, width=10, height=3):
    row = (width + 7) // 8
    data = struct.pack("<IIIIIIII", 0x864AB572, 0, 32, 1, glyph_count, row * height, height, width)
    data += bytes((g * 53 + i * 7) & 0xFF for g in range(glyph_count) for i in range(row * height))
    chars = ["A", "\u00c7", "\u2302", "\ufffd", "B", "?", "\u263a", "x"]
    for g in range(glyph_count):
        data += chars[g % len(chars)].encode() + b"\xfe" + "AB".encode() + b"\xff"
    return data


def real_font_seeds(out):
    """name -> bytes of the real-font seeds, built in a scratch folder."""
    import shutil
    import subprocess
    import tempfile
    from fontTools import subset
    from fontTools.ttLib import TTCollection, TTFont
    seeds = {}
    with tempfile.TemporaryDirectory() as d:
        def sub(src, name, text):
            path = os.path.join(d, name)
            subset.main([src, "--text=" + text, "--output-file=" + path, "--no-hinting", "--desubroutinize",
                         "--drop-tables+=GPOS,GSUB,GDEF,name,DSIG,FFTM"])
            return path
        cff = sub("/usr/share/fonts/opentype/cantarell/Cantarell-Regular.otf", "cff.otf", "Ab")
        seeds["cff.otf"] = b"\x00" + open(cff, "rb").read()
        collection = TTCollection()
        collection.fonts = [TTFont(sub("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", "a.ttf", "AB")),
                            TTFont(sub("/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf", "b.ttf", "AB"))]
        collection.save(os.path.join(d, "two.ttc"))
        seeds["two.ttc"] = b"\x02" + open(os.path.join(d, "two.ttc"), "rb").read()
        pcf = gzip.decompress(open("/usr/share/fonts/X11/misc/micro.pcf.gz", "rb").read())
        seeds["micro.pcf"] = b"\x00" + pcf
        if shutil.which("fonttosfnt"):
            with open(os.path.join(d, "micro.pcf"), "wb") as f:
                f.write(pcf)
            subprocess.run(["fonttosfnt", "-b", "-o", os.path.join(d, "bitmap.otb"), os.path.join(d, "micro.pcf")],
                           check=True)
            seeds["bitmap.otb"] = b"\x04" + open(os.path.join(d, "bitmap.otb"), "rb").read()
    return seeds


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    seeds = {
        "tiny.ttf": b"\x00" + tiny_truetype(),
        "tiny_mono.ttf": b"\x05" + tiny_truetype(),
        "tiny.ttc": b"\x01" + collection(tiny_truetype()),
        "rich.ttf": b"\x00" + rich_truetype(),
        "rich_big.ttf": b"\xa1" + rich_truetype(),
        "tiny.bdf": b"\x00" + tiny_bdf(),
        "tiny.psf1": b"\x00" + psf1(),
        "tiny.psf2": b"\x02" + psf2(),
        "tiny.psf2.gz": b"\x00" + gzip.compress(psf2(), mtime=0),
    }
    try:
        seeds.update(real_font_seeds(out))
    except (ImportError, OSError) as e:
        print("make_font_seeds: real-font seeds left out (%s)" % e, file=sys.stderr)
    for name, data in seeds.items():
        with open(os.path.join(out, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
