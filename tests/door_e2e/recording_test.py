"""Recordings of visits (BRL_RECORD): the real door records what its caller's
line is sent, and asciinema, the real player, gives back the caller's screen;
the file is the visit's alone, bounded, made of whole lines whatever ends the
visit, and a recording that cannot be made changes nothing for the caller."""

import json
import os
import pty
import re
import shutil
import signal
import stat
import subprocess
import time
import unittest

import pyte

from caller_colours_test import pyte_cells
from door_harness import (Bbs, SocketCaller, BRLTOOL, PATIENCE, run_headless, shell_quote,
                          wait_for)

PROMPT = b"Space to Resume"
# The charset question and its wipe, which the line sends and the door does not.
PROBE = b"\r\xc3\xa9\x1b[6n" + b"\r      \r"
# The caller's name in the drop file, in the PC's set: Zoë "Q" Ünal.
CALLER = b'Zo\x89 "Q" \x9anal'


def asciinema_cat(path):
    """What `asciinema cat` prints for a recording. It wants a terminal of its
    own (it opens /dev/tty), so it runs on a pty."""
    pid, master = pty.fork()
    if pid == 0:
        os.execvp("asciinema", ["asciinema", "cat", path])
    out = bytearray()
    while True:
        try:
            data = os.read(master, 65536)
        except OSError:
            break
        if not data:
            break
        out += data
    os.close(master)
    _, status = os.waitpid(pid, 0)
    if os.waitstatus_to_exitcode(status) != 0:
        raise AssertionError("asciinema cat %s failed: %r" % (path, bytes(out[-300:])))
    return bytes(out)


def read_cast(path):
    """The header and the events of a recording; every line must be JSON."""
    with open(path, "rb") as f:
        raw = f.read()
    assert raw.endswith(b"\n"), raw[-100:]
    lines = raw.decode("utf-8").split("\n")[:-1]
    return json.loads(lines[0]), [json.loads(line) for line in lines[1:]]


def cells(text):
    screen = pyte.Screen(80, 25)
    pyte.Stream(screen).feed(text)
    return pyte_cells(screen)


def confinement(pid):
    with open("/proc/%d/status" % pid) as f:
        fields = dict(line.split(":", 1) for line in f if ":" in line)
    return int(fields["NoNewPrivs"]), int(fields["Seccomp"])


def open_files(pid):
    out = []
    for fd in os.listdir("/proc/%d/fd" % pid):
        try:
            out.append(os.readlink("/proc/%d/fd/%s" % (pid, fd)))
        except OSError:
            pass
    return out


