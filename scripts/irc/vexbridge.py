# Vexbridge bridge for WeeChat: carries a Quake 2 team's traffic between the local
# Vexbridge program and IRC.
#
# The program reaches this script through the per-user local IPC described in
# docs/ipc.md: the script serves the service "mIRC" (topic "command") and runs each
# poked line as the user's own command; it pokes and asks the program's service "vx".
# Everything runs on WeeChat's single thread: every socket is non-blocking and watched
# with hook_fd, and nothing here ever waits for a peer.

import base64
import collections
import hashlib
import hmac
import os
import re
import secrets
import socket
import stat
import struct
import time

import weechat

SCRIPT_NAME = "vexbridge"
SCRIPT_AUTHOR = "Vexbridge developers"
SCRIPT_VERSION = "1.0"
SCRIPT_LICENSE = "same as Vexbridge"
SCRIPT_DESC = "Relays Vexbridge team traffic through IRC"

OPTIONS = {
    "server": ("", "WeeChat name of the IRC server the team uses "
                   "(empty: the server of the current buffer)"),
    "base_channel": ("", "the team's base channel, for example #myteam"),
}

IN_GAME_TEXT = "is in a game"
BACK_TEXT = "is back"

TC_QUIT = 130
TC_HELLO_REQUEST = 135
# Through IRC only: the sender's program nick and the address and port its copy listens at,
# so that a copy reaches a teammate it is linked with directly by that link alone.
TC_IDENTITY = 138
# Codes whose payload names the sender: hello, quit, ping, pong, drop, hello request.
SENDER_CODES = frozenset((129, TC_QUIT, 131, 132, 134, TC_HELLO_REQUEST))

# --- Text: the program speaks Windows-1252 bytes ---------------------------------------

# Windows-1252 leaves 0x81, 0x8D, 0x8F, 0x90 and 0x9D undefined; Windows maps them to
# the C1 controls of the same value, and so do we, so that every code byte survives.
_FROM_LATIN1 = {}
for _byte in range(0x80, 0xA0):
    try:
        _FROM_LATIN1[_byte] = bytes([_byte]).decode("cp1252")
    except UnicodeDecodeError:
        pass
_TO_LATIN1 = {ord(char): byte for byte, char in _FROM_LATIN1.items()}


UTF8_MARK = b"\xef\xbb\xbf"


def cp1252_decode(data):
    return data.decode("latin-1").translate(_FROM_LATIN1)


def cp1252_encode(text):
    return text.translate(_TO_LATIN1).encode("latin-1", errors="replace")


# --- The local IPC (docs/ipc.md) -------------------------------------------------------

FRAME_LIMIT = 65536
CONNECT, POKE, REQUEST, ACK, DATA, NODATA = range(1, 7)
CF_TEXT = 1
ACK_PROCESSED = 0x8000
ACK_NOT_PROCESSED = 0
ITEM = b"vexbridge"
REQUEST_TIMEOUT_MS = 5000


