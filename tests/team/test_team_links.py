"""Team links between real copies of the program, and with a raw socket acting as a teammate."""

import os
import shutil
import signal
import socket
import struct
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import vxcopy  # noqa: E402

LISTEN = 2791
TC_SOUND, TC_GAMECHAT, TC_TEXT, TC_HELLO, TC_QUIT = 11, 15, 128, 129, 130
TC_PING, TC_PONG, TC_POST, TC_DROP, TC_HELLO_REQUEST, TC_GETSERVER = 131, 132, 133, 134, 135, 136


def settle():
    """Lets the accepting copy read the connecting copy's last hello before more is sent.

    Messages on a link carry no length: two that reach the other side in one read are taken as
    one, so a line sent right behind the handshake's third hello could be swallowed by it.
    """
    time.sleep(1.0)


class RawTeammate:
    """A teammate's copy played by hand as a Windows copy plays it: one message per send, no
    terminator, one message per read."""

    def __init__(self, host, bind="127.0.1.200"):
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.sock.bind((bind, 0))
        self.sock.connect((host, LISTEN))
        self.sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        self.sock.settimeout(5)

    def send(self, code, text=b""):
        self.sock.sendall(bytes([code]) + (text if isinstance(text, bytes) else text.encode("cp1252")))
        time.sleep(0.05)  # one message per read on the other side

    def receive(self, timeout=5):
        self.sock.settimeout(timeout)
        data = self.sock.recv(512)
        if not data:
            raise ConnectionError("closed")
        # A Windows copy cuts each read at its first zero byte: the end of our copies' messages.
        data = data.split(b"\0", 1)[0]
        return data[0], data[1:]

    def receive_nothing(self, settle=0.5):
        self.sock.settimeout(settle)
        try:
            data = self.sock.recv(512)
        except socket.timeout:
            return True
        raise AssertionError("received %r" % data)

    def hello(self, nick, password="secret"):
        self.send(TC_HELLO, "%s,%s,127.0.1.200:%d" % (nick, password, LISTEN))

    def reset(self):
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        self.sock.close()

    def close(self):
        self.sock.close()


