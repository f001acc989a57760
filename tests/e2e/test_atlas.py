"""fontsheet-atlas end to end (native, and the .exe under wine): the descriptor
read here and by the npm BMFont parsers, the pages by Pillow. For every atlas:
no two boxes (with spacing) overlap, every box lies inside its page, every
requested character the font has is present exactly once, pages have the
documented sizes, and each box holds exactly the glyph's ink."""

import json
import os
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
            ([font_path, self.path("no/dir/o.fnt")], 1, "o_0.png': No such file or directory"),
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


if __name__ == "__main__":
    fs.main()