def dde_folder():
    """The per-user IPC folder, created if missing; None when it is not safely ours."""
    runtime = os.environ.get("XDG_RUNTIME_DIR", "")
    if runtime:
        path = os.path.join(runtime, "vexbridge-dde")
    else:
        path = "/tmp/vexbridge-dde-%d" % os.getuid()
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
    case), oldest first: the order in which they were registered."""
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


def remove_if_same(path, info):
    """Removes path while it is still the file described by info."""
    try:
        now = os.lstat(path)
        if (now.st_dev, now.st_ino) == (info.st_dev, info.st_ino):
            os.unlink(path)
    except OSError:
        pass


def frame(kind, body=b""):
    payload = bytes([kind]) + body
    return struct.pack("<I", len(payload)) + payload


def poke_frame(text):
    return frame(POKE, struct.pack("<HB", CF_TEXT, len(ITEM)) + ITEM + text + b"\0")


def request_frame():
    return frame(REQUEST, struct.pack("<HB", CF_TEXT, len(ITEM)) + ITEM)


def data_block(body):
    """The data block of a POKE or DATA body (format, item, data); None if cut short."""
    if len(body) < 3 or len(body) < 3 + body[2]:
        return None
    return body[3 + body[2]:]


def text_of(block):
    return block.split(b"\0", 1)[0]


_fd_owners = {}


def vexbridge_fd_read_cb(data, fd):
    owner = _fd_owners.get(int(fd))
    if owner:
        owner.on_readable()
    return weechat.WEECHAT_RC_OK


def vexbridge_fd_write_cb(data, fd):
    owner = _fd_owners.get(int(fd))
    if owner:
        owner.flush()
    return weechat.WEECHAT_RC_OK


class Channel:
    """One IPC socket: reads whole frames, writes without ever waiting."""

    def __init__(self, sock):
        sock.setblocking(False)
        self.sock = sock
        self.fd = sock.fileno()
        self.rx = bytearray()
        self.tx = bytearray()
        self.closed = False
        self.write_hook = ""
        self.read_hook = weechat.hook_fd(self.fd, 1, 0, 0, "vexbridge_fd_read_cb", "")
        _fd_owners[self.fd] = self

    def send(self, data):
        """Queues data; False when the peer is gone (the channel is then closed)."""
        if self.closed:
            return False
        self.tx += data
        return self.flush()

    def flush(self):
        try:
            while self.tx:
                sent = self.sock.send(self.tx, socket.MSG_NOSIGNAL)
                del self.tx[:sent]
        except BlockingIOError:
            if not self.write_hook:
                self.write_hook = weechat.hook_fd(self.fd, 0, 1, 0,
                                                  "vexbridge_fd_write_cb", "")
            return True
        except OSError:
            self.close()
            return False
        if self.write_hook:
            weechat.unhook(self.write_hook)
            self.write_hook = ""
        return True

    def on_readable(self):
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
        while not self.closed and len(self.rx) >= 4:
            (length,) = struct.unpack_from("<I", self.rx)
            if length == 0 or length > FRAME_LIMIT:
                self.close()
                return
            if len(self.rx) < 4 + length:
                return
            body = bytes(self.rx[4:4 + length])
            del self.rx[:4 + length]
            self.on_frame(body[0], body[1:])

    def close(self):
        if self.closed:
            return
        self.closed = True
        weechat.unhook(self.read_hook)
        if self.write_hook:
            weechat.unhook(self.write_hook)
        _fd_owners.pop(self.fd, None)
        self.sock.close()
        self.on_closed()

    def on_frame(self, kind, body):
        raise NotImplementedError

    def on_closed(self):
        pass


class ServedConversation(Channel):
    """A client of our "mIRC" service: CONNECT on "command", then pokes of command lines."""

    def __init__(self, sock):
        super().__init__(sock)
        self.topic = None
        try:
            self.peer_pid, self.peer_uid, _ = struct.unpack(
                "3i", sock.getsockopt(socket.SOL_SOCKET, socket.SO_PEERCRED, 12))
        except OSError:
            self.peer_pid, self.peer_uid = 0, -1

    def on_frame(self, kind, body):
        if self.topic is None:
            if (kind != CONNECT or body.lower() != b"command"
                    or self.peer_uid != os.getuid()):
                self.close()
                return
            self.topic = body
            greet_program(self.peer_pid)
            return
        if kind == CONNECT:
            return
        if kind not in (POKE, REQUEST):
            self.close()
            return
        block = data_block(body)
        if block is None:
            self.close()
            return
        if kind == REQUEST:
            self.send(frame(NODATA))
            return
        served = run_command_line(text_of(block))
        self.send(frame(ACK, struct.pack("<H", ACK_PROCESSED if served else ACK_NOT_PROCESSED)))


class Listener:
    """Our registration of a service: a listening socket named <service>.<pid>. It listens
    under a temporary name first and is renamed into place, so that no client finds it before
    it listens; its modification time is made later than that of every registration of the
    service before it, so that clients, which pick the oldest, keep their earlier server."""

    def __init__(self, folder, service):
        self.path = os.path.join(folder, "%s.%d" % (service.lower(), os.getpid()))
        temporary = os.path.join(folder, "~" + os.path.basename(self.path))
        older = [path for path in service_sockets(folder, service) if path != self.path]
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
        self.fd = self.sock.fileno()
        self.hook = weechat.hook_fd(self.fd, 1, 0, 0, "vexbridge_fd_read_cb", "")
        _fd_owners[self.fd] = self

    def on_readable(self):
        while True:
            try:
                conn, _ = self.sock.accept()
            except OSError:
                return
            ServedConversation(conn)

    def close(self):
        weechat.unhook(self.hook)
        _fd_owners.pop(self.fd, None)
        self.sock.close()
        remove_if_same(self.path, self.file)


# Processes serving "vx" whose first conversation with us has been seen.
_greeted_programs = set()


def greet_program(pid):
    """A program that opens its first conversation with us has just started (or started
    again) with an empty relay list: the teammates in the base channel are asked to say hello
    to it. Its later conversations (a reconnect after a failed send) change nothing."""
    folder = dde_folder()
    if pid in _greeted_programs or folder is None:
        return
    if not os.path.lexists(os.path.join(folder, "vx.%d" % pid)):
        return
    _greeted_programs.add(pid)
    ask_for_hellos()


_conversations = {}
_requests = {}
_next_request_id = 0


class ClientConversation(Channel):
    """Our conversation with a service on one topic. Answers come back in order, so
    each one is matched with the oldest transaction still waiting."""

    def __init__(self, sock, key):
        super().__init__(sock)
        self.key = key
        self.waiting = collections.deque()

    def on_frame(self, kind, body):
        if not self.waiting:
            self.close()
            return
        request_id = self.waiting[0]
        if request_id is None and kind == ACK:
            self.waiting.popleft()
            return
        if request_id is not None and kind in (DATA, NODATA):
            self.waiting.popleft()
            block = data_block(body) if kind == DATA else None
            finish_request(request_id, block)
            return
        self.close()

    def on_closed(self):
        if _conversations.get(self.key) is self:
            del _conversations[self.key]
        for request_id in self.waiting:
            if request_id is not None:
                finish_request(request_id, None)
        self.waiting.clear()


def open_conversation(service, topic):
    """Connects to the live registration of service that came first, or returns None.
    Files that refuse connections are left-overs of ended processes and are removed."""
    folder = dde_folder()
    if folder is None:
        return None
    for path in service_sockets(folder, service):
        sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        sock.setblocking(False)
        try:
            before = os.lstat(path)
            sock.connect(path)
        except ConnectionRefusedError:
            sock.close()
            remove_if_same(path, before)
            continue
        except OSError:
            sock.close()
            continue
        key = (service.lower(), topic.lower())
        conversation = ClientConversation(sock, key)
        if not conversation.send(frame(CONNECT, topic.encode("ascii"))):
            continue
        _conversations[key] = conversation
        return conversation
    return None


def conversation_for(service, topic):
    return _conversations.get((service.lower(), topic.lower())) or open_conversation(service, topic)


def poke(service, topic, text):
    """Pokes text at service/topic without waiting for the answer. A conversation that
    the peer has closed is opened again once."""
    for _ in range(2):
        conversation = conversation_for(service, topic)
        if conversation is None:
            return False
        conversation.waiting.append(None)
        if conversation.send(poke_frame(text)):
            return True
    return False


def request(service, topic, callback):
    """Asks service/topic for its value; callback gets the data block, or None when
    there is no answer (no peer, NODATA, or no reply within the time-out)."""
    global _next_request_id
    for _ in range(2):
        conversation = conversation_for(service, topic)
        if conversation is None:
            break
        _next_request_id += 1
        request_id = _next_request_id
        conversation.waiting.append(request_id)
        if conversation.send(request_frame()):
            timer = weechat.hook_timer(REQUEST_TIMEOUT_MS, 0, 1, "vexbridge_request_timeout_cb",
                                       str(request_id))
            _requests[request_id] = [conversation, timer, callback]
            return
    callback(None)


def finish_request(request_id, block):
    entry = _requests.pop(request_id, None)
    if entry is None:
        return
    _, timer, callback = entry
    if timer:
        weechat.unhook(timer)
    callback(block)


def vexbridge_request_timeout_cb(data, remaining_calls):
    entry = _requests.get(int(data))
    if entry:
        entry[1] = ""  # this timer has fired and ends by itself
        # A peer that does not answer is of no use; closing fails every waiting request.
        entry[0].close()
    return weechat.WEECHAT_RC_OK


class PasswordGate:
    """Runs actions that need the team password. The program owns the password (the user
    can change it at any time), so it is asked afresh, without waiting, for each batch."""

    def __init__(self):
        self.waiting = []
        self.asking = False

    def with_password(self, action):
        self.waiting.append(action)
        if self.asking:
            return
        self.asking = True
        request("vx", "listen", self.answered)

    def answered(self, block):
        password = None
        if block is not None:
            _, blank, rest = text_of(block).partition(b" ")
            if blank:
                password = rest
        actions, self.waiting, self.asking = self.waiting, [], False
        password_seen(password)
        for action in actions:
            action(password)


password_gate = PasswordGate()

# --- Proving the password between copies of this script --------------------------------
#
# The password never goes to IRC. Copies of the script prove to each other that they know it:
#
#   A to the channel (or to one nick):  VX.HELLO <a>
#   B to A:                             VX.PROOF <a> <b> HMAC(k, "1", channel, A, B, a, b)
#   A to B:                             VX.PROVEN <b> HMAC(k, "2", channel, A, B, a, b)
#
# a and b are fresh random nonces, A and B the IRC nicks in lower case, k a key drawn from the
# password and the base channel's name with PBKDF2 (slow on purpose: whoever collects a proof
# can only test guesses at the password offline, each guess at that cost). A takes B for a
# teammate on a right PROOF to a hello of its own; B takes A for one on a right PROVEN to its
# PROOF. Team messages then go as VX.TEAM to teammates only, and only a teammate's VX.TEAM is
# taken. A teammate stops being one when it leaves (part, kick, quit, nick change), when our
# password changes, or when it says VX.BYE (its password changed).

KDF_ITERATIONS = 200000
NONCE_PATTERN = re.compile(r"[0-9a-f]{32}\Z")
PROOF_PATTERN = re.compile(r"[0-9a-f]{64}\Z")
PROOF_TTL = 120.0
MAX_OPEN_PROOFS = 64
# So many answers per nick in this time: a stranger's hellos cost us little IRC traffic.
ANSWERS_PER_WINDOW = 4
ANSWER_WINDOW = 10.0
PASSWORD_CHECK_MS = 5000
# The delay between the user's messages: WeeChat 3 and WeeChat 4 names.
ANTI_FLOOD_OPTIONS = ("anti_flood_prio_high", "anti_flood")

# Team messages go as base64, several to one teammate joined by commas, in parts of at most
# this many characters, so that a part and the longest prefix a server puts before it fit one
# IRC line of 512 bytes. Joining them keeps a burst of lines to few IRC lines: servers hold
# back a client that sends many lines at once.
PART_CHARS = 320
MAX_PARTS = 8
MAX_MESSAGE = 512

_keys = {}
# (server, lower-case nick) -> key under which the nick proved the password.
verified = {}
# Our hello nonces: nonce -> (server, time sent).
_hellos = collections.OrderedDict()
# Proofs we gave: (server, lower-case nick) -> (their nonce, our nonce, time).
_proofs = collections.OrderedDict()
_last_answers = {}
# Team messages being put together: (server, lower-case nick) -> [id, parts expected, parts].
_assembling = {}
_next_message_id = 0
_current_key = None


def team_key(password):
    channel = option("base_channel").lower().encode("utf-8")
    key = _keys.get((password, channel))
    if key is None:
        _keys.clear()
        key = hashlib.pbkdf2_hmac("sha256", password, b"vexbridge irc team " + channel,
                                  KDF_ITERATIONS)
        _keys[(password, channel)] = key
    return key


def proof(key, step, asker, answerer, asker_nonce, answerer_nonce):
    message = "\n".join((step, option("base_channel").lower(), asker.lower(), answerer.lower(),
                         asker_nonce, answerer_nonce))
    return hmac.new(key, message.encode("utf-8"), hashlib.sha256).hexdigest()


def is_teammate(server, nick, key):
    return key is not None and hmac.compare_digest(verified.get((server, nick.lower()), b""), key)


def password_seen(password):
    """The program answered with its current password (None: no answer). Teammates verified
    under another password are teammates no more; those that share the new one prove it again."""
    global _current_key
    key = team_key(password) if password else None
    # No answer is no change: the program may be starting again.
    if key is None or key == _current_key:
        return
    changed = _current_key is not None
    _current_key = key
    for server, nick in [entry for entry, proved in verified.items() if proved != key]:
        send_ctcp(server, nick, "VX.BYE")
        teammate_left(server, nick)
    if changed:
        ask_for_hellos()


def vexbridge_password_check_cb(data, remaining_calls):
    password_gate.with_password(lambda password: None)
    return weechat.WEECHAT_RC_OK


def expire(table, now):
    while table and (len(table) > MAX_OPEN_PROOFS
                     or now - next(iter(table.values()))[-1] > PROOF_TTL):
        table.popitem(last=False)


def say_hello(server, target):
    """Asks target (the base channel or one nick) to prove the password to us."""
    def send(password):
        if not password:
            return
        team_key(password)
        nonce = secrets.token_hex(16)
        now = time.monotonic()
        _hellos[nonce] = (server, now)
        expire(_hellos, now)
        send_ctcp(server, target, "VX.HELLO " + nonce)

    password_gate.with_password(send)


def on_hello(server, nick, words):
    if len(words) != 1 or not NONCE_PATTERN.match(words[0]):
        return
    now = time.monotonic()
    key = (server, nick.lower())
    recent = [at for at in _last_answers.pop(key, ()) if now - at < ANSWER_WINDOW]
    _last_answers[key] = recent
    if len(_last_answers) > MAX_OPEN_PROOFS:
        _last_answers.pop(next(iter(_last_answers)))
    if len(recent) >= ANSWERS_PER_WINDOW:
        return
    recent.append(now)
    their_nonce = words[0]

    def answer(password):
        me = own_nick(server)
        if not password or not me:
            return
        ours = secrets.token_hex(16)
        _proofs[key] = (their_nonce, ours, time.monotonic())
        _proofs.move_to_end(key)
        expire(_proofs, time.monotonic())
        mac = proof(team_key(password), "1", nick, me, their_nonce, ours)
        send_ctcp(server, nick, "VX.PROOF %s %s %s" % (their_nonce, ours, mac))

    password_gate.with_password(answer)


def on_proof(server, nick, words):
    if (len(words) != 3 or not NONCE_PATTERN.match(words[1])
            or not PROOF_PATTERN.match(words[2])):
        return
    ours, theirs, mac = words
    sent = _hellos.get(ours)
    if sent is None or sent[0] != server or time.monotonic() - sent[1] > PROOF_TTL:
        return

    def check(password):
        me = own_nick(server)
        if not password or not me:
            return
        key = team_key(password)
        if not hmac.compare_digest(proof(key, "1", me, nick, ours, theirs), mac):
            return
        verified[(server, nick.lower())] = key
        send_ctcp(server, nick, "VX.PROVEN %s %s" % (theirs, proof(key, "2", me, nick, ours,
                                                                    theirs)))

    password_gate.with_password(check)


def on_proven(server, nick, words):
    if len(words) != 2 or not PROOF_PATTERN.match(words[1]):
        return
    entry = _proofs.pop((server, nick.lower()), None)
    if entry is None or entry[1] != words[0] or time.monotonic() - entry[2] > PROOF_TTL:
        return
    theirs, ours, _ = entry

    def check(password):
        me = own_nick(server)
        if not password or not me:
            return
        key = team_key(password)
        if not hmac.compare_digest(proof(key, "2", nick, me, theirs, ours), words[1]):
            return
        verified[(server, nick.lower())] = key
        # The program greets the teammate as one who asked for a hello, and lists it.
        poke("vx", "teamcmd", bytes([TC_HELLO_REQUEST]) + cp1252_encode(nick))

    password_gate.with_password(check)


def on_team_part(server, nick, words):
    """One part of a run of team messages from nick; whole runs go to the program."""
    if len(words) != 3:
        return
    ident, counted, text = words
    index, slash, total = counted.partition("/")
    if not (slash and index.isdigit() and total.isdigit()):
        return
    index, total = int(index), int(total)
    key = (server, nick.lower())
    if not 1 <= index <= total <= MAX_PARTS or key not in verified:
        _assembling.pop(key, None)
        return
    if index == 1:
        _assembling[key] = [ident, total, []]
    entry = _assembling.get(key)
    # Parts come in order from one sender; a gap or a stranger's part drops the message.
    if entry is None or entry[0] != ident or entry[1] != total or len(entry[2]) != index - 1:
        _assembling.pop(key, None)
        return
    entry[2].append(text)
    if index < total:
        return
    del _assembling[key]
    messages = []
    for piece in "".join(entry[2]).split(","):
        try:
            message = base64.b64decode(piece, validate=True)
        except ValueError:
            return
        if not message or len(message) > MAX_MESSAGE:
            return
        messages.append(message)

    def deliver(password):
        for message in messages:
            deliver_team_message(server, nick, message, password)

    password_gate.with_password(deliver)


def deliver_team_message(server, nick, message, password):
    if not password or not is_teammate(server, nick, team_key(password)):
        return
    if message[0] in SENDER_CODES:
        # Through IRC the program knows teammates by their IRC nicks, but it fills these
        # payloads with whatever it has: its own program nick in a quit, and after a nick
        # change a hello with its identity line. The sender's IRC nick names it here.
        message = message[:1] + cp1252_encode(nick)
    elif message[0] == TC_IDENTITY:
        # The program files the identity under the relay entry of the IRC nick that sent it.
        message = message[:1] + cp1252_encode(nick) + b" " + message[1:]
    poke("vx", "teamcmd", message)


def on_bye(server, nick, words):
    teammate_left(server, nick)


CTCP_HANDLERS = {
    "VX.HELLO": on_hello,
    "VX.PROOF": on_proof,
    "VX.PROVEN": on_proven,
    "VX.TEAM": on_team_part,
    "VX.BYE": on_bye,
}


# Team messages waiting to go, by teammate, and channel lines waiting behind them.
_outgoing = {}
_channel_lines = []
_flush_timer = ""
# Team messages of one burst (a line said to every teammate, its echo in the channel) arrive
# from the program within a few milliseconds: they wait this long to go as few IRC lines.
FLUSH_MS = 20


def send_team_message(server, nick, message):
    """Sends one team message (code byte and payload) to a teammate, together with the others
    of its burst."""
    _outgoing.setdefault((server, nick.lower()), [nick, []])[1].append(message)
    schedule_flush()


def after_team_messages(action):
    """Runs action now, or after the team messages waiting to go: a line for the team reaches
    the teammates before the channel."""
    if not _outgoing and not _channel_lines:
        action()
        return
    _channel_lines.append(action)
    schedule_flush()


def schedule_flush():
    global _flush_timer
    if not _flush_timer:
        _flush_timer = weechat.hook_timer(FLUSH_MS, 0, 1, "vexbridge_flush_cb", "")


def vexbridge_flush_cb(data, remaining_calls):
    global _flush_timer
    _flush_timer = ""
    password_gate.with_password(flush)
    return weechat.WEECHAT_RC_OK


def flush(password):
    global _outgoing, _channel_lines
    outgoing, _outgoing = _outgoing, {}
    channel_lines, _channel_lines = _channel_lines, []
    key = team_key(password) if password else None
    for (server, _), (nick, messages) in outgoing.items():
        if not is_teammate(server, nick, key):
            continue
        pieces = [base64.b64encode(message).decode("ascii") for message in messages]
        while pieces:
            run = [pieces.pop(0)]
            while pieces and len(",".join(run + pieces[:1])) <= PART_CHARS * MAX_PARTS:
                run.append(pieces.pop(0))
            send_team_run(server, nick, ",".join(run))
    for action in channel_lines:
        action()


def send_team_run(server, nick, text):
    global _next_message_id
    _next_message_id = (_next_message_id + 1) % 1000000
    parts = [text[at:at + PART_CHARS] for at in range(0, len(text), PART_CHARS)]
    for index, part in enumerate(parts, 1):
        send_ctcp(server, nick, "VX.TEAM %d %d/%d %s" % (_next_message_id, index, len(parts),
                                                         part))


def send_ctcp(server, target, text):
    return send_raw_privmsg(server, target, "\x01" + text + "\x01")


# --- IRC side --------------------------------------------------------------------------

TEAMCMD_COMMAND = b"/vx.teamcmd"
LISTENING_WORD = "!vx.listening"


def option(name):
    return weechat.config_get_plugin(name)


def server_matches(server):
    configured = option("server")
    return not configured or configured == server


def team_server():
    configured = option("server")
    if configured:
        return configured
    buffer = weechat.current_buffer()
    if weechat.buffer_get_string(buffer, "plugin") == "irc":
        server = weechat.buffer_get_string(buffer, "localvar_server")
        if server:
            return server
    servers = weechat.infolist_get("irc_server", "", "")
    found = ""
    while servers and weechat.infolist_next(servers):
        if weechat.infolist_integer(servers, "is_connected"):
            found = weechat.infolist_string(servers, "name")
            break
    weechat.infolist_free(servers)
    return found


def server_buffer(server):
    return weechat.buffer_search("irc", "server." + server) or weechat.current_buffer()


def own_nick(server):
    return weechat.info_get("irc_nick", server)


def is_base_channel(server, channel):
    base = option("base_channel")
    return bool(base) and server_matches(server) and channel.lower() == base.lower()


def report(text):
    weechat.prnt("", "%s%s: %s" % (weechat.prefix("error"), SCRIPT_NAME, text))


def run_command_line(data):
    """Runs one line poked by the program as the user's own command, in the context of
    the team's server."""
    # A line break would let text from a teammate smuggle raw commands to the IRC server.
    data = data.replace(b"\r", b" ").replace(b"\n", b" ")
    server = team_server()
    # A line that Windows-1252 cannot hold comes as UTF-8 after a byte order mark; team
    # messages never do.
    marked = data.startswith(UTF8_MARK)
    command, _, rest = data.partition(b" ")
    if command.lower() == TEAMCMD_COMMAND:
        nick, blank, message = rest.partition(b" ")
        if not server or not blank or not message:
            return False
        nick = cp1252_decode(nick)
        if (server, nick.lower()) not in verified:
            return False
        if message[0] in SENDER_CODES:
            # The payload names the sender: " $+ $me" in the program's answers, its program
            # nick or its identity line with the password in others. The receiving script puts
            # our IRC nick there anyway; sending it in the first place keeps the rest off IRC.
            message = message[:1] + cp1252_encode(own_nick(server))
        send_team_message(server, nick, message)
        return True
    line = data[len(UTF8_MARK):].decode("utf-8", "replace") if marked else cp1252_decode(data)
    buffer = server_buffer(server) if server else weechat.current_buffer()
    return weechat.command(buffer, line) == weechat.WEECHAT_RC_OK