class TeamLinks(unittest.TestCase):
    def setUp(self):
        self.copies = []

    def tearDown(self):
        for copy in self.copies:
            copy.stop()

    def raw(self, host, **kw):
        teammate = RawTeammate(host, **kw)
        self.addCleanup(teammate.close)
        return teammate

    def start(self, address, nick, password="secret", args=(), **kw):
        # Its teammates are played by hand the Windows way, with a clear hello.
        kw.setdefault("user", {}).setdefault("OLDSTYLE", 1)
        copy = vxcopy.Copy(address, nick=nick, password=password, listen=LISTEN, args=args, **kw)
        self.copies.append(copy)
        return copy.ready()

    def test_handshake_chat_and_no_forwarding(self):
        a = self.start("127.0.1.1", "alice")
        b = self.start("127.0.1.2", "bob")
        c = self.start("127.0.1.3", "carol")
        a.poke("connect", "127.0.1.2 x")
        b.wait_for("(alice joined)")
        a.wait_for("(bob joined)")
        c.poke("connect", "127.0.1.2 x")
        b.wait_for("(carol joined)")
        c.wait_for("(bob joined)")
        settle()

        a.poke("vxchat", "hello team")
        a.wait_for("-alice- hello team")
        b.wait_for("-alice- hello team")
        c.poke("vxchat", "marker")
        b.wait_for("-carol- marker")
        self.assertNotIn("-alice- hello team", c.drain())
        # Each side announced the other exactly once.
        self.assertEqual(a.drain().count("(bob joined)"), 1)

    def test_bad_password_is_refused_on_the_acceptor_only(self):
        a = self.start("127.0.1.4", "alice")
        c = self.start("127.0.1.5", "carol", password="other")
        c.poke("connect", "127.0.1.4 x")
        a.wait_for("(Bad password from carol)")
        time.sleep(0.5)
        self.assertEqual([line for line in c.drain() if "joined" in line or "Bad" in line], [])
        self.assertNotIn("(carol joined)", a.drain())

    def test_connect_failure_is_shown_with_the_host_text_and_the_reason(self):
        a = self.start("127.0.1.6", "alice")
        refused = ": the connection was refused: nothing listens on that port [WSAECONNREFUSED])"
        a.poke("connect", "127.0.1.7 x")
        a.wait_for("(Connect failed: 127.0.1.7" + refused)
        # A text that names no computer is not a refused connection.
        a.poke("connect", "127.0.1.7:2791 x")
        a.wait_for("(Connect failed: 127.0.1.7:2791: no computer of that name was found "
                   "[WSAHOST_NOT_FOUND])")

    def test_reset_and_graceful_close(self):
        a = self.start("127.0.1.8", "alice")
        raw = self.raw("127.0.1.8")
        raw.hello("bob")
        self.assertEqual(raw.receive()[0], TC_HELLO)
        a.wait_for("(bob joined)")
        raw.reset()
        a.wait_for("(bob dropped: the connection was reset by the other side [WSAECONNRESET])")

        calm = self.raw("127.0.1.8")
        calm.hello("dave")
        calm.receive()
        a.wait_for("(dave joined)")
        calm.close()
        time.sleep(0.5)
        self.assertFalse([line for line in a.drain() if "dave dropped" in line])

    def test_unlisted_code_drops_the_link(self):
        a = self.start("127.0.1.9", "alice")
        raw = self.raw("127.0.1.9")
        raw.hello("bob")
        raw.receive()
        raw.send(TC_HELLO_REQUEST, "bob")
        a.wait_for("(bob sent bad command - Dropping)")
        raw.sock.settimeout(5)
        self.assertEqual(raw.sock.recv(512), b"")

    def test_anonymous_link_hears_nothing(self):
        a = self.start("127.0.1.10", "alice")
        b = self.start("127.0.1.11", "bob")
        silent = self.raw("127.0.1.10", bind="127.0.1.201")
        a.poke("connect", "127.0.1.11 x")
        b.wait_for("(alice joined)")
        a.wait_for("(bob joined)")
        settle()
        a.poke("vxchat", "secret plans")
        b.wait_for("-alice- secret plans")
        silent.receive_nothing()
        # Whatever it sends but a hello is not taken from it.
        silent.send(TC_TEXT, "-mallory- fake line")
        time.sleep(0.3)
        self.assertNotIn("-mallory- fake line", a.drain())

    def test_post_getserver_quit_drop_and_nick_change(self):
        q2 = tempfile.mkdtemp(prefix="vxq2-")
        self.addCleanup(shutil.rmtree, q2, True)
        os.mkdir(os.path.join(q2, "baseq2"))
        a = self.start("127.0.1.12", "alice", paths={"Q2PATH": q2 + "/", "Q2CMD": "true"})
        raw = self.raw("127.0.1.12")
        raw.hello("bob")
        raw.receive()
        a.wait_for("(bob joined)")

        raw.send(TC_POST, "bob 10.1.2.3:27911")
        a.wait_for("(bob posted server)")
        self.assertTrue(a.request("post").startswith(b"10.1.2.3:27911\0"))
        raw.send(TC_POST, "bob game.example:1")
        a.wait_for(lambda line: line == "(bob posted server)" and a.seen.count(line) == 2)
        self.assertTrue(a.request("post").startswith(b"game.example:1\0"))

        raw.send(TC_GETSERVER, "bob")
        self.assertEqual(raw.receive(), (TC_TEXT, b"(alice is not playing)"))
        a.wait_for("(bob requested server)")

        a.poke("address", "bob 10.1.2.3:27911")
        a.poke("launch", "")
        raw.send(TC_GETSERVER, "bob")
        self.assertEqual(raw.receive(), (TC_POST, b"alice 10.1.2.3:27911"))

        raw.send(TC_PING, "x")
        self.assertEqual(raw.receive(), (TC_PONG, b"alice"))

        raw.hello("bobby")
        a.wait_for("(bob changed nick to bobby)")
        raw.hello("bobby")
        raw.send(TC_QUIT, "bobby")
        a.wait_for("(bobby quit)")
        self.assertEqual(a.drain().count("(bob changed nick to bobby)"), 1)

        other = self.raw("127.0.1.12")
        other.hello("eve")
        other.receive()
        other.send(TC_DROP, "eve")
        a.wait_for("(eve dropped)")
        other.sock.settimeout(5)
        self.assertEqual(other.sock.recv(512), b"")


    def linked_pair(self, first, second, password="secret"):
        a = self.start(first, "alice", password=password)
        b = self.start(second, "bob", password=password)
        a.poke("connect", second + " x")
        b.wait_for("(alice joined)")
        a.wait_for("(bob joined)")
        return a, b

    def test_lines_sent_to_a_stalled_teammate_arrive_once_whole_and_in_order(self):
        # Short and long lines, so that the stalled side's reads cut messages anywhere and glue
        # them together, over the 512 bytes of one read too.
        lines = ["line %02d %s" % (i, "x" * ((i * 97) % 480)) for i in range(30)]
        for pause, (first, second) in ((1, ("127.0.1.20", "127.0.1.21")),
                                       (10, ("127.0.1.22", "127.0.1.23"))):
            with self.subTest(pause=pause):
                a, b = self.linked_pair(first, second)
                b.proc.send_signal(signal.SIGSTOP)
                try:
                    for line in lines:
                        a.poke("vxchat", line)
                    time.sleep(pause)
                finally:
                    b.proc.send_signal(signal.SIGCONT)
                b.wait_for("-alice- " + lines[-1], 20)
                b.poke("vxchat", "still linked")
                a.wait_for("-bob- still linked")
                a.poke("vxchat", "both ways")
                b.wait_for("-alice- both ways")
                got = [line for line in b.drain() if line.startswith("-alice- ")]
                self.assertEqual(got, ["-alice- " + line for line in lines] + ["-alice- both ways"])
                for copy in (a, b):
                    self.assertFalse([line for line in copy.drain()
                                      if "dropped" in line or "bad command" in line or "quit" in line
                                      or "Lost" in line or "Reconnecting" in line])

    def test_windows_peer_reads_one_message_per_read(self):
        # A peer without zero bytes is read as before; what it reads of ours ends at a zero byte.
        a = self.start("127.0.1.24", "alice")
        raw = self.raw("127.0.1.24", bind="127.0.1.202")
        raw.hello("bob")
        self.assertEqual(raw.receive(), (TC_HELLO, b"alice,secret,127.0.1.24:%d" % LISTEN))
        a.wait_for("(bob joined)")
        raw.send(TC_TEXT, "-bob- one")
        raw.send(TC_TEXT, "-bob- two")
        a.wait_for("-bob- one")
        a.wait_for("-bob- two")
        a.poke("vxchat", "hi bob")
        self.assertEqual(raw.receive(), (TC_TEXT, b"-alice- hi bob"))
        raw.receive_nothing()

    def test_cyrillic_password_links_two_copies(self):
        password = "\u041f\u0430\u0440\u043e\u043b\u044c"
        copies = []
        for address, nick in (("127.0.1.25", "alice"), ("127.0.1.26", "bob")):
            workdir = tempfile.mkdtemp(prefix="vxcopy-")
            vxcopy.write_ini(os.path.join(workdir, "vx.ini"), encoding="utf-8",
                             user={"NICK": nick, "PASS": password, "LISTEN": LISTEN},
                             paths={"Q2PATH": workdir + "/q2/", "Q2CMD": "true"})
            copy = vxcopy.Copy(address, nick=nick, listen=LISTEN, workdir=workdir)
            self.copies.append(copy)
            copies.append(copy.ready())
        a, b = copies
        a.poke("connect", "127.0.1.26 x")
        b.wait_for("(alice joined)")
        a.wait_for("(bob joined)")
        # Another password of the same length in the same alphabet does not link.
        workdir = tempfile.mkdtemp(prefix="vxcopy-")
        vxcopy.write_ini(os.path.join(workdir, "vx.ini"), encoding="utf-8",
                         user={"NICK": "carol", "PASS": "\u0422\u0435\u0441\u0442\u0438\u043a",
                               "LISTEN": LISTEN},
                         paths={"Q2PATH": workdir + "/q2/", "Q2CMD": "true"})
        c = vxcopy.Copy("127.0.1.27", nick="carol", listen=LISTEN, workdir=workdir)
        self.copies.append(c)
        c.ready().poke("connect", "127.0.1.25 x")
        a.wait_for("(Bad password from carol)")


if __name__ == "__main__":
    unittest.main(verbosity=2)
