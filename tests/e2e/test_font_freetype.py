"""fontsheet-font's outline glyphs against FreeType itself: each glyph rendered
here through python3-freetype with the load flags and render mode the README
documents for --hinting and --mono, then found pixel for pixel in the sheet at
the documented place (its cell from the width table, on the baseline the
success line reports). A TrueType font, a CFF font and a small variable font
built here with fontTools, at several sizes. Also the faults the FreeType
engine fixes: CFF, .otb and .pcf.gz read, composite glyphs of scaled parts,
monospace fonts of one width, --mono strokes, and a batch whose first font of
a name fails."""

import ctypes
import gzip
import os
import re
import shutil
import struct
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import fsharness as fs  # noqa: E402
import test_font as tf  # noqa: E402

import freetype  # noqa: E402

DEJAVU = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"
CANTARELL = "/usr/share/fonts/opentype/cantarell/Cantarell-Regular.otf"
FREESERIF = "/usr/share/fonts/truetype/freefont/FreeSerif.ttf"
LIBERATION_SERIF = "/usr/share/fonts/truetype/liberation2/LiberationSerif-Regular.ttf"
MONOSPACE = ["/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf",
             "/usr/share/fonts/truetype/liberation2/LiberationMono-Regular.ttf",
             "/usr/share/fonts/truetype/hack/Hack-Regular.ttf"]
TERMINUS_OTB = "/usr/share/fonts/opentype/terminus/terminus-normal.otb"
PCF_GZ = "/usr/share/fonts/X11/misc/6x13.pcf.gz"
MASK, INK = tf.MASK, tf.INK

# The documented FreeType calls: (load flags, render mode) per option set.
NO_BITMAP = freetype.FT_LOAD_NO_BITMAP
MODES = {
    "none": (["--hinting", "none"], NO_BITMAP | freetype.FT_LOAD_NO_HINTING, freetype.FT_RENDER_MODE_NORMAL),
    "light": ([], NO_BITMAP | freetype.FT_LOAD_TARGET_LIGHT, freetype.FT_RENDER_MODE_LIGHT),
    "full": (["--hinting", "full"], NO_BITMAP | freetype.FT_LOAD_TARGET_NORMAL, freetype.FT_RENDER_MODE_NORMAL),
    "mono": (["--mono"], NO_BITMAP | freetype.FT_LOAD_TARGET_MONO, freetype.FT_RENDER_MODE_MONO),
}


class SizeRequest(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("width", ctypes.c_long), ("height", ctypes.c_long),
                ("horiResolution", ctypes.c_uint), ("vertResolution", ctypes.c_uint)]


REAL_DIM = 1  # FT_SIZE_REQUEST_TYPE_REAL_DIM: ascender - descender = the size


def ft_face(path, size, axes=None):
    face = freetype.Face(path)
    if axes:
        info = face.get_variation_info()
        coords = [a.default for a in info.axes]
        for tag, value in axes.items():
            coords[[a.tag for a in info.axes].index(tag)] = value
        face.set_var_design_coords(coords)
    req = SizeRequest(REAL_DIM, 0, size * 64, 0, 0)
    err = freetype.raw.FT_Request_Size(face._FT_Face, ctypes.byref(req))
    assert err == 0, err
    return face