def send_raw_privmsg(server, target, text):
    """Sends a PRIVMSG as written, at once."""
    command = "/quote -server %s PRIVMSG %s :%s" % (server, target, text)
    return run_at_once(server, command)


def run_at_once(server, command):
    """Runs a command that sends team traffic with WeeChat's anti-flood delay (2 s a message
    by default) off for that one command, so that a burst of team lines is not spread over
    seconds. What the user types keeps the delay."""
    saved = []
    for name in ANTI_FLOOD_OPTIONS:
        setting = weechat.config_get("irc.server.%s.%s" % (server, name))
        if not setting:
            continue
        if weechat.config_option_is_null(setting):
            saved.append((setting, None))
        else:
            saved.append((setting, str(weechat.config_integer(setting))))
        weechat.config_option_set(setting, "0", 1)
    try:
        return weechat.command(server_buffer(server), command) == weechat.WEECHAT_RC_OK
    finally:
        for setting, value in saved:
            if value is None:
                weechat.config_option_set_null(setting, 1)
            else:
                weechat.config_option_set(setting, value, 1)


def base_target():
    """(server, base channel), or None after telling the user what is missing."""
    channel = option("base_channel")
    server = team_server()
    if not channel:
        report("set plugins.var.python.%s.base_channel to the team's channel" % SCRIPT_NAME)
        return None
    if not server:
        report("no IRC server for the team: set plugins.var.python.%s.server" % SCRIPT_NAME)
        return None
    return server, channel


