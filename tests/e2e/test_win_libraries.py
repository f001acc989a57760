"""Which window DLLs a Windows program loads (under wine, from its
WINEDEBUG=+loaddll trace): user32 and gdi32 are not imported, so a program
that opens no window (fontsheet-font, a screen on the Null driver) loads
neither, while one that opens a window loads both when its driver is tried.
The trace also lists other processes wine starts; only the program's own
lines count (those of the thread that loaded its .exe)."""

import os
import re
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import fsharness as fs  # noqa: E402

DEJAVU = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"
WINDOW_DLLS = {"user32.dll", "gdi32.dll"}


def loaded_dlls(trace, exe):
    """Lower-case names of the DLLs the program's own process loaded."""
    lines = trace.decode(errors="replace").splitlines()
    thread = None
    for line in lines:
        m = re.match(r"^([0-9a-f]+):trace:loaddll:\S+ Loaded L\"([^\"]+)\"", line)
        if m and m.group(2).lower().endswith("\\" + exe.lower()):
            thread = m.group(1)
            break
    names = set()
    for line in lines:
        m = re.match(r"^([0-9a-f]+):trace:loaddll:\S+ Loaded L\"([^\"]+)\"", line)
        if m and m.group(1) == thread:
            names.add(m.group(2).lower().rsplit("\\", 1)[-1])
    return thread, names


@unittest.skipUnless(fs.WINDOWS, "the Windows build under wine")
class WindowDlls(unittest.TestCase):
    def setUp(self):
        self.dir = fs.tempdir(self)

    def traced(self, name, *args, extra_env=None, stdin=subprocess.DEVNULL, input=None):
        env = dict(extra_env or {}, WINEDEBUG="+loaddll")
        r = subprocess.run(fs.command(name, *args), input=input,
                           stdin=None if input is not None else stdin, stdout=subprocess.PIPE,
                           stderr=subprocess.PIPE, timeout=120, env=fs.env(env), cwd=self.dir)
        thread, dlls = loaded_dlls(r.stderr, name + ".exe")
        self.assertIsNotNone(thread, "no trace of %s.exe loading: %s" % (name, r.stderr[-2000:]))
        self.assertIn("kernel32.dll", dlls)
        return r, dlls

    def test_no_window_loads_no_window_dlls(self):
        cases = [
            ("fontsheet-font", ["--size", "16", DEJAVU, "sheet.bmp"], {}, None, b"wrote "),
            ("window_probe", [], {"REZAV": "null"}, b"quit\n", b"open 0 Null 800 600"),
        ]
        for name, args, env, stdin_text, want in cases:
            with self.subTest(program=name):
                r, dlls = self.traced(name, *args, extra_env=env, input=stdin_text)
                self.assertEqual(r.returncode, 0, r.stderr[-2000:])
                self.assertIn(want, r.stdout)
                self.assertEqual(dlls & WINDOW_DLLS, set(), sorted(dlls))

    @unittest.skipUnless(fs.have_display(), "needs a display")
    def test_window_loads_them(self):
        # The control: GDI needs both DLLs and nothing else.
        r, dlls = self.traced("window_probe", extra_env={"REZAV": "gdi"}, input=b"quit\n")
        self.assertIn(b"open 0 GDI 800 600", r.stdout, r.stderr[-2000:])
        self.assertEqual(dlls & WINDOW_DLLS, WINDOW_DLLS, sorted(dlls))


if __name__ == "__main__":
    fs.main()
