"""A door confines itself before its caller's first byte: at the pause it has
no new privileges and its system-call filter, on every kind of line; what an
intruder would do next is tried from outside, by gdb making the calls inside
the paused door."""

import os
import re
import select
import shutil
import signal
import socket
import subprocess
import tempfile
import unittest

from door_harness import (Bbs, DialledCaller, SocketCaller, TmuxDoor, BRLDOOR, BRLTOOL, BRLUTIL,
                          CARRIER_LOST, PATIENCE, shell_quote, wait_for, watcher_pid)

PROMPT = b"Space to Resume"


def confinement(pid):
    """NoNewPrivs and Seccomp of /proc/PID/status."""
    with open("/proc/%d/status" % pid) as f:
        fields = dict(line.split(":", 1) for line in f if ":" in line)
    return int(fields["NoNewPrivs"]), int(fields["Seccomp"])


class Door:
    """brldoor 1 with a caller on the given line; what the caller received
    is kept."""

    def __init__(self, bbs, line, extra_env=None):
        self.bbs = bbs
        self.got = b""
        self.caller = None
        self.master = None
        env = dict(bbs.env, **(extra_env or {}))
        kw = dict(cwd=bbs.dir, start_new_session=True, stdout=subprocess.PIPE,
                  stderr=subprocess.PIPE, stdin=subprocess.DEVNULL)
        if line in ("fd", "telnet:fd"):
            self.caller, theirs = socket.socketpair()
            env["BRL_COM1"] = "%s:%d" % (line, theirs.fileno())
            kw["pass_fds"] = [theirs.fileno()]
        elif line == "stdio":
            self.caller, theirs = socket.socketpair()
            env["BRL_COM1"] = "stdio"
            kw.update(stdin=theirs.fileno(), stdout=theirs.fileno())
        elif line == "tcp":
            dialled = DialledCaller()
            env["BRL_COM1"] = "tcp:127.0.0.1:%d" % dialled.port
        elif line == "listen":
            probe = socket.socket()
            probe.bind(("127.0.0.1", 0))
            port = probe.getsockname()[1]
            probe.close()
            env["BRL_COM1"] = "telnet:listen:127.0.0.1:%d" % port
        elif line == "tty":
            self.master, slave = os.openpty()
            env["BRL_COM1"] = "tty:" + os.ttyname(slave)
        self.proc = subprocess.Popen([BRLDOOR, "1"], env=env, **kw)
        if line in ("fd", "telnet:fd", "stdio"):
            theirs.close()
        elif line == "tcp":
            self.caller = dialled.answer()
        elif line == "listen":
            self.caller = wait_for(lambda: self._connect(port))
        elif line == "tty":
            os.close(slave)

    @staticmethod
    def _connect(port):
        try:
            return socket.create_connection(("127.0.0.1", port))
        except OSError:
            return None

    def fd(self):
        return self.master if self.master is not None else self.caller.fileno()

    def wait_received(self, needle):
        def more():
            if select.select([self.fd()], [], [], 0.05)[0]:
                try:
                    self.got += os.read(self.fd(), 65536)
                except OSError:
                    pass
            return needle in self.got
        return wait_for(more, step=0)

    def send(self, data):
        os.write(self.fd(), data)

    def hang_up(self):
        if self.master is not None:
            os.close(self.master)
            self.master = None
        else:
            self.caller.close()
            self.caller = None

    def exit_status(self):
        try:
            return self.proc.wait(PATIENCE)
        except subprocess.TimeoutExpired:
            return None

    def close(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        for stream in (self.proc.stdout, self.proc.stderr):
            if stream is not None:
                stream.close()
        if self.caller is not None:
            self.caller.close()
        if self.master is not None:
            os.close(self.master)


def gdb_prints(pid, expressions):
    """The values gdb prints for the expressions, evaluated in order inside
    the process (attached, then detached), and gdb's whole output."""
    args = ["gdb", "-batch", "-nx", "-p", str(pid)]
    for e in expressions:
        args += ["-ex", "print " + e]
    r = subprocess.run(args, capture_output=True, text=True, timeout=PATIENCE)
    return re.findall(r"^\$\d+ = (-?\d+)", r.stdout, re.M), r.stdout + r.stderr


def ptrace_allowed():
    try:
        with open("/proc/sys/kernel/yama/ptrace_scope") as f:
            scope = int(f.read())
    except OSError:
        return True  # no Yama: the owner (and root) may attach
    return scope == 0 or (scope < 3 and os.geteuid() == 0)


class ConfinedAtThePause(unittest.TestCase):
    def setUp(self):
        self.bbs = Bbs(local=False)
        self.addCleanup(self.bbs.remove)

    def door(self, line="fd", extra_env=None):
        door = Door(self.bbs, line, extra_env)
        self.addCleanup(door.close)
        self.assertTrue(door.wait_received(PROMPT), door.got[-300:])
        return door

    def test_every_line_is_confined_and_a_hang_up_is_still_written_back(self):
        for line in ("fd", "telnet:fd", "stdio", "tcp", "listen", "tty"):
            with self.subTest(line=line):
                self.bbs.patch_drop(CARRIER_LOST, b"\0")
                door = self.door(line, extra_env={"BRL_LOG": os.path.join(self.bbs.dir, "log")})
                self.assertEqual(confinement(door.proc.pid), (1, 2))
                door.hang_up()
                self.assertEqual(door.exit_status(), 0)
                self.assertEqual(self.bbs.drop()[CARRIER_LOST], 1)
                with open(os.path.join(self.bbs.dir, "log")) as f:
                    self.assertIn("ending=carrier-lost", f.read().splitlines()[-1])

    def test_a_pause_in_the_logo_lets_the_caller_in_confined(self):
        with open(os.path.join(self.bbs.dir, "LOGO.ANS"), "wb") as f:
            f.write(b"First page\r\n\x01Second page\r\n")
        door = self.door()
        self.assertNotIn(b"Second page", door.got)
        self.assertEqual(confinement(door.proc.pid), (1, 2))
        door.send(b" ")
        self.assertTrue(door.wait_received(b"Second page"), door.got[-300:])
        self.assertTrue(wait_for(lambda: door.wait_received(b"") and
                                 door.got.count(PROMPT) == 2), door.got[-300:])
        door.send(b" ")
        self.assertEqual(door.exit_status(), 0)

    def test_off_leaves_the_door_as_it_was_and_another_value_is_refused(self):
        door = self.door(extra_env={"BRL_SANDBOX": "off"})
        self.assertEqual(confinement(door.proc.pid), (0, 0))
        door.send(b" ")
        self.assertEqual(door.exit_status(), 0)
        door = self.door(extra_env={"BRL_SANDBOX": "no"})
        self.assertEqual(confinement(door.proc.pid), (1, 2))
        door.send(b" ")
        self.assertEqual(door.exit_status(), 0)
        self.assertIn("BRL_SANDBOX=no is refused: accepted are off, or on (the default); using on",
                      door.proc.stderr.read().decode())

    @unittest.skipUnless(shutil.which("gdb") and ptrace_allowed(), "needs gdb and ptrace")
    def test_a_paused_door_makes_no_socket_and_no_file_outside(self):
        outside = tempfile.mkdtemp(prefix="brl-outside-")
        self.addCleanup(shutil.rmtree, outside, True)
        secret = os.path.join(outside, "secret")
        with open(secret, "w") as f:
            f.write("not for callers")
        made = os.path.join(outside, "made")
        # The strings gdb puts into the door are never freed: not the door's
        # leak.
        door = self.door("telnet:fd", extra_env={"ASAN_OPTIONS": "detect_leaks=0"})
        errno = "*((int*(*)(void))__errno_location)()"
        values, said = gdb_prints(door.proc.pid, [
            "(int)socket(2, 1, 0)", errno,                     # AF_INET, SOCK_STREAM
            "(int)socket(10, 2, 0)", errno,                    # AF_INET6, SOCK_DGRAM
            '(int)open("%s", 65, 384)' % made, errno,         # O_WRONLY|O_CREAT, 0600
            '(int)open("%s", 0)' % secret, errno,             # O_RDONLY
        ])
        self.assertEqual(values, ["-1", "97", "-1", "97", "-1", "13", "-1", "13"], said)
        self.assertFalse(os.path.exists(made))
        # The door goes on as if nothing had happened.
        door.send(b" ")
        self.assertEqual(door.exit_status(), 0)

    @unittest.skipUnless(shutil.which("gdb") and ptrace_allowed(), "needs gdb and ptrace")
    def test_a_paused_door_that_runs_a_program_is_killed(self):
        ran = os.path.join(self.bbs.dir, "ran")
        door = self.door()
        gdb_prints(door.proc.pid, ['(int)execl("/bin/sh", "sh", "-c", "touch %s", 0)' % ran])
        self.assertEqual(door.exit_status(), -signal.SIGSYS)
        self.assertFalse(os.path.exists(ran))


class ConfinedTools(unittest.TestCase):
    def setUp(self):
        self.bbs = Bbs(local=False)
        self.addCleanup(self.bbs.remove)

    def test_a_watcher_is_confined_once_attached(self):
        caller = SocketCaller(self.bbs)
        self.addCleanup(caller.close)
        self.assertTrue(caller.wait_received(PROMPT))
        watcher = TmuxDoor(self.bbs, command=shell_quote(BRLTOOL) + " watch 1")
        self.addCleanup(watcher.close)
        self.assertTrue(watcher.wait_screen("Space to Resume"), watcher.screen())
        pid = watcher_pid(self.bbs)
        self.assertTrue(pid)
        self.assertEqual(confinement(pid), (1, 2))
        # Confined, it still takes the sysop's keys and leaves as ever.
        watcher.keys("PageUp", "C-]")
        self.assertEqual(watcher.exit_status(), 0)
        caller.send(b" ")
        self.assertEqual(caller.exit_status(), 0)

    @unittest.skipUnless(shutil.which("strace"), "needs strace")
    def test_brlutil_is_confined_once_the_bulletin_is_made(self):
        trace = os.path.join(self.bbs.dir, "trace")
        subprocess.run(["strace", "-qq", "-o", trace, "-e",
                        "trace=prctl,seccomp,landlock_restrict_self,openat", BRLUTIL, "1", "1"],
                       cwd=self.bbs.dir, check=True,
                       # A sanitized build's leak check cannot run under a tracer.
                       env=dict(self.bbs.env, BRL_LOG="off", ASAN_OPTIONS="detect_leaks=0"),
                       stdout=subprocess.DEVNULL,
                       timeout=PATIENCE)
        with open(trace) as f:
            calls = f.read()
        made = calls.index("BULLETIN.TXT")
        confined = calls.index("PR_SET_NO_NEW_PRIVS, 1")
        self.assertLess(made, confined, calls)
        self.assertRegex(calls[confined:], r"landlock_restrict_self\(\d+, 0\) += 0")
        self.assertRegex(calls[confined:], r"seccomp\(SECCOMP_SET_MODE_FILTER, [^)]*\) += 0")
        self.assertIn("UPLOAD.DAT", calls[confined:])  # read afterwards, confined


if __name__ == "__main__":
    unittest.main()
