#!/usr/bin/python3
"""Generates gfx/builtin/builtin_data.cpp: the packed built-in fonts and palettes.

The code page 437 fonts (8x8, 8x14, 8x16) and the VGA default palette are taken
from a VGA BIOS ROM (Debian's vgabios package, /usr/share/vgabios/vgabios.bin),
found by content. The glyph bytes are mirrored so that bit 0 is the leftmost
pixel. The 2-, 16- and 64-colour palettes are computed here. The 10742 unpacked
bytes are packed with fixed-12-bit-code LZW, checked by unpacking them again
with the same algorithm as gfx/builtin/builtin.cpp, and written as a C++ byte array.

Usage: gen_builtin_data.py [--rom PATH] [--out PATH] [--check] [--seeds DIR]
  --check  compare with the existing output file instead of writing it
  --seeds  also write fuzz seeds (the block and a truncated block) into DIR
"""

import argparse
import os
import sys

END_CODE = 4095
DATA_SIZE = 10742
DEFAULT_ROM = "/usr/share/vgabios/vgabios.bin"
SCRIPT_DIR = os.path.dirname(os.path.abspath(__file__))
DEFAULT_OUT = os.path.normpath(os.path.join(SCRIPT_DIR, "..", "gfx", "builtin", "builtin_data.cpp"))


def fail(message):
    sys.stderr.write("gen_builtin_data: " + message + "\n")
    sys.exit(1)


def mirror(byte):
    return int("{:08b}".format(byte)[::-1], 2)


# The "A" of each font as the ROM stores it (bit 7 leftmost).
ROM_A = {
    8: bytes.fromhex("3078CCCCFCCCCC00"),
    14: bytes.fromhex("00001038 6CC6C6FE C6C6C600 0000".replace(" ", "")),
    16: bytes.fromhex("00001038 6CC6C6FE C6C6C6C6 00000000".replace(" ", "")),
}

# Rows that must hold after mirroring: (height, code) -> rows.
TELLING_ROWS = {
    (8, 65): "0C 1E 33 33 3F 33 33 00",
    (8, 1): "7E 81 A5 81 BD 99 81 7E",
    (14, 65): "00 00 08 1C 36 63 63 7F 63 63 63 00 00 00",
    (16, 65): "00 00 08 1C 36 63 63 7F 63 63 63 63 00 00 00 00",
}


def find_all(haystack, needle):
    found, start = [], 0
    while True:
        pos = haystack.find(needle, start)
        if pos < 0:
            return found
        found.append(pos)
        start = pos + 1


def glyph(font, height, code):
    return font[code * height:(code + 1) * height]


def plausible_font(font, height):
    """A 256-glyph block: blank 0, 32 and 255, a full block at 219."""
    blank = bytes(height)
    return (glyph(font, height, 0) == blank and glyph(font, height, 32) == blank
            and glyph(font, height, 255) == blank
            and glyph(font, height, 219) == b"\xff" * height)


def find_font(rom, height):
    size = 256 * height
    candidates = []
    for pos in find_all(rom, ROM_A[height]):
        start = pos - 65 * height
        if start < 0 or start + size > len(rom):
            continue
        block = rom[start:start + size]
        if plausible_font(block, height):
            candidates.append(start)
    if len(candidates) != 1:
        fail("8x%d font: %d candidate blocks in the ROM" % (height, len(candidates)))
    font = bytes(mirror(b) for b in rom[candidates[0]:candidates[0] + size])
    for (h, code), rows in TELLING_ROWS.items():
        if h == height and glyph(font, height, code) != bytes.fromhex(rows.replace(" ", "")):
            fail("8x%d font: glyph %d does not match after mirroring" % (height, code))
    return font


CGA_6BIT = bytes([0, 0, 0, 0, 0, 42, 0, 42, 0, 0, 42, 42, 42, 0, 0, 42, 0, 42, 42, 21, 0, 42, 42, 42,
                  21, 21, 21, 21, 21, 63, 21, 63, 21, 21, 63, 63, 63, 21, 21, 63, 21, 63, 63, 63, 21,
                  63, 63, 63])


def find_vga_palette(rom):
    """The 256-colour default: the 16 CGA colours, then a 16-step grey ramp."""
    candidates = []
    for pos in find_all(rom, CGA_6BIT):
        block = rom[pos:pos + 248 * 3]
        if len(block) < 248 * 3 or max(block) > 63:
            continue
        grey = [block[48 + 3 * i:48 + 3 * i + 3] for i in range(16)]
        levels = [g[0] for g in grey]
        if (all(g[0] == g[1] == g[2] for g in grey) and levels[0] == 0 and levels[15] == 63
                and levels == sorted(set(levels))):
            candidates.append(pos)
    if len(candidates) != 1:
        fail("VGA palette: %d candidates in the ROM" % len(candidates))
    six_bit = rom[candidates[0]:candidates[0] + 248 * 3]
    scaled = bytes((v << 2) | (v >> 4) for v in six_bit)
    return scaled + bytes(8 * 3)  # entries 248 to 255 black


def palette_2():
    return bytes([0, 0, 0, 255, 255, 255])


