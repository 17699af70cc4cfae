"""The Python client and server of tests/irc/ddeclient.py, and the examples of docs/ipc.md."""

import os
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import unittest

SOURCE = os.environ.get("VX_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))
sys.path.insert(0, os.path.join(SOURCE, "tests", "irc"))

import ddeclient  # noqa: E402

IPC_DOC = os.path.join(SOURCE, "docs", "ipc.md")


class ServerThread:
    """Serves a ddeclient.Server on a thread while the test talks to it."""

    def __init__(self, server):
        self.server = server
        self.stopping = False
        self.thread = threading.Thread(target=self.run)
        self.thread.start()

    def run(self):
        while not self.stopping:
            self.server.poll(0.05)

    def stop(self):
        self.stopping = True
        self.thread.join()
        self.server.close()


class DdePythonTest(unittest.TestCase):
    def setUp(self):
        self.runtime = tempfile.mkdtemp()
        self.old_runtime = os.environ.get("XDG_RUNTIME_DIR")
        os.environ["XDG_RUNTIME_DIR"] = self.runtime

    def tearDown(self):
        if self.old_runtime is None:
            del os.environ["XDG_RUNTIME_DIR"]
        else:
            os.environ["XDG_RUNTIME_DIR"] = self.old_runtime
        shutil.rmtree(self.runtime)

    def serve(self, service="vx"):
        served = ServerThread(ddeclient.Server(service))
        self.addCleanup(served.stop)
        return served.server

    def doc_text(self):
        with open(IPC_DOC, encoding="utf-8") as doc:
            return doc.read()

    def test_documented_frames_are_the_encoded_ones(self):
        rows = {}
        for line in self.doc_text().splitlines():
            match = re.match(r"^(CONNECT|POKE|ACK) +((?:[0-9a-f]{2} )+)", line)
            if match:
                rows[match.group(1)] = bytes.fromhex(match.group(2))
        self.assertEqual(rows["CONNECT"], ddeclient.connect_frame(b"vxchat"))
        self.assertEqual(rows["POKE"], ddeclient.poke_frame(b"foo", b"hello"))
        self.assertEqual(rows["ACK"], ddeclient.ack_frame(ddeclient.ACK_PROCESSED))

    def test_documented_python_example_runs(self):
        example = re.search(r"```python\n(.*?)```", self.doc_text(), re.S).group(1)
        server = self.serve("vx")
        server.replies[b"address"] = b"10.0.0.9:27910".ljust(50, b"\0")
        result = subprocess.run([sys.executable, "-c", example], capture_output=True, text=True,
                                timeout=60)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stdout.split("\n"), ["ack 0x8000", "reply 10.0.0.9:27910", ""])
        self.assertEqual(server.pokes, [(b"vxchat", b"foo", b"hello\0")])

    def test_poke_and_request(self):
        server = self.serve("mIRC")
        server.replies[b"command"] = b"answer\0"
        with ddeclient.Conversation("MIRC", "Command") as conv:
            self.assertEqual(conv.poke(b"/vx.imq2\0"), ddeclient.ACK_PROCESSED)
            self.assertEqual(conv.request(), b"answer\0")
        self.assertEqual(server.pokes, [(b"Command", b"foo", b"/vx.imq2\0")])

    def test_bad_client_is_dropped_and_others_served(self):
        server = self.serve("vx")
        bad = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        bad.connect(server.path)
        bad.sendall(ddeclient.poke_frame(b"foo", b"before connect"))
        bad.settimeout(10)
        self.assertEqual(bad.recv(100), b"")
        bad.close()
        with ddeclient.Conversation("vx", "vxchat") as conv:
            self.assertEqual(conv.poke(b"good"), ddeclient.ACK_PROCESSED)
        self.assertEqual(server.pokes, [(b"vxchat", b"foo", b"good")])

    def test_stale_files_are_removed(self):
        folder = ddeclient.open_folder()
        stale = os.path.join(folder, "vx.1")
        dead = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        dead.bind(stale)
        dead.close()
        os.utime(stale, ns=(0, 0), follow_symlinks=False)
        server = self.serve("vx")
        self.assertGreater(os.lstat(server.path).st_mtime_ns, 0)
        with ddeclient.Conversation("vx", "vxchat") as conv:
            self.assertEqual(conv.poke(b"x"), ddeclient.ACK_PROCESSED)
        self.assertFalse(os.path.lexists(stale))

    def test_open_folder_is_refused(self):
        folder = ddeclient.folder_location()
        os.mkdir(folder, 0o700)
        os.chmod(folder, 0o755)
        self.assertIsNone(ddeclient.open_folder())
        with self.assertRaises(ddeclient.DdeError):
            ddeclient.Server("vx")
        with self.assertRaises(ddeclient.DdeError):
            ddeclient.Conversation("vx", "vxchat")

    def test_frame_reader_rejects_broken_streams(self):
        for broken in (b"\x00\x00\x00\x00", b"\x01\x00\x01\x00", b"\x01\x00\x00\x00\x07",
                       b"\x05\x00\x00\x00\x03\x01\x00\x00\x00"):
            with self.subTest(broken=broken.hex()):
                with self.assertRaises(ddeclient.DdeError):
                    ddeclient.FrameReader().feed(broken)


if __name__ == "__main__":
    unittest.main()
