"""Team links against real peers and hostile ones, with real copies of the program: text with
placeholders of its own, an acceptor that talks before its hello, a bad password that must stay
quiet, a flood of silent connections under a small descriptor limit, several copies on one
machine and the hand-off between them."""

import os
import resource
import socket
import subprocess
import sys
import tempfile
import threading
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "support"))
sys.path.insert(0, os.path.join(HERE, "..", "irc"))
import ddeclient  # noqa: E402
import vxcopy  # noqa: E402

LISTEN = 2791
TC_TEXT, TC_HELLO, TC_PING, TC_PONG = 128, 129, 131, 132


class Raw:
    """One end of a link played by hand as a Windows copy: one message per send without a
    terminator, one message per read."""

    def __init__(self, sock):
        self.sock = sock
        self.sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)

    @classmethod
    def connect(cls, host, bind):
        return cls(socket.create_connection((host, LISTEN), timeout=5, source_address=(bind, 0)))

    def send(self, code, text):
        self.sock.sendall(bytes([code]) + (text if isinstance(text, bytes) else text.encode("cp1252")))
        time.sleep(0.1)  # one message per read on the other side

    def receive(self, timeout=5):
        """One read, cut at its first zero byte, as a Windows copy reads a message."""
        self.sock.settimeout(timeout)
        return self.sock.recv(512).split(b"\0", 1)[0]

    def closed_by_peer(self, timeout=5):
        self.sock.settimeout(timeout)
        try:
            return self.sock.recv(512) == b""
        except ConnectionResetError:
            return True

    def close(self):
        self.sock.close()


class FakePeer:
    """A service ("mIRC" or "vxSpeak") in a copy's IPC folder that records what is poked."""

    def __init__(self, runtime_dir, service):
        self.runtime_dir = runtime_dir
        self.server = vxcopy.in_runtime(runtime_dir, lambda: ddeclient.Server(service))

    def texts(self, settle=0.3):
        deadline = time.monotonic() + settle
        while time.monotonic() < deadline:
            self.server.poll(0.05)
        return [ddeclient.text(data).decode("cp1252") for _topic, _item, data in self.server.pokes]

    def close(self):
        vxcopy.in_runtime(self.runtime_dir, self.server.close)


def holds_server_end(pid, client):
    """True when process pid has accepted the connection whose client end is the socket client."""
    def hex_address(address):
        ip, port = address
        return "%08X:%04X" % (int.from_bytes(socket.inet_aton(ip), "little"), port)

    wanted = (hex_address(client.getpeername()), hex_address(client.getsockname()))
    with open("/proc/net/tcp") as f:
        inodes = [row[9] for row in (line.split() for line in list(f)[1:])
                  if (row[1], row[2]) == wanted]
    held = set()
    for fd in os.listdir("/proc/%d/fd" % pid):
        try:
            held.add(os.readlink("/proc/%d/fd/%s" % (pid, fd)))
        except OSError:
            pass
    return any("socket:[%s]" % inode in held for inode in inodes)


def cpu_seconds(pid):
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


