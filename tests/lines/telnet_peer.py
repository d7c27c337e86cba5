#!/usr/bin/env python3
"""A telnet client for the telnet layer's test: connects to 127.0.0.1:PORT,
answers the door's negotiation (accepting binary, or refusing it with
"plain"), sends a line full of telnet escapes, then prints what the door
sent: the negotiations it saw and the data bytes exactly as they came."""
import socket
import sys

IAC, DONT, DO, WONT, WILL, SB, SE, NOP, BRK = 255, 254, 253, 252, 251, 250, 240, 241, 243
BINARY, ECHO, SGA, NAWS = 0, 1, 3, 31

port, mode = int(sys.argv[1]), sys.argv[2]
s = socket.create_connection(("127.0.0.1", port), timeout=10)
raw = bytearray()
negotiations = []


def answer(cmd, opt):
    if cmd == WILL:  # the door offers
        ok = opt in (ECHO, SGA) or (opt == BINARY and mode == "binary")
        return bytes([IAC, DO if ok else DONT, opt])
    if cmd == DO:  # the door asks
        ok = opt == BINARY and mode == "binary"
        return bytes([IAC, WILL if ok else WONT, opt])
    return b""


def split(buf):
    """Takes 3-byte negotiations out; IAC IAC and everything else stays."""
    data, i = bytearray(), 0
    while i < len(buf):
        if buf[i] == IAC and i + 1 < len(buf) and buf[i + 1] in (WILL, WONT, DO, DONT):
            if i + 2 >= len(buf):
                break
            negotiations.append((buf[i + 1], buf[i + 2]))
            i += 3
            continue
        data.append(buf[i])
        i += 1
    return data, buf[i:]


# The door opens with four negotiations.
pending = bytearray()
while len(negotiations) < 4:
    chunk = s.recv(4096)
    if not chunk:
        break
    data, pending = split(pending + chunk)
    raw += data
for cmd, opt in list(negotiations):
    s.sendall(answer(cmd, opt))
# Our own line: doubled IAC, CR LF, a NOP, CR NUL, a break, an option the door
# does not know, a bare CR, then the marker.
s.sendall(bytes([ord("x"), IAC, IAC, ord("y"), 13, 10, IAC, NOP, ord("z"), 13, 0,
                 IAC, BRK, IAC, DO, NAWS, ord("w"), 13]) + b"END")
while not raw.endswith(b"END"):
    chunk = s.recv(4096)
    if not chunk:
        break
    data, pending = split(pending + chunk)
    raw += data
print("NEG " + " ".join("%02x%02x" % n for n in negotiations))
print("DATA " + raw.hex())
sys.stdout.flush()
s.close()
