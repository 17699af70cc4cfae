"""A scripted protocol 34 game client: the handshake and the signon of a real game, enough to be
taken into the game by a real server and to receive its frames.

It speaks through a UDP socket to an address (the proxy's client-facing port, or a server) and
keeps the sequenced channel as the game does: a reliable message is sent again until the other
side acknowledges it, and every sequenced datagram acknowledges what came in. It does not read
the server's messages beyond finding the console commands that drive the signon.
"""

import random
import re
import socket
import struct
import time

OOB = b"\xff\xff\xff\xff"
CLC_NOP, CLC_MOVE, CLC_STRINGCMD = 1, 2, 4
# The server's console commands for the client ride in svc_stufftext messages (code 11).
STUFFTEXT = re.compile(rb"\x0b((?:cmd |precache )[^\0\n]*)\n\0")


class Client:
    def __init__(self, bind, target, qport=None, name="scripted"):
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.sock.bind((bind, 0))
        self.target = target
        # A server refuses a second connection from one address and qport for a few seconds.
        self.qport = qport or random.randrange(1, 65536)
        self.name = name
        self.outgoing = 1
        self.incoming = 0
        self.incoming_reliable = 0
        self.reliable_bit = 0
        self.reliable = b""  # waiting for its acknowledgement
        self.received = []  # every sequenced datagram, as it arrived
        self.before_begin = 0  # how many of them came before the client asked to begin
        self.last_frame = -1  # acknowledged in each move, so the server sends delta frames

    def close(self):
        """Leaves the game as the game does: the disconnect command, three times, unreliably."""
        if self.incoming:
            for _ in range(3):
                self._send(bytes([CLC_STRINGCMD]) + b"disconnect\0")
        self.sock.close()

    def out_of_band(self, text, timeout=3.0):
        self.sock.sendto(OOB + text, self.target)
        self.sock.settimeout(timeout)
        data, _ = self.sock.recvfrom(4096)
        return data

    def connect(self):
        challenge = self.out_of_band(b"getchallenge\n")
        number = int(challenge[4:].split()[1])
        userinfo = b'"\\name\\%s\\rate\\25000\\msg\\1\\hand\\2"' % self.name.encode()
        reply = self.out_of_band(b"connect 34 %d %d %s\n" % (self.qport, number, userinfo))
        if not reply[4:].startswith(b"client_connect"):
            raise RuntimeError("not accepted: %r" % reply)

    def _send(self, payload=b""):
        reliable = bool(self.reliable)
        w1 = (self.outgoing & 0x7FFFFFFF) | (reliable << 31)
        w2 = (self.incoming & 0x7FFFFFFF) | (self.incoming_reliable << 31)
        self.outgoing += 1
        body = (self.reliable if reliable else b"") + payload
        self.sock.sendto(struct.pack("<IIH", w1, w2, self.qport) + (body or bytes([CLC_NOP])),
                         self.target)

    def command(self, text):
        """Queues one console command for the server as a reliable message."""
        assert not self.reliable, "one reliable message at a time"
        self.reliable = bytes([CLC_STRINGCMD]) + text.encode() + b"\0"
        self.reliable_bit ^= 1

    def pump(self, seconds, move=False):
        """Sends (again) what waits, every 50 ms, and takes what comes in; returns the stuffed
        commands seen."""
        commands = []
        deadline = time.monotonic() + seconds
        next_send = 0.0
        while time.monotonic() < deadline:
            if time.monotonic() >= next_send:
                self._send(self._move() if move else b"")
                next_send = time.monotonic() + 0.05
            self.sock.settimeout(0.01)
            try:
                data, _ = self.sock.recvfrom(4096)
            except socket.timeout:
                continue
            if data.startswith(OOB) or len(data) < 8:
                continue
            w1, w2 = struct.unpack_from("<II", data)
            sequence = w1 & 0x7FFFFFFF
            if sequence <= self.incoming:
                continue  # duplicated or out of order: the game drops it too
            self.incoming = sequence
            if w1 >> 31:
                self.incoming_reliable ^= 1
            if self.reliable and (w2 >> 31) == self.reliable_bit:
                self.reliable = b""
            self.received.append(data)
            # Without reliable data in front, a server datagram during play starts with its
            # frame: the frame's number follows the code.
            if not w1 >> 31 and data[8:9] == b"\x14" and len(data) >= 13:
                self.last_frame = struct.unpack_from("<i", data, 9)[0]
            commands += [m.decode("latin-1") for m in STUFFTEXT.findall(data[8:])]
        return commands

    def _move(self):
        # Checksum byte (with a wrong one the server still takes the last frame and drops only
        # the commands), last frame received, three empty commands.
        return bytes([CLC_MOVE, 0]) + struct.pack("<i", self.last_frame) + b"\x00\x10\x40" * 3

    def signon(self, timeout=10.0):
        """Runs the signon the server leads with its stuffed commands, up to "begin"."""
        self.command("new")
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            for text in self.pump(0.2):
                if self.reliable:
                    self.pump(0.5)
                if text.startswith("cmd "):
                    self.command(text[4:])
                elif text.startswith("precache "):
                    self.before_begin = len(self.received)
                    self.command("begin " + text.split()[1])
                    self.pump(0.5)
                    return
        raise RuntimeError("signon did not finish")
