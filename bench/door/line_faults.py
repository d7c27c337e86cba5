#!/usr/bin/env python3
"""Two figures of a caller's line under load, for one build:
  - the longest of 20 bursts of 1700 bytes and a Space sent at the pause
    (from the write to the door's exit);
  - the time from a hang-up on a paced 9600 line, while a 20 kB logo goes
    out, to the door's exit.
Usage: bench/door/line_faults.py [BUILD_DIR]"""

import os
import struct
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "../../tests/door_e2e"))
if len(sys.argv) > 1:
    os.environ["BRL_BIN"] = os.path.abspath(sys.argv[1])
import door_harness as h  # noqa: E402  (reads BRL_BIN)


def bursts(count=20, timeout=30):
    worst = 0.0
    bbs = h.Bbs(local=False)
    try:
        for _ in range(count):
            caller = h.SocketCaller(bbs)
            try:
                if not caller.wait_received(b"Space to Resume", timeout=10):
                    return None
                caller.send(b"x" * 1700 + b" ")
                sent = time.monotonic()
                rc = caller.exit_status(timeout=timeout)
                took = time.monotonic() - sent if rc is not None else float("inf")
                worst = max(worst, took)
            finally:
                caller.close()
    finally:
        bbs.remove()
    return worst


def hang_up(timeout=30):
    bbs = h.Bbs(local=False)
    try:
        with open(os.path.join(bbs.dir, "LOGO.ANS"), "wb") as f:
            f.write(b"@X0EA paced logo line, long enough to take its time.@X07\r\n" * 400)
        with open(os.path.join(bbs.dir, "BRL.CFG"), "ab") as f:
            f.write(b"*LOGO:LOGO.ANS\r\n")
        bbs.patch_drop(h.BAUD_RATE, struct.pack("<i", 9600))
        caller = h.SocketCaller(bbs, options=",pace")
        try:
            caller.wait_received(b"A paced logo line", timeout=10)
            time.sleep(0.5)
            caller.hang_up()
            hung = time.monotonic()
            rc = caller.exit_status(timeout=timeout)
            return time.monotonic() - hung if rc is not None else float("inf")
        finally:
            caller.close()
    finally:
        bbs.remove()


def show(seconds):
    return "did not end within 30 s" if seconds == float("inf") else "%.3f s" % seconds


if __name__ == "__main__":
    print("longest of 20 type-ahead bursts:", show(bursts()))
    print("hang-up on a paced 9600 line to exit:", show(hang_up()))
