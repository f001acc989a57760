"""Hostile TrueType fonts, generated here: a glyph of 30,000 components, 94
such glyphs in a 22 MB file, a 4,096-deep chain of components, and 94 glyphs
sharing one 17-level tree. Each converts or is refused within a few seconds
at 16 and 255 px and a few hundred MB, without a crash (the font work runs on
256 KB stacks), and nothing is written when it is refused."""

import os
import resource
import struct
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import fsharness as fs  # noqa: E402
import test_font as tf  # noqa: E402

SECONDS = 5 if not fs.WINDOWS else 10


def box():
    """A simple glyph: one square contour."""
    pts = [(0, 0), (0, 500), (500, 500), (500, 0)]
    out = struct.pack(">hhhhhHH", 1, 0, 0, 500, 500, 3, 0) + bytes([1] * 4)
    px = py = 0
    xs = ys = b""
    for x, y in pts:
        xs += struct.pack(">h", x - px)
        ys += struct.pack(">h", y - py)
        px, py = x, y
    return out + xs + ys


def composite(parts):
    """A composite glyph of the given glyph indices, each at offset (0, 0)."""
    out = struct.pack(">hhhhh", -1, 0, 0, 500, 500)
    for i, g in enumerate(parts):
        more = 0x20 if i + 1 < len(parts) else 0
        out += struct.pack(">HHhh", 0x0001 | 0x0002 | more, g, 0, 0)
    return out


def sfnt(glyphs, chars):
    """A TrueType font: glyphs as bytes (glyph 0 the default), chars {code: glyph}."""
    glyf, loca = bytearray(), []
    for g in glyphs:
        loca.append(len(glyf))
        glyf += g + bytes(-len(g) % 4)
    loca.append(len(glyf))
    head = struct.pack(">IIIIHH", 0x00010000, 0, 0, 0x5F0F3CF5, 0, 1000) + bytes(16)
    head += struct.pack(">hhhhHHhhh", 0, 0, 500, 500, 0, 8, 2, 1, 0)
    hhea = struct.pack(">Ihhh", 0x00010000, 800, -200, 0) + bytes(22) + struct.pack(">hH", 0, len(glyphs))
    maxp = struct.pack(">IH", 0x00005000, len(glyphs))
    hmtx = b"".join(struct.pack(">Hh", 600, 0) for _ in glyphs)
    groups = sorted(chars.items())
    sub = struct.pack(">HHIII", 12, 0, 16 + 12 * len(groups), 0, len(groups))
    sub += b"".join(struct.pack(">III", c, c, g) for c, g in groups)
    cmap = struct.pack(">HH", 0, 1) + struct.pack(">HHI", 3, 10, 12) + sub
    tables = {"cmap": cmap, "glyf": bytes(glyf), "head": head, "hhea": hhea, "hmtx": hmtx,
              "loca": b"".join(struct.pack(">I", v) for v in loca), "maxp": maxp}
    out = struct.pack(">IHHHH", 0x00010000, len(tables), 0, 0, 0)
    offset = 12 + 16 * len(tables)
    body = bytearray()
    for tag in sorted(tables):
        data = tables[tag]
        out += struct.pack(">4sIII", tag.encode(), 0, offset + len(body), len(data))
        body += data + bytes(-len(data) % 4)
    return out + bytes(body)


def many_components(glyph_count, components):
    glyphs = [box(), box()] + [composite([1] * components) for _ in range(glyph_count)]
    return sfnt(glyphs, {33 + i: 2 + i for i in range(glyph_count)})


def deep_chain(depth):
    glyphs = [box(), box()] + [composite([1 + i]) for i in range(depth)]
    return sfnt(glyphs, {33: len(glyphs) - 1, 34: 2 + depth // 2})


def shared_tree(levels, glyph_count):
    glyphs = [box(), box()]
    for _ in range(levels):
        glyphs.append(composite([len(glyphs) - 1, len(glyphs) - 1]))
    top = len(glyphs) - 1
    for _ in range(glyph_count):
        glyphs.append(composite([top]))
    return sfnt(glyphs, {33 + i: top + 1 + i for i in range(glyph_count)})


class HostileFonts(unittest.TestCase):
    def test_bounded_cost(self):
        d = fs.tempdir(self)
        fonts = {
            "components.ttf": many_components(1, 30000),
            "components94.ttf": many_components(94, 30000),
            "chain.ttf": deep_chain(4096),
            "tree.ttf": shared_tree(17, 94),
            "legal.ttf": many_components(4, 4000),
        }
        for name, data in fonts.items():
            with open(os.path.join(d, name), "wb") as f:
                f.write(data)
        self.assertGreater(len(fonts["components94.ttf"]), 20 << 20)
        for name in fonts:
            for size in ("16", "255"):
                with self.subTest(name, size=size):
                    out = os.path.join(d, "o.bmp")
                    start = time.monotonic()
                    r = tf.run_font("--size", size, "--first", "32", "--last", "126", os.path.join(d, name), out)
                    took = time.monotonic() - start
                    self.assertLess(took, SECONDS, "%s at %s px took %.1f s" % (name, size, took))
                    for mark in (b"AddressSanitizer", b"runtime error:", b"stack overflow"):
                        self.assertNotIn(mark, r.stderr)
                    if not fs.WINDOWS and not fs.SANITIZED:
                        # The largest resident size of any program run so far (KB).
                        peak = resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss
                        self.assertLess(peak, 400 << 10, "%s at %s px: %d KB resident" % (name, size, peak))
                    if name == "legal.ttf":
                        self.assertEqual(r.returncode, 0, r.stderr)
                        os.remove(out)
                    else:
                        self.assertEqual(r.returncode, 1, r.stderr)
                        self.assertIn(b"too many components", r.stderr)
                        self.assertFalse(os.path.exists(out))


if __name__ == "__main__":
    fs.main()
