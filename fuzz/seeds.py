#!/usr/bin/env python3
"""Writes small, real-shaped seed inputs for each fuzz target: seeds.py OUTDIR

OUTDIR/<target>/ gets one file per seed. The conversation targets take one switch byte, then
records of a two-byte little-endian length and that many bytes (fuzz/FuzzRecords.h).
"""

import base64
import os
import struct
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
FIXTURES = os.path.join(HERE, "..", "tests", "fixtures")
DEMOS = [os.path.join(FIXTURES, "demos", name) for name in ("libq2_test.dm2", "libq2_testduel.dm2")]
CAPTURE = os.path.join(FIXTURES, "captures", "backup-session.dgrams")
# The smallest frame the game reads: numbers, no area bits, an empty player info, no entities.
FRAME = b"\x14" + struct.pack("<ii", 5, 0) + b"\x00\x00\x11" + bytes(6) + b"\x12\x00\x00"


def records(switches, items):
    return bytes([switches]) + b"".join(struct.pack("<H", len(i)) + i for i in items)


def client(payload):
    # sequence, acknowledgement (reliable bits set), qport
    return struct.pack("<IIH", 0x80000011, 0x80000007, 1234) + payload


def stringcmd(text):
    return b"\x04" + text + b"\0"


def server(payload, sequence=0x80000123):
    return struct.pack("<II", sequence, 0x80000045) + payload


def demo_blocks(limit, demo=DEMOS[0]):
    blocks = []
    with open(demo, "rb") as f:
        data = f.read()
    at = 0
    while at + 4 <= len(data) and len(blocks) < limit:
        (length,) = struct.unpack_from("<i", data, at)
        at += 4
        if length < 0:
            break
        blocks.append(data[at:at + length])
        at += length
    return blocks


def capture(from_client):
    """The sequenced datagrams of one side of the recorded session."""
    with open(CAPTURE, "rb") as f:
        data = f.read()
    found, at = [], 0
    while at < len(data):
        length = struct.unpack_from("<H", data, at + 1)[0]
        datagram = data[at + 3:at + 3 + length]
        if (data[at:at + 1] == b"C") == from_client and not datagram.startswith(b"\xff" * 4):
            found.append(datagram)
        at += 3 + length
    return found


def frame(type_, body=b""):
    body = bytes([type_]) + body
    return struct.pack("<I", len(body)) + body


def item(name, fmt=1):
    return struct.pack("<HB", fmt, len(name)) + name


