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
                     leave_dead_socket, proof, prove_to, require_programs, team_key,
                     team_messages, team_parts, wait_until)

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
PASSWORD = b"secret"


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
        # bob's hello to the channel reaches alice; they prove the password to each other and
        # alice's program is asked to greet bob.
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

    def test_hellos_to_the_channel_hold_nothing_secret(self):
        line = self.mallory.wait_for(lambda line: line.startswith(b":alice!")
                                     and b" PRIVMSG " + CHANNEL.encode() in line,
                                     "alice's hello")
        self.assertRegex(line, rb" :\x01VX\.HELLO [0-9a-f]{32}\x01$")

    def test_team_message_reaches_the_other_program_byte_for_byte(self):
        cases = [
            (b"\x80", b"-alice- hi"),
            (b"\x81", b"alice"),  # undefined in Windows-1252, must survive all the same
            (b"\x8d", b"(undefined byte)"),
            (b"\x85", b"alice 10.0.0.9:27910"),
            (b"\x0b", b"team\\go.wav"),
            (b"\x80", b"-alice- caf\xe9 \x93quoted\x94 \x80 5"),
            (b"\x80", b"-alice- two  blanks, trailing "),
            (b"\x80", b"-alice- \x01ctcp inside\x01 and a  $+ $me"),
            (b"\x80", b"-alice- " + bytes(range(32, 256)) * 2),  # 449 bytes, every byte value
            (b"\x80", b"-alice- " + b"five hundred " * 38 + b"chars"),
            (b"\x80", b"z" * 511),  # as long as a team message gets
        ]
        for code, payload in cases:
            with self.subTest(code=code, payload=payload[:40], length=len(payload)):
                status = self.alice.command(b"/vx.teamcmd bob " + code + payload)
                self.assertEqual(status, ACK_PROCESSED)
                self.bob_vx.wait_for_poke("teamcmd", code + payload)

    def test_team_message_goes_to_teammates_only(self):
        self.assertEqual(self.alice.command(b"/vx.teamcmd mallory \x80-alice- private"), 0)
        self.alice.command(b"/vx.teamcmd bob \x80-alice- after the stranger")
        self.bob_vx.wait_for_poke("teamcmd", b"\x80-alice- after the stranger")
        self.assertFalse([line for line in self.mallory.lines
                          if line.startswith(b":alice!") and b" PRIVMSG mallory " in line])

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
                self.alice.command(b"/vx.teamcmd bob " + code + payload)
                self.alice.command(b"/vx.teamcmd bob \x80after " + code)
                self.bob_vx.wait_for_poke("teamcmd", b"\x80after " + code)
                self.assertEqual(self.bob_vx.pokes_on("teamcmd")[before:],
                                 [code + b"alice", b"\x80after " + code])

    def teammate(self, nick):
        """A raw IRC client in the base channel that proves the password to alice."""
        client = RawIrcClient(self.ircd.port, nick)
        self.addCleanup(client.close)
        client.send(b"JOIN " + CHANNEL.encode())
        client.wait_for(lambda line: b" 366 " in line, nick + "'s join")
        prove_to(client, "alice", PASSWORD, CHANNEL)
        self.alice_vx.wait_for_poke("teamcmd", b"\x87" + nick.encode())
        return client

    def send_team(self, client, target, message, ident=1):
        for part in team_parts(message, ident):
            client.send(b"PRIVMSG " + target + b" :" + part)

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
        self.alice.command(b"/vx.teamcmd bob \x80after the greeting")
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
        self.bob.command(b"/vx.teamcmd alice \x80after the stranger")
        self.alice_vx.wait_for_poke("teamcmd", b"\x80after the stranger")
        self.assertNotIn(b"\x82stranger", self.alice_vx.pokes_on("teamcmd"))

    def test_a_teammate_who_changes_nick_proves_the_password_again(self):
        client = self.teammate("carol")
        before = len(self.alice_vx.pokes_on("teamcmd"))
        client.send(b"NICK carol2")
        self.alice_vx.wait_for_poke("teamcmd", b"\x82carol")
        hello = client.wait_for(lambda line: line.startswith(b":alice!")
                                and b" PRIVMSG carol2 :\x01VX.HELLO " in line, "alice's hello")
        # Until the new nick proves the password, its team messages are dropped.
        self.send_team(client, b"alice", b"\x80-carol- unproven", ident=5)
        theirs = hello.rsplit(b" ", 1)[1].strip(b"\x01").decode()
        ours = "0123456789abcdef" * 2
        mac = proof(team_key(PASSWORD, CHANNEL), "1", CHANNEL, "alice", "carol2", theirs, ours)
        client.send(b"PRIVMSG alice :\x01VX.PROOF %s %s %s\x01"
                    % (theirs.encode(), ours.encode(), mac.encode()))
        client.wait_for(lambda line: line.startswith(b":alice!")
                        and b" PRIVMSG carol2 :\x01VX.PROVEN " + ours.encode() in line,
                        "alice's answer to the proof")
        self.send_team(client, b"alice", b"\x81carol", ident=6)
        self.alice_vx.wait_for_poke("teamcmd", b"\x81carol2")
        self.assertEqual(self.alice_vx.pokes_on("teamcmd")[before:], [b"\x82carol", b"\x81carol2"])
        client.send(b"QUIT")
        self.alice_vx.wait_for_poke("teamcmd", b"\x82carol2")

    def test_identity_is_delivered_with_the_senders_irc_nick(self):
        client = self.teammate("dave")
        self.send_team(client, b"alice", b"\x8adavid,127.0.0.9:2791")
        self.alice_vx.wait_for_poke("teamcmd", b"\x8adave david,127.0.0.9:2791")

    def test_sender_payloads_become_the_own_nick_and_nothing_else_does(self):
        erin = self.teammate("erin")
        cases = [
            (b"\x84 $+ $me", b"\x84alice"),
            (b"\x81 $+ $me", b"\x81alice"),
            (b"\x84 $+ $meow", b"\x84alice"),
            # The identity line of a hello after a nick change holds the password.
            (b"\x81alicia,secret,10.0.0.5:27910", b"\x81alice"),
            (b"\x80-alice- foo $+ $me bar", b"\x80-alice- foo $+ $me bar"),
            (b"\x80 $+ $me", b"\x80 $+ $me"),
        ]
        for sent, wire in cases:
            with self.subTest(sent=sent):
                self.assertEqual(self.alice.command(b"/vx.teamcmd erin " + sent), ACK_PROCESSED)
                wait_until(lambda: wire in team_messages(erin.lines, b"alice"), "the message")
        # A chat line for the base channel keeps what the user typed.
        self.alice.command(b"/vx.vxchat -alice- foo $+ $me bar")
        self.mallory.wait_for(lambda line: line.startswith(b":alice!") and line.endswith(
            b" PRIVMSG " + CHANNEL.encode() + b" :-alice- foo $+ $me bar"), "the chat line")

    def test_a_stranger_cannot_prove_post_or_play_cues(self):
        # mallory saw alice's hello in the channel: a proof for it, made up or with a wrong
        # password, is refused, and so is an answer to a proof it never got.
        hello = self.mallory.wait_for(lambda line: line.startswith(b":alice!")
                                      and b"VX.HELLO " in line, "alice's hello")
        theirs = hello.rsplit(b" ", 1)[1].strip(b"\x01").decode()
        ours = "f" * 32
        for key in (team_key(b"Secret", CHANNEL), team_key(b"secret", "#other")):
            mac = proof(key, "1", CHANNEL, "alice", "mallory", theirs, ours)
            self.mallory.send(b"PRIVMSG alice :\x01VX.PROOF %s %s %s\x01"
                              % (theirs.encode(), ours.encode(), mac.encode()))
        self.mallory.send(b"PRIVMSG bob :\x01VX.PROVEN %s %s\x01" % (ours.encode(), b"0" * 64))
        # The steps of a right proof done with a wrong password.
        prove_to(self.mallory, "bob", b"secreT", CHANNEL)
        forged = [b"\x80-alice- forged line", b"\x0bteam\\go.wav", b"\x85mallory 10.6.6.6:27910",
                  b"\x81mallory", b"\x87mallory"]
        for ident, message in enumerate(forged, 40):
            for target in (b"alice", b"bob", CHANNEL.encode()):
                self.send_team(self.mallory, target, message, ident)
        self.mallory.send(b"PRIVMSG " + CHANNEL.encode() + b" :!vx.Listening 127.0.0.9:2791")
        # Messages travel in order on each connection: once bob's marker is in, mallory's
        # messages before it have been seen.
        self.bob.command(b"/vx.teamcmd alice \x80-bob- marker")
        self.alice_vx.wait_for_poke("teamcmd", b"\x80-bob- marker")
        self.alice.command(b"/vx.teamcmd bob \x80-alice- marker")
        self.bob_vx.wait_for_poke("teamcmd", b"\x80-alice- marker")
        for vx in (self.alice_vx, self.bob_vx):
            pokes = vx.pokes_on("teamcmd")
            self.assertFalse([data for data in pokes if b"mallory" in data or b"forged" in data
                              or data.startswith(b"\x0b")], pokes)
            self.assertFalse([data for data in vx.pokes_on("connect") if b"127.0.0.9" in data])
        self.assertEqual(self.alice.command(b"/vx.teamcmd mallory \x80-alice- hi"), 0)

    def test_team_messages_are_neither_shown_nor_answered(self):
        for ctcp in [b"\x01VX.HELLO " + b"a" * 32 + b"\x01", b"\x01vx.proof x y z\x01",
                     b"\x01VX.PROVEN x\x01", b"\x01VX.BYE\x01", b"\x01VX.OTHER\x01"] + \
                team_parts(b"\x80-mallory- quiet"):
            self.mallory.send(b"PRIVMSG bob :" + ctcp)
        self.mallory.send(b"PRIVMSG bob :\x01VERSION\x01")
        # WeeChat shows and answers VERSION: once that is logged, the team messages
        # before it would have been logged too.
        self.mallory.wait_for(lambda line: line.startswith(b":bob!")
                              and b" NOTICE mallory :\x01VERSION" in line, "bob's CTCP reply")
        logged = wait_until(lambda: b"VERSION" in self.bob.logged() and self.bob.logged(),
                            "bob's log of the VERSION request")
        for kind in (b"VX.HELLO", b"VX.PROOF", b"VX.PROVEN", b"VX.BYE", b"VX.OTHER", b"VX.TEAM"):
            self.assertNotIn(kind, logged.upper())
        replies = [line for line in self.mallory.lines if line.startswith(b":bob!")
                   and b" NOTICE mallory " in line]
        # bob answers mallory's hello with a proof (by private message), and nothing else.
        self.assertEqual(len(replies), 1, replies)

    def test_a_changed_password_ends_the_proofs_and_a_long_one_works(self):
        # Both programs change to a 240-character password: each script ends what was proved
        # under the old one and proves the new one to the other.
        long_password = (b"correct horse battery staple " * 9)[:240]
        before = [len(vx.pokes_on("teamcmd")) for vx in (self.alice_vx, self.bob_vx)]
        self.alice_vx.listen_reply = b"127.0.0.1 " + long_password
        self.alice_vx.wait_for_poke("teamcmd", b"\x82bob")
        self.assertEqual(self.alice.command(b"/vx.teamcmd bob \x80-alice- old password"), 0)
        self.bob_vx.listen_reply = b"127.0.0.1 " + long_password
        wait_until(lambda: b"\x87bob" in self.alice_vx.pokes_on("teamcmd")[before[0]:]
                   or b"\x87alice" in self.bob_vx.pokes_on("teamcmd")[before[1]:],
                   "the proof of the long password")
        line = b"\x80-alice- " + b"x" * 490
        wait_until(lambda: self.alice.command(b"/vx.teamcmd bob " + line) == ACK_PROCESSED,
                   "bob to count as alice's teammate again")
        self.bob_vx.wait_for_poke("teamcmd", line)
        self.assertNotIn(b"\x80-alice- old password", self.bob_vx.pokes_on("teamcmd"))
        for vx in (self.alice_vx, self.bob_vx):
            vx.listen_reply = b"127.0.0.1 secret"
        attempts = iter(range(1000))
        wait_until(lambda: self.alice.command(b"/vx.teamcmd bob \x80-alice- back %d"
                                              % next(attempts)) == ACK_PROCESSED
                   and [data for data in self.bob_vx.pokes_on("teamcmd")
                        if data.startswith(b"\x80-alice- back")],
                   "the old password to be proved again")

    def test_nothing_on_the_wire_holds_the_password(self):
        self.alice.command(b"/vx.teamcmd bob \x80-alice- check")
        self.bob_vx.wait_for_poke("teamcmd", b"\x80-alice- check")
        seen = b"\n".join(self.mallory.lines)
        for secret in (PASSWORD, b"correct horse", team_key(PASSWORD, CHANNEL).hex().encode()):
            self.assertNotIn(secret, seen)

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
        self.alice.command(b"/vx.teamcmd bob \x80before the restart")
        self.bob_vx.wait_for_poke("teamcmd", b"\x80before the restart")
        self.bob_vx.stop()
        dead = os.path.join(self.bob.folder, "vx.999999")
        leave_dead_socket(dead, age_seconds=3600)
        restarted = FakeVx(self.bob.folder)
        self.cleanup.callback(restarted.stop)
        type(self).bob_vx = restarted
        self.alice.command(b"/vx.teamcmd bob \x80after the restart")
        restarted.wait_for_poke("teamcmd", b"\x80after the restart")
        self.assertFalse(os.path.exists(dead))

    def test_a_program_that_does_not_answer_holds_nothing_up(self):
        self.bob_vx.stop()
        hung = FakeVx(self.bob.folder, answers_requests=False)
        self.cleanup.callback(hung.stop)
        self.alice.command(b"/vx.teamcmd bob \x80-alice- while hung")
        # alice's channel line follows her team message on her connection: once bob's script
        # has poked it, the team message waits for the password.
        self.alice.command(b"/vx.basechat after the team message")
        wait_until(lambda: b"alice after the team message" in hung.pokes_on("mircchat"),
                   "bob's script to take alice's lines")
        given_up = hung.disconnects
        wait_until(lambda: hung.requests, "bob's script to ask for the password")
        self.assertEqual(self.bob.command(b"/vx.basechat served while waiting"), ACK_PROCESSED)
        self.alice_vx.wait_for_poke("mircchat", b"bob served while waiting")
        # Without an answer the script gives up the conversation, and the message with it.
        wait_until(lambda: hung.disconnects > given_up,
                   "bob's script to give up on the hung program")
        hung.stop()
        self.assertEqual(hung.pokes_on("teamcmd"), [])
        answering = FakeVx(self.bob.folder)
        self.cleanup.callback(answering.stop)
        type(self).bob_vx = answering
        self.alice.command(b"/vx.teamcmd bob \x80-alice- answered")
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
