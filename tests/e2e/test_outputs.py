"""How fontsheet-font, -show, -export and -info write, end to end, through
each program once: devices, FIFOs, links and "-" (standard output and input),
directories, outputs that are the input, several outputs of one run, signals,
permission bits, messages, and write errors on standard output. File names
with non-ASCII and CJK characters on both builds (the Windows build under
wine: its command line, files and messages through the wide API).

Devices are a private node of the null or full device made in the test's own
folder (a broken writer would replace that node, not /dev/full); a full disk
is a small tmpfs in a private mount namespace."""

import os
import shutil
import signal
import stat
import subprocess
import sys
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import fsharness as fs  # noqa: E402
import sheets  # noqa: E402

SLOW = 3 if fs.SANITIZED or fs.WINDOWS else 1
WIDTHS = [(c * 5) % 7 + 2 for c in range(32, 128)]
SHEET = sheets.Sheet(32, 127, WIDTHS, 8)


def psf1(seed=3):
    """A PSF1 console font: 256 glyphs of 8 x 8."""
    glyphs = bytes(((g * 37 + row * seed) * 73) & 0xFF for g in range(256) for row in range(8))
    return bytes([0x36, 0x04, 0, 8]) + glyphs


def slurp(path):
    with open(path, "rb") as f:
        return f.read()


def default_signals():
    """In the child: the signals as a terminal would deliver them (a test run
    started in the background has SIGINT ignored, which a program keeps)."""
    for number in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
        signal.signal(number, signal.SIG_DFL)


def posix_root():
    return not fs.WINDOWS and hasattr(os, "geteuid") and os.geteuid() == 0


# Each program with one output: (name, arguments for an output OUT from the
# input IN, the input's file name). "info" has no output file.
def font_args(out, src):
    return ["fontsheet-font", src, out]


def show_args(out, src):
    return ["fontsheet-show", "--png", out, src, "Hi", "there"]


def export_args(out, src):
    return ["fontsheet-export", "--png", "page.png", src, out]


PROGRAMS = [("font", font_args, "font.psf"), ("show", show_args, "sheet.bmp"),
            ("export", export_args, "sheet.bmp")]


