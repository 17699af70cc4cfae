#!/usr/bin/env python3
"""How many team state messages a teammate receives during play.

A copy plays the recorded session (tests/fixtures/captures) through its relay at the pace of a
real server (a frame every 100 ms), then plays 30 s more of frames in which its health changes
in every frame, the most a game can change it. A teammate that speaks as copies of this program
do and announced "state" counts the TC_STATE messages it receives and when.

    python3 bench/team_state_bench.py BUILD_DIR [--fast]

--fast replays the session without pacing (for a quick look); the figures then say little.
Target: at most 2 state messages a second per teammate. Runs on 127.0.41.x; ends by itself."""

import os
import socket
import stat
import struct
import sys
import tempfile
import threading
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tests", "support"))
sys.path.insert(0, os.path.join(ROOT, "tests", "proxy"))

LISTEN, CLIENT_FACING, SERVER_FACING = 27910, 27909, 27901
ADDRESS, SERVER, COUNTER = "127.0.41.1", "127.0.41.100", "127.0.41.200"
TC_HELLO, TC_FEATURES, TC_STATE = 129, 160, 161
FRAME_S = 0.1


class Counter:
    """A teammate that announced states; notes when each arrives."""

    def __init__(self, copy):
        self.sock = socket.create_connection((ADDRESS, LISTEN), timeout=5,
                                             source_address=(COUNTER, 0))
        self.sock.sendall(bytes([TC_HELLO]) + ("Cy,secret,%s:%d" % (COUNTER, LISTEN)).encode()
                          + b"\0")
        copy.wait_for("(Cy joined)")
        self.sock.sendall(bytes([TC_FEATURES]) + b"state\0")
        self.arrivals = []
        self.sock.settimeout(0.2)
        self.running = True
        self.thread = threading.Thread(target=self.read, daemon=True)
        self.thread.start()

    def read(self):
        pending = b""
        while self.running:
            try:
                chunk = self.sock.recv(65536)
            except socket.timeout:
                continue
            if not chunk:
                return
            pending += chunk
            *whole, pending = pending.split(b"\0")
            now = time.monotonic()
            self.arrivals += [now for m in whole if m[:1] == bytes([TC_STATE])]

    def between(self, start, end):
        return [t for t in self.arrivals if start <= t < end]

    def stop(self):
        self.running = False
        self.thread.join()
        self.sock.close()


def report(name, arrivals, start, end):
    seconds = end - start
    most = max((len([t for t in arrivals if s <= t < s + 1]) for s in arrivals), default=0)
    gaps = [b - a for a, b in zip(arrivals, arrivals[1:])]
    print("  %-34s %4d states in %5.1f s: %.2f/s, most in any second %d, shortest gap %s"
          % (name, len(arrivals), seconds, len(arrivals) / seconds, most,
             "%.3f s" % min(gaps) if gaps else "-"))
    return most


def main():
    build = sys.argv[1]
    fast = "--fast" in sys.argv
    os.environ["VX_BINARY"] = os.path.join(build, "vexbridge")
    os.environ.setdefault("VX_FIXTURES", os.path.join(ROOT, "tests", "fixtures"))
    os.environ.setdefault("VX_WEB_BASE", "http://127.0.0.1:9/web")
    import vxcopy
    from capture import capture_records
    from test_team_reports import player_frame

    workdir = tempfile.mkdtemp(prefix="vx-state-bench-")
    game = os.path.join(workdir, "q2")
    os.makedirs(os.path.join(game, "baseq2"))
    fake = os.path.join(game, "fakequake")
    with open(fake, "w") as f:
        f.write("#!/bin/sh\n")
    os.chmod(fake, stat.S_IRWXU)
    server = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    server.bind((SERVER, 0))
    server.settimeout(3)
    client = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    client.bind((ADDRESS, 0))
    client.settimeout(3)
    # The counting teammate says its hello in clear, as a Windows copy does.
    copy = vxcopy.Copy(ADDRESS, nick="Ann", password="secret", listen=LISTEN, workdir=workdir,
                       args=["--headless"], console=True, user={"OLDSTYLE": 1},
                       server={"ADDR": SERVER, "PORT": server.getsockname()[1]},
                       paths={"Q2PATH": game + "/", "Q2CMD": "fakequake"})
    try:
        copy.ready()
        counter = Counter(copy)
        copy.poke("launch", "")
        records = capture_records()
        while not records[0][0]:
            records.pop(0)
        last = next(i for i, (c, d) in enumerate(records) if c and b"\x04disconnect\0" in d)
        print("Team state messages received by one teammate (target: at most 2 a second):")
        start = time.monotonic()
        next_frame = start
        for from_client, datagram in records[:last]:
            if from_client:
                client.sendto(datagram, (ADDRESS, CLIENT_FACING))
                server.recvfrom(4096)
                continue
            if not fast:
                next_frame += FRAME_S
                time.sleep(max(0.0, next_frame - time.monotonic()))
            server.sendto(datagram, (ADDRESS, SERVER_FACING))
            client.recvfrom(4096)
        replayed = time.monotonic()
        most = report("recorded session, real pace" if not fast else "recorded session, fast",
                      counter.between(start, replayed), start, replayed)

        sequence, frame = 0x7fff0000, 2000000
        end = replayed + 30
        next_frame = replayed
        while time.monotonic() < end:
            sequence += 1
            frame += 1
            health = 100 - frame % 90
            server.sendto(struct.pack("<II", sequence, 0) +
                          player_frame(frame, (0, 0, 0), health, 0, 0), (ADDRESS, SERVER_FACING))
            client.recvfrom(4096)
            next_frame += FRAME_S
            time.sleep(max(0.0, next_frame - time.monotonic()))
        done = time.monotonic()
        time.sleep(0.6)
        most = max(most, report("health changing in every frame", counter.between(replayed, done),
                                replayed, done))
        print("  target at most 2 a second: %s" % ("met" if most <= 2 else "NOT met"))
        counter.stop()
    finally:
        copy.stop()


if __name__ == "__main__":
    main()
