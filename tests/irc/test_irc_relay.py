"""Team traffic between two real copies of the program through IRC only: a private ngircd,
two weechat-headless instances with the bridge script, each sharing the runtime folder of
its own copy, and no team link between the copies. A raw IRC client sits in the base
channel to see what is said there.

The IRC nicks differ from the program nicks on purpose: the relay list holds IRC nicks,
team lines carry program nicks, and the test must tell which one arrives where."""

import base64
import contextlib
import os
import shutil
import socket
import struct
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "support"))
sys.path.insert(0, HERE)
import vxcopy  # noqa: E402
from ddepeer import (PATIENCE, NgIrcd, RawIrcClient, WeeChat, require_programs,  # noqa: E402
                     wait_until)

SOURCE = os.environ.get("VX_SOURCE_DIR", os.path.dirname(os.path.dirname(HERE)))
SCRIPT = os.path.join(SOURCE, "scripts", "irc", "vexbridge.py")
CHANNEL = "#base"
# As long as the IRC side must carry whole, with blanks inside.
PASSWORD = ("team pass " * 24)[:239] + "!"
ADDRESS_A, ADDRESS_B = "127.0.7.1", "127.0.7.2"
GAME_SERVER = "127.0.7.100"
CLIENT_FACING = 27909
CONNECTIONLESS = b"\xff\xff\xff\xff"
CLC_STRINGCMD = 4
TC_TEXT, TC_HELLO, TC_QUIT = b"\x80", b"\x81", b"\x82"


def client_datagram(payload, seq=1):
    return struct.pack("<iiH", seq, 0, 1234) + payload


class Side:
    """One player: a copy of the program and the WeeChat that serves it."""

    def __init__(self, workdir, name, nick, irc_nick, address, port, paths=None, server=None,
                 headless=False):
        self.irc_nick = irc_nick
        # WeeChat as installed: its anti-flood delay of 2 seconds between the user's messages.
        self.weechat = WeeChat(workdir, name + "-weechat", irc_nick, port, SCRIPT, CHANNEL,
                               anti_flood=True)
        copy_dir = os.path.join(workdir, name + "-copy")
        os.makedirs(copy_dir)
        self.copy = vxcopy.Copy(address, nick=nick, password=PASSWORD, paths=paths, server=server,
                                runtime_dir=self.weechat.runtime, workdir=copy_dir,
                                args=("--headless",) if headless else (), console=headless,
                                client={"IRC": 1} if headless else None)

    def mirc_command(self, line):
        """Has this side's WeeChat run one command line, exactly as the program has it run."""
        return self.weechat.command(line)

    def shows_again(self, text, since):
        """Waits until text is shown among the lines that came after the first since ones."""
        return wait_until(lambda: text in self.copy.drain(0.1)[since:],
                          "%s to show %r" % (self.copy.nick, text), PATIENCE)