def ft_glyph(face, char, flags, mode):
    """(advance, left, top, rows of coverage 0-255) of one character."""
    face.load_char(char, flags)
    slot = face.glyph
    if slot.format != freetype.FT_GLYPH_FORMAT_BITMAP:
        slot.render(mode)
    b = slot.bitmap
    rows = []
    for y in range(b.rows):
        line = b.buffer[y * b.pitch:(y + 1) * b.pitch]
        if b.pixel_mode == freetype.FT_PIXEL_MODE_MONO:
            rows.append([255 if line[x // 8] & (0x80 >> (x % 8)) else 0 for x in range(b.width)])
        else:
            rows.append(list(line[:b.width]))
    return (slot.advance.x + 32) >> 6, slot.bitmap_left, -slot.bitmap_top, rows


def placed(glyph, cell_width, fixed):
    """The documented placement of a glyph in a cell: origin at the left edge
    (or the advance centred in a fixed cell), then ink moved right or left just
    enough to lie inside. Returns {(x, y_from_baseline): coverage}."""
    advance, left, top, rows = glyph
    ink = {(left + x, top + y): c for y, r in enumerate(rows) for x, c in enumerate(r) if c}
    origin = (cell_width - advance) // 2 if fixed and advance <= cell_width else 0
    if ink:
        x0 = min(p[0] for p in ink)
        x1 = max(p[0] for p in ink) + 1
        if origin + x0 < 0:
            origin = -x0
        if origin + x1 > cell_width:
            origin = cell_width - x1
    return {(origin + x, y): c for (x, y), c in ink.items()}


def run_sheet(test, d, font, args, name="o.bmp"):
    out = os.path.join(d, name)
    r = tf.run_font(*args, font, out)
    test.assertEqual(r.returncode, 0, r.stderr)
    m = re.search(rb"height (\d+), baseline (\d+), width", r.stdout)
    test.assertIsNotNone(m, r.stdout)
    _, _, rows = tf.read_sheet(out)
    return rows, int(m.group(2))


def cp437_char(code):
    return chr(tf.cp437(code))


def monospace(face, chars, first, last):
    """Every glyph of the range with one advance in font units (the documented rule)."""
    advances = {face.get_advance(face.get_char_index(chars(c)), freetype.FT_LOAD_NO_SCALE)
                for c in range(first, last + 1)}
    return len(advances) == 1


def check_against_freetype(test, rows, baseline, face, flags, mode, chars=cp437_char):
    first, last, widths = tf.header(rows)
    cells = tf.glyph_cells(rows)
    fixed = monospace(face, chars, first, last)
    if fixed:
        test.assertEqual(len(set(widths)), 1, "a monospace font has one width")
    for code in range(first, last + 1):
        glyph = ft_glyph(face, chars(code), flags, mode)
        cell = cells[code]
        want = placed(glyph, widths[code - first], fixed)
        if not fixed:
            # The cell is the advance, widened only to the ink's own width.
            cols = [glyph[1] + x for r in glyph[3] for x, c in enumerate(r) if c]
            ink_width = max(cols) - min(cols) + 1 if cols else 0
            test.assertEqual(widths[code - first], max(glyph[0], ink_width), "code %d: cell width" % code)
        for y, line in enumerate(cell):
            for x, p in enumerate(line):
                c = want.get((x, y - baseline), 0)
                expect = MASK if c == 0 else (c << 24) | 0xFFFFFF
                if p != expect:
                    test.fail("code %d at (%d, %d): sheet %08X, FreeType %08X" % (code, x, y, p, expect))
        # Nothing FreeType drew is left out of the cell.
        for (x, y) in want:
            test.assertTrue(0 <= x < len(cell[0]) and 0 <= y + baseline < len(cell), "code %d cut off" % code)


def variable_font(path):
    """A TrueType variable font with a wght axis (100-900): boxes, a diagonal
    and an off-curve bowl per letter, whose stems grow with the weight."""
    from fontTools.fontBuilder import FontBuilder
    from fontTools.pens.ttGlyphPen import TTGlyphPen
    from fontTools.ttLib.tables.TupleVariation import TupleVariation
    names = [".notdef", "space"] + [chr(c) for c in range(ord("A"), ord("Z") + 1)]
    fb = FontBuilder(1000, isTTF=True)
    fb.setupGlyphOrder(names)
    fb.setupCharacterMap({32: "space", **{ord(n): n for n in names[2:]}})
    glyphs, deltas, metrics = {}, {}, {}
    for i, n in enumerate(names):
        pen = TTGlyphPen(None)
        if n != "space":
            w = 80 + 13 * i
            pen.moveTo((50, 0)); pen.lineTo((50 + w, 0)); pen.lineTo((50 + w, 700)); pen.lineTo((50, 700))
            pen.closePath()
            pen.moveTo((200, 0)); pen.lineTo((260, 0)); pen.lineTo((520, 600 - 7 * i)); pen.lineTo((460, 600 - 7 * i))
            pen.closePath()
            pen.moveTo((300, 650)); pen.qCurveTo((450, 720 - 3 * i), (560, 650)); pen.lineTo((300, 620))
            pen.closePath()
        g = pen.glyph()
        glyphs[n] = g
        count = len(g.coordinates) if n != "space" else 0
        deltas[n] = [TupleVariation({"wght": (0, 1.0, 1.0)},
                                    [(60 if k in (1, 2) else 0, 0) for k in range(count)] + [(0, 0)] * 4)]
        metrics[n] = (620 if n != "space" else 250, 50 if n != "space" else 0)
    fb.setupGlyf(glyphs)
    fb.setupHorizontalMetrics(metrics)
    fb.setupHorizontalHeader(ascent=800, descent=-200)
    fb.setupNameTable({"familyName": "FsVar", "styleName": "Regular"})
    fb.setupOS2(sTypoAscender=800, sTypoDescender=-200, usWinAscent=800, usWinDescent=200)
    fb.setupPost()
    fb.setupFvar([("wght", 100, 400, 900, "Weight")], [])
    fb.setupGvar(deltas)
    fb.save(path)


@unittest.skipUnless(os.path.exists(DEJAVU) and os.path.exists(CANTARELL), "needs fonts-dejavu and fonts-cantarell")
class AgainstFreeType(unittest.TestCase):
    def test_truetype_cff_and_variable(self):
        d = fs.tempdir(self)
        var = os.path.join(d, "var.ttf")
        variable_font(var)
        fonts = [(DEJAVU, None, 32, 126), (CANTARELL, None, 32, 126),
                 (var, None, 65, 90), (var, {"wght": 900}, 65, 90), (var, {"wght": 250.5}, 32, 90)]
        for font, axes, first, last in fonts:
            for size in (11, 16, 23):
                for mode, (args, flags, render) in MODES.items():
                    with self.subTest(font=os.path.basename(font), axes=axes, size=size, mode=mode):
                        extra = ["--size", str(size), "--first", str(first), "--last", str(last)] + args
                        for tag, value in (axes or {}).items():
                            extra += ["--axis", "%s=%g" % (tag, value)]
                        rows, baseline = run_sheet(self, d, font, extra)
                        face = ft_face(font, size, axes)
                        check_against_freetype(self, rows, baseline, face, flags, render)

    def test_axis_and_face_errors(self):
        d = fs.tempdir(self)
        var = os.path.join(d, "var.ttf")
        variable_font(var)
        out = os.path.join(d, "o.bmp")
        cases = [(["--axis", "wght=1000", var], "outside the axis's range 100 to 900"),
                 (["--axis", "wdth=100", var], "no axis 'wdth' (its axes: wght 100 to 900)"),
                 (["--face", "1", var], "the file has 1 face (0)")]
        noto = "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc"
        if os.path.exists(noto):
            cases.append((["--face", "40", noto], "faces (0 to "))
        for args, says in cases:
            with self.subTest(args=args[:2]):
                r = tf.run_font(*args, out)
                self.assertEqual(r.returncode, 1, r.stderr)
                self.assertIn(says, r.stderr.decode())
                self.assertFalse(os.path.exists(out))
        r = tf.run_font("--axis", "wght", var, out)
        self.assertEqual(r.returncode, 2)


class EngineFaults(unittest.TestCase):
    def test_formats_read(self):
        """CFF, bitmap-only OpenType (a strike chosen by --size) and gzip-compressed
        PCF read; a font of colour bitmaps only refused with a message saying so."""
        d = fs.tempdir(self)
        cases = [(CANTARELL, []), (TERMINUS_OTB, ["--size", "16"]), (PCF_GZ, [])]
        for font, args in cases:
            if not os.path.exists(font):
                continue
            with self.subTest(os.path.basename(font)):
                rows, _ = run_sheet(self, d, font, args)
                self.assertGreater(sum(p != MASK for r in rows[1:] for p in r), 100)
        if os.path.exists(TERMINUS_OTB):
            r = tf.run_font("--size", "13", TERMINUS_OTB, os.path.join(d, "x.bmp"))
            self.assertEqual(r.returncode, 1)
            self.assertIn(b"its sizes are 12, 14, 16", r.stderr)
        emoji = "/usr/share/fonts/truetype/noto/NotoColorEmoji.ttf"
        if os.path.exists(emoji):
            r = tf.run_font(emoji, os.path.join(d, "x.bmp"))
            self.assertEqual(r.returncode, 1)
            self.assertIn(b"only colour glyphs", r.stderr)
            self.assertFalse(os.path.exists(os.path.join(d, "x.bmp")))
        # PCF through FreeType gives exactly the sheet of the same font converted
        # to BDF by pcf2bdf and read by the BDF reader: Unicode (ISO10646,
        # ISO8859-1) and by code (KOI8-R, ISO8859-7), an oblique one.
        for name in ("6x13", "6x13O", "9x15-ISO8859-1", "5x8-KOI8-R", "10x20-ISO8859-7"):
            bdf = tf.pcf_as_bdf(name, d)
            if bdf:
                with self.subTest(name):
                    a, _ = run_sheet(self, d, os.path.join(tf.X_FONTS, name + ".pcf.gz"),
                                     ["--first", "0", "--last", "255"], "a.bmp")
                    b, _ = run_sheet(self, d, bdf, ["--first", "0", "--last", "255"], "b.bmp")
                    self.assertEqual(a, b)

    def test_type1_and_woff_against_freetype(self):
        """A Type 1 font (groff's PostScript euro font, .pfa) and a WOFF made here
        from DejaVu Sans with fontTools, glyph for glyph against FreeType."""
        d = fs.tempdir(self)
        fonts = []
        euro = "/usr/share/groff/1.22.4/font/devps/freeeuro.pfa"
        if os.path.exists(euro):
            fonts.append((euro, 32, 126))
        if os.path.exists(DEJAVU):
            from fontTools import subset
            woff = os.path.join(d, "dejavu.woff")
            subset.main([DEJAVU, "--text=" + "".join(chr(c) for c in range(32, 127)), "--flavor=woff",
                         "--output-file=" + woff])
            fonts.append((woff, 32, 126))
        self.assertTrue(fonts)
        for font, first, last in fonts:
            with self.subTest(os.path.basename(font)):
                rows, baseline = run_sheet(self, d, font, ["--size", "20", "--first", str(first), "--last", str(last)])
                check_against_freetype(self, rows, baseline, ft_face(font, 20), *MODES["light"][1:])

    @unittest.skipUnless(os.path.exists(FREESERIF), "needs fonts-freefont-ttf")
    def test_scaled_components_where_freetype_puts_them(self):
        d = fs.tempdir(self)
        for size in (16, 40):
            rows, baseline = run_sheet(self, d, FREESERIF, ["--size", str(size), "--codepage", "latin1",
                                                            "--first", "174", "--last", "174"])
            check_against_freetype(self, rows, baseline, ft_face(FREESERIF, size), *MODES["light"][1:], chr)
            # cp437 252 is U+207F; 16 and 17 are the triangles U+25BA and U+25C4.
            for first, last in ((252, 252), (16, 17)):
                rows, baseline = run_sheet(self, d, FREESERIF, ["--size", str(size), "--first", str(first),
                                                                "--last", str(last)])
                check_against_freetype(self, rows, baseline, ft_face(FREESERIF, size), *MODES["light"][1:])

    def test_monospace_fonts_have_one_width(self):
        fonts = [f for f in MONOSPACE if os.path.exists(f)]
        self.assertTrue(fonts)
        d = fs.tempdir(self)
        for font in fonts:
            for size in (8, 12, 13, 14, 16, 24, 48):
                for mono in ([], ["--mono"]):
                    with self.subTest(os.path.basename(font), size=size, mono=mono):
                        args = ["--size", str(size), "--first", "32", "--last", "255"] + mono
                        rows, _ = run_sheet(self, d, font, args)
                        widths = set(tf.header(rows)[2])
                        self.assertEqual(len(widths), 1, widths)
                        r = tf.run_font(*args, "--cell", str(widths.pop()), font, os.path.join(d, "c.bmp"))
                        self.assertEqual(r.returncode, 0, r.stderr)

    @unittest.skipUnless(os.path.exists(LIBERATION_SERIF), "needs fonts-liberation2")
    def test_mono_strokes_are_freetypes(self):
        d = fs.tempdir(self)
        rows, baseline = run_sheet(self, d, LIBERATION_SERIF, ["--mono", "--size", "16"])
        check_against_freetype(self, rows, baseline, ft_face(LIBERATION_SERIF, 16), *MODES["mono"][1:])

    def test_batch_name_of_a_failed_font_stays_free(self):
        d = fs.tempdir(self)
        tf.fixtures(d)
        os.mkdir(os.path.join(d, "a"))
        os.mkdir(os.path.join(d, "b"))
        bad = os.path.join(d, "a", "font.otf")
        with open(bad, "wb") as f:
            f.write(b"OTTO" + bytes(40))
        good = os.path.join(d, "b", "font.bdf")
        shutil.copy(os.path.join(d, "font.bdf"), good)
        out = os.path.join(d, "out")
        os.mkdir(out)
        r = tf.run_font("--out-dir", out, bad, good, good)
        self.assertEqual(r.returncode, 1)
        err = r.stderr.decode()
        self.assertIn("2 of 3 fonts failed", err)
        self.assertIn("another font of the same name", err)
        self.assertEqual(os.listdir(out), ["font.bmp"])


if __name__ == "__main__":
    fs.main()
