#!/usr/bin/env python3
"""Client and server of Vexbridge's local DDE counterpart, following docs/ipc.md.

As a module:

    with Conversation("vx", "vxchat") as conv:
        status = conv.poke(b"hello\\0")             # waits for the ACK, returns its status
        reply = conv.request()                      # data block of DATA, or None for NODATA

    server = Server("mIRC")                         # collects pokes in server.pokes
    server.poll(1.0)                                # serve what arrives within a second

From the command line (names and data are taken as bytes, exactly as given):

    ddeclient.py poke SERVICE TOPIC ITEM DATA       prints "ack 0x8000" or "ack 0x0"
    ddeclient.py request SERVICE TOPIC ITEM         prints "data HEX" or "nodata"
    ddeclient.py serve SERVICE [--refuse TOPIC]... [--reply TOPIC=TEXT]...
        prints "ready PATH", then one line per transaction: "connect TOPICHEX",
        "poke TOPICHEX ITEMHEX DATAHEX", "request TOPICHEX ITEMHEX"; ends when stdin closes.

A failure prints a line on stderr and exits with status 1.
"""

import os
import selectors
import socket
import stat
import struct
import sys
from collections import namedtuple

CONNECT, POKE, REQUEST, ACK, DATA, NODATA = range(1, 7)
FORMAT_TEXT = 1
ACK_PROCESSED = 0x8000
ACK_NOT_PROCESSED = 0
MAX_FRAME = 65536
MAX_QUEUED = 1 << 20

Frame = namedtuple("Frame", "type topic format item data status", defaults=(b"", 0, b"", b"", 0))


class DdeError(Exception):
    """No server, a closed conversation, or bytes that break the wire form."""


def as_bytes(value):
    return value if isinstance(value, bytes) else value.encode("cp1252")


def text(block):
    """A data block read as text: the bytes before its first zero byte."""
    return block.split(b"\0", 1)[0]


# The folder


def folder_location():
    runtime = os.environ.get("XDG_RUNTIME_DIR")
    if runtime:
        return os.path.join(runtime, "vexbridge-dde")
    return f"/tmp/vexbridge-dde-{os.geteuid()}"


def folder_is_safe(path):
    try:
        info = os.lstat(path)
    except OSError:
        return False
    return (stat.S_ISDIR(info.st_mode) and info.st_uid == os.geteuid()
            and info.st_mode & 0o077 == 0)


def open_folder():
    """The folder, created 0700 when missing; None when it must not be used."""
    path = folder_location()
    try:
        os.mkdir(path, 0o700)
        os.chmod(path, 0o700)
    except FileExistsError:
        pass
    except OSError:
        return None
    return path if folder_is_safe(path) else None


def is_service_file_name(name, service):
    service = as_bytes(service).lower()
    name = os.fsencode(name)
    return (name[:len(service)].lower() == service and name[len(service):len(service) + 1] == b"."
            and name[len(service) + 1:].isdigit())


def service_sockets(folder, service):
    """Sockets of this user registered for the service, oldest first."""
    found = []
    for name in os.listdir(folder):
        if not is_service_file_name(name, service):
            continue
        path = os.path.join(folder, name)
        try:
            info = os.lstat(path)
        except OSError:
            continue
        if stat.S_ISSOCK(info.st_mode) and info.st_uid == os.geteuid():
            found.append((info.st_mtime_ns, os.fsencode(name), path))
    return [path for _, _, path in sorted(found)]


def connect_socket(path):
    """A connected socket, or None; a file nobody listens on is removed."""
    sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    try:
        before = os.lstat(path)
        sock.connect(path)
        return sock
    except ConnectionRefusedError:
        sock.close()
        remove_if_same(path, before)
    except OSError:
        sock.close()
    return None


def remove_if_same(path, info):
    try:
        now = os.lstat(path)
        if (now.st_dev, now.st_ino) == (info.st_dev, info.st_ino):
            os.unlink(path)
    except OSError:
        pass


# Frames


