"""Shared helpers for the end-to-end tests: where the programs are, how to run
them (natively or under wine), and the virtual display they draw on.

Environment (set by CTest): FS_BUILD_DIR, FS_SOURCE_DIR, FS_PLATFORM
("native" or "windows"), FS_SANITIZED ("1" in a sanitizer build). DISPLAY is
set by scripts/test.sh when an Xvfb is running."""

import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

BUILD_DIR = os.environ.get("FS_BUILD_DIR", "")
SOURCE_DIR = os.environ.get("FS_SOURCE_DIR", os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))))
PLATFORM = os.environ.get("FS_PLATFORM", "native")
SANITIZED = os.environ.get("FS_SANITIZED", "0") in ("1", "ON", "TRUE", "true")
WINDOWS = PLATFORM == "windows"
SKIP = 77


def program(name):
    """Path of a built program or probe: tools in the build root, probes in tests/."""
    suffix = ".exe" if WINDOWS else ""
    for sub in ("", "tests"):
        path = os.path.join(BUILD_DIR, sub, name + suffix)
        if os.path.exists(path):
            return path
    raise FileNotFoundError(name + suffix)


def command(name, *args):
    """The argument vector that runs a program on this platform."""
    path = program(name)
    return (["wine", path] if WINDOWS else [path]) + list(args)


def env(extra=None):
    e = dict(os.environ)
    e.setdefault("WINEDEBUG", "-all")
    if extra:
        e.update(extra)
    return e


def run(name, *args, timeout=60, extra_env=None, cwd=None, stdin=subprocess.DEVNULL):
    """Runs a program to its end with output redirected; returns CompletedProcess (bytes)."""
    return subprocess.run(command(name, *args), stdin=stdin, stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, timeout=timeout, env=env(extra_env), cwd=cwd)


def start(name, *args, extra_env=None, cwd=None):
    """Starts a program in the background; returns the Popen."""
    return subprocess.Popen(command(name, *args), stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, env=env(extra_env), cwd=cwd)


def have_display():
    return bool(os.environ.get("DISPLAY")) and shutil.which("xdotool") is not None


def find_window(title, timeout=30.0):
    """Window id of the first window whose name is exactly `title`, or None."""
    deadline = time.time() + timeout
    while time.time() < deadline:
        r = subprocess.run(["xdotool", "search", "--name", "^%s$" % title],
                           stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, env=env(), timeout=10)
        ids = r.stdout.split()
        if ids:
            return ids[0].decode()
        time.sleep(0.1)
    return None


def window_gone(window_id):
    r = subprocess.run(["xdotool", "getwindowname", window_id], stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, env=env(), timeout=10)
    return r.returncode != 0


def send_keys(window_id, *keys):
    subprocess.run(["xdotool", "windowfocus", "--sync", window_id], env=env(), check=False,
                   stderr=subprocess.DEVNULL, timeout=10)
    for k in keys:
        subprocess.run(["xdotool", "key", k], env=env(), check=True, timeout=10)


def capture(window_id, path):
    """Saves the window's contents as a PNG (ImageMagick import)."""
    subprocess.run(["import", "-window", window_id, path], env=env(), check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=30)


def tempdir(test):
    d = tempfile.mkdtemp(prefix="fs-e2e-")
    test.addCleanup(shutil.rmtree, d, True)
    return d


def main():
    """unittest main that exits 77 when every test was skipped."""
    prog = unittest.main(exit=False, verbosity=2)
    r = prog.result
    if not r.wasSuccessful():
        sys.exit(1)
    if r.testsRun > 0 and len(r.skipped) == r.testsRun:
        sys.exit(SKIP)
    sys.exit(0)