class Recording(unittest.TestCase):
    def setUp(self):
        self.bbs = Bbs(local=False)
        self.addCleanup(self.bbs.remove)
        self.bbs.patch_drop(0, bytes([len(CALLER)]) + CALLER)
        self.dir = os.path.join(self.bbs.dir, "recordings")
        os.mkdir(self.dir, 0o700)
        self.log = os.path.join(self.bbs.dir, "brl.log")

    def door(self, options="", telnet=False, directory=None, prefix=(), **env):
        env = dict(BRL_RECORD=directory or self.dir, BRL_LOG=self.log, **env)
        caller = SocketCaller(self.bbs, telnet=telnet, options=options, extra_env=env,
                              prefix=prefix)
        self.addCleanup(caller.close)
        return caller

    def events_logged(self, name):
        if not os.path.exists(self.log):
            return []
        with open(self.log, encoding="utf-8", errors="replace") as f:
            return [line.split(": ", 1)[1].rstrip("\n") for line in f
                    if line.split(": ", 1)[1].startswith(name + " ")]

    def the_recording(self):
        files = os.listdir(self.dir)
        self.assertEqual(len(files), 1, files)
        return os.path.join(os.path.realpath(self.dir), files[0])

    def add_to_logo(self, kilobytes):
        line = b"@X1ECoded @X02logo @X4Fline \xc9\xcd\xbb with a little text in it\r\n"
        with open(os.path.join(self.bbs.dir, "LOGO.ANS"), "ab") as f:
            f.write(line * (kilobytes * 1000 // len(line) + 1))

    def test_asciinema_gives_back_the_callers_screen_from_the_doors_bytes_alone(self):
        cases = [
            ("telnet, UTF-8", True, ",utf8", "utf-8"),
            ("a raw socket, the PC set", False, "", "cp437"),
            ("telnet, the terminal asked and answering UTF-8", True, ",charset=auto", "utf-8"),
        ]
        for name, telnet, options, charset in cases:
            with self.subTest(name):
                for leftover in os.listdir(self.dir):
                    os.remove(os.path.join(self.dir, leftover))
                caller = self.door(options, telnet)
                if options == ",charset=auto":
                    self.assertTrue(caller.wait_received(b"\x1b[6n"), caller.received())
                    caller.send(b"\x1b[1;2R")
                self.assertTrue(caller.wait_received(PROMPT), caller.received()[-300:])
                pid = caller.proc.pid
                path = self.the_recording()
                # Recording while confined: the door holds its file, no more.
                self.assertEqual(confinement(pid), (1, 2))
                self.assertIn(path, open_files(pid))
                who = subprocess.run([BRLTOOL, "who", "--json"], env=self.bbs.env,
                                     capture_output=True, check=True, timeout=PATIENCE)
                door = json.loads(who.stdout)["doors"][0]
                self.assertEqual((door["pid"], door["recorded"]), (pid, True))
                who = subprocess.run([BRLTOOL, "who"], env=self.bbs.env, capture_output=True,
                                     check=True, timeout=PATIENCE)
                self.assertTrue(who.stdout.decode().rstrip("\n").endswith("no; recorded"),
                                who.stdout)
                time.sleep(0.2)  # the pause's own bytes
                caller.send(b" ")
                self.assertEqual(caller.exit_status(), 0)

                got = caller.received()
                if options == ",charset=auto":
                    # Telnet sends each of its CRs that no LF follows as CR NUL.
                    probe = PROBE.replace(b"\r", b"\r\x00")
                    self.assertTrue(got.startswith(probe), got[:40])
                    got = got[len(probe):]
                shown = got.decode(charset)
                played = asciinema_cat(path).decode("utf-8")
                # Exactly the door's bytes, and so the same screen, character
                # and colour.
                self.assertEqual(played, shown)
                self.assertEqual(cells(played), cells(got.decode(charset)))

                header, events = read_cast(path)
                self.assertEqual((header["version"], header["width"], header["height"]),
                                 (2, 80, 25))
                self.assertEqual(header["title"], 'node 1: Zoë "Q" Ünal')
                self.assertEqual(header["env"], {"TERM": "ansi"})
                self.assertLess(abs(header["timestamp"] - time.time()), 60)
                self.assertEqual({kind for _, kind, _ in events}, {"o"}, "no keys by default")
                times = [t for t, _, _ in events]
                self.assertEqual(times, sorted(times))
                self.assertGreaterEqual(times[0], 0)
                self.assertRegex(os.path.basename(path),
                                 r"^node1-20\d{6}-\d{6}-%d\.cast$" % pid)
                self.assertEqual(stat.S_IMODE(os.stat(path).st_mode), 0o600)
                end = self.events_logged("visit-end")[-1]
                self.assertTrue(end.endswith(" recording=" + path), end)

    def test_the_callers_keys_only_when_asked(self):
        caller = self.door(BRL_RECORD_INPUT="on")
        self.assertTrue(caller.wait_received(PROMPT))
        caller.send(b"q")
        time.sleep(0.3)
        caller.send(b" ")
        self.assertEqual(caller.exit_status(), 0)
        _, events = read_cast(self.the_recording())
        self.assertEqual([text for _, kind, text in events if kind == "i"], ["q", " "])
        times = [t for t, _, _ in events]
        self.assertEqual(times, sorted(times))

    def test_a_recording_at_its_limit_ends_with_a_whole_line_and_the_visit_goes_on(self):
        self.add_to_logo(20)
        caller = self.door(BRL_RECORD_MAX="4096")
        self.assertTrue(caller.wait_received(PROMPT))
        caller.send(b" ")
        self.assertEqual(caller.exit_status(), 0)
        path = self.the_recording()
        self.assertLessEqual(os.path.getsize(path), 4096)
        _, events = read_cast(path)
        self.assertEqual(events[-1][1], "m", events[-1])
        played = asciinema_cat(path).decode("utf-8")
        self.assertGreater(len(played), 2000)
        self.assertTrue(caller.received().decode("cp437").startswith(played))
        self.assertEqual(self.events_logged("recording-full"),
                         ["recording-full path=%s limit=4096" % path])
        self.assertTrue(self.events_logged("visit-end")[-1].endswith(" recording=" + path))

    def test_bad_settings_are_refused_in_one_line_each(self):
        r = run_headless(self.bbs, ["1"], {"BRL_RECORD": self.dir, "BRL_RECORD_MAX": "lots",
                                           "BRL_RECORD_INPUT": "yes"})
        err = r.stderr.decode()
        self.assertIn("BRL_RECORD_MAX=lots is refused: accepted are a number of bytes from 4096 "
                      "to 1073741824, with K, M or G for 1024, 1024^2 or 1024^3; using 1048576\n",
                      err)
        self.assertIn("BRL_RECORD_INPUT=yes is refused: accepted are on, or off (the default); "
                      "using off\n", err)

    def test_a_recording_that_cannot_be_made_changes_nothing_for_the_caller(self):
        not_a_directory = os.path.join(self.bbs.dir, "LOGO.ANS")
        missing = os.path.join(self.bbs.dir, "no-such-directory")
        cases = [(missing, "No such file or directory"), (not_a_directory, "Not a directory")]
        for directory, reason in cases:
            with self.subTest(reason):
                before = len(self.events_logged("recording-failed"))
                caller = self.door(",utf8", directory=directory)
                self.assertTrue(caller.wait_received(PROMPT))
                caller.send(b" ")
                self.assertEqual(caller.exit_status(), 0)
                self.assertNotIn(b"recording", caller.received())
                failed = self.events_logged("recording-failed")[before:]
                self.assertEqual(len(failed), 1, failed)
                self.assertRegex(failed[0], r'^recording-failed path=%s/node1-\S+\.cast '
                                 r'reason="%s"$' % (re.escape(directory), reason))
                self.assertNotIn("recording=", self.events_logged("visit-end")[-1])

    @unittest.skipUnless(os.geteuid() == 0 and shutil.which("unshare"),
                         "needs root to mount a small file system")
    def test_a_full_disk_ends_the_recording_with_whole_lines_and_the_visit_goes_on(self):
        # The recordings' directory is a file system of one page: the header
        # fits, the logo does not.
        mount = ("mount -t tmpfs -o size=4k brl-recordings %s && exec \"$@\""
                 % shell_quote(self.dir))
        self.add_to_logo(10)
        caller = self.door(",utf8", prefix=["unshare", "-m", "sh", "-c", mount, "sh"])
        self.assertTrue(caller.wait_received(PROMPT), caller.received()[-300:])
        pid = caller.proc.pid
        # The file is seen where the door sees it, in its own mounts.
        inside = "/proc/%d/root%s" % (pid, self.dir)
        names = os.listdir(inside)
        self.assertEqual(len(names), 1)
        header, events = read_cast(os.path.join(inside, names[0]))
        self.assertEqual(header["version"], 2)
        caller.send(b" ")
        self.assertEqual(caller.exit_status(), 0)
        failed = self.events_logged("recording-failed")
        self.assertEqual(failed, ['recording-failed path=%s/%s reason="No space left on device"'
                                  % (self.dir, names[0])])

    def test_every_ending_leaves_whole_lines(self):
        # A logo far larger than what a caller who stops reading takes: each
        # ending comes while the door still has output to send.
        self.add_to_logo(2000)

        def hang_up(caller):
            caller.hang_up()

        def stop(caller):
            os.kill(caller.proc.pid, signal.SIGTERM)

        def run_out_of_time(caller):
            pass  # the allowance of 3 seconds ends the visit

        # On a UTF-8 line the layer keeps each byte; on a raw one the line
        # shows it what it writes.
        cases = [("the caller hangs up", hang_up, "carrier-lost", 1800, ",utf8"),
                 ("SIGTERM", stop, "stopped", 1800, ""),
                 ("the time allowance runs out", run_out_of_time, "time-up", 3, "")]
        for name, end, ending, allowance, options in cases:
            with self.subTest(name):
                for leftover in os.listdir(self.dir):
                    os.remove(os.path.join(self.dir, leftover))
                self.bbs.set_time_allowance(allowance)
                caller = self.door(options, BRL_RECORD_MAX="64M")
                self.assertTrue(caller.wait_received(b"Coded"))
                path = self.the_recording()
                # The caller reads no more; the door waits with output to send.
                self.assertTrue(wait_for(lambda: os.path.getsize(path) > 100000))
                end(caller)
                self.assertEqual(caller.exit_status(), 0)
                _, events = read_cast(path)
                self.assertTrue(events)
                self.assertEqual({kind for _, kind, _ in events}, {"o"})
                visit_end = self.events_logged("visit-end")[-1]
                self.assertIn(" ending=%s " % ending, visit_end)
                self.assertTrue(visit_end.endswith(" recording=" + path), visit_end)


if __name__ == "__main__":
    unittest.main()