def seeds():
    move = client(b"\x02" + bytes(range(1, 30)))
    yield "client_filter", [
        records(0x11, capture(True)[:60]),
        records(0x11, [client(stringcmd(b'say_team "hello team"')), move]),
        records(0x01, [client(stringcmd(b"say_team m: hi") + stringcmd(b"say_team m: hi")),
                       client(stringcmd(b"p: say_team +")), client(stringcmd(b"p: center 0")),
                       client(stringcmd(b"p: imat")), client(stringcmd(b"p: post"))]),
        records(0x05, [client(stringcmd(b"s: misc/hit") + b"\x02" + bytes(5) + b"\x00\x10\x40" * 3),
                       client(stringcmd(b"say c: base here")), client(stringcmd(b"disconnect"))]),
        records(0x08, [client(stringcmd(b"say_team p: say_team 2")),
                       b"\xff\xff\xff\xffgetchallenge\n"]),
    ]
    blocks = demo_blocks(12)
    session = capture(False)
    yield "server_filter", [
        records(0x0f, [server(b) for b in blocks]),
        records(0x4b, [b"\xff\xff\xff\xffclient_connect", server(FRAME),
                       server(b"\x0a\x03bob: hi Nick\n\x00" + FRAME),
                       server(b"\x0a\x03bob: hi Nick\n\x00\x0a\x02carol fragged a\n\x00")]),
        records(0x87, [server(FRAME + b"\x0a\x01" + b"x" * 380 + b"\x00"),
                       server(b"\x0a\x03\xe9l\xe8ve: bob\n\x00" + FRAME)]),
        records(0x4f, session[:40]),
    ]
    # Runs of the session's frames that fit one input: in order, with one lost, with two
    # swapped, and with commands typed in between; and the level's start with its map.
    def fitting(run, limit=1500):
        kept, total = [], 0
        for d in run:
            if total + len(d) + 2 > limit:
                break
            kept.append(d)
            total += len(d) + 2
        return kept
    frames = fitting(session[300:340])
    commands = [b"Cp:loc add here", b"Csay m: at %l with %h/%a, %w %W %d", b"Cp:loc", b"Cp:loc del"]
    yield "game_state", [
        records(0x03, fitting(session[:60], 1590)),
        records(0x03, frames),
        records(0x03, frames[:3] + frames[4:]),
        records(0x03, frames[:2] + [frames[3], frames[2]] + frames[4:]),
        records(0x03, frames[:2] + commands + frames[2:6] + commands),
        records(0x01, [b"\xff\xff\xff\xffclient_connect", server(FRAME), server(b"\x0c" + FRAME)]),
    ]
    # The session in both directions as it was recorded, in runs that fit one input, and the
    # demos' blocks; with the review's cases: a frame with entity 1,500 and a chat line naming a
    # teammate, DEL in a chat line, a user info before a team line, a re-sent reliable message.
    def both_ways():
        with open(CAPTURE, "rb") as f:
            data = f.read()
        found, at = [], 0
        while at < len(data):
            length = struct.unpack_from("<H", data, at + 1)[0]
            found.append(data[at:at + 1] + data[at + 3:at + 3 + length])
            at += 3 + length
        return found
    recorded = both_ways()
    runs = [fitting(recorded[i:i + 40], 4000) for i in range(0, min(len(recorded), 1200), 150)]
    big = (b"\x14" + struct.pack("<ii", 9, 0) + b"\x00\x00\x11" + bytes(6) + b"\x12\x80\x01"
           + struct.pack("<h", 1500) + b"\x00\x00")
    def reliable(sequence, ack, payload, ack_bit=0):
        return struct.pack("<IIH", sequence | 1 << 31, ack | ack_bit << 31, 1234) + payload
    cases = [
        b"S" + server(big + b"\x0a\x03bob: hi\n\x00", 0x00000200),
        b"S" + server(b"\x0a\x03ann: a\x7fb\n\x00" + FRAME, 0x80000201),
        b"C" + reliable(0x30, 0x200, b"\x03\\fov\\90\x00" + stringcmd(b'say_team "m: enemy at rail"')),
        b"C" + reliable(0x31, 0x200, b"\x03\\fov\\90\x00" + stringcmd(b'say_team "m: enemy at rail"')),
        b"S" + server(FRAME + b"\x0b" + b'alias +hook "cmd hook action"\n\x00', 0x00000202),
        b"S" + server(FRAME, 0x000001ff),
        b"C" + struct.pack("<IIH", 0x32, 0x202, 1234) + b"\x04disconnect",
    ]
    demo = [b"S" + server(b, 0x80000100 + n) for n, b in enumerate(blocks)]
    yield "session_rules", [records((0x03, 0x07, 0x0f, 0x2b)[n % 4], run)
                            for n, run in enumerate(runs)] + [
        records(0x0f, cases), records(0x03, fitting(demo, 4000))]
    # Every datagram of the session and of both demos, each once.
    streams = session + [server(b) for demo in DEMOS for b in demo_blocks(100000, demo)]
    yield "server_messages", sorted(set(d for d in streams if len(d) <= 1500))
    yield "client_messages", sorted(set(capture(True)))
    hello = b"\x81bob,marzipo,127.0.0.2:2791"
    yield "team_dispatch", [
        records(0x00, [hello, b"\x80-bob- hi", b"\x0f-bob- m: from the game", b"\x89(quiet)"]),
        records(0x4f, [hello, b"\x83bob", b"\x84bob", b"\x0bmisc/hit", b"\x85bob 10.0.0.5:27911",
                       b"\x88bob", b"\x81bobby,marzipo,127.0.0.2:2791", b"\x82bobby"]),
        records(0x21, [hello, b"\x86bob"]),
        records(0x00, [b"\x81bob,wrong,127.0.0.2:2791"]),
        records(0x00, [b"\x80-eve- no hello first"]),
        records(0x00, [hello, b"\x07bob"]),
        records(0x00, [hello, b"\x85bob 10.0.0.5 99999", b"\x88bob", b"\x85bob 10.0.0.5:65535"]),
    ]
    offer = b"\x83vexbridge-key-exchange-1 " + base64.b64encode(bytes(range(32))) + b"\0"
    share = b"\x8b" + base64.b64encode(bytes(32) + bytes(range(24)) + bytes(32) + b"eve") + b"\0"
    yield "team_channel", [
        records(0x00, [offer, share]),
        records(0x00, [offer, b"\x8b!not base64!\0", b"\x8d" + base64.b64encode(bytes(40)) + b"\0"]),
        records(0x02, [hello, b"\x80-bob- hi"]),
        records(0x01, [b"\x00hello", b"\x00", b"\x02again", b"\x03\x05\x01", b"\x04held", b"\x04next",
                       b"\x05\x8dinjected\0", b"\x01dropped", b"\x00after"]),
    ]
    connect = frame(1, b"vx")
    yield "dde_frames", [
        records(0, [connect + frame(2, item(b"foo") + b"hello team\0")]),
        records(0, [connect[:3], connect[3:] + frame(3, item(b"vx")), frame(4, b"\x00\x80")]),
        records(0, [frame(5, item(b"vx") + b"10.0.0.5:27910\0") + frame(6)]),
        records(0, [frame(1, b"teamcmd") + frame(2, item(b"foo") + b"\x81carol\0")]),
    ]
    yield "ini", [
        b"[User]\r\nNICK=Nick\r\nPASS=marzipo\r\nLISTEN=2791\r\nTTS=0\r\n\r\n[Server]\r\n"
        b"ADDR=10.0.0.5\r\nPORT=27910\r\n[Paths]\r\nQ2PATH=C:\\Quake2\\\r\nQ2CMD=quake2.exe\r\n",
        b"; hand edited\n[user]\n nick = \" spaced \" \nLISTEN=+99999999999\n[Client]\nSAY_TEAM=-1\n"
        b"other=kept\n[Client]\nIRC=1",
        b"[Server\nADDR\n=nothing\n[]\n=\n",
    ]
    yield "server_text", [
        b"10.0.0.5", b"10.0.0.5:27911", b"10.0.0.5 27911", b"10.0.0.5:27911 more words",
        b"Tarnwick 12 10.0.0.5 27911 ctf", b"-bob- 10.0.0.5:27910", b"10..0.5.1", b"a.b.c.d",
        b"  quake.example.org:27912  ", b"10.0.0.5:99999999999",
    ]


def main(argv):
    if len(argv) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    for target, inputs in seeds():
        folder = os.path.join(argv[1], target)
        os.makedirs(folder, exist_ok=True)
        for n, data in enumerate(inputs):
            with open(os.path.join(folder, "seed%02d" % n), "wb") as f:
                f.write(data)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
