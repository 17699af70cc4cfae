"""Edge cases of the team links and the IRC side, with real copies of the program and raw
sockets playing teammates."""

import os
import socket
import sys
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import vxcopy  # noqa: E402

LISTEN = 2791
TC_TEXT, TC_HELLO, TC_POST, TC_GETSERVER, TC_QUIETTEXT = 128, 129, 133, 136, 137
TC_PING, TC_PONG = 131, 132
KEY_OFFER = bytes([TC_PING]) + b"vexbridge-key-exchange-1 "


class Raw:
    """One end of a link played by hand as a Windows copy: one message per send without a
    terminator, one message per read."""

    def __init__(self, sock):
        self.sock = sock
        self.sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)

    @classmethod
    def connect(cls, host, bind):
        sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        sock.bind((bind, 0))
        sock.connect((host, LISTEN))
        return cls(sock)

    def send(self, code, text=b""):
        self.sock.sendall(bytes([code]) + (text if isinstance(text, bytes) else text.encode("cp1252")))
        time.sleep(0.05)  # one message per read on the other side

    def receive(self, timeout=5):
        """One read, cut at its first zero byte, as a Windows copy reads a message."""
        self.sock.settimeout(timeout)
        return self.sock.recv(512).split(b"\0", 1)[0]

    def closed_by_peer(self, timeout=5):
        self.sock.settimeout(timeout)
        return self.sock.recv(512) == b""

    def close(self):
        self.sock.close()


