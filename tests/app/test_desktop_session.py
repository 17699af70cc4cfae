"""The program on a real X server (Xvfb), driven with the mouse and keyboard as a user drives it:
a nick and a home folder outside Windows-1252 survive several starts, a menu opens while the
Server field holds text that is no server, and the window asks for attention at every team
line that arrives while another window has the focus.

X11 only: the attention request is the window's urgency hint, which the test reads with xprop.
"""

import os
import shutil
import socket
import subprocess
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.environ.get("VX_SOURCE_DIR", os.path.dirname(os.path.dirname(HERE)))
sys.path.insert(0, os.path.join(SOURCE, "tests", "irc"))

from ddepeer import private_runtime_dir, require_programs, stop_process, wait_until  # noqa: E402

BINARY = os.environ.get("VX_BINARY", os.path.join(SOURCE, "build", "vexbridge"))
FIRST = "127.0.21.1"
SECOND = "127.0.21.2"
TEAMMATE = "127.0.21.9"
TC_TEXT, TC_HELLO = 128, 129


class DesktopSessionTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        require_programs("Xvfb", "xdotool", "xprop", "setxkbmap")

    def start_x_server(self):
        # A display number of its own, away from the low ones that desktops and other test
        # runs take first.
        for number in range(200 + os.getpid() % 300, 600):
            if os.path.exists("/tmp/.X%d-lock" % number):
                continue
            self.display = ":%d" % number
            # -noreset: by default the server resets when its last client leaves, and a
            # program connecting during the reset is refused.
            self.xvfb = subprocess.Popen(["Xvfb", self.display, "-noreset", "-nolisten", "tcp",
                                          "-screen", "0", "1024x768x24"],
                                         stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            # An Xvfb that lost the number to another one ends at once; the next number is tried.
            wait_until(lambda: self.xvfb.poll() is not None or self.answers(), "Xvfb")
            if self.xvfb.poll() is None:
                # A Polish keyboard has the letter the nick test types (AltGr+L): xdotool
                # would otherwise remap a key for it on the fly, which can crash Xvfb.
                subprocess.run(["setxkbmap", "-display", self.display, "pl"], check=True,
                               timeout=30)
                return
        raise AssertionError("no free X display")

    def answers(self):
        return subprocess.run(["xprop", "-display", self.display, "-root", "-len", "0"],
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                              timeout=30).returncode == 0

    # Each case gets an X server of its own, so that nothing one case left in the server
    # (windows, clients still closing) meets the next.
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="vx-desktop-")
        self.runtime = private_runtime_dir()
        self.processes = []
        self.start_x_server()

    def tearDown(self):
        for process in self.processes:
            stop_process(process)
        stop_process(self.xvfb)
        shutil.rmtree(self.runtime, ignore_errors=True)
        shutil.rmtree(self.tmp, ignore_errors=True)

    def x(self, *command):
        return subprocess.run(command, env=dict(os.environ, DISPLAY=self.display),
                              stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True,
                              timeout=30).stdout.strip()

    def windows(self, name):
        return self.x("xdotool", "search", "--onlyvisible", "--name", name).split()

    def start(self, address, folder, home):
        env = dict(os.environ, DISPLAY=self.display, HOME=home, XDG_RUNTIME_DIR=self.runtime,
                   VX_WEB_BASE="http://127.0.0.1:9/")
        for name in ("QT_QPA_PLATFORM", "WAYLAND_DISPLAY", "QT_SCALE_FACTOR", "QT_FONT_DPI"):
            env.pop(name, None)
        with open(os.path.join(self.tmp, "%s.log" % address), "ab") as log:
            process = subprocess.Popen([BINARY, "--bind", address, "--echo-log"], cwd=folder,
                                       env=env, stdin=subprocess.DEVNULL, stdout=log,
                                       stderr=subprocess.STDOUT)
        self.processes.append(process)
        # "Vexbridge — address:port"; the dash is left out of the pattern, which needs no
        # locale then.
        title = "^Vexbridge .*%s:[0-9]+$" % address.replace(".", "\\.")

        def shown():
            if process.poll() is not None:
                raise AssertionError("the program ended with %d:\n%s"
                                     % (process.returncode, self.read_log(address)))
            return self.windows(title)

        wait_until(shown, "the window of " + address)
        window = self.windows(title)[0]
        self.x("xdotool", "windowfocus", "--sync", window)
        return process, window

    def end_with_ctrl_q(self, process, window):
        self.x("xdotool", "windowfocus", "--sync", window)
        self.x("xdotool", "key", "ctrl+q")
        self.assertEqual(process.wait(timeout=30), 0)
        self.processes.remove(process)

    def read_log(self, address):
        with open(os.path.join(self.tmp, "%s.log" % address), encoding="utf-8", errors="replace") as log:
            return log.read()

    def urgent(self, window):
        return "urgen" in self.x("xprop", "-id", window, "WM_HINTS").lower()

    def test_nick_and_home_folder_outside_windows_1252_survive_three_starts(self):
        home = os.path.join(self.tmp, "h\u0142ome")
        os.makedirs(home)
        process, window = self.start(FIRST, home, home)
        # The chat entry has the focus at start; Alt+N goes to the Nick field. Type a new nick
        # and move on with Tab.
        self.x("xdotool", "key", "alt+n")
        self.x("xdotool", "key", "ctrl+a")
        self.x("xdotool", "type", "--delay", "50", "\u0141ukasz")
        self.x("xdotool", "key", "Tab")
        wait_until(lambda: "changed nick to \u0141ukasz)" in self.read_log(FIRST),
                   "the nick change")
        self.end_with_ctrl_q(process, window)
        with open(os.path.join(home, "vx.ini"), "rb") as ini:
            first = ini.read()
        self.assertIn("NICK=\u0141ukasz\n".encode("utf-8"), first)
        self.assertIn(("Q2PATH=%s/.yq2/\n" % home).encode("utf-8"), first)
        for _ in range(3):
            process, window = self.start(FIRST, home, home)
            self.end_with_ctrl_q(process, window)
            with open(os.path.join(home, "vx.ini"), "rb") as ini:
                self.assertEqual(ini.read(), first)

    def test_menu_opens_while_the_server_field_holds_no_server(self):
        process, window = self.start(FIRST, self.tmp, self.tmp)
        self.x("xdotool", "key", "alt+s")
        self.x("xdotool", "key", "ctrl+a")
        self.x("xdotool", "type", "--delay", "20", "not a server")
        before = set(self.x("xdotool", "search", "--onlyvisible", "--pid",
                            str(process.pid), "").split())
        # "File" sits at the left end of the menu bar, at the top of the window.
        self.x("xdotool", "mousemove", "--window", window, "15", "8", "click", "1")
        wait_until(lambda: set(self.x("xdotool", "search", "--onlyvisible", "--pid",
                                      str(process.pid), "").split()) - before,
                   "the File menu")
        time.sleep(0.5)
        self.assertEqual(self.windows("^Vexbridge$"), [], "a message box opened")

    def test_every_team_line_asks_for_attention_until_the_window_has_the_focus(self):
        # The teammate is played by hand the Windows way, with a clear hello.
        with open(os.path.join(self.tmp, "vx.ini"), "w") as ini:
            ini.write("[User]\nOLDSTYLE=1\n")
        first, first_window = self.start(FIRST, self.tmp, self.tmp)
        other = os.path.join(self.tmp, "other")
        os.makedirs(other)
        with open(os.path.join(other, "vx.ini"), "w") as ini:
            ini.write("[User]\nLISTEN=2792\n")
        _, other_window = self.start(SECOND, other, other)
        teammate = socket.create_connection((FIRST, 2791), timeout=30,
                                            source_address=(TEAMMATE, 0))
        self.addCleanup(teammate.close)
        teammate.sendall(bytes([TC_HELLO]) + b"amy,marzipo,127.0.21.9:2791")
        time.sleep(0.5)
        for line in range(3):
            self.x("xdotool", "windowfocus", "--sync", other_window)
            time.sleep(0.3)
            teammate.sendall(bytes([TC_TEXT]) + b"-amy- line %d" % line)
            wait_until(lambda: self.urgent(first_window),
                       "the attention request %d; the window's log:\n%s" % (line, self.read_log(FIRST)))
            self.x("xdotool", "windowfocus", "--sync", first_window)
            wait_until(lambda: not self.urgent(first_window), "the end of request %d" % line)
        self.assertIsNone(first.poll())


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0]] + sys.argv[1:])