def say_in_base_channel(text):
    target = base_target()
    if target is None or not text.strip():
        return weechat.WEECHAT_RC_OK
    server, channel = target
    after_team_messages(lambda: run_at_once(
        server, "/msg -server %s %s %s" % (server, channel, text)))
    return weechat.WEECHAT_RC_OK


def act_in_base_channel(text):
    target = base_target()
    if target is None:
        return weechat.WEECHAT_RC_OK
    server, channel = target
    after_team_messages(lambda: run_at_once(
        server, "/ctcp -server %s %s action %s" % (server, channel, text)))
    return weechat.WEECHAT_RC_OK


def vexbridge_say_cb(data, buffer, args):
    return say_in_base_channel(args)


def vexbridge_imq2_cb(data, buffer, args):
    return act_in_base_channel(IN_GAME_TEXT)


def vexbridge_imback_cb(data, buffer, args):
    return act_in_base_channel(BACK_TEXT)


def vexbridge_vx_cb(data, buffer, args):
    if not args.strip():
        report("usage: /vx <text for the team>")
        return weechat.WEECHAT_RC_ERROR
    if not poke("vx", "vxchat", cp1252_encode(args)):
        report("Vexbridge is not running")
    return weechat.WEECHAT_RC_OK


def vexbridge_vxlisten_cb(data, buffer, args):
    target, _, text = args.strip().partition(" ")
    base = option("base_channel")
    target = target or base
    if not target:
        report("usage: /vxlisten <nick|channel> [text]")
        return weechat.WEECHAT_RC_ERROR
    # The program reads the first word as the target only when a blank follows it.
    if not poke("vx", "listen", cp1252_encode(target + " " + (text or base))):
        report("Vexbridge is not running")
    return weechat.WEECHAT_RC_OK


