"""Team reports through a real copy on loopback: a fake game client and a raw-socket teammate,
the recorded session replayed as the server's stream, then frames of the test's own with known
positions and statistics. A team line's macros arrive filled in at the teammate; a location made
in the game with p:loc add and p:loc save is found again after a restart."""

import os
import shutil
import signal
import socket
import stat
import struct
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "support"))
import vxcopy  # noqa: E402
from capture import capture_records  # noqa: E402

ADDRESS = "127.0.16.1"
SERVER = "127.0.16.100"
TEAMMATE = "127.0.16.200"
CLIENT_FACING, SERVER_FACING, LISTEN = 27909, 27901, 27910
CONNECTIONLESS = b"\xff\xff\xff\xff"
CLC_STRINGCMD = 4
SVC_PRINT, SVC_CONFIGSTRING, SVC_FRAME, SVC_PLAYERINFO, SVC_PACKETENTITIES = 10, 13, 20, 17, 18
TC_GAMECHAT, TC_HELLO = 15, 129
CS_MODELS = 32
STAT_HEALTH, STAT_AMMO, STAT_ARMOR = 1, 3, 5
PS_M_ORIGIN, PS_WEAPONINDEX = 1 << 1, 1 << 12
# A model slot the recorded level leaves empty, for the test's own gun.
GUN_INDEX = 200
def player_frame(number, origin, health, armor, ammo):
    """A frame that stands alone: the player at origin (eighths of a unit) with a gun and these
    statistics, no entities."""
    stats = {STAT_HEALTH: health, STAT_AMMO: ammo, STAT_ARMOR: armor}
    bits = sum(1 << index for index in stats)
    return (bytes([SVC_FRAME]) + struct.pack("<ii", number, 0) + b"\0\0" + bytes([SVC_PLAYERINFO]) +
            struct.pack("<H", PS_M_ORIGIN | PS_WEAPONINDEX) + struct.pack("<hhh", *origin) +
            bytes([GUN_INDEX]) + struct.pack("<I", bits) +
            b"".join(struct.pack("<h", stats[i]) for i in sorted(stats)) +
            bytes([SVC_PACKETENTITIES]) + b"\0\0")


def gun_model(path):
    return bytes([SVC_CONFIGSTRING]) + struct.pack("<h", CS_MODELS + GUN_INDEX) + path + b"\0"


