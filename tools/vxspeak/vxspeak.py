#!/usr/bin/env python3
"""Vexbridge speech helper.

Serves the local IPC service "vxSpeak" (topic "talk", wire form in docs/ipc.md) and
speaks every poked text: through an espeak-ng child process by default, or through
spd-say where a speech-dispatcher daemon runs. Texts wait in a queue and one child
speaks at a time; the event loop never waits for a child, so a long text never holds
up the pokes that follow it.
"""

import argparse
import collections
import os
import selectors
import shutil
import signal
import socket
import stat
import struct
import subprocess
import sys
import tempfile
import time

FRAME_LIMIT = 65536
CONNECT, POKE, REQUEST, ACK, DATA, NODATA = range(1, 7)
ACK_PROCESSED = 0x8000
SERVICE = "vxSpeak"
TOPIC = b"talk"

# Chat arrives faster than it can be spoken; beyond this many waiting texts the oldest
# are dropped, as stale chat is of no use read out minutes late.
QUEUE_LIMIT = 32
# spd-say only hands the text to the daemon and ends; a daemon that does not answer makes
# it hang, so it gets this long before it is killed.
SPD_PATIENCE = 10.0
# The longest text handed to spd-say, which takes it on its command line.
SPD_TEXT_LIMIT = 4000

# Windows-1252, with its five undefined bytes read as the C1 controls, as Windows does.
_FROM_LATIN1 = {}
for _byte in range(0x80, 0xA0):
    try:
        _FROM_LATIN1[_byte] = bytes([_byte]).decode("cp1252")
    except UnicodeDecodeError:
        pass
_CONTROLS = {code: " " for code in list(range(0x20)) + list(range(0x7F, 0xA0))}


def speakable(data):
    """The text of a poke's data block: up to its first zero byte, Windows-1252, with
    control characters turned into blanks; empty when nothing is left to say."""
    text = data.split(b"\0", 1)[0].decode("latin-1").translate(_FROM_LATIN1)
    return text.translate(_CONTROLS).strip()


def dde_folder():
    """The per-user IPC folder, created if missing; None when it is not safely ours."""
    runtime = os.environ.get("XDG_RUNTIME_DIR", "")
    path = (os.path.join(runtime, "vexbridge-dde") if runtime
            else "/tmp/vexbridge-dde-%d" % os.getuid())
    try:
        os.mkdir(path, 0o700)
    except FileExistsError:
        pass
    except OSError:
        return None
    try:
        info = os.lstat(path)
    except OSError:
        return None
    if (not stat.S_ISDIR(info.st_mode) or info.st_uid != os.getuid()
            or info.st_mode & 0o077):
        return None
    return path


def service_sockets(folder, service):
    """Paths of this user's sockets registered for service (<service>.<digits>, any letter
    case), oldest first."""
    prefix = service.lower() + "."
    found = []
    for name in os.listdir(folder):
        number = name[len(prefix):]
        if name[:len(prefix)].lower() != prefix or not (number.isascii() and number.isdigit()):
            continue
        path = os.path.join(folder, name)
        try:
            info = os.lstat(path)
        except OSError:
            continue
        if stat.S_ISSOCK(info.st_mode) and info.st_uid == os.getuid():
            found.append((info.st_mtime_ns, name, path))
    return [path for _, _, path in sorted(found)]


def frame(kind, body=b""):
    payload = bytes([kind]) + body
    return struct.pack("<I", len(payload)) + payload


class Utterance:
    def __init__(self, number, text):
        self.number = number
        self.text = text


