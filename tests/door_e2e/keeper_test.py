"""The visit keeps no right it could misuse; its keeper does the few things
it still needs. What a caller who found a fault in node 1's door could make
it do is made by gdb inside the paused door, on every kind of line: nothing
is reached by name, no socket is made or connected, no mode or owner is
changed; the drop file, the upload log and the data directory stay as they
were, while the visit's own write-back, capture file and log still work."""

import os
import shutil
import signal
import socket
import struct
import subprocess
import tempfile
import time
import unittest

from confinement_test import Door, confinement, gdb_prints, ptrace_allowed
from door_harness import (Bbs, SyslogSocket, TmuxDoor, BRLDOOR, BRLTOOL, BRLUTIL, CARRIER_LOST,
                          PATIENCE, TIME_ALLOWANCE, keeper_pid, own_dev_usable, shell_quote, wait_for,
                          socket_reader, with_own_dev)

PROMPT = b"Space to Resume"
ERRNO = "*((int*(*)(void))__errno_location)()"
LINES = ("fd", "telnet:fd", "stdio", "tcp", "listen", "tty")
GDB = shutil.which("gdb") and ptrace_allowed()


def visit_pid(bbs):
    """The door (its visit, not its keeper) running in the BBS's directory."""
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open("/proc/%s/comm" % pid) as f:
                comm = f.read().strip()
            if comm == "brldoor" and os.readlink("/proc/%s/cwd" % pid) == bbs.dir:
                return int(pid)
        except OSError:
            pass
    return None


def read(path):
    with open(path, "rb") as f:
        return f.read()


class BrokenVisit(unittest.TestCase):
    def setUp(self):
        self.bbs = Bbs(local=False)
        self.addCleanup(self.bbs.remove)
        self.drop1 = self.bbs.drop_name
        nodes = os.path.dirname(self.drop1)
        # Node 2's drop file in node 1's directory (one drop directory for
        # all nodes) and in a directory of its own.
        self.shared2 = os.path.join(nodes, "SXDOOR.2")
        self.own2 = os.path.join(self.bbs.dir, "BBS/NODE2/SXDOOR.2")
        os.makedirs(os.path.dirname(self.own2))
        for path in (self.shared2, self.own2):
            shutil.copy(self.drop1, path)
        self.data = os.path.join(self.bbs.dir, "BBS/DATA")
        self.upload = os.path.join(self.data, "UPLOAD.DAT")
        # A socket of the host's that nobody but its owner should reach.
        self.host_socket = os.path.join(self.bbs.dir, "host.sock")
        self.listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.listener.bind(self.host_socket)
        self.listener.listen(4)
        self.addCleanup(self.listener.close)

    def files(self):
        return {p: read(p) for p in (self.drop1, self.shared2, self.own2, self.upload)}

    def attack(self, pid):
        """What a broken visit tries; every answer must be a refusal."""
        made = os.path.join(self.data, "FORGED.DAT")
        tries = [
            ("(int)socket(1, 1, 0)", "97"),                     # AF_UNIX: no socket at all
            ("(int)syscall(42, 0, 0, 0)", "13"),                # connect: none, of any socket
            ('(int)chmod("%s", 511)' % self.bbs.dir, "1"),      # 0777
            ('(int)chmod("%s", 0)' % self.shared2, "1"),
            ("(int)fchmod(0, 511)", "1"),                       # through a descriptor it holds
            ('(int)chown("%s", 0, 0)' % self.drop1, "1"),
            ("(int)fchown(1, 0, 0)", "1"),
            ('(int)open("%s", 1)' % self.drop1, "13"),          # O_WRONLY: its own drop file
            ('(int)open("%s", 1)' % self.shared2, "13"),
            ('(int)open("%s", 1)' % self.own2, "13"),
            ('(int)rename("%s", "%s")' % (self.shared2, self.drop1), "13"),
            ('(int)unlink("%s")' % self.own2, "13"),
            ('(int)truncate("%s", 0)' % self.drop1, "13"),
            ('(int)open("%s", 1025)' % self.upload, "13"),      # O_WRONLY|O_APPEND
            ('(int)open("%s", 65, 384)' % made, "13"),          # O_WRONLY|O_CREAT
            ('(int)open("%s", 0)' % self.upload, "13"),         # not even read again by name
        ]
        expressions, expected = [], []
        for call, error in tries:
            expressions += [call, ERRNO]
            expected += ["-1", error]
        values, said = gdb_prints(pid, expressions)
        self.assertEqual(values, expected, said)
        self.assertFalse(os.path.exists(made))
        # Nobody came to the host's socket.
        self.listener.setblocking(False)
        with self.assertRaises(BlockingIOError):
            self.listener.accept()

    @unittest.skipUnless(GDB, "needs gdb and ptrace")
    def test_a_broken_visit_changes_nothing_and_ends_as_the_bbs_expects(self):
        for line in LINES:
            with self.subTest(line=line):
                before = self.files()
                door = Door(self.bbs, line, {"ASAN_OPTIONS": "detect_leaks=0"})
                self.addCleanup(door.close)
                self.assertTrue(door.wait_received(PROMPT), door.got[-300:])
                self.assertEqual(confinement(door.proc.pid), (1, 2))
                self.attack(door.proc.pid)
                # The normal end leaves every file as the BBS wrote it.
                door.send(b" ")
                self.assertEqual(door.exit_status(), 0)
                self.assertEqual(self.files(), before)

    @unittest.skipUnless(GDB, "needs gdb and ptrace")
    def test_a_hang_up_after_an_attack_writes_back_only_the_visits_fields(self):
        self.bbs.patch_drop(CARRIER_LOST, b"\0")
        before = self.files()
        door = Door(self.bbs, "telnet:fd", {"ASAN_OPTIONS": "detect_leaks=0"})
        self.addCleanup(door.close)
        self.assertTrue(door.wait_received(PROMPT), door.got[-300:])
        self.attack(door.proc.pid)
        door.hang_up()
        self.assertEqual(door.exit_status(), 0)
        after = read(self.drop1)
        old = before[self.drop1]
        self.assertEqual(len(after), len(old))
        changed = [i for i in range(len(old)) if after[i] != old[i]]
        self.assertTrue(set(changed) <= set(range(TIME_ALLOWANCE, TIME_ALLOWANCE + 4)) |
                        {CARRIER_LOST}, changed)
        self.assertEqual(after[CARRIER_LOST], 1)
        self.assertLess(Bbs.time_allowance(after), Bbs.time_allowance(old) + 1)
        for path in (self.shared2, self.own2, self.upload):
            self.assertEqual(read(path), before[path], path)

    def test_a_stalled_logo_leaves_the_door_confined_and_listed(self):
        # A caller who reads nothing of a logo far larger than any buffer.
        with open(os.path.join(self.bbs.dir, "LOGO.ANS"), "wb") as f:
            f.write((b"\x1b[1;33m" + b"#" * 70 + b"\r\n") * 60000)
        door = Door(self.bbs, "fd")
        self.addCleanup(door.close)
        self.assertTrue(wait_for(lambda: confinement(door.proc.pid) == (1, 2)))
        def listed():
            listing = subprocess.run([BRLTOOL, "who"], env=self.bbs.env, capture_output=True)
            return [row.split()[0] for row in listing.stdout.splitlines()[1:]] == [b"1"]
        self.assertTrue(wait_for(listed))
        self.assertIsNotNone(keeper_pid(door.proc.pid))
        door.hang_up()
        self.assertEqual(door.exit_status(), 0)


