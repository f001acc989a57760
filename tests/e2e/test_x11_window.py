"""X11 window keys the shared window test does not type: a Latin-1 letter that
X delivers through a temporary keysym mapping (e acute, code page 437 byte 130),
keys held with Alt (nothing at all, Alt+F4 included), and the Delete key, to
which X gives the character 127 but which must enter its extended code."""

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


# Only this file's own cases, not the shared ones it inherits.
for name in list(vars(test_window.WindowTest)):
    if name.startswith("test_") and name not in vars(X11KeysTest):
        setattr(X11KeysTest, name, None)

if __name__ == "__main__":
    fsharness.main()
