"""Runs copies of the program as real processes for end-to-end tests.

Each copy gets its own working folder (vx.ini, sound), its own runtime folder (so its local
IPC folder is private), a loopback address of its own through --bind, and --echo-log, which
mirrors the chat log on standard output where the test reads it.
"""

import os
import queue
import shutil
import signal
import socket
import subprocess
import tempfile
import threading
import time

SOURCE_DIR = os.environ.get("VX_SOURCE_DIR", os.path.abspath(os.path.join(os.path.dirname(__file__), "..", "..")))
BINARY = os.environ.get("VX_BINARY", os.path.join(SOURCE_DIR, "build", "vexbridge"))


def write_ini(path, user=None, server=None, paths=None, client=None, encoding="cp1252"):
    sections = [("User", user or {}), ("Server", server or {}), ("Paths", paths or {}), ("Client", client or {})]
    lines = []
    for name, keys in sections:
        lines.append("[%s]" % name)
        for key, value in keys.items():
            lines.append("%s=%s" % (key, value))
    with open(path, "wb") as f:
        f.write(("\n".join(lines) + "\n").encode(encoding))


def listener(address, port, timeout=5):
    """A TCP listener on address:port where a teammate played by hand takes the links a copy
    opens; accept() gives up after timeout seconds."""
    server = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    server.bind((address, port))
    server.listen(4)
    server.settimeout(timeout)
    return server


class Copy:
    """One running copy of the program."""

    def __init__(self, address, nick="Player", password="marzipo", listen=27910, args=(), user=None,
                 client=None, paths=None, server=None, runtime_dir=None, workdir=None, display=None,
                 console=False, prefix=()):
        """prefix runs the program through another command, such as ["ip", "netns", "exec", name]
        for a network namespace of its own; that command must end by executing the program."""
        self.address = address
        self.nick = nick
        self.workdir = workdir or tempfile.mkdtemp(prefix="vxcopy-")
        self.runtime_dir = runtime_dir or tempfile.mkdtemp(prefix="vxrun-")
        os.chmod(self.runtime_dir, 0o700)
        sound = os.path.join(SOURCE_DIR, "sound")
        if os.path.isdir(sound) and not os.path.exists(os.path.join(self.workdir, "sound")):
            shutil.copytree(sound, os.path.join(self.workdir, "sound"))
        if not os.path.exists(os.path.join(self.workdir, "vx.ini")):
            keys = {"NICK": nick, "PASS": password, "LISTEN": listen}
            keys.update(user or {})
            write_ini(os.path.join(self.workdir, "vx.ini"), user=keys, client=client, server=server,
                      paths=paths or {"Q2PATH": self.workdir + "/q2/", "Q2CMD": "true"})
        env = dict(os.environ)
        env["XDG_RUNTIME_DIR"] = self.runtime_dir
        # On an X display (Xvfb) the window can be typed into; otherwise it is drawn nowhere.
        if display:
            env["DISPLAY"] = display
            env["QT_QPA_PLATFORM"] = "xcb"
        else:
            env["QT_QPA_PLATFORM"] = "offscreen"
        self.lines = queue.Queue()
        self.seen = []
        self.proc = subprocess.Popen(list(prefix) + [BINARY, "--bind", address, "--echo-log"] + list(args),
                                     cwd=self.workdir, env=env, stdout=subprocess.PIPE,
                                     stderr=subprocess.DEVNULL,
                                     stdin=subprocess.PIPE if console else subprocess.DEVNULL)
        self._reader = threading.Thread(target=self._read, daemon=True)
        self._reader.start()

    def _read(self):
        for raw in self.proc.stdout:
            self.lines.put(raw.decode("utf-8", "replace").rstrip("\n"))

    def wait_for(self, text, timeout=10.0):
        """Waits until a chat log line equal to text (or matching a callable) appears."""
        match = text if callable(text) else (lambda line: line == text)
        for line in self.seen:
            if match(line):
                return line
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            try:
                line = self.lines.get(timeout=max(0.01, deadline - time.monotonic()))
            except queue.Empty:
                break
            self.seen.append(line)
            if match(line):
                return line
        raise AssertionError("%s never showed %r; it showed %r" % (self.nick, text, self.seen))

    def drain(self, settle=0.3):
        """Collects whatever arrives within settle seconds and returns every line so far."""
        deadline = time.monotonic() + settle
        while True:
            remaining = deadline - time.monotonic()
            if remaining <= 0:
                break
            try:
                self.seen.append(self.lines.get(timeout=remaining))
            except queue.Empty:
                break
        return list(self.seen)

    def type(self, line):
        """Types a line on the standard input of a copy started with console=True."""
        self.proc.stdin.write(line.encode("utf-8") + b"\n")
        self.proc.stdin.flush()

    def ready(self):
        """Waits until the copy serves its local IPC service."""
        wait_for_service(self.runtime_dir)
        return self

    def poke(self, topic, data):
        return poke(self.runtime_dir, topic, data)

    def request(self, topic):
        return request(self.runtime_dir, topic)

    def end(self):
        """Ends the process and leaves its folders, so that a copy can start there again."""
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.wait(timeout=5)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self.proc.stdout.close()
        if self.proc.stdin:
            self.proc.stdin.close()

    def stop(self):
        self.end()
        shutil.rmtree(self.workdir, ignore_errors=True)
        shutil.rmtree(self.runtime_dir, ignore_errors=True)


def _ddeclient():
    import importlib
    import sys
    path = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "irc")
    if path not in sys.path:
        sys.path.insert(0, path)
    return importlib.import_module("ddeclient")


def in_runtime(runtime_dir, action):
    saved = os.environ.get("XDG_RUNTIME_DIR")
    os.environ["XDG_RUNTIME_DIR"] = runtime_dir
    try:
        return action()
    finally:
        if saved is None:
            del os.environ["XDG_RUNTIME_DIR"]
        else:
            os.environ["XDG_RUNTIME_DIR"] = saved


def poke(runtime_dir, topic, data, service="vx"):
    """Pokes the copy's service; returns the ACK status."""
    dde = _ddeclient()
    payload = data if isinstance(data, bytes) else data.encode("cp1252")

    def run():
        with dde.Conversation(service, topic) as conv:
            return conv.poke(payload + b"\0")
    return in_runtime(runtime_dir, run)


def request(runtime_dir, topic, service="vx"):
    """Requests from the copy's service; returns the reply's data block."""
    dde = _ddeclient()

    def run():
        with dde.Conversation(service, topic) as conv:
            return conv.request()
    return in_runtime(runtime_dir, run)


def wait_for_service(runtime_dir, service="vx", timeout=10.0):
    dde = _ddeclient()
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        try:
            in_runtime(runtime_dir, lambda: dde.Conversation(service, "listen").close())
            return
        except dde.DdeError:
            time.sleep(0.05)
    raise AssertionError("the service %s never appeared" % service)

