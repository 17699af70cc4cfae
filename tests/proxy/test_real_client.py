"""The real Yamagi Quake 2 client, started by Launch, playing through the program against a real
Yamagi Quake 2 dedicated server.

Needs the engine built from its public source (make server game client ref_soft WITH_CURL=no
WITH_OPENAL=no WITH_SDL3=no): the client VX_REAL_Q2_CLIENT (default /opt/realgame/yq2/quake2,
ref_soft.so beside it), the dedicated server VX_REAL_Q2_SERVER (default
/opt/realgame/yq2/q2ded, baseq2/game.so beside it) and a data folder VX_REAL_Q2_DATA (default
/opt/realgame/data) holding baseq2/maps/backup.bsp and the client's pictures (pics/colormap.pcx,
conchars.pcx, 16to8.dat), plus Xvfb and xdotool; without them the tests skip. Each test starts
its own server on 127.0.23.100, and Launch starts the client through a small script in the game
folder that runs it on a virtual display. The engine refuses to run as root, so as root the
server, the program and the game run as nobody. Keys reach the client through xdotool; both
engines keep their console logs (logfile 2), which the tests read. The same tests run again
with Q2PRO (VX_REAL_Q2PRO_CLIENT, default /opt/realgame/q2pro/q2pro, built with meson) when it
is there, steered by the proxy to protocol 34.
"""

import os
import re
import shlex
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import unittest
from unittest import mock

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "irc"))
# Loaded before any call made as the player, who cannot read this interpreter's own modules.
import ddeclient  # noqa: E402,F401
import vxcopy  # noqa: E402

ADDRESS = "127.0.23.1"
SERVER_IP = "127.0.23.100"
SERVER_PORT = 27910
BROWSER = "127.0.23.200"
NICK = "Ann"
OOB = b"\xff\xff\xff\xff"
CLIENT = os.environ.get("VX_REAL_Q2_CLIENT", "/opt/realgame/yq2/quake2")
Q2PRO = os.environ.get("VX_REAL_Q2PRO_CLIENT", "/opt/realgame/q2pro/q2pro")
SERVER = os.environ.get("VX_REAL_Q2_SERVER", "/opt/realgame/yq2/q2ded")
DATA = os.environ.get("VX_REAL_Q2_DATA", "/opt/realgame/data")
NOBODY = 65534
# Where logfile 2 puts the console log, under the engine's home folder.
CONSOLE_LOG = os.path.join(".local", "share", "YamagiQ2", "baseq2", "qconsole.log")
ENTERED = NICK + " entered the game"
# Console lines about game data that the stand-in data folder lacks, and the sound mixer's
# complaints about the silent audio driver: left out of failure reports.
NOISE = re.compile(r"Mod_LoadTexinfo|DMA_Update|\[UDP\]|Couldn't load (?!sound/vx/)")
# Keys bound in the game before it connects.
BINDS = {
    "F5": "p:loc add a;p:loc save",
    "F6": "s: team/go;s: team/go",
    "F7": "s: team/go",
    "F8": "say marker",
}


def missing():
    """Why the real game cannot run here, or None."""
    for path, what in ((CLIENT, "client"), (SERVER, "dedicated server")):
        if not os.access(path, os.X_OK):
            return "no Yamagi Quake 2 %s at %s (VX_REAL_Q2_%s)" % (
                what, path, what.split()[-1].upper())
    for name in ("maps/backup.bsp", "pics/colormap.pcx", "pics/conchars.pcx"):
        if not os.path.isfile(os.path.join(DATA, "baseq2", name)):
            return "the game data folder %s (VX_REAL_Q2_DATA) has no baseq2/%s" % (DATA, name)
    tools = ["Xvfb", "xdotool"] + (["setpriv"] if os.geteuid() == 0 else [])
    for tool in tools:
        if not shutil.which(tool):
            return "%s is not installed" % tool
    return None


def as_player(command):
    """The engines refuse to run as root."""
    if os.geteuid() != 0:
        return command
    return ["setpriv", "--reuid=%d" % NOBODY, "--regid=%d" % NOBODY, "--clear-groups"] + command


def player_folder(prefix):
    folder = tempfile.mkdtemp(prefix=prefix)
    os.chmod(folder, 0o755)
    return folder


