"""Callers who do what no caller should: flood the door with bytes or with
telnet commands, or stop reading what it sends. The door's memory stays flat
and its limits still end the visit."""

import os
import socket
import struct
import subprocess
import time
import unittest

from door_harness import Bbs, SocketCaller, BRLDOOR, CARRIER_LOST, TIME_ALLOWANCE, rss_kb

PROMPT = b"Space to Resume"
MB = 1 << 20
# Under the sanitizers freed memory stays in quarantine and every byte is slow:
# the flood still runs through every path, smaller, without the memory figure.
SANITIZED = os.environ.get("BRL_SANITIZED") == "1"
FLOOD = 16384 if SANITIZED else 24 * MB


def send_for(sock, data, total, seconds):
    """Sends data over and over, up to total bytes or for seconds, whatever
    the peer takes; returns how many bytes went."""
    sent = 0
    deadline = time.monotonic() + seconds
    sock.settimeout(0.2)
    while sent < total and time.monotonic() < deadline:
        try:
            sent += sock.send(data)
        except socket.timeout:
            pass
    sock.setblocking(False)
    return sent


class Flood(unittest.TestCase):
    def setUp(self):
        self.bbs = Bbs(local=False)

    def tearDown(self):
        self.bbs.remove()

    def test_memory_stays_flat_under_a_flood_on_every_line_type(self):
        cases = [
            # (telnet, bytes sent over and over, caller reads meanwhile)
            (False, b"x" * 65536, True),
            (True, b"x" * 65536, True),
            (True, b"\xff\xff" * 32768, True),  # escaped 0FFh bytes
            # Commands whose answers the caller never takes.
            (True, b"\xff\xfd\x63\xff\xfb\x64" * 10923, False),
        ]
        for telnet, chunk, reads in cases:
            with self.subTest(telnet=telnet, chunk=chunk[:6], reads=reads):
                caller = SocketCaller(self.bbs, telnet=telnet)
                self.addCleanup(caller.close)
                self.assertTrue(caller.wait_received(PROMPT))
                start = rss_kb(caller.proc.pid)
                sent = 0
                while sent < FLOOD:
                    went = send_for(caller.sock, chunk, FLOOD - sent, 2.0)
                    sent += went
                    if reads:
                        caller.pump()
                    elif went == 0:
                        break  # the door waits for the caller to read
                    self.assertIsNone(caller.proc.poll())
                grown = rss_kb(caller.proc.pid) - start
                if not SANITIZED:
                    self.assertLess(grown, 4096, "grew %d kB after %d bytes" % (grown, sent))
                caller.pump()
                caller.send(b" ")
                if reads:
                    self.assertEqual(caller.exit_status(timeout=60 if SANITIZED else 10), 0)
                caller.close()



class StoppedReading(unittest.TestCase):
    """A caller whose receive window stays closed while a large logo goes
    out: the time allowance and the idle limit end the visit from inside the
    wait for the output, as a poll would have ended it."""

    def setUp(self):
        self.bbs = Bbs(local=False)
        with open(os.path.join(self.bbs.dir, "BIG.ANS"), "wb") as f:
            f.write(b"@X1Ea line of a big logo that the caller never reads@X07\r\n" * 40000)
        with open(os.path.join(self.bbs.dir, "BRL.CFG"), "ab") as f:
            f.write(b"*LOGO:BIG.ANS\r\n")

    def tearDown(self):
        self.bbs.remove()

    def test_the_limits_end_a_visit_whose_output_is_stalled(self):
        cases = [
            # (seconds of allowance, clock speed-up, seconds left written back)
            (8, None, range(-2, 1)),
            # 300 idle seconds in 3, long before the allowance is used up.
            (1800, "x100", range(1800 - 330, 1800 - 299)),
        ]
        for allowance, speed, left in cases:
            with self.subTest(allowance=allowance, speed=speed):
                self.bbs.set_time_allowance(allowance)
                mine, theirs = socket.socketpair()
                self.addCleanup(mine.close)
                # Never read: the receive window stays closed. The door's end
                # holds little as well, so its output stalls after a few
                # kilobytes of the logo, long before any limit is near even
                # on a slow machine with the clock sped up.
                mine.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
                theirs.setsockopt(socket.SOL_SOCKET, socket.SO_SNDBUF, 4096)
                env = dict(self.bbs.env, BRL_COM1="fd:%d" % theirs.fileno(),
                           ASAN_OPTIONS="verify_asan_link_order=0")
                command = [BRLDOOR, "1"]
                if speed:
                    command = ["faketime", "-f", "+0 " + speed] + command
                started = time.monotonic()
                door = subprocess.Popen(command, cwd=self.bbs.dir, env=env,
                                        pass_fds=[theirs.fileno()], start_new_session=True,
                                        stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                        stderr=subprocess.DEVNULL)
                theirs.close()
                self.addCleanup(lambda d=door: d.poll() is None and d.kill())
                self.assertEqual(door.wait(timeout=30), 0)
                self.assertLess(time.monotonic() - started, 20)
                after = self.bbs.drop()
                self.assertIn(struct.unpack_from("<i", after, TIME_ALLOWANCE)[0], left)
                self.assertEqual(after[CARRIER_LOST], 0)


if __name__ == "__main__":
    unittest.main()
