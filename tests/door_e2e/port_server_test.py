"""A caller on a modem behind a port server (BRL_COM1=rfc2217:HOST:PORT):
pyserial's own RFC 2217 port manager over a modem model of this test, the
door driving the modem's port through the COM-PORT-OPTION and the modem's
carrier ending the visit; a server that refuses the option, one that goes
away, and one that is not there."""

import json
import os
import select
import socket
import struct
import subprocess
import threading
import time
import unittest

from door_harness import (Bbs, TmuxDoor, BRLDOOR, BRLTOOL, BAUD_RATE, CARRIER_LOST, PATIENCE,
                          shell_quote, socket_reader, wait_for)

try:
    import serial.rfc2217 as rfc2217
except ImportError:  # Debian: python3-serial
    rfc2217 = None

PROMPT = b"Space to Resume"
MARK = b"<\xff\xfe\xff>"  # in the logo: 0FFh must reach the caller whole


class Modem:
    """The serial port behind the port server, as pyserial's port manager
    sees a port: what the door sets (rate, format, DTR, RTS, break) is kept in
    the order set; the lines it reports are the test's to change (cd); what
    the door sends is what the caller got, and keys go the other way."""

    SETTINGS = ("baudrate", "bytesize", "parity", "stopbits", "dtr", "rts", "break_condition")

    def __init__(self):
        self.__dict__.update(baudrate=38400, bytesize=7, parity="E", stopbits=2, dtr=False,
                             rts=False, break_condition=False, xonxoff=False, rtscts=False,
                             cts=True, dsr=True, ri=False, cd=True, history=[], purged=[],
                             caller_got=bytearray(), keys=bytearray())

    def __setattr__(self, name, value):
        if name in self.SETTINGS:
            self.history.append((name, value))
        object.__setattr__(self, name, value)

    def reset_input_buffer(self):
        self.purged.append("input")

    def reset_output_buffer(self):
        self.purged.append("output")


class PortServer(threading.Thread):
    """One connection served by pyserial's PortManager over a Modem. deaf
    stops it reading and answering (the connection stays open); hang_up
    closes the connection."""

    class Connection:
        def __init__(self, sock):
            self.sock = sock

        def write(self, data):
            self.sock.sendall(data)

    def __init__(self, modem):
        super().__init__(daemon=True)
        self.modem = modem
        self.listener = socket.socket()
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(1)
        self.port = self.listener.getsockname()[1]
        self.deaf = False
        self.closing = False
        self.closed = threading.Event()
        self.peer_closed = False
        self.start()

    def run(self):
        self.listener.settimeout(PATIENCE)
        try:
            conn, _ = self.listener.accept()
        except OSError:
            return
        finally:
            self.listener.close()
        manager = rfc2217.PortManager(self.modem, self.Connection(conn))
        try:
            while not self.closing:
                if self.deaf:
                    time.sleep(0.05)
                    continue
                if select.select([conn], [], [], 0.02)[0]:
                    data = conn.recv(65536)
                    if not data:
                        self.peer_closed = True
                        break
                    for byte in manager.filter(data):
                        self.modem.caller_got += byte
                manager.check_modem_lines()
                if self.modem.keys:
                    keys, self.modem.keys = bytes(self.modem.keys), bytearray()
                    conn.sendall(b"".join(manager.escape(keys)))
        except OSError:
            self.peer_closed = True
        finally:
            conn.close()
            self.closed.set()

    def hang_up(self):
        self.closing = True
        self.closed.wait(PATIENCE)


def events(log, name):
    try:
        with open(log, encoding="utf-8", errors="replace") as f:
            return [l.split(": ", 1)[1].strip() for l in f if (": " + name + " ") in l]
    except FileNotFoundError:
        return []


