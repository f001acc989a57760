"""fontsheet-atlas end to end (native, and the .exe under wine): the descriptor
read here and by the npm BMFont parsers, the pages by Pillow. For every atlas:
no two boxes (with spacing) overlap, every box lies inside its page, every
requested character the font has is present exactly once, pages have the
documented sizes, and each box holds exactly the glyph's ink."""

import json
import math
import os
import re
import shlex
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import fsharness as fs  # noqa: E402
import sheets  # noqa: E402
import test_export  # noqa: E402  (the npm parsers)

from PIL import Image  # noqa: E402

FONTS = "/usr/share/fonts"
DEJAVU = FONTS + "/truetype/dejavu/DejaVuSans.ttf"


def parse_text(path):
    """The text form read here: a line is a tag and key=value pairs (values
    quoted or not)."""
    font = {"pages": [], "chars": [], "kernings": []}
    with open(path, encoding="utf-8") as f:
        for line in f:
            parts = shlex.split(line)
            if not parts:
                continue
            tag, fields = parts[0], {}
            for p in parts[1:]:
                k, _, v = p.partition("=")
                fields[k] = int(v) if v.lstrip("-").isdigit() else v
            if tag in ("info", "common"):
                font[tag] = fields
            elif tag == "page":
                font["pages"].append(fields["file"])
            elif tag == "char":
                font["chars"].append(fields)
            elif tag == "kerning":
                font["kernings"].append(fields)
    return font


def page_sizes(max_page):
    sizes, h = [], 1
    while h <= max_page:
        sizes.append((h, h))
        if 2 * h <= max_page:
            sizes.append((2 * h, h))
        h *= 2
    return sizes


class AtlasChecks:
    """Mixed into the test classes: runs the program and checks its output."""

    def path(self, name):
        return os.path.join(self.dir, name)

    def atlas(self, *args, timeout=300):
        return fs.run("fontsheet-atlas", *args, timeout=timeout, cwd=self.dir)

    def load(self, fnt):
        font = parse_text(fnt)
        pages = []
        for name in font["pages"]:
            with Image.open(os.path.join(os.path.dirname(fnt), name)) as img:
                img.load()
                self.assertEqual(img.mode, "RGBA")
                pages.append(img.copy())
        return font, pages

    def check_layout(self, font, pages, wanted, spacing=1, max_page=4096, fixed=None):
        """The packing's promises, whatever the input."""
        common = font["common"]
        size = (common["scaleW"], common["scaleH"])
        self.assertEqual(common["pages"], len(pages))
        for img in pages:
            self.assertEqual(img.size, size)
        if fixed:
            self.assertEqual(size, fixed)
        else:
            self.assertIn(size, page_sizes(max_page))
        ids = [c["id"] for c in font["chars"]]
        self.assertEqual(len(ids), len(set(ids)), "a character listed twice")
        self.assertEqual(sorted(ids), sorted(wanted))
        boxes = [c for c in font["chars"] if c["width"] > 0]
        for c in boxes:
            self.assertTrue(0 <= c["page"] < len(pages))
            self.assertTrue(c["x"] >= 0 and c["y"] >= 0 and c["x"] + c["width"] <= size[0]
                            and c["y"] + c["height"] <= size[1], c)
        by_page = {}
        for c in boxes:
            by_page.setdefault(c["page"], []).append(c)
        for cs in by_page.values():
            cs.sort(key=lambda c: c["x"])
            for i, a in enumerate(cs):
                for b in cs[i + 1:]:
                    if b["x"] >= a["x"] + a["width"] + spacing:
                        break
                    apart = (b["y"] >= a["y"] + a["height"] + spacing or a["y"] >= b["y"] + b["height"] + spacing)
                    self.assertTrue(apart, "boxes too close: %r %r" % (a, b))
        # Nothing but the boxes has ink.
        for n, img in enumerate(pages):
            alpha = img.getchannel("A")
            for c in by_page.get(n, []):
                alpha.paste(0, (c["x"], c["y"], c["x"] + c["width"], c["y"] + c["height"]))
            self.assertIsNone(alpha.getbbox(), "ink outside the boxes on page %d" % n)
        # Unless the page size is fixed, one size smaller would not have held
        # the glyphs on one page (or the largest size is in use).
        if not fixed and len(pages) == 1:
            self.assertLessEqual(sum((c["width"] + spacing) * (c["height"] + spacing) for c in boxes),
                                 (size[0] + spacing) * (size[1] + spacing))


