"""The BMP loader and writer against independent decoders.

Files written by ImageMagick and Pillow, and files made by hand where neither
tool writes the variant, are loaded through bmp_probe into a 4-byte image and
compared pixel by pixel with Pillow's decode (or ImageMagick's, for the
variants Pillow does not read). Files written by image_save are opened with
Pillow and ImageMagick. Runs natively and, in the Windows build, under wine."""

import os
import shutil
import struct
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import fsharness as fs  # noqa: E402

from PIL import Image  # noqa: E402

W, H = 13, 7
HAVE_MAGICK = shutil.which("convert") is not None


def rgb_pattern(x, y):
    return ((x * 19 + y * 3) & 255, (y * 37 + x) & 255, (x * y * 11 + 5) & 255)


def rgba_pattern(x, y):
    return rgb_pattern(x, y) + ((0x00, 0x20, 0x7F, 0xFF, 0x90)[(x + 2 * y) % 5],)


def bmp(width, height, bits, rows, info_size=40, compression=0, colours=(), masks=None):
    """A BMP file made field by field; masks go after or inside the header."""
    if info_size == 12:
        info = struct.pack("<IHHHH", 12, width, height, 1, bits)
        table = b"".join(struct.pack("<BBB", b, g, r) for r, g, b in colours)
    else:
        info = struct.pack("<IiiHHIIiiII", info_size, width, height, 1, bits, compression,
                           len(rows), 2834, 2834, len(colours), 0)
        if info_size >= 56:
            info += struct.pack("<IIII", *(list(masks or []) + [0] * 4)[:4])
        info += b"\0" * (info_size - len(info))
        table = b"".join(struct.pack("<BBBB", b, g, r, 0) for r, g, b in colours)
    extra = b"".join(struct.pack("<I", m) for m in masks[:3]) if masks and info_size < 56 else b""
    offset = 14 + info_size + len(extra) + len(table)
    return b"BM" + struct.pack("<IHHI", offset + len(rows), 0, 0, offset) + info + extra + table + rows


def pad(row):
    return row + b"\0" * (-len(row) % 4)


def stored(rows_top_first, top_down=False):
    rows = [pad(r) for r in rows_top_first]
    return b"".join(rows if top_down else rows[::-1])


def packed(indices, bits):
    out = bytearray()
    per = 8 // bits
    for i in range(0, len(indices), per):
        v = 0
        for j in range(per):
            v = (v << bits) | (indices[i + j] if i + j < len(indices) else 0)
        out.append(v)
    return bytes(out)


PALETTE16 = [((i * 17) & 255, (i * 50 + 3) & 255, (255 - i * 9) & 255) for i in range(16)]
PALETTE256 = [((i * 7) & 255, (i * 13 + 1) & 255, (i * 29 + 2) & 255) for i in range(256)]


def index_at(x, y, n):
    return (x * 3 + y * 5) % n


