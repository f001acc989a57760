"""fontsheet-export end to end (native, and the .exe under wine): the four
descriptor forms read back by independent parsers (the npm packages
parse-bmfont-ascii, -xml and -binary; Python's json) and compared with the
font computed here from the sheet; the page PNG read by Pillow, pixel-exact."""

import json
import os
import shutil
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import fsharness as fs  # noqa: E402
import sheets  # noqa: E402

from PIL import Image  # noqa: E402

PARSERS = {"text": "ascii", "xml": "xml", "binary": "binary"}
NPM_DIR = os.path.join(fs.BUILD_DIR or ".", "npm")
PARSE_JS = """
const fs = require('fs');
const [kind, file] = process.argv.slice(1);
const parse = require('parse-bmfont-' + kind);
const data = kind === 'binary' ? fs.readFileSync(file) : fs.readFileSync(file, 'utf8');
process.stdout.write(JSON.stringify(parse(data)));
"""

# Codes 120 to 140 (across 128, where the code pages begin), two of them 0 wide.
WIDTHS = [(c * 5) % 7 + 2 for c in range(120, 141)]
WIDTHS[3] = WIDTHS[10] = 0


def npm_parsers():
    """Installs the three parsers into the build folder once; False without npm."""
    if all(os.path.isdir(os.path.join(NPM_DIR, "node_modules", "parse-bmfont-" + p)) for p in PARSERS.values()):
        return True
    if not shutil.which("npm") or not shutil.which("node"):
        return False
    r = subprocess.run(["npm", "install", "--prefix", NPM_DIR, "--no-audit", "--no-fund", "--silent",
                        "parse-bmfont-ascii@1", "parse-bmfont-xml@1", "parse-bmfont-binary@1"],
                       stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=300)
    if r.returncode != 0:
        sys.stderr.write(r.stdout.decode(errors="replace"))
    return r.returncode == 0


def parse_with_npm(kind, path):
    r = subprocess.run(["node", "-e", PARSE_JS, PARSERS[kind], path], stdout=subprocess.PIPE,
                       stderr=subprocess.PIPE, timeout=60,
                       env=dict(os.environ, NODE_PATH=os.path.join(NPM_DIR, "node_modules")))
    assert r.returncode == 0, r.stderr.decode(errors="replace")
    return json.loads(r.stdout)


# Code page 437 as the PC draws it: graphic characters at 1-31 and 127.
CP437_LOW = "\u263A\u263B\u2665\u2666\u2663\u2660\u2022\u25D8\u25CB\u25D9\u2642\u2640\u266A\u266B\u263C" \
            "\u25BA\u25C4\u2195\u203C\u00B6\u00A7\u25AC\u21A8\u2191\u2193\u2192\u2190\u221F\u2194\u25B2\u25BC"


def unicode_of(code, codepage):
    if codepage == "cp437" and 1 <= code <= 31:
        return ord(CP437_LOW[code - 1])
    if codepage == "cp437" and code == 127:
        return 0x2302
    return code if code < 128 else ord(bytes([code]).decode(codepage))


def expected_font(sheet, face, page, codepage="cp437", base=None, line_height=None):
    h = sheet.height
    chars = []
    for code in range(sheet.first, sheet.last + 1):
        x, w = sheet.starts[code]
        if w == 0:
            continue
        uid = unicode_of(code, codepage)
        chars.append({"id": uid, "x": x, "y": 0, "width": w, "height": h, "xoffset": 0,
                      "yoffset": 0, "xadvance": w, "page": 0, "chnl": 15})
    return {
        "pages": [page],
        "chars": chars,
        "info": {"face": face, "size": h, "bold": 0, "italic": 0, "charset": "", "unicode": 1,
                 "stretchH": 100, "smooth": 0, "aa": 1, "padding": [0, 0, 0, 0], "spacing": [0, 0]},
        "common": {"lineHeight": h if line_height is None else line_height,
                   "base": h if base is None else base, "scaleW": max(sheet.width, sum(sheet.widths)),
                   "scaleH": h, "pages": 1, "packed": 0, "alphaChnl": 0, "redChnl": 0,
                   "greenChnl": 0, "blueChnl": 0},
        "kernings": [],
    }


