"""The IRC relay as a team runs it: a private ngircd, two copies of the program, each with a
weechat-headless and the bridge script in the same runtime folder, started in every order a
team starts them. Whatever the order, the relay comes up by itself; a line sent by one copy
reaches the other once, and the base channel hears it once, whether the copies reach each
other through IRC only or also over a team link.

The team password is 45 characters long: longer than a 50-byte request reply could carry
together with the address, so the script must learn it whole for the relay to join at all.
A raw IRC client in the base channel counts what is said there."""

import contextlib
import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "support"))
sys.path.insert(0, HERE)
import vxcopy  # noqa: E402
from ddepeer import PATIENCE, NgIrcd, RawIrcClient, WeeChat, require_programs  # noqa: E402

SOURCE = os.environ.get("VX_SOURCE_DIR", os.path.dirname(os.path.dirname(HERE)))
SCRIPT = os.path.join(SOURCE, "scripts", "irc", "vexbridge.py")
CHANNEL = "#squad"
PASSWORD = "the long team password of forty-five letters!"
ADDRESS_A, ADDRESS_B = "127.0.14.1", "127.0.14.2"
# Long enough for a line that went a second way (a CTCP through the IRC server, an echo by
# the other copy) to have arrived as well.
SETTLE = 1.5


class Side:
    """One player: a copy of the program and the WeeChat that serves it, each of which can
    be started, ended and started again on its own."""

    def __init__(self, workdir, name, nick, irc_nick, address, irc_port):
        self.name = name
        self.nick = nick
        self.irc_nick = irc_nick
        self.address = address
        self.weechat = WeeChat(workdir, name + "-weechat", irc_nick, irc_port, SCRIPT, CHANNEL)
        self.copy_dir = os.path.join(workdir, name + "-copy")
        os.makedirs(self.copy_dir)
        self.copy = None

    def start_copy(self, display=None):
        self.copy = vxcopy.Copy(self.address, nick=self.nick, password=PASSWORD,
                                client={"IRC": 1}, runtime_dir=self.weechat.runtime,
                                workdir=self.copy_dir, display=display)
        self.copy.ready()

    def end_copy(self):
        if self.copy is not None:
            self.copy.end()

    def start_weechat(self, watcher):
        self.weechat.start()
        self.weechat.wait_for_script()
        watcher.wait_for(lambda line: line.startswith(self.irc_nick.encode() + b"!", 1)
                         and b" JOIN " in line, self.name + "'s WeeChat in the channel")

    def says(self, text):
        """Sends a team line from this copy, as a line typed for the team."""
        return self.copy.poke("vxchat", text)


def forget_seen(copy):
    """Takes what a copy showed so far out of what later waits look at."""
    copy.drain(0)
    copy.seen.clear()


class XDoTool:
    """xdotool on one X display. No window manager runs there: windows are found by title
    and get the pointer and keys directly."""

    def __init__(self, display):
        self.env = dict(os.environ, DISPLAY=display)

    def run(self, *arguments):
        return subprocess.run(["xdotool"] + list(arguments), env=self.env, check=True,
                              capture_output=True, text=True, timeout=PATIENCE).stdout

    def window(self, title_pattern):
        found = self.run("search", "--sync", "--name", title_pattern).split()
        return found[0]

    def point(self, window, x_share, y_share):
        """A point of the window, as shares of its width and height."""
        geometry = dict(line.split("=", 1) for line in
                        self.run("getwindowgeometry", "--shell", window).split())
        return (str(int(int(geometry["WIDTH"]) * x_share)),
                str(int(int(geometry["HEIGHT"]) * y_share)))