def encode(type_, body=b""):
    body = bytes([type_]) + body
    if len(body) > MAX_FRAME:
        raise DdeError("frame too large")
    return struct.pack("<I", len(body)) + body


def item_fields(item, fmt):
    item = as_bytes(item)
    if len(item) > 255:
        raise DdeError("item too long")
    return struct.pack("<HB", fmt, len(item)) + item


def connect_frame(topic):
    return encode(CONNECT, as_bytes(topic))


def poke_frame(item, data, fmt=FORMAT_TEXT):
    return encode(POKE, item_fields(item, fmt) + as_bytes(data))


def request_frame(item, fmt=FORMAT_TEXT):
    return encode(REQUEST, item_fields(item, fmt))


def ack_frame(status):
    return encode(ACK, struct.pack("<H", status))


def data_frame(item, data, fmt=FORMAT_TEXT):
    return encode(DATA, item_fields(item, fmt) + as_bytes(data))


def nodata_frame():
    return encode(NODATA)


def parse_body(body):
    """One frame body (type byte and fields); raises DdeError when it breaks the wire form."""
    if not body:
        raise DdeError("empty frame")
    type_, rest = body[0], body[1:]
    if type_ == CONNECT:
        return Frame(type_, topic=rest)
    if type_ in (POKE, REQUEST, DATA):
        if len(rest) < 3 or len(rest) < 3 + rest[2]:
            raise DdeError("fields do not fit")
        fmt, item_len = struct.unpack("<HB", rest[:3])
        item, data = rest[3:3 + item_len], rest[3 + item_len:]
        if type_ == REQUEST and data:
            raise DdeError("bytes after a request's item")
        return Frame(type_, format=fmt, item=item, data=data)
    if type_ == ACK:
        if len(rest) != 2:
            raise DdeError("bad ack")
        return Frame(type_, status=struct.unpack("<H", rest)[0])
    if type_ == NODATA:
        if rest:
            raise DdeError("bad nodata")
        return Frame(type_)
    raise DdeError(f"unknown type {type_}")


class FrameReader:
    """Cuts a byte stream into frames."""

    def __init__(self):
        self.buffer = b""

    def feed(self, data):
        """Returns the frames completed by data; raises DdeError on a broken stream."""
        self.buffer += data
        frames = []
        while len(self.buffer) >= 4:
            (length,) = struct.unpack("<I", self.buffer[:4])
            if length == 0 or length > MAX_FRAME:
                raise DdeError(f"frame length {length}")
            if len(self.buffer) < 4 + length:
                break
            frames.append(parse_body(self.buffer[4:4 + length]))
            self.buffer = self.buffer[4 + length:]
        return frames


# Client


class Conversation:
    """A conversation with the service's first registered live server."""

    def __init__(self, service, topic, timeout=5.0):
        folder = open_folder()
        if folder is None:
            raise DdeError("the DDE folder may not be used")
        self.sock = None
        for path in service_sockets(folder, service):
            self.sock = connect_socket(path)
            if self.sock:
                break
        if self.sock is None:
            raise DdeError(f"no server for {service}")
        self.sock.settimeout(timeout)
        self.reader = FrameReader()
        self.frames = []
        self.sock.sendall(connect_frame(topic))

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def close(self):
        if self.sock:
            self.sock.close()
            self.sock = None

    def next_frame(self):
        while not self.frames:
            chunk = self.sock.recv(65536)
            if not chunk:
                raise DdeError("the server closed the conversation")
            self.frames.extend(self.reader.feed(chunk))
        return self.frames.pop(0)

    def send(self, data):
        try:
            self.sock.sendall(data)
        except OSError as error:
            raise DdeError(f"the conversation is gone: {error}") from error

    def poke(self, data, item=b"foo", fmt=FORMAT_TEXT):
        """Pokes and waits for the ACK; returns its status."""
        self.send(poke_frame(item, data, fmt))
        frame = self.next_frame()
        if frame.type != ACK:
            raise DdeError(f"answer of type {frame.type} to a poke")
        return frame.status

    def poke_async(self, data, item=b"foo", fmt=FORMAT_TEXT):
        """Pokes without waiting; ACKs that have arrived meanwhile are read and discarded."""
        self.send(poke_frame(item, data, fmt))
        self.sock.setblocking(False)
        try:
            while True:
                chunk = self.sock.recv(65536)
                if not chunk:
                    raise DdeError("the server closed the conversation")
                self.reader.feed(chunk)
        except BlockingIOError:
            pass
        finally:
            self.sock.setblocking(True)

    def request(self, item=b"foo", fmt=FORMAT_TEXT):
        """The reply's data block, or None for NODATA."""
        self.send(request_frame(item, fmt))
        while True:
            frame = self.next_frame()
            if frame.type == DATA:
                return frame.data
            if frame.type == NODATA:
                return None
            if frame.type != ACK:
                raise DdeError(f"answer of type {frame.type} to a request")


