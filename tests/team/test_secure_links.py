"""Secured team links between real copies of the program: what the wire carries, what a replay,
an altered or a reordered message does, and how copies meet Windows copies, which know only the
clear hello."""

import base64
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import vxcopy  # noqa: E402

LISTEN = 2791
TC_TEXT, TC_HELLO, TC_PING, TC_PONG, TC_SEALED = 128, 129, 131, 132, 141
KEY_OFFER = bytes([TC_PING]) + b"vexbridge-key-exchange-1 "
SEALED_FAILED = ("(Dropped alice: a sealed team message failed its check, so it was altered, "
                 "replayed or out of order)")


def refused_old_style(address):
    return ("(Refused an old-style link from %s: its hello sends the team password unprotected. "
            "Allow old-style links in Preferences to link with it)" % address)


def not_linked(host):
    return ("(Not linked with %s: that teammate's copy offers only the old clear hello, which "
            "sends the team password unprotected. Allow old-style links in Preferences to link "
            "with it)" % host)


def encodings(secret):
    """Every form in which a secret could cross the wire readably."""
    forms = set()
    for raw in {secret.encode("utf-8"), secret.encode("cp1252", "replace")}:
        forms.update({raw, raw.hex().encode(), raw.hex().upper().encode()})
        # Base64 of the secret wherever it starts within a group of three bytes: the characters
        # that hold only its own bits.
        for shift in range(3):
            encoded = base64.b64encode(bytes(shift) + raw)
            whole = (shift + len(raw)) // 3 * 4
            forms.add(encoded[4 if shift else 0:whole])
    return {form for form in forms if len(form) >= 6}


class Proxy:
    """Sits between a connecting copy and the copy it links with: passes everything on, keeps
    what the connecting copy sends, and does to its next sealed messages what it is told."""

    def __init__(self, address, target):
        self.server = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.server.bind((address, LISTEN))
        self.server.listen(1)
        self.address, self.target = address, target
        self.upstream = []  # the connecting copy's messages, each with its zero byte
        self.mode = None
        self.held = None
        self.sockets = []
        threading.Thread(target=self._run, daemon=True).start()

    def _run(self):
        try:
            near, _ = self.server.accept()
        except OSError:
            return
        far = socket.create_connection((self.target, LISTEN), source_address=(self.address, 0))
        self.sockets += [near, far]
        threading.Thread(target=self._pump, args=(far, near), daemon=True).start()
        pending = b""
        while True:
            try:
                data = near.recv(4096)
            except OSError:
                break
            if not data:
                break
            pending += data
            while b"\0" in pending:
                message, pending = pending.split(b"\0", 1)
                self.upstream.append(message + b"\0")
                for out in self._edit(message):
                    far.sendall(out + b"\0")
        far.close()

    def _edit(self, message):
        if not message or message[0] != TC_SEALED or not self.mode:
            return [message]
        if self.mode == "alter":
            self.mode = None
            middle = len(message) // 2
            flipped = b"B" if message[middle:middle + 1] == b"A" else b"A"
            return [message[:middle] + flipped + message[middle + 1:]]
        if self.mode == "twice":
            self.mode = None
            return [message, message]
        if self.held is None:  # "swap": the next message goes first
            self.held = message
            return []
        self.mode = None
        return [message, self.held]

    @staticmethod
    def _pump(source, sink):
        while True:
            try:
                data = source.recv(4096)
                if not data:
                    break
                sink.sendall(data)
            except OSError:
                break
        sink.close()

    def close(self):
        self.server.close()
        for sock in self.sockets:
            sock.close()


class WindowsCopy:
    """A Windows copy's end of a link, played by hand: one message per send without a zero
    byte, one message per read."""

    def __init__(self, sock):
        self.sock = sock
        self.sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        self.received = b""

    def send(self, code, text):
        self.sock.sendall(bytes([code]) + text.encode("cp1252"))
        time.sleep(0.05)

    def receive(self, timeout=5):
        self.sock.settimeout(timeout)
        data = self.sock.recv(512)
        self.received += data
        return data.split(b"\0", 1)[0]

    def closed_by_peer(self, timeout=5):
        self.sock.settimeout(timeout)
        data = self.sock.recv(512)
        self.received += data
        return data == b""

    def close(self):
        self.sock.close()


