"""Expected results for the two programs, computed without the runtime: the
8x8 and 8x16 PC fonts read from the VGA BIOS ROM, a BMP writer and reader of
our own, the font sheet the maker must write, and the windows both programs
must show."""

import struct

from PIL import Image

ROM = "/usr/share/vgabios/vgabios.bin"
MAGENTA = 0xFFFF00FF
BLACK, WHITE = (0, 0, 0), (255, 255, 255)

VIEW_W, VIEW_H = 512, 288
MAKE_W, MAKE_H = 800, 600
VIEW_STEP = 34
VIEW_LINES = ["Hello World !", None, "0123456789", "@ABCDEFGHIJKLMNO",
              "PQRSTUVWXYZ[\\]^_", "`abcdefghijklmno", "pqrstuvwxyz{|}~ "]


# ---------------------------------------------------------------------------
# ROM fonts (bit 7 is the leftmost pixel there), found by content: glyph 0 is
# blank and glyph 1 the smiling face.

_rom_cache = {}


def rom_font(height):
    if height not in _rom_cache:
        face = {8: "7E81A581BD99817E", 16: "00007E81A58181BD9981817E00000000"}[height]
        with open(ROM, "rb") as f:
            rom = f.read()
        at = rom.find(bytes(height) + bytes.fromhex(face))
        if at < 0:
            raise RuntimeError("no 8x%d font in %s" % (height, ROM))
        _rom_cache[height] = rom[at:at + 256 * height]
    return _rom_cache[height]


def glyph_bit(font, height, code, row, col):
    return bool(font[code * height + row] & (0x80 >> col))


# ---------------------------------------------------------------------------
# Windows

def text_window(width, height, rows):
    """A black window with each text drawn white in the 8x8 font, whole cells
    painted, row k of `rows` at text row k."""
    img = Image.new("RGB", (width, height), BLACK)
    px = img.load()
    font = rom_font(8)
    for r, text in enumerate(rows):
        for c, ch in enumerate(text.encode("latin-1")):
            for gy in range(8):
                for gx in range(8):
                    if glyph_bit(font, 8, ch, gy, gx):
                        px[c * 8 + gx, r * 8 + gy] = WHITE
    return img


def maker_window(*rows):
    return text_window(MAKE_W, MAKE_H, rows)


def view_lines(font_name):
    lines = list(VIEW_LINES)
    lines[1] = font_name
    return [s.encode("latin-1") for s in lines]


def pixel(row, x):
    b, g, r, a = row[4 * x:4 * x + 4]
    return (a << 24) | (r << 16) | (g << 8) | b


def view_window(sheet_rows, sheet_width, font_name):
    """The viewer's window for a font sheet (rows top-down, 4 bytes a pixel as
    blue, green, red, alpha): seven lines at y = 34 k, glyphs cut from the
    sheet by its width table, mask-coloured pixels left black, clipped to the
    window."""
    img = Image.new("RGB", (VIEW_W, VIEW_H), BLACK)
    px = img.load()
    header = sheet_rows[0]
    glyph_h = len(sheet_rows) - 1
    pitch_pixels = (sheet_width * 4 + 15) // 16 * 4
    if header[0] != 0 or glyph_h < 1:
        return img  # not a font: every line is refused
    first, last = sorted(header[1:3])
    widths = header[3:3 + last - first + 1]
    if sum(widths) > pitch_pixels:
        return img
    starts, at = {}, 0
    for i, w in enumerate(widths):
        starts[first + i] = (at, w)
        at += w
    for k, text in enumerate(view_lines(font_name)):
        py = VIEW_STEP * k
        rows = min(glyph_h, VIEW_H - py)
        x = 0
        for code in text:
            if x >= VIEW_W:
                break
            if code not in starts:
                x += rows
                continue
            start, w = starts[code]
            for i in range(min(w, VIEW_W - x)):
                for r in range(rows):
                    p = pixel(sheet_rows[1 + r], start + i)
                    if p & 0xFFFFFF != 0xFF00FF:
                        px[x + i, py + r] = ((p >> 16) & 255, (p >> 8) & 255, p & 255)
            x += w
    return img


def builtin_view_window(font_name):
    """The viewer's window when no font image could be made: the seven lines in
    the 8x8 built-in font, white, clear bits leaving the black background."""
    img = Image.new("RGB", (VIEW_W, VIEW_H), BLACK)
    px = img.load()
    font = rom_font(8)
    for k, text in enumerate(view_lines(font_name)):
        for c, ch in enumerate(text):
            for gy in range(8):
                for gx in range(8):
                    if glyph_bit(font, 8, ch, gy, gx) and c * 8 + gx < VIEW_W:
                        px[c * 8 + gx, VIEW_STEP * k + gy] = WHITE
    return img


def black_view_window():
    return Image.new("RGB", (VIEW_W, VIEW_H), BLACK)


# ---------------------------------------------------------------------------
# BMP files