class IrcRelay(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        require_programs("ngircd", "weechat-headless")
        cls.workdir = tempfile.mkdtemp(prefix="vx-irc-relay-")
        cls.cleanup = contextlib.ExitStack()
        cls.cleanup.callback(shutil.rmtree, cls.workdir, ignore_errors=True)
        try:
            cls._start_everything()
        except BaseException:
            cls.cleanup.close()
            raise

    @classmethod
    def _start_everything(cls):
        cls.ircd = NgIrcd(cls.workdir)
        cls.cleanup.callback(cls.ircd.stop)
        cls.watcher = RawIrcClient(cls.ircd.port, "watcher")
        cls.cleanup.callback(cls.watcher.close)
        cls.watcher.send(b"JOIN " + CHANNEL.encode())
        cls.watcher.wait_for(lambda line: b" 366 " in line, "the watcher's join")

        # A plays a game later on: a game folder, a command that starts nothing, and a
        # stand-in game server.
        game = os.path.join(cls.workdir, "q2")
        os.makedirs(os.path.join(game, "baseq2"))
        cls.game_server = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        cls.cleanup.callback(cls.game_server.close)
        cls.game_server.bind((GAME_SERVER, 0))
        cls.game_server.settimeout(1)

        # A runs without a window, so that lines can be typed into it as into the chat line, and
        # says its team lines in the channel too.
        cls.a = cls._start_side("a", "alice", "Alice_irc", ADDRESS_A, headless=True,
                                paths={"Q2PATH": game + "/", "Q2CMD": "true"},
                                server={"ADDR": GAME_SERVER,
                                        "PORT": cls.game_server.getsockname()[1]})
        cls.watcher.wait_for(lambda line: line.startswith(b":Alice_irc!") and b" JOIN " in line,
                             "A's WeeChat in the base channel")
        # B's script asks the channel for hellos as it joins; A's copy answers through IRC.
        cls.b = cls._start_side("b", "bob", "Bob_irc", ADDRESS_B)
        cls.watcher.wait_for(lambda line: line.startswith(b":Bob_irc!") and b" JOIN " in line,
                             "B's WeeChat in the base channel")

    @classmethod
    def _start_side(cls, name, nick, irc_nick, address, **kw):
        side = Side(cls.workdir, name, nick, irc_nick, address, cls.ircd.port, **kw)
        cls.cleanup.callback(side.copy.stop)
        side.copy.ready()
        side.weechat.start()
        cls.cleanup.callback(side.weechat.stop)
        side.weechat.wait_for_script()
        return side

    @classmethod
    def tearDownClass(cls):
        cls.cleanup.close()

    def test_joining_teammates_learn_each_others_irc_nicks(self):
        self.a.copy.wait_for("(Bob_irc joined team)", PATIENCE)
        self.b.copy.wait_for("(Alice_irc joined team)", PATIENCE)

    def test_team_line_reaches_the_other_copy_through_irc(self):
        self.b.copy.wait_for("(Alice_irc joined team)", PATIENCE)
        self.assertEqual(self.a.copy.poke("vxchat", "hello via irc"), 0x8000)
        self.b.copy.wait_for("-alice- hello via irc", PATIENCE)
        self.a.copy.wait_for("(Bob_irc joined team)", PATIENCE)
        self.assertEqual(self.b.copy.poke("vxchat", "caf\xe9 \u20ac back"), 0x8000)
        self.a.copy.wait_for("-bob- caf\xe9 \u20ac back", PATIENCE)

    def test_a_line_in_any_alphabet_is_said_in_the_channel_as_typed(self):
        self.a.copy.type("Привет, 日本語")
        line = self.watcher.wait_for(
            lambda line: b" PRIVMSG " + CHANNEL.encode() + b" :-alice- " in line
            and "Привет".encode() in line, "the line in the channel")
        self.assertTrue(line.endswith("-alice- Привет, 日本語".encode()), line)

    def test_quit_through_irc_takes_the_teammate_off_the_relay_list(self):
        self.b.copy.wait_for("(Alice_irc joined team)", PATIENCE)
        # The program sends its quit to IRC when its listen port changes, a step of the
        # preferences dialog that a test cannot reach in another process (and its close
        # sequence ends the IRC conversation before the quit). So A's WeeChat is given the
        # command line that A's copy has it run then: the payload is the program nick.
        # A hello from the earlier exchanges may still be on its way through IRC and list A
        # again right after the quit; then the quit is sent again.
        for attempt in range(3):
            since = len(self.b.copy.drain(0))
            self.a.mirc_command(b"/vx.teamcmd Bob_irc " + TC_QUIT + b"alice")
            self.b.shows_again("(Alice_irc has quit team)", since)
            said = "said after quit %d" % attempt
            self.b.copy.poke("vxchat", said)
            self.b.copy.wait_for("-bob- " + said, PATIENCE)
            lines = self.b.copy.drain(0)[since:]
            quit_at = lines.index("(Alice_irc has quit team)")
            said_at = lines.index("-bob- " + said)
            if "(Alice_irc joined team)" not in lines[quit_at:said_at]:
                break
        else:
            self.fail("A was listed again after every quit")
        # An explicit hello puts A back on B's relay list (unless a late one did so since the
        # line); what B says from then on reaches A, and a line B had relayed before it would
        # have reached A first.
        since += said_at + 1
        self.a.mirc_command(b"/vx.teamcmd Bob_irc " + TC_HELLO + b" $+ $me")
        self.b.shows_again("(Alice_irc joined team)", since)
        self.b.copy.poke("vxchat", "said after the new hello")
        self.a.copy.wait_for("-bob- said after the new hello", PATIENCE)
        self.assertNotIn("-bob- " + said, self.a.copy.drain(0))

    def test_hello_after_a_nick_change_does_not_list_the_identity_line(self):
        self.b.copy.wait_for("(Alice_irc joined team)", PATIENCE)
        # After a nick change the program sends its hello with the identity line (nick,
        # password, address and port) to the whole team, relay entries included.
        identity = b"alicia," + PASSWORD.encode() + b"," + ADDRESS_A.encode() + b":27910"
        self.a.mirc_command(b"/vx.teamcmd Bob_irc " + TC_HELLO + identity)
        self.a.mirc_command(b"/vx.teamcmd Bob_irc " + TC_TEXT + b"-alicia- after the new nick")
        self.b.copy.wait_for("-alicia- after the new nick", PATIENCE)
        shown = self.b.copy.drain(0)
        self.assertFalse([line for line in shown if PASSWORD in line], shown)
        self.assertEqual(shown.count("(Alice_irc joined team)"), 1, shown)

    def test_a_burst_of_lines_and_a_long_line_arrive_whole_and_in_order(self):
        self.b.copy.wait_for("(Alice_irc joined team)", PATIENCE)
        since = len(self.b.copy.drain(0))
        lines = ["burst %d" % i for i in range(6)] + ["long " + "y" * 495]
        for line in lines:
            self.a.copy.poke("vxchat", line)
        self.b.copy.wait_for("-alice- " + lines[-1], PATIENCE)
        shown = [line for line in self.b.copy.drain(0)[since:] if line.startswith("-alice- ")]
        self.assertEqual(shown, ["-alice- " + line for line in lines])

    def test_the_channel_hears_no_password_and_a_stranger_is_not_heard(self):
        self.b.copy.wait_for("(Alice_irc joined team)", PATIENCE)
        self.a.copy.wait_for("(Bob_irc joined team)", PATIENCE)
        # The watcher asks for proofs and plays a teammate as best it can without the password.
        self.watcher.send(b"PRIVMSG " + CHANNEL.encode() + b" :\x01VX.HELLO " + b"0" * 32 + b"\x01")
        for target in (b"Alice_irc", b"Bob_irc"):
            for message in (TC_TEXT + b"-mallory- forged", b"\x0bteam\\go.wav",
                            b"\x85mallory 10.6.6.6:27910", TC_HELLO + b"watcher"):
                self.watcher.send(b"PRIVMSG " + target + b" :\x01VX.TEAM 9 1/1 " +
                                  base64.b64encode(message) + b"\x01")
        self.a.copy.poke("vxchat", "after the stranger")
        self.b.copy.wait_for("-alice- after the stranger", PATIENCE)
        for side in (self.a, self.b):
            shown = side.copy.drain(0.3)
            self.assertFalse([line for line in shown if "mallory" in line or "watcher" in line],
                             shown)
        # Both scripts answer the watcher's hello with a proof; nothing it hears holds the password.
        for nick in (b"Alice_irc", b"Bob_irc"):
            self.watcher.wait_for(lambda line: line.startswith(b":" + nick + b"!")
                                  and b" PRIVMSG watcher :\x01VX.PROOF " in line, "a proof")
        heard = b"\n".join(self.watcher.lines)
        self.assertNotIn(PASSWORD[:12].encode(), heard)

    def test_base_chat_from_the_game_is_said_in_the_base_channel(self):
        self.assertEqual(self.a.copy.poke("launch", ""), 0x8000)
        # The game speaks first; the relay learns the game from its connect request.
        game_client = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.addCleanup(game_client.close)
        game_client.bind((ADDRESS_A, 0))
        for request in (b"getchallenge\n", b'connect 34 1 2 "\\name\\Alice"\n'):
            self.assertEqual(self.to_game_server(game_client, CONNECTIONLESS + request),
                             CONNECTIONLESS + request)

        said = self.to_game_server(game_client, client_datagram(
            bytes([CLC_STRINGCMD]) + b"say c: hello base\0"))
        self.assertNotIn(b"hello base", said)
        line = self.watcher.wait_for(lambda line: b" PRIVMSG " + CHANNEL.encode() + b" :hello base"
                                     in line, "the base chat line in the channel")
        self.assertTrue(line.startswith(b":Alice_irc!"), line)
        wait_until(lambda: b"hello base" in self.b.weechat.logged(), "B's WeeChat to log it")

    def to_game_server(self, game_client, datagram):
        """Sends a datagram from the game to the relay and returns what the server gets."""
        def passed():
            game_client.sendto(datagram, (ADDRESS_A, CLIENT_FACING))
            try:
                return self.game_server.recvfrom(4096)[0]
            except socket.timeout:
                return None
        return wait_until(passed, "the relay to pass a datagram on", PATIENCE)


if __name__ == "__main__":
    unittest.main(verbosity=2)
