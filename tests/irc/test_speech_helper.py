"""The speech helper (tools/vxspeak/vxspeak.py) driven over the local IPC as the program
drives it: 255-byte poke blocks on service "vxSpeak", topic "talk"."""

import array
import os
import shutil
import signal
import stat
import subprocess
import socket
import sys
import tempfile
import time
import unittest
import wave

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

from ddepeer import (ACK, ACK_PROCESSED, FRAME_LIMIT, POKE, Conversation,  # noqa: E402
                     dde_folder, frame, private_runtime_dir, require_programs, service_sockets,
                     stop_process, wait_until)

SOURCE = os.environ.get("VX_SOURCE_DIR", os.path.dirname(os.path.dirname(HERE)))
HELPER = os.path.join(SOURCE, "tools", "vxspeak", "vxspeak.py")

# Stands in for espeak-ng: notes the text it was given, waits until the test lets the
# n-th text through (a file named n, or "all", in the gate folder), then runs the real one.
# It gives up when the gate folder goes away, so that nothing outlives a failed test.
FAKE_ESPEAK = """#!{python}
import os, sys, time
arguments = sys.argv[1:]
with open(arguments[arguments.index("-f") + 1], encoding="utf-8") as source:
    text = source.read()
with open({log!r}, "a", encoding="utf-8") as log:
    log.write(text + "\\n")
with open({log!r}, encoding="utf-8") as log:
    number = len(log.read().splitlines())
while not any(os.path.exists(os.path.join({gate!r}, name)) for name in (str(number), "all")):
    if not os.path.isdir({gate!r}):
        sys.exit(1)  # the test is over
    time.sleep(0.02)
os.execv({real!r}, ["espeak-ng"] + arguments)
"""