def expected_page(sheet):
    """RGBA: mask pixels fully transparent, others keep their alpha unless every
    pixel has alpha 0, which counts as opaque."""
    alphas = {p >> 24 for row in sheet.rows for p in row if not sheets.is_mask(p)}
    opaque = alphas <= {0}
    img = Image.new("RGBA", (sheet.width, sheet.height))
    img.putdata([(0, 0, 0, 0) if sheets.is_mask(p) else
                 ((p >> 16) & 255, (p >> 8) & 255, p & 255, 255 if opaque else p >> 24)
                 for row in sheet.rows for p in row])
    return img


def comparable(font):
    """The parsers differ in what they add (the binary one adds outline, keeps
    key order its own way); compare the fields the forms share."""
    font = json.loads(json.dumps(font))
    font["info"].pop("outline", None)
    font["chars"] = sorted(font["chars"], key=lambda c: c["id"])
    return font


class Export(unittest.TestCase):
    def setUp(self):
        self.dir = fs.tempdir(self)

    def path(self, name):
        return os.path.join(self.dir, name)

    def export(self, *args):
        return fs.run("fontsheet-export", *args, timeout=120, cwd=self.dir)

    def check_page(self, path, sheet):
        with Image.open(path) as got:
            got.load()
            self.assertEqual(got.mode, "RGBA")
            want = expected_page(sheet)
            self.assertEqual(got.size, want.size)
            self.assertEqual(list(got.getdata()), list(want.getdata()))

    def test_every_form_reads_back_as_the_same_font(self):
        have_npm = npm_parsers()
        sheet = sheets.Sheet(120, 140, WIDTHS, 11)
        font = sheet.write(self.path("face.bmp"))
        for form in ("text", "xml", "binary", "json"):
            with self.subTest(form=form):
                out = self.path("out-%s.fnt" % form)
                r = self.export("--format", form, font, out)
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assertEqual(r.stdout, b"")
                page = "out-%s.png" % form
                self.check_page(self.path(page), sheet)
                want = comparable(expected_font(sheet, "face", page))
                if form == "json":
                    with open(out) as f:
                        got = json.load(f)
                elif have_npm:
                    got = parse_with_npm(form, out)
                else:
                    self.skipTest("npm is not available for the parsers")
                self.assertEqual(comparable(got), want)

    def test_page_name_code_page_and_opaque_sheets(self):
        # All alpha bytes 0 (as many 32-bit writers leave them): opaque page.
        def clear_alpha(code, x, y):
            return sheets.glyph_colour(code, x, y) & 0x00FFFFFF | (0xFF000000 if (x + y + code) % 3 == 0 else 0)
        sheet = sheets.Sheet(120, 140, WIDTHS, 4, colour=clear_alpha, width=200)
        font = sheet.write(self.path("clear.bmp"))
        os.mkdir(self.path("pages"))
        r = self.export("--format", "json", "--codepage", "latin1", "--png", self.path("pages/p.png"),
                        font, self.path("clear.json"))
        self.assertEqual(r.returncode, 0, r.stderr)
        with open(self.path("clear.json")) as f:
            got = json.load(f)
        self.assertEqual(comparable(got), comparable(expected_font(sheet, "clear", "pages/p.png", "latin1")))
        self.check_page(self.path("pages/p.png"), sheet)
        self.assertFalse(os.path.exists(self.path("clear.png")))

    def test_errors_write_nothing(self):
        good = sheets.Sheet(120, 140, WIDTHS, 5).write(self.path("good.bmp"))
        bad = sheets.Sheet(120, 140, WIDTHS, 5, version=2).write(self.path("bad.bmp"))
        tall = sheets.Sheet(65, 66, [1, 1], 40000, colour=lambda c, x, y: 0xFF000000)
        tall = tall.write(self.path("tall.bmp"))
        keep = {"good.bmp", "bad.bmp", "tall.bmp"}
        cases = [
            ([bad, "o.fnt"], 1, "not a usable font sheet: version 2"),
            ([self.path("missing.bmp"), "o.fnt"], 1, "cannot open"),
            ([good, self.path("no/dir/o.fnt")], 1, "/no/dir/o.fnt': "),
            (["--png", self.path("no/dir/o.png"), good, "o.fnt"], 1, "/no/dir/o.png': "),
            (["--format", "binary", tall, "o.fnt"], 1, "too large for the binary form"),
            ([good], 2, "expected FONT.bmp and OUTPUT.fnt"),
            (["--format", "yaml", good, "o.fnt"], 2, "unknown format"),
            (["--codepage", "cp850", good, "o.fnt"], 2, "unknown code page"),
            (["--png", "o.fnt", good, "o.fnt"], 1, "same file"),
        ]
        for args, rc, message in cases:
            with self.subTest(args=args):
                r = self.export(*args)
                err = r.stderr.decode(errors="replace")
                self.assertEqual(r.returncode, rc, err)
                self.assertTrue(err.startswith("fontsheet-export: "), err)
                self.assertIn(message, err)
                self.assertEqual(sorted(set(os.listdir(self.dir)) - keep), [], "files left behind")

    def test_page_names_are_exact_or_refused(self):
        have_npm = npm_parsers()
        sheet = sheets.Sheet(120, 140, WIDTHS, 6)
        font = sheet.write(self.path("f.bmp"))
        names = ['say "hi".png', "two\nlines.png", "Blatt \u00e4 \u6f22.png"]
        if fs.WINDOWS:
            names = names[2:]  # Windows allows neither '"' nor a newline in a file name
        # The text form has no escapes: a quote or a control character is refused.
        refused = {("text", n) for n in names if '"' in n or "\n" in n}
        for form in ("text", "xml", "binary", "json"):
            for name in names:
                with self.subTest(form=form, name=name):
                    out = self.path("n.fnt")
                    r = self.export("--format", form, "--png", self.path(name), font, out)
                    err = r.stderr.decode(errors="replace")
                    if (form, name) in refused:
                        self.assertEqual(r.returncode, 1, err)
                        self.assertIn("the page name", err)
                        self.assertEqual(sorted(os.listdir(self.dir)), ["f.bmp"])
                        continue
                    self.assertEqual(r.returncode, 0, err)
                    self.assertTrue(os.path.exists(self.path(name)))
                    if form == "json":
                        with open(out, encoding="utf-8") as f:
                            got = json.load(f)
                    elif have_npm:
                        got = parse_with_npm(form, out)
                    else:
                        self.skipTest("npm is not available for the parsers")
                    self.assertEqual(got["pages"], [name])
                    os.remove(out)
                    os.remove(self.path(name))

    def test_graphic_codes_base_line_height_and_wide_pages(self):
        # Codes 1-40 under cp437 get the graphic characters; under latin1 their own codes.
        low = sheets.Sheet(1, 40, [3] * 40, 5)
        font = low.write(self.path("low.bmp"))
        for cp in ("cp437", "latin1"):
            with self.subTest(codepage=cp):
                r = self.export("--format", "json", "--codepage", cp, "--base", "4", "--line-height", "7",
                                font, self.path("low.json"))
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assertEqual(r.stderr, b"")
                with open(self.path("low.json")) as f:
                    got = json.load(f)
                want = expected_font(low, "low", "low.png", cp, base=4, line_height=7)
                self.assertEqual(comparable(got), comparable(want))
                ids = [c["id"] for c in got["chars"]]
                self.assertEqual(ids[0], 0x263A if cp == "cp437" else 1)
        # 29 codes of 200 pixels: a page 5800 wide gets a warning, and is written.
        wide = sheets.Sheet(32, 60, [200] * 29, 2).write(self.path("wide.bmp"))
        r = self.export(wide, self.path("wide.fnt"))
        err = r.stderr.decode()
        self.assertEqual(r.returncode, 0, err)
        self.assertIn("fontsheet-export: warning: the page is 5800 pixels wide", err)
        self.assertIn("4096", err)
        self.assertIn("Godot refuses 16384", err)
        with Image.open(self.path("wide.png")) as page:
            self.assertEqual(page.size, (5800, 2))
        for args, message in ((["--base", "-1"], "--base wants 0 to 32767"),
                              (["--line-height", "0"], "--line-height wants 1 to 32767"),
                              (["--base", "x"], "--base wants")):
            with self.subTest(args=args):
                r = self.export(*args, font, self.path("bad.fnt"))
                self.assertEqual(r.returncode, 2)
                self.assertIn(message, r.stderr.decode())
                self.assertFalse(os.path.exists(self.path("bad.fnt")))

    def test_help_and_version(self):
        r = self.export("--help")
        self.assertEqual(r.returncode, 0)
        self.assertTrue(r.stdout.startswith(b"Usage: fontsheet-export "), r.stdout)
        r = self.export("--version")
        self.assertEqual(r.returncode, 0)
        self.assertTrue(r.stdout.startswith(b"fontsheet-export (fontsheet) "), r.stdout)


if __name__ == "__main__":
    fs.main()
