"""The program's command line, checked by running the program: what --help tells a user, and
--bind, which must take an address exactly as typed or refuse it."""

import os
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.environ.get("VX_SOURCE_DIR", os.path.dirname(os.path.dirname(HERE)))
BINARY = os.environ.get("VX_BINARY", os.path.join(SOURCE, "build", "vexbridge"))


def run(*arguments):
    with tempfile.TemporaryDirectory() as folder:
        env = dict(os.environ, QT_QPA_PLATFORM="offscreen", XDG_RUNTIME_DIR=folder,
                   HOME=folder)
        return subprocess.run([BINARY] + list(arguments), cwd=folder, env=env,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=30,
                              text=True)


class CommandLineTest(unittest.TestCase):
    def test_help_says_where_settings_live_and_what_goes_to_the_web(self):
        result = run("--help")
        self.assertEqual(result.returncode, 0)
        text = " ".join(result.stdout.split())
        self.assertIn("--folder", text)
        self.assertIn("~/.local/share/vexbridge", text)
        self.assertIn("message of the day", text)
        self.assertIn("VX_WEB_BASE", text)
        self.assertIn("Esc only clears the chat line", text)
        self.assertIn("Ctrl+Q", text)
        self.assertIn("--launch", text)

    def test_bind_refuses_anything_but_four_decimal_parts(self):
        # The C library would take 1.2.3 as 1.2.0.3 and 010 as 8: a slip binds elsewhere.
        for typed in ("1.2.3", "127.1", "010.0.0.1", "256.0.0.1", "127.0.0.1x", " 127.0.0.1",
                      "::1", "0x7f.0.0.1", ""):
            with self.subTest(typed=typed):
                result = run("--bind", typed)
                self.assertEqual(result.returncode, 2)
                self.assertIn("--bind needs an IPv4 address", result.stderr)
                self.assertIn('"%s"' % typed, result.stderr)


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0]] + sys.argv[1:])
