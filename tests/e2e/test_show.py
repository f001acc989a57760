"""fontsheet-show end to end (native, and the .exe under wine): pictures
written with --png and --bmp pixel-exact against the sheet rendered here in
Python (blended, tinted and transparent, composited here with the documented
formula); the window's contents with a display; options, errors and exit
codes."""

import os
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import fsharness as fs  # noqa: E402
import sheets  # noqa: E402

from PIL import Image  # noqa: E402

SLOW = 3 if fs.SANITIZED or fs.WINDOWS else 1

# Codes 40 to 90 of varied widths, two of them 0, glyphs 9 rows high.
WIDTHS = [(c * 7) % 6 + 1 for c in range(40, 91)]
WIDTHS[5] = WIDTHS[20] = 0
SHEET = sheets.Sheet(40, 90, WIDTHS, 9)
DEJAVU = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"


def no_display_env():
    return {"DISPLAY": ""} if not fs.WINDOWS else {}


class Show(unittest.TestCase):
    def setUp(self):
        self.dir = fs.tempdir(self)
        self.font = SHEET.write(os.path.join(self.dir, "font.bmp"))

    def path(self, name):
        return os.path.join(self.dir, name)

    def show(self, *args, extra_env=None):
        return fs.run("fontsheet-show", *args, timeout=60 * SLOW, extra_env=extra_env, cwd=self.dir)

    def check_picture(self, path, want):
        with Image.open(path) as got:
            got.load()
            self.assertTrue(sheets.same_image(got, want), "%s: %s" % (path, sheets.difference(got, want)))

    def test_pictures_match_an_independent_rendering(self):
        # Codes outside the range ("!", tab, line feed, "~") advance by the glyph
        # height; zero-width codes draw nothing; escapes give any byte.
        cases = [
            (["ABC", "Hello!", "(\\x2d\\t,Z)", "\\\\Z~\\n0"], 0x000000, 1),
            (["Z", "", "AZAZAZ"], 0x2040C0, 3),
            ([], 0xFFFFFF, 2),  # no text: every code in lines of 16
        ]
        for lines, bg, zoom in cases:
            with self.subTest(lines=lines, zoom=zoom):
                png, bmp = self.path("out.png"), self.path("out.bmp")
                r = self.show("--png", png, "--bmp", bmp, "--background", "%06X" % bg, "--zoom",
                              str(zoom), self.font, *lines, extra_env=no_display_env())
                self.assertEqual(r.returncode, 0, r.stderr)
                want_lines = ([line.encode().decode("unicode_escape").encode("latin-1") for line in lines]
                              if lines else sheets.all_code_lines(SHEET))
                want = sheets.shown(SHEET, want_lines, bg, zoom)
                self.check_picture(png, want)
                self.check_picture(bmp, want)
                with Image.open(png) as p:
                    self.assertEqual(p.mode, "RGB")
                self.assertEqual(sorted(os.listdir(self.dir)), ["font.bmp", "out.bmp", "out.png"])

    def test_blend_colour_and_no_blend(self):
        # SHEET's glyph pixels have alpha 00, 40, 80 and FF: anti-aliased, so
        # blended by default. A sheet whose pixels all have alpha 0 counts as
        # opaque; one of alpha FF and mask pixels only draws as it always did.
        no_alpha = sheets.Sheet(40, 90, WIDTHS, 9,
                                colour=lambda c, x, y: sheets.glyph_colour(c, x, y) & 0xFFFFFF)
        solid = sheets.Sheet(40, 90, WIDTHS, 9,
                             colour=lambda c, x, y: sheets.glyph_colour(c, x, y) | 0xFF000000)
        lines = ["ABC(Z", "Hello!"]
        cases = [
            ("anti-aliased", SHEET, [], {}),
            ("anti-aliased", SHEET, ["--no-blend"], {"no_blend": True}),
            ("anti-aliased", SHEET, ["--color", "20C0FF"], {"colour": 0x20C0FF}),
            ("anti-aliased", SHEET, ["--color=20c0ff", "--no-blend"], {"colour": 0x20C0FF, "no_blend": True}),
            ("no alpha", no_alpha, [], {}),
            ("no alpha", no_alpha, ["--color", "FF8000"], {"colour": 0xFF8000}),
            ("solid", solid, [], {}),
            ("solid", solid, ["--color", "FF8000", "--zoom", "2"], {"colour": 0xFF8000, "zoom": 2}),
        ]
        encoded = [line.encode() for line in lines]
        # The modes differ on these pixels, so each comparison tells them apart.
        self.assertNotEqual(sheets.shown(SHEET, encoded, 0x406080).tobytes(),
                            sheets.shown(SHEET, encoded, 0x406080, no_blend=True).tobytes())
        for name, sheet, args, how in cases:
            with self.subTest(sheet=name, args=args):
                font = sheet.write(self.path("s.bmp"))
                png, bmp = self.path("out.png"), self.path("out.bmp")
                r = self.show("--png", png, "--bmp", bmp, "--background", "406080", *args, font,
                              *lines, extra_env=no_display_env())
                self.assertEqual(r.returncode, 0, r.stderr)
                want = sheets.shown(sheet, encoded, 0x406080, **how)
                self.check_picture(png, want)
                self.check_picture(bmp, want)

    @unittest.skipUnless(os.path.exists(DEJAVU), "needs fonts-dejavu")
    def test_antialiased_font_sheet(self):
        # A sheet fontsheet-font makes from an outline font (coverage in the
        # alpha bytes), drawn over a background: the composite made here.
        font = self.path("dejavu.bmp")
        r = fs.run("fontsheet-font", "--size", "24", DEJAVU, font, timeout=120 * SLOW)
        self.assertEqual(r.returncode, 0, r.stderr)
        sheet = sheets.read(font)
        self.assertEqual(sheets.drawing(sheet), ("blend", False))
        lines = ["Hello, World!", "AVW mgj {Quartz} 0123"]
        encoded = [line.encode() for line in lines]
        plain = sheets.shown(sheet, encoded, 0x203040, no_blend=True)
        for args, how in (([], {}), (["--color", "FFD020"], {"colour": 0xFFD020}),
                          (["--no-blend"], {"no_blend": True})):
            with self.subTest(args=args):
                png = self.path("aa.png")
                r = self.show("--png", png, "--background", "203040", *args, font, *lines,
                              extra_env=no_display_env())
                self.assertEqual(r.returncode, 0, r.stderr)
                want = sheets.shown(sheet, encoded, 0x203040, **how)
                self.check_picture(png, want)
        # Blending changes the edges: many pixels differ from --no-blend.
        blended = sheets.shown(sheet, encoded, 0x203040).tobytes()
        changed = sum(blended[i:i + 3] != plain.tobytes()[i:i + 3] for i in range(0, len(blended), 3))
        self.assertGreater(changed, 500)

    def test_swapped_range_and_one_code_sheets(self):
        for sheet in (sheets.Sheet(90, 40, WIDTHS, 9, swapped=True), sheets.Sheet(65, 65, [5], 1)):
            with self.subTest(first=sheet.first, last=sheet.last, swapped=sheet.swapped):
                font = sheet.write(self.path("other.bmp"))
                r = self.show("--png", self.path("o.png"), font, "AAB")
                self.assertEqual(r.returncode, 0, r.stderr)
                self.check_picture(self.path("o.png"), sheets.shown(sheet, [b"AAB"]))

    def test_errors_write_nothing(self):
        not_bmp = self.path("not.bmp")
        with open(not_bmp, "wb") as f:
            f.write(b"PK\x03\x04 not a bitmap at all")
        bad_version = sheets.Sheet(40, 90, WIDTHS, 9, version=1).write(self.path("v1.bmp"))
        one_row = sheets.Sheet(40, 90, WIDTHS, 9)
        one_row.rows, one_row.height = [], 0
        one_row = one_row.write(self.path("flat.bmp"))
        out = self.path("never.png")
        cases = [
            (["--png", out, self.path("missing.bmp")], 1, "cannot open"),
            (["--png", out, not_bmp], 1, "not a BMP"),
            (["--png", out, bad_version], 1, "not a usable font sheet: version 1"),
            (["--png", out, one_row], 1, "no glyph rows"),
            (["--png", self.path("no/such/dir.png"), self.font], 1, "dir.png': "),
            (["--zoom", "16", "--png", out, self.font, "A" * 400], 1, "too large"),
            ([], 2, "no font sheet"),
            (["--zoom", "0", self.font], 2, "--zoom"),
            (["--zoom", "17", self.font], 2, "--zoom"),
            (["--background", "12345", self.font], 2, "--background"),
            (["--color", "GG0000", self.font], 2, "--color wants RRGGBB"),
            (["--png", out, self.font, "--color"], 2, "option '--color' needs a value"),
            (["--png", out, self.font, "bad\\q"], 2, "unknown escape '\\q'"),
            (["--png", out, self.font, "bad\\x4"], 2, "unknown escape"),
            (["--frobnicate", self.font], 2, "unknown option"),
            (["--png", out, "--bmp", out, self.font], 1, "same file"),
        ]
        for args, rc, message in cases:
            with self.subTest(args=args[:4]):
                r = self.show(*args, extra_env=no_display_env())
                err = r.stderr.decode(errors="replace")
                self.assertEqual(r.returncode, rc, err)
                self.assertTrue(err.startswith("fontsheet-show: "), err)
                self.assertIn(message, err)
                self.assertEqual(r.stdout, b"")
                left = sorted(n for n in os.listdir(self.dir) if n not in ("font.bmp", "not.bmp", "v1.bmp", "flat.bmp"))
                self.assertEqual(left, [], "files left behind")

    def test_help_and_version(self):
        for arg, text in (("--help", b"Usage: fontsheet-show [options] FONT.bmp|ATLAS.fnt [TEXT...]"),
                          ("--version", b"fontsheet-show (fontsheet) ")):
            r = self.show(arg)
            self.assertEqual(r.returncode, 0)
            self.assertTrue(r.stdout.startswith(text), r.stdout)
            self.assertEqual(r.stderr, b"")

    def test_driver_by_name_and_verbose(self):
        # The Null driver opens without a display, shows nothing and so waits for nothing.
        r = self.show("--driver", "null", "--verbose", self.font, "ABC", extra_env=no_display_env())
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(r.stderr.replace(b"\r\n", b"\n"), b"fontsheet-show: window driver Null\n")

    def test_no_display_no_window(self):
        # Without a display (wine then creates no window) every driver refuses
        # on each of its tries; the message names each driver once, with its reason.
        drivers = ["Direct2D", "DirectX", "GDI", "OpenGL"] if fs.WINDOWS else ["X11", "OpenGL"]
        for args in ([], ["--opengl"]):
            with self.subTest(args=args):
                r = self.show(*args, self.font, "ABC", extra_env={"DISPLAY": "", "REZAV": ""})
                self.assertEqual(r.returncode, 1)
                err = r.stderr.decode()
                self.assertIn("no window driver could open", err)
                self.assertIn("OpenGL window" if args else "--png or --bmp draw without one", err)
                listed = err[err.index(" window (") + len(" window ("):err.rindex(")")]
                self.assertEqual([entry.split(": ")[0] for entry in listed.split("; ")], drivers, err)
                if not fs.WINDOWS:
                    self.assertIn("X11: refused (no X display)" if not args else "X11: refused (", err)


