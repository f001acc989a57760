"""Font sheets for the tests of fontsheet-show, -export and -info, made here
without the runtime: a sheet of any range, widths and glyph height as a 32-bit
BMP, and what draw_string must make of it, computed from those rows alone."""

import struct

from PIL import Image

import expected_programs as ex

MAGENTA = 0xFFFF00FF


def is_mask(p):
    return p & 0xFFFFFF == 0xFF00FF


def glyph_colour(code, x, y):
    """A pixel of code's glyph: mask-coloured in a checker pattern, otherwise a
    colour and an alpha byte that depend on the code and the position."""
    if (x + y + code) % 3 == 0:
        return MAGENTA
    alpha = [0xFF, 0x00, 0x40, 0x80][(x * 5 + y + code) % 4]
    return alpha << 24 | ((code * 37) & 0xFF) << 16 | ((x * 50 + y * 9) & 0xFF) << 8 | ((code + y * 30) & 0xFF)


class Sheet:
    """A font sheet: header fields, glyph rows (0xAARRGGBB, top-down, without
    the header row) and the bitmap width."""

    def __init__(self, first, last, widths, height, colour=glyph_colour, version=0, width=None,
                 swapped=False):
        lo, hi = sorted((first, last))
        assert len(widths) == hi - lo + 1
        self.first, self.last, self.widths, self.height = lo, hi, list(widths), height
        self.version, self.swapped = version, swapped
        self.width = width if width is not None else max(25, sum(widths))
        self.starts = {}
        at = 0
        for i, w in enumerate(self.widths):
            self.starts[lo + i] = (at, w)
            at += w
        self.rows = [[MAGENTA] * self.width for _ in range(height)]
        for code, (x0, w) in self.starts.items():
            for y in range(height):
                for x in range(w):
                    if x0 + x < self.width:
                        self.rows[y][x0 + x] = colour(code, x, y)

    def header_row(self):
        first, last = (self.last, self.first) if self.swapped else (self.first, self.last)
        header = bytes([self.version, first, last]) + bytes(self.widths)
        row = bytearray(struct.pack("<I", MAGENTA) * self.width)
        assert len(header) <= len(row), "header must fit row 0 here"
        row[:len(header)] = header
        return [struct.unpack_from("<I", row, 4 * x)[0] for x in range(self.width)]

    def bmp(self):
        return ex.bmp_bytes(self.width, self.height + 1, [self.header_row()] + self.rows, 32)

    def write(self, path):
        with open(path, "wb") as f:
            f.write(self.bmp())
        return path


def advance(sheet, line):
    return sum(sheet.starts[c][1] if c in sheet.starts else sheet.height for c in line)


def read(path):
    """A sheet from a 32-bit BMP as fontsheet-font or fontsheet-make write it
    (its width table within row 0)."""
    with open(path, "rb") as f:
        width, height, raw = ex.read_sheet_file(f.read())
    rows = [list(struct.unpack("<%dI" % width, r)) for r in raw]
    head = raw[0]
    assert head[0] == 0, "version"
    first, last = sorted((head[1], head[2]))
    widths = list(head[3:3 + last - first + 1])
    sheet = Sheet(first, last, widths, 0, width=width)
    sheet.rows, sheet.height = rows[1:], height - 1
    return sheet


def drawing(sheet, no_blend=False, colour=None):
    """How fontsheet-show draws a sheet: "tint" with --color (at full strength,
    as if every alpha were 255, with --no-blend or when no glyph pixel has any
    alpha), "blend" when some non-mask pixel has an alpha strictly between 0 and
    255 (unless --no-blend), else "transparent". Returns (mode, full strength)."""
    alphas = {p >> 24 for row in sheet.rows for p in row if not is_mask(p)}
    if colour is not None:
        return "tint", no_blend or not any(alphas)
    if not no_blend and any(0 < a < 255 for a in alphas):
        return "blend", False
    return "transparent", True


def weighed(ink, a, d):
    """One channel of the documented blend: (ink * a + d * (255 - a) + 127) / 255."""
    return (ink * a + d * (255 - a) + 127) // 255


def shown(sheet, lines, background=0x000000, zoom=1, no_blend=False, colour=None):
    """The picture fontsheet-show draws: each line at x 0, one every glyph
    height, glyphs cut from the sheet by its width table, mask-coloured pixels
    leaving the background, codes outside the range advancing by the glyph
    height; each glyph pixel written as it is (transparent), or its colour (or
    --color's) weighed by its alpha against the background (see drawing());
    then every pixel repeated `zoom` times each way."""
    h = sheet.height
    mode, full = drawing(sheet, no_blend, colour)
    width = max([1] + [advance(sheet, line) for line in lines])
    bg = ((background >> 16) & 255, (background >> 8) & 255, background & 255)
    img = Image.new("RGB", (width, h * len(lines)), bg)
    px = img.load()
    for k, line in enumerate(lines):
        x = 0
        for code in line:
            if code not in sheet.starts:
                x += h
                continue
            start, w = sheet.starts[code]
            for i in range(w):
                for y in range(h):
                    p = sheet.rows[y][start + i]
                    if is_mask(p):
                        continue
                    rgb = ((p >> 16) & 255, (p >> 8) & 255, p & 255)
                    if mode == "transparent":
                        px[x + i, k * h + y] = rgb
                        continue
                    if mode == "tint":
                        rgb = ((colour >> 16) & 255, (colour >> 8) & 255, colour & 255)
                    a = 255 if full else p >> 24
                    under = px[x + i, k * h + y]
                    px[x + i, k * h + y] = tuple(weighed(c, a, d) for c, d in zip(rgb, under))
            x += w
    if zoom > 1:
        img = img.resize((img.size[0] * zoom, img.size[1] * zoom), Image.NEAREST)
    return img


def all_code_lines(sheet):
    codes = list(range(sheet.first, sheet.last + 1))
    return [bytes(codes[i:i + 16]) for i in range(0, len(codes), 16)]


def same_image(a, b):
    return a.size == b.size and a.convert("RGB").tobytes() == b.convert("RGB").tobytes()


def difference(a, b):
    """A short description of how two pictures differ."""
    if a.size != b.size:
        return "size %r, expected %r" % (a.size, b.size)
    a, b = a.convert("RGB"), b.convert("RGB")
    for y in range(a.size[1]):
        for x in range(a.size[0]):
            if a.getpixel((x, y)) != b.getpixel((x, y)):
                return "first difference at (%d, %d): %r, expected %r" % (
                    x, y, a.getpixel((x, y)), b.getpixel((x, y)))
    return "same"
