#!/usr/bin/python3
"""Renders the sample glyph strip samples/glyphs-16x32.bmp.

The 96 characters 32 to 127 of the standard 8x16 PC font (code page 437, read
from the VGA BIOS ROM of Debian's vgabios package) drawn at twice their size,
16 x 32 pixels per cell, side by side in one 1536 x 32 strip. Glyph pixels
carry a vertical gradient from gold to crimson; everything else is the mask
colour magenta (0xFF00FF), which string drawing leaves transparent. Written as
a 24-bit BMP.

Usage: scripts/make_sample.py [OUTPUT.bmp] [--rom PATH]
Needs Pillow (use /usr/bin/python3 on Debian)."""

import argparse
import os
import sys

from PIL import Image

ROM = "/usr/share/vgabios/vgabios.bin"
SCALE = 2
CELL_W, CELL_H = 8 * SCALE, 16 * SCALE
MAGENTA = (255, 0, 255)
TOP, BOTTOM = (255, 214, 64), (200, 24, 48)


def font_8x16(rom):
    """The 256 glyphs of the 8x16 font, 16 bytes each (bit 7 leftmost).
    Found by content: glyph 0 is blank and glyph 1 is the smiling face."""
    face = bytes.fromhex("00007E81A58181BD9981817E00000000")
    at = rom.find(bytes(16) + face)
    if at < 0:
        sys.exit("make_sample: no 8x16 font in " + ROM)
    return rom[at:at + 256 * 16]


def gradient(row):
    t = row / (CELL_H - 1)
    return tuple(round(a + (b - a) * t) for a, b in zip(TOP, BOTTOM))


def render(font):
    strip = Image.new("RGB", (96 * CELL_W, CELL_H), MAGENTA)
    px = strip.load()
    for i, code in enumerate(range(32, 128)):
        glyph = font[code * 16:code * 16 + 16]
        for gy, bits in enumerate(glyph):
            for gx in range(8):
                if bits & (0x80 >> gx):
                    for dy in range(SCALE):
                        y = gy * SCALE + dy
                        for dx in range(SCALE):
                            px[i * CELL_W + gx * SCALE + dx, y] = gradient(y)
    return strip


def main():
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    ap = argparse.ArgumentParser(description="Render the sample glyph strip.")
    ap.add_argument("output", nargs="?", default=os.path.join(root, "samples", "glyphs-16x32.bmp"))
    ap.add_argument("--rom", default=ROM)
    args = ap.parse_args()
    with open(args.rom, "rb") as f:
        font = font_8x16(f.read())
    render(font).save(args.output, "BMP")
    print(args.output)


if __name__ == "__main__":
    main()
