"""Faults from outside against a real copy of the program: teammates that reset, flood or never
say hello, garbage on the local IPC socket, oversized game datagrams, and a working folder that
cannot be written when the settings are saved at exit. In every case the copy keeps serving and
loses nothing it holds."""

import os
import shutil
import signal
import socket
import struct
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
# The message of the day and the hit counter ask this machine, where nothing answers.
os.environ["VX_WEB_BASE"] = "http://127.0.0.1:9/web/"
TC_TEXT, TC_HELLO, TC_QUIT = 128, 129, 130
CLIENT_PORT = 27909


class Teammate:
    """A teammate's copy played by hand over a raw socket: one message per send."""

    def __init__(self, host, bind):
        self.sock = socket.create_connection((host, LISTEN), timeout=5, source_address=(bind, 0))
        self.sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        self.bind = bind

    def send(self, code, text, pause=0.05):
        self.sock.sendall(bytes([code]) + text.encode("cp1252"))
        time.sleep(pause)  # one message per read on the other side

    def hello(self, nick, password="marzipo"):
        self.send(TC_HELLO, "%s,%s,%s:%d" % (nick, password, self.bind, LISTEN))

    def reset(self):
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        self.sock.close()

    def close(self):
        self.sock.close()


class Faults(unittest.TestCase):
    def start(self, address, **kw):
        # Its teammates are played by hand the Windows way, with a clear hello.
        kw.setdefault("user", {}).setdefault("OLDSTYLE", 1)
        copy = vxcopy.Copy(address, nick="Nick", listen=LISTEN, **kw)
        self.addCleanup(copy.stop)
        os.environ["XDG_RUNTIME_DIR"] = copy.runtime_dir  # where ddeclient finds the copy
        self.wait_serving(copy)
        return copy

    def wait_serving(self, copy):
        deadline = time.monotonic() + 20
        while time.monotonic() < deadline:
            self.assertIsNone(copy.proc.poll(), "the copy ended")
            try:
                with ddeclient.Conversation("vx", "listen") as conv:
                    if conv.request() is not None:
                        return
            except (ddeclient.DdeError, OSError):
                time.sleep(0.05)
        self.fail("the copy never served its local IPC")

    def say(self, text):
        """A chat line typed in the IRC script: it must come out in the copy's chat log."""
        with ddeclient.Conversation("vx", "vxchat") as conv:
            self.assertEqual(conv.poke(text.encode("cp1252") + b"\0"), ddeclient.ACK_PROCESSED)

    def assert_alive_and_serving(self, copy, marker):
        self.assertIsNone(copy.proc.poll(), "the copy ended")
        self.say(marker)
        copy.wait_for("-Nick- " + marker)

    def test_teammate_reset_mid_chat(self):
        copy = self.start("127.0.10.1")
        bob = Teammate("127.0.10.1", "127.0.10.101")
        bob.hello("bob")
        copy.wait_for("(bob joined)")
        bob.send(TC_TEXT, "-bob- half a senten")
        copy.wait_for("-bob- half a senten")
        bob.reset()
        copy.wait_for("(bob dropped: the connection was reset by the other side [WSAECONNRESET])")
        # The same teammate comes back on a new link and is heard.
        again = Teammate("127.0.10.1", "127.0.10.101")
        self.addCleanup(again.close)
        again.hello("bob")
        again.send(TC_TEXT, "-bob- back again")
        copy.wait_for("-bob- back again")
        self.assertEqual(copy.seen.count("(bob joined)"), 2)
        self.assert_alive_and_serving(copy, "still here")

    def test_link_flooding_a_thousand_messages_a_second(self):
        copy = self.start("127.0.10.2")
        flood = Teammate("127.0.10.2", "127.0.10.102")
        self.addCleanup(flood.close)
        flood.hello("flood")
        copy.wait_for("(flood joined)")
        # Two seconds at one message a millisecond, while the window is asked to serve too.
        served = []

        def flooding():
            for n in range(2000):
                flood.send(TC_TEXT, "-flood- line %d" % n, pause=0.001)

        sender = threading.Thread(target=flooding)
        sender.start()
        while sender.is_alive():
            with ddeclient.Conversation("vx", "listen") as conv:
                served.append(conv.request())
            time.sleep(0.05)
        sender.join()
        self.assertTrue(served and all(reply is not None for reply in served))
        copy.wait_for(lambda line: line.startswith("-flood- line"))
        carol = Teammate("127.0.10.2", "127.0.10.103")
        self.addCleanup(carol.close)
        carol.hello("carol")
        carol.send(TC_TEXT, "-carol- heard through the flood")
        copy.wait_for("-carol- heard through the flood", timeout=30)
        self.assert_alive_and_serving(copy, "after the flood")

    def test_hundred_connections_that_never_say_hello(self):
        copy = self.start("127.0.10.3")
        silent = []
        for n in range(100):
            s = socket.create_connection(("127.0.10.3", LISTEN), timeout=5,
                                         source_address=("127.0.10.104", 0))
            silent.append(s)
        self.addCleanup(lambda: [s.close() for s in silent])
        bob = Teammate("127.0.10.3", "127.0.10.105")
        self.addCleanup(bob.close)
        bob.hello("bob")
        copy.wait_for("(bob joined)")
        bob.send(TC_TEXT, "-bob- past the silent ones")
        copy.wait_for("-bob- past the silent ones")
        self.assertEqual([line for line in copy.drain() if line.endswith(" joined)")],
                         ["(bob joined)"])
        self.assert_alive_and_serving(copy, "served them all")

    def test_garbage_frames_on_the_dde_socket(self):
        copy = self.start("127.0.10.4")
        folder = ddeclient.open_folder()
        path = ddeclient.service_sockets(folder, "vx")[0]
        garbage = {
            "noise": bytes(range(256)) * 4,
            "zero length": struct.pack("<I", 0) + b"\x01vx",
            "over the limit": struct.pack("<I", ddeclient.MAX_FRAME + 1) + b"\x02" * 64,
            "unknown type": ddeclient.encode(9, b"vx"),
            "poke before connect": ddeclient.poke_frame(b"foo", b"hi\0"),
            "item longer than the frame": ddeclient.connect_frame(b"vxchat")
            + ddeclient.encode(2, struct.pack("<HB", 1, 200) + b"x"),
        }
        for name, data in garbage.items():
            with self.subTest(name), socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as s:
                s.settimeout(10)
                s.connect(path)
                s.sendall(data)
                self.assertTrue(self.ended(s), "the conversation was not ended")
        # A frame cut short by a peer that goes away.
        with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as s:
            s.connect(path)
            s.sendall(ddeclient.connect_frame(b"vxchat") + ddeclient.poke_frame(b"foo", b"cut")[:9])
        self.assert_alive_and_serving(copy, "after the garbage")

    @staticmethod
    def ended(sock):
        """True when the other side closed the conversation (a reset counts: bytes were left)."""
        try:
            return sock.recv(4096) == b""
        except ConnectionResetError:
            return True

    def test_a_signal_ends_the_program_while_a_message_box_is_open(self):
        copy = self.start("127.0.10.7")
        mate = Teammate("127.0.10.7", "127.0.10.107")
        self.addCleanup(mate.close)
        mate.hello("Mate")
        copy.wait_for("(Mate joined)")
        # An oversized datagram opens the window's box; the desktop's SIGTERM still ends the
        # program as the close box does, with a goodbye to the teammate.
        box = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.addCleanup(box.close)
        box.sendto(b"\x01" * 1600, ("127.0.10.7", CLIENT_PORT))
        time.sleep(0.5)
        copy.proc.send_signal(signal.SIGTERM)
        self.assertEqual(copy.proc.wait(timeout=10), 0)
        mate.sock.settimeout(5)
        said = b""
        while True:
            data = mate.sock.recv(4096)
            if not data:
                break
            said += data
        self.assertIn(bytes([TC_QUIT]) + b"Nick", said)

    def test_flood_of_oversized_datagrams(self):
        echo = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.addCleanup(echo.close)
        echo.bind(("127.0.10.105", 0))
        stop = threading.Event()

        def echoing():
            echo.settimeout(0.1)
            while not stop.is_set():
                try:
                    data, sender = echo.recvfrom(65536)
                except socket.timeout:
                    continue
                echo.sendto(data, sender)

        server = threading.Thread(target=echoing)
        server.start()
        self.addCleanup(server.join)
        self.addCleanup(stop.set)
        q2 = tempfile.mkdtemp(prefix="vx-q2-")
        self.addCleanup(shutil.rmtree, q2, ignore_errors=True)
        os.mkdir(os.path.join(q2, "baseq2"))
        work = tempfile.mkdtemp(prefix="vx-work-")  # the copy removes it when it stops
        vxcopy.write_ini(os.path.join(work, "vx.ini"), user={"NICK": "Nick", "LISTEN": LISTEN},
                         server={"ADDR": "127.0.10.105", "PORT": echo.getsockname()[1]},
                         paths={"Q2PATH": q2 + "/", "Q2CMD": "true"})
        copy = self.start("127.0.10.5", workdir=work)
        with ddeclient.Conversation("vx", "launch") as conv:
            conv.poke(b"\0")

        client = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.addCleanup(client.close)
        client.bind(("127.0.10.5", 0))
        client.settimeout(5)
        # The game connects first: only then are its sequenced datagrams relayed.
        connect = b"\xff\xff\xff\xffconnect 34 77 1 \"\\name\\Nick\"\n"
        client.sendto(connect, ("127.0.10.5", CLIENT_PORT))
        self.assertEqual(client.recvfrom(2048)[0], connect)
        game = struct.pack("<IIH", 1, 1, 77) + b"\x01" * 40  # sequenced, clc_nop only
        for _ in range(2000):
            client.sendto(b"\x01" * 1600, ("127.0.10.5", CLIENT_PORT))
        # The relay still carries the game both ways, however many boxes were asked for.
        for n in range(20):
            datagram = struct.pack("<I", 100 + n) + game[4:]
            client.sendto(datagram, ("127.0.10.5", CLIENT_PORT))
            self.assertEqual(client.recvfrom(2048)[0], datagram)
        self.assert_alive_and_serving(copy, "after the big ones")

    def test_unwritable_working_folder_at_exit(self):
        for program in ("Xvfb", "xdotool"):
            if not shutil.which(program):
                self.skipTest(program + " is missing")
        if os.geteuid() == 0 and not shutil.which("unshare"):
            self.skipTest("unshare is missing")
        work = tempfile.mkdtemp(prefix="vx-ro-")
        runtime = tempfile.mkdtemp(prefix="vx-run-")
        os.chmod(runtime, 0o700)
        self.addCleanup(shutil.rmtree, work, ignore_errors=True)
        self.addCleanup(shutil.rmtree, runtime, ignore_errors=True)
        vxcopy.write_ini(os.path.join(work, "vx.ini"), user={"NICK": "Keeper", "LISTEN": LISTEN},
                         paths={"Q2PATH": work + "/q2/", "Q2CMD": "true"})
        with open(os.path.join(work, "vx.ini"), "rb") as f:
            before = f.read()

        display = self.start_xvfb()
        env = dict(os.environ, DISPLAY=display, QT_QPA_PLATFORM="xcb", XDG_RUNTIME_DIR=runtime)
        command = [vxcopy.BINARY, "--bind", "127.0.10.6"]
        if os.geteuid() == 0:
            # Permissions do not stop root: the folder is made read-only in a mount of its own.
            command = ["unshare", "-m", "sh", "-c",
                       'mount --bind "$0" "$0" && mount -o remount,ro,bind "$0" "$0" && exec "$@"',
                       work] + command
        else:
            os.chmod(work, 0o555)
            self.addCleanup(os.chmod, work, 0o755)
        proc = subprocess.Popen(command, cwd=work, env=env, stdin=subprocess.DEVNULL,
                                stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        self.addCleanup(lambda: proc.poll() is None and (proc.kill(), proc.wait()))
        window = subprocess.run(["xdotool", "search", "--sync", "--name",
                                 "^Vexbridge .*127\\.0\\.10\\.6:%d$" % LISTEN],
                                env=env, capture_output=True, text=True, timeout=30).stdout.split()
        self.assertTrue(window, "the window never showed")
        # Ctrl+Q ends the program at once (no game, no teammates); the settings are saved after
        # it, into a folder that refuses them.
        subprocess.run(["xdotool", "windowfocus", "--sync", window[0], "key", "ctrl+q"], env=env,
                       check=True, timeout=30)
        _, err = proc.communicate(timeout=30)
        self.assertEqual(proc.returncode, 0)
        self.assertIn(b"the settings could not be saved", err)
        with open(os.path.join(work, "vx.ini"), "rb") as f:
            self.assertEqual(f.read(), before)

    def start_xvfb(self):
        read, write = os.pipe()
        xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write), "-screen", "0", "1024x768x24",
                                 "-nolisten", "tcp", "-ac"], pass_fds=(write,),
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write)
        self.addCleanup(lambda: (xvfb.terminate(), xvfb.wait()))
        with os.fdopen(read) as f:
            number = f.readline().strip()
        self.assertTrue(number, "Xvfb did not start")
        return ":" + number


if __name__ == "__main__":
    unittest.main()