class Outputs(unittest.TestCase):
    def setUp(self):
        self.dir = fs.tempdir(self)
        with open(self.path("font.psf"), "wb") as f:
            f.write(psf1())
        SHEET.write(self.path("sheet.bmp"))

    def path(self, *names):
        return os.path.join(self.dir, *names)

    def run_args(self, args, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, extra_env=None):
        return subprocess.run(fs.command(*args), stdin=stdin, stdout=stdout, stderr=subprocess.PIPE,
                              timeout=60 * SLOW, env=fs.env(extra_env), cwd=self.dir)

    def read(self, name):
        return slurp(self.path(name))

    def leftovers(self, folder=None):
        folder = folder or self.dir
        return [n for n in os.listdir(folder) if ".partial-" in n]

    def reference(self, make, src):
        """What the program writes to a plain new file."""
        r = self.run_args(make("plain.out.bmp", src))
        self.assertEqual(r.returncode, 0, r.stderr)
        data = self.read("plain.out.bmp")
        os.remove(self.path("plain.out.bmp"))
        return data

    def test_devices_fifos_links_and_standard_output(self):
        if fs.WINDOWS:
            self.skipTest("devices, FIFOs and links of the POSIX build")
        for program, make, src in PROGRAMS:
            want = self.reference(make, src)
            with self.subTest(program=program, output="device"):
                if not posix_root():
                    self.skipTest("making a device node needs root")
                node = self.path("full.bmp")
                os.mknod(node, 0o666 | stat.S_IFCHR, os.makedev(1, 7))
                r = self.run_args(make("full.bmp", src))
                self.assertEqual(r.returncode, 1, r.stderr)
                self.assertIn(b"'full.bmp': No space left on device", r.stderr)
                self.assertTrue(stat.S_ISCHR(os.stat(node).st_mode), "the device stays a device")
                os.remove(node)
            with self.subTest(program=program, output="FIFO"):
                fifo = self.path("fifo.bmp")
                os.mkfifo(fifo)
                got = []
                reader = threading.Thread(target=lambda: got.append(slurp(fifo)))
                reader.start()
                r = self.run_args(make("fifo.bmp", src))
                reader.join(30)
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assertEqual(got, [want], "the FIFO's reader gets the file")
                self.assertTrue(stat.S_ISFIFO(os.lstat(fifo).st_mode))
                os.remove(fifo)
            with self.subTest(program=program, output="link"):
                with open(self.path("target.bmp"), "wb") as f:
                    f.write(b"old")
                os.symlink("target.bmp", self.path("link.bmp"))
                r = self.run_args(make("link.bmp", src))
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assertTrue(os.path.islink(self.path("link.bmp")), "the link stays")
                self.assertEqual(self.read("target.bmp"), want, "written through the link")
                os.remove(self.path("link.bmp"))
                os.remove(self.path("target.bmp"))
            # /dev/stdout is a link that only the system can follow (the export
            # would name its page relative to /dev).
            for name in ("-", "/dev/stdout") if program != "export" else ("-",):
                with self.subTest(program=program, output=name):
                    r = self.run_args(make(name, src))
                    self.assertEqual(r.returncode, 0, r.stderr)
                    self.assertEqual(r.stdout, want)
            self.assertEqual(self.leftovers(), [])

    def test_standard_input(self):
        tmp = self.path("tmp")
        os.mkdir(tmp)
        info = ("info", lambda out, src: ["fontsheet-info", src], "sheet.bmp")
        for program, make, src in PROGRAMS + [info]:
            with self.subTest(program=program):
                by_name = self.run_args(make("a.bmp", src))
                with open(self.path(src), "rb") as f:
                    from_stdin = self.run_args(make("b.bmp", "-"), stdin=f, extra_env={"TMPDIR": tmp})
                self.assertEqual(by_name.returncode, 0, by_name.stderr)
                self.assertEqual(from_stdin.returncode, 0, from_stdin.stderr)
                if program == "info":
                    self.assertEqual(from_stdin.stdout.replace(b"file:         -", b"file:         sheet.bmp"),
                                     by_name.stdout)
                elif program == "export":  # the face is the sheet's name
                    self.assertEqual(self.read("b.bmp").replace(b'face="-"', b'face="sheet"'),
                                     self.read("a.bmp"))
                else:
                    self.assertEqual(self.read("b.bmp"), self.read("a.bmp"))
                if not fs.WINDOWS:  # there the copy lies in the system's temporary folder
                    self.assertEqual(os.listdir(tmp), [], "the copy of standard input is removed")
        # A message names standard input as "-", not the copy.
        with open(self.path("bad.bmp"), "wb") as f:
            f.write(b"BM")
        with open(self.path("bad.bmp"), "rb") as f:
            r = self.run_args(["fontsheet-info", "-"], stdin=f)
        self.assertEqual(r.returncode, 1)
        self.assertIn(b"fontsheet-info: '-' is not a BMP file", r.stderr)

    def test_directory_is_refused(self):
        for program, make, src in PROGRAMS:
            with self.subTest(program=program):
                os.mkdir(self.path("adir.bmp"))
                r = self.run_args(make("adir.bmp", src))
                self.assertEqual(r.returncode, 1, r.stderr)
                self.assertIn(b"'adir.bmp' is a directory", r.stderr)
                self.assertTrue(os.path.isdir(self.path("adir.bmp")))
                self.assertEqual(os.listdir(self.path("adir.bmp")), [])
                os.rmdir(self.path("adir.bmp"))
                self.assertEqual(self.leftovers(), [])

    def test_output_that_is_the_input_is_refused(self):
        # A PSF named .bmp, so that fontsheet-font takes it as its output too.
        shutil.copy(self.path("font.psf"), self.path("f.bmp"))
        programs = [("font", font_args, "f.bmp"), ("show", lambda o, s: ["fontsheet-show", "--bmp", o, s, "x"],
                                                   "sheet.bmp"),
                    ("export", lambda o, s: ["fontsheet-export", s, o], "sheet.bmp"),
                    ("export page", lambda o, s: ["fontsheet-export", "--png", o, s, "o.fnt"], "sheet.bmp")]
        for program, make, src in programs:
            before = self.read(src)
            spellings = [src, "./" + src, os.path.join("..", os.path.basename(self.dir), src)]
            if not fs.WINDOWS:
                os.link(self.path(src), self.path("hard.bmp"))
                os.symlink(src, self.path("soft.bmp"))
                spellings += ["hard.bmp", "soft.bmp"]
            else:
                spellings.append(src.upper())
            for out in spellings:
                with self.subTest(program=program, output=out):
                    r = self.run_args(make(out, src))
                    self.assertEqual(r.returncode, 1, r.stderr)
                    self.assertIn(b"not overwritten", r.stderr)
                    self.assertEqual(self.read(src), before)
            for extra in ("hard.bmp", "soft.bmp"):
                if os.path.lexists(self.path(extra)):
                    os.remove(self.path(extra))
            self.assertEqual(sorted(os.listdir(self.dir)), ["f.bmp", "font.psf", "sheet.bmp"])

    def test_several_outputs_appear_together_or_not_at_all(self):
        with open(self.path("ok.png"), "wb") as f:
            f.write(b"old")
        cases = [
            ["fontsheet-show", "--png", "ok.png", "--bmp", os.path.join("no", "dir", "x.bmp"), "sheet.bmp", "hi"],
            ["fontsheet-show", "--png", "new.bmp", "--bmp", os.path.join("ok.png", "x.bmp"), "sheet.bmp", "hi"],
            ["fontsheet-export", "--png", "ok.png", "sheet.bmp", os.path.join("no", "o.fnt")],
        ]
        if posix_root():
            os.mknod(self.path("full"), 0o666 | stat.S_IFCHR, os.makedev(1, 7))
            # The device takes its bytes last of all and fails: no file appears either.
            cases += [["fontsheet-show", "--png", "ok.png", "--bmp", "full", "sheet.bmp", "hi"],
                      ["fontsheet-export", "--png", "ok.png", "sheet.bmp", "full"]]
        for args in cases:
            with self.subTest(args=args):
                r = self.run_args(args)
                self.assertEqual(r.returncode, 1, r.stderr)
                self.assertEqual(self.read("ok.png"), b"old")
                self.assertFalse(os.path.exists(self.path("new.bmp")))
                self.assertFalse(os.path.exists(self.path("o.png")))
                self.assertEqual(self.leftovers(), [])

    def test_signals_remove_the_temporaries(self):
        if fs.WINDOWS:
            self.skipTest("POSIX signals")
        tmp = self.path("tmp")
        os.mkdir(tmp)
        fifo = self.path("fifo.bmp")
        os.mkfifo(fifo)
        # The FIFO has no reader: the run waits in its open with every output
        # complete, its temporaries in place (the file's beside it, the FIFO's in TMPDIR).
        runs = [("font", ["fontsheet-font", "font.psf", "fifo.bmp"]),
                ("show", ["fontsheet-show", "--bmp", "out.bmp", "--png", "fifo.bmp", "sheet.bmp", "hi"]),
                ("export", ["fontsheet-export", "--png", "page.png", "sheet.bmp", "fifo.bmp"])]
        for program, args in runs:
            for number in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
                with self.subTest(program=program, signal=number):
                    p = subprocess.Popen(fs.command(*args), stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                         stderr=subprocess.PIPE, env=fs.env({"TMPDIR": tmp}), cwd=self.dir,
                                         preexec_fn=default_signals)
                    deadline = time.time() + 30 * SLOW
                    while not os.listdir(tmp) and time.time() < deadline and p.poll() is None:
                        time.sleep(0.02)
                    self.assertTrue(os.listdir(tmp), "the run made its temporary")
                    time.sleep(0.2)
                    p.send_signal(number)
                    _, err = p.communicate(timeout=30)
                    self.assertEqual(p.returncode, -number, err)
                    self.assertEqual(os.listdir(tmp), [])
                    self.assertEqual(self.leftovers(), [])
                    self.assertFalse(os.path.exists(self.path("out.bmp")))
                    self.assertTrue(stat.S_ISFIFO(os.lstat(fifo).st_mode))

    def test_permission_bits_are_kept(self):
        if fs.WINDOWS:
            self.skipTest("POSIX permission bits")
        for program, make, src in PROGRAMS:
            for mode in (0o600, 0o640, 0o755):
                with self.subTest(program=program, mode=oct(mode)):
                    with open(self.path("out.bmp"), "wb") as f:
                        f.write(b"old")
                    os.chmod(self.path("out.bmp"), mode)
                    r = self.run_args(make("out.bmp", src))
                    self.assertEqual(r.returncode, 0, r.stderr)
                    self.assertNotEqual(self.read("out.bmp"), b"old")
                    self.assertEqual(stat.S_IMODE(os.stat(self.path("out.bmp")).st_mode), mode)
                    os.remove(self.path("out.bmp"))
            with self.subTest(program=program, mode="new file"):
                r = self.run_args(make("new.bmp", src))
                self.assertEqual(r.returncode, 0, r.stderr)
                umask = os.umask(0)
                os.umask(umask)
                self.assertEqual(stat.S_IMODE(os.stat(self.path("new.bmp")).st_mode), 0o666 & ~umask)
                os.remove(self.path("new.bmp"))

    def test_messages_name_the_file_and_the_reason(self):
        missing = os.path.join(self.dir, "nonexist", "dir", "x.bmp")
        reason = b"Path not found" if fs.WINDOWS else b"No such file or directory"
        for program, make, src in PROGRAMS:
            with self.subTest(program=program):
                r = self.run_args(make(missing, src))
                self.assertEqual(r.returncode, 1, r.stderr)
                line = b"fontsheet-%s: '%s': %s" % (program.encode(), missing.encode(), reason)
                self.assertEqual(r.stderr.splitlines(), [line])
        r = self.run_args(["fontsheet-info", "missing.bmp"])
        self.assertEqual(r.returncode, 1)
        self.assertIn(b"cannot open 'missing.bmp': No such file or directory", r.stderr)

    def test_write_errors_on_standard_output(self):
        if not posix_root():
            self.skipTest("a device node of the full device needs root and the POSIX build")
        node = self.path("full")
        os.mknod(node, 0o666 | stat.S_IFCHR, os.makedev(1, 7))
        cases = [
            (["fontsheet-info", "sheet.bmp"], b"write error: No space left on device"),
            (["fontsheet-info", "--json", "sheet.bmp"], b"write error: No space left on device"),
            (["fontsheet-font", "font.psf", "o.bmp"], b"write error: No space left on device"),
            (["fontsheet-show", "--png", "-", "sheet.bmp", "hi"], b"'-': No space left on device"),
            (["fontsheet-export", "--png", "p.png", "sheet.bmp", "-"], b"'-': No space left on device"),
            (["fontsheet-export", "--help"], b"write error: No space left on device"),
        ]
        for args, message in cases:
            with self.subTest(args=args):
                with open(node, "wb") as out:
                    r = self.run_args(args, stdout=out)
                self.assertEqual(r.returncode, 1, r.stderr)
                self.assertIn(message, r.stderr)
        self.assertFalse(os.path.exists(self.path("p.png")), "nothing appears when the descriptor fails")