def give_to_player(folder):
    if os.geteuid() != 0:
        return
    for root, dirs, files in os.walk(folder):
        for name in [root] + [os.path.join(root, f) for f in files]:
            os.chown(name, NOBODY, NOBODY, follow_symlinks=False)


def player_home(folder):
    home = os.path.join(folder, "home")
    os.makedirs(os.path.join(home, ".local", "share"))
    give_to_player(home)
    return home


def read_text(path):
    try:
        with open(path, "rb") as f:
            return f.read().decode("latin-1")
    except (FileNotFoundError, ProcessLookupError):
        return ""


def wait_until(predicate, timeout):
    deadline = time.monotonic() + timeout
    while True:
        result = predicate()
        if result or time.monotonic() > deadline:
            return result
        time.sleep(0.1)


def status_answers(address):
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        s.settimeout(0.3)
        try:
            s.sendto(OOB + b"status\n", address)
            return s.recvfrom(4096)[0].startswith(OOB + b"print")
        except OSError:
            return False


class GameServer:
    """A dedicated server on the map backup, with a console log of its own."""

    def __init__(self):
        self.folder = player_folder("vxq2srv-")
        home = player_home(self.folder)
        self.log = os.path.join(home, CONSOLE_LOG)
        env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": home}
        # Without cl_maxfps it runs at about one frame a second.
        self.proc = subprocess.Popen(
            as_player([SERVER, "-datadir", DATA, "+set", "ip", SERVER_IP,
                       "+set", "port", str(SERVER_PORT), "+set", "deathmatch", "1",
                       "+set", "sv_optimize_mp_loadtime", "6", "+set", "logfile", "2",
                       "+set", "cl_maxfps", "100", "+set", "developer", "1", "+map", "backup"]),
            cwd=home, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL)
        if not wait_until(lambda: status_answers((SERVER_IP, SERVER_PORT)), 15):
            self.stop()
            raise AssertionError("the dedicated server never answered; its log:\n" +
                                 self.text()[-2000:])

    def text(self):
        return read_text(self.log)

    def stop(self):
        if self.proc.poll() is None:
            self.proc.kill()
        self.proc.wait()
        shutil.rmtree(self.folder, ignore_errors=True)


class Display:
    """A virtual X display for the client's window."""

    def __init__(self):
        read, write = os.pipe()
        self.proc = subprocess.Popen(["Xvfb", "-displayfd", str(write), "-screen", "0",
                                      "640x480x24", "-nolisten", "tcp"], pass_fds=(write,),
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write)
        with os.fdopen(read) as f:
            number = f.readline().strip()
        if not number:
            self.proc.kill()
            self.proc.wait()
            raise AssertionError("Xvfb gave no display")
        self.name = ":" + number

    def stop(self):
        self.proc.terminate()
        self.proc.wait()


MISSING = missing()


