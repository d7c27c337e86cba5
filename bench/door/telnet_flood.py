#!/usr/bin/env python3
"""The door's memory under a flood, for one build: a telnet caller (and a raw
socket caller) at the pause sends MB megabytes of keys the pause does not
take, reading what comes back; the door's resident size is taken at the
pause and after the flood.
Usage: bench/door/telnet_flood.py [BUILD_DIR] [MB, default 100]"""

import os
import socket
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "../../tests/door_e2e"))
if len(sys.argv) > 1:
    os.environ["BRL_BIN"] = os.path.abspath(sys.argv[1])
import door_harness as h  # noqa: E402  (reads BRL_BIN)


def flood(telnet, megabytes):
    bbs = h.Bbs(local=False)
    caller = h.SocketCaller(bbs, telnet=telnet)
    try:
        if not caller.wait_received(b"Space to Resume", timeout=10):
            return None
        before = h.rss_kb(caller.proc.pid)
        chunk = b"x" * 65536
        started = time.monotonic()
        caller.sock.setblocking(True)
        for i in range(megabytes * 16):
            caller.sock.sendall(chunk)
            if i % 16 == 15:
                caller.sock.setblocking(False)
                caller.pump()
                caller.sock.setblocking(True)
        seconds = time.monotonic() - started
        after = h.rss_kb(caller.proc.pid)
        caller.sock.settimeout(30)
        caller.send(b" ")
        caller.sock.setblocking(False)
        status = caller.exit_status(timeout=30)
        return before, after, seconds, status
    finally:
        caller.close()
        bbs.remove()


def main():
    megabytes = int(sys.argv[2]) if len(sys.argv) > 2 else 100
    for telnet in (True, False):
        r = flood(telnet, megabytes)
        line = "telnet" if telnet else "raw tcp"
        if r is None:
            print("%-8s the door never reached the pause" % line)
            continue
        before, after, seconds, status = r
        print("%-8s %d MB in %.1f s: RSS %d kB at the pause, %d kB after (%+d kB); exit %s"
              % (line, megabytes, seconds, before, after, after - before, status))


if __name__ == "__main__":
    main()