class DescriptorsAtTheStart(unittest.TestCase):
    def test_only_the_descriptors_a_setting_names_stay_open(self):
        bbs = Bbs(local=False)
        self.addCleanup(bbs.remove)
        # What a BBS might leave open by mistake: another node's socket, a
        # file of its own.
        stray_socket, other_end = socket.socketpair()
        self.addCleanup(stray_socket.close)
        self.addCleanup(other_end.close)
        stray_file = open(os.path.join(bbs.dir, "BBS/NODE1/SXDOOR.1"), "rb")
        self.addCleanup(stray_file.close)
        caller, theirs = socket.socketpair()
        self.addCleanup(caller.close)
        env = dict(bbs.env, BRL_COM1="fd:%d" % theirs.fileno(), BRL_LOG="off")
        p = subprocess.Popen([BRLDOOR, "1"], cwd=bbs.dir, env=env, start_new_session=True,
                             pass_fds=[theirs.fileno(), stray_socket.fileno(), stray_file.fileno()],
                             stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                             stderr=subprocess.DEVNULL)
        self.addCleanup(lambda: p.poll() is None and p.kill())
        theirs.close()
        caller.settimeout(0.2)
        received = socket_reader(caller)
        self.assertTrue(wait_for(lambda: PROMPT in received()), received()[-300:])
        fds = "/proc/%d/fd" % p.pid
        held = {os.readlink(os.path.join(fds, fd)) for fd in os.listdir(fds)}
        self.assertNotIn("socket:[%d]" % os.fstat(stray_socket.fileno()).st_ino, held)
        self.assertNotIn(os.path.realpath(stray_file.name), held)
        caller.sendall(b" ")
        self.assertEqual(p.wait(PATIENCE), 0)


