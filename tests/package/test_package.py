"""The project as other people get it: `cmake --install` into a private
prefix, a small program outside the project built against that tree both
ways (CMake package and pkg-config) and run, and the CPack package of the
build, checked by its contents: the Debian package (native build; unpacked
with dpkg -x, its control fields and documents read, judged by lintian, its
installation simulated by apt-get without changing the machine, also as if
fontsheet were installed already) or the zip of the Windows programs.

Environment (set by CTest): FS_BUILD_DIR, FS_SOURCE_DIR, FS_PLATFORM,
FS_CMAKE, FS_CPACK."""

import concurrent.futures
import gzip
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
HEADERS = ["gfx/image/image.h", "gfx/screen/screen.h", "gfx/bmp/bmp.h", "gfx/base/screen_surface.h",
           "gfx/drivers/driver.h", "runtime/runtime.h", "fonts/atlas/atlas.h", "fonts/bmfont/bmfont.h"]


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


def read(path):
    with open(path, "rb") as f:
        return f.read()


DPKG_STATUS = "/var/lib/dpkg/status"


def installed_version(status):
    """fontsheet's version in a dpkg status file's text, None when not installed."""
    for paragraph in status.split("\n\n"):
        fields = dict(re.findall(r"^(\S+): (.*)$", paragraph, re.M))
        if fields.get("Package") == "fontsheet" and fields.get("Status") == "install ok installed":
            return fields.get("Version")
    return None


def with_installed(status, deb, version):
    """The status file's text with fontsheet `version` (the control fields of
    `deb`) installed instead of whatever it says about fontsheet."""
    kept = [p for p in status.strip("\n").split("\n\n") if not re.search(r"^Package: fontsheet$", p, re.M)]
    control = re.sub(r"^Version: .*$", "Version: " + version, run(["dpkg-deb", "-f", deb]).strip("\n"),
                     flags=re.M)
    control = control.replace("Package: fontsheet\n", "Package: fontsheet\nStatus: install ok installed\n", 1)
    return "\n\n".join(kept + [control]) + "\n"


