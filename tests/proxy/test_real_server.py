"""The relay between a real Quake 2 server and a scripted protocol 34 client.

Needs a real dedicated server answering at VX_Q2_SERVER (default 127.0.0.1:27910) on the map
"backup", as docs/game-clients.md describes; without one the tests skip. A recorder between the
program and the server keeps what the server sent, so that what reached the client can be
compared with it byte for byte.
"""

import os
import select
import socket
import struct
import sys
import threading
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import q2client  # noqa: E402
import vxcopy  # noqa: E402

ADDRESS = "127.0.12.1"
RECORDER = "127.0.12.100"
TEAMMATE = "127.0.12.200"
NAMESAKE = "127.0.12.201"
LISTEN = 27910
TC_HELLO = 129
OOB = b"\xff\xff\xff\xff"
SERVER = os.environ.get("VX_Q2_SERVER", "127.0.0.1:27910")
SERVER_ADDRESS = (SERVER.rsplit(":", 1)[0], int(SERVER.rsplit(":", 1)[1]))


def server_answers():
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        s.settimeout(0.5)
        try:
            s.sendto(OOB + b"status\n", SERVER_ADDRESS)
            return s.recvfrom(4096)[0].startswith(OOB + b"print")
        except OSError:
            return False


class Recorder(threading.Thread):
    """Passes datagrams between the program's server-facing socket and the server, keeping a
    copy of the sequenced ones the server sends."""

    def __init__(self):
        super().__init__(daemon=True)
        self.front = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.front.bind((RECORDER, 0))
        self.back = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.back.connect(SERVER_ADDRESS)
        self.relay = None
        self.from_server = []
        self.running = True

    def run(self):
        while self.running:
            ready, _, _ = select.select([self.front, self.back], [], [], 0.1)
            if self.front in ready:
                data, self.relay = self.front.recvfrom(4096)
                self.back.send(data)
            if self.back in ready:
                data = self.back.recv(4096)
                if not data.startswith(OOB):
                    self.from_server.append(data)
                if self.relay:
                    self.front.sendto(data, self.relay)

    def stop(self):
        self.running = False
        self.join(2)
        self.front.close()
        self.back.close()


def zero_cut(payload):
    pieces, start = [], 0
    for i, b in enumerate(payload):
        if b == 0:
            pieces.append(payload[start:i + 1])
            start = i + 1
    return pieces


@unittest.skipUnless(server_answers(), "no Quake 2 server answers at %s" % SERVER)
class RealServer(unittest.TestCase):
    def setUp(self):
        self.recorder = Recorder()
        self.recorder.start()
        self.addCleanup(self.recorder.stop)
        # Its teammates are played by hand the Windows way, with a clear hello.
        self.copy = vxcopy.Copy(ADDRESS, nick="Ann", password="secret", client={"NICKSCAN": 1},
                                user={"OLDSTYLE": 1},
                                server={"ADDR": RECORDER, "PORT": self.recorder.front.getsockname()[1]})
        self.addCleanup(self.copy.stop)
        self.copy.ready()
        # A teammate whose nick is a single letter that the baselines' bytes happen to hold.
        self.teammate = socket.create_connection((ADDRESS, LISTEN), timeout=5,
                                                 source_address=(TEAMMATE, 0))
        self.addCleanup(self.teammate.close)
        self.teammate.sendall(bytes([TC_HELLO]) + b"C,secret,%s:%d" % (TEAMMATE.encode(), LISTEN))
        self.copy.wait_for("(C joined)")
        # And one named as the scripted player is.
        self.namesake = socket.create_connection((ADDRESS, LISTEN), timeout=5,
                                                 source_address=(NAMESAKE, 0))
        self.addCleanup(self.namesake.close)
        self.namesake.sendall(bytes([TC_HELLO]) +
                              b"Scripted,secret,%s:%d" % (NAMESAKE.encode(), LISTEN))
        self.copy.wait_for("(Scripted joined)")
        self.assertEqual(self.copy.poke("launch", ""), 0x8000)
        self.client = q2client.Client(ADDRESS, (ADDRESS, 27909), name="scripted")
        self.addCleanup(self.client.close)

    def test_signon_reaches_the_game_unchanged_and_a_browser_gets_its_answers(self):
        self.client.connect()
        self.client.signon()
        signon = self.client.before_begin
        # Everything of the signon came as the server sent it, the baselines included.
        self.assertGreater(signon, 3)
        self.assertEqual(self.client.received[:signon], self.recorder.from_server[:signon])
        baselines = [d for d in self.client.received[:signon]
                     if any(p[:1] == b"\x0a" and b"c" in p.lower() for p in zero_cut(d[8:]))]
        self.assertTrue(baselines, "the baselines no longer hold the bytes that look like a print")

        # The server's real print that names a teammate comes in two pieces in its own datagram,
        # the nick at another level and as the line spells it; the one-letter teammate is no
        # word of it.
        highlighted = b"\x0a\x03scripted\0\x0a\x02 entered the game\n\0"
        deadline = time.monotonic() + 5
        while time.monotonic() < deadline and not any(highlighted in d for d in self.client.received):
            self.client.pump(0.2, move=True)
        self.assertTrue(any(highlighted in d for d in self.client.received),
                        [d for d in self.client.received if b"ripted e" in d or b"vxlaunch" in d])
        self.assertFalse(any(b"scripted entered" in d for d in self.client.received))
        self.assertFalse(any(b"\x0a\x03C\0" in d for d in self.client.received))
        # Datagrams come in order, and the game's channel sent its reliable messages once each.
        sequences = [struct.unpack_from("<I", d)[0] & 0x7FFFFFFF for d in self.client.received]
        self.assertEqual(sequences, sorted(set(sequences)))
        self.assertGreater(self.client.reliable_messages, 3)
        self.assertEqual(self.client.reliable_sends, self.client.reliable_messages)

        # A server browser on this machine asks through the proxy while the game runs.
        browser = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        browser.bind((ADDRESS, 0))
        browser.settimeout(3)
        self.addCleanup(browser.close)
        before = len(self.client.received)
        answers = 0
        for _ in range(10):
            browser.sendto(OOB + b"status\n", (ADDRESS, 27909))
            self.client.pump(0.1, move=True)
            reply = browser.recvfrom(4096)[0]
            self.assertTrue(reply.startswith(OOB + b"print\n"), reply)
            answers += b'"scripted"' in reply
        self.assertGreater(answers, 0)
        self.client.pump(0.5, move=True)
        # The game went on receiving its frames, and none went to the browser.
        self.assertGreater(len(self.client.received) - before, 5)
        browser.settimeout(0.3)
        with self.assertRaises(socket.timeout):
            browser.recvfrom(4096)


if __name__ == "__main__":
    unittest.main(verbosity=2)
