"""A caller's line under load: type-ahead arriving in one burst at the pause,
and a caller hanging up on a paced line while a long logo goes out."""

import os
import struct
import time
import unittest

from door_harness import Bbs, SocketCaller, BAUD_RATE, CARRIER_LOST

PROMPT = b"Space to Resume"


class LineBursts(unittest.TestCase):
    def setUp(self):
        self.bbs = Bbs(local=False)

    def tearDown(self):
        self.bbs.remove()

    def test_a_burst_of_type_ahead_and_space_ends_the_door_every_time(self):
        # More bytes than the door's input buffer holds, then Space, all in
        # one write: every byte reaches the door, so the Space ends it.
        for attempt in range(20):
            caller = SocketCaller(self.bbs)
            try:
                self.assertTrue(caller.wait_received(PROMPT, timeout=10), attempt)
                caller.send(b"x" * 1700 + b" ")
                sent = time.monotonic()
                self.assertEqual(caller.exit_status(timeout=10), 0, "burst %d" % attempt)
                self.assertLess(time.monotonic() - sent, 5, "burst %d" % attempt)
            finally:
                caller.close()

    def test_hanging_up_on_a_paced_line_ends_the_door_at_once(self):
        # A 20 kB logo at 9600 bps takes about 20 s to go out; once the
        # caller has gone nobody receives it, so the door ends at once.
        with open(os.path.join(self.bbs.dir, "LOGO.ANS"), "wb") as f:
            f.write(b"@X0EA paced logo line, long enough to take its time.@X07\r\n" * 400)
        with open(os.path.join(self.bbs.dir, "BRL.CFG"), "ab") as f:
            f.write(b"*LOGO:LOGO.ANS\r\n")
        self.bbs.patch_drop(BAUD_RATE, struct.pack("<i", 9600))
        caller = SocketCaller(self.bbs, options=",pace")
        self.addCleanup(caller.close)
        self.assertTrue(caller.wait_received(b"A paced logo line", timeout=10))
        time.sleep(0.5)
        self.assertNotIn(PROMPT, caller.received())
        caller.hang_up()
        hung_up = time.monotonic()
        self.assertEqual(caller.exit_status(timeout=10), 0)
        self.assertLess(time.monotonic() - hung_up, 2.0)
        self.assertEqual(self.bbs.drop()[CARRIER_LOST], 1)


if __name__ == "__main__":
    unittest.main()
