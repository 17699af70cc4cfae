#!/usr/bin/env python3
"""The relay benchmark: relay_bench.py BUILD_DIR — run by scripts/bench.sh, which builds first.

Prints one report:
- round trips of game-sized datagrams client -> relay -> echo server -> relay -> client through
  this program, against the direct path, socat as a plain UDP relay, and the least a relay can
  do (udp_bench relay); then again with every process on one CPU, with each relay's CPU time
  per datagram;
- the relay's longest stalls while the window works hard at the same time: a 100,000-line chat
  log being appended to, teammate connects to an address that never answers, name lookups and
  an open message box; and while an IPC peer floods the log as fast as it can;
- the two filters' cost per 1400-byte datagram (Google Benchmark, bench_filters);
- start-up time to a running window and peak memory.
Everything runs on loopback addresses of this machine and stops by itself.
"""

import json
import os
import resource
import selectors
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
sys.path.insert(0, os.path.join(ROOT, "tests", "irc"))
import ddeclient  # noqa: E402

ECHO = ("127.0.0.1", 39000)
SOCAT = ("127.0.0.1", 39001)
PLAIN = ("127.0.0.1", 39002)  # udp_bench relay
PROXY = "127.0.0.61"  # --bind of the copy under test; its client-facing port is 27909
SILENT = "127.0.0.62"  # a teammate address whose listen port never answers
LISTEN = 27961
ROUNDS = 5
PINGS_PER_ROUND = 4000
DATAGRAM = 80  # bytes: a typical game datagram
CHAT_LINES = 100_000
PACED_LINES_PER_S = 5_000  # far beyond any team chat; a busy IRC channel relayed is ~10 a second
PACED_SECONDS = 4
STALL_INTERVAL_US = 500
# The game's own port: the relay takes sequenced datagrams only from the program that connected.
GAME = ("127.0.0.1", 27909 + 100)
CHURN_CONNECTIONS = 2000
CHURN_SECONDS = 20
CHURN_INTERVAL_US = 5000  # 200 game datagrams a second

TARGETS = {"cpu_vs_plain": 1.10, "p99_vs_plain_one_cpu": 1.10, "p99_vs_plain": 1.0,
           "stall_p999_ms": 0.1, "churn_p99_ms": 5.0, "filter_ns": 1500.0, "startup_s": 0.5,
           "memory_mb": 80.0}