def palette_16():
    rgb = []
    for i in range(16):
        hi = 0xAA
        lo = 0x55 if i & 8 else 0
        r, g, b = (hi if i & 4 else 0) + lo, (hi if i & 2 else 0) + lo, (hi if i & 1 else 0) + lo
        if i == 6:
            g = 0x55  # brown, not dark yellow
        rgb += [r, g, b]
    return bytes(rgb)


def palette_64():
    rgb = []
    for i in range(64):
        def level(two_thirds, one_third):
            return (0xAA if i & two_thirds else 0) + (0x55 if i & one_third else 0)
        rgb += [level(4, 32), level(2, 16), level(1, 8)]
    return bytes(rgb)


def lzw_pack(data):
    """Fixed 12-bit LZW: one code per longest known string, end code 4095."""
    codes = []
    table = {}
    next_free = 256
    if data:
        w = data[0]
        for c in data[1:]:
            key = (w, c)
            if key in table:
                w = table[key]
                continue
            codes.append(w)
            if next_free < END_CODE:
                table[key] = next_free
                next_free += 1
            w = c
        codes.append(w)
    codes.append(END_CODE)
    if len(codes) % 2:
        codes.append(0)
    out = bytearray()
    for i in range(0, len(codes), 2):
        a, b = codes[i], codes[i + 1]
        out += bytes([a & 0xFF, (a >> 8) | ((b & 0x0F) << 4), b >> 4])
    return bytes(out)


def lzw_unpack(block, capacity):
    """The runtime's unpacker: returns the bytes, or None on failure."""
    codes = []
    for i in range(0, len(block) - len(block) % 3, 3):
        b0, b1, b2 = block[i:i + 3]
        codes += [b0 + 256 * (b1 % 16), b1 // 16 + 16 * b2]
    if not codes or codes[0] == END_CODE:
        return b"" if codes else None
    if codes[0] > 255:
        return None
    prefix, last = {}, {}
    out = bytearray([codes[0]])
    prev, next_free = codes[0], 256

    def string(code):
        s = []
        while code > 255:
            s.append(last[code])
            code = prefix[code]
        s.append(code)
        return bytes(reversed(s))

    for code in codes[1:]:
        if code == END_CODE:
            return bytes(out)
        if code < next_free:
            s = string(code)
        elif code == next_free:
            p = string(prev)
            s = p + p[:1]
        else:
            return None
        if len(out) + len(s) > capacity:
            return None
        out += s
        if next_free < END_CODE:
            prefix[next_free], last[next_free] = prev, s[0]
            next_free += 1
        prev = code
    return None


def c_source(block, rom_path):
    lines = [
        "// Generated by scripts/gen_builtin_data.py; do not edit.",
        "// The built-in fonts and palettes, LZW-packed (fixed 12-bit codes). Fonts and",
        "// the 256-colour palette come from the VGA BIOS ROM of Debian's vgabios package",
        "// (%s); the other palettes are computed by the script." % os.path.basename(rom_path),
        "// Unpacks to %d bytes: 8x8, 8x14 and 8x16 glyphs, then 2, 16, 64 and 256 colours." % DATA_SIZE,
        "",
        '#include "gfx/builtin/builtin.h"',
        "",
        "extern const uint8_t builtin_packed[] = {",
    ]
    for i in range(0, len(block), 16):
        lines.append("    " + " ".join("0x%02x," % b for b in block[i:i + 16]))
    lines += [
        "};",
        "",
        "extern const size_t builtin_packed_size = sizeof(builtin_packed);",
        "",
    ]
    return "\n".join(lines)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--rom", default=DEFAULT_ROM)
    parser.add_argument("--out", default=DEFAULT_OUT)
    parser.add_argument("--check", action="store_true")
    parser.add_argument("--seeds")
    args = parser.parse_args()

    with open(args.rom, "rb") as f:
        rom = f.read()
    fonts = [find_font(rom, h) for h in (8, 14, 16)]
    palettes = [palette_2(), palette_16(), palette_64(), find_vga_palette(rom)]
    for pal, count in zip(palettes, (2, 16, 64, 256)):
        if len(pal) != 3 * count:
            fail("palette of %d colours has %d bytes" % (count, len(pal)))
    if palettes[3][:48] != palettes[1]:
        fail("VGA palette does not start with the 16 CGA colours")
    data = b"".join(fonts) + b"".join(palettes)
    if len(data) != DATA_SIZE:
        fail("unpacked data is %d bytes" % len(data))

    block = lzw_pack(data)
    if lzw_unpack(block, DATA_SIZE) != data:
        fail("packed block does not unpack to the data")
    source = c_source(block, args.rom)

    if args.seeds:
        os.makedirs(args.seeds, exist_ok=True)
        with open(os.path.join(args.seeds, "builtin_block"), "wb") as f:
            f.write(block)
        with open(os.path.join(args.seeds, "builtin_truncated"), "wb") as f:
            f.write(block[:len(block) // 2 + 1])

    if args.check:
        with open(args.out, "r") as f:
            if f.read() != source:
                fail("%s differs from what the ROM gives" % args.out)
        print("%s is up to date (%d packed bytes)" % (args.out, len(block)))
        return
    with open(args.out, "w") as f:
        f.write(source)
    print("wrote %s: %d packed bytes, %d unpacked" % (args.out, len(block), len(data)))


if __name__ == "__main__":
    main()