class SecureLinks(unittest.TestCase):
    def start(self, address, nick, password="secret", old_style=0):
        workdir = tempfile.mkdtemp(prefix="vxcopy-")
        # UTF-8, so that a password in any alphabet is read as typed.
        vxcopy.write_ini(os.path.join(workdir, "vx.ini"), encoding="utf-8",
                         user={"NICK": nick, "PASS": password, "LISTEN": LISTEN,
                               "OLDSTYLE": old_style},
                         paths={"Q2PATH": workdir + "/q2/", "Q2CMD": "true"})
        copy = vxcopy.Copy(address, nick=nick, listen=LISTEN, workdir=workdir)
        self.addCleanup(copy.stop)
        return copy.ready()

    def link(self, a, b, host):
        a.poke("connect", host + " x")
        b.wait_for("(%s joined)" % a.nick)
        a.wait_for("(%s joined)" % b.nick)
        # The connecting copy's answer to the accepting copy's hello is on its way.
        time.sleep(0.5)

    def proxy(self, address, target):
        proxy = Proxy(address, target)
        self.addCleanup(proxy.close)
        return proxy

    def windows_acceptor(self, address):
        server = vxcopy.listener(address, LISTEN)
        self.addCleanup(server.close)
        return server

    def test_capture_holds_neither_the_password_nor_the_team_lines(self):
        if os.geteuid() != 0:
            self.skipTest("capturing on lo needs root")
        if not shutil.which("tcpdump"):
            self.skipTest("tcpdump is missing (scripts/install-deps.sh installs it)")
        password = "Zuckerb\u00e4cker-77"
        lines = ["meet behind the red armor", "bringing the railgun"]
        folder = tempfile.mkdtemp(prefix="vxcapture-")
        self.addCleanup(shutil.rmtree, folder, True)
        pcap = os.path.join(folder, "link.pcap")
        dump = subprocess.Popen(["tcpdump", "-i", "lo", "-U", "-s", "0", "-w", pcap,
                                 "tcp port %d and host 127.0.61.1" % LISTEN],
                                stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        try:
            # It says so once it listens.
            while b"listening on" not in dump.stderr.readline():
                self.assertIsNone(dump.poll(), "tcpdump did not start")
            a = self.start("127.0.61.1", "alice", password)
            b = self.start("127.0.61.2", "bob", password)
            self.link(a, b, "127.0.61.2")
            a.poke("vxchat", lines[0])
            b.wait_for("-alice- " + lines[0])
            b.poke("vxchat", lines[1])
            a.wait_for("-bob- " + lines[1])
            a.end()
            b.wait_for("(alice quit)")
            time.sleep(0.5)
        finally:
            dump.send_signal(signal.SIGINT)
            dump.wait(timeout=10)
            dump.stderr.close()
        with open(pcap, "rb") as f:
            captured = f.read()
        # The capture holds the link: its key exchange offer and sealed messages.
        self.assertIn(KEY_OFFER, captured)
        for secret in [password] + lines:
            for form in encodings(secret):
                self.assertNotIn(form, captured, "%r crossed the wire as %r" % (secret, form))

    def test_replayed_connecting_side_opens_no_link(self):
        a = self.start("127.0.61.3", "alice")
        b = self.start("127.0.61.4", "bob")
        recorder = self.proxy("127.0.61.5", "127.0.61.4")
        self.link(a, b, "127.0.61.5")
        a.poke("vxchat", "replay me")
        b.wait_for("-alice- replay me")
        a.end()
        b.wait_for("(alice quit)")
        recorded = list(recorder.upstream)
        self.assertEqual(recorded[0][:len(KEY_OFFER)], KEY_OFFER)

        replayer = socket.create_connection(("127.0.61.4", LISTEN), source_address=("127.0.61.9", 0))
        self.addCleanup(replayer.close)
        for message in recorded:
            try:
                replayer.sendall(message)
            except OSError:
                break  # the listener has closed the link
            time.sleep(0.1)  # as the connecting copy sent them: each after the answer to the last
        b.wait_for("(Bad password from alice)")
        time.sleep(0.5)
        seen = b.drain()
        self.assertEqual(seen.count("(alice joined)"), 1)
        self.assertEqual(seen.count("-alice- replay me"), 1)
        replayer.settimeout(5)
        answer = b""
        while True:
            try:
                data = replayer.recv(4096)
            except ConnectionResetError:
                break
            if not data:
                break
            answer += data
        # The listener answered the offer with a share of its own, then closed.
        self.assertTrue(answer.startswith(bytes([139])))

    def test_altered_repeated_or_reordered_message_ends_the_link_with_a_notice(self):
        cases = [("alter", ["altered"], []),
                 ("twice", ["twice"], ["-alice- twice"]),
                 ("swap", ["first", "second"], [])]
        for n, (mode, said, shown) in enumerate(cases):
            with self.subTest(mode=mode):
                a = self.start("127.0.61.%d" % (30 + 3 * n), "alice")
                b = self.start("127.0.61.%d" % (31 + 3 * n), "bob")
                proxy = self.proxy("127.0.61.%d" % (32 + 3 * n), "127.0.61.%d" % (31 + 3 * n))
                self.link(a, b, "127.0.61.%d" % (32 + 3 * n))
                a.poke("vxchat", "before")
                b.wait_for("-alice- before")
                proxy.mode = mode
                for line in said:
                    a.poke("vxchat", line)
                b.wait_for(SEALED_FAILED)
                time.sleep(0.3)
                got = [line for line in b.drain() if line.startswith("-alice- ")]
                self.assertEqual(got, ["-alice- before"] + shown)
                # The link is gone: nothing more from alice reaches bob.
                time.sleep(0.5)
                a.poke("vxchat", "after the drop")
                time.sleep(0.5)
                self.assertNotIn("-alice- after the drop", b.drain())

    def test_windows_copy_that_connects_links_only_when_allowed(self):
        for allowed, address in ((1, "127.0.61.10"), (0, "127.0.61.11")):
            with self.subTest(allowed=allowed):
                a = self.start(address, "alice", old_style=allowed)
                win = WindowsCopy(socket.create_connection((address, LISTEN),
                                                           source_address=("127.0.61.200", 0)))
                self.addCleanup(win.close)
                win.send(TC_HELLO, "win,secret,127.0.61.200:%d" % LISTEN)
                if not allowed:
                    a.wait_for(refused_old_style("127.0.61.200"))
                    self.assertTrue(win.closed_by_peer())
                    self.assertFalse([line for line in a.drain() if "joined" in line])
                    continue
                self.assertEqual(win.receive(),
                                 bytes([TC_HELLO]) + b"alice,secret,%s:%d" % (address.encode(), LISTEN))
                a.wait_for("(win joined)")
                win.send(TC_TEXT, "-win- one")
                win.send(TC_TEXT, "-win- two")
                a.wait_for("-win- one")
                a.wait_for("-win- two")
                a.poke("vxchat", "hi win")
                self.assertEqual(win.receive(), bytes([TC_TEXT]) + b"-alice- hi win")

    def test_connecting_to_a_windows_copy_only_when_allowed(self):
        # A Windows copy answers the offer, a ping, with its pong; a copy that answers nothing
        # is taken for one that knows only the clear hello once the wait is over.
        cases = [(1, "pong", "127.0.61.20", "127.0.61.21"), (1, "silent", "127.0.61.22", "127.0.61.23"),
                 (0, "pong", "127.0.61.24", "127.0.61.25"), (0, "silent", "127.0.61.26", "127.0.61.27")]
        for allowed, answer, address, peer in cases:
            with self.subTest(allowed=allowed, answer=answer):
                a = self.start(address, "alice", old_style=allowed)
                server = self.windows_acceptor(peer)
                a.poke("connect", peer + " x")
                win = WindowsCopy(server.accept()[0])
                self.addCleanup(win.close)
                self.assertTrue(win.receive().startswith(KEY_OFFER))
                if answer == "pong":
                    win.send(TC_PONG, "win")
                if not allowed:
                    a.wait_for(not_linked(peer))
                    self.assertTrue(win.closed_by_peer())
                    self.assertNotIn(b"secret", win.received)
                    continue
                hello = bytes([TC_HELLO]) + b"alice,secret,%s:%d" % (address.encode(), LISTEN)
                self.assertEqual(win.receive(timeout=6), hello)
                win.send(TC_HELLO, "win,secret,%s:%d" % (peer, LISTEN))
                a.wait_for("(win joined)")
                self.assertEqual(win.receive(), hello)
                win.send(TC_TEXT, "-win- hello")
                a.wait_for("-win- hello")
                a.poke("vxchat", "hi win")
                self.assertEqual(win.receive(), bytes([TC_TEXT]) + b"-alice- hi win")

    def test_cyrillic_password_links_and_chats_and_another_is_refused(self):
        password = "\u041f\u0430\u0440\u043e\u043b\u044c"
        a = self.start("127.0.61.12", "alice", password)
        b = self.start("127.0.61.13", "bob", password)
        self.link(a, b, "127.0.61.13")
        a.poke("vxchat", "privet")
        b.wait_for("-alice- privet")
        b.poke("vxchat", "poka")
        a.wait_for("-bob- poka")
        # Another password of the same length in the same alphabet does not link.
        c = self.start("127.0.61.14", "carol", "\u0422\u0435\u0441\u0442\u0438\u043a")
        c.poke("connect", "127.0.61.12 x")
        a.wait_for("(Bad password from carol)")
        time.sleep(0.5)
        self.assertFalse([line for line in c.drain() if "joined" in line or "Bad" in line])
        self.assertNotIn("(carol joined)", a.drain())


if __name__ == "__main__":
    unittest.main(verbosity=2)
