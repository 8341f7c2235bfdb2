"""`cmake --install` of the build tree: the bundle that updates replace, the
link into it, and the desktop integration outside it, which
desktop-file-validate and `appstreamcli validate --no-net` accept."""

import configparser
import ctypes
import os
import re
import shlex
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest

BUILD = os.environ["TOVAREN_BINARY_DIR"]
VERSION = os.environ["TOVAREN_VERSION"]
IDENT = os.environ["TOVAREN_APP_IDENTIFIER"]  # app.tovaren.desktop
ENTRY = "share/applications/app.tovaren.desktop"
METAINFO = "share/metainfo/app.tovaren.metainfo.xml"
ICON_SIZES = (32, 128, 256)


def install(prefix, destdir=None, component=None):
    env = dict(os.environ)
    if destdir:
        env["DESTDIR"] = destdir
    argv = ["cmake", "--install", BUILD, "--prefix", prefix]
    if component:
        argv += ["--component", component]
    return subprocess.run(argv, env=env, capture_output=True, text=True)


def files_below(root):
    found = []
    for folder, dirs, files in os.walk(root):
        for name in files + [d for d in dirs if os.path.islink(os.path.join(folder, d))]:
            found.append(os.path.relpath(os.path.join(folder, name), root))
    return sorted(found)


def entry_of(path):
    parser = configparser.ConfigParser(interpolation=None)
    parser.optionxform = str
    parser.read(path, encoding="utf-8")
    return parser["Desktop Entry"]


def png_size(path):
    with open(path, "rb") as f:
        head = f.read(24)
    assert head[:8] == b"\x89PNG\r\n\x1a\n", path
    return struct.unpack(">II", head[16:24])


