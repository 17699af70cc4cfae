"""The program's local IPC service "vx", driven from outside as the IRC script drives it."""

import os
import subprocess
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "support"))
sys.path.insert(0, HERE)
import ddeclient  # noqa: E402
import vxcopy  # noqa: E402

LISTEN = 2791
ACK_PROCESSED, ACK_NOT_PROCESSED = 0x8000, 0


class FakePeer:
    """A service ("mIRC" or "vxSpeak") in a copy's IPC folder that records what is poked."""

    def __init__(self, runtime_dir, service):
        self.runtime_dir = runtime_dir
        self.server = vxcopy.in_runtime(runtime_dir, lambda: ddeclient.Server(service))
        self.texts = []
        self.blocks = []

    def collect(self, settle=0.3):
        deadline = time.monotonic() + settle
        while time.monotonic() < deadline:
            self.server.poll(0.05)
        for _topic, _item, data in self.server.pokes:
            self.blocks.append(data)
            self.texts.append(ddeclient.text(data).decode("latin-1"))
        self.server.pokes.clear()
        return self.texts

    def wait_for(self, text, timeout=10.0):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if text in self.collect(0.1):
                return
        raise AssertionError("never received %r; got %r" % (text, self.texts))

    def close(self):
        vxcopy.in_runtime(self.runtime_dir, self.server.close)


