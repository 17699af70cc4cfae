"""The WeeChat bridge script against a real IRC server: two WeeChat instances (alice and
bob), each with the script and a fake "vx" program, and a raw IRC client (mallory) in the
base channel that sees the bytes on the wire and plays a stranger."""

import contextlib
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

from ddepeer import (ACK, ACK_PROCESSED, FRAME_LIMIT, PATIENCE, POKE,  # noqa: E402
                     Conversation, FakeVx, NgIrcd, RawIrcClient, WeeChat, frame,
                     leave_dead_socket, require_programs, wait_until)

SOURCE = os.environ.get("VX_SOURCE_DIR", os.path.dirname(os.path.dirname(HERE)))

# A program as the script meets it: it serves "vx" and opens the mIRC service, twice (the second
# time as after a failed send), and keeps serving until its standard input closes.
PROGRAM_START = """
import sys
sys.path.insert(0, sys.argv[1])
import ddeclient
server = ddeclient.Server("vx")
for _ in range(2):
    ddeclient.Conversation("mIRC", "command").close()
print("connected twice", flush=True)
while sys.stdin.read(1):
    pass
server.close()
"""
SCRIPT = os.path.join(SOURCE, "scripts", "irc", "vexbridge.py")
CHANNEL = "#team"


class WeeChatScriptTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        require_programs("ngircd", "weechat-headless")
        cls.workdir = tempfile.mkdtemp(prefix="vx-irc-")
        cls.cleanup = contextlib.ExitStack()
        cls.cleanup.callback(shutil.rmtree, cls.workdir, ignore_errors=True)
        try:
            cls._start_everything()
        except BaseException:
            cls.cleanup.close()
            raise

    @classmethod
    def _start_everything(cls):
        cls.ircd = NgIrcd(cls.workdir)
        cls.cleanup.callback(cls.ircd.stop)
        cls.mallory = RawIrcClient(cls.ircd.port, "mallory")
        cls.cleanup.callback(cls.mallory.close)
        cls.mallory.send(b"JOIN " + CHANNEL.encode())
        cls.mallory.wait_for(lambda line: b" 366 " in line, "mallory's join")

        cls.alice, cls.alice_vx = cls._start_weechat("alice")
        cls.mallory.wait_for(lambda line: line.startswith(b":alice!") and b" JOIN " in line,
                             "alice's join")
        cls.bob, cls.bob_vx = cls._start_weechat("bob")
        # bob's hello request reaches alice, who so learns that bob holds the password.
        cls.alice_vx.wait_for_poke("teamcmd", b"\x87bob")
        # The fake programs run in this process, so the first conversation a test opens with a
        # script's mIRC service counts as the program's first and asks the channel for hellos.
        # That happens here, once, so that no test sees those requests among its own pokes.
        for weechat, other_vx, nick in ((cls.alice, cls.bob_vx, b"alice"),
                                        (cls.bob, cls.alice_vx, b"bob")):
            Conversation(weechat.folder, "mIRC", "command").close()
            wait_until(lambda: other_vx.pokes_on("teamcmd").count(b"\x87" + nick)
                       >= (2 if nick == b"bob" else 1), nick.decode() + "'s greeting")

    @classmethod
    def _start_weechat(cls, nick):
        weechat = WeeChat(cls.workdir, nick, nick, cls.ircd.port, SCRIPT, CHANNEL)
        fake_vx = FakeVx(weechat.folder)
        cls.cleanup.callback(fake_vx.stop)
        weechat.start()
        cls.cleanup.callback(weechat.stop)
        weechat.wait_for_script()
        return weechat, fake_vx

    @classmethod
    def tearDownClass(cls):
        cls.cleanup.close()

    def test_joining_the_base_channel_asks_for_hellos_with_the_password(self):
        line = self.mallory.wait_for(lambda line: line.startswith(b":alice!")
                                     and b" PRIVMSG " + CHANNEL.encode() in line,
                                     "alice's hello request")
        self.assertTrue(line.endswith(b" :\x01VX.TEAMCMD secret \x87alice\x01"), line)

    def test_team_message_reaches_the_other_program_byte_for_byte(self):
        cases = [
            (b"\x80", b"-alice- hi"),
            (b"\x81", b"alice"),  # undefined in Windows-1252, must survive all the same
            (b"\x8d", b"(undefined byte)"),
            (b"\x85", b"alice 10.0.0.9:27910"),
            (b"\x0b", b"team\\go.wav"),
            (b"\x80", b"-alice- caf\xe9 \x93quoted\x94 \x80 5"),
            (b"\x80", b"-alice- two  blanks, trailing "),
        ]
        for code, payload in cases:
            with self.subTest(code=code, payload=payload):
                status = self.alice.command(b"/ctcp bob vx.teamcmd secret " + code + payload)
                self.assertEqual(status, ACK_PROCESSED)
                self.bob_vx.wait_for_poke("teamcmd", code + payload)

    def test_team_message_leaves_as_windows_1252_bytes(self):
        self.alice.command(b"/ctcp mallory vx.teamcmd secret \x80-alice- caf\xe9")
        line = self.mallory.wait_for(lambda line: b" PRIVMSG mallory :" in line,
                                     "alice's team message on the wire")
        self.assertTrue(line.endswith(b":\x01VX.TEAMCMD secret \x80-alice- caf\xe9\x01"), line)

    def test_messages_that_name_their_sender_carry_the_senders_irc_nick(self):
        cases = [
            (b"\x81", b"alicia,secret,10.0.0.5:27910"),
            (b"\x82", b"alicia"),
            (b"\x83", b"mallory"),
            (b"\x84", b""),
            (b"\x86", b"alicia"),
            (b"\x87", b"#team"),
        ]
        for code, payload in cases:
            with self.subTest(code=code):
                before = len(self.bob_vx.pokes_on("teamcmd"))
                self.alice.command(b"/ctcp bob vx.teamcmd secret " + code + payload)
                self.alice.command(b"/ctcp bob vx.teamcmd secret \x80after " + code)
                self.bob_vx.wait_for_poke("teamcmd", b"\x80after " + code)
                self.assertEqual(self.bob_vx.pokes_on("teamcmd")[before:],
                                 [code + b"alice", b"\x80after " + code])

    def teammate(self, nick):
        """A raw IRC client in the base channel that proves the password to alice."""
        client = RawIrcClient(self.ircd.port, nick)
        self.addCleanup(client.close)
        client.send(b"JOIN " + CHANNEL.encode())
        client.wait_for(lambda line: b" 366 " in line, nick + "'s join")
        client.send(b"PRIVMSG alice :\x01VX.TEAMCMD secret \x81" + nick.encode() + b"\x01")
        self.alice_vx.wait_for_poke("teamcmd", b"\x81" + nick.encode())
        return client

    def test_the_programs_first_conversation_asks_for_hellos_once(self):
        # A program of its own process: it serves "vx" and then opens the mIRC service, as the
        # program does when it starts.
        before = len(self.bob_vx.pokes_on("teamcmd"))
        program = subprocess.Popen(
            [sys.executable, "-c", PROGRAM_START, HERE],
            env=dict(os.environ, XDG_RUNTIME_DIR=self.alice.runtime), stdin=subprocess.PIPE,
            stdout=subprocess.PIPE)
        self.addCleanup(lambda: (program.stdin.close(), program.wait(PATIENCE)))
        self.assertEqual(program.stdout.readline(), b"connected twice\n")
        wait_until(lambda: b"\x87alice" in self.bob_vx.pokes_on("teamcmd")[before:],
                   "the new program's greeting")
        # Its second conversation (a reconnect) asks nothing more.
        self.alice.command(b"/ctcp bob vx.teamcmd secret \x80after the greeting")
        self.bob_vx.wait_for_poke("teamcmd", b"\x80after the greeting")
        self.assertEqual(self.bob_vx.pokes_on("teamcmd")[before:],
                         [b"\x87alice", b"\x80after the greeting"])

    def test_teammates_leaving_the_channel_or_irc_leave_the_relay_list(self):
        cases = [
            ("part", lambda client: client.send(b"PART " + CHANNEL.encode())),
            ("quit", lambda client: client.send(b"QUIT :gone")),
            ("kick", lambda client: self.mallory.send(b"KICK " + CHANNEL.encode() + b" kick")),
        ]
        for nick, leave in cases:
            with self.subTest(nick=nick):
                client = self.teammate(nick)
                leave(client)
                self.alice_vx.wait_for_poke("teamcmd", b"\x82" + nick.encode())
                # The server takes only a few connections from one address.
                client.close()
        # A stranger who leaves tells the program nothing.
        stranger = RawIrcClient(self.ircd.port, "stranger")
        stranger.send(b"JOIN " + CHANNEL.encode())
        stranger.wait_for(lambda line: b" 366 " in line, "the stranger's join")
        stranger.close()
        self.mallory.wait_for(lambda line: line.startswith(b":stranger!") and b" QUIT " in line,
                              "the stranger's quit")
        self.mallory.send(b"PRIVMSG alice :\x01VX.TEAMCMD secret \x80after the stranger\x01")
        self.alice_vx.wait_for_poke("teamcmd", b"\x80after the stranger")
        self.assertNotIn(b"\x82stranger", self.alice_vx.pokes_on("teamcmd"))

    def test_a_teammate_who_changes_nick_is_greeted_under_the_new_one(self):
        client = self.teammate("carol")
        before = len(self.alice_vx.pokes_on("teamcmd"))
        client.send(b"NICK carol2")
        self.alice_vx.wait_for_poke("teamcmd", b"\x87carol2")
        self.assertEqual(self.alice_vx.pokes_on("teamcmd")[before:], [b"\x82carol", b"\x87carol2"])
        client.send(b"QUIT")
        self.alice_vx.wait_for_poke("teamcmd", b"\x82carol2")

    def test_identity_is_delivered_with_the_senders_irc_nick(self):
        client = self.teammate("dave")
        client.send(b"PRIVMSG alice :\x01VX.TEAMCMD secret \x8adavid,127.0.0.9:2791\x01")
        self.alice_vx.wait_for_poke("teamcmd", b"\x8adave david,127.0.0.9:2791")

    def test_me_is_expanded_to_the_own_nick(self):
        cases = [
            (b"\x84 $+ $me", b"\x84alice"),
            (b"\x81 $+ $me", b"\x81alice"),
            (b"\x80 $+ $meow", b"\x80 $+ $meow"),
            (b"\x80$me", b"\x80$me"),
        ]
        for sent, delivered in cases:
            with self.subTest(sent=sent):
                self.alice.command(b"/ctcp bob vx.teamcmd secret " + sent)
                self.bob_vx.wait_for_poke("teamcmd", delivered)

    def test_team_message_with_a_wrong_password_is_not_delivered(self):
        cases = [
            b"\x01VX.TEAMCMD Secret \x80-wrong- case\x01",
            b"\x01VX.TEAMCMD secre \x80-wrong- short\x01",
            b"\x01VX.TEAMCMD secrets \x80-wrong- long\x01",
            b"\x01VX.TEAMCMD secret\x80-wrong- no blank\x01",
            b"\x01VX.TEAMCMD  \x80-wrong- empty\x01",
            b"\x01vx.teamcmd nothing\x01",
        ]
        for index, ctcp in enumerate(cases):
            with self.subTest(ctcp=ctcp):
                marker = b"\x80-mallory- marker %d" % index
                self.mallory.send(b"PRIVMSG bob :" + ctcp)
                self.mallory.send(b"PRIVMSG bob :\x01VX.TEAMCMD secret " + marker + b"\x01")
                # Both lines travel in order on one connection: once the marker is in,
                # the wrong one has been seen and refused.
                self.bob_vx.wait_for_poke("teamcmd", marker)
                self.assertNotIn(b"wrong", b"".join(self.bob_vx.pokes_on("teamcmd")))

    def test_team_messages_are_neither_shown_nor_answered(self):
        self.mallory.send(b"PRIVMSG bob :\x01VX.TEAMCMD wrong \x80-mallory- refused\x01")
        self.mallory.send(b"PRIVMSG bob :\x01VX.TEAMCMD secret \x80-mallory- quiet\x01")
        self.bob_vx.wait_for_poke("teamcmd", b"\x80-mallory- quiet")
        self.mallory.send(b"PRIVMSG bob :\x01VERSION\x01")
        # WeeChat shows and answers VERSION: once that is logged, the team messages
        # before it would have been logged too.
        self.mallory.wait_for(lambda line: line.startswith(b":bob!")
                              and b" NOTICE mallory :\x01VERSION" in line, "bob's CTCP reply")
        logged = wait_until(lambda: b"VERSION" in self.bob.logged() and self.bob.logged(),
                            "bob's log of the VERSION request")
        self.assertNotIn(b"TEAMCMD", logged.upper())
        self.assertNotIn(b"mallory- ", logged)
        replies = [line for line in self.mallory.lines if line.startswith(b":bob!")
                   and b" NOTICE mallory " in line]
        self.assertEqual(len(replies), 1, replies)

    def test_base_channel_lines_are_poked_as_mircchat(self):
        cases = [
            (b"/msg #team hello caf\xe9", b"bob hello caf\xe9"),
            (b"/vx.basechat I'm at 10.0.0.9:27910", b"bob I'm at 10.0.0.9:27910"),
            (b"/vx.vxchat -bob- good game", b"bob -bob- good game"),
            (b"/vx.imq2", b"bob is in a game"),
            (b"/vx.imback", b"bob is back"),
            (b"/vx.basechat one\nPRIVMSG #team :two", b"bob one PRIVMSG #team :two"),
        ]
        for command, poked in cases:
            with self.subTest(command=command):
                self.assertEqual(self.bob.command(command), ACK_PROCESSED)
                self.alice_vx.wait_for_poke("mircchat", poked)
        self.assertNotIn(b"bob two", self.alice_vx.pokes_on("mircchat"))

    def test_private_lines_are_not_mircchat(self):
        self.bob.command(b"/msg alice just for you")
        self.bob.command(b"/msg #team after the private line")
        self.alice_vx.wait_for_poke("mircchat", b"bob after the private line")
        self.assertNotIn(b"bob just for you", self.alice_vx.pokes_on("mircchat"))

    def test_listening_announcement_of_a_teammate_is_poked_as_connect(self):
        self.bob.command(b"/msg #team !vx.Listening 127.0.0.2:2791  #team")
        self.alice_vx.wait_for_poke("connect", b"127.0.0.2 2791")
        self.assertNotIn(b"bob !vx.Listening 127.0.0.2:2791  #team",
                         self.alice_vx.pokes_on("mircchat"))

    def test_listening_announcement_of_a_stranger_is_ignored(self):
        # The program's hello carries the team password to whatever it connects to.
        self.mallory.send(b"PRIVMSG #team :!vx.Listening 127.0.0.9:2791  #team")
        self.mallory.send(b"PRIVMSG #team :after the announcement")
        self.alice_vx.wait_for_poke("mircchat", b"mallory after the announcement")
        self.assertFalse([data for data in self.alice_vx.pokes_on("connect")
                          if data.startswith(b"127.0.0.9")])

    def test_vx_command_pokes_vxchat(self):
        self.alice.command(b"/vx hello team \x80")
        self.alice_vx.wait_for_poke("vxchat", b"hello team \x80")

    def test_vxlisten_pokes_listen_with_a_target_word(self):
        self.alice.command(b"/vxlisten")
        self.alice_vx.wait_for_poke("listen", b"#team #team")

    def test_a_restarted_program_is_reached_again(self):
        self.alice.command(b"/ctcp bob vx.teamcmd secret \x80before the restart")
        self.bob_vx.wait_for_poke("teamcmd", b"\x80before the restart")
        self.bob_vx.stop()
        dead = os.path.join(self.bob.folder, "vx.999999")
        leave_dead_socket(dead, age_seconds=3600)
        restarted = FakeVx(self.bob.folder)
        self.cleanup.callback(restarted.stop)
        type(self).bob_vx = restarted
        self.alice.command(b"/ctcp bob vx.teamcmd secret \x80after the restart")
        restarted.wait_for_poke("teamcmd", b"\x80after the restart")
        self.assertFalse(os.path.exists(dead))

    def test_a_program_that_does_not_answer_holds_nothing_up(self):
        self.bob_vx.stop()
        hung = FakeVx(self.bob.folder, answers_requests=False)
        self.cleanup.callback(hung.stop)
        self.alice.command(b"/ctcp bob vx.teamcmd secret \x80-alice- while hung")
        wait_until(lambda: hung.requests, "bob's script to ask for the password")
        self.assertEqual(self.bob.command(b"/vx.basechat served while waiting"), ACK_PROCESSED)
        self.alice_vx.wait_for_poke("mircchat", b"bob served while waiting")
        # Without an answer the script gives up the conversation, and the message with it.
        wait_until(lambda: hung.disconnects, "bob's script to give up on the hung program")
        hung.stop()
        self.assertEqual(hung.pokes_on("teamcmd"), [])
        answering = FakeVx(self.bob.folder)
        self.cleanup.callback(answering.stop)
        type(self).bob_vx = answering
        self.alice.command(b"/ctcp bob vx.teamcmd secret \x80-alice- answered")
        answering.wait_for_poke("teamcmd", b"\x80-alice- answered")
        self.assertNotIn(b"\x80-alice- while hung", answering.pokes_on("teamcmd"))

    def test_mirc_service_refuses_other_topics(self):
        conversation = Conversation(self.alice.folder, "mIRC", "other")
        try:
            self.assertTrue(conversation.is_closed_by_peer())
        finally:
            conversation.close()

    def test_bad_frames_drop_only_that_client(self):
        poke = frame(POKE, b"\x01\x00\x03foo/vx.imq2\x00")
        cases = [
            ("frame over the limit", "command", (FRAME_LIMIT + 1).to_bytes(4, "little") + b"\x02"),
            ("poke before connect", None, poke),
            ("unknown type", "command", frame(9, b"x")),
            ("answer type from a client", "command", frame(ACK, b"\x00\x80")),
            ("poke cut short", "command", frame(POKE, b"\x01\x00\x09foo")),
            ("empty frame", "command", (0).to_bytes(4, "little")),
        ]
        for name, topic, data in cases:
            with self.subTest(name):
                conversation = Conversation(self.alice.folder, "mIRC", topic)
                try:
                    conversation.send_raw(data)
                    self.assertTrue(conversation.is_closed_by_peer())
                finally:
                    conversation.close()
                self.assertEqual(self.alice.command(b"/vx.basechat still served"), ACK_PROCESSED)


if __name__ == "__main__":
    unittest.main()