class Install(unittest.TestCase):
    def setUp(self):
        self.scratch = tempfile.mkdtemp(prefix="tovaren-install-")

    def tearDown(self):
        shutil.rmtree(self.scratch, ignore_errors=True)

    def check_layout(self, root, prefix):
        """root: where the files are; prefix: what the installed files name."""
        expected = sorted(["bin/tovaren", "lib/tovaren/bin/tovaren", "lib/tovaren/.tovaren-bundle", ENTRY, METAINFO] +
                          ["share/icons/hicolor/%dx%d/apps/%s.png" % (s, s, IDENT) for s in ICON_SIZES])
        self.assertEqual(files_below(root), expected, "the program alone, not the e2e variant")

        program = os.path.join(root, "lib/tovaren/bin/tovaren")
        self.assertTrue(os.access(program, os.X_OK) and not os.path.islink(program))
        with open(program, "rb") as f:
            self.assertEqual(f.read(4), b"\x7fELF")
        with open(os.path.join(root, "lib/tovaren/.tovaren-bundle")) as f:
            self.assertEqual(f.read(), "tovaren-bundle\nversion %s\n" % VERSION)
        link = os.path.join(root, "bin/tovaren")
        self.assertEqual(os.readlink(link), "../lib/tovaren/bin/tovaren", "relative, so the prefix can move")
        self.assertEqual(os.path.realpath(link), os.path.realpath(program))

        entry = entry_of(os.path.join(root, ENTRY))
        self.assertEqual(shlex.split(entry["Exec"]), [os.path.join(prefix, "bin/tovaren")])
        self.assertEqual((entry["Type"], entry["Name"], entry["Name[en]"], entry["Name[zh_TW]"]),
                         ("Application", "衡枢", "Tovaren", "衡樞"))
        self.assertEqual(entry["Icon"], IDENT)
        self.assertEqual(entry["StartupWMClass"], IDENT, "GTK's class of the window")
        self.assertIn("Categories", entry)
        for size in ICON_SIZES:
            self.assertEqual(png_size(os.path.join(root, "share/icons/hicolor/%dx%d/apps/%s.png" % (size, size, IDENT))),
                             (size, size))

        if shutil.which("desktop-file-validate") is None or shutil.which("appstreamcli") is None:
            self.skipTest("desktop-file-validate or appstreamcli is not installed (scripts/setup.sh installs them)")
        done = subprocess.run(["desktop-file-validate", os.path.join(root, ENTRY)], capture_output=True, text=True)
        self.assertEqual((done.returncode, done.stdout + done.stderr), (0, ""))
        done = subprocess.run(["appstreamcli", "validate", "--no-net", "--no-color", os.path.join(root, METAINFO)],
                              capture_output=True, text=True)
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        with open(os.path.join(root, METAINFO), encoding="utf-8") as f:
            metainfo = f.read()
        self.assertIn('<launchable type="desktop-id">app.tovaren.desktop</launchable>', metainfo)
        self.assertIn("<id>%s</id>" % IDENT, metainfo)

    def test_late_libraries_are_left_to_the_program(self):
        """The network and update libraries are opened by the program where
        first needed, not named to the loader, which maps and binds every
        library it is given before main(). They must still be where the
        program will look for them."""
        prefix = os.path.join(self.scratch, "prefix")
        done = install(prefix)
        self.assertEqual(done.returncode, 0, done.stderr)
        program = os.path.join(prefix, "lib/tovaren/bin/tovaren")
        dump = subprocess.run(["objdump", "-p", program], capture_output=True, text=True, check=True).stdout
        needed = re.findall(r"^\s*NEEDED\s+(\S+)", dump, re.M)
        self.assertIn("libwebkit2gtk-4.1.so.0", needed)
        late = ("libcurl", "libssl", "libcrypto", "libarchive", "libsodium")
        self.assertEqual([n for n in needed if n.startswith(late)], [])
        with open(program, "rb") as f:
            opened = sorted(set(re.findall(rb"(lib(?:curl|ssl|archive|sodium)\.so\.\d+)\x00", f.read())))
        self.assertEqual([name.split(b".so")[0] for name in opened], [b"libarchive", b"libcurl", b"libsodium", b"libssl"])
        for name in opened:
            ctypes.CDLL(name.decode())  # raises OSError where the loader cannot find it

    def test_check_mode_loads_everything_and_names_the_version(self):
        """What an update runs before it lets a new version start: the
        installed program in its check mode, with nothing of this session,
        loads what it links, opens its late libraries, names its version and
        ends with 0, before any display is touched."""
        prefix = os.path.join(self.scratch, "prefix")
        done = install(prefix)
        self.assertEqual(done.returncode, 0, done.stderr)
        program = os.path.join(prefix, "lib/tovaren/bin/tovaren")
        env = {"PATH": "/usr/local/bin:/usr/bin:/bin", "LD_BIND_NOW": "1", "LC_ALL": "C.UTF-8"}
        run = subprocess.run([program, "--version"], env=env, stdin=subprocess.DEVNULL, capture_output=True,
                             text=True, timeout=10)
        self.assertEqual((run.returncode, run.stdout, run.stderr), (0, "衡枢 %s\n" % VERSION, ""))

    def test_per_user_prefix(self):
        prefix = os.path.join(self.scratch, "home", ".local")
        done = install(prefix)
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        self.check_layout(prefix, prefix)

    def test_prefix_with_a_space_is_quoted_in_the_entry(self):
        prefix = os.path.join(self.scratch, "my apps")
        done = install(prefix)
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        with open(os.path.join(prefix, ENTRY), encoding="utf-8") as f:
            self.assertIn('Exec="%s/bin/tovaren"' % prefix, f.read())
        self.check_layout(prefix, prefix)

    def test_packager_stage_names_the_final_prefix(self):
        stage = os.path.join(self.scratch, "stage")
        done = install("/usr", destdir=stage)
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        self.check_layout(os.path.join(stage, "usr"), "/usr")

    def test_prefix_that_no_entry_can_name_is_refused(self):
        done = install(os.path.join(self.scratch, "a$b"))
        self.assertNotEqual(done.returncode, 0)
        self.assertIn("which a desktop entry cannot name", done.stdout + done.stderr)


if __name__ == "__main__":
    unittest.main()