@unittest.skipIf(MISSING, MISSING)
class RealClient(unittest.TestCase):
    client = CLIENT
    window_name = "Yamagi Quake II"

    def client_command(self, home, sound):
        # developer 1 logs every stufftext the game runs; without sound it has no play command
        # at all.
        return [CLIENT, "-datadir", self.game, "+set", "vid_renderer", "soft",
                "+set", "s_initsound", "1" if sound else "0", "+set", "logfile", "2",
                "+set", "port", "0", "+set", "busywait", "0", "+set", "r_mode", "0",
                "+set", "vid_maxfps", "30", "+set", "allow_download", "0",
                "+set", "developer", "1"]

    def client_log_path(self, home):
        return os.path.join(home, CONSOLE_LOG)

    @classmethod
    def setUpClass(cls):
        cls.display = Display()

    @classmethod
    def tearDownClass(cls):
        cls.display.stop()

    def setUp(self):
        self.server = GameServer()
        self.addCleanup(self.server.stop)
        self.game_pids = set()
        self.workdir = player_folder("vxcopy-")
        self.addCleanup(shutil.rmtree, self.workdir, True)
        self.game = player_folder("vxq2-")
        self.addCleanup(shutil.rmtree, self.game, True)
        self.runtime_dir = tempfile.mkdtemp(prefix="vxrun-")
        self.addCleanup(shutil.rmtree, self.runtime_dir, True)
        self.copy = None

    def start(self, sound=False):
        """Starts the program with a game folder whose Q2 cmd runs the real client."""
        baseq2 = os.path.join(self.game, "baseq2")
        os.mkdir(baseq2)
        for name in ("maps", "pics"):
            os.symlink(os.path.join(DATA, "baseq2", name), os.path.join(baseq2, name))
        # Yamagi Quake 2 keeps the links that the launch configuration makes but never opens a
        # file through them: its player links the program's sounds into the game folder, which
        # every engine reads.
        os.mkdir(os.path.join(baseq2, "sound"))
        os.symlink(os.path.join(self.workdir, "sound"), os.path.join(baseq2, "sound", "vx"))
        with open(os.path.join(baseq2, "vxkeys.cfg"), "w") as f:
            f.writelines('bind %s "%s"\n' % binding for binding in BINDS.items())
        home = player_home(self.game)
        self.client_log = self.client_log_path(home)
        self.pid_file = os.path.join(self.game, "game.pid")
        # The program starts this with "+exec vx.cfg", which connects through the proxy. The
        # shell's pid passes through exec to the game.
        client = ["env", "-i", "PATH=" + os.environ.get("PATH", "/usr/bin:/bin"), "HOME=" + home,
                  "DISPLAY=" + self.display.name, "SDL_AUDIODRIVER=dummy"]
        client += self.client_command(home, sound) + ["+exec", "vxkeys.cfg"]
        self.write_script("realquake2", "echo $$ > %s\nexec %s \"$@\" >%s 2>&1"
                          % (shlex.quote(self.pid_file), " ".join(shlex.quote(a) for a in client),
                             shlex.quote(os.path.join(self.game, "game.out"))))
        # The program and the game run as one user, as a player's do: the program relays only
        # datagrams from its own user's sockets.
        program = os.path.abspath(vxcopy.BINARY)
        if os.geteuid() == 0:
            settings = ["HOME=" + home] + self.player_sanitizer_logs()
            program = self.write_script("vexbridge", "exec env %s \"$@\"" % " ".join(
                shlex.quote(a) for a in settings + as_player([program])))
        vxcopy.write_ini(os.path.join(self.workdir, "vx.ini"),
                         user={"NICK": NICK, "PASS": "secret", "LISTEN": 27910},
                         server={"ADDR": SERVER_IP, "PORT": SERVER_PORT},
                         paths={"Q2PATH": self.game + "/", "Q2CMD": "realquake2"})
        shutil.copytree(os.path.join(vxcopy.SOURCE_DIR, "sound"),
                        os.path.join(self.workdir, "sound"))
        for folder in (self.workdir, self.game, self.runtime_dir):
            give_to_player(folder)
        with mock.patch.object(vxcopy, "BINARY", program):
            self.copy = vxcopy.Copy(ADDRESS, nick=NICK, workdir=self.workdir,
                                    runtime_dir=self.runtime_dir, args=("--folder", self.workdir))
        self.addCleanup(self.copy.stop)
        self.addCleanup(self.kill_games)
        self.as_the_player(self.copy.ready)

    def player_sanitizer_logs(self):
        """Sanitizer reports of a program that runs as the player go to a folder of its own and
        are copied where the test run looks for them once it has ended."""
        reports = os.path.join(self.game, "reports")
        os.mkdir(reports)
        settings = []
        for name in ("ASAN_OPTIONS", "UBSAN_OPTIONS"):
            options = os.environ.get(name, "").split(":")
            paths = [o for o in options if o.startswith("log_path=")]
            if not paths:
                continue
            wanted = paths[-1][len("log_path="):]
            own = os.path.join(reports, os.path.basename(wanted))
            settings.append(name + "=" + ":".join(
                o if not o.startswith("log_path=") else "log_path=" + own for o in options))

            def copy_back(own=own, wanted=wanted):
                for found in os.listdir(reports):
                    if found.startswith(os.path.basename(own)):
                        shutil.copy(os.path.join(reports, found),
                                    os.path.join(os.path.dirname(wanted), found))
            self.addCleanup(copy_back)
        return settings

    def as_the_player(self, action):
        """The program's local service deals with its own user only."""
        if os.geteuid() != 0:
            return action()
        os.setegid(NOBODY)
        os.seteuid(NOBODY)
        try:
            return action()
        finally:
            os.seteuid(0)
            os.setegid(0)

    def write_script(self, name, body):
        script = os.path.join(self.game, name)
        with open(script, "w") as f:
            f.write("#!/bin/sh\n" + body + "\n")
        os.chmod(script, 0o755)
        return script

    def launch(self):
        if os.path.exists(self.pid_file):
            os.remove(self.pid_file)
        self.assertEqual(self.as_the_player(lambda: self.copy.poke("launch", "")), 0x8000)
        pid = wait_until(lambda: read_text(self.pid_file).strip(), 10)
        self.assertTrue(pid, "Launch never started the game script")
        self.game_pids.add(int(pid))
        return int(pid)

    def game_runs(self, pid):
        return self.client in read_text("/proc/%d/cmdline" % pid)

    def kill_games(self):
        for pid in self.game_pids:
            if self.game_runs(pid):
                try:
                    os.kill(pid, signal.SIGKILL)
                except ProcessLookupError:
                    pass
        for pid in self.game_pids:
            wait_until(lambda: not self.game_runs(pid), 5)

    def client_text(self):
        return read_text(self.client_log)

    def logs(self):
        console = "\n".join(line for line in self.client_text().splitlines()
                            if not NOISE.search(line))
        return ("\n--- game console (tail) ---\n" + console[-3000:] +
                "\n--- server console (tail) ---\n" + self.server.text()[-1500:] +
                "\n--- chat log ---\n" + "\n".join(self.copy.drain(0.1)))

    def enter(self, times=1, timeout=30):
        """Waits until the server has seen the player enter the game so many times."""
        entered = wait_until(lambda: self.server.text().count(ENTERED) >= times, timeout)
        self.assertTrue(entered, "the game never entered the server" + self.logs())

    def in_play(self):
        """Waits until the game has run the launch banner's sound command, which the program
        injects only once the game moves in a running level."""
        banner = wait_until(lambda: "play vx/app/vxlaunch.wav" in self.client_text(), 20)
        self.assertTrue(banner, "the launch banner never reached the game" + self.logs())

    def window(self):
        env = dict(os.environ, DISPLAY=self.display.name)
        found = subprocess.run(["xdotool", "search", "--sync", "--name", self.window_name], env=env,
                               capture_output=True, text=True, timeout=15)
        self.assertTrue(found.stdout.split(), "the game never showed its window" + self.logs())
        window = found.stdout.split()[-1]
        subprocess.run(["xdotool", "windowfocus", "--sync", window], env=env, check=True,
                       timeout=10)
        return env

    def press(self, key):
        subprocess.run(["xdotool", "key", key], env=self.window(), check=True, timeout=10)

    def type_in_console(self, line):
        env = self.window()
        subprocess.run(["xdotool", "key", "grave"], env=env, check=True, timeout=10)
        time.sleep(0.3)
        subprocess.run(["xdotool", "type", "--delay", "30", line], env=env, check=True, timeout=30)
        subprocess.run(["xdotool", "key", "Return"], env=env, check=True, timeout=10)

    def test_one_bound_line_adds_and_saves_a_location(self):
        self.start()
        self.launch()
        self.enter()
        self.in_play()
        self.press("F5")
        # The program keeps locations in its working folder and reads the game folder's too.
        files = [os.path.join(self.workdir, "locs", "backup.loc"),
                 os.path.join(self.game, "baseq2", "locs", "backup.loc")]
        saved = re.compile(r"^-?\d+ -?\d+ -?\d+ a$", re.M)
        found = wait_until(lambda: any(saved.search(read_text(f)) for f in files), 10)
        self.assertTrue(found, "no location a saved in %s" % files + self.logs())

    def test_two_cues_in_one_line_both_play(self):
        self.start(sound=True)
        self.launch()
        self.enter()
        self.in_play()
        before = len(self.client_text())
        self.press("F6")
        # A stufftext whose command runs into the next one's makes the game look for a sound
        # named "...go.wavplay"; developer 1 reports such a sound as one it couldn't load.
        played = re.compile(r"\bplay vx/team/go\.wav\b")
        wait_until(lambda: len(played.findall(self.client_text()[before:])) >= 2, 10)
        time.sleep(1)
        after = self.client_text()[before:]
        self.assertEqual(len(played.findall(after)), 2,
                         [line for line in after.splitlines() if "vx/" in line])
        self.assertNotIn("Couldn't load sound/vx/", after)
        self.assertNotIn("Unknown command", after)

    def test_cues_stay_off_the_server_when_the_game_has_no_sound(self):
        # Without sound Yamagi Quake 2 does not know play and passes it to the server, which
        # shows it to everybody as the player's chat.
        self.start(sound=False)
        self.launch()
        self.enter()
        self.in_play()
        self.press("F7")
        cue = wait_until(lambda: "play vx/team/go.wav" in self.client_text(), 10)
        self.assertTrue(cue, "the cue never reached the game" + self.logs())
        # The game's commands reach the server in order: once this chat is there, so is any
        # earlier play command.
        self.press("F8")
        marker = wait_until(lambda: NICK + ": marker" in self.server.text(), 10)
        self.assertTrue(marker, "the game's chat never reached the server" + self.logs())
        server = self.server.text()
        self.assertNotIn("play vx/", server, server[-2000:])

    def test_disconnect_typed_in_the_console_is_announced(self):
        self.start()
        self.launch()
        self.enter()
        self.copy.wait_for("(%s has launched)" % NICK)
        self.in_play()
        self.type_in_console("disconnect")
        disconnected = wait_until(lambda: NICK + " disconnected" in self.server.text(), 10)
        self.assertTrue(disconnected, "the server never saw the disconnect" + self.logs())
        self.copy.wait_for("(%s has returned)" % NICK, timeout=5)

    def test_a_killed_game_launched_again_is_back_within_15_seconds(self):
        self.start()
        first = self.launch()
        self.enter()
        self.in_play()
        os.kill(first, signal.SIGKILL)
        self.assertTrue(wait_until(lambda: not self.game_runs(first), 5))
        started = time.monotonic()
        second = self.launch()
        self.assertNotEqual(first, second)
        back = wait_until(lambda: self.server.text().count(ENTERED) >= 2, 15)
        self.assertTrue(back, "not back in the game %.1f s after the second launch"
                        % (time.monotonic() - started) + self.logs())

    def test_a_browser_asking_every_5_ms_does_not_keep_the_game_out(self):
        self.start()
        stop = threading.Event()
        answers = []
        # A program of the player's: the relay answers no other user's.
        sock = self.as_the_player(lambda: socket.socket(socket.AF_INET, socket.SOCK_DGRAM))

        def browse():
            with sock as browser:
                browser.bind((BROWSER, 0))
                browser.setblocking(False)
                # Paced by the clock, so that a late wake-up is made up at once.
                due = time.monotonic()
                while not stop.wait(max(0.0, due - time.monotonic())):
                    browser.sendto(OOB + b"status\n", (ADDRESS, 27909))
                    due += 0.005
                    try:
                        while True:
                            answers.append(browser.recv(4096))
                    except BlockingIOError:
                        pass

        browser = threading.Thread(target=browse, daemon=True)
        browser.start()
        self.addCleanup(browser.join)
        self.addCleanup(stop.set)
        self.launch()
        self.enter(timeout=30)
        stop.set()
        browser.join()
        # The questions did go through the proxy to the server all along, and the browser got
        # answers to them only: none of the game's own (challenge, client_connect), which a
        # game that got in after a few tries may well have lost.
        self.assertTrue(any(a.startswith(OOB + b"print\n") for a in answers), answers[:5])
        self.assertEqual([a for a in answers if not a.startswith(OOB + b"print\n")], [])


@unittest.skipUnless(os.access(Q2PRO, os.X_OK),
                     "no Q2PRO client at %s (VX_REAL_Q2PRO_CLIENT)" % Q2PRO)
class RealQ2proClient(RealClient):
    """The same with Q2PRO, which asks for its own protocols first and writes "disconnect" with
    its terminating zero."""

    client = Q2PRO
    window_name = "Q2PRO"

    def client_command(self, home, sound):
        # It logs the stufftext commands it runs one by one, so a command run into the next
        # shows as one.
        return [Q2PRO, "+set", "basedir", self.game, "+set", "homedir", home,
                "+set", "logfile", "1", "+set", "logfile_flush", "1",
                "+set", "s_enable", "1" if sound else "0", "+set", "r_maxfps", "30",
                "+set", "allow_download", "0", "+set", "developer", "1"]

    def client_log_path(self, home):
        return os.path.join(home, "baseq2", "logs", "console.log")


if __name__ == "__main__":
    unittest.main(verbosity=2)
