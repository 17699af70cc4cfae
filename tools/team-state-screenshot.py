#!/usr/bin/env python3
"""Shows the Team list with live state for two teammates and saves a screenshot of it.

A copy with its window runs on a private Xvfb; two headless copies link to it, and each plays
the recorded session (tests/fixtures/captures) through its relay with a stand-in game client and
server on loopback, then stands at a named place with its own health, armour and gun. The
window's Team list shows their state; the screenshot is taken with ImageMagick's `import`.

    tools/team-state-screenshot.py BUILD_DIR OUT.png [DPI]

Needs Xvfb and imagemagick; everything runs on 127.0.40.x and ends by itself."""

import os
import shutil
import stat
import struct
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tests", "support"))
sys.path.insert(0, os.path.join(ROOT, "tests", "proxy"))

LISTEN, CLIENT_FACING, SERVER_FACING = 27910, 27909, 27901
WINDOW = "127.0.40.1"
PLAYERS = [("Bob", "127.0.40.2", (8000, -4000, 512), 85, 50, b"models/weapons/v_rail/tris.md2"),
           ("Cy", "127.0.40.3", (-20000, 0, 0), 40, 0, b"models/weapons/v_rocket/tris.md2")]


def main():
    build, out = sys.argv[1], os.path.abspath(sys.argv[2])
    dpi = int(sys.argv[3]) if len(sys.argv) > 3 else 96
    os.environ["VX_BINARY"] = os.path.join(build, "vexbridge")
    os.environ.setdefault("VX_FIXTURES", os.path.join(ROOT, "tests", "fixtures"))
    os.environ.setdefault("VX_WEB_BASE", "http://127.0.0.1:9/web")
    import socket
    import vxcopy
    from capture import capture_records
    from test_team_reports import gun_model, player_frame

    scratch = tempfile.mkdtemp(prefix="vx-shot-")
    display = ":73"
    xvfb = subprocess.Popen(["Xvfb", display, "-screen", "0", "1024x700x24", "-dpi", str(dpi),
                             "-nolisten", "tcp"], stderr=subprocess.DEVNULL)
    copies = []
    try:
        time.sleep(1)
        env_scale = "%g" % (dpi / 96)
        os.environ["QT_SCALE_FACTOR"] = env_scale
        window = vxcopy.Copy(WINDOW, nick="Ann", password="secret", listen=LISTEN,
                             display=display, workdir=os.path.join(scratch, "ann"))
        copies.append(window)
        window.ready()
        for nick, address, origin, health, armour, gun in PLAYERS:
            workdir = os.path.join(scratch, nick)
            game = os.path.join(workdir, "q2")
            os.makedirs(os.path.join(game, "baseq2"))
            os.makedirs(os.path.join(workdir, "locs"))
            with open(os.path.join(workdir, "locs", "backup.loc"), "wb") as f:
                f.write(b"8100 -4000 512 red armor\n-20000 0 0 far side\n")
            fake = os.path.join(game, "fakequake")
            with open(fake, "w") as f:
                f.write("#!/bin/sh\n")
            os.chmod(fake, stat.S_IRWXU)
            server = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
            server.bind((address.rsplit(".", 1)[0] + ".1" + address.rsplit(".", 1)[1] + "0", 0))
            server.settimeout(3)
            client = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
            client.bind((address, 0))
            client.settimeout(3)
            copy = vxcopy.Copy(address, nick=nick, password="secret", listen=LISTEN,
                               args=["--headless"], console=True, workdir=workdir,
                               server={"ADDR": server.getsockname()[0],
                                       "PORT": server.getsockname()[1]},
                               paths={"Q2PATH": game + "/", "Q2CMD": "fakequake"})
            copies.append(copy)
            copy.ready()
            copy.type("/c " + WINDOW)
            window.wait_for("(%s joined)" % nick)
            copy.poke("launch", "")
            records = capture_records()
            while not records[0][0]:
                records.pop(0)
            last = next(i for i, (c, d) in enumerate(records) if c and b"\x04disconnect\0" in d)
            for from_client, datagram in records[:last]:
                if from_client:
                    client.sendto(datagram, (address, CLIENT_FACING))
                    server.recvfrom(4096)
                else:
                    server.sendto(datagram, (address, SERVER_FACING))
                    client.recvfrom(4096)
            frame = struct.pack("<II", 0x7fff0000, 0) + gun_model(gun) + \
                player_frame(2000000, origin, health, armour, 10)
            server.sendto(frame, (address, SERVER_FACING))
            client.recvfrom(4096)
        time.sleep(2)
        subprocess.run(["import", "-display", display, "-window", "root", out], check=True)
        print(out)
    finally:
        for copy in copies:
            copy.stop()
        xvfb.terminate()
        shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    main()