class SheetAtlas(AtlasChecks, unittest.TestCase):
    def setUp(self):
        self.dir = fs.tempdir(self)

    def test_sheet_glyphs_are_cut_to_their_ink_and_packed(self):
        def colour(code, x, y):  # ink in a block that leaves blank rows and columns
            return 0xFF000000 | code if 1 <= x <= 2 and y % 5 != 0 else sheets.MAGENTA
        widths = [4] * 96
        widths[1] = 0  # code 33 has no glyph
        sheet = sheets.Sheet(32, 127, widths, 9, colour=colour)
        font_path = sheet.write(self.path("s.bmp"))
        for args in ([], ["--padding", "2", "--spacing", "3"], ["--page", "64x32"]):
            with self.subTest(args=args):
                r = self.atlas("--chars", "32-126,U+2302,0x263A,€", "--color", "102030", *args, font_path,
                               self.path("a.fnt"))
                err = r.stderr.decode()
                self.assertEqual(r.returncode, 0, err)
                self.assertIn("warning: %s: the font has no glyph for 3 characters, left out: "
                              "U+0021, U+20AC, U+263A" % font_path, err)
                font, pages = self.load(self.path("a.fnt"))
                pad = int(args[1]) if args[:1] == ["--padding"] else 0
                spacing = int(args[3]) if args[:1] == ["--padding"] else 1
                want = [c for c in range(32, 127) if c != 33] + [0x2302]  # code 127 is U+2302 in cp437
                fixed = (64, 32) if "--page" in args else None
                self.check_layout(font, pages, want, spacing=spacing, fixed=fixed)
                self.assertEqual((font["common"]["lineHeight"], font["common"]["base"]), (9, 9))
                for c in font["chars"]:
                    code = 127 if c["id"] == 0x2302 else c["id"]
                    self.assertEqual(c["xadvance"], 4)
                    if code == 32:
                        continue  # its glyph has ink too (the colour function ignores the code)
                    # Ink columns 1-2, rows 1-8 of the cell: that box, with the padding around it.
                    self.assertEqual((c["width"], c["height"]), (2 + 2 * pad, 8 + 2 * pad), c)
                    self.assertEqual((c["xoffset"], c["yoffset"]), (1 - pad, 1 - pad), c)
                    img = pages[c["page"]]
                    for y in range(c["height"]):
                        for x in range(c["width"]):
                            inside = pad <= x < c["width"] - pad and pad <= y < c["height"] - pad
                            row = y - pad + 1
                            a = 255 if inside and row % 5 != 0 else 0
                            self.assertEqual(img.getpixel((c["x"] + x, c["y"] + y)), (0x10, 0x20, 0x30, a))

    def test_output_is_deterministic_and_every_form_agrees(self):
        have_npm = test_export.npm_parsers()
        sheet = sheets.Sheet(32, 127, [(c * 7) % 9 + 1 for c in range(32, 128)], 12)
        font_path = sheet.write(self.path("d.bmp"))
        first = None
        for form in ("text", "xml", "binary", "json"):
            with self.subTest(form=form):
                r = self.atlas("--format", form, "--max-page", "64", font_path, self.path("f-%s.fnt" % form))
                self.assertEqual(r.returncode, 0, r.stderr)
                out = self.path("f-%s.fnt" % form)
                if form == "json":
                    with open(out) as f:
                        got = json.load(f)
                elif have_npm:
                    got = test_export.parse_with_npm(form, out)
                else:
                    continue
                got = test_export.comparable(got)
                got["pages"] = [p.replace("f-%s_" % form, "f_") for p in got["pages"]]
                if form == "xml":
                    # parse-bmfont-xml keeps only the first <page> of <pages>;
                    # the names are checked by the other three.
                    self.assertEqual(got["pages"], ["f_0.png"])
                    got["pages"] = first["pages"]
                if first is None:
                    first = got
                self.assertEqual(got, first)
        # Several pages of at most 64 x 64; a second run writes the same bytes.
        font, pages = self.load(self.path("f-text.fnt"))
        self.assertGreater(len(pages), 1)
        self.check_layout(font, pages, range(32, 127), max_page=64)
        names = ["f-text.fnt"] + font["pages"]
        before = {n: open(self.path(n), "rb").read() for n in names}
        r = self.atlas("--max-page", "64", font_path, self.path("f-text.fnt"))
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual({n: open(self.path(n), "rb").read() for n in names}, before)

    def test_errors_write_nothing(self):
        font_path = sheets.Sheet(32, 127, [6] * 96, 20, colour=lambda c, x, y: 0xFF000000).write(self.path("e.bmp"))
        with open(self.path("bad.txt"), "wb") as f:
            f.write(b"ok \xff\xfe")
        keep = {"e.bmp", "bad.txt"}
        cases = [
            (["--page", "4x8", font_path, "o.fnt"], 1, "the glyph of U+0020 (6 x 20 pixels with padding) fits no page of 4 x 8"),
            (["--max-page", "16", font_path, "o.fnt"], 1, "fits no page of 16 x 16"),
            ([self.path("missing.bmp"), "o.fnt"], 1, "cannot open"),
            ([font_path, self.path("no/dir/o.fnt")], 1, "o_0.png': "),  # and the system's reason
            (["--chars-file", self.path("bad.txt"), font_path, "o.fnt"], 1, "not UTF-8 at byte 3"),
            (["--chars-file", self.path("none.txt"), font_path, "o.fnt"], 1, "cannot open"),
            (["--chars", "40-30", font_path, "o.fnt"], 2, "runs backwards"),
            (["--chars", "1,,2", font_path, "o.fnt"], 2, "'' is neither a character nor a range"),
            (["--chars", "U+110000", font_path, "o.fnt"], 2, "neither a character"),
            (["--max-page", "1000", font_path, "o.fnt"], 2, "power of two"),
            (["--max-page", "32768", font_path, "o.fnt"], 2, "1 to 16384"),
            (["--page", "10", font_path, "o.fnt"], 2, "--page wants WxH"),
            (["--padding", "65", font_path, "o.fnt"], 2, "--padding wants a whole number from 0 to 64"),
            (["--format", "yaml", font_path, "o.fnt"], 2, "unknown format"),
            ([font_path], 2, "give one FONT and one OUTPUT.fnt"),
            (["--format", "text", font_path, 'q"uote.fnt'], 1, "the page name 'q\"uote_0.png' has '\"'"),
        ]
        for args, rc, message in cases:
            with self.subTest(args=args):
                r = self.atlas(*args)
                err = r.stderr.decode(errors="replace")
                self.assertEqual(r.returncode, rc, err)
                self.assertTrue(err.startswith("fontsheet-atlas: "), err)
                self.assertIn(message, err)
                self.assertEqual(sorted(set(os.listdir(self.dir)) - keep), [], "files left behind")

    def test_character_lists(self):
        sheet = sheets.Sheet(0, 255, [2] * 256, 3, colour=lambda c, x, y: 0xFF000000)
        font_path = sheet.write(self.path("all.bmp"))
        with open(self.path("text.txt"), "w", encoding="utf-8") as f:
            f.write("\ufeffÄb\n\tÄ☺\r\n")
        cases = [
            (["--chars", "65"], [65]),
            (["--chars", "0x41-0x43,U+00e9,~"], [65, 66, 67, 0xE9, 126]),
            (["--chars", "a-c,--/"], [97, 98, 99, 45, 46, 47]),
            (["--chars-file", "text.txt"], [0xC4, 98, 0x263A]),
            (["--chars", "65", "--chars-file", "text.txt", "--chars", "66"], [65, 66, 0xC4, 98, 0x263A]),
            (["--codepage", "latin1", "--chars", "1,0xC4"], [1, 0xC4]),
        ]
        for args, want in cases:
            with self.subTest(args=args):
                r = self.atlas(*args, font_path, "c.fnt")
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assertEqual(r.stderr, b"")
                font, _ = self.load(self.path("c.fnt"))
                self.assertEqual(sorted(c["id"] for c in font["chars"]), sorted(set(want)))

    def test_batch_and_help(self):
        a = sheets.Sheet(32, 127, [3] * 96, 4, colour=lambda c, x, y: 0xFF000000).write(self.path("one.bmp"))
        os.mkdir(self.path("out"))
        bad = self.path("bad.bmp")
        with open(bad, "wb") as f:
            f.write(b"BM nothing")
        r = self.atlas("--out-dir", self.path("out"), a, bad)
        err = r.stderr.decode()
        self.assertEqual(r.returncode, 1, err)
        self.assertIn("1 of 2 fonts failed", err)
        self.assertEqual(sorted(os.listdir(self.path("out"))), ["one.fnt", "one_0.png"])
        r = self.atlas("--out-dir", self.path("nothere"), a)
        self.assertEqual(r.returncode, 1)
        for flag, start in (("--help", b"Usage: fontsheet-atlas "), ("--version", b"fontsheet-atlas (fontsheet) ")):
            r = self.atlas(flag)
            self.assertEqual(r.returncode, 0)
            self.assertTrue(r.stdout.startswith(start), r.stdout)

    def test_out_dir_converts_fonts_side_by_side(self):
        """Several fonts in one --out-dir run (on several threads): the one that
        fails is reported, every other is written as a run of its own writes it,
        and the report lines come in the order the fonts were given."""
        fonts = [sheets.Sheet(32, 127, [w] * 96, h, colour=lambda c, x, y: 0xFF000000 | c).write(self.path("s%d.bmp" % w))
                 for w, h in ((3, 4), (5, 7), (7, 9), (2, 12))]
        if os.path.exists(DEJAVU):
            fonts.insert(1, DEJAVU)
        bad = self.path("bad.bmp")
        with open(bad, "wb") as f:
            f.write(b"BM nothing")
        fonts.insert(2, bad)
        out = self.path("many")
        os.mkdir(out)
        r = self.atlas("--out-dir", out, *fonts)
        err = r.stderr.decode()
        self.assertEqual(r.returncode, 1, err)
        self.assertIn("1 of %d fonts failed" % len(fonts), err)
        self.assertIn("bad.bmp: ", err)
        names = [os.path.splitext(os.path.basename(f))[0] for f in fonts if f != bad]
        reported = [re.search(r"([^/\\]+)\.fnt: ", line).group(1) for line in r.stdout.decode().splitlines()]
        self.assertEqual(reported, names)
        self.assertEqual(sorted(os.listdir(out)), sorted(n + e for n in names for e in (".fnt", "_0.png")))
        for font, name in zip([f for f in fonts if f != bad], names):
            alone = self.path("alone-" + name)
            os.mkdir(alone)
            r = self.atlas(font, os.path.join(alone, name + ".fnt"))
            self.assertEqual(r.returncode, 0, r.stderr)
            for file in (name + ".fnt", name + "_0.png"):
                with open(os.path.join(out, file), "rb") as a, open(os.path.join(alone, file), "rb") as b:
                    self.assertEqual(a.read(), b.read(), file)