@unittest.skipIf(rfc2217 is None, "needs pyserial (Debian: python3-serial)")
class ModemBehindAPortServer(unittest.TestCase):
    def setUp(self):
        self.bbs = Bbs(local=False)
        self.log = os.path.join(self.bbs.dir, "brl.log")
        self.bbs.patch_drop(BAUD_RATE, struct.pack("<i", 2400))
        with open(os.path.join(self.bbs.dir, "LOGO.ANS"), "ab") as f:
            f.write(MARK + b"\r\n")
        self.before = self.bbs.drop()
        self.modem = Modem()
        self.server = PortServer(self.modem)
        self.procs = []

    def tearDown(self):
        self.server.closing = True
        for p in self.procs:
            if p.poll() is None:
                p.kill()
            p.wait()
            p.stdout.close()
            p.stderr.close()
        self.bbs.remove()

    def door(self, setting=None):
        env = dict(self.bbs.env, BRL_LOG=self.log,
                   BRL_COM1=setting or "rfc2217:127.0.0.1:%d" % self.server.port)
        p = subprocess.Popen([BRLDOOR, "1"], cwd=self.bbs.dir, env=env, start_new_session=True,
                             stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE)
        self.procs.append(p)
        return p

    def at_the_pause(self, door):
        ended = lambda: door.poll() is not None  # noqa: E731
        wait_for(lambda: PROMPT in self.modem.caller_got or ended())
        self.assertIn(PROMPT, self.modem.caller_got,
                      door.stderr.read() if ended() else bytes(self.modem.caller_got[-300:]))

    def exit_status(self, door, timeout=PATIENCE):
        try:
            return door.wait(timeout)
        except subprocess.TimeoutExpired:
            return None

    def test_the_drop_files_rate_reaches_the_modem_and_space_ends_the_visit(self):
        door = self.door()
        self.at_the_pause(door)
        # Confined by then, with the server's connection made before.
        with open("/proc/%d/status" % door.pid) as f:
            status = dict(l.split(":", 1) for l in f if ":" in l)
        self.assertEqual((int(status["NoNewPrivs"]), int(status["Seccomp"])), (1, 2))
        who = subprocess.run([BRLTOOL, "who", "--json"], capture_output=True, text=True,
                             env=dict(os.environ, BRL_RUN=self.bbs.env["BRL_RUN"]), timeout=30)
        self.assertEqual([d.get("line") for d in json.loads(who.stdout)["doors"]], ["rfc2217"])
        m = self.modem
        self.assertEqual((m.baudrate, m.bytesize, m.parity, m.stopbits), (2400, 8, "N", 1))
        self.assertTrue(m.dtr and m.rts)
        self.assertFalse(m.break_condition)
        self.assertIn(MARK, m.caller_got)
        self.assertIn(b"Kelp Tide Brightlist Uploads", m.caller_got)
        # The rate is set as the door reopens the port at the caller's rate,
        # not changed back and forth.
        self.assertEqual([v for k, v in m.history if k == "baudrate"], [2400])
        m.keys += b" "
        self.assertEqual(self.exit_status(door), 0)
        self.assertTrue(self.bbs.drop() == self.before, "the drop file as the BBS wrote it")
        self.assertTrue(m.dtr, "the caller stays connected")
        self.assertIn("ending=pause", events(self.log, "visit-end")[-1])
        self.assertEqual(events(self.log, "line-control"), [])

    def test_the_carrier_falling_ends_the_visit_as_a_hang_up(self):
        door = self.door()
        self.at_the_pause(door)
        self.modem.cd = False
        dropped = time.monotonic()
        self.assertEqual(self.exit_status(door), 0)
        self.assertLess(time.monotonic() - dropped, 5)
        after = self.bbs.drop()
        self.assertEqual(after[CARRIER_LOST], 1)
        self.assertTrue(1790 <= Bbs.time_allowance(after) <= 1800, Bbs.time_allowance(after))
        self.assertIn("ending=carrier-lost", events(self.log, "visit-end")[-1])

    def test_alt_h_from_a_watcher_writes_back_and_leaves_dtr_raised(self):
        # Alt-H ends the visit with the drop file written back; like every
        # ending it leaves DTR raised for the BBS, so the port server hears
        # no DTR drop before the connection ends.
        run = os.path.join(self.bbs.dir, "run")
        door = self.door()
        self.at_the_pause(door)
        watcher = TmuxDoor(self.bbs, command=shell_quote(BRLTOOL) + " watch 1",
                           extra_env={"BRL_RUN": run})
        self.addCleanup(watcher.close)
        self.assertTrue(watcher.wait_screen("Space to Resume"), watcher.screen())
        watcher.keys("M-h")
        self.assertEqual(self.exit_status(door), 0)
        self.assertTrue(watcher.wait_screen("the sysop ended the visit"), watcher.screen())
        after = self.bbs.drop()
        self.assertEqual(after[CARRIER_LOST], 0)
        self.assertTrue(1790 <= Bbs.time_allowance(after) <= 1800, Bbs.time_allowance(after))
        self.assertTrue(self.server.closed.wait(10))
        self.assertTrue(self.server.peer_closed)
        self.assertNotIn(("dtr", False), self.modem.history)
        self.assertIn("ending=sysop", events(self.log, "visit-end")[-1])

    def test_the_server_going_away_ends_the_visit(self):
        for how in ("closes", "stops answering"):
            with self.subTest(how):
                if how == "stops answering":
                    self.modem = Modem()
                    self.server = PortServer(self.modem)
                door = self.door()
                self.at_the_pause(door)
                gone = time.monotonic()
                if how == "closes":
                    self.server.hang_up()
                    bound = 5
                else:
                    self.server.deaf = True
                    bound = 15  # asked after 5 s of quiet, given up 5 s later
                self.assertEqual(self.exit_status(door, timeout=bound + 10), 0)
                self.assertLess(time.monotonic() - gone, bound)
                self.assertEqual(self.bbs.drop()[CARRIER_LOST], 1)
                self.assertIn("ending=carrier-lost", events(self.log, "visit-end")[-1])
                self.bbs.patch_drop(0, self.before)
        self.assertEqual(len(events(self.log, "line-control")), 1)
        self.assertIn("control=silent", events(self.log, "line-control")[0])


