"""Console output end to end: redirected output byte for byte, the command
line, the console path under a pseudo-terminal, text-console keys."""

import os
import re
import shutil
import subprocess
import unittest

import fsharness as fs

ANSI = re.compile(rb"\x1b\[[0-9;?]*[A-Za-z]")


def in_pty(*args, timeout=60):
    """Runs the probe under a pseudo-terminal; returns its output with escapes removed."""
    cmd = " ".join("'" + a.replace("'", "'\\''") + "'" for a in fs.command("console_probe", *args))
    out = subprocess.run(["script", "-qc", cmd, "/dev/null"], stdin=subprocess.DEVNULL,
                         stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=timeout,
                         env=fs.env()).stdout
    return out, ANSI.sub(b"", out)


class RedirectedOutput(unittest.TestCase):
    def test_lines_arrive_byte_for_byte(self):
        r = fs.run("console_probe", "lines", "one", "two words")
        self.assertEqual(r.returncode, 0)
        expected = (b"first line\r\n" b"\r\n" b"a" + b" " * 13 + b"b\r\n"
                    b"tab\there\r\n" b"lines one two words\r\n")
        self.assertEqual(r.stdout, expected)

    def test_arguments_keep_quoted_blanks(self):
        r = fs.run("console_probe", "args", "x y", "z")
        lines = r.stdout.split(b"\r\n")
        self.assertEqual(lines[2:5], [b"[x y]", b"[z]", b"<args x y z>"])
        self.assertEqual(r.stdout.count(b"\r\n"), 5)

    @unittest.skipUnless(fs.WINDOWS, "the C runtime expands wildcards on Windows only")
    def test_wildcards_expand(self):
        d = fs.tempdir(self)
        for name in ("a.bmp", "b.bmp", "c.txt"):
            open(os.path.join(d, name), "wb").close()
        r = fs.run("console_probe", "args", "*.bmp", cwd=d)
        lines = r.stdout.split(b"\r\n")
        self.assertEqual(sorted(lines[2:4]), [b"[a.bmp]", b"[b.bmp]"])
        self.assertNotIn(b"c.txt", r.stdout)

    def test_file_left_open_is_closed_at_exit(self):
        d = fs.tempdir(self)
        path = os.path.join(d, "left.bin")
        r = fs.run("console_probe", "file", path)
        self.assertEqual(r.returncode, 0)
        self.assertEqual(r.stdout, b"opened 1 error 0\r\n")
        with open(path, "rb") as f:
            self.assertEqual(f.read(), b"kept")


@unittest.skipUnless(shutil.which("script"), "needs script(1) for a pseudo-terminal")
class ConsolePath(unittest.TestCase):
    def test_console_text_lands_in_order(self):
        raw, text = in_pty("console")
        for piece in (b"yellow on blue", b"at row 3 col 5", b"error 0"):
            self.assertIn(piece, text)
        self.assertLess(text.find(b"yellow on blue"), text.find(b"at row 3 col 5"))
        if not fs.WINDOWS:
            # Colour 14 on 1: bright yellow on blue; the tab became blanks to column 8.
            self.assertIn(b"\x1b[0;93;44myellow on blue", raw)
            self.assertIn(b"x       y", text)
            self.assertIn(b"\x1b[3;5H", raw)


@unittest.skipIf(fs.WINDOWS, "console input events need a real console")
class TerminalKeys(unittest.TestCase):
    def test_bytes_and_escape_sequences_become_key_codes(self):
        cases = [
            (b"a", b"keys 97 \r\n"),
            (b"\x1b[C", b"keys 255 77 \r\n"),          # Right: extended 0x4D
            (b"\x1bOP", b"keys 255 59 \r\n"),          # F1: extended 0x3B
            (b"x\x7f\n", b"keys 120 8 13 \r\n"),       # Backspace and Enter
        ]
        for data, expected in cases:
            with self.subTest(data=data):
                r = subprocess.run(fs.command("console_probe", "keys"), input=data,
                                   stdout=subprocess.PIPE, timeout=30, env=fs.env())
                self.assertEqual(r.stdout, expected)


if __name__ == "__main__":
    fs.main()