def parse_privmsg(line):
    """(nick, target, text) of a raw PRIVMSG line given as bytes, or None."""
    if line.startswith(b"@"):
        line = line.partition(b" ")[2]
    prefix = b""
    if line.startswith(b":"):
        prefix, _, line = line[1:].partition(b" ")
    command, _, rest = line.lstrip(b" ").partition(b" ")
    if command.upper() != b"PRIVMSG":
        return None
    target, _, text = rest.lstrip(b" ").partition(b" ")
    if text.startswith(b":"):
        text = text[1:]
    return prefix.split(b"!", 1)[0], target, text


def ctcp_parts(text):
    """(type, arguments) of a CTCP message given as bytes, or None. The arguments are
    everything after the one blank that follows the type, blanks included."""
    if not text.startswith(b"\x01"):
        return None
    inner = text[1:]
    if inner.endswith(b"\x01"):
        inner = inner[:-1]
    kind, _, arguments = inner.partition(b" ")
    return kind, arguments


def vexbridge_in_privmsg_cb(data, modifier, server, string):
    # The raw line: bytes when it is not valid UTF-8, else str.
    raw = string if isinstance(string, bytes) else cp1252_encode(string)
    parsed = parse_privmsg(raw)
    ctcp = ctcp_parts(parsed[2]) if parsed else None
    if not ctcp or not ctcp[0].upper().startswith(b"VX."):
        return string
    handler = CTCP_HANDLERS.get(ctcp[0].upper().decode("ascii", "replace"))
    nick = cp1252_decode(parsed[0])
    if handler and nick and server_matches(server) and nick != own_nick(server):
        handler(server, nick, ctcp[1].decode("ascii", "replace").split())
    # Dropped here, so WeeChat neither shows nor answers team traffic.
    return ""


