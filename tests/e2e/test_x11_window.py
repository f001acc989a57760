"""X11 window keys the shared window test does not type: a Latin-1 letter that
X delivers through a temporary keysym mapping (e acute, code page 437 byte 130),
keys held with Alt (nothing at all, Alt+F4 included), and the Delete key, to
which X gives the character 127 but which must enter its extended code.

And the window lost while a program waits for its key: destroyed by another
client (xdotool windowclose) or its connection killed (xdotool windowkill).
Both programs end within a second with exit code 0 and nothing on standard
error."""

import os
import shutil
import subprocess
import time
import unittest

import fsharness
import test_window

WIDE = test_window.ext


@unittest.skipIf(fsharness.WINDOWS, "X11 driver only")
class X11KeysTest(test_window.WindowTest):
    def test_typed_keys_enter_their_pc_codes(self):
        probe, wid = self.open_window()
        self.focus(wid)
        for key, codes in [("eacute", [130]), ("udiaeresis", [129]), ("Delete", [WIDE(0x53)]),
                           ("shift+Tab", [WIDE(0x0F), 9]), ("ctrl+a", [1])]:
            self.assertIsNotNone(self.wait_for_key(probe, wid, key), key + " did not end the wait")
            time.sleep(0.2)  # a second code of the same press
            self.assertEqual(probe.keys(), codes, key)
        self.assertEqual(probe.quit(), 0)

    def test_keys_held_with_alt_enter_nothing(self):
        probe, wid = self.open_window()
        self.focus(wid)
        probe.send("wait")
        time.sleep(0.3)
        for key in ("alt+x", "alt+F4", "alt+Right", "alt+F1"):
            test_window.xdotool("key", key)
        self.assertIsNone(probe.expect(1.0)[1], "the wait ended")
        self.assertFalse(fsharness.window_gone(wid), "alt+F4 closed the window")
        test_window.xdotool("key", "b")
        self.assertEqual(probe.expect(5)[1], "woke")
        self.assertEqual(probe.keys(), [98])
        self.assertEqual(probe.quit(), 0)


@unittest.skipIf(fsharness.WINDOWS, "X11 driver only")
class LostWindowTest(unittest.TestCase):
    def setUp(self):
        if not fsharness.have_display():
            self.skipTest("no display")

    def start_waiting(self, name, args, cwd):
        p = fsharness.start(name, *args, extra_env={"REZAV": "x11"}, cwd=cwd)
        self.addCleanup(lambda: p.poll() is None and p.kill())
        wid = fsharness.find_window(name)
        self.assertIsNotNone(wid, "no %s window" % name)
        time.sleep(0.5)  # past its drawing, into the wait for a key
        self.assertIsNone(p.poll(), "%s ended by itself" % name)
        return p, wid

    def test_programs_end_when_their_window_goes(self):
        tmp = fsharness.tempdir(self)
        strip = os.path.join(fsharness.SOURCE_DIR, "samples", "glyphs-16x32.bmp")
        shutil.copy(strip, os.path.join(tmp, "strip.bmp"))
        runs = [("fontsheet-make", ["strip.bmp", "sheet.bmp"]), ("fontsheet-view", ["sheet.bmp"])]
        for how in ("windowclose", "windowkill"):
            for name, args in runs:
                with self.subTest(program=name, how=how):
                    p, wid = self.start_waiting(name, args, tmp)
                    start = time.monotonic()
                    test_window.xdotool(how, wid)
                    try:
                        out, err = p.communicate(timeout=5)
                    except subprocess.TimeoutExpired:
                        p.kill()
                        self.fail("%s still runs after %s" % (name, how))
                    took = time.monotonic() - start
                    self.assertEqual(p.returncode, 0, err[-2000:])
                    self.assertLess(took, 1.0, "took %.2f s to end" % took)
                    self.assertEqual(err, b"")
                    self.assertTrue(fsharness.window_gone(wid))


# Only this file's own cases, not the shared ones it inherits.
for name in list(vars(test_window.WindowTest)):
    if name.startswith("test_") and name not in vars(X11KeysTest):
        setattr(X11KeysTest, name, None)

if __name__ == "__main__":
    fsharness.main()
