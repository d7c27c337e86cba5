"""Callers who do what no caller should: flood the door with bytes or with
telnet commands, or stop reading what it sends. The door's memory stays flat
and its limits still end the visit."""

import os
import socket
import time
import unittest

from door_harness import Bbs, SocketCaller

PROMPT = b"Space to Resume"
MB = 1 << 20
# Under the sanitizers freed memory stays in quarantine and every byte is slow:
# the flood still runs through every path, smaller, without the memory figure.
SANITIZED = os.environ.get("BRL_SANITIZED") == "1"
FLOOD = 16384 if SANITIZED else 24 * MB


def rss_kb(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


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


if __name__ == "__main__":
    unittest.main()