@unittest.skipUnless(fs.have_display(), "needs a display")
class ShowWindow(unittest.TestCase):
    def test_window_shows_the_picture_until_a_key(self):
        d = fs.tempdir(self)
        font = SHEET.write(os.path.join(d, "font.bmp"))
        # Wide enough for the narrowest window Windows makes.
        lines = ["Hello", "AZ(@"]
        want = sheets.shown(SHEET, [s.encode() for s in lines], 0x103050, 4)
        p = fs.start("fontsheet-show", "--verbose", "--zoom", "4", "--background", "103050", font,
                     *lines, cwd=d)
        self.addCleanup(lambda: p.poll() is None and p.kill())
        wid = fs.find_window("fontsheet-show", timeout=30 * SLOW)
        self.assertIsNotNone(wid, "no window")
        png = os.path.join(d, "shot.png")
        deadline = time.time() + 15 * SLOW
        shot = None
        while time.time() < deadline:
            try:
                fs.capture(wid, png)
                with Image.open(png) as img:
                    shot = img.convert("RGB").crop((0, 0) + want.size)
                if sheets.same_image(shot, want):
                    break
            except Exception:  # noqa: BLE001 - the window may still be mapping
                pass
            time.sleep(0.2)
        self.assertIsNotNone(shot)
        self.assertTrue(sheets.same_image(shot, want), sheets.difference(shot, want))
        self.assertIsNone(p.poll(), "ended before a key")
        fs.send_keys(wid, "a")
        out, err = p.communicate(timeout=30 * SLOW)
        self.assertEqual(p.returncode, 0)
        self.assertRegex(err.decode(), r"^fontsheet-show: window driver \w+\r?\n")


if __name__ == "__main__":
    fs.main()