class DdeService(unittest.TestCase):
    def setUp(self):
        self.copies = []

    def tearDown(self):
        for copy in self.copies:
            copy.stop()

    def start(self, address, nick="Ann", **kw):
        kw.setdefault("password", "secret")
        kw.setdefault("listen", LISTEN)
        copy = vxcopy.Copy(address, nick=nick, **kw)
        self.copies.append(copy)
        return copy.ready()

    def peer(self, copy, service):
        fake = FakePeer(copy.runtime_dir, service)
        self.addCleanup(fake.close)
        return fake

    def test_requests_answer_in_fifty_bytes(self):
        a = self.start("127.0.2.1")
        listen = a.request("listen")
        self.assertEqual(len(listen), 50)
        self.assertTrue(listen.startswith(b"127.0.2.1 secret\0"))
        self.assertTrue(a.request("address").startswith(b":0\0"))
        self.assertTrue(a.request("POST").startswith(b"127.0.0.1:27910\0"))
        self.assertEqual(len(a.request("nothing")), 50)

    def test_a_password_too_long_for_fifty_bytes_is_answered_whole(self):
        password = "p" * 44 + "\xe9"
        a = self.start("127.0.2.9", password=password)
        listen = a.request("listen")
        text = ("127.0.2.9 " + password).encode("cp1252")
        self.assertEqual(listen, text + b"\0")
        self.assertEqual(len(a.request("post")), 50)

    def test_a_refused_ipc_folder_is_reported_once(self):
        runtime = tempfile.mkdtemp(prefix="vxrun-")
        os.chmod(runtime, 0o700)
        os.mkdir(os.path.join(runtime, "vexbridge-dde"), 0o755)
        os.chmod(os.path.join(runtime, "vexbridge-dde"), 0o755)
        copy = vxcopy.Copy("127.0.2.10", nick="Ann", runtime_dir=runtime)
        self.copies.append(copy)
        folder = os.path.join(runtime, "vexbridge-dde")
        notice = ("(IRC relay and speech are off: the IPC folder %s must be a folder of yours "
                  "that only you can use)" % folder)
        copy.wait_for(notice)
        self.assertEqual(os.listdir(folder), [])
        self.assertEqual(copy.drain(1.0).count(notice), 1)

    def test_a_client_that_pokes_and_closes_at_once_has_every_poke_served(self):
        a = self.start("127.0.2.12")

        def poke_five_and_close():
            folder = ddeclient.open_folder()
            sock = ddeclient.connect_socket(ddeclient.service_sockets(folder, b"vx")[0])
            stream = ddeclient.connect_frame(b"vxchat")
            for n in range(5):
                stream += ddeclient.poke_frame(b"foo", b"poke %d\0" % n)
            sock.sendall(stream)
            sock.close()
        vxcopy.in_runtime(a.runtime_dir, poke_five_and_close)
        a.wait_for("-Ann- poke 4")
        self.assertEqual([line for line in a.drain() if line.startswith("-Ann- poke")],
                         ["-Ann- poke %d" % n for n in range(5)])

    def test_address_poke_takes_over_a_posted_server(self):
        a = self.start("127.0.2.2")
        cases = [("Bob 10.0.0.9", "10.0.0.9:27910", "(Bob posted server)"),
                 ("Bob 10.0.0.9:0", "10.0.0.9:27910", "(Bob posted server)"),
                 ("Bob 10.0.0.9:27911", "10.0.0.9:27911", "(Bob posted server)"),
                 ("10.0.0.8:27912", "10.0.0.8:27912", "( posted server)"),
                 # Outside text is never taken for a format: placeholders stay as they are.
                 ("%2%1 x%1%2:27913", "x%1%2:27913", "(%2%1 posted server)")]
        for data, server, line in cases:
            with self.subTest(data=data):
                self.assertEqual(a.poke("Address", data), ACK_PROCESSED)
                self.assertTrue(a.request("post").startswith(server.encode() + b"\0"))
                a.wait_for(line)

    def test_listen_announcement_keeps_two_blanks(self):
        a = self.start("127.0.2.3")
        mirc = self.peer(a, "mIRC")
        self.assertEqual(a.poke("LISTEN", "Ann #squad"), ACK_PROCESSED)
        mirc.wait_for("/msg Ann !vx.Listening 127.0.2.3:%d  #squad" % LISTEN)
        self.assertEqual(a.poke("listen", "%2 %1 %3"), ACK_PROCESSED)
        mirc.wait_for("/msg %%2 !vx.Listening 127.0.2.3:%d  %%1 %%3" % LISTEN)

    def test_irc_client_started_later_is_reached_and_long_lines_arrive_whole(self):
        a = self.start("127.0.2.4", client={"IRC": 1})
        a.poke("vxchat", "first")
        a.wait_for("-Ann- first")
        mirc = self.peer(a, "mIRC")
        a.poke("vxchat", "second")
        mirc.wait_for("/vx.vxchat -Ann- second")
        # A short line fills a 255-byte block; a longer one comes whole with its zero byte.
        a.poke("vxchat", "x" * 300)
        mirc.wait_for("/vx.vxchat -Ann- " + "x" * 300)
        a.poke("vxchat", "y" * 5000)
        mirc.wait_for("/vx.vxchat -Ann- " + "y" * (4095 - len("/vx.vxchat -Ann- ")))
        self.assertEqual([len(block) for block in mirc.blocks][-3:],
                         [255, len("/vx.vxchat -Ann- ") + 301, 4096])

    def test_only_lines_of_this_copy_are_said_in_the_channel(self):
        a = self.start("127.0.2.11", client={"IRC": 1})
        mirc = self.peer(a, "mIRC")
        a.poke("teamcmd", b"\x80-Bob- from a teammate")
        a.poke("teamcmd", b"\x0f-Bob- game chat of a teammate")
        a.wait_for("-Bob- game chat of a teammate")
        a.poke("vxchat", "typed here")
        mirc.wait_for("/vx.vxchat -Ann- typed here")
        self.assertEqual([text for text in mirc.texts if text.startswith("/vx.vxchat")],
                         ["/vx.vxchat -Ann- typed here"])
        self.assertIn("-Bob- from a teammate", a.drain())

    def test_team_commands_through_irc(self):
        a = self.start("127.0.2.5")
        mirc = self.peer(a, "mIRC")
        self.assertEqual(a.poke("teamcmd", b"\x81Bob"), ACK_PROCESSED)
        a.wait_for("(Bob joined team)")
        # Every hello through IRC is answered with who this copy is on the links.
        identity = "/vx.teamcmd Bob \x8aAnn,127.0.2.5:%d" % LISTEN
        mirc.wait_for(identity)
        a.poke("TeamCmd", b"\x81Bob")
        a.poke("teamcmd", b"\x87Bob")
        a.poke("teamcmd", b"\x83Bob")
        mirc.wait_for("/vx.teamcmd Bob \x84 $+ $me")
        self.assertEqual(mirc.texts, [identity, identity, "/vx.teamcmd Bob \x81 $+ $me",
                                      identity, "/vx.teamcmd Bob \x84 $+ $me"])
        self.assertEqual(a.drain().count("(Bob joined team)"), 1)

        # Team messages now go to Bob through IRC as well.
        a.poke("vxchat", "hi")
        mirc.wait_for("/vx.teamcmd Bob \x80-Ann- hi")

        a.poke("teamcmd", b"\x82bob")
        a.poke("teamcmd", b"\x80marker")
        a.wait_for("marker")
        self.assertNotIn("(bob has quit team)", a.drain())
        a.poke("teamcmd", b"\x82Bob")
        a.wait_for("(Bob has quit team)")
        self.assertEqual(a.poke("teamcmd", b"\x07junk"), ACK_PROCESSED)
        self.assertEqual(a.poke("teamcmd", b""), ACK_PROCESSED)

    def test_unsafe_irc_nick_is_not_put_into_commands(self):
        a = self.start("127.0.2.6")
        mirc = self.peer(a, "mIRC")
        a.poke("teamcmd", b"\x87Bob /quit")
        a.poke("teamcmd", b"\x83Eve\tx")
        a.poke("teamcmd", b"\x81ann,secret,127.0.2.6:2791")
        a.poke("teamcmd", b"\x81Carol")
        a.wait_for("(Carol joined team)")
        self.assertEqual(mirc.collect(), ["/vx.teamcmd Carol \x8aAnn,127.0.2.6:%d"
                                          % LISTEN])
        self.assertFalse([line for line in a.drain() if line.startswith("(ann,") or "/quit" in line])

    def test_unknown_topics_and_mircchat_outside_a_game_are_not_processed(self):
        a = self.start("127.0.2.7", client={"IRC": 1})
        self.assertEqual(a.poke("nonsense", "x"), ACK_NOT_PROCESSED)
        self.assertEqual(a.poke("mircchat", "Ann hi all"), ACK_NOT_PROCESSED)
        b = self.start("127.0.2.8", client={"IRC": 0})
        self.assertEqual(b.poke("mircchat", "Ann hi all"), ACK_NOT_PROCESSED)

    def test_speech_follows_the_switch(self):
        quiet = self.start("127.0.2.9", user={"TTS": 0})
        speech = self.peer(quiet, "vxSpeak")
        quiet.poke("teamcmd", b"\x80-Bob- hello")
        quiet.wait_for("-Bob- hello")
        self.assertEqual(speech.collect(), [])

        talking = self.start("127.0.2.10", user={"TTS": 1})
        speech = self.peer(talking, "vxSpeak")
        talking.poke("teamcmd", b"\x80-Bob- hello")
        # The offscreen window is the active one: only the words after the nick are spoken.
        speech.wait_for("hello")
        talking.poke("vxchat", "my own line")
        talking.wait_for("-Ann- my own line")
        self.assertNotIn("-Ann- my own line", speech.collect())

    def test_new_ip_connects_and_second_copy_hands_over(self):
        runtime = tempfile.mkdtemp(prefix="vxrun-")
        a = self.start("127.0.2.11", runtime_dir=runtime)
        b = self.start("127.0.2.12")
        a.poke("newIP", "127.0.2.12")
        b.wait_for("(Ann joined)")

        c = self.start("127.0.2.13", nick="Cat")
        env = dict(os.environ, XDG_RUNTIME_DIR=runtime, QT_QPA_PLATFORM="offscreen")
        second = tempfile.mkdtemp(prefix="vxsecond-")
        vxcopy.write_ini(os.path.join(second, "vx.ini"), user={"NICK": "Ann", "PASS": "secret", "LISTEN": LISTEN})
        started = time.monotonic()
        result = subprocess.run([vxcopy.BINARY, "--bind", "127.0.2.11", "127.0.2.13"], cwd=second,
                                env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=20)
        self.assertEqual(result.returncode, 0)
        self.assertLess(time.monotonic() - started, 10)
        c.wait_for("(Ann joined)")
        self.assertEqual(a.proc.poll(), None)

        # Without an address the second copy just ends; with another listen port it runs.
        alone = subprocess.run([vxcopy.BINARY, "--bind", "127.0.2.11"], cwd=second, env=env,
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=20)
        self.assertEqual(alone.returncode, 0)
        other = self.start("127.0.2.11", runtime_dir=runtime, listen=LISTEN + 1)
        other.wait_for("(Cannot use UDP port 27909: the address is already in use [WSAEADDRINUSE])")
        other.wait_for("(Cannot use UDP port 27901: the address is already in use [WSAEADDRINUSE])")
        self.assertEqual(a.proc.poll(), None)


if __name__ == "__main__":
    unittest.main(verbosity=2)
