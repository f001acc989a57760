"""The graphics window end to end: the window shows the framebuffer pixel for
pixel and carries the program's name, keys typed into it reach the key queue
and end a wait, the close box enters the close key, REZAV chooses the driver,
and the window goes with the program. Also prints measurements (idle processor
time, key-to-wake delay, full-frame present time); they are not pass/fail."""

import os
import queue
import subprocess
import threading
import time
import unittest

import fsharness

TITLE = "window_probe"
DRIVER = "GDI" if fsharness.WINDOWS else "X11"
WIDTH, HEIGHT = 800, 600
KEY_CLOSE = 0x6BFF


def ext(code):
    return (code << 8) | 0xFF


class Probe:
    """The probe program with its line protocol on standard input and output."""

    def __init__(self, test, rezav=None, args=(), extra_env=None):
        env = fsharness.env(extra_env)
        env.pop("REZAV", None)
        if rezav is not None:
            env["REZAV"] = rezav
        self.proc = subprocess.Popen(fsharness.command(TITLE, *args), stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                                     env=env, cwd=fsharness.tempdir(test))
        self.lines = queue.Queue()
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()
        test.addCleanup(self.kill)

    def _read(self):
        for raw in self.proc.stdout:
            self.lines.put((time.monotonic(), raw.decode("latin-1").strip()))
        self.lines.put((time.monotonic(), None))

    def send(self, command):
        self.proc.stdin.write((command + "\n").encode())
        self.proc.stdin.flush()

    def expect(self, timeout=30.0):
        """The next answer line and when it arrived; None at the end of output or on timeout."""
        try:
            return self.lines.get(timeout=timeout)
        except queue.Empty:
            return (time.monotonic(), None)

    def ask(self, command, timeout=30.0):
        self.send(command)
        return self.expect(timeout)[1]

    def keys(self):
        line = self.ask("keys")
        assert line is not None and line.startswith("keys"), line
        return [int(v) for v in line.split()[1:]]

    def quit(self, timeout=30):
        self.send("quit")
        return self.proc.wait(timeout=timeout)

    def kill(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        self.proc.stdin.close()
        self.reader.join(5)
        self.proc.stdout.close()


def window_exists(window_id):
    return not fsharness.window_gone(window_id)


def wait_until(predicate, timeout):
    deadline = time.time() + timeout
    while time.time() < deadline:
        if predicate():
            return True
        time.sleep(0.1)
    return predicate()


def xdotool(*args):
    subprocess.run(["xdotool"] + list(args), env=fsharness.env(), check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


class WindowTest(unittest.TestCase):
    """The platform's plain driver (GDI or X11); the subclasses at the end run
    the window's main checks with every other driver of the platform."""
    DRIVER = DRIVER
    REZAV = "gdi" if fsharness.WINDOWS else None  # Direct2D comes first on Windows
    FLAGS = 0
    EVERY_CHECK = True  # False: only the checks that differ between drivers

    def only_once(self):
        if not self.EVERY_CHECK:
            self.skipTest("the same for every driver: run with " + WindowTest.DRIVER)

    def setUp(self):
        if not fsharness.have_display():
            self.skipTest("no display")
        try:
            fsharness.program(TITLE)
        except FileNotFoundError:
            self.skipTest("probe not built")

    def open_probe(self, rezav="default", driver=None):
        probe = Probe(self, self.REZAV if rezav == "default" else rezav, args=[str(self.FLAGS)])
        driver = driver or self.DRIVER
        line = probe.expect(60)[1]
        self.assertEqual(line, "open 0 %s %d %d" % (driver, WIDTH, HEIGHT))
        self.assertEqual(probe.expect()[1], "ready")
        return probe

    def open_window(self):
        probe = self.open_probe()
        wid = fsharness.find_window(TITLE)
        self.assertIsNotNone(wid, "no window titled " + TITLE)
        return probe, wid

    def focus(self, wid):
        subprocess.run(["xdotool", "windowfocus", "--sync", wid], env=fsharness.env(),
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=10)
        time.sleep(0.2)

    def wait_for_key(self, probe, wid, key, timeout=5.0):
        """Starts a wait, types `key`; the delay until the probe woke, or None."""
        probe.send("wait")
        time.sleep(0.3)  # let the wait begin
        start = time.monotonic()
        xdotool("key", key)
        when, line = probe.expect(timeout)
        if line != "woke":
            return None
        return when - start

    # -- what the window shows --------------------------------------------

    def compare_with_framebuffer(self, probe, wid, tmp, name):
        from PIL import Image, ImageChops
        dump = os.path.join(tmp, name + ".raw")
        self.assertEqual(probe.ask("dump " + (dump if not fsharness.WINDOWS else "Z:" + dump.replace("/", "\\"))),
                         "dumped")
        with open(dump, "rb") as f:
            data = f.read()
        self.assertEqual(len(data), WIDTH * HEIGHT * 4)
        want = Image.frombytes("RGBA", (WIDTH, HEIGHT), data, "raw", "BGRA").convert("RGB")
        shot = os.path.join(tmp, name + ".png")
        # The window may still be mapping or presenting: look again for a while.
        deadline = time.time() + 10
        differing = None
        while True:
            fsharness.capture(wid, shot)
            got = Image.open(shot).convert("RGB")
            if got.size[0] >= WIDTH and got.size[1] >= HEIGHT:
                got = got.crop((0, 0, WIDTH, HEIGHT))
                diff = ImageChops.difference(got, want)
                if diff.getbbox() is None:
                    return
                differing = sum(1 for p in diff.getdata() if p != (0, 0, 0))
            if time.time() > deadline:
                break
            time.sleep(0.3)
        self.fail("window differs from the framebuffer (%s pixels, capture size %s)"
                  % (differing, got.size))

    def test_window_shows_the_framebuffer_and_goes_with_the_program(self):
        tmp = fsharness.tempdir(self)
        probe, wid = self.open_window()
        r = subprocess.run(["xdotool", "getwindowname", wid], stdout=subprocess.PIPE,
                           env=fsharness.env())
        self.assertEqual(r.stdout.decode().strip(), TITLE)
        self.compare_with_framebuffer(probe, wid, tmp, "pattern")
        # Only the changed band is presented; the rest must still be right.
        self.assertEqual(probe.ask("band 100 199 ff3366cc"), "band")
        self.assertEqual(probe.ask("band 599 599 ff00ff00"), "band")
        self.compare_with_framebuffer(probe, wid, tmp, "band")
        self.assertEqual(probe.quit(), 0)
        self.assertTrue(wait_until(lambda: fsharness.window_gone(wid), 10),
                        "window still there after the program ended")

    # -- keys ---------------------------------------------------------------

    def test_keys_end_the_wait_and_stay_in_the_queue(self):
        probe, wid = self.open_window()
        self.focus(wid)
        delays = []
        for _ in range(5):
            d = self.wait_for_key(probe, wid, "a")
            self.assertIsNotNone(d, "lower-case a did not end the wait")
            delays.append(d)
            self.assertEqual(probe.keys(), [97])
        cases = [("Right", ext(0x4D)), ("F11", ext(0x85)), ("ctrl+Right", ext(0x74)),
                 ("KP_Enter", 13)]
        for key, code in cases:
            d = self.wait_for_key(probe, wid, key)
            self.assertIsNotNone(d, key + " did not end the wait")
            self.assertEqual(probe.keys(), [code], key)
        delays.sort()
        print("key press to end of wait: min %.1f ms, median %.1f ms, max %.1f ms "
              "(target within 65 ms; includes xdotool)"
              % (delays[0] * 1000, delays[len(delays) // 2] * 1000, delays[-1] * 1000))
        self.assertEqual(probe.quit(), 0)

    def test_shift_f10_and_alt_f4_do_not_end_the_wait(self):
        self.only_once()
        probe, wid = self.open_window()
        self.focus(wid)
        probe.send("wait")
        time.sleep(0.3)
        xdotool("key", "shift")
        xdotool("key", "F10")
        xdotool("key", "shift")
        xdotool("key", "alt+F4")
        self.assertIsNone(probe.expect(1.0)[1], "the wait ended")
        self.assertTrue(window_exists(wid), "Alt+F4 closed the window")
        xdotool("key", "a")
        self.assertEqual(probe.expect(5)[1], "woke")
        self.assertEqual(probe.keys(), [97])
        self.assertEqual(probe.quit(), 0)

    def test_twenty_keys_keep_the_last_fifteen(self):
        self.only_once()
        probe, wid = self.open_window()
        self.focus(wid)
        letters = "abcdefghijklmnopqrst"
        xdotool("key", "--delay", "30", *letters)
        time.sleep(1.5)
        self.assertEqual(probe.keys(), [ord(c) for c in letters[5:]])
        self.assertEqual(probe.quit(), 0)

    @unittest.skipUnless(fsharness.WINDOWS, "the close box is sent with wine's taskkill")
    def test_close_box_enters_the_close_key_and_keeps_the_window(self):
        probe, wid = self.open_window()
        probe.send("wait")
        time.sleep(0.3)
        subprocess.run(["wine", "taskkill", "/im", TITLE + ".exe"], env=fsharness.env(),
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=60)
        self.assertEqual(probe.expect(10)[1], "woke")
        self.assertIn(KEY_CLOSE, probe.keys())
        time.sleep(0.5)
        self.assertTrue(window_exists(wid), "the close box destroyed the window")
        self.assertEqual(probe.quit(), 0)
        self.assertTrue(wait_until(lambda: fsharness.window_gone(wid), 10))

    # -- driver choice --------------------------------------------------------

    def test_rezav_chooses_the_driver(self):
        self.only_once()
        first = "Direct2D" if fsharness.WINDOWS else DRIVER
        for rezav, driver, window in [(DRIVER.lower(), DRIVER, True), ("NuLL", "Null", False),
                                      ("no-such-driver", first, True)]:
            with self.subTest(rezav=rezav):
                probe = self.open_probe(rezav, driver)
                wid = fsharness.find_window(TITLE, timeout=10 if window else 3)
                self.assertEqual(wid is not None, window)
                self.assertEqual(probe.quit(), 0)
                if wid:
                    self.assertTrue(wait_until(lambda: fsharness.window_gone(wid), 10))

    # -- measurements -----------------------------------------------------------

    def test_measurements(self):
        probe, wid = self.open_window()
        time.sleep(1.0)

        def proc_cpu():
            try:
                with open("/proc/%d/stat" % probe.proc.pid) as f:
                    fields = f.read().rsplit(")", 1)[1].split()
                return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")
            except OSError:
                return None

        c0 = float(probe.ask("cpu").split()[1])
        p0 = proc_cpu()
        t0 = time.monotonic()
        time.sleep(5)
        c1 = float(probe.ask("cpu").split()[1])
        p1 = proc_cpu()
        span = time.monotonic() - t0
        msg = "idle open screen over %.1f s: %.2f %% of one core by the process's own count" % (
            span, (c1 - c0) / 10.0 / span)
        if p0 is not None and p1 is not None:
            msg += ", %.2f %% from /proc" % ((p1 - p0) * 100.0 / span)
        print(msg + " (target under 1 %)")
        line = probe.ask("present 30")
        parts = line.split()
        self.assertEqual(parts[0], "present")
        print("full 800x600 frame from marking to presented: min %.2f ms, median %.2f ms "
              "(includes up to one 10 ms period)" % (int(parts[1]) / 1000, int(parts[2]) / 1000))
        self.assertEqual(probe.quit(), 0)


if fsharness.WINDOWS:
    class Direct2DWindowTest(WindowTest):
        DRIVER, REZAV, EVERY_CHECK = "Direct2D", "direct2d", False

    class DirectXWindowTest(WindowTest):
        DRIVER, REZAV, EVERY_CHECK = "DirectX", "directx", False

    class OpenGLWindowTest(WindowTest):
        DRIVER, REZAV, FLAGS, EVERY_CHECK = "OpenGL", None, 0x02, False


if __name__ == "__main__":
    fsharness.main()
