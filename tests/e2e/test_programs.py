"""fontsheet-make and fontsheet-view end to end, from one table of expected
results for the native build and the Windows build under wine.

With a display (DISPLAY and xdotool) the programs run in real windows: the
test waits for the window named after the program, compares its capture with
the expected image, presses a key and checks the exit code. Without one the
native build runs with REZAV=null (no window) and the test ends the process
once its output is complete; window-only checks are skipped there."""

import os
import signal
import subprocess
import sys
import time
import unittest
from collections import namedtuple

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import fsharness as fs  # noqa: E402
import expected_programs as ex  # noqa: E402

from PIL import Image  # noqa: E402

if fs.have_display():
    MODE = "window"
elif not fs.WINDOWS:
    MODE = "null"
else:
    MODE = None  # wine needs a display for its windows

SLOW = 3 if fs.SANITIZED or fs.WINDOWS else 1
SETTLE = 1.5 * SLOW  # how long a process that shows nothing more is given
DIR = object()       # a file-table entry that makes a directory

OPEN_ERROR = b"Error: Can not open file\r\n"
MAKE_ERROR = ["Error: Can not make image", "Push Any Key"]


def program_env():
    # A huge size must come back from the allocator as a failure, not abort.
    asan = os.environ.get("ASAN_OPTIONS", "")
    e = {"ASAN_OPTIONS": (asan + ":" if asan else "") + "allocator_may_return_null=1"}
    if MODE == "null":
        e["REZAV"] = "null"
    return e


def argv0(name):
    """What the program sees as argument 0 when started by fsharness."""
    path = fs.program(name)
    if fs.WINDOWS:
        r = subprocess.run(["winepath", "-w", path], stdout=subprocess.PIPE,
                           stderr=subprocess.DEVNULL, env=fs.env())
        return r.stdout.decode().strip()
    return path


Run = namedtuple("Run", "rc out err shot")


def crop(path, size):
    with Image.open(path) as img:
        img = img.convert("RGB")
        if img.size[0] < size[0] or img.size[1] < size[1]:
            return img
        return img.crop((0, 0) + size)