# Server


class Server:
    """Registers a service and serves its conversations when poll() runs.

    handler(kind, topic, item, data) decides: for "connect" whether to accept the topic, for
    "poke" whether it was processed, for "request" the reply's data block or None. The default
    accepts every topic, records every poke in self.pokes as (topic, item, data) and processes
    it, and answers requests from self.replies (topic in lower case -> data block).
    """

    def __init__(self, service, handler=None):
        folder = open_folder()
        if folder is None:
            raise DdeError("the DDE folder may not be used")
        self.handler = handler or self.default_handler
        self.pokes = []
        self.replies = {}
        self.events = []
        name = os.fsdecode(as_bytes(service).lower())
        if not name or "/" in name or "\0" in name:
            raise DdeError(f"no file can carry the service name {service!r}")
        self.path = os.path.join(folder, f"{name}.{os.getpid()}")
        older = service_sockets(folder, service)
        temporary = os.path.join(folder, "~" + os.path.basename(self.path))
        self.listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        if os.path.lexists(temporary):
            os.unlink(temporary)
        self.listener.bind(temporary)
        self.listener.listen(socket.SOMAXCONN)
        self.listener.setblocking(False)
        own = os.lstat(temporary).st_mtime_ns
        latest = max((os.lstat(p).st_mtime_ns for p in older if os.path.lexists(p)), default=-1)
        if latest >= own:
            os.utime(temporary, ns=(latest + 1, latest + 1), follow_symlinks=False)
        os.rename(temporary, self.path)
        self.file = os.lstat(self.path)
        self.selector = selectors.DefaultSelector()
        self.selector.register(self.listener, selectors.EVENT_READ, None)
        self.clients = {}

    def default_handler(self, kind, topic, item, data):
        if kind == "connect":
            return True
        if kind == "poke":
            self.pokes.append((topic, item, data))
            return True
        return self.replies.get(topic.lower())

    def fileno(self):
        """A descriptor that turns readable when poll() has work (for a host's event loop)."""
        return self.selector.fileno()

    def close(self):
        for sock in list(self.clients):
            self.drop(sock)
        if self.listener:
            self.selector.unregister(self.listener)
            self.listener.close()
            self.listener = None
            remove_if_same(self.path, self.file)
        self.selector.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def poll(self, timeout=0):
        """Serves what is ready, waiting at most timeout seconds for the first event."""
        for key, events in self.selector.select(timeout):
            if key.data is None:
                self.accept()
                continue
            sock = key.fileobj
            if events & selectors.EVENT_WRITE and sock in self.clients:
                self.flush(sock)
            if events & selectors.EVENT_READ and sock in self.clients:
                self.read(sock)

    def accept(self):
        while True:
            try:
                sock, _ = self.listener.accept()
            except (BlockingIOError, InterruptedError):
                return
            uid = struct.unpack("3i", sock.getsockopt(socket.SOL_SOCKET, socket.SO_PEERCRED, 12))[1]
            if uid != os.geteuid():
                sock.close()
                continue
            sock.setblocking(False)
            self.clients[sock] = {"reader": FrameReader(), "topic": None, "out": b""}
            self.selector.register(sock, selectors.EVENT_READ, sock)

    def drop(self, sock):
        self.selector.unregister(sock)
        sock.close()
        del self.clients[sock]

    def read(self, sock):
        client = self.clients[sock]
        try:
            chunk = sock.recv(65536)
        except BlockingIOError:
            return
        except OSError:
            chunk = b""
        try:
            frames = client["reader"].feed(chunk) if chunk else []
        except DdeError:
            self.drop(sock)
            return
        for frame in frames:
            if not self.handle(sock, client, frame):
                self.drop(sock)
                return
        if not chunk:
            self.drop(sock)

    def handle(self, sock, client, frame):
        """False when the conversation must end."""
        if client["topic"] is None:
            if frame.type != CONNECT:
                return False
            self.events.append(("connect", frame.topic))
            if not self.handler("connect", frame.topic, b"", b""):
                return False
            client["topic"] = frame.topic
            return True
        if frame.type == POKE:
            self.events.append(("poke", client["topic"], frame.item, frame.data))
            processed = self.handler("poke", client["topic"], frame.item, frame.data)
            return self.queue(sock, ack_frame(ACK_PROCESSED if processed else ACK_NOT_PROCESSED))
        if frame.type == REQUEST:
            self.events.append(("request", client["topic"], frame.item))
            reply = self.handler("request", client["topic"], frame.item, b"")
            answer = nodata_frame() if reply is None else data_frame(frame.item, reply, frame.format)
            return self.queue(sock, answer)
        return False

    def queue(self, sock, data):
        client = self.clients[sock]
        if len(client["out"]) + len(data) > MAX_QUEUED:
            return False
        client["out"] += data
        return self.flush(sock)

    def flush(self, sock):
        client = self.clients[sock]
        try:
            while client["out"]:
                sent = sock.send(client["out"])
                client["out"] = client["out"][sent:]
        except BlockingIOError:
            pass
        except OSError:
            return False
        events = selectors.EVENT_READ | (selectors.EVENT_WRITE if client["out"] else 0)
        self.selector.modify(sock, events, sock)
        return True