class PlainServers(unittest.TestCase):
    """Servers that do not speak the option, and none at all."""

    def setUp(self):
        self.bbs = Bbs(local=False)
        self.log = os.path.join(self.bbs.dir, "brl.log")

    def tearDown(self):
        self.bbs.remove()

    def test_a_server_that_refuses_the_option_leaves_a_plain_telnet_line(self):
        listener = socket.socket()
        listener.bind(("127.0.0.1", 0))
        listener.listen(1)
        self.addCleanup(listener.close)
        env = dict(self.bbs.env, BRL_LOG=self.log,
                   BRL_COM1="rfc2217:127.0.0.1:%d" % listener.getsockname()[1])
        door = subprocess.Popen([BRLDOOR, "1"], cwd=self.bbs.dir, env=env, start_new_session=True,
                                stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL)
        self.addCleanup(lambda: door.poll() is None and door.kill())
        listener.settimeout(PATIENCE)
        conn, _ = listener.accept()
        self.addCleanup(conn.close)
        conn.settimeout(0.1)
        received = socket_reader(conn)
        self.assertTrue(wait_for(lambda: b"\xff\xfb\x2c" in received()), received())  # WILL
        conn.sendall(b"\xff\xfe\x2c")  # DONT COM-PORT-OPTION
        self.assertTrue(wait_for(lambda: PROMPT in received()), received()[-300:])
        self.assertNotIn(b"\xff\xfa\x2c", received(), "nothing of the option after the refusal")
        conn.sendall(b" ")
        self.assertEqual(door.wait(PATIENCE), 0)
        self.assertEqual(events(self.log, "line-control"),
                         ["line-control line=COM1 server=127.0.0.1:%d control=refused "
                          'then="plain telnet"' % listener.getsockname()[1]])

    def test_a_server_that_is_not_there_fails_within_a_few_seconds(self):
        refused = socket.socket()
        refused.bind(("127.0.0.1", 0))  # bound, never listening: refused
        self.addCleanup(refused.close)
        # A listener whose queue is full answers no new connection at all.
        full = socket.socket()
        full.bind(("127.0.0.1", 0))
        full.listen(0)
        self.addCleanup(full.close)
        queued = []
        for _ in range(2):
            s = socket.socket()
            s.setblocking(False)
            s.connect_ex(full.getsockname())
            queued.append(s)
            self.addCleanup(s.close)
        cases = [(refused.getsockname()[1], "Connection refused"),
                 (full.getsockname()[1], "no answer within 5 s")]
        # The wait for an answer ends at once for the sysop's SIGTERM, too.
        env = dict(self.bbs.env, BRL_COM1="rfc2217:127.0.0.1:%d" % full.getsockname()[1])
        door = subprocess.Popen([BRLDOOR, "1"], cwd=self.bbs.dir, env=env,
                                stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, start_new_session=True)
        time.sleep(0.5)
        door.terminate()
        _, err = door.communicate(timeout=PATIENCE)
        self.assertEqual(door.returncode, 0)
        self.assertIn(b"stopped while connecting", err)
        for port, reason in cases:
            with self.subTest(reason):
                env = dict(self.bbs.env, BRL_COM1="rfc2217:127.0.0.1:%d" % port)
                started = time.monotonic()
                r = subprocess.run([BRLDOOR, "1"], cwd=self.bbs.dir, env=env,
                                   capture_output=True, timeout=PATIENCE,
                                   start_new_session=True, stdin=subprocess.DEVNULL)
                self.assertLess(time.monotonic() - started, 8)
                self.assertEqual(r.returncode, 0)
                err = r.stderr.decode("utf-8", "replace").replace("\r", "").split("\n")
                self.assertIn("\u25a0 Failed to open port: 8906", err)
                self.assertIn("BRL_COM1: 127.0.0.1:%d: %s" % (port, reason), err)


if __name__ == "__main__":
    unittest.main()
