"""A caller who stops reading while a large logo goes out, on every kind of
line the door can be handed: the door sleeps until the line can take more,
waking about once a second for its limits, and a SIGTERM ends it at once,
with the drop file written back and the ending logged as ever."""

import os
import signal
import socket
import time
import subprocess
import unittest

from door_harness import Bbs, BRLDOOR, CARRIER_LOST, PATIENCE, wait_for

LOGO_LINE = b"@X1Ea line of a big logo that the caller never reads@X07\r\n"


def wakes(pid):
    """How often the process has gone to sleep of its own accord (and so been
    woken): its voluntary context switches."""
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("voluntary_ctxt_switches:"):
                return int(line.split()[1])
    raise AssertionError("no voluntary_ctxt_switches for %d" % pid)


def cpu_seconds(pid):
    """The CPU time a process has had, from the scheduler's own count."""
    with open("/proc/%d/schedstat" % pid) as f:
        return int(f.read().split()[0]) / 1e9


class StalledDoor:
    """brldoor 1 on a BBS of its own, its caller on a line of the given kind
    who never reads: fd:N (a socketpair), stdio (the same on standard input
    and output) or tcp:HOST:PORT (the door connects to the caller)."""

    def __init__(self, kind):
        self.kind = kind
        self.bbs = Bbs(local=False)
        # A door's TCP socket may hold megabytes before the line stalls.
        lines = 250000 if kind == "tcp" else 40000
        with open(os.path.join(self.bbs.dir, "BIG.ANS"), "wb") as f:
            f.write(LOGO_LINE * lines)
        with open(os.path.join(self.bbs.dir, "BRL.CFG"), "ab") as f:
            f.write(b"*LOGO:BIG.ANS\r\n")
        self.log = os.path.join(self.bbs.dir, "visit.log")
        env = dict(self.bbs.env, BRL_LOG=self.log)
        self.keep = []
        stdin = stdout = subprocess.DEVNULL
        pass_fds = []
        if kind == "tcp":
            listener = socket.socket()
            listener.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
            listener.bind(("127.0.0.1", 0))
            listener.listen(1)
            env["BRL_COM1"] = "tcp:127.0.0.1:%d" % listener.getsockname()[1]
        else:
            mine, theirs = socket.socketpair()
            self.keep.append(mine)
            if kind == "stdio":
                env["BRL_COM1"] = "stdio"
                stdin = stdout = theirs
            else:
                env["BRL_COM1"] = "fd:%d" % theirs.fileno()
                pass_fds = [theirs.fileno()]
        self.allowance = Bbs.time_allowance(self.bbs.drop())
        self.started = time.monotonic()
        self.proc = subprocess.Popen([BRLDOOR, "1"], cwd=self.bbs.dir, env=env,
                                     pass_fds=pass_fds, start_new_session=True, stdin=stdin,
                                     stdout=stdout, stderr=subprocess.DEVNULL)
        if kind == "tcp":
            listener.settimeout(PATIENCE)
            self.keep.append(listener.accept()[0])
            listener.close()
        else:
            theirs.close()

    def stalled(self):
        """Whether the door has stopped working: its line is full."""
        before = cpu_seconds(self.proc.pid)
        time.sleep(0.5)
        return cpu_seconds(self.proc.pid) - before < 0.005

    def close(self):
        if self.proc.poll() is None:
            self.proc.kill()
        self.proc.wait()
        for s in self.keep:
            s.close()
        self.bbs.remove()


class StalledCaller(unittest.TestCase):
    def test_a_stalled_door_sleeps_on_every_line_type_and_a_sigterm_ends_it_at_once(self):
        doors = [StalledDoor(kind) for kind in ("fd", "stdio", "tcp")]
        for door in doors:
            self.addCleanup(door.close)
        for door in doors:
            self.assertTrue(wait_for(door.stalled, step=0), "%s: never stalled" % door.kind)
            self.assertIsNone(door.proc.poll(), door.kind)
        # Nothing changes on a stalled line: the door sleeps until the line
        # could take more, waking about once a second to look at its limits
        # (before, 50 times a second, with three failing sends each).
        woken = [wakes(d.proc.pid) for d in doors]
        cpu = [cpu_seconds(d.proc.pid) for d in doors]
        started = time.monotonic()
        time.sleep(10)
        spell = time.monotonic() - started
        for door, w, c in zip(doors, woken, cpu):
            with self.subTest(line=door.kind):
                self.assertIsNone(door.proc.poll())
                self.assertLessEqual(wakes(door.proc.pid) - w, 20)
                share = (cpu_seconds(door.proc.pid) - c) / spell
                self.assertLess(share, 0.05, "%.1f %% of a core while stalled" % (share * 100))

        # A stop ends the visit at once, without waiting for the caller to
        # read: the drop file written back, the ending logged as a stop.
        for door in doors:
            with self.subTest(line=door.kind):
                asked = time.monotonic()
                door.proc.send_signal(signal.SIGTERM)
                self.assertEqual(door.proc.wait(timeout=PATIENCE), 0)
                self.assertLess(time.monotonic() - asked, 1.0)
                after = door.bbs.drop()
                self.assertEqual(after[CARRIER_LOST], 0)
                used = time.monotonic() - door.started
                left = Bbs.time_allowance(after)
                self.assertTrue(door.allowance - used - 2 <= left <= door.allowance - used + 1,
                                (door.allowance, used, left))
                with open(door.log) as f:
                    self.assertIn("ending=stopped", f.read().splitlines()[-1])


if __name__ == "__main__":
    unittest.main()
