"""The installed program: `cmake --install` and the Debian package built by CPack.

The package is installed with dpkg into a fresh root, and the program is started from there,
offscreen, as a desktop menu starts it: in the (fake) home folder, with nothing of the build
tree around. Its working folder, sounds and settings are checked where a user finds them.
The program is watched through its local IPC service "vx" (docs/ipc.md), whose "listen" and
"post" requests answer with values read from vx.ini.
"""

import glob
import gzip
import os
import re
import shutil
import socket
import stat
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.environ.get("VX_SOURCE_DIR", os.path.dirname(os.path.dirname(HERE)))
sys.path.insert(0, os.path.join(SOURCE, "tests", "irc"))

from ddepeer import (DATA, PATIENCE, Conversation, data_block, free_port,  # noqa: E402
                     private_runtime_dir, require_programs, service_sockets, stop_process,
                     wait_until)

BINARY = os.environ.get("VX_BINARY", os.path.join(SOURCE, "build", "vexbridge"))
BUILD = os.path.dirname(os.path.abspath(BINARY))


def sanitizer_build():
    """True when the build under test is one of the sanitizers', which leave fortification out."""
    try:
        with open(os.path.join(BUILD, "CMakeCache.txt")) as f:
            cache = f.read()
    except OSError:
        return False
    return re.search(r"^VX_(SANITIZE|TSAN):BOOL=ON$", cache, re.M) is not None
ADDRESS = "127.0.6.1"
DEFAULT_PASSWORD = "marzipo"
# dpkg wants ldconfig and friends on PATH, which a user's PATH may lack.
SBIN_PATH = os.environ.get("PATH", "") + ":/usr/local/sbin:/usr/sbin:/sbin"


def project_version():
    with open(os.path.join(SOURCE, "CMakeLists.txt"), encoding="utf-8") as cmake_lists:
        return re.search(r"project\(vexbridge VERSION ([0-9.]+)", cmake_lists.read()).group(1)


def expected_files():
    """The installed files, relative to the prefix."""
    files = ["bin/vexbridge",
             "share/applications/vexbridge.desktop",
             "share/metainfo/org.vexbridge.vexbridge.metainfo.xml",
             "share/doc/vexbridge/copyright",
             "share/doc/vexbridge/changelog.Debian.gz",
             "share/icons/hicolor/scalable/apps/vexbridge.svg",
             "share/man/man6/vexbridge.6.gz",
             "share/vexbridge/irc/vexbridge.py",
             "share/vexbridge/vxspeak/vxspeak.py"]
    for size in os.listdir(os.path.join(SOURCE, "src", "res", "icons", "hicolor")):
        files.append("share/icons/hicolor/%s/apps/vexbridge.png" % size)
    for wav in glob.glob(os.path.join(SOURCE, "sound", "**", "*.wav"), recursive=True):
        files.append("share/vexbridge/" + os.path.relpath(wav, SOURCE))
    if os.path.exists(os.path.join(SOURCE, "docs", "readme.htm")):
        files.append("share/vexbridge/readme.htm")
    return files


def run(command, **kwargs):
    result = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                            timeout=PATIENCE, **kwargs)
    if result.returncode != 0:
        raise AssertionError("%s failed (%d):\n%s" % (" ".join(command), result.returncode,
                                                      result.stdout.decode(errors="replace")))
    return result.stdout.decode(errors="replace")


def fresh_dpkg_root(path):
    """An empty system root with just the database dpkg needs."""
    for folder in ("var/lib/dpkg/info", "var/lib/dpkg/updates"):
        os.makedirs(os.path.join(path, folder))
    for name in ("status", "available"):
        open(os.path.join(path, "var/lib/dpkg", name), "w").close()
    return path


def dpkg(root, *arguments):
    # The libraries the package depends on live in the real system, not in the fresh root.
    return run(["dpkg", "--root=" + root, "--log=/dev/null", "--force-not-root",
                "--force-depends"] + list(arguments), env=dict(os.environ, PATH=SBIN_PATH))


def read(path):
    with open(path, "rb") as f:
        return f.read()


