"""fontsheet-info end to end (native, and the .exe under wine): the text and
JSON descriptions of good and questionable sheets, warnings, exit codes."""

import json
import os
import struct
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import fsharness as fs  # noqa: E402
import sheets  # noqa: E402
import expected_programs as ex  # noqa: E402

MAGENTA_BYTES = struct.pack("<I", sheets.MAGENTA)


def text(r):
    return r.stdout.decode().replace("\r\n", "\n")


class Info(unittest.TestCase):
    def setUp(self):
        self.dir = fs.tempdir(self)

    def write(self, name, data):
        path = os.path.join(self.dir, name)
        with open(path, "wb") as f:
            f.write(data)
        return path

    def info(self, *args):
        return fs.run("fontsheet-info", *args, cwd=self.dir)

    def test_a_good_sheet(self):
        widths = [8] * 50 + [0] * 3 + [9] * 3 + [8]
        sheet = sheets.Sheet(127, 71, widths, 13, swapped=True)
        path = self.write("good.bmp", sheet.bmp())
        r = self.info(path)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(r.stderr, b"")
        self.assertEqual(text(r), "\n".join([
            "file:         " + path,
            "bitmap:       %d x 14, 32 bits per pixel" % sheet.width,
            "version:      0",
            "codes:        71 to 127 (listed the other way round)",
            "glyphs:       57",
            "glyph height: 13",
            "widths:       8*50 0*3 9*3 8",
            "width sum:    435 of 435 pixels",
            "warning:      zero width: 121-123",
        ]) + "\n")
        r = self.info("--json", path)
        self.assertEqual(r.returncode, 0, r.stderr)
        got = json.loads(r.stdout)
        self.assertEqual(got, {"file": path, "width": 435, "height": 14, "bits": 32, "top_down": False,
                               "version": 0, "first": 71, "last": 127, "glyphs": 57, "glyph_height": 13,
                               "widths": widths, "width_sum": 435, "usable": True,
                               "warnings": ["zero width: 121-123"]})

    def test_questionable_sheets(self):
        # Glyphs past the right edge but inside the padded row: drawn, with a warning.
        past = sheets.Sheet(65, 68, [8, 8, 8, 8], 3, width=30)
        # Version 3: described, but not drawn (exit code 1).
        v3 = sheets.Sheet(65, 68, [8, 8, 8, 8], 3, version=3)
        # Widths past even the padded row.
        wide = sheets.Sheet(65, 68, [8, 8, 8, 8], 3, width=28)
        wide_bmp = bytearray(wide.bmp())
        # A 24-bit bitmap: the reader gives every pixel alpha 0xFF, so header
        # byte 3 (here the one width) reads 255.
        flat = sheets.Sheet(65, 65, [255], 2)
        flat24 = ex.bmp_bytes(flat.width, 3, [flat.header_row()] + flat.rows, 24)
        cases = [
            ("past", past.bmp(), 0, ["glyphs past the right edge: the widths sum to 32, the bitmap is 30 wide"], ""),
            ("v3", v3.bmp(), 1, ["version 3: only version 0 sheets are drawn"], "version 3 is not 0"),
            ("wide", bytes(wide_bmp), 1, ["glyphs past the right edge: the widths sum to 32, the bitmap is 28 wide"],
             "the glyphs run past the bitmap's rows (widths sum to 32, at most 28)"),
            ("flat24", flat24, 0, [], ""),
        ]
        for name, data, rc, warnings, reason in cases:
            with self.subTest(sheet=name):
                path = self.write(name + ".bmp", data)
                r = self.info("--json", path)
                self.assertEqual(r.returncode, rc, r.stderr)
                got = json.loads(r.stdout)
                self.assertEqual(got["warnings"], warnings)
                self.assertEqual(got["usable"], rc == 0)
                err = r.stderr.decode().replace("\r\n", "\n")
                self.assertEqual(err, "fontsheet-info: '%s' is not a usable font sheet: %s\n" % (path, reason)
                                 if reason else "")
        got = json.loads(self.info("--json", os.path.join(self.dir, "flat24.bmp")).stdout)
        self.assertEqual((got["bits"], got["first"], got["last"], got["widths"]), (24, 65, 65, [255]))

    def test_a_header_longer_than_row_0_is_read_as_the_runtime_reads_it(self):
        # 10 pixels wide: row 0 holds 40 bytes, the image row 48 (padded to 16).
        # Codes 65 to 110 need 49 header bytes: 37 widths from the file, 8 from
        # the row padding (the mask colour the image was filled with), the last
        # one from the first glyph pixel's blue byte.
        header = bytes([0, 65, 110]) + bytes([1] * 37)
        row0 = [struct.unpack_from("<I", header, 4 * x)[0] for x in range(10)]
        rows = [[0xFF000007] + [sheets.MAGENTA] * 9, [sheets.MAGENTA] * 10]
        path = self.write("narrow.bmp", ex.bmp_bytes(10, 3, [row0] + rows, 32))
        r = self.info("--json", path)
        self.assertEqual(r.returncode, 1)
        got = json.loads(r.stdout)
        self.assertEqual(got["widths"], [1] * 37 + list(MAGENTA_BYTES * 2) + [7])
        self.assertEqual(got["warnings"][0], "the header (49 bytes) runs past row 0 (40 bytes)")
        self.assertIn(b"the glyphs run past the bitmap's rows", r.stderr)

    def test_files_that_are_not_sheets(self):
        one_row = ex.bmp_bytes(30, 1, [[0] * 30], 32)
        cases = [
            ("missing.bmp", None, 1, "cannot open"),
            ("text.bmp", b"just some text, long enough to be read as a header", 1, "not a BMP file"),
            ("short.bmp", b"BM\x00\x00", 1, "not a BMP file"),
            ("row.bmp", one_row, 1, "no glyph rows"),
            ("huge.bmp", ex.bmp_with_size(100000, 100000), 1, "too large"),
            ("cut.bmp", ex.bmp_bytes(30, 5, [[0] * 30] * 5, 32)[:200], 1, "shorter than its header declares"),
        ]
        for name, data, rc, message in cases:
            with self.subTest(file=name):
                path = os.path.join(self.dir, name) if data is None else self.write(name, data)
                r = self.info(path)
                self.assertEqual(r.returncode, rc)
                self.assertEqual(r.stdout, b"")
                err = r.stderr.decode()
                self.assertTrue(err.startswith("fontsheet-info: "), err)
                self.assertIn(message, err)

    def test_files_shorter_than_their_header_are_refused_before_loading(self):
        # Each program that reads sheets refuses these from their headers alone,
        # saying why, before it makes an image (256 MiB for the first).
        def header(width, height, bits=32, compression=0, offset=54):
            return struct.pack("<2sIHHIIiiHHIIiiII", b"BM", 0, 0, 0, offset, 40, width, height, 1, bits,
                               compression, 0, 0, 0, 0, 0)
        sheet = sheets.Sheet(65, 70, [4] * 6, 5)
        rows24 = ex.bmp_bytes(sheet.width, 6, [sheet.header_row()] + sheet.rows, 24)  # rows of 75 + 1 bytes
        short = "shorter than its header declares"
        cases = [
            ("empty_8192.bmp", header(8192, 8192), short + " (8192 x 8192 pixels of 32 bits need 268435456 "
                                                   "bytes from byte 54, the file has 54 bytes)"),
            ("topdown.bmp", header(4096, -4096), short),
            ("one_row_short.bmp", rows24[:-2], short),
            ("past_the_end.bmp", header(2, 2, offset=4096) + bytes(16), short),
            ("rle_no_data.bmp", header(64, 64, 8, 1, 54 + 1024) + bytes(1024), short),
            # One pixel a row is 16 bytes a row in memory: the limit counts those.
            ("column.bmp", header(1, 1 << 26) + bytes(64), "1 x 67108864 pixels take 1073741824 bytes in "
                                                          "memory; at most 268435456"),
            ("wide.bmp", header(1 << 24, 5, 1) + bytes(64), "too large"),
        ]
        for name, data, message in cases:
            path = self.write(name, data)
            for program, args in (("fontsheet-info", [path]),
                                  ("fontsheet-show", ["--png", "out.png", path, "A"]),
                                  ("fontsheet-export", [path, "out.fnt"])):
                with self.subTest(file=name, program=program):
                    r = fs.run(program, *args, cwd=self.dir)
                    self.assertEqual(r.returncode, 1, r.stderr)
                    self.assertEqual(r.stdout, b"")
                    err = r.stderr.decode()
                    self.assertTrue(err.startswith("%s: '%s' " % (program, path)), err)
                    self.assertIn(message, err)
                    self.assertFalse(os.path.exists(os.path.join(self.dir, "out.png")))
                    self.assertFalse(os.path.exists(os.path.join(self.dir, "out.fnt")))

        # Whole rows are needed, but the reader takes packed rows of 1 to 4 bits
        # without the last one's padding: such a file is read, not refused.
        packed = header(8, 3, 1, offset=62) + struct.pack("<II", 0, 0xFFFFFF) + bytes([0, 0, 0, 0] * 2 + [0])
        for name, data, size in (("rows24.bmp", rows24, "25 x 6, 24"), ("packed.bmp", packed, "8 x 3, 1")):
            with self.subTest(file=name):
                r = self.info(self.write(name, data))
                # Read and described; neither is drawable (24-bit headers read 255
                # every fourth byte), which is another refusal.
                self.assertEqual(r.returncode, 1, r.stderr)
                self.assertIn(b"is not a usable font sheet", r.stderr)
                self.assertIn("bitmap:       %s bits per pixel" % size, text(r))

    def test_usage(self):
        for args, rc in (([], 2), (["a.bmp", "b.bmp"], 2), (["--json=1", "a.bmp"], 2), (["-j"], 2),
                         (["--help"], 0), (["--version"], 0)):
            with self.subTest(args=args):
                r = self.info(*args)
                self.assertEqual(r.returncode, rc, r.stderr)
                if rc == 0:
                    self.assertTrue(r.stdout.startswith(b"Usage: fontsheet-info [--json] FONT.bmp" if args == ["--help"]
                                                        else b"fontsheet-info (fontsheet) "), r.stdout)
                else:
                    self.assertTrue(r.stderr.startswith(b"fontsheet-info: "), r.stderr)


if __name__ == "__main__":
    fs.main()
