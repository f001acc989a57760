"""The project as other people get it: `cmake --install` into a private
prefix, a small program outside the project built against that tree both
ways (CMake package and pkg-config) and run, and the CPack package of the
build, checked by its contents: the Debian package (native build; unpacked
with dpkg -x, its control fields read, its installation simulated by apt-get
without changing the machine) or the zip of the Windows programs.

Environment (set by CTest): FS_BUILD_DIR, FS_SOURCE_DIR, FS_PLATFORM,
FS_CMAKE, FS_CPACK."""

import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
BUILD = os.environ.get("FS_BUILD_DIR", "")
SOURCE = os.environ.get("FS_SOURCE_DIR", os.path.dirname(os.path.dirname(HERE)))
WINDOWS = os.environ.get("FS_PLATFORM", "native") == "windows"
CMAKE = os.environ.get("FS_CMAKE", "cmake")
CPACK = os.environ.get("FS_CPACK", "cpack")
CONSUMER = os.path.join(HERE, "consumer")
PROGRAMS = ["fontsheet-make", "fontsheet-view", "fontsheet-show", "fontsheet-export",
            "fontsheet-info", "fontsheet-font", "fontsheet-atlas"]
HEADERS = ["gfx/image.h", "gfx/screen.h", "gfx/bmp.h", "gfx/drivers/driver.h", "runtime/runtime.h",
           "fonts/atlas.h", "fonts/bmfont.h"]


def project_version():
    with open(os.path.join(BUILD, "CMakeCache.txt")) as f:
        return re.search(r"^CMAKE_PROJECT_VERSION:STATIC=(.*)$", f.read(), re.M).group(1)


VERSION = project_version() if BUILD else ""


def run(args, **kw):
    env = dict(os.environ, WINEDEBUG="-all")
    env.update(kw.pop("env", {}))
    r = subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, env=env,
                       timeout=kw.pop("timeout", 300), **kw)
    if r.returncode != 0:
        raise AssertionError("%s failed (%d):\n%s" % (" ".join(args), r.returncode,
                                                      r.stdout.decode(errors="replace")[-4000:]))
    return r.stdout.decode(errors="replace")


def program(path, *args):
    return run((["wine", path] if WINDOWS else [path]) + list(args))


