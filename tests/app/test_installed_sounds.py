"""A working folder given with --folder that has settings but no sounds, on a copy run from the
build tree: it is filled from the sounds installed in the system's data folders, so the game's
vx.cfg links a folder that holds them and s: team/go in the game plays the cue instead of
answering that it couldn't be found."""

import os
import shutil
import sys
import tempfile
import unittest
from unittest import mock

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "support"))
sys.path.insert(0, os.path.join(HERE, "..", "proxy"))
import test_team_reports as reports  # noqa: E402
import vxcopy  # noqa: E402

SVC_STUFFTEXT = 11


class InstalledSounds(reports.ReportsHarness):
    address, server_address, teammate_address = "127.0.18.1", "127.0.18.100", "127.0.18.200"

    def setUp(self):
        super().setUp()
        system = tempfile.mkdtemp(prefix="vxsystem-")
        self.addCleanup(shutil.rmtree, system, True)
        shutil.copytree(os.path.join(vxcopy.SOURCE_DIR, "sound"),
                        os.path.join(system, "share", "vexbridge", "sound"))
        environment = mock.patch.dict(os.environ, {
            "XDG_DATA_DIRS": os.path.join(system, "nothing") + ":" + os.path.join(system, "share")})
        environment.start()
        self.addCleanup(environment.stop)
        self.profile = os.path.join(self.workdir, "profile")
        os.makedirs(self.profile)
        vxcopy.write_ini(os.path.join(self.profile, "vx.ini"),
                         user={"NICK": "Ann", "PASS": "secret", "LISTEN": reports.LISTEN},
                         server={"ADDR": self.server_address,
                                 "PORT": self.server.getsockname()[1]},
                         paths={"Q2PATH": self.game + "/", "Q2CMD": "fakequake"})

    def start_copy(self):
        # The copy's own folder gets the source's sounds; the profile is the one it works in.
        self.copy = vxcopy.Copy(self.address, nick="Ann", password="secret",
                                listen=reports.LISTEN, workdir=self.workdir,
                                args=["--folder", self.profile]).ready()

    def test_cue_plays_from_a_folder_filled_with_the_installed_sounds(self):
        self.start_copy()
        self.play_recorded_session()
        with open(os.path.join(self.game, "baseq2", "vx.cfg"), "rb") as f:
            link = f.read().split(b"\n")[1]
        self.assertEqual(link, b'link sound/vx "%s/sound"' % self.profile.encode())
        self.assertTrue(os.path.isfile(os.path.join(self.profile, "sound", "team", "go.wav")))

        here = (0, 0, 0)
        for _ in range(7):
            self.serve_frame(here)
        self.type_in_game(b'say "s: team/go"')
        commands = b""
        for _ in range(8):
            commands += self.serve_frame(here)
        self.assertIn(bytes([SVC_STUFFTEXT]) + b"play vx/team/go.wav\n\0", commands)
        self.assertNotIn(b"couldn't be found", commands)


if __name__ == "__main__":
    unittest.main()