def hand_made():
    """(name, file bytes, decoder, alpha rule, tolerance) for variants built here."""
    cases = []
    rows24 = [b"".join(bytes(rgb_pattern(x, y)[::-1]) for x in range(W)) for y in range(H)]
    rows32 = [b"".join(bytes(rgb_pattern(x, y)[::-1] + (rgba_pattern(x, y)[3],)) for x in range(W))
              for y in range(H)]
    cases.append(("24 top-down", bmp(W, -H, 24, stored(rows24, True)), "pil", "ff", 0))
    cases.append(("32 top-down", bmp(W, -H, 32, stored(rows32, True)), "pil", "file", 0))
    cases.append(("24 OS/2 header", bmp(W, H, 24, stored(rows24), info_size=12), "pil", "ff", 0))
    cases.append(("32 bitfields without alpha", bmp(W, H, 32, stored(rows32), compression=3,
                                                    masks=[0xFF0000, 0xFF00, 0xFF]), "pil", "zero", 0))
    for size in (108, 124):
        cases.append(("32 v%d with alpha" % (4 if size == 108 else 5),
                      bmp(W, H, 32, stored(rows32), info_size=size, compression=3,
                          masks=[0xFF0000, 0xFF00, 0xFF, 0xFF000000]), "pil", "ref", 0))
    cases.append(("32 in a 56-byte header", bmp(W, H, 32, stored(rows32), info_size=56, compression=3,
                                                 masks=[0xFF0000, 0xFF00, 0xFF, 0xFF000000]),
                  "magick", "ref", 0))
    # 10-bit channels narrow by dropping their low bits; ImageMagick rounds.
    rows1010 = [b"".join(struct.pack("<I", (r * 4 + 3) << 20 | (g * 4) << 10 | b * 4 + 1)
                         for r, g, b in (rgb_pattern(x, y) for x in range(W))) for y in range(H)]
    cases.append(("2-10-10-10 without alpha", bmp(W, H, 32, stored(rows1010), info_size=124, compression=3,
                                                  masks=[0x3FF00000, 0xFFC00, 0x3FF, 0]), "magick", "zero", 1))
    # 5- and 6-bit channels: widening by repeating the top bits may differ by 1
    # from a decoder that scales by 255 / 31.
    rows555 = [b"".join(struct.pack("<H", (r >> 3) << 10 | (g >> 3) << 5 | b >> 3)
                        for r, g, b in (rgb_pattern(x, y) for x in range(W))) for y in range(H)]
    rows565 = [b"".join(struct.pack("<H", (r >> 3) << 11 | (g >> 2) << 5 | b >> 3)
                        for r, g, b in (rgb_pattern(x, y) for x in range(W))) for y in range(H)]
    cases.append(("16 5-5-5", bmp(W, H, 16, stored(rows555)), "pil", "ff", 1))
    cases.append(("16 5-6-5 bitfields", bmp(W, H, 16, stored(rows565), compression=3,
                                            masks=[0xF800, 0x7E0, 0x1F]), "pil", "ff", 1))
    for bits, colours in ((1, PALETTE16[:2]), (4, PALETTE16), (8, PALETTE256)):
        n = len(colours)
        rows = [packed([index_at(x, y, n) for x in range(W)], bits) if bits < 8
                else bytes(index_at(x, y, n) for x in range(W)) for y in range(H)]
        cases.append(("%d-bit palette" % bits, bmp(W, H, bits, stored(rows), colours=colours), "pil", "ff", 0))
    rows8 = [bytes(index_at(x, y, 256) for x in range(W)) for y in range(H)]
    cases.append(("8-bit OS/2 palette", bmp(W, H, 8, stored(rows8), info_size=12, colours=PALETTE256),
                  "pil", "ff", 0))
    # 2 bits: no decoder here reads them; expected from the palette directly.
    rows2 = [packed([index_at(x, y, 4) for x in range(W)], 2) for y in range(H)]
    cases.append(("2-bit palette", bmp(W, H, 2, stored(rows2), colours=PALETTE16[:4]),
                  [PALETTE16[index_at(x, y, 4)] + (255,) for y in range(H) for x in range(W)], "ref", 0))
    # Run-length data with runs, absolute runs, a delta and an early end of bitmap.
    rle8 = bytearray()
    for k in range(H):
        y = H - 1 - k
        if k == 2:
            rle8 += bytes([0, 2, 3, 1])  # move 3 right and one row up
            continue
        if k == 3:
            rle8 += bytes([3, 9, 0, 0])  # this row starts 3 pixels in (after the delta)
            continue
        rle8 += bytes([4, index_at(0, y, 256), 0, 5] + [index_at(x, y, 256) for x in range(4, 9)] + [0])
        rle8 += bytes([W - 9, 77, 0, 0])
    rle8 += bytes([0, 1])
    # Pillow 9's run-length decoder misreads deltas and odd absolute runs of
    # 4-bit data, so ImageMagick is the reference for these.
    cases.append(("RLE8", bmp(W, H, 8, bytes(rle8), compression=1, colours=PALETTE256), "magick", "ff", 0))
    rle4 = bytearray()
    for k in range(H):
        rle4 += bytes([5, 0x3C, 0, 5, 0x12, 0x34, 0x50, 0, W - 10, 0x9A, 0, 0])
    rle4 += bytes([0, 1])
    cases.append(("RLE4", bmp(W, H, 4, bytes(rle4), compression=2, colours=PALETTE16), "magick", "ff", 0))
    return cases