def in_full_tmpfs(args, folder, stdout_name=None, prefix=None):
    """Runs args in a private mount namespace where `folder` is a full tmpfs
    (64 KiB, filled up), standard output into stdout_name there when given.
    Returns the run, its standard output being what is left in the folder
    besides the filling. The Windows build gets a wineserver of its own there,
    on a copy of the prefix (a server outside would open its files in the
    other namespace)."""
    redirect = ' > "$0/%s"' % stdout_name if stdout_name else ""
    script = ('mount -t tmpfs -o size=64k tmpfs "$0" && { head -c 65536 /dev/zero > "$0/fill"; } 2>/dev/null; '
              '"$@"%s; rc=$?; WINESERVER_STOP ls -A "$0" | grep -v "^fill$"; exit $rc' % redirect)
    env = fs.env()
    if prefix:
        env["WINEPREFIX"] = prefix
    script = script.replace("WINESERVER_STOP", "wineserver -k 2>/dev/null;" if fs.WINDOWS else "")
    return subprocess.run(["unshare", "-m", "--propagation", "private", "sh", "-c", script, folder] + args,
                          stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          timeout=120 * SLOW, env=env)


class FullDisk(unittest.TestCase):
    def test_outputs_on_a_full_disk(self):
        if shutil.which("unshare") is None or not (hasattr(os, "geteuid") and os.geteuid() == 0):
            self.skipTest("needs unshare and root for a private tmpfs")
        d = fs.tempdir(self)
        sheet = SHEET.write(os.path.join(d, "sheet.bmp"))
        full = os.path.join(d, "full")
        os.mkdir(full)
        # A PNG under 4 KiB stays in the C library's buffer until the file is
        # closed: the failure shows only at the flush. Standard output into a
        # file there fails the same way.
        cases = [
            (fs.command("fontsheet-show", "--png", os.path.join(full, "x.png"), sheet, "hi"), None, b"x.png'"),
            (fs.command("fontsheet-info", "--json", sheet), "info.json", b"write error"),
        ]
        prefix = None
        if fs.WINDOWS:
            prefix = os.path.join(d, "prefix")
            shutil.copytree(fs.env().get("WINEPREFIX", os.path.expanduser("~/.wine")), prefix, symlinks=True)
        for args, stdout_name, message in cases:
            with self.subTest(args=args):
                r = in_full_tmpfs(args, full, stdout_name, prefix)
                self.assertEqual(r.returncode, 1, r.stderr)
                self.assertIn(message, r.stderr)
                left = r.stdout.split()
                self.assertEqual(left, [stdout_name.encode()] if stdout_name else [], "nothing else left")


