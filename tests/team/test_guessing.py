"""Guessing the team password, against a real copy of the program: every wrong password from
an address makes the next hello from there wait longer, all of them are counted in one notice,
and a teammate from elsewhere links at once meanwhile."""

import os
import socket
import sys
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import vxcopy  # noqa: E402

LISTEN = 2791
TC_HELLO = 129


def hello(host, bind, nick, password):
    """Connects, says hello and returns (seconds until the copy answered or closed, answer)."""
    sock = socket.create_connection((host, LISTEN), timeout=5, source_address=(bind, 0))
    try:
        begun = time.monotonic()
        sock.sendall(bytes([TC_HELLO]) + ("%s,%s,%s:%d" % (nick, password, bind, LISTEN)).encode())
        sock.settimeout(40)
        try:
            answer = sock.recv(512)
        except ConnectionResetError:
            answer = b""
        return time.monotonic() - begun, answer
    finally:
        sock.close()


class Guessing(unittest.TestCase):
    def setUp(self):
        # The guesses come as Windows copies' clear hellos, the only kind whose password the
        # copy tests itself (a key exchange fails in its confirmation the same way).
        self.copy = vxcopy.Copy("127.0.125.1", nick="alice", password="secret", listen=LISTEN,
                                user={"OLDSTYLE": 1})
        self.addCleanup(self.copy.stop)
        self.copy.ready()

    def test_wrong_passwords_wait_longer_each_time_and_make_one_notice(self):
        a = self.copy
        waited = []
        # Each hello right after the close that answered the one before.
        for attempt in range(1, 7):
            seconds, answer = hello("127.0.125.1", "127.0.125.200", "eve%d" % attempt, "guess")
            self.assertEqual(answer, b"")
            waited.append(seconds)
        a.wait_for("(Bad password from eve1)")
        a.wait_for('(6 wrong passwords from 127.0.125.200, last as "eve6")')
        # The n-th failure makes the next hello wait 2^n x 100 ms: 0.2, 0.4, 0.8, 1.6, 3.2 s.
        for attempt in range(2, 7):
            self.assertGreaterEqual(waited[attempt - 1], 0.1 * 2 ** (attempt - 1) - 0.05, waited)
        self.assertLess(waited[0], 0.5, waited)

        # A teammate at another address is heard at once, the guesser still waits.
        seconds, answer = hello("127.0.125.1", "127.0.125.201", "bob", "secret")
        self.assertLess(seconds, 1.0)
        self.assertEqual(answer[:1], bytes([TC_HELLO]))
        a.wait_for("(bob joined)")
        seconds, answer = hello("127.0.125.1", "127.0.125.200", "eve7", "secret")
        # 6.4 s after the sixth failure, less what the lines above took.
        self.assertGreaterEqual(seconds, 4.0)
        self.assertEqual(answer[:1], bytes([TC_HELLO]))
        a.wait_for("(eve7 joined)")
        # Never a line of its own per failure.
        self.assertFalse([line for line in a.drain() if line.startswith("(Bad password from eve")
                          and line != "(Bad password from eve1)"])


if __name__ == "__main__":
    unittest.main(verbosity=2)
