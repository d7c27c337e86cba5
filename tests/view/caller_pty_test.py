#!/usr/bin/python3
"""Never draw on the caller's line: the screen demo runs as a door whose
caller is on standard input and output, a pty that is also its controlling
terminal (as BBSes start stdio doors). Not one byte of the local screen or of
a console line may reach that pty, whether the view is headless or drawn on
the tty named by BRL_LOCAL.

usage: caller_pty_test.py SCREEN_DEMO
"""
import fcntl
import os
import select
import struct
import subprocess
import sys
import termios
import time
import unittest

import pyte

DEMO = None


def make_pty(rows=25, cols=80):
    master, slave = os.openpty()
    fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", rows, cols, 0, 0))
    return master, slave


def drain(fds, proc, timeout=10.0):
    """Reads every master until the process has ended and nothing more comes."""
    got = {fd: b"" for fd in fds}
    open_fds = list(fds)
    end = time.monotonic() + timeout
    while open_fds and time.monotonic() < end:
        ready, _, _ = select.select(open_fds, [], [], 0.05)
        for fd in ready:
            try:
                data = os.read(fd, 65536)
            except OSError:  # EIO: every slave closed
                data = b""
            if not data:
                open_fds.remove(fd)
            got[fd] += data
        if not ready and proc.poll() is not None:
            break
    return got


class CallerPtyTest(unittest.TestCase):
    def run_door(self, env_extra, stderr_to_caller=True, caller_by_name=False):
        caller_master, caller_slave = make_pty()
        local_master, local_slave = make_pty()
        env = dict(os.environ, TERM="xterm-256color", LANG="C.UTF-8", LC_ALL="C.UTF-8")
        env.pop("BRL_LOCAL", None)
        env.update({k: (os.ttyname(local_slave) if v == "LOCAL" else v)
                    for k, v in env_extra.items()})

        env.update({k: os.ttyname(caller_slave) for k, v in env_extra.items() if v == "CALLER"})

        def caller_is_controlling_terminal():
            os.setsid()
            fcntl.ioctl(caller_slave, termios.TIOCSCTTY, 0)

        if caller_by_name:
            # A tty:/dev/... line: the caller's tty is the controlling terminal
            # and known only by its name; the standard streams lead elsewhere.
            args = ["--caller-tty", os.ttyname(caller_slave)]
            streams = dict(stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL)
        else:
            args = ["--caller-stdio"]
            streams = dict(stdin=caller_slave, stdout=caller_slave)
        stderr = caller_slave if stderr_to_caller or caller_by_name else subprocess.PIPE
        proc = subprocess.Popen([DEMO, "--once", *args], **streams, stderr=stderr, env=env,
                                pass_fds=(caller_slave,), preexec_fn=caller_is_controlling_terminal)
        os.close(caller_slave)
        got = drain([caller_master, local_master], proc)
        status = proc.wait(timeout=10)
        stderr = b"" if stderr_to_caller else proc.stderr.read()
        os.close(local_slave)
        os.close(caller_master)
        os.close(local_master)
        self.assertEqual(status, 0)
        return got[caller_master], got[local_master], stderr

    def test_headless_sends_nothing_to_the_caller(self):
        caller, local, _ = self.run_door({})
        self.assertEqual(caller, b"")
        self.assertEqual(local, b"")

    def test_caller_on_a_named_tty(self):
        # Also when BRL_LOCAL names the caller's own tty by mistake.
        for env in ({}, {"BRL_LOCAL": "CALLER"}):
            with self.subTest(env=env):
                caller, local, _ = self.run_door(env, caller_by_name=True)
                self.assertEqual(caller, b"")
                self.assertEqual(local, b"")

    def test_brl_local_gets_the_page_and_the_caller_nothing(self):
        caller, local, _ = self.run_door({"BRL_LOCAL": "LOCAL"})
        self.assertEqual(caller, b"")
        # What the full-screen view drew (on the alternate screen, until the
        # terminal is put back), then the page printed again on the normal screen.
        view, _, after = local.partition(b"\x1b[?1049l")
        screen = pyte.Screen(80, 25)
        pyte.ByteStream(screen).feed(view)
        rows = [line.rstrip() for line in screen.display]
        self.assertEqual(rows[0], " Screen demo")
        self.assertEqual(rows[2], "\u2554\u2550\u2550\u2557 \u263a\u263b\u2665 \u2591\u2592\u2593\u2588")
        self.assertEqual(rows[5], "    Ansi at 6,5")
        self.assertEqual(rows[9], "Console line one")
        self.assertIn("Console line one", after.decode())

    def test_sysop_lines_go_to_stderr_only_when_it_is_not_the_callers(self):
        caller, local, stderr = self.run_door({}, stderr_to_caller=False)
        self.assertEqual(caller, b"")
        self.assertEqual(local, b"")
        # Only the message for the sysop: nothing else the screen shows.
        self.assertEqual(stderr.decode().splitlines(), ["Console line one"])


class NoTerminalTest(unittest.TestCase):
    def test_headless_keeps_the_sysops_lines_on_stderr(self):
        # A BBS running doors with no terminal at all: no controlling tty,
        # standard streams on pipes.
        proc = subprocess.run([DEMO, "--once"], stdin=subprocess.DEVNULL, capture_output=True,
                              start_new_session=True, timeout=10,
                              env=dict(os.environ, TERM="xterm-256color"))
        self.assertEqual(proc.returncode, 0)
        self.assertEqual(proc.stdout, b"")
        self.assertEqual(proc.stderr.decode().splitlines(), ["Console line one"])


if __name__ == "__main__":
    DEMO = os.path.abspath(sys.argv.pop(1))
    unittest.main()