class Names(unittest.TestCase):
    """Every name the system allows, on both builds."""

    def setUp(self):
        self.dir = fs.tempdir(self)

    def path(self, *names):
        return os.path.join(self.dir, *names)

    def run_here(self, *args):
        return fs.run(*args, timeout=60 * SLOW, cwd=self.dir)

    def test_non_ascii_and_cjk_names_in_every_program(self):
        SHEET.write(self.path("字体 ä.bmp"))
        os.mkdir(self.path("ä"))
        os.mkdir(self.path("fonts"))
        with open(self.path("fonts", "Déjà Vu.psf"), "wb") as f:
            f.write(psf1())
        with open(self.path("O.png"), "wb") as f:
            f.write(b"keep")  # what the ANSI name of "Ω.png" would be
        # fontsheet-show into a folder with a non-ASCII name, and to a name outside the ANSI code page.
        for out in (os.path.join("ä", "out.png"), "Ω.png", "出力.png"):
            with self.subTest(output=out):
                r = self.run_here("fontsheet-show", "--png", out, "字体 ä.bmp", "hi")
                self.assertEqual(r.returncode, 0, r.stderr)
                with open(self.path(out), "rb") as f:
                    self.assertEqual(f.read(8), b"\x89PNG\r\n\x1a\n")
        self.assertEqual(slurp(self.path("O.png")), b"keep")
        # fontsheet-info reads the CJK name and prints it as UTF-8.
        r = self.run_here("fontsheet-info", "--json", "字体 ä.bmp")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn('"file":"字体 ä.bmp"'.encode(), r.stdout)
        # fontsheet-export derives the page's name and the face from the names.
        r = self.run_here("fontsheet-export", "字体 ä.bmp", "Blatt ä.fnt")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertTrue(os.path.exists(self.path("Blatt ä.png")), os.listdir(self.dir))
        text = slurp(self.path("Blatt ä.fnt"))
        self.assertIn('file="Blatt ä.png"'.encode(), text)
        self.assertIn('face="字体 ä"'.encode(), text)
        # fontsheet-font names the sheet after the font, into a non-ASCII folder,
        # with a wildcard expanded by the program on Windows.
        pattern = os.path.join("fonts", "*.psf") if fs.WINDOWS else os.path.join("fonts", "Déjà Vu.psf")
        r = self.run_here("fontsheet-font", "--out-dir", "ä", pattern)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertTrue(os.path.exists(self.path("ä", "Déjà Vu.bmp")), os.listdir(self.path("ä")))
        # Messages name the file as it was typed.
        r = self.run_here("fontsheet-show", "--bmp", "字体 ä.bmp", "字体 ä.bmp", "x")
        self.assertEqual(r.returncode, 1)
        self.assertIn("'字体 ä.bmp' is also the input".encode(), r.stderr)
        self.assertEqual([n for n in os.listdir(self.dir) if ".partial-" in n], [])

    def test_the_maker_with_non_ascii_names(self):
        if not fs.have_display() and fs.WINDOWS:
            self.skipTest("wine needs a display for the maker's window")
        # The same sheet as for ASCII names, byte for byte.
        strip = sheets.Sheet(32, 127, [3] * 96, 5)
        strip_bmp = strip.bmp()
        results = {}
        for src, out in (("in.bmp", "out.bmp"), ("字体 ä.bmp", "Ω 出力.bmp")):
            with open(self.path(src), "wb") as f:
                f.write(strip_bmp)
            extra = {} if fs.have_display() else {"REZAV": "null"}
            p = fs.start("fontsheet-make", src, out, extra_env=extra, cwd=self.dir)
            self.addCleanup(lambda p=p: p.poll() is None and p.kill())
            # The sheet is complete at its full size; the maker then waits for a key.
            size = 54 + 4 * strip.width * (strip.height + 2)
            deadline = time.time() + 60 * SLOW
            while time.time() < deadline and not (os.path.exists(self.path(out)) and
                                                  os.path.getsize(self.path(out)) >= size):
                time.sleep(0.1)
            p.kill()
            p.communicate()
            self.assertTrue(os.path.exists(self.path(out)), os.listdir(self.dir))
            results[out] = slurp(self.path(out))
        self.assertEqual(results["Ω 出力.bmp"], results["out.bmp"])


if __name__ == "__main__":
    fs.main()