class TeamEdgeCases(unittest.TestCase):
    def setUp(self):
        self.copies = []

    def tearDown(self):
        for copy in self.copies:
            copy.stop()

    def start(self, address, nick="alice", **kw):
        kw.setdefault("password", "secret")
        # Its teammates are played by hand the Windows way, with a clear hello.
        kw.setdefault("user", {}).setdefault("OLDSTYLE", 1)
        copy = vxcopy.Copy(address, nick=nick, listen=LISTEN, **kw)
        self.copies.append(copy)
        return copy.ready()

    def raw(self, host, bind):
        teammate = Raw.connect(host, bind)
        self.addCleanup(teammate.close)
        return teammate

    def identified(self, copy, host, bind, nick):
        teammate = self.raw(host, bind)
        teammate.send(TC_HELLO, "%s,secret,%s:%d" % (nick, bind, LISTEN))
        self.assertEqual(teammate.receive()[0], TC_HELLO)
        copy.wait_for("(%s joined)" % nick)
        return teammate

    def test_first_hello_that_does_not_split_right_is_refused(self):
        a = self.start("127.0.9.1")
        # The failures from one address are counted in one notice.
        cases = [("b,ob,secret,127.0.9.201:2791", "(Bad password from b)"),
                 ("bob", '(2 wrong passwords from 127.0.9.201, last as "bob")'),
                 ("bob,secret", '(3 wrong passwords from 127.0.9.201, last as "bob")'),
                 (",secret,127.0.9.201:2791", '(4 wrong passwords from 127.0.9.201, last as "")')]
        for payload, line in cases:
            with self.subTest(payload=payload):
                teammate = self.raw("127.0.9.1", "127.0.9.201")
                teammate.send(TC_HELLO, payload)
                a.wait_for(line)
                self.assertTrue(teammate.closed_by_peer())
        self.assertFalse([line for line in a.drain() if "joined" in line])

    def test_message_over_512_bytes_arrives_as_two(self):
        a = self.start("127.0.9.2")
        bob = self.identified(a, "127.0.9.2", "127.0.9.202", "bob")
        whole = "-bob- " + "w" * (511 - len("-bob- "))
        bob.send(TC_TEXT, whole)
        a.wait_for(whole)
        # 600 bytes: a 512-byte message, then 88 bytes whose first byte ("y") is a code.
        first = "-bob- " + "y" * (511 - len("-bob- "))
        bob.send(TC_TEXT, first + "y" * 88)
        a.wait_for(first)
        a.wait_for("(%s sent bad command - Dropping)" % ("y" * 87))
        self.assertTrue(bob.closed_by_peer())

    def test_peer_that_ends_its_messages_is_read_at_zero_bytes(self):
        a = self.start("127.0.9.30")
        bob = self.identified(a, "127.0.9.30", "127.0.9.230", "bob")
        # From its first zero byte on, a link's messages end at zero bytes however they are
        # sent: glued, cut, or longer than a message may be (cut at 512 bytes, the rest dropped).
        glued = b"\x80-bob- one\0\x80-bob- two\0\x80-bob- th"
        bob.sock.sendall(glued)
        time.sleep(0.2)
        bob.sock.sendall(b"ree\0\x80-bob- " + b"z" * 600 + b"\0\x80-bob- after\0\0\0")
        a.wait_for("-bob- after")
        shown = [line for line in a.drain() if line.startswith("-bob- ")]
        self.assertEqual(shown, ["-bob- one", "-bob- two", "-bob- three",
                                 "-bob- " + "z" * (511 - len("-bob- ")), "-bob- after"])
        self.assertFalse([line for line in a.drain() if "dropped" in line or "bad command" in line])
        a.poke("vxchat", "still linked")
        self.assertEqual(bob.receive(), b"\x80-alice- still linked")

    def test_connecting_copy_tests_the_answer_and_hellos_back(self):
        a = self.start("127.0.9.3")
        for address, password, line in [("127.0.9.20", "secret", "(rex joined)"),
                                        ("127.0.9.21", "other", "(Bad password from rex)")]:
            with self.subTest(password=password):
                server = vxcopy.listener(address, LISTEN)
                self.addCleanup(server.close)
                a.poke("connect", address + " x")
                accepted = Raw(server.accept()[0])
                self.addCleanup(accepted.close)
                # A Windows copy answers the key exchange offer, a ping, with its pong.
                self.assertTrue(accepted.receive().startswith(KEY_OFFER))
                accepted.send(TC_PONG, "rex")
                self.assertEqual(accepted.receive(), bytes([TC_HELLO]) + b"alice,secret,127.0.9.3:2791")
                accepted.send(TC_HELLO, "rex,%s,%s:%d" % (password, address, LISTEN))
                a.wait_for(line)
                if password == "secret":
                    # The third hello of the handshake: the connecting side answers as well.
                    self.assertEqual(accepted.receive(), bytes([TC_HELLO]) + b"alice,secret,127.0.9.3:2791")
                else:
                    self.assertTrue(accepted.closed_by_peer())

    def test_out_of_range_posted_port_leaves_the_irc_side_answered(self):
        # A server text with a port above 65535 may arrive from a teammate or the IRC script;
        # the service must go on answering, and the chat must go on reaching the team.
        for index, via in enumerate(["link", "address poke"]):
            with self.subTest(via=via):
                address = "127.0.9.%d" % (4 + index)
                a = self.start(address)
                bob = self.identified(a, address, "127.0.9.%d" % (204 + index), "bob")
                if via == "link":
                    bob.send(TC_POST, "bob 10.1.2.3:99999")
                    a.wait_for("(bob posted server)")
                else:
                    # The IRC script's poke naming such a server is not processed at all.
                    self.assertEqual(a.poke("address", "bob 10.1.2.3:99999"), 0)
                try:
                    self.assertEqual(len(a.request("post")), 50)
                except TimeoutError:
                    self.fail("the service stopped answering after the post")
                a.poke("vxchat", "still here")
                self.assertEqual(bob.receive(), bytes([TC_TEXT]) + b"-alice- still here")

    def test_codes_ignored_through_irc(self):
        a = self.start("127.0.9.6")
        a.poke("teamcmd", bytes([TC_QUIETTEXT]) + b"-Bob- quiet line")
        a.poke("teamcmd", bytes([TC_GETSERVER]) + b"Bob")
        a.poke("teamcmd", bytes([TC_TEXT]) + b"marker")
        a.wait_for("marker")
        seen = a.drain()
        self.assertNotIn("-Bob- quiet line", seen)
        self.assertNotIn("(Bob requested server)", seen)


if __name__ == "__main__":
    unittest.main(verbosity=2)
