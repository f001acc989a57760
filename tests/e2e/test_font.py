"""fontsheet-font end to end: bitmap fonts pixel for pixel against a decode
written here (outline glyphs against FreeType: test_font_freetype.py), the sheet through fontsheet-view, --strip through
fontsheet-make, the Windows build against the native one, many fonts at once,
and bad input."""

import gzip
import os
import shlex
import shutil
import struct
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import fsharness as fs  # noqa: E402
import expected_programs as ex  # noqa: E402
import test_programs as tp  # noqa: E402

from PIL import Image  # noqa: E402

MASK = 0xFFFF00FF
INK = 0xFFFFFFFF
DEJAVU = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"
DEJAVU_MONO = "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf"
CONSOLE = "/usr/share/consolefonts"
PSF1_FONT = os.path.join(CONSOLE, "Lat2-Fixed16.psf.gz")        # PSF1, 512 glyphs, Unicode table
PSF2_FONT = os.path.join(CONSOLE, "Lat2-Terminus16.psf.gz")     # PSF2, Unicode table
X_FONTS = "/usr/share/fonts/X11/misc"                           # xfonts-base, PCF


def cp437(code):
    """The character a cp437 code stands for, as the built-in fonts draw it."""
    low = ("\u0000\u263a\u263b\u2665\u2666\u2663\u2660\u2022\u25d8\u25cb\u25d9\u2642\u2640\u266a\u266b\u263c"
           "\u25ba\u25c4\u2195\u203c\u00b6\u00a7\u25ac\u21a8\u2191\u2193\u2192\u2190\u221f\u2194\u25b2\u25bc")
    if code < 32:
        return ord(low[code])
    if code == 127:
        return 0x2302
    return ord(bytes([code]).decode("cp437"))


def run_font(*args, cwd=None):
    return fs.run("fontsheet-font", *args, cwd=cwd, timeout=120)


def read_sheet(path):
    """(width, height, rows of 0xAARRGGBB, top-down) of a 32-bit BMP as written."""
    with open(path, "rb") as f:
        w, h, rows = ex.read_sheet_file(f.read())
    return w, h, [list(struct.unpack("<%dI" % w, r)) for r in rows]


def header(rows):
    """(first, last, widths) from a sheet's row 0."""
    raw = b"".join(struct.pack("<I", p) for p in rows[0])
    assert raw[0] == 0
    first, last = raw[1], raw[2]
    return first, last, list(raw[3:3 + last - first + 1])


def glyph_cells(rows):
    """{code: rows of the glyph's pixels} cut from a sheet by its width table."""
    first, last, widths = header(rows)
    cells, x = {}, 0
    for i, w in enumerate(widths):
        cells[first + i] = [r[x:x + w] for r in rows[1:]]
        x += w
    return cells


# ---------------------------------------------------------------------------
# Independent decoders

def load_bytes(path):
    with open(path, "rb") as f:
        data = f.read()
    return gzip.decompress(data) if data[:2] == b"\x1f\x8b" else data