def harfbuzz_kerning(path, size, chars, face_index=0):
    """Kerning of every pair in pixels, read here through HarfBuzz's GObject
    binding: the kern feature's change to the first glyph's advance plus the
    second's offset (26.6 units at the size), rounded to the nearest pixel,
    halves away from zero; None without the binding."""
    try:
        import gi
        gi.require_version("HarfBuzz", "0.0")
        from gi.repository import GLib, HarfBuzz as hb
        import freetype
    except (ImportError, ValueError):
        return None
    with open(path, "rb") as f:
        blob = hb.glib_blob_create(GLib.Bytes.new(f.read()))
    face = hb.face_create(blob, face_index)
    font = hb.font_create(face)
    # The pixel scale FreeType gives the size: ascender - descender = size.
    ft = freetype.Face(path, face_index)
    scale = size / (ft.ascender - ft.descender)
    ppem = hb.face_get_upem(face) * scale
    hb.font_set_scale(font, round(ppem * 64), round(ppem * 64))

    def run(text, kern):
        buf = hb.buffer_create()
        hb.buffer_add_utf8(buf, text.encode(), 0, -1)
        hb.buffer_set_direction(buf, hb.direction_t.LTR)
        hb.buffer_set_script(buf, hb.script_t.LATIN)
        feats = [hb.feature_from_string(f.encode())[1] for f in ("-liga", "-clig", "-dlig", "-calt", "-rlig")]
        feats.append(hb.feature_from_string(b"kern" if kern else b"-kern")[1])
        hb.shape(font, buf, feats)
        return hb.buffer_get_glyph_positions(buf)

    plain = {c: run(chr(c), False)[0].x_advance for c in chars}
    pairs = {}
    for a in chars:
        for b in chars:
            pos = run(chr(a) + chr(b), True)
            if len(pos) != 2:
                continue
            d = pos[0].x_advance + pos[1].x_offset - plain[a]
            px = (d + 32) // 64 if d > 0 else -((-d + 32) // 64)
            if px:
                pairs[(a, b)] = px
    return pairs