def apt_would(installed):
    """What `apt-get install -s` prints for the package with `installed` there before."""
    if installed is None:
        return "Inst fontsheet (%s " % VERSION
    if installed == VERSION:
        return "fontsheet is already the newest version (%s)." % VERSION
    return "Inst fontsheet [%s] (%s " % (installed, VERSION)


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
            pc_include = os.path.join(prefix, "lib", "pkgconfig", "..", "..", "include")
            self.assertIn("-I" + os.path.join(pc_include, "fontsheet"), flags)
            self.assertIn("-I" + pc_include, flags)
            libs = run(["pkg-config", "--libs", "fontsheet"], env=pc_env).split()
            main = os.path.join(CONSUMER, "main.cpp")
            # pkg-config's flags with either include form, then each include
            # folder alone on the path with the form it serves.
            builds = [(name, self.at("consumer-%s-%s" % (name, tag)), args) for name, args in (
                ("pc", flags + ["-DCONSUMER_PLAIN_INCLUDES"]),
                ("pc-namespaced", flags),
                ("namespaced", ["-I" + os.path.join(prefix, "include")] + libs),
                ("plain", ["-I" + os.path.join(prefix, "include", "fontsheet"),
                           "-DCONSUMER_PLAIN_INCLUDES"] + libs))]
            # The four compilations at once (they are independent); each is then run.
            with concurrent.futures.ThreadPoolExecutor(len(builds)) as pool:
                for done in [pool.submit(run, ["g++", "-std=c++20", main, "-o", exe] + args)
                             for _, exe, args in builds]:
                    done.result()
            for name, exe, _ in builds:
                outputs.append(program(exe, self.at("%s-%s.bmp" % (tag, name))))
        for out in outputs:
            self.assertRegex(out, r"consumer: [1-9]\d* ink pixels, round trip ok")

    def check_headers_alone(self, prefix):
        """Every installed header, included as <fontsheet/...> with only
        PREFIX/include on the include path, compiles: its own includes of other
        headers resolve without PREFIX/include/fontsheet."""
        include = os.path.join(prefix, "include")
        headers = sorted(os.path.relpath(os.path.join(d, f), include)
                         for d, _, fs in os.walk(os.path.join(include, "fontsheet"))
                         for f in fs if f.endswith(".h"))
        self.assertGreater(len(headers), len(HEADERS))
        compiler = "i686-w64-mingw32-g++-posix" if WINDOWS else "g++"
        source = "".join("#include <%s>\n" % h.replace(os.sep, "/") for h in headers)
        run([compiler, "-std=c++20", "-fsyntax-only", "-x", "c++", "-I", include, "-"],
            input=source.encode())

    def check_readme_example(self, prefix):
        """The C++ example of the README's "Using the library", built as the
        README says (pkg-config) against `prefix` and run: it writes hi.bmp."""
        with open(os.path.join(SOURCE, "README.md"), encoding="utf-8") as f:
            readme = f.read()
        section = readme[readme.index("## Using the library"):]
        example = re.search(r"```cpp\n(.*?)```", section, re.S).group(1)
        self.assertIn("#include <fontsheet/", example)
        folder = self.at("readme-example")
        os.makedirs(folder, exist_ok=True)
        main = os.path.join(folder, "main.cpp")
        with open(main, "w", encoding="utf-8") as f:
            f.write(example)
        pc_env = {"PKG_CONFIG_PATH": os.path.join(prefix, "lib", "pkgconfig")}
        flags = run(["pkg-config", "--cflags", "--libs", "fontsheet"], env=pc_env).split()
        exe = os.path.join(folder, "hello")
        run(["g++", "-std=c++20", main, "-o", exe] + flags)
        run([exe], cwd=folder)
        with open(os.path.join(folder, "hi.bmp"), "rb") as f:
            self.assertEqual(f.read(2), b"BM")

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
        licence = os.path.join(prefix, "LICENSE") if WINDOWS else os.path.join(prefix, "share", "doc", "fontsheet", "LICENSE")
        expected.append(licence)
        for path in expected:
            self.assertTrue(os.path.isfile(path), path)
        installed = [os.path.relpath(os.path.join(d, f), prefix) for d, _, fs in os.walk(prefix) for f in fs]
        private = [f for f in installed if "_internal" in f or f.endswith(
            (os.path.join("gfx", "image", "pixels.h"), os.path.join("gfx", "image", "put_handlers.h")))]
        self.assertEqual(private, [], "private headers installed")
        self.check_headers_alone(prefix)
        for p in PROGRAMS if not WINDOWS else []:
            with open(os.path.join(prefix, "share", "man", "man1", p + ".1")) as f:
                self.assertTrue(f.readline().startswith(".TH %s 1 " % p.upper()))
        self.assertEqual(read(licence), read(os.path.join(SOURCE, "LICENSE")))
        self.check_versions(bindir)
        self.check_consumer(prefix, "install")
        if not WINDOWS:
            self.check_readme_example(prefix)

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
        for dep in ("libc6", "libstdc++6"):
            self.assertIn(dep, fields["Depends"])
        # libX11 is loaded by name when a window opens, never linked.
        self.assertNotIn("libx11", fields["Depends"])
        self.assertIn("libx11-6", fields["Recommends"])
        contents = run(["dpkg-deb", "-c", deb])
        doc = "usr/share/doc/fontsheet/"
        for path in (["usr/bin/" + p for p in PROGRAMS] + ["usr/share/man/man1/%s.1.gz" % p for p in PROGRAMS] +
                     ["usr/include/fontsheet/" + h for h in HEADERS] +
                     ["usr/lib/cmake/fontsheet/fontsheetConfig.cmake", "usr/lib/pkgconfig/fontsheet.pc",
                      "usr/lib/libfontsheet.a", doc + "copyright", doc + "changelog.gz", doc + "README.md"]):
            self.assertIn("./" + path + "\n", contents)
        # The licence is in the copyright file, not a second time on its own.
        self.assertNotIn("LICENSE", contents)
        self.assertNotRegex(contents, r"/man1/[^\n]*\.1\n")
        root = self.at("root")
        run(["dpkg", "-x", deb, root])
        self.check_debian_documents(root)
        self.check_versions(os.path.join(root, "usr", "bin"))
        self.check_consumer(os.path.join(root, "usr"), "deb")
        # Judged as Debian judges packages: no lintian errors (warnings are
        # printed). scripts/setup.sh installs lintian.
        self.assertIsNotNone(shutil.which("lintian"), "lintian is not installed")
        report = subprocess.run(["lintian", "--fail-on", "error", deb], stdout=subprocess.PIPE,
                                stderr=subprocess.STDOUT, timeout=600).stdout.decode(errors="replace")
        print(report, end="")
        self.assertEqual([line for line in report.splitlines() if line.startswith("E: ")], [], report)
        # What `apt-get install ./fontsheet_....deb` would do, without doing it:
        # on this machine as it is, and as if this or an older version were
        # installed already (a private copy of dpkg's status file).
        if shutil.which("apt-get") and os.geteuid() == 0:
            with open(DPKG_STATUS) as f:
                status = f.read()
            here = installed_version(status)
            self.assertIn(apt_would(here), run(["apt-get", "install", "-s", "-y", deb]))
            for version in (VERSION, "0.9"):
                fake = self.at("status-" + version)
                with open(fake, "w") as f:
                    f.write(with_installed(status, deb, version))
                sim = run(["apt-get", "install", "-s", "-y", "-o", "Dir::State::status=" + fake, deb])
                self.assertIn(apt_would(version), sim)

    def check_debian_documents(self, root):
        """Compressed manual pages as in the sources, the copyright file in the
        machine-readable format with the LICENSE's text, and the changelog."""
        for p in PROGRAMS:
            with gzip.open(os.path.join(root, "usr", "share", "man", "man1", p + ".1.gz"), "rb") as f:
                self.assertEqual(f.read(), read(os.path.join(SOURCE, "man", p + ".1")))
        doc = os.path.join(root, "usr", "share", "doc", "fontsheet")
        copyright = read(os.path.join(doc, "copyright")).decode()
        header, files, licence = copyright.split("\n\n")
        self.assertEqual(header, "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"
                                 "Upstream-Name: fontsheet")
        self.assertEqual(files, "Files: *\nCopyright: 2027 The fontsheet developers\nLicense: Expat")
        source = read(os.path.join(SOURCE, "LICENSE")).decode()
        body = source.split("Copyright (c) 2027 The fontsheet developers\n\n", 1)[1]
        self.assertEqual(licence, "License: Expat\n" + "".join(
            " " + line + "\n" if line else " .\n" for line in body.rstrip("\n").split("\n")))
        with gzip.open(os.path.join(doc, "changelog.gz"), "rt") as f:
            changelog = f.read()
        self.assertRegex(changelog, r"^fontsheet \(%s\) unstable; urgency=medium\n\n  \* .*\n\n"
                                    r" -- [^\n]+ <[^>\n]+>  \w{3}, \d\d \w{3} \d{4} [\d:]{8} \+0000\n$"
                         % re.escape(VERSION))

    @unittest.skipUnless(WINDOWS, "the zip is the Windows build's")
    def test_windows_zip(self):
        out = self.at("out")
        run([CPACK, "--config", os.path.join(BUILD, "CPackConfig.cmake"), "-B", out], cwd=BUILD)
        top = "fontsheet-%s-win32" % VERSION
        path = os.path.join(out, top + ".zip")
        with zipfile.ZipFile(path) as z:
            names = sorted(n for n in z.namelist() if not n.endswith("/"))
            self.assertEqual(names, sorted(["%s/%s.exe" % (top, p) for p in PROGRAMS] +
                                           [top + "/README.md", top + "/LICENSE"]))
            for name in ("README.md", "LICENSE"):
                self.assertEqual(z.read(top + "/" + name), read(os.path.join(SOURCE, name)))
            z.extractall(self.at("unzipped"))
        self.check_versions(self.at("unzipped", top))


if __name__ == "__main__":
    unittest.main(verbosity=2)
