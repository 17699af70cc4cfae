"""Settings changed while a real copy runs reach vx.ini at once, and the IRC base channel's
commands tell the player in the game when no IRC script would take them."""

import itertools
import os
import re
import shutil
import socket
import stat
import struct
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "irc"))
import ddeclient  # noqa: E402
import vxcopy  # noqa: E402

ADDRESS = "127.0.65.1"
TEAMMATE = "127.0.65.2"
SERVER = "127.0.65.100"
CLIENT_FACING, SERVER_FACING = 27909, 27901
CONNECTIONLESS = b"\xff\xff\xff\xff"
CLC_MOVE, CLC_STRINGCMD = 2, 4
SVC_PRINT, SVC_STUFFTEXT, SVC_FRAME = 10, 11, 20
LISTEN = 27961
# The smallest frame the game reads (as in the relay's own tests).
FRAME = bytes([SVC_FRAME]) + struct.pack("<ii", 5, 0) + b"\0\0\x11" + bytes(6) + b"\x12\0\0"
# Server datagrams that close the window in which further proxy commands are swallowed.
SUPPRESSION_DATAGRAMS = 7

CLIENT_SEQUENCE = itertools.count(1)
SERVER_SEQUENCE = itertools.count(1)


def client_datagram(payload):
    return struct.pack("<IIH", next(CLIENT_SEQUENCE), 0, 1234) + payload


def server_datagram(payload):
    return struct.pack("<II", next(SERVER_SEQUENCE), 0) + payload


def string_command(text):
    return client_datagram(bytes([CLC_STRINGCMD]) + text + b"\0")