class FontAtlas(AtlasChecks, unittest.TestCase):
    def setUp(self):
        self.dir = fs.tempdir(self)

    def test_kerning_metrics_and_every_form(self):
        fonts = [DEJAVU, FONTS + "/truetype/noto/NotoSans-Regular.ttf",
                 FONTS + "/truetype/liberation2/LiberationSans-Regular.ttf"]
        chars = list(range(32, 127))
        for path in fonts:
            with self.subTest(font=os.path.basename(path)):
                r = self.atlas("--size", "32", path, self.path("k.fnt"))
                self.assertEqual(r.returncode, 0, r.stderr)
                font, pages = self.load(self.path("k.fnt"))
                self.check_layout(font, pages, chars)
                got = {(k["first"], k["second"]): k["amount"] for k in font["kernings"]}
                self.assertGreater(len(got), 50)
                self.assertIn((ord("A"), ord("V")), got)
                want = harfbuzz_kerning(path, 32, chars)
                if want is not None:
                    self.assertEqual(got, want)
                r = self.atlas("--size", "32", "--no-kerning", path, self.path("n.fnt"))
                self.assertEqual(parse_text(self.path("n.fnt"))["kernings"], [])

    def test_metrics_and_baselines_of_two_fonts(self):
        import freetype
        for path in (DEJAVU, FONTS + "/truetype/liberation2/LiberationSans-Regular.ttf"):
            with self.subTest(font=os.path.basename(path)):
                r = self.atlas("--size", "40", "--hinting", "none", "--chars", "H", path, self.path("b.fnt"))
                self.assertEqual(r.returncode, 0, r.stderr)
                font, pages = self.load(self.path("b.fnt"))
                ft = freetype.Face(path)
                scale = 40 / (ft.ascender - ft.descender)
                common = font["common"]
                # FreeType's size metrics: the ascender rounded up (or to the
                # nearest for TrueType fonts that ask for integer scaling).
                self.assertIn(common["base"], {round(ft.ascender * scale), math.ceil(ft.ascender * scale)})
                self.assertAlmostEqual(common["lineHeight"], max(ft.height * scale, 40), delta=1)
                # The flat bottom of H lies on the baseline: both fonts drawn
                # with their base on one row put it on that row.
                h = font["chars"][0]
                self.assertEqual(h["yoffset"] + h["height"], common["base"])
                r = fs.run("fontsheet-show", "--png", self.path("b.png"), self.path("b.fnt"), "H", cwd=self.dir)
                self.assertEqual(r.returncode, 0, r.stderr)
                with Image.open(self.path("b.png")) as img:
                    self.assertEqual(img.convert("L").getbbox()[3], common["base"])

    def test_cjk_spreads_over_pages(self):
        cjk = FONTS + "/opentype/noto/NotoSansCJK-Regular.ttc"
        if not os.path.exists(cjk):
            self.skipTest("fonts-noto-cjk is not installed")
        import freetype
        ft = freetype.Face(cjk, 0)
        chars = [c for c in range(0x4E00, 0x9FFF) if ft.get_char_index(c)][:3000]
        with open(self.path("chars.txt"), "w", encoding="utf-8") as f:
            f.write("".join(chr(c) for c in chars))
        r = self.atlas("--size", "32", "--face", "0", "--max-page", "1024", "--format", "text",
                       "--chars-file", self.path("chars.txt"), "--chars", "65-70", cjk, self.path("cjk.fnt"))
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(r.stderr, b"")
        font, pages = self.load(self.path("cjk.fnt"))
        self.assertGreater(len(pages), 1)
        self.assertEqual(font["pages"], ["cjk_%d.png" % i for i in range(len(pages))])
        self.check_layout(font, pages, chars + list(range(65, 71)), max_page=1024)

    def test_sdf_and_mono(self):
        have_npm = test_export.npm_parsers()
        r = self.atlas("--size", "32", "--sdf", "8", "--format", "json", "--chars", "A-C", DEJAVU,
                       self.path("sdf.json"))
        self.assertEqual(r.returncode, 0, r.stderr)
        with open(self.path("sdf.json")) as f:
            got = json.load(f)
        self.assertEqual(got["distanceField"], {"fieldType": "sdf", "distanceRange": 16})
        with Image.open(self.path(got["pages"][0])) as img:
            alphas = sorted(set(img.getchannel("A").getdata()))
        self.assertGreater(len(alphas), 100)  # a field, not coverage with a few edge values
        r = self.atlas("--size", "32", "--mono", DEJAVU, self.path("mono.fnt"))
        self.assertEqual(r.returncode, 0, r.stderr)
        font, pages = self.load(self.path("mono.fnt"))
        self.assertEqual(set(pages[0].getchannel("A").getdata()), {0, 255})
        self.assertEqual(font["info"]["smooth"], 0)
        # The kerning pairs read back alike from every form.
        want = sorted((k["first"], k["second"], k["amount"]) for k in font["kernings"])
        self.assertGreater(len(want), 50)
        for form in ("xml", "binary", "json"):
            with self.subTest(form=form):
                r = self.atlas("--size", "32", "--mono", "--format", form, DEJAVU, self.path("f.fnt"))
                self.assertEqual(r.returncode, 0, r.stderr)
                if form == "json":
                    with open(self.path("f.fnt")) as f:
                        got = json.load(f)
                elif have_npm:
                    got = test_export.parse_with_npm(form, self.path("f.fnt"))
                else:
                    continue
                self.assertEqual(sorted((k["first"], k["second"], k["amount"]) for k in got["kernings"]), want)

    def test_font_errors(self):
        cases = [
            (["--size", "0", DEJAVU, "o.fnt"], 2, "--size wants a whole number from 1 to 255"),
            (["--hinting", "max", DEJAVU, "o.fnt"], 2, "--hinting is none, light or full"),
            (["--sdf", "1", DEJAVU, "o.fnt"], 2, "--sdf wants a whole number from 2 to 32"),
            (["--face", "3", DEJAVU, "o.fnt"], 1, "face"),
            (["--size", "200", "--max-page", "128", DEJAVU, "o.fnt"], 1, "fits no page of 128 x 128"),
        ]
        for args, rc, message in cases:
            with self.subTest(args=args):
                r = self.atlas(*args)
                err = r.stderr.decode(errors="replace")
                self.assertEqual(r.returncode, rc, err)
                self.assertIn(message, err)
                self.assertEqual(os.listdir(self.dir), [])


if __name__ == "__main__":
    fs.main()