def magick_made(d):
    """(name, file path, alpha rule, tolerance) for files written by ImageMagick."""
    src, srca = os.path.join(d, "src.png"), os.path.join(d, "srca.png")
    img = Image.new("RGB", (W, H))
    img.putdata([rgb_pattern(x, y) for y in range(H) for x in range(W)])
    img.save(src)
    imga = Image.new("RGBA", (W, H))
    imga.putdata([rgba_pattern(x, y) for y in range(H) for x in range(W)])
    imga.save(srca)
    out = []
    for name, source, args, alpha, tol in (
            ("IM BMP3 24", src, ["BMP3:"], "ff", 0),
            ("IM BMP2 24", src, ["BMP2:"], "ff", 0),
            ("IM 8-bit palette", src, ["-type", "Palette", "-compress", "None", "BMP3:"], "ff", 0),
            ("IM 8-bit RLE", src, ["-type", "Palette", "-compress", "RLE", "BMP3:"], "ff", 0),
            ("IM 4-bit palette", src, ["-type", "Palette", "-colors", "16", "-compress", "None", "BMP3:"], "ff", 0),
            ("IM 1-bit", src, ["-monochrome", "BMP3:"], "ff", 0),
            ("IM RGB565", src, ["-define", "bmp:subtype=RGB565", "BMP:"], "ff", 1),
            ("IM RGB555", src, ["-define", "bmp:subtype=RGB555", "BMP:"], "ff", 1),
            ("IM ARGB1555", srca, ["-define", "bmp:subtype=ARGB1555", "BMP:"], "ff", 1),
            ("IM ARGB4444", srca, ["-define", "bmp:subtype=ARGB4444", "BMP:"], "ff", 0),  # reference: bitfields16_decode
            ("IM 32 with alpha", srca, ["BMP:"], "ref", 0)):
        path = os.path.join(d, "im%d.bmp" % len(out))
        cmd = ["convert", source] + args[:-1] + [args[-1] + path]
        subprocess.run(cmd, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        out.append((name, path, alpha, tol))
    return out


def pil_made(d):
    out = []
    rgb = Image.new("RGB", (W, H))
    rgb.putdata([rgb_pattern(x, y) for y in range(H) for x in range(W)])
    for name, im in (("PIL 1-bit", rgb.convert("1")), ("PIL L", rgb.convert("L")),
                     ("PIL P", rgb.convert("P", palette=Image.ADAPTIVE, colors=200)), ("PIL RGB", rgb)):
        path = os.path.join(d, "pil%d.bmp" % len(out))
        im.save(path)
        out.append((name, path, "ff", 0))
    rgba = Image.new("RGBA", (W, H))
    rgba.putdata([rgba_pattern(x, y) for y in range(H) for x in range(W)])
    path = os.path.join(d, "pil_rgba.bmp")
    rgba.save(path)
    out.append(("PIL RGBA", path, "file", 0))
    return out


def pil_decode(path):
    with Image.open(path) as im:
        return list(im.convert("RGBA").getdata())


def any_decode(path):
    """Pillow's decode, or ImageMagick's for the variants Pillow does not read."""
    try:
        return pil_decode(path)
    except (OSError, ValueError):
        return magick_decode(path)


def magick_decode(path):
    r = subprocess.run(["convert", path, "-depth", "8", "rgba:-"], check=True, stdout=subprocess.PIPE,
                       stderr=subprocess.DEVNULL)
    b = r.stdout
    return [tuple(b[i:i + 4]) for i in range(0, len(b), 4)]


def bitfields16_decode(path):
    """16-bit bitfields worked out here, each channel scaled by 255 / its maximum
    (exact for 4-bit channels: c * 17). ImageMagick widens 4-bit channels as
    c << 4 and Pillow does not read 4-4-4-4, so neither can be the reference."""
    with open(path, "rb") as f:
        data = f.read()
    offset, = struct.unpack("<I", data[10:14])
    width, height = struct.unpack("<ii", data[18:26])
    masks = struct.unpack("<III", data[54:66])
    stride = (width * 2 + 3) & ~3
    out = []
    for y in range(height):
        row = data[offset + (height - 1 - y) * stride:]
        for x in range(width):
            v, = struct.unpack("<H", row[2 * x:2 * x + 2])
            px = []
            for m in masks:
                shift = (m & -m).bit_length() - 1
                px.append(round(((v & m) >> shift) * 255 / (m >> shift)))
            out.append(tuple(px) + (255,))
    return out


def file_alphas(path):
    """Fourth byte of every stored 32-bit pixel, in image order (top row first)."""
    with open(path, "rb") as f:
        data = f.read()
    offset, = struct.unpack("<I", data[10:14])
    width, height = struct.unpack("<ii", data[18:26])
    rows = [data[offset + k * width * 4: offset + (k + 1) * width * 4] for k in range(abs(height))]
    if height > 0:
        rows.reverse()
    return [row[x * 4 + 3] for row in rows for x in range(width)]


class Decoders(unittest.TestCase):
    def setUp(self):
        self.dir = fs.tempdir(self)

    def probe(self, *args):
        r = fs.run("bmp_probe", *args, cwd=self.dir, timeout=120)
        self.assertEqual(r.returncode, 0, r.stderr.decode(errors="replace"))
        return r.stdout.decode().split()

    def load(self, path, fill=0xFF000000):
        """Our pixels as (r, g, b, a), top row first."""
        name = os.path.basename(path)
        out = self.probe("load", name, str(W), str(H), "out.raw", "%08X" % fill)
        self.assertEqual(out, ["result", "0"], name)
        with open(os.path.join(self.dir, "out.raw"), "rb") as f:
            raw = f.read()
        return [(raw[i + 2], raw[i + 1], raw[i], raw[i + 3]) for i in range(0, len(raw), 4)]

    def compare(self, name, path, reference, alpha, tol):
        # Pixels that run-length data skips keep the image's colour; the other
        # decoders give them colour 0 of the palette, so the image starts with it.
        fill = 0xFF000000
        with open(path, "rb") as f:
            data = f.read()
        if struct.unpack("<I", data[30:34])[0] in (1, 2):
            table = 14 + struct.unpack("<I", data[14:18])[0]
            b, g, r = data[table:table + 3]
            fill |= r << 16 | g << 8 | b
        ours = self.load(path, fill)
        self.assertEqual(len(reference), W * H, name)
        alphas = file_alphas(path) if alpha == "file" else None
        for i, (mine, ref) in enumerate(zip(ours, reference)):
            at = "%s at (%d, %d): ours %r, reference %r" % (name, i % W, i // W, mine, ref)
            for c in range(3):
                self.assertLessEqual(abs(mine[c] - ref[c]), tol, at)
            want_alpha = {"ff": 255, "zero": 0, "ref": ref[3]}.get(alpha)
            if alpha == "file":
                want_alpha = alphas[i]
            self.assertEqual(mine[3], want_alpha, at)

    def test_hand_made_files(self):
        for name, data, decoder, alpha, tol in hand_made():
            with self.subTest(name):
                path = os.path.join(self.dir, "hand.bmp")
                with open(path, "wb") as f:
                    f.write(data)
                if decoder == "pil":
                    reference = pil_decode(path)
                elif decoder == "magick":
                    if not HAVE_MAGICK:
                        continue
                    reference = magick_decode(path)
                else:
                    reference = decoder
                self.compare(name, path, reference, alpha, tol)

    @unittest.skipUnless(HAVE_MAGICK, "ImageMagick not installed")
    def test_imagemagick_files(self):
        for name, path, alpha, tol in magick_made(self.dir):
            with self.subTest(name):
                reference = bitfields16_decode(path) if "4444" in name else any_decode(path)
                self.compare(name, path, reference, alpha, tol)

    def test_pillow_files(self):
        for name, path, alpha, tol in pil_made(self.dir):
            with self.subTest(name):
                self.compare(name, path, pil_decode(path), alpha, tol)

    def save(self, depth, pixels, bpp):
        with open(os.path.join(self.dir, "in.raw"), "wb") as f:
            f.write(pixels)
        self.assertEqual(self.probe("save", "in.raw", str(W), str(H), str(depth), "saved.bmp"),
                         ["result", "0"])
        return os.path.join(self.dir, "saved.bmp")

    def other_decoders(self, path):
        with Image.open(path) as im:
            self.assertEqual(im.size, (W, H))
            pil = [p[:3] for p in im.convert("RGB").getdata()]
        if HAVE_MAGICK:
            size = subprocess.run(["identify", "-format", "%w %h", path], check=True,
                                  stdout=subprocess.PIPE).stdout.decode().split()
            self.assertEqual(size, [str(W), str(H)])
            self.assertEqual([p[:3] for p in magick_decode(path)], pil)
        return pil

    def test_saved_files_open_elsewhere(self):
        # 32 bits: every byte kept, the alpha byte included.
        px = [rgba_pattern(x, y) for y in range(H) for x in range(W)]
        path = self.save(32, b"".join(bytes((b, g, r, a)) for r, g, b, a in px), 4)
        self.assertEqual(self.other_decoders(path), [p[:3] for p in px])
        self.assertEqual(file_alphas(path), [p[3] for p in px])

        # 5-6-5 written as 24 bits, each channel widened by repeating its top bits.
        v565 = [(x * 4099 + y * 777) & 0xFFFF for y in range(H) for x in range(W)]
        path = self.save(16, b"".join(struct.pack("<H", v) for v in v565), 2)
        want = [(((v >> 8) & 0xF8) | (v >> 13), ((v >> 3) & 0xFC) | ((v >> 9) & 3),
                 ((v << 3) | ((v >> 2) & 7)) & 0xFF) for v in v565]
        self.assertEqual(self.other_decoders(path), want)

        # Indices with the probe's 6-bit palette, times 4 in the file.
        idx = [(x * 7 + y * 31) & 255 for y in range(H) for x in range(W)]
        path = self.save(8, bytes(idx), 1)
        want = [((i & 63) * 4, ((3 * i) & 63) * 4, ((7 * i) & 63) * 4) for i in idx]
        self.assertEqual(self.other_decoders(path), want)
        with Image.open(path) as im:
            self.assertEqual(im.mode, "P")
            self.assertEqual(list(im.getdata()), idx)


if __name__ == "__main__":
    fs.main()
