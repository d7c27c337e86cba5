"""The drop file's write-back killed at its worst moments. A delay injected
into one system call of the write-back (strace's fault injection) holds the
door's keeper, which writes the drop file back for the confined visit,
exactly there while the door is killed with SIGKILL (its keeper dies with
it): the drop file holds the old record or the new one, whole, every time,
and what the killed door left behind is cleaned up by the node's next
visit."""

import os
import shutil
import signal
import struct
import subprocess
import time
import unittest

from door_harness import (Bbs, BRLDOOR, PATIENCE, TIME_ALLOWANCE, current_syscall, door_pid,
                          keeper_pid, wait_for)

STRACE = shutil.which("strace")
NOBODY = ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"]
SYSCALLS = {"pwrite64": 18, "fsync": 74, "ftruncate": 77, "rename": 82, "openat": 257}


def wait_at_pause(pid, started):
    """Until the door shows the listing (the upload log stays open from then
    to the end of the visit) and at least a second and a half of the visit is
    gone, so the time written back differs from the BBS's."""
    def showing():
        try:
            return any(os.readlink("/proc/%d/fd/%s" % (pid, fd)).endswith("UPLOAD.DAT")
                       for fd in os.listdir("/proc/%d/fd" % pid))
        except OSError:
            return False
    assert wait_for(showing, timeout=20), "the door never showed the listing"
    time.sleep(max(0.3, started + 1.5 - time.monotonic()))


@unittest.skipUnless(STRACE, "no strace installed (Debian: strace)")
class KilledWriteBack(unittest.TestCase):
    def setUp(self):
        self.bbs = Bbs(local=True)
        os.chmod(self.bbs.dir, 0o755)
        self.old = self.bbs.drop()
        self.node_dir = os.path.dirname(self.bbs.drop_name)

    def tearDown(self):
        self.bbs.remove()

    def visit(self, trace, user=()):
        """A local visit that the sysop's SIGTERM ends with a write-back."""
        command = list(user) + [BRLDOOR, "1"]
        if trace:
            # Only the traced calls stop the door (seccomp), so it runs at
            # its own pace up to the one that is held.
            command = [STRACE, "-f", "-qq", "--seccomp-bpf", "-o", "/dev/null"] + trace + command
        p = subprocess.Popen(command, cwd=self.bbs.dir, env=self.bbs.env,
                             start_new_session=True, stdin=subprocess.DEVNULL,
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        # Whatever happens, nothing of the visit outlives the test.
        self.addCleanup(lambda: p.poll() is None and os.killpg(p.pid, signal.SIGKILL))
        return p

    def kill_inside(self, syscall, trace, user=()):
        """Ends a visit with SIGTERM and kills the door with SIGKILL while it
        is held in the given system call of its write-back."""
        started = time.monotonic()
        p = self.visit(trace, user)
        pid = door_pid(p) if trace else p.pid
        self.assertIsNotNone(pid)
        wait_at_pause(pid, started)
        keeper = keeper_pid(pid)
        self.assertIsNotNone(keeper)
        os.kill(pid, signal.SIGTERM)
        held = wait_for(lambda: current_syscall(keeper) == SYSCALLS[syscall], step=0.01)
        self.assertTrue(held, "the door never reached %s" % syscall)
        time.sleep(0.2)
        self.assertEqual(current_syscall(keeper), SYSCALLS[syscall])
        os.kill(pid, signal.SIGKILL)
        self.assertTrue(wait_for(lambda: not os.path.exists("/proc/%d" % keeper) or
                                 current_syscall(keeper) is None, timeout=10))
        p.wait(timeout=10)

    def check_whole(self, expect_new):
        raw = self.bbs.drop()
        self.assertEqual(len(raw), len(self.old))
        left = struct.unpack_from("<i", raw, TIME_ALLOWANCE)[0]
        if expect_new:
            self.assertTrue(raw[:TIME_ALLOWANCE] == self.old[:TIME_ALLOWANCE], "not the record")
            self.assertTrue(1700 <= left < 1800, left)
        else:
            self.assertTrue(raw == self.old, "not the old record: %d seconds left" % left)

    def leftovers(self):
        return [n for n in os.listdir(self.node_dir) if n != "SXDOOR.1"]

    def later_visit_cleans_up(self, user=()):
        started = time.monotonic()
        p = self.visit(None, user)
        wait_at_pause(p.pid, started)
        p.send_signal(signal.SIGTERM)
        self.assertEqual(p.wait(timeout=PATIENCE), 0)
        self.assertEqual(self.leftovers(), [])
        self.check_whole(True)

    def test_a_new_file_renamed_over_the_old_one(self):
        drop = self.bbs.drop_name
        cases = [
            # (system call, strace options, new record in place, temporary left)
            ("fsync", ["-e", "trace=fsync", "-e", "inject=fsync:delay_enter=3000000:when=1"],
             False, True),
            ("rename", ["-e", "trace=rename", "-e", "inject=rename:delay_enter=3000000"],
             False, True),
            ("rename", ["-e", "trace=rename", "-e", "inject=rename:delay_exit=3000000"],
             True, False),
            ("fsync", ["-e", "trace=fsync", "-e", "inject=fsync:delay_enter=3000000:when=2"],
             True, False),
        ]
        for syscall, trace, new, left in cases:
            with self.subTest(syscall=syscall, trace=trace[-1]):
                with open(drop, "wb") as f:
                    f.write(self.old)
                self.kill_inside(syscall, trace)
                self.check_whole(new)
                self.assertEqual(bool(self.leftovers()), left, self.leftovers())
                self.later_visit_cleans_up()

    @unittest.skipUnless(os.geteuid() == 0 and shutil.which("setpriv"),
                         "needs root to run the door as another user")
    def test_a_file_rewritten_where_it_lies(self):
        # The door's user may write the drop file but not its directory.
        drop = self.bbs.drop_name
        cases = [
            # The keeper's first open of the drop file (the start-up's two
            # reads are the visit's).
            ("openat", ["-e", "trace=openat", "-e", "inject=openat:delay_exit=3000000:when=1"],
             False),
            ("pwrite64", ["-e", "trace=pwrite64", "-e",
                          "inject=pwrite64:delay_enter=3000000"], False),
            ("pwrite64", ["-e", "trace=pwrite64", "-e",
                          "inject=pwrite64:delay_exit=3000000"], True),
            ("ftruncate", ["-e", "trace=ftruncate", "-e",
                           "inject=ftruncate:delay_enter=3000000"], True),
        ]
        for syscall, trace, new in cases:
            with self.subTest(syscall=syscall, trace=trace[-1]):
                with open(drop, "wb") as f:
                    f.write(self.old)
                os.chown(drop, 65534, 65534)
                os.chmod(self.node_dir, 0o755)
                self.kill_inside(syscall, ["-P", drop] + trace, NOBODY)
                self.check_whole(new)
                self.assertEqual(self.leftovers(), [])


if __name__ == "__main__":
    unittest.main()