def decode_psf(data):
    """(width, height, glyph bitmaps as lists of rows of 0/1, {char: glyph} or None)."""
    if data[:2] == b"\x36\x04":
        mode, height = data[2], data[3]
        count, width, size, off = (512 if mode & 1 else 256), 8, height, 4
        has_table, psf2 = bool(mode & 6), False
    else:
        _, _, off, flags, count, size, height, width = struct.unpack_from("<8I", data)
        has_table, psf2 = bool(flags & 1), True
    row = (width + 7) // 8
    glyphs = []
    for g in range(count):
        base = off + g * size
        glyphs.append([[(data[base + y * row + x // 8] >> (7 - x % 8)) & 1 for x in range(width)]
                       for y in range(height)])
    if not has_table:
        return width, height, glyphs, None
    table, p = {}, off + count * size
    for g in range(count):
        if psf2:
            end = data.index(b"\xff", p)
            entry = data[p:end].split(b"\xfe")[0]
            p = end + 1
            for ch in entry.decode("utf-8"):
                table.setdefault(ord(ch), g)
        else:
            seq = False
            while True:
                v = struct.unpack_from("<H", data, p)[0]
                p += 2
                if v == 0xFFFF:
                    break
                if v == 0xFFFE:
                    seq = True
                elif not seq:
                    table.setdefault(v, g)
    return width, height, glyphs, table


def expected_psf_sheet(data, first, last, char_of=cp437):
    width, height, glyphs, table = decode_psf(data)
    if table is None:
        pick = [c if c < len(glyphs) else 0 for c in range(first, last + 1)]
    else:
        fallback = table.get(0xFFFD, table.get(ord("?"), 0))
        pick = [table.get(char_of(c), fallback) for c in range(first, last + 1)]
    head = bytes([0, first, last] + [width] * (last - first + 1))
    return header_rows(head, [[INK if b else MASK for g in pick for b in glyphs[g][y]]
                              for y in range(height)])


def header_rows(head, glyph_rows):
    """A sheet: row 0 with the header bytes over mask pixels, then the glyph rows."""
    width = max(len(glyph_rows[0]), (len(head) + 3) // 4)
    raw = bytearray(struct.pack("<I", MASK) * width)
    raw[:len(head)] = head
    return [list(struct.unpack("<%dI" % width, bytes(raw)))] + glyph_rows


def decode_bdf(text):
    """(bounding box, {encoding: (dwidth, w, h, xoff, yoff, rows of 0/1)}, default char, unicode)."""
    lines = iter(text.splitlines())
    glyphs, box, default, registry, encoding = {}, None, None, "", ""
    for line in lines:
        words = line.split()
        if not words:
            continue
        if words[0] == "FONTBOUNDINGBOX":
            box = [int(v) for v in words[1:5]]
        elif words[0] == "DEFAULT_CHAR":
            default = int(words[1])
        elif words[0] == "CHARSET_REGISTRY":
            registry = words[1].strip('"')
        elif words[0] == "CHARSET_ENCODING":
            encoding = words[1].strip('"')
        elif words[0] == "STARTCHAR":
            enc, dw, bbx = -1, box[0], list(box)
            for line2 in lines:
                w2 = line2.split()
                if w2[0] == "ENCODING":
                    enc = int(w2[1])
                elif w2[0] == "DWIDTH":
                    dw = int(w2[1])
                elif w2[0] == "BBX":
                    bbx = [int(v) for v in w2[1:5]]
                elif w2[0] == "BITMAP":
                    break
            bits = []
            for line2 in lines:
                if line2.strip() == "ENDCHAR":
                    break
                v = int(line2.strip(), 16)
                n = len(line2.strip()) * 4
                bits.append([(v >> (n - 1 - x)) & 1 for x in range(bbx[0])])
            if enc >= 0 and enc not in glyphs:
                glyphs[enc] = (dw, bbx[0], bbx[1], bbx[2], bbx[3], bits)
    return box, glyphs, default, registry == "ISO10646" or (registry == "ISO8859" and encoding == "1")


def pcf_as_bdf(name, d):
    """A font of xfonts-base converted to BDF with pcf2bdf, or None without them."""
    pcf = os.path.join(X_FONTS, name + ".pcf.gz")
    if not (os.path.exists(pcf) and shutil.which("pcf2bdf")):
        return None
    raw = os.path.join(d, name + ".pcf")
    with open(raw, "wb") as f:
        f.write(load_bytes(pcf))
    bdf = os.path.join(d, name + ".bdf")
    subprocess.run(["pcf2bdf", "-o", bdf, raw], check=True, timeout=60)
    return bdf


def expected_bdf_sheet(text, first, last):
    """The documented placement: a cell as wide as the advance; ink left of the
    origin moved right to the cell's edge, ink past the advance moved left;
    ink wider than the advance widens the cell; rows from the bounding box,
    grown where a glyph reaches beyond it."""
    box, glyphs, default, unicode = decode_bdf(text)
    blank = (box[0], 0, 0, 0, 0, [])
    picked = []
    for c in range(first, last + 1):
        key = cp437(c) if unicode else c
        picked.append(glyphs.get(key, glyphs.get(default, blank)))
    # Ink pixels relative to the origin on the baseline (y down).
    inks = [[(xo + x, -(yo + h) + y) for y in range(h) for x in range(w) if bits[y][x]]
            for dw, w, h, xo, yo, bits in picked]
    above = max([box[1] + box[3]] + [-y for ink in inks for _, y in ink])
    below = max([-box[3]] + [y + 1 for ink in inks for _, y in ink])
    height = above + below
    cells, widths = [], []
    for (dw, *_), ink in zip(picked, inks):
        cw, shift = dw, 0
        if ink:
            x0 = min(p[0] for p in ink)
            x1 = max(p[0] for p in ink) + 1
            cw = max(cw, x1 - x0)
            if x0 < 0:
                shift = -x0
            if shift + x1 > cw:
                shift = cw - x1
        cell = [[MASK] * cw for _ in range(height)]
        for x, y in ink:
            cell[above + y][x + shift] = INK
        cells.append(cell)
        widths.append(cw)
    head = bytes([0, first, last] + widths)
    glyph_rows = [sum((cell[y] for cell in cells), []) for y in range(height)]
    return header_rows(head, glyph_rows)


# The BDF fixture: offsets left of the origin, past the advance, below the
# bounding box, an unencoded glyph, ISO10646 with a DEFAULT_CHAR, Ç for cp437 128.
BDF = """STARTFONT 2.1
FONT -fs-test-medium-r-normal--9-90-75-75-c-60-iso10646-1
SIZE 9 75 75
FONTBOUNDINGBOX 6 9 0 -2
STARTPROPERTIES 3
CHARSET_REGISTRY "ISO10646"
CHARSET_ENCODING "1"
DEFAULT_CHAR 63
ENDPROPERTIES
CHARS 7
STARTCHAR A
ENCODING 65
SWIDTH 666 0
DWIDTH 6 0
BBX 5 7 0 0
BITMAP
20
50
88
88
F8
88
88
ENDCHAR
STARTCHAR j
ENCODING 106
DWIDTH 4 0
BBX 4 9 -2 -2
BITMAP
10
00
30
10
10
10
10
90
60
ENDCHAR
STARTCHAR W
ENCODING 87
DWIDTH 5 0
BBX 7 6 1 0
BITMAP
82
82
92
AA
C6
82
ENDCHAR
STARTCHAR underscore
ENCODING 95
DWIDTH 6 0
BBX 6 1 0 -3
BITMAP
FC
ENDCHAR
STARTCHAR unencoded
ENCODING -1
DWIDTH 6 0
BBX 2 2 0 0
BITMAP
C0
C0
ENDCHAR
STARTCHAR Ccedilla
ENCODING 199
DWIDTH 6 0
BBX 5 8 0 -2
BITMAP
70
88
80
80
88
70
20
40
ENDCHAR
STARTCHAR question
ENCODING 63
DWIDTH 6 0
BBX 5 7 0 0
BITMAP
70
88
08
10
20
00
20
ENDCHAR
ENDFONT
"""


def psf2_bytes(count, width, height, chars, seed):
    """A PSF2 font with a Unicode table: glyph g lists chars[g] (a string)."""
    row = (width + 7) // 8
    data = struct.pack("<8I", 0x864AB572, 0, 32, 1, count, row * height, height, width)
    data += bytes((g * 29 + i * 13 + seed) & 0xFF for g in range(count) for i in range(row * height))
    for g in range(count):
        data += chars[g].encode("utf-8") + b"\xff"
    return data


def psf1_bytes(height, seed):
    """A PSF1 font of 256 glyphs without a Unicode table."""
    return bytes([0x36, 0x04, 0, height]) + bytes((g * 31 + r * 7 + seed) & 0xFF
                                                  for g in range(256) for r in range(height))


def fixtures(d):
    """The bitmap fonts the tests write: name -> bytes."""
    chars = ["?"] + [chr(c) for c in range(33, 127)] + ["\ufffd", "\u00c7", "\u00fc", "\u2302", "\u2591"]
    chars += ["\u4e00"] * (128 - len(chars))
    f = {
        "plain.psf": psf1_bytes(12, 1),
        "table.psf": psf2_bytes(128, 11, 9, chars, 2),
        "font.bdf": BDF.encode(),
    }
    f["plain.psf.gz"] = gzip.compress(f["plain.psf"], mtime=0)
    f["table.psfu.gz"] = gzip.compress(f["table.psf"], mtime=0)
    for name, data in f.items():
        with open(os.path.join(d, name), "wb") as out:
            out.write(data)
    return f


class BitmapFonts(unittest.TestCase):
    def test_pixel_exact_against_decode(self):
        """Every glyph pixel of PSF1, PSF2 (plain and gzip, with and without a
        Unicode table) and BDF against the decode here, whole sheets compared."""
        d = fs.tempdir(self)
        fixtures(d)
        cases = [
            ("plain.psf", ["--first", "0", "--last", "255"], expected_psf_sheet),
            ("plain.psf.gz", [], expected_psf_sheet),
            ("table.psf", ["--first", "32", "--last", "255"], expected_psf_sheet),
            ("table.psfu.gz", ["--first", "0", "--last", "180"], expected_psf_sheet),
            ("font.bdf", ["--first", "32", "--last", "200"], "bdf"),
        ]
        # Real BDF fonts: ISO10646 with DEFAULT_CHAR, an oblique one, ISO8859-1, KOI8-R by code.
        for name in ("6x13", "6x13O", "9x15-ISO8859-1", "5x8-KOI8-R"):
            bdf = pcf_as_bdf(name, d)
            if bdf:
                cases.append((bdf, ["--first", "0", "--last", "255"], "bdf"))
        for path in (PSF1_FONT, PSF2_FONT):
            if os.path.exists(path):
                cases.append((path, ["--first", "0", "--last", "255"], expected_psf_sheet))
        for name, args, expect in cases:
            with self.subTest(name):
                full = os.path.join(d, name)
                out = os.path.join(d, "out.bmp")
                r = run_font(*args, full, out)
                self.assertEqual(r.returncode, 0, r.stderr)
                first = int(args[1]) if args else 32
                last = int(args[3]) if args else 127
                if expect == "bdf":
                    with open(full) as f:
                        want = expected_bdf_sheet(f.read(), first, last)
                else:
                    want = expect(load_bytes(full), first, last)
                w, h, rows = read_sheet(out)
                self.assertEqual((w, h), (len(want[0]), len(want)))
                for y in range(h):
                    self.assertEqual(rows[y], want[y], "row %d" % y)
                line = r.stdout.decode().strip()
                self.assertTrue(line.startswith("wrote " + out + ": font sheet, %d glyphs, codes %d-%d, height %d"
                                                % (last - first + 1, first, last, h - 1)), line)
                os.remove(out)

    def test_codepage_and_missing_codes(self):
        """cp437 and latin1 pick different glyphs from a Unicode table; codes the
        font lacks get the U+FFFD glyph and are listed on one warning line."""
        d = fs.tempdir(self)
        fixtures(d)
        font = os.path.join(d, "table.psf")
        data = load_bytes(font)
        for cp, char_of in (("cp437", cp437), ("latin1", lambda c: c)):
            with self.subTest(cp):
                out = os.path.join(d, cp + ".bmp")
                r = run_font("--codepage", cp, "--first", "120", "--last", "140", font, out)
                self.assertEqual(r.returncode, 0, r.stderr)
                _, _, rows = read_sheet(out)
                self.assertEqual(rows, expected_psf_sheet(data, 120, 140, char_of))
                table = decode_psf(data)[3]
                missing = [c for c in range(120, 141) if char_of(c) not in table]
                warnings = [l for l in r.stderr.decode().splitlines() if "warning" in l]
                self.assertEqual(len(warnings), 1, r.stderr)
                self.assertIn(str(missing[0]), warnings[0])

    def test_size_must_be_the_fonts(self):
        d = fs.tempdir(self)
        fixtures(d)
        r = run_font("--size", "10", os.path.join(d, "plain.psf"), os.path.join(d, "o.bmp"))
        self.assertEqual(r.returncode, 1)
        self.assertIn(b"height 12", r.stderr)
        self.assertFalse(os.path.exists(os.path.join(d, "o.bmp")))
        r = run_font("--size", "12", os.path.join(d, "plain.psf"), os.path.join(d, "o.bmp"))
        self.assertEqual(r.returncode, 0, r.stderr)


@unittest.skipUnless(os.path.exists(DEJAVU), "fonts-dejavu-core is not installed")
class OutlineFonts(unittest.TestCase):
    def test_antialiased_coverage_in_alpha(self):
        d = fs.tempdir(self)
        out = os.path.join(d, "o.bmp")
        r = run_font("--color", "204060", "--size", "24", DEJAVU, out)
        self.assertEqual(r.returncode, 0, r.stderr)
        _, _, rows = read_sheet(out)
        alphas = set()
        for row in rows[1:]:
            for p in row:
                if p != MASK:
                    self.assertEqual(p & 0xFFFFFF, 0x204060)
                    alphas.add(p >> 24)
        self.assertIn(255, alphas)
        self.assertGreater(len(alphas), 100, "anti-aliased edges hold partial coverage")


def make_sheet(test, d, strip, out, size):
    """fontsheet-make run without a window (REZAV=null), ended once its output
    is complete, since it then waits for a key that never comes."""
    p = fs.start("fontsheet-make", strip, out, extra_env={"REZAV": "null"}, cwd=d)
    test.addCleanup(lambda: p.poll() is None and p.kill())
    path = os.path.join(d, out)
    deadline = time.time() + 60
    while time.time() < deadline and p.poll() is None:
        if os.path.exists(path) and os.path.getsize(path) == size:
            break
        time.sleep(0.05)
    time.sleep(0.2)
    if p.poll() is None:
        p.kill()
    stdout, _ = p.communicate(timeout=30)
    test.assertTrue(os.path.exists(path), "fontsheet-make wrote nothing; it said %r" % stdout)


class WithThePrograms(unittest.TestCase):
    def test_strip_through_the_maker_equals_cell(self):
        """--strip run through fontsheet-make gives the bytes of --cell."""
        d = fs.tempdir(self)
        fixtures(d)
        for font, extra in (("table.psf", []), (DEJAVU, ["--size", "20"])):
            with self.subTest(os.path.basename(font)):
                font = os.path.join(d, font)
                r = run_font(*extra, "--strip", font, os.path.join(d, "strip.bmp"))
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assertIn(b"glyph strip", r.stdout)
                with Image.open(os.path.join(d, "strip.bmp")) as im:
                    cell = im.size[0] // 96
                    size = 54 + 4 * im.size[0] * (im.size[1] + 1)
                r = run_font(*extra, "--cell", str(cell), font, os.path.join(d, "cell.bmp"))
                self.assertEqual(r.returncode, 0, r.stderr)
                make_sheet(self, d, "strip.bmp", "out.bmp", size)
                with open(os.path.join(d, "out.bmp"), "rb") as a, open(os.path.join(d, "cell.bmp"), "rb") as b:
                    self.assertEqual(a.read(), b.read())
                os.remove(os.path.join(d, "out.bmp"))

    @unittest.skipIf(tp.MODE != "window", "needs a display")
    def test_viewer_shows_the_sheet(self):
        d = fs.tempdir(self)
        fixtures(d)
        for font in ("table.psf", "font.bdf"):
            with self.subTest(font):
                r = run_font(os.path.join(d, font), os.path.join(d, "font.bmp"))
                self.assertEqual(r.returncode, 0, r.stderr)
                w, _, _ = read_sheet(os.path.join(d, "font.bmp"))
                with open(os.path.join(d, "font.bmp"), "rb") as f:
                    _, _, raw = ex.read_sheet_file(f.read())
                shows = [ex.view_window(raw, w, "font.bmp")]
                run = tp.run_program(self, "fontsheet-view", ["font.bmp"], d, shows)
                tp.check_clean(self, run)
                tp.check_window(self, run, shows)


def native_program():
    """The native fontsheet-font beside this Windows build (build/native), if built."""
    path = os.path.join(os.path.dirname(os.path.abspath(fs.BUILD_DIR)), "native", "fontsheet-font")
    return path if os.path.exists(path) else None


@unittest.skipUnless(fs.WINDOWS, "compares the Windows build with the native one")
class SameBytesOnWindows(unittest.TestCase):
    def test_same_bytes_as_native(self):
        native = native_program()
        if native is None:
            self.skipTest("no native build beside this one")
        d = fs.tempdir(self)
        fixtures(d)
        cases = [(["--size", "16"], DEJAVU), (["--size", "37", "--first", "0", "--last", "255"], DEJAVU),
                 (["--mono", "--size", "23"], DEJAVU_MONO), (["--strip", "--size", "12"], DEJAVU),
                 ([], os.path.join(d, "font.bdf")), ([], os.path.join(d, "table.psfu.gz"))]
        # A sample of real fonts in every engine mode: TrueType, CFF, a CFF
        # collection, bitmap OpenType, PCF.
        full = ["--first", "0", "--last", "255"]
        for font in ("/usr/share/fonts/truetype/liberation2/LiberationSerif-Regular.ttf",
                     "/usr/share/fonts/truetype/freefont/FreeSans.ttf",
                     "/usr/share/fonts/opentype/cantarell/Cantarell-Regular.otf",
                     "/usr/share/fonts/truetype/noto/NotoSans-Regular.ttf"):
            if os.path.exists(font):
                for size in ("11", "16", "48"):
                    for mode in ([], ["--hinting", "none"], ["--hinting", "full"], ["--mono"]):
                        cases.append((["--size", size] + mode + full, font))
        for args, font in ((["--face", "2"], "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc"),
                           (["--size", "20"], "/usr/share/fonts/opentype/terminus/terminus-normal.otb"),
                           (full, os.path.join(X_FONTS, "9x15.pcf.gz"))):
            if os.path.exists(font):
                cases.append((args, font))
        for args, font in cases:
            with self.subTest(args=args, font=os.path.basename(font)):
                a, b = os.path.join(d, "w.bmp"), os.path.join(d, "n.bmp")
                r = run_font(*args, font, a)
                self.assertEqual(r.returncode, 0, r.stderr)
                n = subprocess.run([native] + args + [font, b], stdout=subprocess.PIPE, stderr=subprocess.PIPE)
                self.assertEqual(n.returncode, 0, n.stderr)
                with open(a, "rb") as fa, open(b, "rb") as fb:
                    self.assertEqual(fa.read(), fb.read())


class ManyFonts(unittest.TestCase):
    def test_out_dir_goes_on_after_a_failure(self):
        d = fs.tempdir(self)
        files = fixtures(d)
        with open(os.path.join(d, "broken.psf"), "wb") as f:
            f.write(files["plain.psf"][:100])
        out = os.path.join(d, "sheets")
        os.mkdir(out)
        fonts = [os.path.join(d, n) for n in ("plain.psf.gz", "broken.psf", "font.bdf", "table.psf")]
        r = run_font("--out-dir", out, *fonts)
        self.assertEqual(r.returncode, 1)
        err = r.stderr.decode()
        self.assertIn("broken.psf: the glyph data is truncated", err)
        self.assertIn("1 of 4 fonts failed", err)
        self.assertNotRegex(err, "\r(?!\n)", "no progress line when standard error is not a terminal")
        self.assertEqual(sorted(os.listdir(out)), ["font.bmp", "plain.bmp", "table.bmp"])
        _, _, rows = read_sheet(os.path.join(out, "plain.bmp"))
        self.assertEqual(rows, expected_psf_sheet(files["plain.psf"], 32, 127))
        r = run_font("--out-dir", out, fonts[0], fonts[2])
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(r.stdout.decode().strip(), "wrote 2 font sheets to " + out)

    @unittest.skipIf(fs.WINDOWS or not shutil.which("script"), "needs script(1) for a terminal")
    def test_progress_line_on_a_terminal(self):
        d = fs.tempdir(self)
        fixtures(d)
        out = os.path.join(d, "sheets")
        os.mkdir(out)
        fonts = [os.path.join(d, n) for n in ("plain.psf", "font.bdf", "table.psf")]
        cmd = " ".join(shlex.quote(a) for a in fs.command("fontsheet-font", "--out-dir", out, *fonts))
        r = subprocess.run(["script", "-qec", cmd, "/dev/null"], stdout=subprocess.PIPE,
                           stderr=subprocess.PIPE, timeout=60, env=fs.env())
        self.assertEqual(r.returncode, 0, r.stdout)
        self.assertIn(b"\r\x1b[K[3/3] ", r.stdout)
        self.assertIn(b"wrote 3 font sheets", r.stdout)

    @unittest.skipUnless(os.path.isdir(CONSOLE), "console-setup-linux is not installed")
    def test_every_console_font(self):
        d = fs.tempdir(self)
        fonts = sorted(os.path.join(CONSOLE, n) for n in os.listdir(CONSOLE) if ".psf" in n)
        r = run_font("--out-dir", d, *fonts)
        self.assertEqual(r.returncode, 0, r.stderr[-2000:])
        self.assertEqual(len(os.listdir(d)), len(fonts))


class BadInput(unittest.TestCase):
    def test_errors_write_nothing(self):
        d = fs.tempdir(self)
        files = fixtures(d)
        with open(DEJAVU, "rb") if os.path.exists(DEJAVU) else open(os.devnull, "rb") as f:
            ttf = f.read()
        bad = {
            "cut.psf": files["table.psf"][:60],
            "cut.psf.gz": files["table.psfu.gz"][:-9],
            "junk.gz": b"\x1f\x8b\x08\x00" + bytes(20),
            "cut.bdf": BDF.encode()[:500],
            "huge.bdf": BDF.replace("FONTBOUNDINGBOX 6 9 0 -2", "FONTBOUNDINGBOX 6 90000 0 -2").encode(),
            "wide.bdf": BDF.replace("DWIDTH 6 0\nBBX 5 7 0 0\nBITMAP\n20", "DWIDTH 300 0\nBBX 5 7 0 0\nBITMAP\n20").encode(),
            "count.psf": files["table.psf"][:16] + struct.pack("<I", 0xFFFFFFF) + files["table.psf"][20:],
            "empty.ttf": b"",
            "text.txt": b"hello\n",
        }
        if ttf:
            bad["cut.ttf"] = ttf[:len(ttf) // 2]
        for name, data in bad.items():
            with open(os.path.join(d, name), "wb") as f:
                f.write(data)
        before = sorted(os.listdir(d))
        for name in bad:
            with self.subTest(name):
                r = run_font("--first", "0", "--last", "255", os.path.join(d, name), os.path.join(d, "o.bmp"))
                self.assertEqual(r.returncode, 1, r.stderr)
                lines = r.stderr.decode().splitlines()
                self.assertTrue(lines and lines[-1].startswith("fontsheet-font: " + os.path.join(d, name) + ": "),
                                r.stderr)
                self.assertEqual(r.stdout, b"")
                self.assertEqual(sorted(os.listdir(d)), before, "nothing written")
                for mark in (b"AddressSanitizer", b"runtime error:"):
                    self.assertNotIn(mark, r.stderr)

    def test_usage_errors(self):
        d = fs.tempdir(self)
        files = fixtures(d)
        font = os.path.join(d, "font.bdf")
        out = os.path.join(d, "o.bmp")
        cases = [
            ["--size", "0", font, out], ["--size", "256", font, out], ["--size", "99999999999999999999", font, out],
            ["--first", "100", "--last", "50", font, out], ["--first", "-1", font, out], ["--last", "256", font, out],
            ["--codepage", "cp850", font, out], ["--color", "12345", font, out], ["--color", "FF00FF", font, out],
            ["--cell", "0", font, out], ["--strip", "--first", "0", font, out], [font], [font, os.path.join(d, "o.png")],
            ["--bogus", font, out], ["--out-dir", d],
        ]
        for args in cases:
            with self.subTest(args=args[:3]):
                r = run_font(*args)
                self.assertEqual(r.returncode, 2, r.stderr)
                self.assertTrue(r.stderr.startswith(b"fontsheet-font: "), r.stderr)
                self.assertEqual(sorted(os.listdir(d)), sorted(files), "nothing written")


if __name__ == "__main__":
    fs.main()