def parse_message(server, message):
    if isinstance(message, bytes):
        message = message.decode("utf-8", errors="replace")
    return weechat.info_get_hashtable("irc_message_parse",
                                      {"message": message, "server": server})


def vexbridge_privmsg_cb(data, signal, signal_data):
    server = signal.split(",", 1)[0]
    parsed = parse_message(server, signal_data)
    nick, channel, text = parsed.get("nick", ""), parsed.get("channel", ""), parsed.get("text", "")
    if not nick or nick == own_nick(server):
        return weechat.WEECHAT_RC_OK
    if text.startswith("\x01"):
        if not text.upper().startswith("\x01ACTION "):
            return weechat.WEECHAT_RC_OK
        text = text[len("\x01ACTION "):].rstrip("\x01")
    text = weechat.hook_modifier_exec("irc_color_decode", "0", text)
    words = text.split()
    if words and words[0].lower() == LISTENING_WORD:
        if server_matches(server) and len(words) > 1:
            address = words[1]

            def connect(password):
                if password and is_teammate(server, nick, team_key(password)):
                    connect_to_teammate(address)

            password_gate.with_password(connect)
        return weechat.WEECHAT_RC_OK
    if is_base_channel(server, channel):
        poke("vx", "mircchat", cp1252_encode(nick + " " + text))
    return weechat.WEECHAT_RC_OK


