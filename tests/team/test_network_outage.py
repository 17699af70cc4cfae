"""A minute's network outage between two linked copies of the program: both tell the link as
lost within 45 seconds, and the copy that opened it opens it again by itself once the network
is back.

The copies run in a network namespace of their own with only a loopback interface, on
127.0.26.1 and 127.0.26.2. Taking that interface down stops the traffic between them without
an error on either side, as a pulled cable does; the local IPC that the test talks through
passes through the file system and is not touched. Making the namespace needs root: the test
skips otherwise."""

import os
import shutil
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import vxcopy  # noqa: E402

LISTEN = 2791
OUTAGE = 60


class NetworkOutage(unittest.TestCase):
    def setUp(self):
        if os.geteuid() != 0:
            self.skipTest("making a network namespace needs root")
        if not shutil.which("ip"):
            self.skipTest("ip (iproute2) is missing")
        self.namespace = "vxoutage%d" % os.getpid()
        made = subprocess.run(["ip", "netns", "add", self.namespace], capture_output=True)
        if made.returncode != 0:
            self.skipTest("cannot make a network namespace: " + made.stderr.decode(errors="replace"))
        self.addCleanup(subprocess.run, ["ip", "netns", "del", self.namespace])
        self.loopback("up")
        self.copies = []

    def tearDown(self):
        for copy in getattr(self, "copies", []):
            copy.stop()

    def loopback(self, state):
        subprocess.run(["ip", "netns", "exec", self.namespace, "ip", "link", "set", "lo", state],
                       check=True)

    def start(self, address, nick):
        copy = vxcopy.Copy(address, nick=nick, password="secret", listen=LISTEN,
                           prefix=["ip", "netns", "exec", self.namespace])
        self.copies.append(copy)
        return copy.ready()

    def test_link_is_lost_in_the_outage_and_comes_back_after_it(self):
        a = self.start("127.0.26.1", "alice")
        b = self.start("127.0.26.2", "bob")
        a.poke("connect", "127.0.26.2 x")
        b.wait_for("(alice joined)")
        a.wait_for("(bob joined)")
        time.sleep(1)
        a.poke("vxchat", "before")
        b.wait_for("-alice- before")

        self.loopback("down")
        cut = time.monotonic()
        a.wait_for("(Lost the link to bob: no answer for 45 s)", 50)
        b.wait_for("(Lost the link to alice: no answer for 45 s)", 50)
        lost = time.monotonic() - cut
        self.assertLess(lost, 45.5)
        a.wait_for("(Reconnecting to bob)")
        time.sleep(max(0.0, OUTAGE - (time.monotonic() - cut)))

        self.loopback("up")
        back = time.monotonic()
        a.wait_for(lambda line: line == "(bob joined)" and a.seen.count(line) == 2, 30)
        b.wait_for(lambda line: line == "(alice joined)" and b.seen.count(line) == 2, 30)
        self.assertLess(time.monotonic() - back, 30)
        time.sleep(0.5)
        a.poke("vxchat", "after")
        b.wait_for("-alice- after")
        b.poke("vxchat", "and back")
        a.wait_for("-bob- and back")
        time.sleep(0.5)
        self.assertEqual(b.drain().count("-alice- after"), 1)
        self.assertEqual(a.drain().count("-bob- and back"), 1)
        # The copy that did not open the link waited to be called.
        self.assertFalse([line for line in b.drain() if "Reconnecting" in line])


if __name__ == "__main__":
    unittest.main(verbosity=2)
