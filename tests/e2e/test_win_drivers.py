"""The Windows window drivers under wine: Direct2D, DirectX, GDI and OpenGL.

Each driver chosen with REZAV shows both programs' windows pixel for pixel as
GDI shows them in the same run, a key ends their wait and the close box ends
them. Without REZAV the first driver that accepts is taken, in the order
Direct2D, DirectX, GDI, OpenGL; a missing DLL or an old Windows version makes a
driver refuse and the next one is tried. Flag 0x02 gets the OpenGL driver,
whose window is pixel-exact too and whose page_copy presents instead of
copying. A window larger than the screen keeps its size with every driver. (bench/window_drivers.py measures them.)"""

import os
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import fsharness as fs  # noqa: E402
import expected_programs as ex  # noqa: E402
import sheets  # noqa: E402
from test_window import Probe  # noqa: E402

from PIL import Image  # noqa: E402

DRIVERS = ["Direct2D", "DirectX", "GDI"]  # the ones the two programs can get
PROBE = "window_probe"
KEY_CLOSE = 0x6BFF
ILLEGAL_CALL = 1


def skip_reason():
    if not fs.WINDOWS:
        return "the Windows drivers run in the Windows build"
    if not fs.have_display():
        return "no display"
    return None


def grab(wid, path, size, timeout=10):
    """The window's top-left `size` pixels as RGB, or None."""
    try:
        subprocess.run(["import", "-window", wid, path], env=fs.env(), check=True,
                       timeout=timeout, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        with Image.open(path) as img:
            img = img.convert("RGB")
            if img.size[0] < size[0] or img.size[1] < size[1]:
                return None
            return img.crop((0, 0) + size)
    except (subprocess.CalledProcessError, subprocess.TimeoutExpired, OSError):
        return None


def same(a, b):
    return a is not None and b is not None and a.tobytes() == b.tobytes()


def differing(a, b):
    if a is None or b is None:
        return "no capture"
    pa, pb = a.tobytes(), b.tobytes()
    n = sum(1 for i in range(0, len(pa), 3) if pa[i:i + 3] != pb[i:i + 3])
    return "%d pixels differ" % n


def settle(wid, path, size, want, timeout=20):
    """Captures until the window shows `want` (or, with want None, the same
    image twice in a row); the last capture."""
    deadline = time.time() + timeout
    last = None
    while True:
        shot = grab(wid, path, size)
        if want is not None and same(shot, want):
            return shot
        if want is None and same(shot, last):
            return shot
        last = shot
        if time.time() > deadline:
            return shot
        time.sleep(0.3)


def sample_strip():
    with Image.open(os.path.join(fs.SOURCE_DIR, "samples", "glyphs-16x32.bmp")) as img:
        rgb = img.convert("RGB")
        w, h = rgb.size
        return [[0xFF000000 | r << 16 | g << 8 | b
                 for r, g, b in (rgb.getpixel((x, y)) for x in range(w))] for y in range(h)], w


@unittest.skipIf(skip_reason(), skip_reason() or "")
class ProgramsPerDriver(unittest.TestCase):
    """Both programs with each driver, against the GDI capture of this run."""

    def run_shown(self, name, args, cwd, rezav, want, end):
        """Starts the program with REZAV, captures its window once it shows
        `want` (GDI: the expected image) or has settled, then ends it with a
        key ("key") or the close box ("close"). Returns (capture, exit code)."""
        p = fs.start(name, *args, extra_env={"REZAV": rezav}, cwd=cwd)
        self.addCleanup(lambda: p.poll() is None and p.kill())
        wid = fs.find_window(name, timeout=60)
        self.assertIsNotNone(wid, "no %s window with REZAV=%s" % (name, rezav))
        shot = settle(wid, os.path.join(cwd, "..", "shot-%s-%s.png" % (name, rezav)),
                      want.size, want)
        if end == "key":
            fs.send_keys(wid, "a")
        else:
            subprocess.run(["wine", "taskkill", "/im", name + ".exe"], env=fs.env(),
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=60)
        try:
            p.communicate(timeout=30)
        except subprocess.TimeoutExpired:
            p.kill()
            p.communicate()
            self.fail("%s with %s did not end after the %s" % (name, rezav, end))
        return shot, p.returncode

    def test_both_programs_look_the_same_with_every_driver(self):
        d = fs.tempdir(self)
        work = os.path.join(d, "work")
        os.mkdir(work)
        with open(os.path.join(fs.SOURCE_DIR, "samples", "glyphs-16x32.bmp"), "rb") as f:
            sample = f.read()
        with open(os.path.join(work, "glyphs.bmp"), "wb") as f:
            f.write(sample)
        strip, width = sample_strip()
        sheet_rows = ex.sheet_rows(width, strip)
        programs = [
            ("fontsheet-make", ["glyphs.bmp", "sheet.bmp"],
             ex.maker_window("Load : glyphs.bmp", "Save : sheet.bmp", "Push Any Key")),
            ("fontsheet-view", ["sheet.bmp"], ex.view_window(sheet_rows, width, "sheet.bmp")),
        ]
        for name, args, expected in programs:
            gdi, rc = self.run_shown(name, args, work, "gdi", expected, "key")
            self.assertEqual(rc, 0)
            self.assertTrue(same(gdi, expected), "GDI window of %s: %s" % (name, differing(gdi, expected)))
            # Every driver in another letter case, ended once by a key and
            # once by the close box.
            for rezav, end in [("direct2d", "key"), ("DIRECTX", "key"), ("Direct2D", "close"),
                               ("directx", "close"), ("GDI", "close")]:
                with self.subTest(program=name, rezav=rezav, end=end):
                    shot, rc = self.run_shown(name, args, work, rezav, gdi, end)
                    self.assertEqual(rc, 0)
                    self.assertTrue(same(shot, gdi), "%s differs from GDI: %s"
                                    % (rezav, differing(shot, gdi)))


def probe_driver(test, flags=0, rezav=None, extra_env=None, pages=1):
    """Starts the probe; (probe, driver name or None when no screen opened)."""
    probe = Probe(test, rezav, args=[str(flags), str(pages)], extra_env=extra_env)
    line = probe.expect(60)[1] or ""
    parts = line.split()
    if len(parts) < 3 or parts[0] != "open":
        test.fail("probe answered %r" % line)
    if parts[1] != "0":
        return probe, None
    test.assertEqual(probe.expect()[1], "ready")
    return probe, parts[2]


def old_windows_prefix(test):
    """A wine prefix of its own that reports Windows XP (version 5.1)."""
    prefix = os.path.join(fs.tempdir(test), "winxp")
    env = fs.env({"WINEPREFIX": prefix})
    subprocess.run(["wineboot", "-i"], env=env, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL, timeout=180)
    subprocess.run(["wine", "winecfg", "-v", "winxp"], env=env, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL, timeout=120)
    test.addCleanup(lambda: subprocess.run(["wineserver", "-k"], env=env, timeout=60))
    return prefix


@unittest.skipIf(skip_reason(), skip_reason() or "")
class DriverChoice(unittest.TestCase):
    def test_refusals_and_the_order_of_trial(self):
        # (request flags, REZAV, DLLs made missing, driver that opens or None)
        cases = [
            (0, None, "", "Direct2D"),
            (0, None, "d2d1", "DirectX"),
            (0, None, "d2d1,ddraw", "GDI"),
            (0x02, None, "", "OpenGL"),               # only OpenGL takes 0x02
            (0x02, "gdi", "", "OpenGL"),               # a named driver that refuses
            (0x02, None, "opengl32", None),            # nobody else takes 0x02
            (0x10, None, "d2d1", "GDI"),               # DirectX refuses a shaped window
            (0x10, None, "", "Direct2D"),
            (0, "opengl", "", "Direct2D"),             # OpenGL refuses without 0x02
            (0, "gdi", "", "GDI"),
            (0, "DirectX", "", "DirectX"),
            (0, "no-such-driver", "", "Direct2D"),
            (0, "null", "", "Null"),
        ]
        for flags, rezav, missing, driver in cases:
            with self.subTest(flags=flags, rezav=rezav, missing=missing):
                extra = {"WINEDLLOVERRIDES": missing + "="} if missing else None
                probe, got = probe_driver(self, flags, rezav, extra)
                self.assertEqual(got, driver)
                if got is not None:
                    self.assertEqual(probe.quit(), 0)

    def test_direct2d_refuses_before_windows_6(self):
        prefix = old_windows_prefix(self)
        probe, got = probe_driver(self, 0, None, {"WINEPREFIX": prefix})
        self.assertEqual(got, "DirectX")
        self.assertEqual(probe.quit(), 0)
        probe, got = probe_driver(self, 0, "direct2d", {"WINEPREFIX": prefix})
        self.assertEqual(got, "DirectX")
        self.assertEqual(probe.quit(), 0)


@unittest.skipIf(skip_reason(), skip_reason() or "")
class OpenGLWindow(unittest.TestCase):
    def test_opengl_window_is_pixel_exact_and_page_copy_presents(self):
        d = fs.tempdir(self)
        size = (800, 600)
        probe, got = probe_driver(self, 0, "gdi")
        self.assertEqual(got, "GDI")
        wid = fs.find_window(PROBE)
        gdi = settle(wid, os.path.join(d, "gdi.png"), size, None)
        self.assertEqual(probe.quit(), 0)

        probe, got = probe_driver(self, 0x02, None, pages=2)
        self.assertEqual(got, "OpenGL")
        wid = fs.find_window(PROBE)
        self.assertIsNotNone(wid)
        shot = settle(wid, os.path.join(d, "gl.png"), size, gdi)
        self.assertTrue(same(shot, gdi), "OpenGL differs from GDI: " + differing(shot, gdi))
        # page_copy: presents at once (every mark presented when it returns),
        # copies nothing (page 0 keeps its pattern's black first pixel) and
        # fails as an illegal call.
        for _ in range(3):
            self.assertEqual(probe.ask("flip 1 0 ff112233"), "flip %d 1 ff000000" % ILLEGAL_CALL)
        # A change after it is shown like any other.
        self.assertEqual(probe.ask("band 10 20 ff3366cc"), "band")
        want = gdi.copy()
        want.paste((0x33, 0x66, 0xCC), (0, 10, 800, 21))
        shot = settle(wid, os.path.join(d, "gl2.png"), size, want)
        self.assertTrue(same(shot, want), "band: " + differing(shot, want))
        self.assertEqual(probe.quit(), 0)


def window_geometry(wid):
    """(x, y, width, height) of the window on the screen, or None."""
    r = subprocess.run(["xdotool", "getwindowgeometry", "--shell", wid], stdout=subprocess.PIPE,
                       stderr=subprocess.DEVNULL, env=fs.env(), timeout=10)
    fields = dict(line.partition("=")[::2] for line in r.stdout.decode().split())
    try:
        return tuple(int(fields[k]) for k in ("X", "Y", "WIDTH", "HEIGHT"))
    except (KeyError, ValueError):
        return None


def root_size():
    r = subprocess.run(["xdotool", "getdisplaygeometry"], stdout=subprocess.PIPE, env=fs.env(),
                       timeout=10, check=True)
    w, h = r.stdout.split()
    return int(w), int(h)


@unittest.skipIf(skip_reason(), skip_reason() or "")
class OversizedWindow(unittest.TestCase):
    def test_a_picture_larger_than_the_screen_keeps_its_size_with_every_driver(self):
        # fontsheet-show's window is as large as its picture, also when that is
        # wider and taller than the screen; each driver shows the visible part
        # pixel for pixel as --png writes it (a squeezed window scales it).
        d = fs.tempdir(self)
        screen_w, screen_h = root_size()
        widths = [(c * 5) % 7 + 2 for c in range(33, 127)]
        sheet = sheets.Sheet(33, 126, widths, 15)
        font = sheet.write(os.path.join(d, "font.bmp"))
        # Enlarged 3 times, which keeps the command line short for Windows.
        line = "".join(chr(c) for c in range(33, 127) if chr(c) not in "\\\"")
        line *= screen_w // (3 * sum(widths)) + 1
        lines = [line[i:] for i in range(screen_h // 45 + 3)]
        want_path = os.path.join(d, "want.png")
        r = fs.run("fontsheet-show", "--zoom", "3", "--png", want_path, "--", font, *lines, cwd=d)
        self.assertEqual(r.returncode, 0, r.stderr)
        with Image.open(want_path) as img:
            want = img.convert("RGB")
        self.assertGreater(want.size[0], screen_w)
        self.assertGreater(want.size[1], screen_h)
        for driver, args in (("GDI", []), ("Direct2D", []), ("DirectX", []), ("OpenGL", ["--opengl"])):
            with self.subTest(driver=driver):
                p = fs.start("fontsheet-show", "--verbose", "--zoom", "3", *args, "--", font, *lines,
                             extra_env={"REZAV": driver}, cwd=d)
                try:
                    self.shows_visible_part(p, driver, want, (screen_w, screen_h), d)
                finally:
                    if p.poll() is None:  # the next driver's window must be the only one
                        p.kill()
                        p.communicate()

    def shows_visible_part(self, p, driver, want, screen, d):
        """The window of `p` is as large as `want` and shows its part that lies
        on the screen; a key then ends it."""
        screen_w, screen_h = screen
        wid = fs.find_window("fontsheet-show", timeout=60)
        self.assertIsNotNone(wid)
        geometry = window_geometry(wid)
        self.assertIsNotNone(geometry)
        x, y, w, h = geometry
        self.assertEqual((w, h), want.size)
        # The part of the client area that lies on the screen.
        left, top = max(x, 0), max(y, 0)
        right, bottom = min(x + w, screen_w), min(y + h, screen_h)
        self.assertGreater(right - left, screen_w // 2)
        self.assertGreater(bottom - top, screen_h // 2)
        visible = want.crop((left - x, top - y, right - x, bottom - y))
        deadline = time.time() + 20
        while True:
            shot = grab("root", os.path.join(d, "root-%s.png" % driver), (screen_w, screen_h))
            shot = shot and shot.crop((left, top, right, bottom))
            if same(shot, visible) or time.time() > deadline:
                break
            time.sleep(0.3)
        self.assertTrue(same(shot, visible), "%s: %s" % (driver, differing(shot, visible)))
        fs.send_keys(wid, "a")
        out, err = p.communicate(timeout=30)
        self.assertEqual(p.returncode, 0, err)
        self.assertEqual(err.decode().strip(), "fontsheet-show: window driver " + driver)


if __name__ == "__main__":
    fs.main()
