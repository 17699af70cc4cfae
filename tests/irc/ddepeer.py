"""Test peers for the IRC and speech side: the local IPC wire form (docs/ipc.md) spoken
from the test process, a fake "vx" service, a raw IRC client, and the outside programs
(ngircd, weechat-headless) started with private configurations."""

import base64
import hashlib
import hmac
import os
import re
import secrets
import selectors
import shutil
import socket
import stat
import struct
import subprocess
import tempfile
import threading
import time

FRAME_LIMIT = 65536
CONNECT, POKE, REQUEST, ACK, DATA, NODATA = range(1, 7)
CF_TEXT = 1
ACK_PROCESSED = 0x8000

# Waiting for another process is bounded only so that a broken build ends instead of
# hanging; no result depends on how fast anything happens.
PATIENCE = 60.0


def wait_until(predicate, what, patience=PATIENCE):
    deadline = time.monotonic() + patience
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() > deadline:
            raise AssertionError("gave up waiting for " + what)
        time.sleep(0.05)


def private_runtime_dir(parent=None):
    path = tempfile.mkdtemp(prefix="vx-runtime-", dir=parent)
    os.chmod(path, 0o700)
    return path


def dde_folder(runtime):
    path = os.path.join(runtime, "vexbridge-dde")
    os.makedirs(path, mode=0o700, exist_ok=True)
    return path


def frame(kind, body=b""):
    payload = bytes([kind]) + body
    return struct.pack("<I", len(payload)) + payload


def poke_frame(text, block=255, item=b"foo"):
    """A poke as the program sends it: the text, its zero byte, padding up to block."""
    data = text + b"\0"
    data += b"\0" * max(0, block - len(data))
    return frame(POKE, struct.pack("<HB", CF_TEXT, len(item)) + item + data)


def request_frame(item=b"foo"):
    return frame(REQUEST, struct.pack("<HB", CF_TEXT, len(item)) + item)


def data_block(body):
    return body[3 + body[2]:]


def read_frame(sock):
    """(type, body) of the next frame, or None when the peer closed the connection."""
    header = _read_exactly(sock, 4)
    if header is None:
        return None
    (length,) = struct.unpack("<I", header)
    payload = _read_exactly(sock, length)
    if payload is None or not payload:
        return None
    return payload[0], payload[1:]


def _read_exactly(sock, count):
    data = b""
    while len(data) < count:
        try:
            chunk = sock.recv(count - len(data))
        except ConnectionResetError:
            return None
        if not chunk:
            return None
        data += chunk
    return data


def service_sockets(folder, service):
    prefix = service.lower() + "."
    found = []
    for name in os.listdir(folder):
        path = os.path.join(folder, name)
        if name.startswith(prefix) and stat.S_ISSOCK(os.lstat(path).st_mode):
            found.append((os.lstat(path).st_mtime_ns, path))
    return [path for _, path in sorted(found)]


class Conversation:
    """A blocking client conversation, for driving a peer from a test. Without a topic
    no CONNECT is sent."""

    def __init__(self, folder, service, topic=None):
        paths = service_sockets(folder, service)
        if not paths:
            raise AssertionError("no %s service registered in %s" % (service, folder))
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.sock.settimeout(PATIENCE)
        self.sock.connect(paths[0])
        if topic is not None:
            self.sock.sendall(frame(CONNECT, topic.encode()))

    def poke(self, text, block=255):
        """Pokes text and returns the ACK status."""
        self.sock.sendall(poke_frame(text, block))
        answer = read_frame(self.sock)
        if answer is None or answer[0] != ACK:
            raise AssertionError("no ACK for the poke: %r" % (answer,))
        return struct.unpack("<H", answer[1][:2])[0]

    def request(self):
        self.sock.sendall(request_frame())
        return read_frame(self.sock)

    def send_raw(self, data):
        self.sock.sendall(data)

    def is_closed_by_peer(self):
        return read_frame(self.sock) is None

    def close(self):
        self.sock.close()


