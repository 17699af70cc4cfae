"""A copy without a window (--headless): it relays a recorded real game and chats with a linked
copy that has its window, through its standard input and output."""

import os
import shutil
import signal
import socket
import stat
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import vxcopy  # noqa: E402
from capture import capture_records  # noqa: E402

WINDOWED, HEADLESS, SERVER = "127.0.22.1", "127.0.22.2", "127.0.22.100"
CLIENT_FACING, SERVER_FACING = 27909, 27901
LISTEN = 27930


class Headless(unittest.TestCase):
    def setUp(self):
        self.game = tempfile.mkdtemp(prefix="vxq2-")
        self.addCleanup(shutil.rmtree, self.game, True)
        os.mkdir(os.path.join(self.game, "baseq2"))
        fake_game = os.path.join(self.game, "fakequake")
        with open(fake_game, "w") as f:
            f.write("#!/bin/sh\ntouch started\n")
        os.chmod(fake_game, stat.S_IRWXU)
        self.server = self.udp(SERVER)
        self.client = self.udp(HEADLESS)
        self.ann = self.copy(WINDOWED, "Ann")
        self.bob = self.copy(HEADLESS, "Bob", args=("--headless",), console=True,
                             server={"ADDR": SERVER, "PORT": self.server.getsockname()[1]},
                             paths={"Q2PATH": self.game + "/", "Q2CMD": "fakequake"})

    def udp(self, address):
        sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        sock.bind((address, 0))
        sock.settimeout(3)
        self.addCleanup(sock.close)
        return sock

    def copy(self, address, nick, **kw):
        copy = vxcopy.Copy(address, nick=nick, password="secret", listen=LISTEN, **kw)
        self.addCleanup(copy.stop)
        return copy.ready()

    def link(self):
        self.bob.type("/c " + WINDOWED)
        self.ann.wait_for("(Bob joined)")
        self.bob.wait_for("(Ann joined)")

    def test_chat_both_ways_with_a_windowed_copy(self):
        self.link()
        self.ann.poke("vxchat", "from the window")
        self.bob.wait_for("-Ann- from the window")
        # Between two copies of this program team text is UTF-8: any alphabet arrives as typed.
        self.bob.type("from the console, Привет, 日本語")
        self.ann.wait_for("-Bob- from the console, Привет, 日本語")
        self.ann.poke("vxchat", "Grüße")
        self.bob.wait_for("-Ann- Grüße")
        self.bob.type("/n Robert")
        self.ann.wait_for("(Bob changed nick to Robert)")

    def test_plays_a_recorded_game_through_its_relay(self):
        self.link()
        self.bob.poke("launch", "")
        deadline = time.monotonic() + 5
        while not os.path.exists(os.path.join(self.game, "started")):
            self.assertLess(time.monotonic(), deadline, "the game was never started")
            time.sleep(0.05)
        records = capture_records()
        while not records[0][0]:
            records.pop(0)
        last = next(i for i, (c, d) in enumerate(records) if c and b"\x04disconnect\0" in d)
        for from_client, datagram in records[:last + 1]:
            if from_client:
                self.client.sendto(datagram, (HEADLESS, CLIENT_FACING))
                self.server.recvfrom(4096)
            else:
                self.server.sendto(datagram, (HEADLESS, SERVER_FACING))
                self.client.recvfrom(4096)
        # The teammate with the window hears of both ends of the game.
        self.bob.wait_for("(Bob has launched)")
        self.ann.wait_for("(Bob has launched)")
        self.bob.wait_for("(Bob has returned)")
        self.ann.wait_for("(Bob has returned)")

    def test_a_signal_ends_it_with_a_goodbye(self):
        self.link()
        self.bob.proc.send_signal(signal.SIGTERM)
        self.assertEqual(self.bob.proc.wait(timeout=10), 0)
        self.ann.wait_for("(Bob quit)")


if __name__ == "__main__":
    unittest.main()
