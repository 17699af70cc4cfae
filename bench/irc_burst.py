"""Team lines through IRC with WeeChat as installed: two copies of the program, each served by
a weechat-headless with the bridge script and WeeChat's default anti-flood delay, a private
ngircd on 127.0.0.1, no team link between the copies. A burst of six lines is poked at one copy;
the time until the sixth shows at the other is measured over several rounds.

Usage: python3 bench/irc_burst.py BUILD_DIR"""

import contextlib
import os
import statistics
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
sys.path.insert(0, os.path.join(ROOT, "tests", "irc"))
sys.path.insert(0, os.path.join(ROOT, "tests", "support"))
os.environ.setdefault("VX_SOURCE_DIR", ROOT)
if len(sys.argv) > 1:
    os.environ["VX_BINARY"] = os.path.abspath(os.path.join(sys.argv[1], "vexbridge"))

import vxcopy  # noqa: E402
from ddepeer import PATIENCE, NgIrcd, WeeChat, require_programs  # noqa: E402

SCRIPT = os.path.join(ROOT, "scripts", "irc", "vexbridge.py")
CHANNEL = "#burst"
ROUNDS = 5
LINES = 6
TARGET_S = 2.0


def side(stack, workdir, name, irc_nick, address, port):
    weechat = WeeChat(workdir, name + "-weechat", irc_nick, port, SCRIPT, CHANNEL,
                      anti_flood=True)
    copy_dir = os.path.join(workdir, name + "-copy")
    os.makedirs(copy_dir)
    copy = vxcopy.Copy(address, nick=name, password="burst pass", runtime_dir=weechat.runtime,
                       workdir=copy_dir, client={"IRC": 1})
    stack.callback(copy.stop)
    copy.ready()
    weechat.start()
    stack.callback(weechat.stop)
    weechat.wait_for_script()
    return copy


def main():
    require_programs("ngircd", "weechat-headless")
    with tempfile.TemporaryDirectory(prefix="vx-irc-burst-") as workdir, \
            contextlib.ExitStack() as stack:
        ircd = NgIrcd(workdir)
        stack.callback(ircd.stop)
        a = side(stack, workdir, "ann", "Ann_irc", "127.0.0.71", ircd.port)
        b = side(stack, workdir, "bob", "Bob_irc", "127.0.0.72", ircd.port)
        b.wait_for("(Ann_irc joined team)", PATIENCE)
        a.wait_for("(Bob_irc joined team)", PATIENCE)
        times = []
        for round_ in range(ROUNDS):
            lines = ["round %d line %d" % (round_, i) for i in range(LINES)]
            start = time.monotonic()
            for line in lines:
                a.poke("vxchat", line)
            b.wait_for("-ann- " + lines[-1], PATIENCE)
            times.append(time.monotonic() - start)
            time.sleep(6)  # the IRC server's own flood penalty of the last burst runs out
        print("IRC burst of %d team lines, WeeChat defaults: median %.2f s, worst %.2f s "
              "(target <= %.1f s: %s)" % (LINES, statistics.median(times), max(times), TARGET_S,
                                          "met" if max(times) <= TARGET_S else "NOT met"))


if __name__ == "__main__":
    main()
