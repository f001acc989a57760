#!/usr/bin/python3
"""Window drivers side by side: processor time of an open idle window against
a program of the platform's own that only waits (tests/probes/wait_probe),
and the time to present a full 800x600 frame and a one-line change.

Usage: bench/window_drivers.py BUILD_DIR [--seconds S] [--rounds R]
A Windows build (BUILD_DIR holding tests/window_probe.exe) runs under wine in
a wine prefix of its own (BUILD_DIR/bench-wineprefix); without DISPLAY the
script starts an Xvfb of its own. Subjects are measured one at a time in
interleaved rounds; figures are medians over the rounds.

Idle: the probe with its window open, its main thread blocked reading a
command (the driver thread alone), and the same while it waits for a key
with sleep_wait(-1) as both programs do (which looks at the key flag every
50 ms). Under wine the wine server's time and that of the prefix's other
wine processes are counted apart, since a program's calls end up there."""

import argparse
import os
import shutil
import statistics
import subprocess
import sys
import time

HZ = os.sysconf("SC_CLK_TCK")


def cpu_seconds(pid):
    try:
        with open("/proc/%d/stat" % pid) as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / HZ
    except OSError:
        return 0.0


def prefix_processes(prefix):
    """pid -> name of the processes whose environment names the wine prefix."""
    found = {}
    want = ("WINEPREFIX=" + prefix).encode()
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/environ" % entry, "rb") as f:
                if want not in f.read().split(b"\0"):
                    continue
            with open("/proc/%s/comm" % entry) as f:
                found[int(entry)] = f.read().strip()
        except OSError:
            continue
    return found


class Platform:
    def __init__(self, build):
        self.build = build
        self.windows = os.path.exists(os.path.join(build, "tests", "window_probe.exe"))
        self.env = dict(os.environ, WINEDEBUG="-all")
        self.prefix = None
        if self.windows:
            self.prefix = os.path.join(os.path.abspath(build), "bench-wineprefix")
            self.env["WINEPREFIX"] = self.prefix
            if not os.path.isdir(self.prefix):
                os.makedirs(self.prefix)
                subprocess.run(["wineboot", "-i"], env=self.env, stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL, timeout=300)
            subprocess.run(["wineserver", "-w"], env=self.env, timeout=120)

    def command(self, name, *args):
        path = os.path.join(self.build, "tests", name + (".exe" if self.windows else ""))
        return (["wine", path] if self.windows else [path]) + list(args)


def find_window(env, title, timeout=60):
    deadline = time.time() + timeout
    while time.time() < deadline:
        r = subprocess.run(["xdotool", "search", "--name", "^%s$" % title], env=env,
                           stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, timeout=10)
        if r.stdout.split():
            return True
        time.sleep(0.1)
    return False


class Subject:
    """One program in one setting: the waiting baseline or the probe with a driver."""

    def __init__(self, label, driver=None, rezav=None, flags=0, waiting=False):
        self.label, self.driver, self.rezav, self.flags = label, driver, rezav, flags
        self.waiting = waiting
        self.idle = {"program": [], "server": [], "other": []}
        self.present = {"full": [], "line": []}