def capture(wid, png, size):
    """The window's top-left `size` pixels, or None when it cannot be captured
    (import hangs on a window that is going away, hence the time limit)."""
    try:
        subprocess.run(["import", "-window", wid, png], env=fs.env(), check=True, timeout=10,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        return crop(png, size)
    except (subprocess.CalledProcessError, subprocess.TimeoutExpired, OSError):
        return None


def same(a, b):
    return a.size == b.size and a.tobytes() == b.tobytes()


def describe(shot, want):
    if shot.size != want.size:
        return "window is %r, expected %r" % (shot.size, want.size)
    diffs = [(x, y) for y in range(want.size[1]) for x in range(want.size[0])
             if shot.getpixel((x, y)) != want.getpixel((x, y))]
    x, y = diffs[0]
    return "%d pixels differ, first at (%d, %d): %r, expected %r" % (
        len(diffs), x, y, shot.getpixel((x, y)), want.getpixel((x, y)))


def run_program(test, name, args, cwd, shows=None, done=None):
    """Runs a program to its end.

    shows: None when the program must end by itself (no window, or one that
    closes at once); otherwise a list of acceptable window images, the window
    being captured until it shows one of them, then sent a key.
    done: in null mode, a function telling when the output is complete; the
    process is then ended (without it, after SETTLE seconds).
    Returns Run(rc, out, err, shot); rc is None when the test ended it."""
    p = fs.start(name, *args, extra_env=program_env(), cwd=cwd)
    test.addCleanup(lambda: p.poll() is None and p.kill())
    title = name
    shot = None
    if MODE == "window" and shows is not None:
        deadline = time.time() + 30 * SLOW
        wid = None
        while wid is None and time.time() < deadline and p.poll() is None:
            wid = fs.find_window(title, timeout=0.2)
        if wid is None and p.poll() is None:
            p.kill()
            out, err = p.communicate()
            test.fail("no %s window; out %r, err %r" % (name, out, err[-2000:]))
        png = os.path.join(cwd, "..", "shot-%s.png" % name)
        deadline = time.time() + 15 * SLOW
        while wid is not None:
            shot = capture(wid, png, shows[0].size)
            if shot is not None and any(same(shot, w) for w in shows):
                break
            if time.time() > deadline or p.poll() is not None:
                break
            time.sleep(0.2)
        if wid is not None and p.poll() is None:
            fs.send_keys(wid, "a")
    elif MODE == "null" and shows is not None:
        deadline = time.time() + (30 * SLOW if done else SETTLE)
        while p.poll() is None and time.time() < deadline and not (done and done()):
            time.sleep(0.05)
        if p.poll() is None:
            p.send_signal(signal.SIGKILL)
            out, err = p.communicate()
            return Run(None, out, err, None)
    try:
        out, err = p.communicate(timeout=30 * SLOW)
    except subprocess.TimeoutExpired:
        p.kill()
        out, err = p.communicate()
        test.fail("%s %r did not end; out %r" % (name, args, out))
    return Run(p.returncode, out, err, shot)


def check_clean(test, run):
    """Exit code 0 and no sanitizer report."""
    if run.rc is not None:
        test.assertEqual(run.rc, 0, "exit code; stderr %r" % run.err[-2000:])
    for mark in (b"AddressSanitizer", b"runtime error:", b"LeakSanitizer"):
        test.assertNotIn(mark, run.err, run.err[-3000:].decode("latin-1"))


def check_window(test, run, shows):
    if MODE != "window":
        return
    test.assertIsNotNone(run.shot, "no capture")
    if not any(same(run.shot, w) for w in shows):
        test.fail(describe(run.shot, shows[0]))


def make_files(test, files):
    d = os.path.join(fs.tempdir(test), "work")
    os.mkdir(d)
    for fname, content in files.items():
        path = os.path.join(d, fname)
        if content is DIR:
            os.mkdir(path)
        else:
            with open(path, "wb") as f:
                f.write(content)
    return d


def file_complete(path, size):
    return lambda: os.path.exists(path) and os.path.getsize(path) >= size


def check_sheet(test, data, want_rows, width):
    """The maker's output against the expected sheet rows, field by field."""
    w, h, rows = ex.read_sheet_file(data)
    test.assertEqual((w, h), (width, len(want_rows)), "size")
    head = min(99, 4 * width)
    test.assertEqual(rows[0][:3], want_rows[0][:3], "version, first and last character")
    test.assertEqual(rows[0][:head], want_rows[0][:head], "width bytes")
    test.assertEqual(rows[0][head:], want_rows[0][head:], "rest of row 0")
    for r in range(1, h):
        test.assertEqual(rows[r], want_rows[r], "row %d" % r)


# ---------------------------------------------------------------------------
# The maker's sheets

SheetCase = namedtuple("SheetCase", "name width height bits")
SHEET_CASES = [
    SheetCase("8-pixel glyphs", 768, 16, 32),
    SheetCase("width not a multiple of 96", 1000, 12, 32),
    SheetCase("narrower than 96: width 0", 50, 9, 32),
    SheetCase("96 x 256 wraps to 0", 96 * 256, 3, 32),
    SheetCase("odd height, 24-bit input", 960, 7, 24),
    SheetCase("8-bit input with a palette", 192, 5, 8),
    SheetCase("narrower than 25: header runs into the glyph rows", 10, 4, 32),
    SheetCase("pixel area smaller than the header", 1, 1, 32),
]

STRIP = ex.bmp_bytes(96, 2, ex.pattern(96, 2, 24), 24)

MakerFailure = namedtuple("MakerFailure", "name files args console window left")
MAKER_FAILURES = [
    MakerFailure("no arguments", {}, [], "usage", None, {}),
    MakerFailure("two empty arguments", {}, ["", ""], "usage", None, {}),
    MakerFailure("missing input", {}, ["missing.bmp", "out.bmp"], OPEN_ERROR, None, {"out.bmp": None}),
    MakerFailure("empty first argument", {}, ["", "out.bmp"], OPEN_ERROR, None, {"out.bmp": None}),
    MakerFailure("only argument 1", {"in.bmp": STRIP}, ["in.bmp"], b"",
                 [["Load : in.bmp", "Save : ", "Push Any Key"]], {"in.bmp": STRIP}),
    MakerFailure("output not ending in .bmp", {"in.bmp": STRIP}, ["in.bmp", "out.png"], b"",
                 [["Load : in.bmp", "Save : out.png", "Push Any Key"]], {"out.png": b""}),
    MakerFailure("width field 0", {"z.bmp": ex.bmp_with_size(0, 2)}, ["z.bmp", "out.bmp"], b"",
                 [MAKE_ERROR], {"out.bmp": None}),
    MakerFailure("negative height", {"n.bmp": ex.bmp_with_size(2, -2)}, ["n.bmp", "out.bmp"], b"",
                 [MAKE_ERROR], {"out.bmp": None}),
    MakerFailure("huge size", {"h.bmp": ex.bmp_with_size(0x40000000, 0x40000000)},
                 ["h.bmp", "out.bmp"], b"", [MAKE_ERROR], {"out.bmp": None}),
    MakerFailure("file shorter than 26 bytes", {"s.bmp": STRIP[:20]}, ["s.bmp", "out.bmp"], b"",
                 [MAKE_ERROR], {"out.bmp": None}),
    MakerFailure("truncated file: black glyph rows", {"t.bmp": STRIP[:40]}, ["t.bmp", "out.bmp"], b"",
                 [["Load : t.bmp", "Save : out.bmp", "Push Any Key"]],
                 {"out.bmp": ex.sheet_bmp(96, ex.sheet_rows(96, [[0xFF000000] * 96] * 2))}),
    # Only regular files open, as on Windows: a directory is input that cannot be opened.
    MakerFailure("directory as input", {"adir": DIR}, ["adir", "out.bmp"], OPEN_ERROR, None,
                 {"out.bmp": None}),
]


@unittest.skipIf(MODE is None, "no display for the Windows build")
class Maker(unittest.TestCase):
    def test_sheets(self):
        for case in SHEET_CASES:
            with self.subTest(case.name):
                strip = ex.pattern(case.width, case.height, case.bits, seed=case.width)
                d = make_files(self, {"in.bmp": ex.bmp_bytes(case.width, case.height, strip, case.bits)})
                out = os.path.join(d, "out.bmp")
                size = 54 + 4 * case.width * (case.height + 1)
                shows = [ex.maker_window("Load : in.bmp", "Save : out.bmp", "Push Any Key")]
                run = run_program(self, "fontsheet-make", ["in.bmp", "out.bmp"], d, shows,
                                  done=file_complete(out, size))
                check_clean(self, run)
                self.assertEqual(run.out, b"", "nothing on the console")
                check_window(self, run, shows)
                with open(out, "rb") as f:
                    data = f.read()
                want = ex.sheet_rows(case.width, ex.loaded(strip, case.bits))
                check_sheet(self, data, want, case.width)

    def test_failure_paths(self):
        usage = ("Usage: " + argv0("fontsheet-make") + " INPUT.bmp OUTPUT.bmp\r\n").encode()
        for case in MAKER_FAILURES:
            with self.subTest(case.name):
                d = make_files(self, case.files)
                shows = None if case.window is None else [ex.maker_window(*rows) for rows in case.window]
                want_out = case.left.get("out.bmp")
                done = None
                if want_out:
                    done = file_complete(os.path.join(d, "out.bmp"), len(want_out))
                run = run_program(self, "fontsheet-make", case.args, d, shows, done)
                check_clean(self, run)
                console = usage if case.console == "usage" else case.console
                allowed = console if isinstance(console, tuple) else (console,)
                self.assertIn(run.out, allowed, "console output")
                if case.window is not None and run.out == b"":
                    check_window(self, run, shows)
                listing = set(case.files) | {f for f, c in case.left.items() if c is not None}
                self.assertEqual(sorted(os.listdir(d)), sorted(listing), "files left")
                for fname, content in case.left.items():
                    path = os.path.join(d, fname)
                    if content is None:
                        self.assertFalse(os.path.exists(path), fname + " written")
                    else:
                        with open(path, "rb") as f:
                            self.assertEqual(f.read(), content, fname)

    @unittest.skipIf(fs.WINDOWS, "native only: wine needs a display")
    def test_no_display_at_all(self):
        """Without any window the maker tells the console and does not wait."""
        d = make_files(self, {"in.bmp": STRIP})
        e = dict(program_env())
        e.pop("REZAV", None)
        p = subprocess.run(fs.command("fontsheet-make", "in.bmp", "out.bmp"), cwd=d,
                           stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=60,
                           env={**fs.env(e), "DISPLAY": ""})
        check_clean(self, Run(p.returncode, p.stdout, p.stderr, None))
        self.assertEqual(p.stdout, b"Error: Can not make image\r\n")
        self.assertFalse(os.path.exists(os.path.join(d, "out.bmp")))


# ---------------------------------------------------------------------------
# The viewer

def colour_10(code, x, y):
    """Glyph pixels of the 10-pixel font: some magenta with alpha 0 (skipped),
    the rest with varied alpha bytes (drawn whatever the alpha)."""
    if (x + y) % 5 == 0:
        return 0x00FF00FF
    return ((x * 40) & 0xFF) << 24 | ((code * 13) & 0xFF) << 16 | (y * 12) << 8 | 0x99


def strip_10():
    rows = ex.font_strip(10, 20, colour_10)
    return [r + [0xFFFFFFFF] * 40 for r in rows]  # 40 spare columns belong to no glyph


ViewCase = namedtuple("ViewCase", "name strip args")
VIEW_CASES = [
    ViewCase("8-pixel font, extra argument ignored", lambda: ex.font_strip(8, 16),
             ["font.bmp", "extra"]),
    ViewCase("10-pixel font with spare columns", strip_10, ["font.bmp"]),
    ViewCase("line wider than the window", lambda: ex.font_strip(40, 12), ["font.bmp"]),
    ViewCase("glyphs taller than 84 pixels", lambda: ex.font_strip(12, 100), ["font.bmp"]),
]

with open(os.path.join(fs.SOURCE_DIR, "samples", "glyphs-16x32.bmp"), "rb") as _f:
    SAMPLE = _f.read()

ViewFailure = namedtuple("ViewFailure", "name files args console window")
VIEW_FAILURES = [
    ViewFailure("no arguments", {}, [], "usage", None),
    ViewFailure("two empty arguments", {}, ["", ""], "usage", None),
    ViewFailure("missing file: window closes at once", {}, ["missing.bmp"], b"", None),
    ViewFailure("plain BMP: window stays cleared", {"plain.bmp": SAMPLE}, ["plain.bmp"], b"",
                [ex.black_view_window()]),
    ViewFailure("width field 0", {"z.bmp": ex.bmp_with_size(0, 5)}, ["z.bmp"], b"",
                [ex.builtin_view_window("z.bmp")]),
    ViewFailure("negative height", {"n.bmp": ex.bmp_with_size(4, -4)}, ["n.bmp"], b"",
                [ex.builtin_view_window("n.bmp")]),
    ViewFailure("huge size", {"h.bmp": ex.bmp_with_size(0x40000000, 0x40000000)}, ["h.bmp"], b"",
                [ex.builtin_view_window("h.bmp")]),
    ViewFailure("directory: window closes at once", {"adir": DIR}, ["adir"], b"", None),
]


@unittest.skipIf(MODE is None, "no display for the Windows build")
class Viewer(unittest.TestCase):
    @unittest.skipIf(MODE != "window", "needs a display")
    def test_rendering(self):
        for case in VIEW_CASES:
            with self.subTest(case.name):
                strip = case.strip()
                width = len(strip[0])
                rows = ex.sheet_rows(width, strip)
                d = make_files(self, {"font.bmp": ex.sheet_bmp(width, rows)})
                shows = [ex.view_window(rows, width, "font.bmp")]
                run = run_program(self, "fontsheet-view", case.args, d, shows)
                check_clean(self, run)
                self.assertEqual(run.out, b"")
                check_window(self, run, shows)

    def test_failure_paths(self):
        usage = ("Usage : " + argv0("fontsheet-view") + " INPUT_FONT.bmp\r\n").encode()
        for case in VIEW_FAILURES:
            with self.subTest(case.name):
                d = make_files(self, case.files)
                shows = case.window
                run = run_program(self, "fontsheet-view", case.args, d, shows)
                check_clean(self, run)
                self.assertEqual(run.out, usage if case.console == "usage" else case.console)
                if shows is not None:
                    check_window(self, run, shows)
                self.assertEqual(sorted(os.listdir(d)), sorted(case.files), "no file written")


# ---------------------------------------------------------------------------
# Both programs on the committed sample

@unittest.skipIf(MODE is None, "no display for the Windows build")
class Sample(unittest.TestCase):
    def test_sample_through_both_programs(self):
        d = make_files(self, {"glyphs.bmp": SAMPLE})
        with Image.open(os.path.join(fs.SOURCE_DIR, "samples", "glyphs-16x32.bmp")) as img:
            rgb = img.convert("RGB")
            width, height = rgb.size
            strip = [[0xFF000000 | r << 16 | g << 8 | b
                      for r, g, b in (rgb.getpixel((x, y)) for x in range(width))]
                     for y in range(height)]
        want = ex.sheet_rows(width, strip)
        out = os.path.join(d, "sheet.bmp")
        shows = [ex.maker_window("Load : glyphs.bmp", "Save : sheet.bmp", "Push Any Key")]
        run = run_program(self, "fontsheet-make", ["glyphs.bmp", "sheet.bmp"], d, shows,
                          done=file_complete(out, 54 + 4 * width * (height + 1)))
        check_clean(self, run)
        check_window(self, run, shows)
        with open(out, "rb") as f:
            check_sheet(self, f.read(), want, width)
        if MODE == "window":
            shows = [ex.view_window(want, width, "sheet.bmp")]
            run = run_program(self, "fontsheet-view", ["sheet.bmp"], d, shows)
            check_clean(self, run)
            check_window(self, run, shows)


if __name__ == "__main__":
    fs.main()