def bmp_bytes(width, height, argb_rows, bits):
    """A bottom-up BMP with a 40-byte info header of 8, 24 or 32 bits per
    pixel; `argb_rows` top-down lists of 0xAARRGGBB (alpha used at 32 bits)."""
    if bits == 8:
        colours = sorted({p & 0xFFFFFF for row in argb_rows for p in row})
        assert len(colours) <= 256
        index = {c: i for i, c in enumerate(colours)}
        table = b"".join(struct.pack("<I", c) for c in colours) + bytes(4 * (256 - len(colours)))
    else:
        table = b""
    stride = (width * bits // 8 + 3) // 4 * 4
    data = bytearray()
    for row in reversed(argb_rows):
        line = bytearray()
        for p in row:
            if bits == 32:
                line += struct.pack("<I", p)
            elif bits == 24:
                line += struct.pack("<I", p)[:3]
            else:
                line.append(index[p & 0xFFFFFF])
        data += line + bytes(stride - len(line))
    offset = 54 + len(table)
    head = struct.pack("<2sIHHI", b"BM", offset + len(data), 0, 0, offset)
    info = struct.pack("<IiiHHIIiiII", 40, width, height, 1, bits, 0, len(data), 2834, 2834,
                       256 if bits == 8 else 0, 0)
    return head + info + table + bytes(data)


def bmp_with_size(width, height):
    """A small 32-bit BMP whose width and height fields claim another size."""
    data = bytearray(bmp_bytes(2, 2, [[0xFF112233] * 2] * 2, 32))
    data[18:26] = struct.pack("<ii", width, height)
    return bytes(data)


def read_sheet_file(data):
    """Parses a 32-bit bitmap as the maker writes it. Returns (width, height,
    rows top-down as bytes) or raises AssertionError naming the bad field."""
    assert data[:2] == b"BM", "signature"
    size, _, offset, info = struct.unpack_from("<IIII", data, 2)
    width, height, planes, bits, compression = struct.unpack_from("<iiHHI", data, 18)
    assert (offset, info, planes, bits, compression) == (54, 40, 1, 32, 0), \
        "header fields %r" % ((offset, info, planes, bits, compression),)
    assert size == len(data) == 54 + 4 * width * height, \
        "file size %d, field %d, expected %d" % (len(data), size, 54 + 4 * width * height)
    rows = [data[54 + 4 * width * (height - 1 - r):54 + 4 * width * (height - r)]
            for r in range(height)]
    return width, height, rows


# ---------------------------------------------------------------------------
# The sheet the maker writes

def loaded(argb_rows, bits):
    """What a 32-bit image holds after loading a BMP of `bits`: 32-bit pixels
    as they are, alpha included; other depths with alpha 0xFF."""
    if bits == 32:
        return [list(r) for r in argb_rows]
    return [[0xFF000000 | (p & 0xFFFFFF) for p in r] for r in argb_rows]


def sheet_rows(width, glyph_rows):
    """Rows (top-down, bytes) of the sheet made from a glyph image. Modelled in
    memory with the image's padded pitch, so that a header longer than row 0
    runs on through the padding into the rows below, never past the image."""
    height = len(glyph_rows) + 1
    pitch = (width * 4 + 15) // 16 * 16
    mem = bytearray(struct.pack("<I", MAGENTA) * (pitch * height // 4))
    for r, row in enumerate(glyph_rows):
        at = (r + 1) * pitch
        mem[at:at + 4 * width] = b"".join(struct.pack("<I", p) for p in row)
    char_width = (width // 96) & 0xFF
    header = bytes([0, 32, 127]) + bytes([char_width]) * 96
    n = min(len(header), len(mem))
    mem[:n] = header[:n]
    return [bytes(mem[r * pitch:r * pitch + 4 * width]) for r in range(height)]


def pattern(width, height, bits, seed=0):
    """Glyph-strip pixels with varied colours, some mask-coloured pixels and,
    at 32 bits, varied alpha bytes (0, 0x20, 0x7F, 0x80, 0xFF among them)."""
    alphas = [0xFF, 0x00, 0x20, 0x7F, 0x80, 0xC3]
    rows = []
    for y in range(height):
        row = []
        for x in range(width):
            if (x * 7 + y * 3 + seed) % 11 == 0:
                rgb = 0xFF00FF
            elif bits == 8:
                rgb = [0x000000, 0xFFFFFF, 0x102030, 0xE0C000, 0x00A0FF][(x + 2 * y) % 5]
            else:
                rgb = ((x * 37 + seed) & 0xFF) << 16 | ((y * 91 + x) & 0xFF) << 8 | ((x ^ y) & 0xFF)
            a = alphas[(x + y) % len(alphas)] if bits == 32 else 0xFF
            row.append(a << 24 | rgb)
        rows.append(row)
    return rows


def font_strip(cell_w, cell_h, colour_of=None):
    """A glyph strip of 96 cells of cell_w x cell_h: the 8x16 ROM glyph of each
    character scaled to the cell, in colour on magenta. `colour_of(code, x, y)`
    gives each glyph pixel's 0xAARRGGBB (default: a colour per code)."""
    font = rom_font(16)
    if colour_of is None:
        def colour_of(code, x, y):
            return 0xFF000000 | ((code * 53) & 0xFF) << 16 | ((255 - code * 2) & 0xFF) << 8 | 0x40
    rows = [[MAGENTA] * (96 * cell_w) for _ in range(cell_h)]
    for i, code in enumerate(range(32, 128)):
        for y in range(cell_h):
            gy = y * 16 // cell_h
            for x in range(cell_w):
                gx = x * 8 // cell_w
                if glyph_bit(font, 16, code, gy, gx):
                    rows[y][i * cell_w + x] = colour_of(code, x, y)
    return rows


def sheet_bmp(width, rows):
    """A sheet's rows (top-down bytes) as the 32-bit bitmap the maker writes."""
    argb = [[pixel(r, x) for x in range(width)] for r in rows]
    return bmp_bytes(width, len(rows), argb, 32)