class Package(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="fs-package-")
        self.addCleanup(shutil.rmtree, self.tmp, True)

    def at(self, *parts):
        return os.path.join(self.tmp, *parts)

    def check_versions(self, folder):
        """The programs run from where they were put: the newer ones print the
        version, the two with fixed behaviour their usage line."""
        for name in PROGRAMS:
            path = os.path.join(folder, name + (".exe" if WINDOWS else ""))
            if name in ("fontsheet-make", "fontsheet-view"):
                self.assertIn("Usage", program(path))
                continue
            out = program(path, "--version")
            self.assertEqual(out.replace("\r\n", "\n"), "%s (fontsheet) %s\n" % (name, VERSION))

    def check_consumer(self, prefix, tag):
        """Builds the outside program against `prefix` with CMake (and, natively,
        with pkg-config) and runs it: image, string, BMP saved and reloaded."""
        build = self.at("consumer-" + tag)
        args = [CMAKE, "-S", CONSUMER, "-B", build, "-DCMAKE_PREFIX_PATH=" + prefix]
        if WINDOWS:
            args.append("-DCMAKE_TOOLCHAIN_FILE=" + os.path.join(SOURCE, "cmake", "mingw-i686.cmake"))
        run(args)
        run([CMAKE, "--build", build])
        exe = os.path.join(build, "consumer" + (".exe" if WINDOWS else ""))
        outputs = [program(exe, self.at(tag + "-cmake.bmp"))]
        if not WINDOWS:
            pc_env = {"PKG_CONFIG_PATH": os.path.join(prefix, "lib", "pkgconfig")}
            flags = run(["pkg-config", "--cflags", "--libs", "fontsheet"], env=pc_env).split()
            self.assertIn("-I" + os.path.join(prefix, "lib", "pkgconfig", "..", "..", "include", "fontsheet"), flags)
            pc_exe = self.at("consumer-pc-" + tag)
            run(["g++", "-std=c++20", os.path.join(CONSUMER, "main.cpp"), "-o", pc_exe] + flags)
            outputs.append(program(pc_exe, self.at(tag + "-pc.bmp")))
        for out in outputs:
            self.assertRegex(out, r"consumer: [1-9]\d* ink pixels, round trip ok")

    def test_install_tree(self):
        prefix = self.at("prefix")
        run([CMAKE, "--install", BUILD, "--prefix", prefix])
        bindir = prefix if WINDOWS else os.path.join(prefix, "bin")
        expected = [os.path.join(bindir, p + (".exe" if WINDOWS else "")) for p in PROGRAMS]
        expected += [os.path.join(prefix, "include", "fontsheet", h) for h in HEADERS]
        expected += [os.path.join(prefix, "lib", f) for f in (
            "libfontsheet.a", "libfontsheet_runtime.a", "libfontsheet_atlas.a", "cmake/fontsheet/fontsheetConfig.cmake",
            "cmake/fontsheet/fontsheetConfigVersion.cmake", "pkgconfig/fontsheet.pc")]
        if not WINDOWS:
            expected += [os.path.join(prefix, "share", "man", "man1", p + ".1") for p in PROGRAMS]
            expected.append(os.path.join(prefix, "share", "doc", "fontsheet", "README.md"))
        for path in expected:
            self.assertTrue(os.path.isfile(path), path)
        installed = [os.path.relpath(os.path.join(d, f), prefix) for d, _, fs in os.walk(prefix) for f in fs]
        self.assertEqual([f for f in installed if "_internal" in f], [], "private headers installed")
        for p in PROGRAMS if not WINDOWS else []:
            with open(os.path.join(prefix, "share", "man", "man1", p + ".1")) as f:
                self.assertTrue(f.readline().startswith(".TH %s 1 " % p.upper()))
        self.check_versions(bindir)
        self.check_consumer(prefix, "install")

    @unittest.skipIf(WINDOWS, "the Debian package is the native build's")
    def test_debian_package(self):
        out = self.at("out")
        run([CPACK, "--config", os.path.join(BUILD, "CPackConfig.cmake"), "-G", "DEB", "-B", out], cwd=BUILD)
        arch = run(["dpkg", "--print-architecture"]).strip()
        deb = os.path.join(out, "fontsheet_%s_%s.deb" % (VERSION, arch))
        self.assertTrue(os.path.isfile(deb), os.listdir(out))
        fields = dict(re.findall(r"^(\S+): (.*)$", run(["dpkg-deb", "-f", deb]), re.M))
        self.assertEqual((fields["Package"], fields["Version"], fields["Architecture"]),
                         ("fontsheet", VERSION, arch))
        for dep in ("libc6", "libstdc++6", "libx11-6"):
            self.assertIn(dep, fields["Depends"])
        contents = run(["dpkg-deb", "-c", deb])
        for path in (["usr/bin/" + p for p in PROGRAMS] + ["usr/share/man/man1/%s.1" % p for p in PROGRAMS] +
                     ["usr/include/fontsheet/" + h for h in HEADERS] +
                     ["usr/lib/cmake/fontsheet/fontsheetConfig.cmake", "usr/lib/pkgconfig/fontsheet.pc",
                      "usr/lib/libfontsheet.a"]):
            self.assertIn("./" + path + "\n", contents)
        root = self.at("root")
        run(["dpkg", "-x", deb, root])
        self.check_versions(os.path.join(root, "usr", "bin"))
        self.check_consumer(os.path.join(root, "usr"), "deb")
        # What `apt-get install ./fontsheet_....deb` would do, without doing it.
        if shutil.which("apt-get") and os.geteuid() == 0:
            sim = run(["apt-get", "install", "-s", "-y", deb])
            self.assertIn("Inst fontsheet (%s" % VERSION, sim)

    @unittest.skipUnless(WINDOWS, "the zip is the Windows build's")
    def test_windows_zip(self):
        out = self.at("out")
        run([CPACK, "--config", os.path.join(BUILD, "CPackConfig.cmake"), "-B", out], cwd=BUILD)
        top = "fontsheet-%s-win32" % VERSION
        path = os.path.join(out, top + ".zip")
        with zipfile.ZipFile(path) as z:
            names = sorted(n for n in z.namelist() if not n.endswith("/"))
            self.assertEqual(names, sorted(["%s/%s.exe" % (top, p) for p in PROGRAMS] + [top + "/README.md"]))
            with open(os.path.join(SOURCE, "README.md"), "rb") as f:
                self.assertEqual(z.read(top + "/README.md"), f.read())
            z.extractall(self.at("unzipped"))
        self.check_versions(self.at("unzipped", top))


if __name__ == "__main__":
    unittest.main(verbosity=2)
