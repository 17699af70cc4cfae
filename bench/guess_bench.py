"""Guessing the team password against a copy of the program: 100,000 hellos with wrong
passwords from 2,000 loopback addresses (127.0.82.1 to 127.0.89.250), each on a connection of
its own that says hello and goes, up to 512 connections being made at a time, as fast as the
program's listen queue takes them. Measured: the program's CPU
time over the wall time of the guessing (as a share of one core), its resident memory before,
at the peak and after, how many wrong passwords its one notice counted, and how long a teammate
from another address takes to link right after the guessing.

Usage: python3 bench/guess_bench.py BUILD_DIR [HELLOS]"""

import asyncio
import os
import socket
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
sys.path.insert(0, os.path.join(ROOT, "tests", "support"))
os.environ.setdefault("VX_SOURCE_DIR", ROOT)
if len(sys.argv) > 1:
    os.environ["VX_BINARY"] = os.path.abspath(os.path.join(sys.argv[1], "vexbridge"))

import vxcopy  # noqa: E402

TARGET = "127.0.0.81"
TEAMMATE = "127.0.0.82"
LISTEN = 27981
HELLOS = int(sys.argv[2]) if len(sys.argv) > 2 else 100000
IN_FLIGHT = 512
ADDRESSES = ["127.0.%d.%d" % (82 + i // 250, 1 + i % 250) for i in range(2000)]
TARGET_CPU_SHARE = 0.05
TARGET_GROWTH_KB = 10 * 1024


def cpu_seconds(pid):
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def rss_kb(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


async def guess(total, sent):
    """Sends total wrong hellos, each on a connection of its own, with up to IN_FLIGHT
    connections being made at a time; a connect the program's queue did not take in time is
    tried again from the next address."""
    hello = bytes([129]) + b"eve,not the password,10.0.0.1:%d" % LISTEN
    loop = asyncio.get_running_loop()
    slots = asyncio.Semaphore(IN_FLIGHT)
    started = [0]

    async def attempt(source):
        sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        sock.setblocking(False)
        try:
            sock.bind((source, 0))
            await asyncio.wait_for(loop.sock_connect(sock, (TARGET, LISTEN)), 4)
            await loop.sock_sendall(sock, hello)
            sent[0] += 1
        except (OSError, asyncio.TimeoutError):
            pass
        finally:
            sock.close()
            slots.release()

    tasks = set()
    while sent[0] < total:
        await slots.acquire()
        if sent[0] >= total:
            slots.release()
            break
        started[0] += 1
        task = asyncio.ensure_future(attempt(ADDRESSES[started[0] % len(ADDRESSES)]))
        tasks.add(task)
        task.add_done_callback(tasks.discard)
    await asyncio.gather(*tasks)


def link_time():
    begun = time.monotonic()
    sock = socket.create_connection((TARGET, LISTEN), timeout=30, source_address=(TEAMMATE, 0))
    try:
        sock.sendall(bytes([129]) + b"bob,secret,%s:%d" % (TEAMMATE.encode(), LISTEN))
        sock.settimeout(30)
        answer = sock.recv(512)
        return time.monotonic() - begun if answer[:1] == bytes([129]) else None
    finally:
        sock.close()


def main():
    # Old-style links allowed: every clear hello is tested against the password, the most a
    # guess can cost (with them refused, a clear hello is closed before any test).
    copy = vxcopy.Copy(TARGET, nick="alice", password="secret", listen=LISTEN,
                       user={"OLDSTYLE": 1})
    try:
        copy.ready()
        time.sleep(2)
        pid = copy.proc.pid
        rss_before = rss_kb(pid)
        peak = [rss_before]
        done = threading.Event()

        def sample():
            while not done.wait(0.2):
                peak[0] = max(peak[0], rss_kb(pid))

        sampler = threading.Thread(target=sample, daemon=True)
        sampler.start()
        sent = [0]
        cpu_before = cpu_seconds(pid)
        begun = time.monotonic()

        def report():
            while not done.wait(5):
                print("  ... %d hellos sent in %.0f s, program CPU %.1f s"
                      % (sent[0], time.monotonic() - begun, cpu_seconds(pid) - cpu_before),
                      file=sys.stderr, flush=True)

        threading.Thread(target=report, daemon=True).start()
        asyncio.run(guess(HELLOS, sent))
        wall = time.monotonic() - begun
        cpu = cpu_seconds(pid) - cpu_before
        teammate = link_time()
        # Held hellos are heard at the latest 30 s on; then the strangers' time runs out.
        time.sleep(36)
        done.set()
        sampler.join()
        rss_after = rss_kb(pid)
        counted = 0
        for line in copy.drain(0.5):
            if "wrong passwords" in line:
                counted = int(line[1:].split()[0])
        share = cpu / wall
        growth = rss_after - rss_before
        print("Guessing: %d wrong hellos sent from %d addresses, %d connections being made at a"
              " time, in %.1f s" % (sent[0], len(ADDRESSES), IN_FLIGHT, wall))
        print("  program CPU %.2f s over %.1f s: %.1f%% of a core  (target < %.0f%%)  %s"
              % (cpu, wall, share * 100, TARGET_CPU_SHARE * 100,
                 "met" if share < TARGET_CPU_SHARE else "NOT MET"))
        print("  resident memory %.1f MB before, %.1f MB at the peak, %.1f MB after: %+.1f MB"
              "  (target within 10 MB)  %s"
              % (rss_before / 1024, peak[0] / 1024, rss_after / 1024, growth / 1024,
                 "met" if abs(growth) <= TARGET_GROWTH_KB else "NOT MET"))
        print("  wrong passwords counted in the notice: %d (the rest waited their turn or found"
              " the address's waiting places taken)" % counted)
        print("  a teammate from another address linked %s after the guessing"
              % ("%.2f s" % teammate if teammate is not None else "NOT"))
    finally:
        copy.stop()


if __name__ == "__main__":
    main()