def connect_to_teammate(address):
    """address is host:port from "!vx.Listening"; the program takes the host as the first
    word and connects at its own listen port."""
    host, colon, port = address.rpartition(":")
    if not colon:
        host, port = address, ""
    if host:
        poke("vx", "connect", cp1252_encode((host + " " + port).rstrip()))


def in_base_channel(server):
    """The base channel's name when we are in it on server, else ""."""
    channel = option("base_channel")
    nick = own_nick(server)
    if not channel or not nick or not server_matches(server):
        return ""
    buffer = weechat.info_get("irc_buffer", "%s,%s" % (server, channel))
    return channel if buffer and weechat.nicklist_search_nick(buffer, "", nick) else ""


def ask_for_hellos():
    """Asks everyone in the base channel to prove the password, with a hello that holds
    nothing secret. The teammates that do end up on the program's relay list, and it on
    theirs. Nothing happens while we are not in the channel or the program does not run;
    the hello goes out again when either changes."""
    server = team_server()
    channel = in_base_channel(server) if server else ""
    if channel:
        say_hello(server, channel)


def vexbridge_join_cb(data, signal, signal_data):
    server = signal.split(",", 1)[0]
    parsed = parse_message(server, signal_data)
    channel = parsed.get("channel", "")
    if parsed.get("nick", "") == own_nick(server) and is_base_channel(server, channel):
        ask_for_hellos()
    return weechat.WEECHAT_RC_OK


