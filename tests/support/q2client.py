"""A scripted protocol 34 game client: the handshake and the signon of a real game, enough to be
taken into the game by a real server and to receive its frames.

It speaks through a UDP socket to an address (the proxy's client-facing port, or a server) and
keeps the sequenced channel as the game's netchan does: commands wait while a reliable message is
unacknowledged and then go out together as the next one; a reliable message is sent once, and
again only when the other side has acknowledged a later datagram without taking it (a loss); every
sequenced datagram acknowledges what came in. It leaves as Yamagi Quake 2 does, with its disconnect
command cut off by the datagram's end. It does not read the server's messages beyond finding the
console commands that drive the signon.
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
        self.incoming_acknowledged = 0
        self.incoming_reliable_acknowledged = 0
        self.incoming_reliable = 0
        self.reliable_bit = 0  # the count of reliable messages started, modulo two
        self.last_reliable = 0  # the sequence after the datagram that last carried it
        self.reliable = b""  # sent, waiting for its acknowledgement
        self.message = b""  # commands waiting to become the next reliable message
        self.reliable_sends = 0  # how many datagrams carried reliable data
        self.reliable_messages = 0  # how many reliable messages were started
        self.received = []  # every sequenced datagram, as it arrived
        self.before_begin = 0  # how many of them came before the client asked to begin
        self.last_frame = -1  # acknowledged in each move, so the server sends delta frames

    def close(self):
        """Leaves the game as Yamagi Quake 2 does: the disconnect command without its zero byte,
        three times, each time behind whatever reliable data the channel would send."""
        if self.incoming:
            for _ in range(3):
                self._send(bytes([CLC_STRINGCMD]) + b"disconnect")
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
        # A reliable message goes again only once the other side has acknowledged a datagram sent
        # after it without taking it.
        send_reliable = (self.incoming_acknowledged > self.last_reliable and
                         self.incoming_reliable_acknowledged != self.reliable_bit)
        if not self.reliable and self.message:
            self.reliable, self.message = self.message, b""
            self.reliable_bit ^= 1
            self.reliable_messages += 1
            send_reliable = True
        w1 = (self.outgoing & 0x7FFFFFFF) | (send_reliable << 31)
        w2 = (self.incoming & 0x7FFFFFFF) | (self.incoming_reliable << 31)
        self.outgoing += 1
        body = (self.reliable if send_reliable else b"") + payload
        if send_reliable:
            self.last_reliable = self.outgoing
            self.reliable_sends += 1
        self.sock.sendto(struct.pack("<IIH", w1, w2, self.qport) + (body or bytes([CLC_NOP])),
                         self.target)

    def command(self, text):
        """Queues one console command for the server; it goes with the next reliable message."""
        self.message += bytes([CLC_STRINGCMD]) + text.encode("latin-1") + b"\0"

    def waiting(self):
        """True while a command has not been acknowledged by the server."""
        return bool(self.reliable or self.message)

    def pump(self, seconds, move=False):
        """Sends a datagram every 50 ms, with what the channel has to send, and takes what comes
        in; returns the stuffed commands seen."""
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
            self.incoming_acknowledged = w2 & 0x7FFFFFFF
            self.incoming_reliable_acknowledged = w2 >> 31
            if w1 >> 31:
                self.incoming_reliable ^= 1
            if (w2 >> 31) == self.reliable_bit:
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
                if self.waiting():
                    self.pump(0.5)
                if text.startswith("cmd "):
                    self.command(text[4:])
                elif text.startswith("precache "):
                    self.before_begin = len(self.received)
                    self.command("begin " + text.split()[1])
                    self.pump(0.5)
                    return
        raise RuntimeError("signon did not finish")
