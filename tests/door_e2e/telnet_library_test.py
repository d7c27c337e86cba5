"""A door whose libtelnet cannot be used (a libtelnet.so.2 without libtelnet's
functions, first on LD_LIBRARY_PATH): a telnet line is a line that cannot be
opened, told in one line naming the library, and the caller is never given
the door's bytes raw; a line without telnet does not need the library."""

import os
import re
import socket
import unittest

from door_harness import BIN, Bbs, SocketCaller, run_headless, wait_for

PROMPT = b"Space to Resume"
BROKEN = os.environ.get("BRL_BROKEN_TELNET", os.path.join(BIN, "tests/door_e2e/broken-telnet"))
REASON = re.compile(r"^BRL_COM1: telnet: needs (libtelnet\.so\.\d+), which cannot be loaded "
                    r"\(.*/broken-telnet/\1: undefined symbol: telnet_\w+\)$")
FAILED = "\u25a0 Failed to open port: 8906"


class BrokenLibtelnet(unittest.TestCase):
    def setUp(self):
        self.bbs = Bbs(local=False)
        self.addCleanup(self.bbs.remove)
        self.log = os.path.join(self.bbs.dir, "visit.log")
        self.env = {"LD_LIBRARY_PATH": BROKEN, "BRL_LOG": self.log}
        self.before = self.bbs.drop()

    def logged(self, event):
        with open(self.log, encoding="ascii") as f:
            return [line for line in f.read().splitlines() if " %s " % event in line]

    def check_refused(self, setting, stderr):
        """The door's refusal of a port it cannot open, for the telnet line
        whose setting starts with setting."""
        err = stderr.decode("utf-8", "replace").splitlines()
        self.assertIn(FAILED, err)
        reasons = [line for line in err if "libtelnet" in line]
        self.assertEqual(len(reasons), 1, err)
        self.assertRegex(reasons[0], REASON)
        self.assertNotIn("Waiting for a caller", "\n".join(err))
        failed = self.logged("line-failed")
        self.assertEqual(len(failed), 1, failed)
        self.assertIn("value=" + setting, failed[0])
        self.assertIn("libtelnet", failed[0])
        self.assertEqual(len(self.logged("refused")), 1)
        self.assertEqual(self.bbs.drop(), self.before)

    def test_a_telnet_caller_gets_nothing_and_the_port_fails(self):
        caller = SocketCaller(self.bbs, telnet=True, extra_env=self.env)
        self.addCleanup(caller.close)
        self.assertEqual(caller.exit_status(), 0)
        # Not one byte, raw or telnet; the line is closed with the door.
        self.assertTrue(wait_for(lambda: caller.received() == b"" and caller.closed))
        self.assertEqual(caller.raw, b"")
        self.check_refused("telnet:fd:", caller.proc.stderr.read())

    def test_a_telnet_listen_line_fails_before_it_listens(self):
        probe = socket.socket()
        probe.bind(("127.0.0.1", 0))
        port = probe.getsockname()[1]
        probe.close()
        setting = "telnet:listen:127.0.0.1:%d" % port
        r = run_headless(self.bbs, ["1"], extra_env=dict(self.env, BRL_COM1=setting))
        self.assertEqual(r.returncode, 0, r.stderr)
        self.check_refused(setting, r.stderr)

    def test_a_line_without_telnet_does_not_need_it(self):
        caller = SocketCaller(self.bbs, extra_env=self.env)
        self.addCleanup(caller.close)
        self.assertTrue(caller.wait_received(PROMPT), caller.received()[-300:])
        caller.send(b" ")
        self.assertEqual(caller.exit_status(), 0)
        self.assertNotIn(b"libtelnet", caller.proc.stderr.read())


if __name__ == "__main__":
    unittest.main()