class Speaker:
    """The queue of texts and the one child process that speaks."""

    def __init__(self, selector, engine, voice, wav_dir):
        self.selector = selector
        self.engine = engine
        self.voice = voice
        self.wav_dir = wav_dir
        self.queue = collections.deque(maxlen=QUEUE_LIMIT)
        self.count = 0
        self.child = None
        self.child_pidfd = None
        self.child_deadline = None
        self.child_files = []
        self.child_wav = None
        self.scratch = tempfile.mkdtemp(prefix="vxspeak-")

    def say(self, text):
        self.count += 1
        self.queue.append(Utterance(self.count, text))
        if self.child is None:
            self.start_next()

    def start_next(self):
        while self.queue and self.child is None:
            utterance = self.queue.popleft()
            try:
                self.start(utterance)
            except OSError as error:
                print("vxspeak: cannot start %s: %s" % (self.engine, error), file=sys.stderr)
                self.child_wav = None
                self.forget_files()

    def start(self, utterance):
        if self.engine == "spd":
            command = ["spd-say"]
            if self.voice:
                command += ["-y", self.voice]
            command += ["--", utterance.text[:SPD_TEXT_LIMIT]]
            self.child_deadline = SPD_PATIENCE
        else:
            # A file rather than the command line: a poke may hold more text than one
            # command-line argument may.
            text_file = os.path.join(self.scratch, "%d.txt" % utterance.number)
            with open(text_file, "w", encoding="utf-8") as out:
                out.write(utterance.text)
            self.child_files.append(text_file)
            command = ["espeak-ng", "-b", "1"]
            if self.voice:
                command += ["-v", self.voice]
            if self.wav_dir:
                # Written under a temporary name and renamed when complete, so that a
                # reader never sees half a file.
                self.child_wav = os.path.join(self.wav_dir, "utterance-%04d.wav" % utterance.number)
                partial = self.child_wav + ".part"
                self.child_files.append(partial)
                command += ["-w", partial]
            command += ["-f", text_file]
            self.child_deadline = None
        self.child = subprocess.Popen(command, stdin=subprocess.DEVNULL,
                                      stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.child_pidfd = os.pidfd_open(self.child.pid)
        self.selector.register(self.child_pidfd, selectors.EVENT_READ, self)
        if self.child_deadline is not None:
            self.child_deadline += time.monotonic()

    def timeout(self):
        """Seconds the event loop may sleep before the child must be checked."""
        if self.child_deadline is None:
            return None
        return max(0.0, self.child_deadline - time.monotonic())

    def check_deadline(self):
        if self.child_deadline is not None and time.monotonic() >= self.child_deadline:
            self.child.kill()
            self.child_deadline = None

    def on_event(self, events):
        """The child has ended."""
        self.selector.unregister(self.child_pidfd)
        os.close(self.child_pidfd)
        status = self.child.wait()
        if status == 0 and self.child_wav:
            try:
                os.replace(self.child_wav + ".part", self.child_wav)
            except OSError as error:
                print("vxspeak: %s" % error, file=sys.stderr)
        self.child = None
        self.child_wav = None
        self.child_deadline = None
        self.forget_files()
        self.start_next()

    def forget_files(self):
        for path in self.child_files:
            try:
                os.unlink(path)
            except OSError:
                pass
        self.child_files = []

    def stop(self):
        self.queue.clear()
        if self.child is not None:
            self.child.kill()
            self.child.wait()
            self.selector.unregister(self.child_pidfd)
            os.close(self.child_pidfd)
            self.child = None
        self.forget_files()
        shutil.rmtree(self.scratch, ignore_errors=True)


class Client:
    """One conversation: CONNECT on "talk", then pokes of text."""

    def __init__(self, server, sock):
        self.server = server
        self.sock = sock
        self.rx = bytearray()
        self.tx = bytearray()
        self.topic = None
        sock.setblocking(False)
        server.selector.register(sock, selectors.EVENT_READ, self)

    def on_event(self, events):
        if self.sock is None:
            return
        if events & selectors.EVENT_WRITE:
            self.flush()
        if events & selectors.EVENT_READ:
            self.read()

    def read(self):
        try:
            data = self.sock.recv(65536)
        except BlockingIOError:
            return
        except OSError:
            data = b""
        if not data:
            self.close()
            return
        self.rx += data
        while self.sock is not None and len(self.rx) >= 4:
            (length,) = struct.unpack_from("<I", self.rx)
            if length == 0 or length > FRAME_LIMIT:
                self.close()
                return
            if len(self.rx) < 4 + length:
                return
            payload = bytes(self.rx[4:4 + length])
            del self.rx[:4 + length]
            self.serve(payload[0], payload[1:])

    def serve(self, kind, body):
        if self.topic is None:
            if kind != CONNECT or body.lower() != TOPIC:
                self.close()
                return
            self.topic = body
            return
        if kind == CONNECT:
            return
        # POKE and REQUEST: format (2 bytes), item length (1 byte), item, data.
        if kind not in (POKE, REQUEST) or len(body) < 3 or len(body) < 3 + body[2]:
            self.close()
            return
        if kind == REQUEST:
            self.send(frame(NODATA))
            return
        self.send(frame(ACK, struct.pack("<H", ACK_PROCESSED)))
        text = speakable(body[3 + body[2]:])
        if text:
            self.server.speaker.say(text)

    def send(self, data):
        self.tx += data
        self.flush()

    def flush(self):
        if self.sock is None:
            return
        try:
            while self.tx:
                sent = self.sock.send(self.tx, socket.MSG_NOSIGNAL)
                del self.tx[:sent]
        except BlockingIOError:
            pass
        except OSError:
            self.close()
            return
        events = selectors.EVENT_READ | (selectors.EVENT_WRITE if self.tx else 0)
        self.server.selector.modify(self.sock, events, self)

    def close(self):
        if self.sock is None:
            return
        self.server.selector.unregister(self.sock)
        self.sock.close()
        self.sock = None
        self.server.clients.discard(self)


class Server:
    """The registration of "vxSpeak": a listening socket named vxspeak.<pid>."""

    def __init__(self, selector, folder, speaker):
        self.selector = selector
        self.speaker = speaker
        self.clients = set()
        self.path = os.path.join(folder, "%s.%d" % (SERVICE.lower(), os.getpid()))
        # Listening under a temporary name first, then renamed into place: no client meets a
        # socket that does not listen yet. Its time is made later than that of every earlier
        # registration, so that clients, which pick the oldest live one, keep theirs.
        temporary = os.path.join(folder, "~" + os.path.basename(self.path))
        older = [path for path in service_sockets(folder, SERVICE) if path != self.path]
        if os.path.lexists(temporary):
            os.unlink(temporary)
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        try:
            self.sock.bind(temporary)
            self.sock.listen(8)
            self.sock.setblocking(False)
            own = os.lstat(temporary).st_mtime_ns
            latest = max((os.lstat(path).st_mtime_ns for path in older
                          if os.path.lexists(path)), default=-1)
            if latest >= own:
                os.utime(temporary, ns=(latest + 1, latest + 1), follow_symlinks=False)
            os.rename(temporary, self.path)
            self.file = os.lstat(self.path)
        except OSError:
            self.sock.close()
            if os.path.lexists(temporary):
                os.unlink(temporary)
            raise
        selector.register(self.sock, selectors.EVENT_READ, self)

    def on_event(self, events):
        while True:
            try:
                conn, _ = self.sock.accept()
            except OSError:
                return
            self.clients.add(Client(self, conn))

    def stop(self):
        for client in list(self.clients):
            client.close()
        self.selector.unregister(self.sock)
        self.sock.close()
        # A later process with the same pid may have put its own file there meanwhile.
        try:
            now = os.lstat(self.path)
            if (now.st_dev, now.st_ino) == (self.file.st_dev, self.file.st_ino):
                os.unlink(self.path)
        except OSError:
            pass


class SignalWatch:
    """Turns SIGTERM and SIGINT into an event of the loop, so that the helper stops
    between two steps and cleans up after itself."""

    def __init__(self, selector):
        self.selector = selector
        self.read_end, self.write_end = os.pipe()
        os.set_blocking(self.read_end, False)
        os.set_blocking(self.write_end, False)
        self.stopped = False
        signal.set_wakeup_fd(self.write_end)
        for signum in (signal.SIGTERM, signal.SIGINT):
            signal.signal(signum, lambda signum, frame_: None)
        selector.register(self.read_end, selectors.EVENT_READ, self)

    def on_event(self, events):
        os.read(self.read_end, 64)
        self.stopped = True

    def close(self):
        signal.set_wakeup_fd(-1)
        for signum in (signal.SIGTERM, signal.SIGINT):
            signal.signal(signum, signal.SIG_DFL)
        self.selector.unregister(self.read_end)
        os.close(self.read_end)
        os.close(self.write_end)


def parse_arguments(argv):
    parser = argparse.ArgumentParser(
        description="Speaks the texts that Vexbridge pokes at the vxSpeak service.")
    parser.add_argument("--engine", choices=("espeak", "spd"), default="espeak",
                        help="espeak: an espeak-ng process per text (default); "
                             "spd: spd-say, for a running speech-dispatcher")
    parser.add_argument("--voice", help="voice name handed to the engine")
    parser.add_argument("--wav-dir", metavar="DIR",
                        help="write each text to DIR/utterance-NNNN.wav instead of playing it "
                             "(espeak only)")
    args = parser.parse_args(argv)
    if args.wav_dir and args.engine != "espeak":
        parser.error("--wav-dir needs --engine espeak")
    return args


def main(argv=None):
    args = parse_arguments(argv)
    program = "spd-say" if args.engine == "spd" else "espeak-ng"
    if shutil.which(program) is None:
        print("vxspeak: %s is not installed" % program, file=sys.stderr)
        return 1
    if args.wav_dir and not os.path.isdir(args.wav_dir):
        print("vxspeak: %s is not a folder" % args.wav_dir, file=sys.stderr)
        return 1
    folder = dde_folder()
    if folder is None:
        print("vxspeak: the IPC folder is missing or not private", file=sys.stderr)
        return 1

    selector = selectors.DefaultSelector()
    signals = SignalWatch(selector)
    speaker = Speaker(selector, args.engine, args.voice, args.wav_dir)
    server = None
    try:
        server = Server(selector, folder, speaker)
        while not signals.stopped:
            for key, events in selector.select(speaker.timeout()):
                key.data.on_event(events)
            speaker.check_deadline()
        return 0
    finally:
        if server is not None:
            server.stop()
        speaker.stop()
        signals.close()
        selector.close()


if __name__ == "__main__":
    sys.exit(main())