class FakeVx(threading.Thread):
    """Stands in for the program's "vx" service: records every poke and answers the
    "listen" request with a 50-byte block, or, when it plays a hung program, not at all."""

    def __init__(self, folder, listen_reply=b"127.0.0.1 secret", answers_requests=True):
        super().__init__(daemon=True)
        self.path = os.path.join(folder, "vx.%d" % os.getpid())
        self.listen_reply = listen_reply
        self.answers_requests = answers_requests
        self.requests = 0
        self.disconnects = 0
        self.pokes = []
        self.lock = threading.Lock()
        self.server = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.server.bind(self.path)
        self.server.listen(8)
        self.server.setblocking(False)
        self.wake_r, self.wake_w = os.pipe()
        self.start()

    def run(self):
        selector = selectors.DefaultSelector()
        selector.register(self.server, selectors.EVENT_READ, None)
        selector.register(self.wake_r, selectors.EVENT_READ, "stop")
        clients = {}
        while True:
            for key, _ in selector.select():
                if key.data == "stop":
                    for client in clients:
                        client.close()
                    selector.close()
                    return
                if key.data is None:
                    conn, _ = self.server.accept()
                    conn.setblocking(False)
                    clients[conn] = [bytearray(), None]
                    selector.register(conn, selectors.EVENT_READ, "client")
                    continue
                conn = key.fileobj
                try:
                    data = conn.recv(65536)
                except OSError:
                    data = b""
                if not data:
                    selector.unregister(conn)
                    conn.close()
                    del clients[conn]
                    with self.lock:
                        self.disconnects += 1
                    continue
                state = clients[conn]
                state[0] += data
                while len(state[0]) >= 4:
                    (length,) = struct.unpack_from("<I", state[0])
                    if len(state[0]) < 4 + length:
                        break
                    payload = bytes(state[0][4:4 + length])
                    del state[0][:4 + length]
                    self._serve(conn, state, payload[0], payload[1:])

    def _serve(self, conn, state, kind, body):
        if kind == CONNECT:
            state[1] = body.decode().lower()
        elif kind == POKE:
            text = data_block(body).split(b"\0", 1)[0]
            with self.lock:
                self.pokes.append((state[1], text))
            conn.sendall(frame(ACK, struct.pack("<H", ACK_PROCESSED)))
        elif kind == REQUEST:
            with self.lock:
                self.requests += 1
            if not self.answers_requests:
                return
            if state[1] == "listen":
                block = (self.listen_reply + b"\0").ljust(50, b"\0")
                conn.sendall(frame(DATA, body[:3 + body[2]] + block))
            else:
                conn.sendall(frame(NODATA))

    def pokes_on(self, topic):
        with self.lock:
            return [text for poked_topic, text in self.pokes if poked_topic == topic]

    def wait_for_poke(self, topic, text):
        wait_until(lambda: text in self.pokes_on(topic), "%s poke %r" % (topic, text))

    def stop(self):
        if not self.is_alive():
            return
        os.write(self.wake_w, b"x")
        self.join()
        self.server.close()
        os.close(self.wake_r)
        os.close(self.wake_w)
        os.unlink(self.path)


def leave_dead_socket(path, age_seconds):
    """A socket file whose process has ended, as a crashed peer leaves it."""
    dead = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    dead.bind(path)
    dead.close()
    past = time.time() - age_seconds
    os.utime(path, (past, past))


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def stop_process(process):
    if process.poll() is None:
        process.terminate()
        try:
            process.wait(10)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()


class NgIrcd:
    """A private IRC server on 127.0.0.1."""

    def __init__(self, workdir):
        self.port = free_port()
        config = os.path.join(workdir, "ngircd.conf")
        with open(config, "w") as out:
            out.write("[Global]\nName = irc.vexbridge.test\nInfo = Vexbridge test server\n"
                      "AdminInfo1 = tests\nAdminInfo2 = tests\nAdminEMail = tests@localhost\n"
                      "Listen = 127.0.0.1\nPorts = %d\nMotdPhrase = test\n"
                      "[Limits]\nMaxNickLength = 30\n"
                      "[Options]\nPAM = no\nDNS = no\nIdent = no\nScrubCTCP = no\n"
                      % self.port)
        self.log = open(os.path.join(workdir, "ngircd.log"), "w")
        self.process = subprocess.Popen(["ngircd", "-n", "-f", config], stdin=subprocess.DEVNULL,
                                        stdout=self.log, stderr=subprocess.STDOUT)
        wait_until(self._accepts, "ngircd to listen")

    def _accepts(self):
        if self.process.poll() is not None:
            raise AssertionError("ngircd ended; see its log")
        try:
            socket.create_connection(("127.0.0.1", self.port), timeout=1).close()
            return True
        except OSError:
            return False

    def stop(self):
        stop_process(self.process)
        self.log.close()


class RawIrcClient(threading.Thread):
    """A plain IRC client that records every line it receives, as bytes."""

    def __init__(self, port, nick):
        super().__init__(daemon=True)
        self.nick = nick
        self.lines = []
        self.lock = threading.Lock()
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=PATIENCE)
        self.sock.sendall(b"NICK %s\r\nUSER %s 0 * :%s\r\n" % ((nick.encode(),) * 3))
        self.start()
        self.wait_for(lambda line: b" 001 " in line, "registration of " + nick)

    def run(self):
        pending = b""
        while True:
            try:
                data = self.sock.recv(4096)
            except OSError:
                return
            if not data:
                return
            pending += data
            while b"\r\n" in pending:
                line, pending = pending.split(b"\r\n", 1)
                if line.startswith(b"PING"):
                    self.sock.sendall(b"PONG" + line[4:] + b"\r\n")
                with self.lock:
                    self.lines.append(line)

    def send(self, line):
        self.sock.sendall(line + b"\r\n")

    def wait_for(self, predicate, what):
        def found():
            with self.lock:
                return next((line for line in self.lines if predicate(line)), None)
        return wait_until(found, what)

    def close(self):
        try:
            self.send(b"QUIT")
        except OSError:
            pass
        self.sock.close()
        self.join(10)


def team_key(password, channel):
    """The key the bridge script proves the password with (docs/ipc.md)."""
    return hashlib.pbkdf2_hmac("sha256", password, b"vexbridge irc team " +
                               channel.lower().encode(), 200000)