class HostilePeers(unittest.TestCase):
    def start(self, address, nick="alice", password="secret", **kw):
        # Its teammates are played by hand the Windows way, with a clear hello.
        kw.setdefault("user", {}).setdefault("OLDSTYLE", 1)
        copy = vxcopy.Copy(address, nick=nick, password=password, listen=LISTEN, **kw)
        self.addCleanup(copy.stop)
        return copy.ready()

    def raw(self, host, bind):
        teammate = Raw.connect(host, bind)
        self.addCleanup(teammate.close)
        return teammate

    def peer(self, copy, service):
        fake = FakePeer(copy.runtime_dir, service)
        self.addCleanup(fake.close)
        return fake

    def test_placeholders_in_nick_and_password_travel_as_typed(self):
        a = self.start("127.0.42.1", nick="a%1b", password="50%1off")
        b = self.start("127.0.42.2", nick="%2bob%", password="50%1off")
        a.poke("connect", "127.0.42.2 x")
        b.wait_for("(a%1b joined)")
        a.wait_for("(%2bob% joined)")

        raw = self.raw("127.0.42.1", "127.0.42.201")
        raw.send(TC_HELLO, "rex,50%1off,127.0.42.201:2791")
        self.assertEqual(raw.receive(), bytes([TC_HELLO]) + b"a%1b,50%1off,127.0.42.1:2791")
        a.wait_for("(rex joined)")

    def test_ipc_pokes_with_placeholders_keep_what_was_sent(self):
        a = self.start("127.0.42.3")
        mirc = self.peer(a, "mIRC")
        self.assertEqual(a.poke("listen", "#team%1 at %2 now"), ddeclient.ACK_PROCESSED)
        self.assertIn("/msg #team%1 !vx.Listening 127.0.42.3:2791  at %2 now", mirc.texts())
        a.poke("address", "b%1 host%1:27911")
        a.wait_for("(b%1 posted server)")
        self.assertTrue(a.request("post").startswith(b"host%1:27911\0"))
        a.poke("vxchat", "50%1 %2 %")
        a.wait_for("-alice- 50%1 %2 %")

    def test_acceptor_that_talks_before_its_hello_ends_up_linked(self):
        a = self.start("127.0.42.4")
        server = vxcopy.listener("127.0.42.20", LISTEN)
        self.addCleanup(server.close)
        a.poke("connect", "127.0.42.20 x")
        acceptor = Raw(server.accept()[0])
        self.addCleanup(acceptor.close)
        self.assertTrue(acceptor.receive().startswith(bytes([TC_PING]) + b"vexbridge-key-exchange-1 "))
        # A Windows acceptor broadcasts to every link from the moment it accepts, and answers the
        # key exchange offer, a ping, with its pong.
        acceptor.send(TC_TEXT, "-rex- early line")
        acceptor.send(TC_PONG, "rex")
        self.assertEqual(acceptor.receive(), bytes([TC_HELLO]) + b"alice,secret,127.0.42.4:2791")
        acceptor.send(TC_HELLO, "rex,secret,127.0.42.20:2791")
        a.wait_for("(rex joined)")
        self.assertEqual(acceptor.receive(), bytes([TC_HELLO]) + b"alice,secret,127.0.42.4:2791")
        self.assertNotIn("-rex- early line", a.drain())
        acceptor.send(TC_TEXT, "-rex- heard")
        a.wait_for("-rex- heard")
        a.poke("vxchat", "both ways")
        self.assertEqual(acceptor.receive(), bytes([TC_TEXT]) + b"-alice- both ways")

    def test_bad_password_is_noted_quietly_with_the_nick_cut_short(self):
        a = self.start("127.0.42.5", user={"TTS": 1}, client={"IRC": 1})
        mirc = self.peer(a, "mIRC")
        speech = self.peer(a, "vxSpeak")
        stranger = self.raw("127.0.42.5", "127.0.42.202")
        # 100 kB arrive as reads of 512 bytes: the first is the hello, without a separator.
        stranger.sock.sendall(bytes([TC_HELLO]) + b"n" * 100000)
        a.wait_for("(Bad password from %s...)" % ("n" * 32))
        self.assertTrue(stranger.closed_by_peer())
        # The line stays in this window: nothing is spoken or echoed to IRC.
        self.assertEqual([t for t in mirc.texts() + speech.texts() if "Bad password" in t], [])
        a.poke("vxchat", "marker")
        a.wait_for("-alice- marker")

    def test_silent_connections_under_a_small_descriptor_limit(self):
        a = self.start("127.0.42.6")
        resource.prlimit(a.proc.pid, resource.RLIMIT_NOFILE, (64, 64))
        late = self.raw("127.0.42.6", "127.0.42.203")
        # Accepted before the flood: afterwards the flood may hold every descriptor left.
        deadline = time.monotonic() + 5
        while not holds_server_end(a.proc.pid, late.sock) and time.monotonic() < deadline:
            time.sleep(0.01)
        self.assertTrue(holds_server_end(a.proc.pid, late.sock))
        silent = []
        self.addCleanup(lambda: [s.close() for s in silent])
        for _ in range(200):
            s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
            s.setblocking(False)
            s.bind(("127.0.42.204", 0))
            s.connect_ex(("127.0.42.6", LISTEN))
            silent.append(s)
        # Local IPC clients that never send a frame, until the service cannot take more.
        ipc = []
        self.addCleanup(lambda: [s.close() for s in ipc])
        path = vxcopy.in_runtime(a.runtime_dir, lambda: ddeclient.service_sockets(
            ddeclient.open_folder(), "vx"))[0]
        for _ in range(100):
            s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            s.setblocking(False)
            if s.connect_ex(path) not in (0, 115):
                s.close()
                break
            ipc.append(s)
        time.sleep(1)
        before = cpu_seconds(a.proc.pid)
        time.sleep(3)
        self.assertLess(cpu_seconds(a.proc.pid) - before, 1.0, "the copy spins under the flood")
        # The link made before the flood was a stranger's too: it has been closed since.
        self.assertTrue(late.closed_by_peer(timeout=10))

        for s in silent + ipc:
            s.close()
        silent.clear()
        ipc.clear()
        self.assertIsNone(a.proc.poll(), "the copy ended")
        bob = self.raw("127.0.42.6", "127.0.42.205")
        bob.send(TC_HELLO, "bob,secret,127.0.42.205:2791")
        self.assertEqual(bob.receive(timeout=3)[0], TC_HELLO)
        a.wait_for("(bob joined)")
        self.assertEqual(len(a.request("listen")), 50)

    def test_connection_that_never_says_hello_is_closed(self):
        self.start("127.0.42.7")
        silent = self.raw("127.0.42.7", "127.0.42.206")
        silent.sock.settimeout(1)
        with self.assertRaises(socket.timeout):
            silent.sock.recv(512)
        self.assertTrue(silent.closed_by_peer(timeout=10))

    def test_oldest_silent_connection_makes_room_and_a_teammate_still_links(self):
        a = self.start("127.0.42.11")
        silent = [self.raw("127.0.42.11", "127.0.43.%d" % (10 + n)) for n in range(16)]
        time.sleep(0.5)
        self.raw("127.0.42.11", "127.0.43.200")
        # Long before the hello time-out, the oldest waiting connection is closed for the new one.
        self.assertTrue(silent[0].closed_by_peer(timeout=2))
        bob = self.raw("127.0.42.11", "127.0.42.208")
        bob.send(TC_HELLO, "bob,secret,127.0.42.208:2791")
        a.wait_for("(bob joined)")
        bob.send(TC_TEXT, "-bob- still heard")
        a.wait_for("-bob- still heard")

    def test_one_address_gets_only_a_few_waiting_places(self):
        a = self.start("127.0.42.12")
        first = [self.raw("127.0.42.12", "127.0.43.250") for _ in range(4)]
        time.sleep(0.3)
        # Past its share, a further stranger from that address is closed at once...
        late = [self.raw("127.0.42.12", "127.0.43.250") for _ in range(3)]
        for stranger in late:
            self.assertTrue(stranger.closed_by_peer(timeout=2))
        # ...while the first keep their places and a teammate from elsewhere still links.
        for stranger in first:
            stranger.sock.settimeout(0.2)
            with self.assertRaises(socket.timeout):
                stranger.sock.recv(1)
        bob = self.raw("127.0.42.12", "127.0.42.208")
        bob.send(TC_HELLO, "bob,secret,127.0.42.208:2791")
        a.wait_for("(bob joined)")
        # Strangers that never spoke leave no line behind.
        self.assertNotIn("dropped", a.drain())

    def test_teammates_link_and_chat_through_a_connection_flood(self):
        a = self.start("127.0.42.13")
        b = self.start("127.0.42.14", nick="bob")
        stop = threading.Event()

        def churn():
            # Connections opened and closed as fast as they go, from many addresses, for a
            # few seconds at most.
            deadline = time.monotonic() + 6
            n = 0
            while not stop.is_set() and time.monotonic() < deadline:
                n += 1
                try:
                    s = socket.create_connection(("127.0.42.13", LISTEN), timeout=1,
                                                 source_address=("127.0.44.%d" % (1 + n % 200), 0))
                    s.close()
                except OSError:
                    pass

        flooders = [threading.Thread(target=churn) for _ in range(4)]
        for t in flooders:
            t.start()
        self.addCleanup(lambda: [t.join() for t in flooders])
        self.addCleanup(stop.set)
        time.sleep(0.5)
        b.poke("newIP", "127.0.42.13")
        a.wait_for("(bob joined)")
        b.wait_for("(alice joined)")
        a.poke("vxchat", "through the storm")
        b.wait_for("-alice- through the storm")
        b.poke("vxchat", "and back")
        a.wait_for("-bob- and back")
        stop.set()

    def test_hand_off_reaches_the_copy_whose_window_matched(self):
        runtime = tempfile.mkdtemp(prefix="vxrun-")
        os.chmod(runtime, 0o700)
        first = self.start("127.0.42.8", nick="first", runtime_dir=runtime)
        second = self.start("127.0.42.9", nick="second", runtime_dir=runtime)
        teammate = self.start("127.0.42.10", nick="carol")
        folder = tempfile.mkdtemp(prefix="vxthird-")
        self.addCleanup(lambda: subprocess.run(["rm", "-rf", folder]))
        vxcopy.write_ini(os.path.join(folder, "vx.ini"),
                         user={"NICK": "third", "PASS": "secret", "LISTEN": LISTEN})
        env = dict(os.environ, XDG_RUNTIME_DIR=runtime, QT_QPA_PLATFORM="offscreen")
        result = subprocess.run([vxcopy.BINARY, "--bind", "127.0.42.9", "--echo-log", "127.0.42.10"],
                                cwd=folder, env=env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                                timeout=60)
        # It ends at once, without a window of its own: its log stays empty.
        self.assertEqual((result.returncode, result.stdout), (0, b""))
        teammate.wait_for("(second joined)")
        self.assertNotIn("(first joined)", teammate.drain())
        self.assertFalse([line for line in first.drain() if "carol" in line])


if __name__ == "__main__":
    unittest.main(verbosity=2)