class ReportsHarness(unittest.TestCase):
    """A copy, a fake game client and server, and a teammate at the class's addresses."""
    address, server_address, teammate_address = ADDRESS, SERVER, TEAMMATE

    def setUp(self):
        self.workdir = tempfile.mkdtemp(prefix="vxreports-")
        self.addCleanup(shutil.rmtree, self.workdir, True)
        self.game = tempfile.mkdtemp(prefix="vxq2-")
        self.addCleanup(shutil.rmtree, self.game, True)
        os.mkdir(os.path.join(self.game, "baseq2"))
        fake_game = os.path.join(self.game, "fakequake")
        with open(fake_game, "w") as f:
            f.write("#!/bin/sh\ntouch started\n")
        os.chmod(fake_game, stat.S_IRWXU)
        self.server = self.udp(self.server_address)
        self.client = self.udp(self.address)
        self.copy = None
        self.frame_number = 1000000
        self.sequence = 0x70000000
        self.client_sequence = 0x70000000

    def tearDown(self):
        self.stop_copy()

    def udp(self, address):
        sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        sock.bind((address, 0))
        sock.settimeout(3)
        self.addCleanup(sock.close)
        return sock

    def start_copy(self):
        # Its teammate is played by hand the Windows way, with a clear hello.
        self.copy = vxcopy.Copy(self.address, nick="Ann", password="secret", listen=LISTEN,
                                workdir=self.workdir, user={"OLDSTYLE": 1},
                                server={"ADDR": self.server_address,
                                        "PORT": self.server.getsockname()[1]},
                                paths={"Q2PATH": self.game + "/", "Q2CMD": "fakequake"}).ready()

    def stop_copy(self):
        """Ends the copy as the desktop does, keeping its working folder."""
        if not self.copy:
            return
        self.copy.proc.send_signal(signal.SIGTERM)
        self.copy.proc.wait(timeout=10)
        self.copy.proc.stdout.close()
        shutil.rmtree(self.copy.runtime_dir, ignore_errors=True)
        self.copy = None

    def link_teammate(self):
        teammate = socket.create_connection((self.address, LISTEN), timeout=5,
                                            source_address=(self.teammate_address, 0))
        self.addCleanup(teammate.close)
        teammate.sendall(bytes([TC_HELLO]) + ("Bo,secret,%s:%d" % (self.teammate_address, LISTEN)).encode())
        self.copy.wait_for("(Bo joined)")
        return teammate

    def play_recorded_session(self):
        """Launches and replays the recorded session up to the game's disconnect: the relay is in
        game on backup."""
        if os.path.exists(os.path.join(self.game, "started")):
            os.remove(os.path.join(self.game, "started"))
        self.copy.poke("launch", "")
        deadline = time.monotonic() + 5
        while not os.path.exists(os.path.join(self.game, "started")):
            self.assertLess(time.monotonic(), deadline, "the game was never started")
            time.sleep(0.05)
        records = capture_records()
        # The recording starts with a server's answer to a question asked before it; the
        # relay has nobody to give it to.
        while not records[0][0]:
            records.pop(0)
        # It ends with the game leaving; the test plays on.
        last = next(i for i, (c, d) in enumerate(records) if c and b"\x04disconnect\0" in d)
        for from_client, datagram in records[:last]:
            if from_client:
                self.client.sendto(datagram, (self.address, CLIENT_FACING))
                self.server.recvfrom(4096)
            else:
                self.to_client(datagram)
        self.copy.wait_for("(Ann has launched)")

    def to_client(self, datagram):
        self.server.sendto(datagram, (self.address, SERVER_FACING))
        return self.client.recvfrom(4096)[0]

    def serve_frame(self, origin, health=100, armor=0, ammo=0, extra=b""):
        """One server datagram with a frame of the test's own; what reaches the game."""
        self.frame_number += 1
        self.sequence += 1
        payload = extra + player_frame(self.frame_number, origin, health, armor, ammo)
        return self.to_client(struct.pack("<II", self.sequence, 0) + payload)

    def type_in_game(self, text):
        """A console command from the game; the proxy takes it over."""
        # Numbered after the recorded session's datagrams: the server drops older ones.
        self.client_sequence += 1
        self.client.sendto(struct.pack("<IIH", self.client_sequence, 0, 1234) +
                           bytes([CLC_STRINGCMD]) + text + b"\0", (self.address, CLIENT_FACING))
        self.assertEqual(self.server.recvfrom(4096)[0][10:], b"\x01")

    def reply_to(self, text, origin):
        """Types a proxy command and returns the prints the game is answered with. Seven server
        datagrams pass first: a proxy command right after another is taken for the game's
        repetition of it and ignored."""
        for _ in range(7):
            self.serve_frame(origin)
        self.type_in_game(text)
        prints = []
        for _ in range(8):
            reply = self.serve_frame(origin)[8:]
            while reply[:1] == bytes([SVC_PRINT]):
                end = reply.index(b"\0", 2)
                self.assertEqual(reply[end - 1:end], b"\n")
                prints.append(reply[2:end - 1])
                reply = reply[end + 1:]
        return prints

    def team_line(self, teammate):
        """Reads team messages until a chat line from the game arrives."""
        data = b""
        deadline = time.monotonic() + 5
        while time.monotonic() < deadline:
            teammate.settimeout(max(0.05, deadline - time.monotonic()))
            data += teammate.recv(4096)
            start = data.find(bytes([TC_GAMECHAT]) + b"-Ann- ")
            if start >= 0:
                time.sleep(0.2)
                teammate.setblocking(False)
                try:
                    data += teammate.recv(4096)
                except BlockingIOError:
                    pass
                teammate.setblocking(True)
                return data[start + 1:].split(b"\0", 1)[0]
        raise AssertionError("no chat line from the game; the teammate got %r" % data)


class TeamReports(ReportsHarness):
    def test_reports_and_a_location_made_in_game(self):
        os.makedirs(os.path.join(self.workdir, "locs"))
        with open(os.path.join(self.workdir, "locs", "backup.loc"), "wb") as f:
            f.write(b"8100 -4000 512 red armor\n-20000 0 0 far side\n")
        self.start_copy()
        teammate = self.link_teammate()
        self.play_recorded_session()
        self.copy.wait_for(lambda line: line.startswith("(Locations of backup: 2 from "))

        self.serve_frame((8000, -4000, 512), health=57, armor=33, ammo=20,
                         extra=gun_model(b"models/weapons/v_rail/tris.md2"))
        self.type_in_game(b'say "m: at %l with %h/%a, %w (%W) 100%%"')
        self.assertEqual(self.team_line(teammate),
                         b"-Ann- at red armor with 57/33, Railgun (20) 100%")

        # Somewhere no location is near: the line says so, and one is made and saved there.
        deck = (-16000, 12000, 800)
        self.serve_frame(deck)
        self.assertEqual(self.reply_to(b"say p:loc", deck),
                         [b"At -16000 12000 800 on backup: no location within 500 units"])
        self.assertEqual(self.reply_to(b'say "p:loc add upper deck"', deck),
                         [b"Added upper deck at -16000 12000 800; p:loc save keeps it"])
        self.assertEqual(self.reply_to(b"say p:loc save", deck),
                         [b"Saved 3 locations to locs/backup.loc"])
        with open(os.path.join(self.workdir, "locs", "backup.loc"), "rb") as f:
            self.assertEqual(f.read().split(b"\n")[2], b"-16000 12000 800 upper deck")

        self.stop_copy()
        self.start_copy()
        teammate = self.link_teammate()
        self.play_recorded_session()
        self.copy.wait_for(lambda line: line.startswith("(Locations of backup: 3 from "))
        self.serve_frame((-15900, 12100, 800), health=12, extra=gun_model(
            b"models/weapons/v_shotg2/tris.md2"))
        self.type_in_game(b"say m: at %l with %h/%a, %w")
        self.assertEqual(self.team_line(teammate), b"-Ann- at upper deck with 12/0, Super Shotgun")


if __name__ == "__main__":
    unittest.main()
