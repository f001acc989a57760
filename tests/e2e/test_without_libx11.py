"""The programs where libX11 cannot be loaded (Linux): each run again in a
private mount namespace with an empty file mounted over the library. A
program that opens no window runs as it does elsewhere (the library is not
linked, so the loader does not need it), the Null driver opens, and with a
display the X drivers refuse, naming the library, as they do without a
display. The same runs without the library hidden are the control: there
the library loads and, with a display, the X11 window opens."""

import ctypes.util
import os
import shutil
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import fsharness as fs  # noqa: E402
import sheets  # noqa: E402

DEJAVU = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"
SHEET = sheets.Sheet(40, 90, [(c * 5) % 4 + 1 for c in range(40, 91)], 7)
REFUSED = "X11: refused (libX11.so.6 not loaded)"


def libx11_path():
    """The file libX11.so.6 resolves to, or None."""
    for folder in ("/usr/lib/x86_64-linux-gnu", "/lib/x86_64-linux-gnu", "/usr/lib64", "/usr/lib"):
        candidate = os.path.join(folder, "libX11.so.6")
        if os.path.exists(candidate):
            return os.path.realpath(candidate)
    name = ctypes.util.find_library("X11")
    return os.path.realpath(name) if name and os.path.isabs(name) else None


def can_unshare():
    if shutil.which("unshare") is None:
        return False
    return subprocess.run(["unshare", "-rm", "true"], stdout=subprocess.DEVNULL,
                          stderr=subprocess.DEVNULL).returncode == 0


@unittest.skipIf(fs.WINDOWS, "the X drivers only")
class WithoutLibX11(unittest.TestCase):
    def setUp(self):
        self.library = libx11_path()
        if not self.library:
            self.skipTest("no libX11.so.6 to hide")
        if not can_unshare():
            self.skipTest("no private mount namespaces here")
        self.dir = fs.tempdir(self)
        self.font = SHEET.write(os.path.join(self.dir, "font.bmp"))

    def run_program(self, hidden, name, *args, extra_env=None):
        """Runs a program to its end, with libX11 hidden from it or not."""
        argv = fs.command(name, *args)
        if hidden:
            argv = ["unshare", "-rm", "sh", "-c", 'mount --bind /dev/null "$0" && exec "$@"',
                    self.library] + argv
        return subprocess.run(argv, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, timeout=120, env=fs.env(extra_env),
                              cwd=self.dir)

    def test_library_really_hidden(self):
        # A program that links libX11 cannot start where it is hidden, so the
        # runs below see what a machine without it gives.
        probe = ["unshare", "-rm", "sh", "-c",
                 'mount --bind /dev/null "$0" && exec python3 -c "import ctypes; ctypes.CDLL(\'libX11.so.6\')"',
                 self.library]
        r = subprocess.run(probe, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=60)
        self.assertNotEqual(r.returncode, 0, "libX11.so.6 still loads")

    def test_font_conversion_is_the_same(self):
        outputs = []
        for hidden in (False, True):
            out = os.path.join(self.dir, "sheet-%d.bmp" % hidden)
            r = self.run_program(hidden, "fontsheet-font", "--size", "16", DEJAVU, out)
            self.assertEqual(r.returncode, 0, r.stderr)
            self.assertEqual(r.stderr, b"")
            with open(out, "rb") as f:
                outputs.append(f.read())
        self.assertEqual(outputs[0], outputs[1])

    def test_null_driver_opens(self):
        for hidden in (False, True):
            with self.subTest(hidden=hidden):
                r = self.run_program(hidden, "fontsheet-show", "--driver", "null", "--verbose",
                                     self.font, "ABC")
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assertEqual(r.stderr, b"fontsheet-show: window driver Null\n")

    def test_x_drivers_refuse_naming_the_library(self):
        # With or without a display: the library is what is missing first.
        # OpenGL refuses a plain window before it needs the library.
        cases = [
            ([], {}, "OpenGL: refused (no OpenGL window requested)"),
            (["--opengl"], {}, "OpenGL: refused (libX11.so.6 not loaded)"),
            ([], {"DISPLAY": ""}, "OpenGL: refused (no OpenGL window requested)"),
        ]
        for args, env, opengl in cases:
            with self.subTest(args=args, env=env):
                r = self.run_program(True, "fontsheet-show", *args, self.font, "ABC",
                                     extra_env=dict(env, REZAV=""))
                self.assertEqual(r.returncode, 1, r.stderr)
                err = r.stderr.decode()
                self.assertIn("no window driver could open", err)
                self.assertIn(REFUSED if not args else "X11: refused (OpenGL window requested)", err)
                self.assertIn(opengl, err)

    @unittest.skipUnless(fs.have_display(), "needs a display")
    def test_window_opens_where_the_library_loads(self):
        # The control: the same program, the library not hidden, opens X11.
        for hidden, want in ((False, b"open 0 X11 800 600\n"), (True, None)):
            with self.subTest(hidden=hidden):
                argv = fs.command("window_probe")
                if hidden:
                    argv = ["unshare", "-rm", "sh", "-c", 'mount --bind /dev/null "$0" && exec "$@"',
                            self.library] + argv
                r = subprocess.run(argv, input=b"quit\n", stdout=subprocess.PIPE,
                                   stderr=subprocess.PIPE, timeout=60, env=fs.env({"REZAV": "x11"}))
                first = r.stdout.splitlines(keepends=True)[:1]
                if want:
                    self.assertEqual(first, [want], r.stderr)
                else:
                    self.assertTrue(first and first[0].startswith(b"open ") and
                                    not first[0].startswith(b"open 0 "), r.stdout)


if __name__ == "__main__":
    fs.main()