class SettingsSaved(unittest.TestCase):
    def setUp(self):
        self.game = tempfile.mkdtemp(prefix="vxq2-")
        self.addCleanup(shutil.rmtree, self.game, True)
        os.mkdir(os.path.join(self.game, "baseq2"))
        fake_game = os.path.join(self.game, "fakequake")
        with open(fake_game, "w") as f:
            f.write("#!/bin/sh\ntouch started\n")
        os.chmod(fake_game, stat.S_IRWXU)
        self.server = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.server.bind((SERVER, 0))
        self.server.settimeout(3)
        self.addCleanup(self.server.close)
        self.client = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.client.bind((ADDRESS, 0))
        self.client.settimeout(3)
        self.addCleanup(self.client.close)

    def start(self, nick="Ann", args=()):
        copy = vxcopy.Copy(ADDRESS, nick=nick, password="secret", listen=LISTEN, args=args,
                           server={"ADDR": SERVER, "PORT": self.server.getsockname()[1]},
                           paths={"Q2PATH": self.game + "/", "Q2CMD": "fakequake"}).ready()
        self.addCleanup(copy.stop)
        return copy

    def ini(self, copy):
        with open(os.path.join(copy.workdir, "vx.ini"), "rb") as f:
            return f.read().decode("utf-8")

    def wait_for_ini(self, copy, key, value, timeout=5.0):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if re.search(r"^%s=%s$" % (key, value), self.ini(copy), re.M):
                return
            time.sleep(0.05)
        self.fail("vx.ini never held %s=%s; it holds:\n%s" % (key, value, self.ini(copy)))

    def to_server(self, datagram):
        self.client.sendto(datagram, (ADDRESS, CLIENT_FACING))
        return self.server.recvfrom(4096)[0]

    def to_client(self, datagram):
        self.server.sendto(datagram, (ADDRESS, SERVER_FACING))
        return self.client.recvfrom(4096)[0]

    def play(self, copy):
        """Launches the copy's game and brings it into play: the relay then answers commands."""
        copy.poke("launch", "")
        for request in (b"getchallenge\n", b'connect 34 1234 56789 "\\name\\Ann"\n'):
            self.client.sendto(CONNECTIONLESS + request, (ADDRESS, CLIENT_FACING))
            self.assertEqual(self.server.recvfrom(4096)[0], CONNECTIONLESS + request)
        self.to_client(CONNECTIONLESS + b"client_connect")
        self.to_server(client_datagram(bytes([CLC_MOVE])))
        self.to_client(server_datagram(FRAME))  # takes the banner

    def command(self, text):
        """Types a proxy command in the game; returns what the next frame brings the game."""
        self.assertEqual(len(self.to_server(string_command(text))), 11)  # swallowed
        return self.to_client(server_datagram(FRAME))

    def pass_suppression(self):
        for _ in range(SUPPRESSION_DATAGRAMS):
            self.to_client(server_datagram(FRAME))

    def test_a_command_in_the_game_is_saved_at_once_and_the_goodbye_still_goes(self):
        mate = vxcopy.Copy(TEAMMATE, nick="Bob", password="secret", listen=LISTEN).ready()
        self.addCleanup(mate.stop)
        ann = self.start(args=[TEAMMATE])
        mate.wait_for("(Ann joined)")
        self.play(ann)
        self.assertIn(b"echo say_team is Basechat\n", self.command(b"say p:say_team 2"))
        # On the disk while the program runs: a crash or a kill now loses nothing.
        self.wait_for_ini(ann, "SAY_TEAM", "2")
        self.pass_suppression()
        self.assertIn(b"echo Centerprint Off\n", self.command(b"say p:center 0"))
        self.wait_for_ini(ann, "CENTERPRINT", "0")
        ann.end()
        self.assertEqual(ann.proc.returncode, 0)
        text = self.ini(ann)
        self.assertRegex(text, r"(?m)^SAY_TEAM=2$")
        self.assertRegex(text, r"(?m)^CENTERPRINT=0$")
        self.assertRegex(text, r"(?m)^NICK=Ann$")
        mate.wait_for("(Ann quit)")

    def test_a_settings_file_that_cannot_be_written_is_told_in_the_window_and_the_game(self):
        ann = self.start()
        self.play(ann)
        # A folder where the file was: no one, root included, can write the file there.
        path = os.path.join(ann.workdir, "vx.ini")
        os.remove(path)
        os.mkdir(path)
        self.addCleanup(os.rmdir, path)
        # The print may come as early as the frame right after the command.
        told = self.command(b"say p:say_team 1")
        ann.wait_for(lambda line: line.startswith("(The settings could not be saved to %s: " % path))
        for _ in range(50):
            told += self.to_client(server_datagram(FRAME))
            if b"Vexbridge could not save the settings: " in told:
                break
            time.sleep(0.05)
        self.assertIn(bytes([SVC_PRINT, 2]) + b"Vexbridge could not save the settings: ", told)
        # The print is shown, never run: no console command came with it.
        self.assertNotIn(bytes([SVC_STUFFTEXT]) + b"Vexbridge", told)

    def test_base_channel_commands_say_when_no_irc_script_takes_them(self):
        ann = self.start()
        self.play(ann)
        off = b"echo The IRC relay is off.\n"
        self.assertIn(off, self.command(b"say p:imat"))
        self.pass_suppression()
        self.assertIn(off, self.command(b"say c: anyone there"))
        # The script starts: the program notices it and the lines go to it, without an answer.
        script = vxcopy.in_runtime(ann.runtime_dir, lambda: ddeclient.Server("mIRC"))
        self.addCleanup(script.close)
        server_text = "%s:%d" % (SERVER, self.server.getsockname()[1])
        deadline = time.monotonic() + 10
        said = []
        while time.monotonic() < deadline and not said:
            self.pass_suppression()
            reply = self.command(b"say p:imat")
            for _ in range(10):
                script.poll(0.05)
            said = [data for _, _, data in script.pokes
                    if ddeclient.text(data) == ("/vx.basechat I'm at " + server_text).encode()]
        self.assertTrue(said, "the script never got the imat line: %r" % script.pokes)
        self.assertNotIn(off, reply)

if __name__ == "__main__":
    unittest.main()