def start(platform, subject):
    env = dict(platform.env)
    env.pop("REZAV", None)
    if subject.rezav:
        env["REZAV"] = subject.rezav
    if subject.driver is None:
        p = subprocess.Popen(platform.command("wait_probe"), env=env, stdin=subprocess.DEVNULL,
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        if not find_window(env, "wait_probe"):
            p.kill()
            raise RuntimeError("no wait_probe window")
        return p
    p = subprocess.Popen(platform.command("window_probe", str(subject.flags)), env=env,
                         stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                         stderr=subprocess.DEVNULL)
    opened = p.stdout.readline().decode().split()
    ready = p.stdout.readline().decode().strip()
    if len(opened) < 3 or opened[1] != "0" or opened[2] != subject.driver or ready != "ready":
        p.kill()
        raise RuntimeError("%s: probe answered %r" % (subject.label, opened))
    return p


def ask(p, command):
    p.stdin.write((command + "\n").encode())
    p.stdin.flush()
    return p.stdout.readline().decode().split()


def measure_idle(platform, subject, seconds):
    p = start(platform, subject)
    try:
        # Let the window settle: a Windows window shows its whole image again
        # up to 3 s after it opens, and wine's Direct3D starts threads of its own.
        time.sleep(5.0)
        if subject.waiting:
            p.stdin.write(b"wait\n")
            p.stdin.flush()
            time.sleep(0.5)
        others = prefix_processes(platform.prefix) if platform.prefix else {}
        others.pop(p.pid, None)
        server = [pid for pid, name in others.items() if name.startswith("wineserver")]
        before = (cpu_seconds(p.pid), sum(cpu_seconds(q) for q in server),
                  sum(cpu_seconds(q) for q in others if q not in server))
        t0 = time.monotonic()
        time.sleep(seconds)
        span = time.monotonic() - t0
        after = (cpu_seconds(p.pid), sum(cpu_seconds(q) for q in server),
                 sum(cpu_seconds(q) for q in others if q not in server))
        for key, b, a in zip(("program", "server", "other"), before, after):
            subject.idle[key].append((a - b) * 100.0 / span)
    finally:
        p.kill()
        p.wait()


def measure_present(platform, subject, rounds):
    p = start(platform, subject)
    try:
        for kind, command in (("full", "present %d" % rounds),
                              ("line", "present %d 300 300" % rounds)):
            parts = ask(p, command)
            if not parts or parts[0] != "present":
                raise RuntimeError("%s: present answered %r" % (subject.label, parts))
            subject.present[kind].append(int(parts[2]) / 1000.0)
        ask(p, "quit")
        p.wait(timeout=30)
    finally:
        if p.poll() is None:
            p.kill()
            p.wait()


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("build")
    ap.add_argument("--seconds", type=float, default=10.0, help="idle time measured per round")
    ap.add_argument("--rounds", type=int, default=3)
    args = ap.parse_args()

    xvfb = None
    if not os.environ.get("DISPLAY"):
        for n in range(160, 200):
            if not os.path.exists("/tmp/.X11-unix/X%d" % n) and not os.path.exists("/tmp/.X%d-lock" % n):
                xvfb = subprocess.Popen(["Xvfb", ":%d" % n, "-screen", "0", "1280x1024x24",
                                         "-nolisten", "tcp"], stdout=subprocess.DEVNULL,
                                        stderr=subprocess.DEVNULL)
                os.environ["DISPLAY"] = ":%d" % n
                for _ in range(100):
                    if os.path.exists("/tmp/.X11-unix/X%d" % n):
                        break
                    time.sleep(0.1)
                break
    if not shutil.which("xdotool") or not os.environ.get("DISPLAY"):
        sys.exit("needs xdotool and a display")
    platform = Platform(args.build)
    try:
        if platform.windows:
            baseline = "a Win32 program that only waits"
            drivers = [("GDI", "gdi", 0), ("Direct2D", "direct2d", 0), ("DirectX", "directx", 0),
                       ("OpenGL", None, 0x02)]
        else:
            baseline = "an X11 program that only waits"
            drivers = [("X11", "x11", 0), ("OpenGL", "opengl", 0x02)]
        subjects = [Subject(baseline)]
        for name, rezav, flags in drivers:
            subjects.append(Subject(name, name, rezav, flags))
            subjects.append(Subject(name + " in sleep_wait(-1)", name, rezav, flags, waiting=True))
        present_subjects = [s for s in subjects if s.driver and not s.waiting]

        skipped = set()
        for r in range(args.rounds):
            for s in subjects:
                if s.label in skipped:
                    continue
                try:
                    measure_idle(platform, s, args.seconds)
                except RuntimeError as e:
                    print("skipped: %s" % e)
                    skipped.add(s.label)
            for s in present_subjects:
                if s.label not in skipped:
                    measure_present(platform, s, 20)
            print("round %d of %d done" % (r + 1, args.rounds), file=sys.stderr)

        print("Idle window over %.0f s, %% of one core (median of %d rounds)%s"
              % (args.seconds, args.rounds, ": program + wine server + other wine processes"
                 if platform.windows else ""))
        for s in subjects:
            if s.label in skipped:
                continue
            m = {k: statistics.median(v) for k, v in s.idle.items()}
            if platform.windows:
                print("  %-36s %6.2f + %5.2f + %5.2f" % (s.label, m["program"], m["server"], m["other"]))
            else:
                print("  %-36s %6.2f" % (s.label, m["program"]))
        print("Present, from marking lines of an idle window to shown (median of round medians, ms)")
        for s in present_subjects:
            if s.label in skipped:
                continue
            print("  %-10s full 800x600 frame %6.2f   one line %6.2f"
                  % (s.label, statistics.median(s.present["full"]),
                     statistics.median(s.present["line"])))
    finally:
        if platform.prefix:
            subprocess.run(["wineserver", "-k"], env=platform.env, timeout=60)
        if xvfb:
            xvfb.kill()
            xvfb.wait()


if __name__ == "__main__":
    main()