# Command line


def hexed(data):
    return data.hex() or "-"


def serve(service, options):
    refused = set()
    replies = {}
    while options:
        option = options.pop(0)
        if option == "--refuse" and options:
            refused.add(os.fsencode(options.pop(0)).lower())
        elif option == "--reply" and options and "=" in options[0]:
            topic, reply = os.fsencode(options.pop(0)).split(b"=", 1)
            replies[topic.lower()] = reply + b"\0"
        else:
            raise DdeError(f"unknown option {option}")

    def handler(kind, topic, item, data):
        if kind == "connect":
            print("connect", hexed(topic), flush=True)
            return topic.lower() not in refused
        if kind == "poke":
            print("poke", hexed(topic), hexed(item), hexed(data), flush=True)
            return True
        print("request", hexed(topic), hexed(item), flush=True)
        return replies.get(topic.lower())

    with Server(os.fsencode(service), handler) as server:
        server.selector.register(sys.stdin, selectors.EVENT_READ, "stdin")
        print("ready", server.path, flush=True)
        while True:
            for key, _ in server.selector.select(None):
                if key.data == "stdin":
                    if not os.read(sys.stdin.fileno(), 4096):
                        server.selector.unregister(sys.stdin)
                        return
                    continue
            server.poll(0)


def main(argv):
    args = [os.fsencode(a) for a in argv[1:]]
    if len(args) == 5 and args[0] == b"poke":
        with Conversation(args[1], args[2]) as conv:
            print("ack", hex(conv.poke(args[4], args[3])))
    elif len(args) == 4 and args[0] == b"request":
        with Conversation(args[1], args[2]) as conv:
            reply = conv.request(args[3])
            print("nodata" if reply is None else f"data {hexed(reply)}")
    elif len(args) >= 2 and args[0] == b"serve":
        serve(argv[2], argv[3:])
    else:
        print(__doc__, file=sys.stderr)
        return 2
    return 0


if __name__ == "__main__":
    try:
        sys.exit(main(sys.argv))
    except (DdeError, OSError) as error:
        print(f"ddeclient: {error}", file=sys.stderr)
        sys.exit(1)