def write_ini(path, **sections):
    lines = []
    for section, keys in sections.items():
        lines.append("[%s]" % section)
        lines.extend("%s=%s" % item for item in keys.items())
    with open(path, "wb") as f:
        f.write(("\n".join(lines) + "\n").encode("cp1252"))


def mode(path):
    return stat.S_IMODE(os.stat(path).st_mode)


class InstallTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        require_programs("cmake", "cpack", "dpkg", "dpkg-deb", "desktop-file-validate",
                         "lintian", "appstreamcli")
        cls.tmp = tempfile.mkdtemp(prefix="vx-install-")
        cls.prefix = os.path.join(cls.tmp, "usr")
        run(["cmake", "--install", BUILD, "--prefix", cls.prefix])
        deb_dir = os.path.join(cls.tmp, "deb")
        run(["cpack", "-G", "DEB", "-B", deb_dir, "--config",
             os.path.join(BUILD, "CPackConfig.cmake")], cwd=BUILD)
        debs = glob.glob(os.path.join(deb_dir, "vexbridge_*.deb"))
        if len(debs) != 1:
            raise AssertionError("cpack made %r" % debs)
        cls.deb = debs[0]
        cls.root = fresh_dpkg_root(os.path.join(cls.tmp, "root"))
        dpkg(cls.root, "--install", cls.deb)
        cls.program = os.path.join(cls.root, "usr", "bin", "vexbridge")
        cls.shipped = os.path.join(cls.root, "usr", "share", "vexbridge")

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp, ignore_errors=True)

    def setUp(self):
        self.work = tempfile.mkdtemp(prefix="case-", dir=self.tmp)
        self.home = os.path.join(self.work, "home")
        self.data_home = os.path.join(self.work, "data")
        os.makedirs(self.home)
        # Short: the socket names under it must fit a Unix socket address (108 bytes).
        self.runtime = private_runtime_dir()
        self.per_user = os.path.join(self.data_home, "vexbridge")
        self.processes = []

    def tearDown(self):
        for process, log in self.processes:
            stop_process(process)
            log.close()
        shutil.rmtree(self.runtime, ignore_errors=True)

    # The program, as a desktop menu starts it

    def environment(self):
        env = dict(os.environ, QT_QPA_PLATFORM="offscreen", HOME=self.home,
                   XDG_DATA_HOME=self.data_home, XDG_RUNTIME_DIR=self.runtime,
                   VX_WEB_BASE="http://127.0.0.1:9/")
        env.pop("DISPLAY", None)
        env.pop("WAYLAND_DISPLAY", None)
        return env

    def start(self, *arguments, cwd=None):
        """Starts the installed program and waits until its IPC service answers."""
        log = open(os.path.join(self.work, "program-%d.log" % len(self.processes)), "wb")
        process = subprocess.Popen([self.program, "--bind", ADDRESS] + list(arguments),
                                   cwd=cwd or self.home, env=self.environment(),
                                   stdin=subprocess.DEVNULL, stdout=log, stderr=log)
        self.processes.append((process, log))
        folder = os.path.join(self.runtime, "vexbridge-dde")

        def up():
            if process.poll() is not None:
                raise AssertionError("the program ended with %d:\n%s" % (
                    process.returncode, read(log.name).decode(errors="replace")))
            return os.path.isdir(folder) and service_sockets(folder, "vx")

        wait_until(up, "the program's IPC service")
        return process

    def request(self, topic):
        conversation = Conversation(os.path.join(self.runtime, "vexbridge-dde"), "vx", topic)
        try:
            kind, body = conversation.request()
        finally:
            conversation.close()
        self.assertEqual(kind, DATA)
        return data_block(body).split(b"\0", 1)[0]

    # The package and the install tree

    def test_package_holds_the_program_its_data_menu_entry_icons_and_manual(self):
        listing = run(["dpkg-deb", "-c", self.deb])
        packaged = set(re.findall(r"\./usr/(\S+)$", listing, re.MULTILINE))
        for path in expected_files():
            self.assertIn(path, packaged)
        self.assertRegex(listing, r"-rwxr-xr-x \S+ +\d+ \S+ \S+ \./usr/bin/vexbridge\n")

    def test_cmake_install_lays_out_the_same_files_as_the_package(self):
        installed = set()
        for folder, _, names in os.walk(self.prefix):
            installed.update(os.path.relpath(os.path.join(folder, name), self.prefix)
                             for name in names)
        self.assertTrue(set(expected_files()) <= installed, sorted(installed))
        packaged = set(re.findall(r"\./usr/(\S+)$", run(["dpkg-deb", "-c", self.deb]),
                                  re.MULTILINE))
        self.assertEqual(installed, {path for path in packaged if not path.endswith("/")})

    def test_package_depends_on_its_libraries_and_recommends_the_helpers(self):
        fields = {field: run(["dpkg-deb", "-f", self.deb, field]).strip()
                  for field in ("Package", "Version", "Depends", "Recommends", "Suggests",
                                "Section")}
        self.assertEqual(fields["Package"], "vexbridge")
        self.assertTrue(fields["Version"].startswith(project_version() + "-"), fields)
        # Not "games": the program is no game, and Debian keeps games in /usr/games.
        self.assertEqual(fields["Section"], "net")
        depends = fields["Depends"]
        for library in ("libqt6core6", "libqt6gui6", "libqt6widgets6", "libqt6network6",
                        "libcanberra0", "libc6", "libstdc++6"):
            self.assertRegex(depends, r"(^|, )%s( \(>= [^)]+\))?(,|$)" % re.escape(library))
        recommends = [name.strip() for name in fields["Recommends"].split(",")]
        # xdg-open opens the readme (Help > View Readme).
        for helper in ("espeak-ng", "weechat-python", "xdg-utils"):
            self.assertIn(helper, recommends)
        # Email Authors hands its message to the local mail transport.
        self.assertIn("mail-transport-agent", fields["Suggests"])
        # Every dependency is met by this Debian machine's own packages, as apt would find.
        for clause in depends.split(","):
            self.assertTrue(any(self.satisfied(alternative) for alternative in clause.split("|")),
                            "unmet dependency: " + clause)

    def satisfied(self, alternative):
        match = re.fullmatch(r"\s*([^\s(]+)\s*(?:\((\S+)\s+([^)]+)\))?\s*", alternative)
        name, relation, version = match.groups()
        query = subprocess.run(["dpkg-query", "-W", "-f", "${Status}|${Version}", name],
                               stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        status, _, installed = query.stdout.decode().partition("|")
        if query.returncode != 0 or not status.endswith(" installed"):
            return False
        return relation is None or subprocess.run(
            ["dpkg", "--compare-versions", installed, relation, version]).returncode == 0

    def test_package_removes_cleanly_from_a_fresh_root(self):
        root = fresh_dpkg_root(os.path.join(self.work, "root"))
        dpkg(root, "--install", self.deb)
        self.assertTrue(os.path.isfile(os.path.join(root, "usr/bin/vexbridge")))
        dpkg(root, "--purge", "vexbridge")
        left = [os.path.relpath(os.path.join(folder, name), root)
                for folder, folders, names in os.walk(root) for name in folders + names]
        self.assertEqual([path for path in left if not path.startswith("var")], [])

    def test_desktop_entry_validates_and_names_the_installed_program_and_icon(self):
        entry = os.path.join(self.root, "usr/share/applications/vexbridge.desktop")
        result = subprocess.run(["desktop-file-validate", entry], stdout=subprocess.PIPE,
                                stderr=subprocess.STDOUT, timeout=PATIENCE)
        report = result.stdout.decode(errors="replace")
        self.assertEqual(result.returncode, 0, report)
        self.assertNotRegex(report, r"(error|warning):")
        with open(entry, encoding="utf-8") as f:
            keys = dict(line.rstrip("\n").split("=", 1) for line in f if "=" in line)
        self.assertEqual(keys["Exec"].split()[0], "vexbridge")
        self.assertEqual(keys["Icon"], "vexbridge")
        # One main category, so that menus list the program once.
        self.assertEqual(keys["Categories"], "Game;ActionGame;")

    @unittest.skipIf(sanitizer_build(), "a sanitizer build is not the package's build")
    def test_lintian_finds_no_errors_and_no_hardening_gaps(self):
        # Information tags shown too: a missing bind-now or unfortified calls are only that.
        result = subprocess.run(["lintian", "--display-info", "--no-tag-display-limit", self.deb],
                                stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                timeout=10 * PATIENCE)
        report = result.stdout.decode(errors="replace")
        self.assertNotRegex(report, r"(?m)^E: ", report)
        self.assertNotRegex(report, r"(?m)^\w: vexbridge.*hardening-", report)
        self.assertEqual(result.returncode, 0, report)

    @unittest.skipIf(sanitizer_build(), "a sanitizer build is not the package's build")
    def test_packaged_program_is_built_with_the_hardening_flags(self):
        program = os.path.join(self.root, "usr", "bin", "vexbridge")
        header = run(["readelf", "--file-header", "--program-headers", "--dynamic", "--wide",
                      program])
        self.assertRegex(header, r"Type:\s+DYN ", "not a position independent executable")
        self.assertIn("GNU_RELRO", header)
        self.assertRegex(header, r"\(FLAGS\)\s+BIND_NOW|\(FLAGS_1\)\s+Flags: NOW", header)
        symbols = run(["readelf", "--dyn-syms", "--wide", program])
        self.assertIn("__stack_chk_fail", symbols)
        # Fortified calls are the checked variants of the C library's.
        self.assertRegex(symbols, r"__\w+_chk@", "no fortified C library call")

    def test_appstream_metainfo_validates_and_names_the_desktop_entry(self):
        metainfo = os.path.join(self.root, "usr/share/metainfo/org.vexbridge.vexbridge.metainfo.xml")
        result = subprocess.run(["appstreamcli", "validate", "--no-net", metainfo],
                                stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                timeout=PATIENCE)
        self.assertEqual(result.returncode, 0, result.stdout.decode(errors="replace"))
        with open(metainfo, encoding="utf-8") as f:
            text = f.read()
        self.assertIn('<launchable type="desktop-id">vexbridge.desktop</launchable>', text)
        self.assertIn('<release version="%s"' % project_version(), text)

    def test_copyright_names_the_licence_and_the_fixtures_keep_their_own(self):
        with open(os.path.join(self.root, "usr/share/doc/vexbridge/copyright"),
                  encoding="utf-8") as f:
            text = f.read()
        self.assertTrue(text.startswith("Format: https://www.debian.org/doc/packaging-manuals/"
                                        "copyright-format/1.0/"))
        self.assertRegex(text, r"(?m)^Files: \*\nCopyright: \d{4} the Vexbridge developers\n"
                               r"License: Expat$")
        self.assertRegex(text, r"(?m)^Files: tests/fixtures/demos/\*\n(.+\n)*License: Apache-2.0$")
        with open(os.path.join(SOURCE, "LICENSE"), encoding="utf-8") as f:
            self.assertIn("Copyright (c) 2026 the Vexbridge developers", f.read())
        with gzip.open(os.path.join(self.root, "usr/share/doc/vexbridge/changelog.Debian.gz"),
                       "rt", encoding="utf-8") as changelog:
            first = changelog.readline()
        version = run(["dpkg-deb", "-f", self.deb, "Version"]).strip()
        self.assertTrue(first.startswith("vexbridge (%s) " % version), first)

    def test_manual_page_documents_every_option(self):
        with gzip.open(os.path.join(self.root, "usr/share/man/man6/vexbridge.6.gz"), "rt",
                       encoding="utf-8") as page:
            source = page.read().replace("\\-", "-")
        self.assertRegex(source, r"^\.TH VEXBRIDGE 6 ", source[:200])
        help_text = run([self.program, "--help"], env=self.environment())
        options = set(re.findall(r"^\s+(?:-\w, )?(--[a-z][a-z-]*)", help_text, re.MULTILINE))
        self.assertIn("--folder", options)
        for option in options:
            self.assertTrue(option in source, option + " is not in the manual page")

    def test_version_is_the_project_version(self):
        self.assertEqual(run([self.program, "--version"], env=self.environment()).strip(),
                         "vexbridge " + project_version())

    # The working folder of the installed program

    def test_first_start_from_the_menu_makes_a_private_folder_with_the_shipped_sounds(self):
        self.start()
        self.assertEqual(mode(self.per_user), 0o700)
        for wav in glob.glob(os.path.join(self.shipped, "sound", "**", "*.wav"), recursive=True):
            copy = os.path.join(self.per_user, os.path.relpath(wav, self.shipped))
            self.assertEqual(read(copy), read(wav), copy)
        self.assertTrue(os.path.isfile(os.path.join(self.per_user, "sound/app/vxstart.wav")))
        if os.path.exists(os.path.join(self.shipped, "readme.htm")):
            self.assertEqual(read(os.path.join(self.per_user, "readme.htm")),
                             read(os.path.join(self.shipped, "readme.htm")))
        self.assertNothingOfOursIn(self.home)
        self.assertEqual(self.request("listen"), (ADDRESS + " " + DEFAULT_PASSWORD).encode())

        # A second start ends at once, as another copy runs, and ends the normal way, saving
        # its settings: they go beside the sounds, not into the home folder.
        running = os.listdir(os.path.join(self.runtime, "vexbridge-dde"))
        self.assertTrue([name for name in running if name.startswith("window.")], running)
        second = subprocess.run([self.program, "--bind", ADDRESS], cwd=self.home,
                                env=self.environment(), stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL, timeout=PATIENCE)
        self.assertEqual(second.returncode, 0)
        settings = os.path.join(self.per_user, "vx.ini")
        self.assertEqual(mode(settings), 0o600)
        self.assertIn(b"PASS=" + DEFAULT_PASSWORD.encode(), read(settings))
        self.assertNothingOfOursIn(self.home)

    def assertNothingOfOursIn(self, folder):
        for name in ("vx.ini", "sound", "readme.htm"):
            self.assertFalse(os.path.lexists(os.path.join(folder, name)), name)

    def test_later_starts_read_the_users_settings_and_keep_the_users_sounds(self):
        os.makedirs(os.path.join(self.per_user, "sound", "app"), mode=0o700)
        own_cue = b"RIFF my own start sound"
        with open(os.path.join(self.per_user, "sound", "app", "vxstart.wav"), "wb") as f:
            f.write(own_cue)
        listen = free_port()
        write_ini(os.path.join(self.per_user, "vx.ini"),
                  User={"NICK": "Jo", "PASS": "sk\xe5l", "LISTEN": listen},
                  Server={"ADDR": "10.9.8.7", "PORT": 27999})
        self.start()
        self.assertEqual(self.request("listen"), ADDRESS.encode() + b" sk\xe5l")
        self.assertEqual(self.request("post"), b"10.9.8.7:27999")
        with socket.create_connection((ADDRESS, listen), timeout=PATIENCE):
            pass
        self.assertEqual(read(os.path.join(self.per_user, "sound/app/vxstart.wav")), own_cue)
        # A cue the folder lacked is filled in from the installation.
        self.assertEqual(read(os.path.join(self.per_user, "sound/team/go.wav")),
                         read(os.path.join(self.shipped, "sound/team/go.wav")))

    def test_a_folder_with_settings_of_its_own_stays_the_working_folder(self):
        game = os.path.join(self.work, "game")
        os.makedirs(game)
        write_ini(os.path.join(game, "vx.ini"), User={"PASS": "here"})
        self.start(cwd=game)
        self.assertEqual(self.request("listen"), ADDRESS.encode() + b" here")
        self.assertFalse(os.path.exists(self.data_home))
        self.assertEqual(os.listdir(game), ["vx.ini"])

    def test_folder_option_chooses_the_working_folder(self):
        profile = os.path.join(self.work, "profiles", "team2")
        self.start("--folder", profile)
        self.assertEqual(mode(profile), 0o700)
        self.assertEqual(read(os.path.join(profile, "sound/app/vxstart.wav")),
                         read(os.path.join(self.shipped, "sound/app/vxstart.wav")))
        self.assertFalse(os.path.exists(self.data_home))

    def test_folder_option_that_names_a_file_is_refused(self):
        not_a_folder = os.path.join(self.work, "file")
        open(not_a_folder, "w").close()
        result = subprocess.run([self.program, "--folder", not_a_folder], cwd=self.home,
                                env=self.environment(), stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, timeout=PATIENCE)
        self.assertEqual(result.returncode, 2)
        self.assertIn(not_a_folder.encode(), result.stderr)


if __name__ == "__main__":
    unittest.main()
