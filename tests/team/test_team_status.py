"""Teammates' states between real copies. One copy plays the recorded session through its relay;
a second copy, headless and linked to it, prints each change of the first one's state; a
Windows-style teammate (clear hello, no zero bytes) linked to the first receives nothing new and
still chats; p:team prints every teammate in the game console."""

import os
import socket
import sys
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "support"))
sys.path.insert(0, os.path.join(HERE, "..", "proxy"))
import vxcopy  # noqa: E402
from test_team_reports import ReportsHarness, gun_model  # noqa: E402

LISTEN = 27910
TC_TEXT, TC_HELLO, TC_FEATURES, TC_STATE = 128, 129, 160, 161
RED_ARMOR = (8000, -4000, 512)


def messages(sock, settle=0.5):
    """Everything that arrives until the link has been quiet for a while, cut at zero bytes."""
    data = b""
    sock.settimeout(settle)
    try:
        while True:
            chunk = sock.recv(65536)
            if not chunk:
                break
            data += chunk
    except socket.timeout:
        pass
    return [m for m in data.split(b"\0") if m]


class TeamStatus(ReportsHarness):
    address, server_address, teammate_address = "127.0.31.1", "127.0.31.100", "127.0.31.200"
    second_address = "127.0.31.2"
    counter_address = "127.0.31.201"

    def second_copy(self):
        bob = vxcopy.Copy(self.second_address, nick="Bob", password="secret", listen=LISTEN,
                          args=["--headless"], console=True)
        self.addCleanup(bob.stop)
        bob.ready()
        bob.type("/c " + self.address)
        self.copy.wait_for("(Bob joined)")
        bob.wait_for("(Ann joined)")
        return bob

    def counting_teammate(self):
        """A teammate that speaks as copies of this program do and announces states: it counts
        what the first copy sends it."""
        sock = socket.create_connection((self.address, LISTEN), timeout=5,
                                        source_address=(self.counter_address, 0))
        self.addCleanup(sock.close)
        sock.sendall(bytes([TC_HELLO]) +
                     ("Cy,secret,%s:%d" % (self.counter_address, LISTEN)).encode() + b"\0")
        self.copy.wait_for("(Cy joined)")
        sock.sendall(bytes([TC_FEATURES]) + b"state\0")
        return sock

    def test_state_reaches_teammates_that_share_it(self):
        os.makedirs(os.path.join(self.workdir, "locs"))
        with open(os.path.join(self.workdir, "locs", "backup.loc"), "wb") as f:
            f.write(b"8100 -4000 512 red armor\n")
        self.start_copy()
        windows = self.link_teammate()
        bob = self.second_copy()
        counter = self.counting_teammate()
        messages(counter)

        started = time.monotonic()
        self.play_recorded_session()
        replayed = time.monotonic() - started
        self.serve_frame(RED_ARMOR, health=57, armor=33,
                         extra=gun_model(b"models/weapons/v_rail/tris.md2"))
        changed = time.monotonic()
        bob.wait_for("[team] Ann 57/33 Railgun at red armor")
        print("state seen by the linked copy %.2f s after the frame" % (time.monotonic() - changed))

        # At most two states a second reach a teammate, however fast the game goes: the frames
        # below change the health every few milliseconds.
        messages(counter, settle=0.7)
        arrivals = []
        pending = b""
        counter.settimeout(0.05)
        deadline = time.monotonic() + 2
        while time.monotonic() < deadline:
            self.serve_frame(RED_ARMOR, health=int((deadline - time.monotonic()) * 100) + 1)
            try:
                chunk = counter.recv(65536)
            except socket.timeout:
                continue
            pending += chunk
            *whole, pending = pending.split(b"\0")
            arrivals += [time.monotonic() for m in whole if m[:1] == bytes([TC_STATE])]
        gaps = [b - a for a, b in zip(arrivals, arrivals[1:])]
        print("%d states in 2 s of changing frames, gaps %s s (replay took %.1f s)"
              % (len(arrivals), ", ".join("%.2f" % g for g in gaps), replayed))
        self.assertGreaterEqual(len(arrivals), 3)
        self.assertGreater(min(gaps), 0.4)

        # A line in any alphabet from the linked copy shows as typed in the log, and with a
        # question mark for each letter the game cannot show in the game's console.
        bob.type("Привет, 日本")
        self.copy.wait_for("-Bob- Привет, 日本")
        received = b"".join(self.serve_frame(RED_ARMOR) for _ in range(3))
        self.assertIn(b"-Bob- ??????, ??\n", received)

        # The Windows copy was never sent anything it does not know, and still chats.
        self.copy.poke("vxchat", "to everyone")
        got = messages(windows)
        self.assertIn(bytes([TC_TEXT]) + b"-Ann- to everyone", got)
        self.assertFalse([m for m in got if m[0] in (TC_FEATURES, TC_STATE)], got)
        windows.sendall(bytes([TC_TEXT]) + b"-Bo- still here")
        self.copy.wait_for("-Bo- still here")

        # p:team in the game: one line per teammate, in link order.
        lines = self.reply_to(b'say "p:team"', RED_ARMOR)
        everyone = [b"Bo shares no state", b"Bob is not playing", b"Cy shares no state"]
        self.assertEqual(lines, everyone)

        # p:team auto N prints it again every N seconds of play; 0 stops it.
        self.assertEqual(self.reply_to(b'say "p:team auto 1"', RED_ARMOR),
                         [b"Team state every 1 s while playing"])
        printed = self.prints_for(1.6)
        self.assertEqual(printed, everyone)
        self.assertEqual(self.reply_to(b'say "p:team auto 0"', RED_ARMOR),
                         [b"Team state printing is off"])
        self.assertEqual(self.prints_for(1.3), [])
        self.assertEqual(self.reply_to(b'say "p:team auto 99999"', RED_ARMOR),
                         [b"p:team auto takes seconds from 0 (off) to 3600"])

    def prints_for(self, seconds):
        """The prints the game is sent while frames come for that long."""
        prints = []
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            reply = self.serve_frame(RED_ARMOR)[8:]
            while reply[:1] == bytes([10]):
                end = reply.index(b"\0", 2)
                prints.append(reply[2:end - 1])
                reply = reply[end + 1:]
            time.sleep(0.05)
        return prints


if __name__ == "__main__":
    unittest.main()
