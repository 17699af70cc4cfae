"""One link per teammate, quiet links probed and given up, and links this copy opened opened
again, with real copies of the program and raw sockets playing Windows copies."""

import os
import signal
import socket
import sys
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import vxcopy  # noqa: E402

LISTEN = 2791
TC_TEXT, TC_HELLO, TC_PING, TC_PONG = 128, 129, 131, 132


class Raw:
    """A teammate's copy played by hand as a Windows copy: one message per send without a
    terminator, one message per read."""

    def __init__(self, sock):
        self.sock = sock
        self.sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)

    @classmethod
    def connect(cls, host, bind):
        return cls(socket.create_connection((host, LISTEN), timeout=5, source_address=(bind, 0)))

    def send(self, code, text):
        self.sock.sendall(bytes([code]) + text.encode("cp1252"))
        time.sleep(0.05)

    def receive(self, timeout=5):
        """One read, cut at its first zero byte; (None, b"") when the other side closed."""
        self.sock.settimeout(timeout)
        try:
            data = self.sock.recv(512)
        except ConnectionResetError:
            data = b""
        if not data:
            return None, b""
        data = data.split(b"\0", 1)[0]
        return data[0], data[1:]

    def close(self):
        self.sock.close()


class LinkHealing(unittest.TestCase):
    def setUp(self):
        self.copies = []

    def tearDown(self):
        for copy in self.copies:
            copy.stop()

    def start(self, address, nick, **kw):
        copy = vxcopy.Copy(address, nick=nick, password="secret", listen=LISTEN, **kw)
        self.copies.append(copy)
        return copy.ready()

    def raw(self, host, bind):
        teammate = Raw.connect(host, bind)
        self.addCleanup(teammate.close)
        return teammate

    def listener(self, address):
        server = vxcopy.listener(address, LISTEN)
        self.addCleanup(server.close)
        return server

    def opened_by(self, copy, server, teammate):
        """The link copy opens to a Windows-style teammate listening on server, up to the
        copy's hello."""
        copy.poke("connect", server.getsockname()[0] + " x")
        link = Raw(server.accept()[0])
        self.addCleanup(link.close)
        self.assertEqual(link.receive()[0], TC_PING)
        link.send(TC_PONG, teammate)
        self.assertEqual(link.receive()[0], TC_HELLO)
        return link

    def linked_pair(self, first, second):
        a = self.start(first, "alice")
        b = self.start(second, "bob")
        a.poke("connect", second + " x")
        b.wait_for("(alice joined)")
        a.wait_for("(bob joined)")
        time.sleep(0.5)
        return a, b

    def test_fifty_links_naming_one_nick_leave_one(self):
        # Its teammates here are Windows-style peers: clear hellos.
        a = self.start("127.0.124.1", "alice", user={"OLDSTYLE": 1})
        links = []
        for _ in range(50):
            teammate = self.raw("127.0.124.1", "127.0.124.200")
            teammate.send(TC_HELLO, "bob,secret,127.0.124.200:%d" % LISTEN)
            self.assertEqual(teammate.receive()[0], TC_HELLO)
            links.append(teammate)
        # Each link took the place of the one before, which closed.
        for teammate in links[:-1]:
            self.assertEqual(teammate.receive(), (None, b""))
        # The same nick from another address is refused while bob is linked.
        other = self.raw("127.0.124.1", "127.0.124.201")
        other.send(TC_HELLO, "bob,secret,127.0.124.201:%d" % LISTEN)
        self.assertEqual(other.receive(), (None, b""))
        a.wait_for("(Refused a second link for bob from 127.0.124.201: bob is linked from "
                   "127.0.124.200)")
        a.poke("vxchat", "to the one bob")
        self.assertEqual(links[-1].receive(), (TC_TEXT, b"-alice- to the one bob"))
        links[-1].send(TC_TEXT, "-bob- still here")
        a.wait_for("-bob- still here")
        seen = a.drain()
        self.assertEqual(seen.count("(bob joined)"), 1, seen)
        self.assertFalse([line for line in seen if "dropped" in line or "quit" in line], seen)

    def test_links_opened_from_both_ends_at_once_leave_one(self):
        a = self.start("127.0.124.2", "alice")
        b = self.start("127.0.124.3", "bob")
        for _ in range(3):
            a.poke("connect", "127.0.124.3 x")
            b.poke("connect", "127.0.124.2 x")
            time.sleep(0.2)
        a.wait_for("(bob joined)")
        b.wait_for("(alice joined)")
        time.sleep(2)
        # Over two links a line would arrive twice.
        a.poke("vxchat", "one link")
        b.wait_for("-alice- one link")
        b.poke("vxchat", "back")
        a.wait_for("-bob- back")
        time.sleep(1)
        self.assertEqual(b.drain().count("-alice- one link"), 1, b.seen)
        self.assertEqual(a.drain().count("-bob- back"), 1, a.seen)
        for copy, other in ((a, "bob"), (b, "alice")):
            seen = copy.drain()
            self.assertEqual(seen.count("(%s joined)" % other), 1, seen)
            self.assertFalse([line for line in seen if "Reconnecting" in line or "Lost" in line],
                             seen)

    def test_link_closed_for_a_newer_one_leaves_the_teammate_listed_once(self):
        # The teammate closes the link it opened for newer links still being made here: one
        # opened the same way, one opened from here, or both. Whichever is identified first
        # takes over the entry.
        cases = (("127.0.124.9", "127.0.124.210", ("here",)),
                 ("127.0.124.10", "127.0.124.211", ("there", "here")))
        for address, bob_address, newer in cases:
            with self.subTest(newer=newer):
                a = self.start(address, "alice", user={"OLDSTYLE": 1})
                hello = "bob,secret,%s:%d" % (bob_address, LISTEN)
                server = self.listener(bob_address)
                first = self.raw(address, bob_address)
                first.send(TC_HELLO, hello)
                self.assertEqual(first.receive()[0], TC_HELLO)
                a.wait_for("(bob joined)")
                links = [self.raw(address, bob_address) if way == "there"
                         else self.opened_by(a, server, "bob") for way in newer]
                first.close()
                time.sleep(0.5)
                links[-1].send(TC_HELLO, hello)
                self.assertEqual(links[-1].receive()[0], TC_HELLO)
                a.poke("vxchat", "to the newest")
                self.assertEqual(links[-1].receive(), (TC_TEXT, b"-alice- to the newest"))
                links[-1].send(TC_TEXT, "-bob- heard")
                a.wait_for("-bob- heard")
                for link in links[:-1]:
                    link.close()
                time.sleep(1)
                seen = a.drain()
                self.assertEqual(seen.count("(bob joined)"), 1, seen)
                self.assertFalse([line for line in seen if "Reconnecting" in line], seen)

    def test_teammates_behind_one_address_keep_their_own_entries(self):
        a = self.start("127.0.124.11", "alice", user={"OLDSTYLE": 1})
        behind = "127.0.124.212"  # one router's address for both teammates
        carol, dave = self.raw("127.0.124.11", behind), self.raw("127.0.124.11", behind)
        for link, nick in ((carol, "carol"), (dave, "dave")):
            link.send(TC_HELLO, "%s,secret,%s:%d" % (nick, behind, LISTEN))
            self.assertEqual(link.receive()[0], TC_HELLO)
            a.wait_for("(%s joined)" % nick)
        # Dave's newer link is still being made when both old links close.
        newer = self.raw("127.0.124.11", behind)
        dave.close()
        time.sleep(0.5)
        carol.close()
        time.sleep(0.5)
        newer.send(TC_HELLO, "dave,secret,%s:%d" % (behind, LISTEN))
        self.assertEqual(newer.receive()[0], TC_HELLO)
        a.poke("vxchat", "to dave")
        self.assertEqual(newer.receive(), (TC_TEXT, b"-alice- to dave"))
        seen = a.drain()
        self.assertEqual(seen.count("(dave joined)"), 1, seen)

    def test_quiet_link_is_probed_and_given_up_when_nobody_answers(self):
        a = self.start("127.0.124.4", "alice", user={"OLDSTYLE": 1})
        bob = self.raw("127.0.124.4", "127.0.124.202")
        bob.send(TC_HELLO, "bob,secret,127.0.124.202:%d" % LISTEN)
        self.assertEqual(bob.receive()[0], TC_HELLO)
        a.wait_for("(bob joined)")
        start = time.monotonic()
        # Fifteen quiet seconds bring a probe, which a Windows copy answers.
        self.assertEqual(bob.receive(20)[0], TC_PING)
        self.assertGreaterEqual(time.monotonic() - start, 14)
        bob.send(TC_PONG, "bob")
        a.poke("vxchat", "still linked")
        self.assertEqual(bob.receive(), (TC_TEXT, b"-alice- still linked"))
        # Now nobody answers: the next probe, then the link is given up.
        heard = time.monotonic()
        self.assertEqual(bob.receive(20)[0], TC_PING)
        a.wait_for("(Lost the link to bob: no answer for 45 s)", 40)
        self.assertLess(time.monotonic() - heard, 46)
        self.assertEqual(bob.receive(), (None, b""))
        # The copy did not open this link, so it does not open it again.
        time.sleep(2)
        self.assertFalse([line for line in a.drain() if "Reconnecting" in line])

    def test_link_opened_here_comes_back_after_the_teammate_crashed(self):
        a, b = self.linked_pair("127.0.124.5", "127.0.124.6")
        b.proc.send_signal(signal.SIGKILL)
        b.proc.wait()
        a.wait_for("(Reconnecting to bob)")
        time.sleep(3)
        restarted = vxcopy.Copy("127.0.124.6", nick="bob", listen=LISTEN,
                                workdir=b.workdir, runtime_dir=b.runtime_dir)
        self.copies.append(restarted)
        restarted.ready()
        begun = time.monotonic()
        restarted.wait_for("(alice joined)", 30)
        a.wait_for(lambda line: line == "(bob joined)" and a.seen.count(line) == 2, 30)
        self.assertLess(time.monotonic() - begun, 20)
        time.sleep(0.5)
        a.poke("vxchat", "welcome back")
        restarted.wait_for("-alice- welcome back")
        # The other end did not open the link: it never tries to open it again.
        self.assertFalse([line for line in restarted.drain() if "Reconnecting" in line])

    def test_teammate_that_quits_is_not_called_back(self):
        a, b = self.linked_pair("127.0.124.7", "127.0.124.8")
        b.end()
        a.wait_for("(bob quit)")
        time.sleep(3)
        self.assertFalse([line for line in a.drain() if "Reconnecting" in line], a.seen)


if __name__ == "__main__":
    unittest.main(verbosity=2)
