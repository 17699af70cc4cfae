"""One copy per address and listen port: a second start of the program hands what it was asked
(--launch, with or without a server) to the copy already running and ends with 0; the running
copy launches the game through its relay. A copy that crashed leaves its sockets behind, and
the next start runs all the same."""

import os
import shutil
import signal
import socket
import stat
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import vxcopy  # noqa: E402

FIRST, SERVER, GAME = "127.0.71.1", "127.0.71.50", "127.0.71.1"
CLIENT_FACING = 27909
LISTEN = 27940


class SingleCopy(unittest.TestCase):
    def setUp(self):
        self.work = tempfile.mkdtemp(prefix="vx-single-")
        self.addCleanup(shutil.rmtree, self.work, True)
        self.runtime = tempfile.mkdtemp(prefix="vxrun-")
        os.chmod(self.runtime, 0o700)
        self.addCleanup(shutil.rmtree, self.runtime, True)
        self.game = os.path.join(self.work, "q2")
        os.makedirs(os.path.join(self.game, "baseq2"))
        # The game records how it was started, once per start.
        fake_game = os.path.join(self.game, "fakequake")
        with open(fake_game, "w") as f:
            f.write('#!/bin/sh\necho "$PWD $*" >> started\n')
        os.chmod(fake_game, stat.S_IRWXU)
        self.server = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.server.bind((SERVER, 0))
        self.server.settimeout(5)
        self.addCleanup(self.server.close)

    def first_copy(self):
        workdir = os.path.join(self.work, "first")
        os.makedirs(workdir, exist_ok=True)
        copy = vxcopy.Copy(FIRST, nick="Ann", listen=LISTEN, runtime_dir=self.runtime,
                           workdir=workdir,
                           paths={"Q2PATH": self.game + "/", "Q2CMD": "fakequake"})
        self.addCleanup(copy.end)
        return copy.ready()

    def second_start(self, *arguments):
        """Starts the program again for the same address and listen port, from a folder of its
        own, and returns how it ended."""
        folder = tempfile.mkdtemp(prefix="vx-second-", dir=self.work)
        vxcopy.write_ini(os.path.join(folder, "vx.ini"), user={"NICK": "Ann", "LISTEN": LISTEN},
                         paths={"Q2PATH": folder + "/q2/", "Q2CMD": "fakequake"})
        env = dict(os.environ, XDG_RUNTIME_DIR=self.runtime, QT_QPA_PLATFORM="offscreen")
        started = time.monotonic()
        result = subprocess.run([vxcopy.BINARY, "--bind", FIRST] + list(arguments), cwd=folder,
                                env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                timeout=30, text=True)
        self.assertLess(time.monotonic() - started, 10)
        return result

    def starts(self):
        path = os.path.join(self.game, "started")
        if not os.path.exists(path):
            return []
        with open(path) as started:
            return started.read().splitlines()

    def wait_for_starts(self, count):
        deadline = time.monotonic() + 10
        while len(self.starts()) < count:
            self.assertLess(time.monotonic(), deadline, "the game was not started")
            time.sleep(0.05)
        return self.starts()

    def assert_relays_to(self, address, port):
        """A question from the player's own machine goes through the relay to that server."""
        asker = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.addCleanup(asker.close)
        asker.bind((GAME, 0))
        asker.sendto(b"\xff\xff\xff\xffgetchallenge\n", (FIRST, CLIENT_FACING))
        data, _ = self.server.recvfrom(4096)
        self.assertEqual(data, b"\xff\xff\xff\xffgetchallenge\n")
        self.assertEqual(self.server.getsockname(), (address, port))

    def test_launch_is_handed_to_the_running_copy(self):
        first = self.first_copy()
        port = self.server.getsockname()[1]
        result = self.second_start("--launch", "%s:%d" % (SERVER, port))
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertIn("asked to launch the game", result.stderr)
        self.assertEqual(self.wait_for_starts(1), [self.game + " +exec vx.cfg"])
        with open(os.path.join(self.game, "baseq2", "vx.cfg")) as cfg:
            self.assertIn("connect %s:27909" % FIRST, cfg.read())
        self.assert_relays_to(SERVER, port)
        self.assertIsNone(first.proc.poll())

        # Without a server it launches at the one it has, now the handed one.
        result = self.second_start("--launch")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(len(self.wait_for_starts(2)), 2)
        self.assertIsNone(first.proc.poll())

    def test_plain_second_start_ends_without_launching(self):
        first = self.first_copy()
        result = self.second_start()
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertIn("asked to bring its window to the front", result.stderr)
        time.sleep(0.5)
        self.assertEqual(self.starts(), [])
        self.assertIsNone(first.proc.poll())

    def test_bad_server_is_refused_and_nothing_is_handed(self):
        first = self.first_copy()
        # None of them needs a name lookup to be refused.
        for typed in ("10.0.0.5:70000", ":27910", " "):
            with self.subTest(typed=typed):
                result = self.second_start("--launch", typed)
                self.assertEqual(result.returncode, 2)
                self.assertIn("--launch needs a game server", result.stderr)
                self.assertIn('"%s"' % typed, result.stderr)
        time.sleep(0.5)
        self.assertEqual(self.starts(), [])
        self.assertIsNone(first.proc.poll())

    def test_a_crashed_copy_leaves_nothing_in_the_way(self):
        crashed = self.first_copy()
        crashed.proc.send_signal(signal.SIGKILL)
        crashed.proc.wait(timeout=10)
        marker = "window.vexbridgemain.%s:%d" % (FIRST, LISTEN)
        self.assertIn(marker, os.listdir(os.path.join(self.runtime, "vexbridge-dde")),
                      "the crash left no socket to test with")

        # The next copy takes the stale socket for what it is and runs; a start after it is
        # handed to it.
        again = self.first_copy()
        time.sleep(0.5)
        self.assertIsNone(again.proc.poll())
        port = self.server.getsockname()[1]
        result = self.second_start("--launch", "%s:%d" % (SERVER, port))
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(len(self.wait_for_starts(1)), 1)
        self.assert_relays_to(SERVER, port)

    def test_the_window_marker_is_the_users_alone(self):
        self.first_copy()
        path = os.path.join(self.runtime, "vexbridge-dde",
                            "window.vexbridgemain.%s:%d" % (FIRST, LISTEN))
        mode = os.lstat(path).st_mode
        self.assertTrue(stat.S_ISSOCK(mode))
        self.assertEqual(stat.S_IMODE(mode) & 0o077, 0)


if __name__ == "__main__":
    unittest.main()