class WhatTheKeeperStillDoes(unittest.TestCase):
    def setUp(self):
        self.bbs = Bbs(local=True)
        self.addCleanup(self.bbs.remove)

    @unittest.skipUnless(GDB, "needs gdb and ptrace")
    def test_alt_q_makes_the_capture_file_where_nothing_else_can_be_made(self):
        # The strings gdb puts into the door are never freed: not its leak.
        door = TmuxDoor(self.bbs, command="ASAN_OPTIONS=detect_leaks=0 " + shell_quote(BRLDOOR) +
                        " 1")
        self.addCleanup(door.close)
        self.assertTrue(door.wait_screen("Space to Resume"), door.screen())
        pid = wait_for(lambda: visit_pid(self.bbs))
        forged = os.path.join(self.bbs.dir, "BBS/DATA/FORGED.CAP")
        values, said = gdb_prints(pid, ['(int)open("%s", 65, 420)' % forged, ERRNO])
        self.assertEqual(values, ["-1", "13"], said)
        self.assertFalse(os.path.exists(self.bbs.capture_name))
        door.keys("M-q")
        self.assertTrue(wait_for(lambda: os.path.exists(self.bbs.capture_name)))
        door.keys("Space")
        self.assertEqual(door.exit_status(), 0)
        self.assertFalse(os.path.exists(forged))

    def test_a_rotated_log_file_gets_the_rest_of_the_visit(self):
        log = os.path.join(self.bbs.dir, "brl.log")
        door = TmuxDoor(self.bbs, extra_env={"BRL_LOG": log})
        self.addCleanup(door.close)
        self.assertTrue(door.wait_screen("Space to Resume"), door.screen())
        os.rename(log, log + ".1")  # what logrotate does
        door.keys("Space")
        self.assertEqual(door.exit_status(), 0)
        self.assertIn(" visit-start node=1 ", read(log + ".1").decode())
        rest = read(log).decode()
        self.assertRegex(rest, r"brldoor\[\d+\]: visit-end node=1 ")

    @unittest.skipUnless(own_dev_usable(), "needs root and unshare (a syslog of the test's own)")
    def test_syslog_gets_every_event_across_a_restart_of_the_daemon(self):
        self.bbs = Bbs(local=False)
        self.addCleanup(self.bbs.remove)
        syslog = SyslogSocket(self.bbs.dir)
        caller, theirs = socket.socketpair()
        self.addCleanup(caller.close)
        env = dict(self.bbs.env, BRL_COM1="fd:%d" % theirs.fileno())
        env.pop("BRL_LOG", None)
        p = subprocess.Popen(with_own_dev(self.bbs, [BRLDOOR, "1"], syslog.path), cwd=self.bbs.dir,
                             env=env, pass_fds=[theirs.fileno()], start_new_session=True,
                             stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                             stderr=subprocess.DEVNULL)
        theirs.close()
        self.addCleanup(lambda: p.poll() is None and os.killpg(p.pid, signal.SIGKILL))
        caller.settimeout(0.2)
        received = socket_reader(caller)
        self.assertTrue(wait_for(lambda: PROMPT in received()), received()[-300:])
        first = syslog.messages()
        # The daemon restarts: its socket is made anew at the same path.
        syslog.close()
        os.unlink(syslog.path)
        syslog = SyslogSocket(self.bbs.dir)
        self.addCleanup(syslog.close)
        caller.sendall(b" ")
        self.assertEqual(p.wait(PATIENCE), 0)
        rest = syslog.messages()
        ident = "brldoor[%d]: " % p.pid
        self.assertTrue(any(ident + "visit-start node=1 " in m for m in first), first)
        self.assertTrue(any(ident + "visit-end node=1 " in m and "ending=pause" in m
                            for m in rest), rest)


class BulletinConfined(unittest.TestCase):
    def setUp(self):
        self.bbs = Bbs(local=True)
        self.addCleanup(self.bbs.remove)
        self.outside = tempfile.mkdtemp(prefix="brl-outside-")
        self.addCleanup(shutil.rmtree, self.outside, True)

    def bulletin(self, **env):
        r = subprocess.run([BRLUTIL, "1", "1"], cwd=self.bbs.dir, env=dict(self.bbs.env, **env),
                           capture_output=True, timeout=PATIENCE)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        return read(os.path.join(self.bbs.dir, "BULLETIN.TXT"))

    def move_out(self, path):
        """The file moved outside the drives, a symbolic link left in its place."""
        moved = os.path.join(self.outside, os.path.basename(path))
        shutil.move(path, moved)
        os.symlink(moved, path)

    def test_files_and_a_time_zone_outside_the_drives_work_confined(self):
        unconfined = self.bulletin(BRL_SANDBOX="off")
        self.move_out(os.path.join(self.bbs.dir, "BBS/DATA/UPLOAD.DAT"))
        self.move_out(os.path.join(self.bbs.dir, "LOGO.ANS"))
        self.assertEqual(self.bulletin(), unconfined)
        self.assertGreater(len(unconfined), 200)
        zone = os.path.join(self.outside, "zone")
        shutil.copy("/usr/share/zoneinfo/Pacific/Kiritimati", zone)
        far = self.bulletin(TZ=zone, BRL_SANDBOX="off")
        self.assertEqual(self.bulletin(TZ=zone), far)


if __name__ == "__main__":
    unittest.main()