class SpeechHelperTest(unittest.TestCase):
    def setUp(self):
        require_programs("espeak-ng")
        self.workdir = tempfile.mkdtemp(prefix="vx-speak-")
        self.addCleanup(shutil.rmtree, self.workdir, ignore_errors=True)
        self.runtime = private_runtime_dir(self.workdir)
        self.folder = dde_folder(self.runtime)
        self.wav_dir = os.path.join(self.workdir, "wav")
        os.mkdir(self.wav_dir)
        self.path = os.environ["PATH"]
        self.log = os.path.join(self.workdir, "spoken.log")
        self.gate = os.path.join(self.workdir, "gate")
        self.helper = None

    def use_fake_espeak(self):
        """Puts the gated stand-in for espeak-ng first on PATH."""
        os.mkdir(self.gate)
        bin_dir = os.path.join(self.workdir, "bin")
        os.mkdir(bin_dir)
        fake = os.path.join(bin_dir, "espeak-ng")
        with open(fake, "w") as out:
            out.write(FAKE_ESPEAK.format(python=sys.executable, log=self.log, gate=self.gate,
                                         real=shutil.which("espeak-ng")))
        os.chmod(fake, stat.S_IRWXU)
        self.path = bin_dir + os.pathsep + self.path

    def release(self, name):
        open(os.path.join(self.gate, str(name)), "w").close()

    def spoken(self):
        if not os.path.exists(self.log):
            return []
        with open(self.log, encoding="utf-8") as log:
            return log.read().splitlines()

    def start_helper(self):
        env = dict(os.environ, XDG_RUNTIME_DIR=self.runtime, PATH=self.path)
        self.helper = subprocess.Popen([sys.executable, HELPER, "--wav-dir", self.wav_dir],
                                       env=env, stdin=subprocess.DEVNULL)
        self.addCleanup(stop_process, self.helper)
        socket_path = os.path.join(self.folder, "vxspeak.%d" % self.helper.pid)

        def registered():
            if self.helper.poll() is not None:
                raise AssertionError("the helper ended with %d" % self.helper.returncode)
            return os.path.exists(socket_path)
        wait_until(registered, "the vxSpeak service")
        return socket_path

    def talk(self):
        conversation = Conversation(self.folder, "vxSpeak", "talk")
        self.addCleanup(conversation.close)
        return conversation

    def wav(self, number):
        return os.path.join(self.wav_dir, "utterance-%04d.wav" % number)

    def test_poked_text_is_spoken_into_a_wav_file(self):
        self.start_helper()
        self.assertEqual(self.talk().poke(b"hello team"), ACK_PROCESSED)
        wait_until(lambda: os.path.exists(self.wav(1)), "the WAV file")
        with wave.open(self.wav(1)) as sound:
            self.assertEqual(sound.getsampwidth(), 2)
            seconds = sound.getnframes() / sound.getframerate()
            samples = array.array("h", sound.readframes(sound.getnframes()))
        self.assertGreater(seconds, 0.3)
        self.assertGreater(max(abs(sample) for sample in samples), 3000)

    def test_texts_wait_behind_a_long_one_without_holding_up_pokes(self):
        self.use_fake_espeak()
        self.start_helper()
        conversation = self.talk()
        conversation.poke(b"a long first text")
        wait_until(lambda: self.spoken() == ["a long first text"], "the first text")
        # The first child cannot end before it is released, so this ACK can only come
        # from a helper that does not wait for its child.
        self.assertEqual(conversation.poke(b"the second text"), ACK_PROCESSED)
        self.assertEqual(self.talk().poke(b"a third from elsewhere"), ACK_PROCESSED)
        self.assertEqual(self.spoken(), ["a long first text"])
        self.release(1)
        wait_until(lambda: len(self.spoken()) == 2, "the second text")
        self.assertEqual(self.spoken(), ["a long first text", "the second text"])
        self.release(2)
        self.release(3)
        wait_until(lambda: os.path.exists(self.wav(3)), "the third WAV file")
        self.assertEqual(self.spoken(),
                         ["a long first text", "the second text", "a third from elsewhere"])
        self.assertTrue(os.path.exists(self.wav(1)) and os.path.exists(self.wav(2)))

    def test_poke_data_is_read_as_windows_1252_up_to_the_zero_byte(self):
        cases = [
            (b"caf\xe9 \x80 5", "café € 5"),
            (b"-Ann- \x93go\x94\0left over after the zero", "-Ann- “go”"),
            (b"line\r\nbreak\ttab", "line  break tab"),
            (b"  \x01\x02  ", None),
            (b"", None),
        ]
        self.use_fake_espeak()
        self.release("all")
        self.start_helper()
        conversation = self.talk()
        expected = []
        for poked, spoken in cases:
            conversation.poke(poked)
            if spoken is not None:
                expected.append(spoken)
        conversation.poke(b"end of cases")
        wait_until(lambda: "end of cases" in self.spoken(), "the last text")
        self.assertEqual(self.spoken(), expected + ["end of cases"])

    def test_a_poke_may_hold_more_than_one_command_line_argument(self):
        self.use_fake_espeak()
        self.release("all")
        self.start_helper()
        long_text = b"\x80" * 60000
        self.talk().poke(long_text, block=0)
        wait_until(lambda: self.spoken(), "the long text")
        self.assertEqual(self.spoken(), ["€" * 60000])

    def test_waiting_texts_beyond_the_limit_drop_the_oldest(self):
        self.use_fake_espeak()
        self.start_helper()
        conversation = self.talk()
        conversation.poke(b"text 0")
        wait_until(lambda: self.spoken() == ["text 0"], "the first text")
        for number in range(1, 41):
            conversation.poke(b"text %d" % number)
        self.release("all")
        wait_until(lambda: "text 40" in self.spoken(), "the last text")
        self.assertEqual(self.spoken(), ["text 0"] + ["text %d" % n for n in range(9, 41)])

    def test_other_topics_are_refused(self):
        self.start_helper()
        for topic in ("command", "talking", ""):
            with self.subTest(topic=topic):
                conversation = Conversation(self.folder, "vxSpeak", topic)
                self.assertTrue(conversation.is_closed_by_peer())
                conversation.close()
        upper_case = Conversation(self.folder, "vxSpeak", "TALK")
        self.addCleanup(upper_case.close)
        self.assertEqual(upper_case.poke(b"hi"), ACK_PROCESSED)

    def test_bad_frames_drop_only_that_client(self):
        cases = [
            ("frame over the limit", "talk", (FRAME_LIMIT + 1).to_bytes(4, "little") + b"\x02"),
            ("poke before connect", None, frame(POKE, b"\x01\x00\x03foohi\x00")),
            ("unknown type", "talk", frame(9, b"x")),
            ("answer type from a client", "talk", frame(ACK, b"\x00\x80")),
            ("poke cut short", "talk", frame(POKE, b"\x01\x00\x09foo")),
            ("empty frame", "talk", (0).to_bytes(4, "little")),
        ]
        self.start_helper()
        for name, topic, data in cases:
            with self.subTest(name):
                conversation = Conversation(self.folder, "vxSpeak", topic)
                conversation.send_raw(data)
                self.assertTrue(conversation.is_closed_by_peer())
                conversation.close()
                self.assertEqual(self.talk().poke(b""), ACK_PROCESSED)

    def test_registration_stays_behind_an_earlier_one_whatever_the_clock(self):
        # An earlier registration whose file time runs an hour ahead: clients take the oldest
        # file, so the helper's must come out later still, and no temporary name may remain.
        earlier_path = os.path.join(self.folder, "vxspeak.1")
        earlier = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.addCleanup(earlier.close)
        earlier.bind(earlier_path)
        earlier.listen(1)
        ahead = time.time() + 3600
        os.utime(earlier_path, (ahead, ahead))
        socket_path = self.start_helper()
        self.assertGreater(os.lstat(socket_path).st_mtime_ns, os.lstat(earlier_path).st_mtime_ns)
        self.assertEqual([name for name in os.listdir(self.folder) if name.startswith("~")], [])
        self.assertEqual(service_sockets(self.folder, "vxSpeak"), [earlier_path, socket_path])

    def test_terminate_ends_the_child_and_unregisters(self):
        self.use_fake_espeak()
        socket_path = self.start_helper()
        self.talk().poke(b"never finished")
        wait_until(lambda: self.spoken(), "the text to start")
        self.helper.send_signal(signal.SIGTERM)
        self.assertEqual(self.helper.wait(60), 0)
        self.assertFalse(os.path.exists(socket_path))
        self.assertEqual(os.listdir(self.wav_dir), [])


if __name__ == "__main__":
    unittest.main()