class RelayStartOrders(unittest.TestCase):
    def setUp(self):
        require_programs("ngircd", "weechat-headless")
        self.workdir = tempfile.mkdtemp(prefix="vx-start-orders-")
        stack = contextlib.ExitStack()
        self.addCleanup(stack.close)
        stack.callback(shutil.rmtree, self.workdir, ignore_errors=True)
        ircd = NgIrcd(self.workdir)
        stack.callback(ircd.stop)
        self.watcher = RawIrcClient(ircd.port, "watcher")
        stack.callback(self.watcher.close)
        self.watcher.send(b"JOIN " + CHANNEL.encode())
        self.watcher.wait_for(lambda line: b" 366 " in line, "the watcher's join")
        self.a = Side(self.workdir, "a", "alice", "Alice_irc", ADDRESS_A, ircd.port)
        self.b = Side(self.workdir, "b", "bob", "Bob_irc", ADDRESS_B, ircd.port)
        for side in (self.a, self.b):
            stack.callback(side.weechat.stop)
            stack.callback(side.end_copy)

    def relay_joined(self):
        self.a.copy.wait_for("(Bob_irc joined team)", PATIENCE)
        self.b.copy.wait_for("(Alice_irc joined team)", PATIENCE)

    def said_in_channel(self, text):
        with self.watcher.lock:
            return [line for line in self.watcher.lines
                    if b" PRIVMSG " + CHANNEL.encode() + b" :" + text.encode() in line]

    def assert_reaches_once(self, sender, receiver, text):
        """A line sent by sender shows once at receiver and is said once in the channel,
        by the sender's IRC nick."""
        line = "-%s- %s" % (sender.nick, text)
        self.assertEqual(sender.says(text), 0x8000)
        sender.copy.wait_for(line, PATIENCE)
        receiver.copy.wait_for(line, PATIENCE)
        self.watcher.wait_for(lambda said: line.encode() in said, "the line in the channel")
        time.sleep(SETTLE)
        self.assertEqual(receiver.copy.drain(0.1).count(line), 1, receiver.copy.seen)
        self.assertEqual(sender.copy.drain(0.1).count(line), 1, sender.copy.seen)
        said = self.said_in_channel(line)
        self.assertEqual(len(said), 1, said)
        self.assertTrue(said[0].startswith(b":" + sender.irc_nick.encode() + b"!"), said)

    def test_weechat_first_then_the_program(self):
        self.a.start_weechat(self.watcher)
        self.b.start_weechat(self.watcher)
        self.a.start_copy()
        self.b.start_copy()
        self.relay_joined()
        self.assert_reaches_once(self.a, self.b, "weechat came first")
        self.assert_reaches_once(self.b, self.a, "and back")

    def test_the_program_first_then_weechat(self):
        self.a.start_copy()
        self.b.start_copy()
        self.a.start_weechat(self.watcher)
        self.b.start_weechat(self.watcher)
        self.relay_joined()
        self.assert_reaches_once(self.a, self.b, "the program came first")
        self.assert_reaches_once(self.b, self.a, "and back")

    def test_the_program_restarted(self):
        self.a.start_weechat(self.watcher)
        self.b.start_weechat(self.watcher)
        self.a.start_copy()
        self.b.start_copy()
        self.relay_joined()
        self.a.end_copy()
        self.a.start_copy()
        # The new copy starts with an empty relay list and is greeted again.
        self.a.copy.wait_for("(Bob_irc joined team)", PATIENCE)
        self.assert_reaches_once(self.a, self.b, "after the restart")
        self.assert_reaches_once(self.b, self.a, "to the restarted copy")

    def test_a_line_typed_in_the_window(self):
        for program in ("Xvfb", "xdotool"):
            if not shutil.which(program):
                self.skipTest(program + " is missing")
        display = self.start_xvfb()
        self.a.start_weechat(self.watcher)
        self.b.start_weechat(self.watcher)
        self.a.start_copy(display)
        self.b.start_copy()
        self.relay_joined()
        xdotool = XDoTool(display)
        window = xdotool.window("^Vexbridge .*%s:27910$" % ADDRESS_A.replace(".", "\\."))
        # A character typed into the chat log sends the focus to the chat entry line and goes
        # nowhere itself; Enter then sends the line.
        xdotool.run("mousemove", "--window", window, *xdotool.point(window, 0.35, 0.62),
                    "click", "1", "type", "--delay", "20", "xtyped in the window")
        xdotool.run("key", "Return")
        line = "-alice- typed in the window"
        self.a.copy.wait_for(line, PATIENCE)
        self.b.copy.wait_for(line, PATIENCE)
        self.watcher.wait_for(lambda said: line.encode() in said, "the line in the channel")
        time.sleep(SETTLE)
        self.assertEqual(self.b.copy.drain(0.1).count(line), 1, self.b.copy.seen)
        self.assertEqual(len(self.said_in_channel(line)), 1)

    def start_xvfb(self):
        read, write = os.pipe()
        xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write), "-screen", "0", "1024x768x24",
                                 "-nolisten", "tcp", "-ac"], pass_fds=(write,),
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write)
        self.addCleanup(lambda: (xvfb.terminate(), xvfb.wait()))
        with os.fdopen(read) as f:
            number = f.readline().strip()
        self.assertTrue(number, "Xvfb did not start")
        return ":" + number

    def test_linked_teammates_in_the_channel_get_each_line_once(self):
        self.a.start_weechat(self.watcher)
        self.b.start_weechat(self.watcher)
        self.a.start_copy()
        self.b.start_copy()
        self.relay_joined()
        # A line each way through IRC alone: it comes after the identities the copies
        # told each other, so from here on each knows who the other is on a link.
        self.assert_reaches_once(self.a, self.b, "before the link")
        self.assert_reaches_once(self.b, self.a, "before the link too")
        self.assertEqual(self.a.copy.poke("connect", ADDRESS_B + " 27910"), 0x8000)
        self.a.copy.wait_for("(bob joined)", PATIENCE)
        self.b.copy.wait_for("(alice joined)", PATIENCE)
        # Messages on a link carry no length: a line sent right behind the handshake's last
        # hello could reach the other copy in the same read and be taken as part of it.
        time.sleep(SETTLE)
        self.assert_reaches_once(self.a, self.b, "linked and in the channel")
        self.assert_reaches_once(self.b, self.a, "linked both ways")

    def test_a_line_shows_once_over_twenty_fresh_links(self):
        # Each run restarts one copy, greeted through IRC a moment before it is linked, and
        # both sides talk at once: while a copy cannot tell yet that the link and the IRC
        # relay lead to the same teammate it sends both ways, and the receiver must show the
        # line once all the same. The sides take turns: a script answers a few greetings from
        # one nick in ten seconds, no more.
        self.a.start_weechat(self.watcher)
        self.b.start_weechat(self.watcher)
        self.a.start_copy()
        self.b.start_copy()
        self.relay_joined()
        for run in range(20):
            with self.subTest(run=run):
                restarted, stayed = (self.b, self.a) if run % 2 else (self.a, self.b)
                if run:
                    forget_seen(stayed.copy)
                    restarted.end_copy()
                    stayed.copy.wait_for("(%s quit)" % restarted.nick, PATIENCE)
                    restarted.start_copy()
                    restarted.copy.wait_for("(%s joined team)" % stayed.irc_nick, PATIENCE)
                for side in (self.a, self.b):
                    forget_seen(side.copy)
                self.assertEqual(self.a.copy.poke("connect", ADDRESS_B + " 27910"), 0x8000)
                self.b.copy.wait_for("(alice joined)", PATIENCE)
                self.a.copy.wait_for("(bob joined)", PATIENCE)
                there, back = "-alice- run %d" % run, "-bob- run %d back" % run
                self.a.says("run %d" % run)
                self.b.says("run %d back" % run)
                self.b.copy.wait_for(there, PATIENCE)
                self.a.copy.wait_for(back, PATIENCE)
                time.sleep(SETTLE)
                self.assertEqual(self.b.copy.drain(0.1).count(there), 1, self.b.copy.seen)
                self.assertEqual(self.a.copy.drain(0.1).count(back), 1, self.a.copy.seen)

if __name__ == "__main__":
    unittest.main(verbosity=2)
