#!/usr/bin/env python3
"""The game relay of a running copy, driven on loopback by a fake game client and a fake game
server: the challenge's protocol list reaches the game narrowed to 34, and a game that connects
with protocol 35 or 36 anyway is told once per launch and gets its datagrams byte for byte."""

import os
import socket
import struct
import subprocess
import sys
import tempfile
import time
import unittest
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "support"))

from vxcopy import Copy, write_ini  # noqa: E402

DDECLIENT = os.path.join(HERE, "..", "irc", "ddeclient.py")
BIND = "127.0.5.1"
SERVER = "127.0.5.2"
CLIENT_FACING = 27909
OOB = b"\xff\xff\xff\xff"
USERINFO = b'"\\name\\Player\\skin\\male/grunt\\rate\\25000\\msg\\1"'


def connect_request(protocol):
    tail = {35: b" 1390 1905", 36: b" 1390 1 1 1024"}.get(protocol, b"")
    return OOB + b"connect %d 23 1404735062 " % protocol + USERINFO + tail + b"\n"


def message(opcode, text):
    return bytes([opcode]) + text + b"\0"


def zpacket(payload):
    """svc_zpacket as R1Q2 and Q2PRO servers send it: raw deflate data with both lengths."""
    packer = zlib.compressobj(9, zlib.DEFLATED, -15)
    deflated = packer.compress(payload) + packer.flush()
    return struct.pack("<BHH", 21, len(deflated), len(payload)) + deflated


HEADER = struct.pack("<II", 0x80000010, 0x8000000F)
# The smallest frame the game reads: numbers, no area bits, an empty player info, no entities.
FRAME = b"\x14" + struct.pack("<ii", 5, 0) + b"\x00\x00\x11" + bytes(6) + b"\x12\x00\x00"
# A chat line naming this copy's nick: the nick scan re-prints such a line in pieces.
CHAT = message(10, b"\x03Player: hello\n")
SERVER_STREAM = [
    HEADER + zpacket(CHAT + FRAME + message(10, b"\x02Player entered the game\n")),
    HEADER + FRAME + CHAT,
    HEADER + FRAME + CHAT,  # the spam guard would drop the repeat
]
# Q2PRO's client header has a one-byte qport; read with protocol 34's ten bytes, a team chat
# command follows it and would be swallowed.
CLIENT_STREAM = [struct.pack("<IIBB", 0x80000005, 0x00000004, 0x17, 1) + message(4, b"say_team m:hi")]


class RelayTest(unittest.TestCase):
    def setUp(self):
        self.workdir = tempfile.mkdtemp(prefix="vxproto-")
        game = os.path.join(self.workdir, "q2")
        os.makedirs(os.path.join(game, "baseq2"))
        self.server = self.udp(SERVER)
        self.client = self.udp(BIND)
        write_ini(os.path.join(self.workdir, "vx.ini"),
                  user={"NICK": "Player", "PASS": "marzipo", "LISTEN": 27910},
                  server={"ADDR": SERVER, "PORT": self.server.getsockname()[1]},
                  paths={"Q2PATH": game + "/", "Q2CMD": "true"},
                  client={"NICKSCAN": 1, "SPAMGUARD": 1, "SAY_TEAM": 1})
        self.copy = Copy(BIND, workdir=self.workdir)
        self.addCleanup(self.copy.stop)
        self.relay = None  # the server-facing address, learnt from the first datagram

    def udp(self, address):
        sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        sock.bind((address, 0))
        sock.settimeout(5.0)
        self.addCleanup(sock.close)
        return sock

    def launch(self):
        env = dict(os.environ, XDG_RUNTIME_DIR=self.copy.runtime_dir)
        deadline = time.monotonic() + 10.0
        while True:
            result = subprocess.run([sys.executable, DDECLIENT, "poke", "vx", "launch", "x", ""],
                                    env=env, capture_output=True, text=True, timeout=10)
            if result.returncode == 0:
                self.assertEqual(result.stdout.strip(), "ack 0x8000")
                return
            self.assertLess(time.monotonic(), deadline, "the copy never served its IPC")
            time.sleep(0.1)

    def to_server(self, datagram):
        """The game sends a datagram; returns what the game server receives."""
        self.client.sendto(datagram, (BIND, CLIENT_FACING))
        received, self.relay = self.server.recvfrom(2048)
        return received

    def to_client(self, datagram):
        """The game server answers; returns what the game receives."""
        self.server.sendto(datagram, self.relay)
        received, sender = self.client.recvfrom(2048)
        self.assertEqual(sender, (BIND, CLIENT_FACING))
        return received

    def notices(self, text):
        return [line for line in self.copy.drain() if line == text]

    def test_challenge_narrowed(self):
        self.launch()
        request = OOB + b"getchallenge\n"
        self.assertEqual(self.to_server(request), request)
        self.assertEqual(self.to_client(OOB + b"challenge 1404735062 p=34,35,36"),
                         OOB + b"challenge 1404735062 p=34")
        self.assertEqual(self.to_client(OOB + b"challenge 870234 p=34,35\n"),
                         OOB + b"challenge 870234 p=34\n")
        self.assertEqual(self.to_client(OOB + b"challenge 31337"), OOB + b"challenge 31337")

    def test_other_protocol_told_once_and_relayed_untouched(self):
        self.launch()
        asked35 = "(The game asked for protocol 35; set cl_protocol 34 in the game)"
        self.assertEqual(self.to_server(connect_request(35)), connect_request(35))
        self.copy.wait_for(asked35)
        self.assertEqual(self.to_client(OOB + b"client_connect"), OOB + b"client_connect")
        for datagram in SERVER_STREAM:
            self.assertEqual(self.to_client(datagram), datagram)
        for datagram in CLIENT_STREAM:
            self.assertEqual(self.to_server(datagram), datagram)
        self.assertEqual(self.to_server(connect_request(35)), connect_request(35))
        self.assertEqual(self.to_client(OOB + b"client_connect"), OOB + b"client_connect")
        self.assertEqual(self.notices(asked35), [asked35])
        self.assertEqual(self.notices("(Player has launched)"), [])

        # A new launch tells again.
        self.launch()
        asked36 = "(The game asked for protocol 36; set cl_protocol 34 in the game)"
        self.assertEqual(self.to_server(connect_request(36)), connect_request(36))
        self.copy.wait_for(asked36)

        # Once the game connects with 34, the filters are back: the same datagrams change.
        self.assertEqual(self.to_server(connect_request(34)), connect_request(34))
        self.assertEqual(self.to_client(OOB + b"client_connect"), OOB + b"client_connect")
        self.copy.wait_for("(Player has launched)")
        self.assertNotEqual(self.to_client(SERVER_STREAM[1]), SERVER_STREAM[1])
        self.assertNotEqual(self.to_server(CLIENT_STREAM[0]), CLIENT_STREAM[0])
        self.assertEqual(self.notices(asked36), [asked36])


if __name__ == "__main__":
    unittest.main()