def proof(key, step, channel, asker, answerer, asker_nonce, answerer_nonce):
    message = "\n".join((step, channel.lower(), asker.lower(), answerer.lower(), asker_nonce,
                         answerer_nonce))
    return hmac.new(key, message.encode(), hashlib.sha256).hexdigest()


def team_parts(message, ident=1, part_chars=320):
    """The CTCPs that carry one team message, as the bridge script sends it."""
    text = base64.b64encode(message).decode()
    parts = [text[at:at + part_chars] for at in range(0, len(text), part_chars)] or [""]
    return [b"\x01VX.TEAM %d %d/%d %s\x01" % (ident, index, len(parts), part.encode())
            for index, part in enumerate(parts, 1)]


def team_messages(lines, sender):
    """The team messages in the raw lines a client received from sender, put together: each
    run of parts holds one or more messages, joined with commas."""
    messages, pending = [], []
    for line in lines:
        found = re.match(rb":%s!\S* PRIVMSG \S+ :\x01VX\.TEAM (\d+) (\d+)/(\d+) (\S*)\x01$"
                         % re.escape(sender), line)
        if not found:
            continue
        pending.append(found.group(4))
        if found.group(2) == found.group(3):
            messages += [base64.b64decode(piece) for piece in b"".join(pending).split(b",")]
            pending = []
    return messages


def prove_to(client, target, password, channel):
    """Has a raw IRC client prove the team password to target's bridge script, as a copy of
    the script would: a hello, target's proof, our answer."""
    nonce = secrets.token_hex(16)
    client.send(b"PRIVMSG %s :\x01VX.HELLO %s\x01" % (target.encode(), nonce.encode()))
    line = client.wait_for(lambda line: line.startswith(b":%s!" % target.encode())
                           and b" :\x01VX.PROOF " + nonce.encode() in line,
                           target + "'s proof")
    theirs = line.rsplit(b"\x01VX.PROOF ", 1)[1].rstrip(b"\x01").split()[1].decode()
    key = team_key(password, channel)
    client.send(b"PRIVMSG %s :\x01VX.PROVEN %s %s\x01"
                % (target.encode(), theirs.encode(),
                   proof(key, "2", channel, client.nick, target, nonce, theirs).encode()))


class WeeChat:
    """weechat-headless with a private home and runtime folder, the bridge script loaded
    and one IRC server, "test", joined to the base channel. The runtime folder exists
    before start(), so that a fake program can be registered in it first."""

    def __init__(self, workdir, name, nick, port, script, channel, anti_flood=False):
        self.home = os.path.join(workdir, name)
        os.makedirs(self.home)
        self.runtime = private_runtime_dir(workdir)
        self.folder = dde_folder(self.runtime)
        self.nick = nick
        # Without anti_flood the user's own messages go out at once too (WeeChat's default is
        # a delay of 2 seconds between them).
        self.commands = ([] if anti_flood else [
            "/set irc.server_default.anti_flood_prio_high 0",
            "/set irc.server_default.anti_flood_prio_low 0",
        ]) + [
            "/set logger.file.flush_delay 0",
            "/set plugins.var.python.vexbridge.server test",
            "/set plugins.var.python.vexbridge.base_channel " + channel,
            "/python load " + script,
            "/server add test 127.0.0.1/%d -notls" % port,
            "/set irc.server.test.nicks " + nick,
            "/set irc.server.test.autojoin " + channel,
            "/connect test",
        ]
        self.log_path = os.path.join(workdir, name + ".log")
        self.process = None

    def start(self):
        env = dict(os.environ, HOME=self.home, XDG_RUNTIME_DIR=self.runtime)
        self.log = open(self.log_path, "w")
        self.process = subprocess.Popen(
            ["weechat-headless", "--dir", self.home, "-r", ";".join(self.commands)],
            stdin=subprocess.DEVNULL, stdout=self.log, stderr=subprocess.STDOUT, env=env)
        self.mirc_socket = os.path.join(self.folder, "mirc.%d" % self.process.pid)

    def wait_for_script(self):
        def registered():
            if self.process.poll() is not None:
                raise AssertionError("weechat-headless ended")
            return os.path.exists(self.mirc_socket)
        wait_until(registered, "the script's mIRC service")

    def logged(self):
        """Everything WeeChat's logger wrote so far, all buffers together."""
        folder = os.path.join(self.home, "logs")
        if not os.path.isdir(folder):
            return b""
        data = b""
        for name in sorted(os.listdir(folder)):
            with open(os.path.join(folder, name), "rb") as log:
                data += log.read()
        return data

    def command(self, line):
        """Pokes one command line at the script's mIRC service, as the program does."""
        conversation = Conversation(self.folder, "mIRC", "command")
        try:
            return conversation.poke(line)
        finally:
            conversation.close()

    def stop(self):
        if self.process:
            stop_process(self.process)
            self.log.close()


def require_programs(*names):
    missing = [name for name in names if shutil.which(name) is None]
    if missing:
        raise AssertionError("missing programs: " + ", ".join(missing))