def teammate_left(server, nick):
    """A teammate who proved the password has gone, or is no longer one: the program takes its
    IRC nick off the relay list, so that nothing more is sent to a nick that may soon be
    someone else's."""
    key = (server, nick.lower())
    _assembling.pop(key, None)
    _proofs.pop(key, None)
    if verified.pop(key, None) is None:
        return False
    poke("vx", "teamcmd", bytes([TC_QUIT]) + cp1252_encode(nick))
    return True


def all_teammates_left(server):
    for entry in [entry for entry in verified if entry[0] == server]:
        teammate_left(*entry)


def vexbridge_quit_cb(data, signal, signal_data):
    server = signal.split(",", 1)[0]
    teammate_left(server, parse_message(server, signal_data).get("nick", ""))
    return weechat.WEECHAT_RC_OK


def vexbridge_part_cb(data, signal, signal_data):
    server = signal.split(",", 1)[0]
    parsed = parse_message(server, signal_data)
    if is_base_channel(server, parsed.get("channel", "")):
        nick = parsed.get("nick", "")
        if nick == own_nick(server):
            all_teammates_left(server)
        else:
            teammate_left(server, nick)
    return weechat.WEECHAT_RC_OK


def vexbridge_kick_cb(data, signal, signal_data):
    server = signal.split(",", 1)[0]
    parsed = parse_message(server, signal_data)
    words = parsed.get("arguments", "").split()
    if len(words) > 1 and is_base_channel(server, parsed.get("channel", "")):
        if words[1] == own_nick(server):
            all_teammates_left(server)
        else:
            teammate_left(server, words[1])
    return weechat.WEECHAT_RC_OK


def vexbridge_nick_cb(data, signal, signal_data):
    server = signal.split(",", 1)[0]
    parsed = parse_message(server, signal_data)
    old, new = parsed.get("nick", ""), parsed.get("text", "")
    if not new or not teammate_left(server, old):
        return weechat.WEECHAT_RC_OK
    # Whoever goes by the new nick proves the password again before it counts as a teammate.
    say_hello(server, new)
    return weechat.WEECHAT_RC_OK


def vexbridge_disconnected_cb(data, signal, signal_data):
    all_teammates_left(signal_data)
    return weechat.WEECHAT_RC_OK


listener = None


def vexbridge_unload_cb():
    if listener:
        listener.close()
    for conversation in list(_conversations.values()):
        conversation.close()
    return weechat.WEECHAT_RC_OK


def setup():
    global listener
    for name, (default, description) in OPTIONS.items():
        if not weechat.config_is_set_plugin(name):
            weechat.config_set_plugin(name, default)
        weechat.config_set_desc_plugin(name, description)

    weechat.hook_command("vx.vxchat", "Say a team line in the base channel", "<text>", "",
                         "", "vexbridge_say_cb", "")
    weechat.hook_command("vx.basechat", "Say text in the base channel", "<text>", "",
                         "", "vexbridge_say_cb", "")
    weechat.hook_command("vx.imq2", "Tell the base channel that you entered a game", "", "",
                         "", "vexbridge_imq2_cb", "")
    weechat.hook_command("vx.imback", "Tell the base channel that you left the game", "", "",
                         "", "vexbridge_imback_cb", "")
    weechat.hook_command("vx", "Send a line to your Vexbridge team", "<text>",
                         "text: the line; a server address in it is taken over as the "
                         "team's server", "", "vexbridge_vx_cb", "")
    weechat.hook_command("vxlisten", "Tell a nick or channel where your Vexbridge listens, so "
                         "that their copies connect to yours", "[<nick|channel> [<text>]]",
                         "nick|channel: whom to tell (default: the base channel)\n"
                         "text: added to the announcement (default: the base channel)",
                         "%(nicks)|%(irc_channels)", "vexbridge_vxlisten_cb", "")

    weechat.hook_modifier("irc_in_privmsg", "vexbridge_in_privmsg_cb", "")
    weechat.hook_signal("*,irc_in2_privmsg", "vexbridge_privmsg_cb", "")
    weechat.hook_signal("*,irc_in2_join", "vexbridge_join_cb", "")
    weechat.hook_signal("*,irc_in2_nick", "vexbridge_nick_cb", "")
    weechat.hook_signal("*,irc_in2_quit", "vexbridge_quit_cb", "")
    weechat.hook_signal("*,irc_in2_part", "vexbridge_part_cb", "")
    weechat.hook_signal("*,irc_in2_kick", "vexbridge_kick_cb", "")
    weechat.hook_signal("irc_server_disconnected", "vexbridge_disconnected_cb", "")
    weechat.hook_timer(PASSWORD_CHECK_MS, 0, 0, "vexbridge_password_check_cb", "")

    folder = dde_folder()
    if folder is None:
        report("the IPC folder is missing or not private; Vexbridge cannot reach this script")
        return
    try:
        listener = Listener(folder, "mIRC")
    except OSError as error:
        report("cannot register the mIRC service: %s" % error)
    # Loaded while already in the base channel (a reload, or autojoin before the load).
    ask_for_hellos()


if weechat.register(SCRIPT_NAME, SCRIPT_AUTHOR, SCRIPT_VERSION, SCRIPT_LICENSE, SCRIPT_DESC,
                    "vexbridge_unload_cb", ""):
    setup()