class Bench:
    def __init__(self, build):
        self.build = build
        self.udp_bench = os.path.join(build, "bench", "udp_bench")
        self.tmp = tempfile.mkdtemp(prefix="vxbench-")
        self.procs = []

    def close(self):
        for p in reversed(self.procs):
            if p.poll() is None:
                p.terminate()
                try:
                    p.wait(5)
                except subprocess.TimeoutExpired:
                    p.kill()
                    p.wait()
        shutil.rmtree(self.tmp, ignore_errors=True)

    def spawn(self, args, **kw):
        p = subprocess.Popen(args, **kw)
        self.procs.append(p)
        return p

    # Round trips

    def ping(self, target, count, interval_us=0, size=DATAGRAM, cpus=None):
        # Always from the same port: socat relays for the first sender only.
        out = subprocess.run([self.udp_bench, "ping", "%s:%d" % target, str(count), str(interval_us),
                              str(size), "127.0.0.1:%d" % (target[1] + 100)],
                             check=True, capture_output=True, text=True,
                             preexec_fn=(lambda: os.sched_setaffinity(0, cpus)) if cpus else None
                             ).stdout
        return json.loads(out)

    def pin(self, cpus):
        """Moves every process of the benchmark, each of its threads, onto cpus."""
        for p in self.procs:
            for task in os.listdir("/proc/%d/task" % p.pid):
                os.sched_setaffinity(int(task), cpus)

    @staticmethod
    def cpu_ns(pid):
        """The CPU time the scheduler has counted for a process's relaying thread: the one named
        vx-relay where there is one, else the main thread."""
        task = pid
        for name in os.listdir("/proc/%d/task" % pid):
            with open("/proc/%d/task/%s/comm" % (pid, name)) as f:
                if f.read().strip() == "vx-relay":
                    task = int(name)
        with open("/proc/%d/task/%d/schedstat" % (pid, task)) as f:
            return int(f.read().split()[0])

    def relay_cost(self, paths, pids):
        """Round trips and each relay's CPU time per datagram with every process on one CPU.

        Where the processes of a round trip are spread over idle CPUs, each wake-up of an idle
        CPU (a virtual one above all) costs tens of microseconds, and how often that happens
        depends on the scheduler's placement more than on the relay. On one CPU the relays'
        own costs compare directly."""
        one = {min(os.sched_getaffinity(0))}
        everywhere = os.sched_getaffinity(0)
        self.pin(one)
        try:
            for target in paths.values():
                self.ping(target, 500, cpus=one)
            samples = {name: [] for name in paths}
            for _ in range(ROUNDS):
                for name, target in paths.items():
                    before = self.cpu_ns(pids[name])
                    r = self.ping(target, PINGS_PER_ROUND, cpus=one)
                    r["cpu_us"] = (self.cpu_ns(pids[name]) - before) / 1000 / (2 * PINGS_PER_ROUND)
                    samples[name].append(r)
        finally:
            self.pin(everywhere)
        return {name: {k: statistics.median(r[k] for r in runs) for k in ("p50", "p99", "cpu_us")}
                for name, runs in samples.items()}

    def ping_background(self, target, interval_us=STALL_INTERVAL_US):
        return self.spawn([self.udp_bench, "ping", "%s:%d" % target, "0", str(interval_us),
                           str(DATAGRAM), "%s:%d" % GAME], stdin=subprocess.PIPE,
                          stdout=subprocess.PIPE, text=True)

    @staticmethod
    def ping_result(pinger):
        out, _ = pinger.communicate(timeout=60)  # closing its input ends it
        return json.loads(out)

    def start_udp_bench(self, *args):
        """Starts a udp_bench server (echo or relay) and waits until it serves; it ends when its
        standard input closes."""
        server = self.spawn([self.udp_bench] + list(args), stdin=subprocess.PIPE,
                            stdout=subprocess.PIPE, text=True)
        assert server.stdout.readline().strip() == "ready"
        return server

    def start_socat(self):
        socat = self.spawn(["socat", "-T", "600",
                            "UDP4-LISTEN:%d,bind=%s,reuseaddr" % (SOCAT[1], SOCAT[0]),
                            "UDP4:%s:%d" % ECHO], stdin=subprocess.DEVNULL)
        time.sleep(0.3)
        return socat

    # The copy under test

    def copy_env(self):
        env = dict(os.environ)
        runtime = os.path.join(self.tmp, "run")
        os.makedirs(runtime, mode=0o700, exist_ok=True)
        env["XDG_RUNTIME_DIR"] = runtime
        env["QT_QPA_PLATFORM"] = "offscreen"
        env["VX_WEB_BASE"] = "http://127.0.0.1:9/web/"  # the web requests stay on this machine
        return env

    def write_ini(self, work):
        os.makedirs(os.path.join(work, "q2", "baseq2"), exist_ok=True)
        with open(os.path.join(work, "vx.ini"), "w") as f:
            f.write("[User]\nNICK=Bench\nPASS=marzipo\nLISTEN=%d\n[Server]\nADDR=%s\nPORT=%d\n"
                    "[Paths]\nQ2PATH=%s/q2/\nQ2CMD=true\n" % (LISTEN, ECHO[0], ECHO[1], work))
        sound = os.path.join(ROOT, "sound")
        if os.path.isdir(sound) and not os.path.exists(os.path.join(work, "sound")):
            shutil.copytree(sound, os.path.join(work, "sound"))

    def start_copy(self):
        """Starts the program; returns the process and the seconds until its window serves."""
        work = os.path.join(self.tmp, "work")
        self.write_ini(work)
        env = self.copy_env()
        os.environ["XDG_RUNTIME_DIR"] = env["XDG_RUNTIME_DIR"]  # for ddeclient
        started = time.monotonic()
        proc = self.spawn([os.path.join(self.build, "vexbridge"), "--bind", PROXY], cwd=work, env=env,
                          stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        # A request is answered from the window's event loop: the window is up and running.
        while time.monotonic() - started < 20:
            try:
                with ddeclient.Conversation("vx", "listen", timeout=5) as conv:
                    if conv.request() is not None:
                        return proc, time.monotonic() - started
            except (ddeclient.DdeError, OSError):
                time.sleep(0.002)
        raise RuntimeError("the program did not come up")

    def stop_copy(self, proc):
        proc.terminate()
        proc.wait(10)
        self.procs.remove(proc)

    @staticmethod
    def peak_mb(proc):
        with open("/proc/%d/status" % proc.pid) as f:
            for line in f:
                if line.startswith("VmHWM:"):
                    return int(line.split()[1]) / 1024.0
        return float("nan")

    @staticmethod
    def poke(topic, data):
        with ddeclient.Conversation("vx", topic) as conv:
            return conv.poke(data + b"\0")

    # Heavy work for the window

    def silent_listener(self):
        """A listen socket at SILENT:LISTEN whose queue is full, so new connects never complete."""
        listener = socket.socket()
        listener.bind((SILENT, LISTEN))
        listener.listen(0)
        fillers = []
        for _ in range(4):
            s = socket.socket()
            s.setblocking(False)
            s.connect_ex((SILENT, LISTEN))
            fillers.append(s)
        return [listener] + fillers

    def flood_chat(self, lines, per_second=0):
        """Pokes chat lines, as fast as they go or at a steady rate; returns the seconds taken."""
        started = time.monotonic()
        batch = 50
        with ddeclient.Conversation("vx", "vxchat", timeout=120) as conv:
            for n in range(lines):
                if per_second and n % batch == 0:
                    due = started + n / per_second
                    delay = due - time.monotonic()
                    if delay > 0:
                        time.sleep(delay)
                conv.poke_async(b"flood line %d of the chat log, a sentence of usual length\0" % n)
            conv.poke(b"flood done\0")  # answered after every line before it
        return time.monotonic() - started

    def other_work(self):
        """A message box, connects that never complete, name lookups."""
        box = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        box.sendto(b"\x01" * 1600, (PROXY, 27909))  # over the relay's limit: the window's box
        box.close()
        for _ in range(5):
            self.poke("connect", SILENT.encode())
            self.poke("connect", b"localhost")
            self.poke("connect", socket.gethostname().encode())

    def stalls_during(self, work, interval_us=STALL_INTERVAL_US, target=(PROXY, 27909)):
        """Pings through the relay while work() runs; returns (ping result, work's result)."""
        pinger = self.ping_background(target, interval_us)
        time.sleep(0.2)
        result = work()
        time.sleep(0.2)
        return self.ping_result(pinger), result

    def connect_game(self):
        """Connects the game after the launch, from the port every pinger sends from."""
        game = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        game.bind(GAME)
        game.settimeout(5)
        game.sendto(b'\xff\xff\xff\xffconnect 34 1 2 "\\name\\Bench"\n', (PROXY, 27909))
        game.recvfrom(4096)  # the echo server's answer
        game.close()

    @staticmethod
    def churn(connections, seconds):
        """Keeps that many connections to the team port from ever new strangers, opening a new
        one whenever the program closes one; returns how many were opened."""
        soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
        resource.setrlimit(resource.RLIMIT_NOFILE, (max(soft, min(hard, connections + 256)), hard))
        sel = selectors.DefaultSelector()
        opened = 0

        def open_one():
            nonlocal opened
            s = socket.socket()
            s.setblocking(False)
            s.bind(("127.0.%d.%d" % (100 + opened // 250 % 50, 1 + opened % 250), 0))
            s.connect_ex((PROXY, LISTEN))
            sel.register(s, selectors.EVENT_READ)
            opened += 1

        for _ in range(connections):
            open_one()
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            for key, _ in sel.select(timeout=0.05):
                sel.unregister(key.fileobj)
                key.fileobj.close()
                open_one()
        for key in list(sel.get_map().values()):
            key.fileobj.close()
        sel.close()
        return opened


def run_filters(build):
    out = subprocess.run([os.path.join(build, "bench", "bench_filters"), "--benchmark_format=json",
                          "--benchmark_repetitions=3", "--benchmark_report_aggregates_only=true"],
                         check=True, capture_output=True, text=True).stdout
    results = {}
    for b in json.loads(out)["benchmarks"]:
        if b.get("aggregate_name") == "median":
            results[b["run_name"]] = b["cpu_time"]
    return results


def print_ratios(results, path, base, figures):
    """One line of a path's figures over the same figures of another path."""
    print("  %-24s %s" % ("ratios %s/%s:" % (path, base), "  ".join(
        "%s %.2f" % (label, results[path][key] / results[base][key]) for label, key in figures)))


def verdict(ok):
    return "met" if ok else "MISSED"


def main(argv):
    if len(argv) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    build = os.path.abspath(argv[1])
    bench = Bench(build)
    try:
        bench.start_udp_bench("echo", "%s:%d" % ECHO)
        socat = bench.start_socat()
        plain = bench.start_udp_bench("relay", "%s:%d" % PLAIN, "%s:%d" % ECHO)
        startups = []
        for _ in range(3):
            proc, seconds = bench.start_copy()
            startups.append(seconds)
            startup_mb = bench.peak_mb(proc)
            bench.stop_copy(proc)
        proc, _ = bench.start_copy()
        assert bench.poke("launch", b"") == ddeclient.ACK_PROCESSED
        time.sleep(0.2)
        bench.connect_game()

        paths = {"direct": ECHO, "socat": SOCAT, "plain": PLAIN, "vexbridge": (PROXY, 27909)}
        for target in paths.values():
            bench.ping(target, 500)  # warm up
        samples = {name: [] for name in paths}
        for _ in range(ROUNDS):  # interleaved, so load from elsewhere falls on all alike
            for name, target in paths.items():
                samples[name].append(bench.ping(target, PINGS_PER_ROUND))
        rtt = {name: {k: statistics.median(r[k] for r in runs) for k in ("p50", "p99", "p999")}
               | {"lost": sum(r["lost"] for r in runs)} for name, runs in samples.items()}
        cost = bench.relay_cost({"socat": SOCAT, "plain": PLAIN, "vexbridge": paths["vexbridge"]},
                                {"socat": socat.pid, "plain": plain.pid, "vexbridge": proc.pid})

        pinger = bench.ping_background(paths["vexbridge"])
        time.sleep(3)
        idle = bench.ping_result(pinger)

        silent = bench.silent_listener()
        fill_s = bench.flood_chat(CHAT_LINES)
        filled_mb = bench.peak_mb(proc)

        def paced():
            bench.other_work()
            return bench.flood_chat(PACED_LINES_PER_S * PACED_SECONDS, PACED_LINES_PER_S)

        busy, _ = bench.stalls_during(paced)
        # The same work for the program while the plain relay carries the pings: what the
        # load's share of the cores costs any relay on this machine.
        busy_plain, _ = bench.stalls_during(paced, target=PLAIN)
        saturated, saturated_s = bench.stalls_during(lambda: bench.flood_chat(CHAT_LINES))
        churned, churn_opened = bench.stalls_during(
            lambda: bench.churn(CHURN_CONNECTIONS, CHURN_SECONDS), CHURN_INTERVAL_US)
        final_mb = bench.peak_mb(proc)
        # The program asks for the highest priority for its main thread, which an ordinary
        # user's process is not granted here; where this may raise it, the saturated phase
        # again shows how much of that stall is the sharing of two cores with the load.
        raised = None
        try:
            os.setpriority(os.PRIO_PROCESS, proc.pid, -10)
        except OSError:
            pass
        else:
            raised, raised_s = bench.stalls_during(lambda: bench.flood_chat(CHAT_LINES))
        for s in silent:
            s.close()
        alive = proc.poll() is None
        bench.stop_copy(proc)
    finally:
        bench.close()
    filters = run_filters(build)

    print("Vexbridge relay benchmark (%d cores, load average %.1f at the end)" %
          (os.cpu_count(), os.getloadavg()[0]))
    print()
    print("Round trip, %d-byte datagrams, %d x %d back-to-back, median of rounds (us):" %
          (DATAGRAM, ROUNDS, PINGS_PER_ROUND))
    print("  %-10s %9s %9s %9s %6s" % ("path", "p50", "p99", "p99.9", "lost"))
    for name, r in rtt.items():
        print("  %-10s %9.1f %9.1f %9.1f %6d" % (name, r["p50"], r["p99"], r["p999"], r["lost"]))
    print("  plain: the least a relay can do (udp_bench relay: poll, receive, send), for scale")
    for path, base in (("vexbridge", "socat"), ("plain", "socat"), ("vexbridge", "direct")):
        print_ratios(rtt, path, base, (("p50", "p50"), ("p99", "p99"), ("p99.9", "p999")))
    ratio = rtt["vexbridge"]["p99"] / rtt["plain"]["p99"]
    print("  target p99 no worse than plain: %.2f  %s" % (ratio, verdict(ratio <= TARGETS["p99_vs_plain"])))
    print()
    print("The same with every process on one CPU, where no wake-up waits for an idle CPU:")
    print("  %-10s %9s %9s %18s" % ("path", "p50", "p99", "relay CPU/datagram"))
    for name, r in cost.items():
        print("  %-10s %9.1f %9.1f %18.2f" % (name, r["p50"], r["p99"], r["cpu_us"]))
    for path in ("vexbridge", "plain"):
        print_ratios(cost, path, "socat", (("p50", "p50"), ("p99", "p99"), ("CPU", "cpu_us")))
    print_ratios(cost, "vexbridge", "plain", (("p50", "p50"), ("p99", "p99"), ("CPU", "cpu_us")))
    cpu = cost["vexbridge"]["cpu_us"] / cost["plain"]["cpu_us"]
    p99 = cost["vexbridge"]["p99"] / cost["plain"]["p99"]
    print("  target CPU/datagram <= %.2f x plain: %.2f  %s" %
          (TARGETS["cpu_vs_plain"], cpu, verdict(cpu <= TARGETS["cpu_vs_plain"])))
    print("  target p99 <= %.2f x plain: %.2f  %s" %
          (TARGETS["p99_vs_plain_one_cpu"], p99, verdict(p99 <= TARGETS["p99_vs_plain_one_cpu"])))
    print()
    print("Relay stalls, one datagram every %d us (round trip, ms):" % STALL_INTERVAL_US)
    print("  %-34s %7s %7s %7s %7s %6s" % ("window", "p50", "p99", "p99.9", "max", "lost"))
    phases = [("idle", idle), ("busy", busy), ("busy, pings through plain", busy_plain),
              ("saturated", saturated),
              ("team port churn, 200 datagrams/s", churned)]
    if raised:
        phases.append(("saturated, program at nice -10", raised))
    for name, r in phases:
        print("  %-34s %7.2f %7.2f %7.2f %7.2f %6d" % (name, r["p50"] / 1000, r["p99"] / 1000,
                                                       r["p999"] / 1000, r["max"] / 1000, r["lost"]))
    print("  the log was first filled with %d lines (poked in %.1f s)" % (CHAT_LINES, fill_s))
    print("  busy: %d more lines at %d a second, with the MTU box open, 5 connects to an address"
          % (PACED_LINES_PER_S * PACED_SECONDS, PACED_LINES_PER_S))
    print("  that never answers and 10 name lookups; plain: the same work for the program while")
    print("  the plain relay carries the pings, the floor of any relay under that load here")
    print("  saturated: %d more lines as fast as the IPC peer sends them (%.1f s%s); the peer"
          % (CHAT_LINES, saturated_s, ", %.1f s at nice -10" % raised_s if raised else ""))
    print("  takes one of the %d cores, so this shows the sharing of the cores as much as"
          % os.cpu_count())
    print("  the program")
    print("  churn: %d connections to the team port kept open for %d s, each replaced as the"
          % (CHURN_CONNECTIONS, CHURN_SECONDS))
    print("  program closes it (%d opened in all), one game datagram every %d us"
          % (churn_opened, CHURN_INTERVAL_US))
    print("  target stall p99.9 <= %.1f ms (busy): %.2f ms  %s" %
          (TARGETS["stall_p999_ms"], busy["p999"] / 1000,
           verdict(busy["p999"] / 1000 <= TARGETS["stall_p999_ms"])))
    print("  busy stall p99.9 over plain's under the same load: %.2f" %
          (busy["p999"] / busy_plain["p999"]))
    print("  target churn p99 < %.0f ms, nothing lost: %.2f ms, %d lost  %s" %
          (TARGETS["churn_p99_ms"], churned["p99"] / 1000, churned["lost"],
           verdict(churned["p99"] / 1000 < TARGETS["churn_p99_ms"] and churned["lost"] == 0)))
    print("  the program %s the busy phase" % ("survived" if alive else "DID NOT SURVIVE"))
    print()
    print("Filter cost per 1400-byte datagram (CPU ns, median of 3):")
    for name, ns in filters.items():
        print("  %-30s %8.1f%s" % (name, ns, "  (stress: more frames than a server sends)"
                                   if "Packed" in name else ""))
    worst = max(ns for name, ns in filters.items() if "Packed" not in name)
    print("  target <= 1.5 us: worst %.0f ns  %s" % (worst, verdict(worst <= TARGETS["filter_ns"])))
    print()
    startup = statistics.median(startups)
    print("Start-up to a serving window: median %.3f s of %s" %
          (startup, ", ".join("%.3f" % s for s in startups)))
    print("  target <= 0.5 s: %s" % verdict(startup <= TARGETS["startup_s"]))
    print("Peak memory (VmHWM): %.1f MB after start-up, %.1f MB with %d lines in the log, "
          "%.1f MB at the end (%d lines)" % (startup_mb, filled_mb, CHAT_LINES, final_mb,
                                             2 * CHAT_LINES + PACED_LINES_PER_S * PACED_SECONDS))
    print("  target <= 80 MB: %s" % verdict(final_mb <= TARGETS["memory_mb"]))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
