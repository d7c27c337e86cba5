"""How brldoor ends without a key from anybody: start-up refusals, failures of
the files it needs, and the time allowance and the idle limit."""

import os
import shutil
import signal
import socket
import subprocess
import time
import unittest

from door_harness import (Bbs, SocketCaller, SyslogSocket, TmuxDoor, current_syscall, door_pid,
                          own_dev_usable, run_headless, showing_listing, socket_reader, wait_for,
                          with_own_dev,
                          BRLDOOR, BRLUTIL, CAPTURE_ON, CARRIER_LOST, LOCAL_MODE, PATIENCE)

STRACE = shutil.which("strace")
SOCKET_CALL = 41  # socket(2) on x86-64


def queued(sock):
    """Bytes waiting in the socket's receive buffer."""
    import fcntl
    import struct
    import termios
    return struct.unpack("i", fcntl.ioctl(sock.fileno(), termios.FIONREAD, b"\0" * 4))[0]


def lines(output, encoding="cp437"):
    return output.decode(encoding).replace("\r", "").split("\n")


class StartUpRefusals(unittest.TestCase):
    """Every refusal shows its lines to the sysop (headless: on standard
    error) and ends with status 0, the drop file untouched."""

    def setUp(self):
        self.bbs = Bbs(local=True)
        self.before = self.bbs.drop()

    def tearDown(self):
        self.bbs.remove()

    def check(self, args, expected, env=None, status=0):
        r = run_headless(self.bbs, args, extra_env=env)
        self.assertEqual(r.returncode, status, r.stderr)
        for line in expected:
            # The headless copy of the screen's lines is UTF-8 for the sysop.
            self.assertIn(line, lines(r.stderr, "utf-8") + lines(r.stdout))
        if os.path.exists(self.bbs.drop_name):
            self.assertEqual(self.bbs.drop(), self.before)
        return r

    def test_fatal_error_screens(self):
        header = "Brightlist Uploads. Ami: Quill, S/x: MeLoKu" + " " * 32
        cases = [
            ([], None, "Usage: BRLDOOR <Node>          "),
            (["0"], None, "\u25a0 Invalid Node Number!"),
            (["256"], None, "\u25a0 Invalid Node Number!"),
            (["7x"], None, "\u25a0 Invalid Node Number!"),
            (["2"], None, "\u25a0 File Not Found: C:\\BBS\\\\CONFIG.2"),
            (["1"], {"SYSTEM": ""},
             "\u25a0 You Must have enviroment SYSTEM set to point to your bbs path!"),
        ]
        for args, env, message in cases:
            with self.subTest(args=args, env=env):
                self.check(args, [header, " " * 32, message], env=env)

    def test_missing_drop_file(self):
        os.remove(self.bbs.drop_name)
        self.check(["1"], ["\u25a0 File Not Found: C:\\BBS\\NODE1\\SXDOOR.1"])

    def test_port_that_will_not_open(self):
        self.bbs.patch_drop(765, b"\0")  # a caller on COM1
        self.before = self.bbs.drop()
        hint = "COM1 has no line: set BRL_COM1, for example BRL_COM1=tty:/dev/ttyS0"
        refused = socket.socket()
        refused.bind(("127.0.0.1", 0))  # bound, never listening: a refused connection
        self.addCleanup(refused.close)
        busy = socket.socket()
        busy.bind(("127.0.0.1", 0))
        busy.listen(1)
        self.addCleanup(busy.close)
        # The hint is for a missing setting only; a line that is set but
        # failed shows its own reason instead.
        cases = [
            (None, hint),
            ("", hint),
            ("tty:/dev/nonexistent", "/dev/nonexistent"),
            ("tcp:127.0.0.1:%d" % refused.getsockname()[1], "Connection refused"),
            ("listen:127.0.0.1:%d" % busy.getsockname()[1], "Address already in use"),
            # Another program holds the port on 127.0.0.1: the door must not
            # wait on ::1 alone while that program takes the telnet callers.
            ("telnet:listen:%d" % busy.getsockname()[1],
             "BRL_COM1: listen 127.0.0.1:%d: Address already in use\n" % busy.getsockname()[1]),
            ("listen:[::1]:x", "BRL_COM1: listen [::1]:x: the port x is neither a number "
             "0..65535 nor a service name of /etc/services\n"),
            ("stdio:x", "unknown line"),
        ]
        for setting, reason in cases:
            with self.subTest(setting=setting):
                env = {} if setting is None else {"BRL_COM1": setting}
                r = self.check(["1"], ["\u25a0 Failed to open port: 8906"], env=env)
                err = r.stderr.decode("utf-8", "replace")
                self.assertIn(reason, err)
                self.assertEqual(hint in err, setting in (None, ""), err)
                self.assertNotIn("Waiting for a caller", err)

    def test_a_door_that_cannot_serve_never_waits_for_a_caller(self):
        bbs = Bbs(local=False)
        self.addCleanup(bbs.remove)

        def no_brl_cfg():
            os.rename(os.path.join(bbs.dir, "BRL.CFG"), os.path.join(bbs.dir, "x.cfg"))

        def no_upload_log():
            with open(os.path.join(bbs.dir, "BRL.CFG"), "a") as f:
                f.write("*PATH:C:\\NOPE\r\n")

        def local_visit():
            bbs.patch_drop(LOCAL_MODE, b"\1")
            bbs.set_time_allowance(1)

        cases = [
            ("SYSTEM unset", ["1"], {"SYSTEM": ""}, None, 0,
             "\u25a0 You Must have enviroment SYSTEM set to point to your bbs path!"),
            ("no node configuration", ["2"], {}, None, 0,
             "\u25a0 File Not Found: C:\\BBS\\\\CONFIG.2"),
            ("no drop file", ["1"], {}, lambda: os.remove(bbs.drop_name), 0,
             "\u25a0 File Not Found: C:\\BBS\\NODE1\\SXDOOR.1"),
            ("no BRL.CFG", ["1"], {}, no_brl_cfg, 0, " BRL.Cfg not found! "),
            ("no upload log", ["1"], {}, no_upload_log, 3,
             "Runtime error 3 (path not found) opening C:\\NOPE\\UPLOAD.DAT"),
            ("the caller on another port", ["1"], {"BRL_COM1": "", "BRL_COM2": "listen:0"},
             None, 0, "\u25a0 Failed to open port: 8906"),
            # Served, with nobody to wait for: the sysop is the caller.
            ("a local visit", ["1"], {}, local_visit, 0, "ending=time-up"),
        ]
        for name, args, env, spoil, status, said in cases:
            with self.subTest(name):
                with open(bbs.drop_name, "rb") as f:
                    drop = f.read()
                with open(os.path.join(bbs.dir, "BRL.CFG"), "rb") as f:
                    config = f.read()
                if spoil:
                    spoil()
                log = os.path.join(bbs.dir, "brl.log")
                env = dict({"BRL_COM1": "telnet:listen:127.0.0.1:0", "BRL_LOG": log}, **env)
                r = run_headless(bbs, args, extra_env=env, timeout=20)
                self.assertEqual(r.returncode, status, r.stderr)
                self.assertNotIn(b"Waiting for a caller", r.stderr)
                with open(log) as f:
                    logged = f.read()
                os.remove(log)
                self.assertTrue(any(said in line for line in
                                    lines(r.stderr, "utf-8") + lines(r.stdout) + [logged]))
                with open(bbs.drop_name, "wb") as f:
                    f.write(drop)
                with open(os.path.join(bbs.dir, "BRL.CFG"), "wb") as f:
                    f.write(config)

    def test_missing_listing_files_end_quietly(self):
        os.rename(os.path.join(self.bbs.dir, "BRL.CFG"), os.path.join(self.bbs.dir, "x.cfg"))
        self.check(["1"], [" BRL.Cfg not found! "])
        with open(os.path.join(self.bbs.dir, "BRL.CFG"), "w") as f:
            f.write("*LOGO:NOLOGO.ANS\r\n")
        self.check(["1"], [" NOLOGO.ANS[LOGO] not found! "])

    def test_io_failures_end_with_the_dos_number(self):
        config = os.path.join(self.bbs.dir, "BBS/CONFIG.1")
        with open(config, "r+b") as f:
            f.truncate(9999)
        r = self.check(["1"], [], status=100)
        self.assertIn(b"100", r.stdout)

    def test_a_capture_file_that_cannot_be_written_ends_the_door_at_that_write(self):
        bbs = Bbs(local=False)
        self.addCleanup(bbs.remove)
        bbs.patch_drop(CAPTURE_ON, b"\1")  # the BBS had started a capture
        os.symlink("/dev/full", bbs.capture_name)
        caller = SocketCaller(bbs)
        self.addCleanup(caller.close)
        # Without a key from anybody: the first text sent fails to reach the
        # capture file, and the door ends there instead of at the pause.
        self.assertEqual(caller.exit_status(), 101)
        report = caller.proc.stdout.read() + caller.proc.stderr.read()
        self.assertIn(b"Runtime error 101 (disk write error) writing C:\\BBS\\DATA\\SXCAP1.CAP",
                      report)
        self.assertNotIn(b"Brightlist Uploads", caller.received())


@unittest.skipUnless(os.geteuid() == 0 and shutil.which("setpriv"),
                     "needs root to run the programs as another user")
class AccessRefused(unittest.TestCase):
    """A file the programs' user may not use: after the report, the Linux path
    and the user the program runs as."""

    NOBODY = ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"]

    def setUp(self):
        import pwd
        self.bbs = Bbs(local=True)
        self.addCleanup(self.bbs.remove)
        os.chmod(self.bbs.dir, 0o755)
        self.bbs.set_time_allowance(1)
        self.user = "user %s (uid 65534)" % pwd.getpwuid(65534).pw_name
        self.rights = "see the rights on the file and on its directories"

    def run_as_nobody(self, command):
        r = subprocess.run(self.NOBODY + command, cwd=self.bbs.dir, env=self.bbs.env,
                           capture_output=True, timeout=PATIENCE, start_new_session=True,
                           stdin=subprocess.DEVNULL)
        return r, lines(r.stdout, "utf-8"), lines(r.stderr, "utf-8")

    def test_a_node_configuration_the_user_may_not_read(self):
        config = os.path.join(self.bbs.dir, "BBS/CONFIG.1")
        os.chmod(config, 0)
        for program, args, name in ((BRLDOOR, ["1"], "C:\\BBS\\\\CONFIG.1"),
                                    (BRLUTIL, ["1", "1"], "C:\\BBS\\CONFIG.1")):
            with self.subTest(program=os.path.basename(program)):
                r, out, err = self.run_as_nobody([program] + args)
                self.assertEqual(r.returncode, 5, r.stderr)
                self.assertIn("Runtime error 5 (file access denied) opening " + name, out)
                self.assertIn("the node configuration %s is %s on this machine; %s runs as %s, "
                              "which may not open it: %s" % (name, config,
                                                             os.path.basename(program),
                                                             self.user, self.rights), err)

    def test_a_directory_the_user_may_not_enter(self):
        # The door's message stays the BBS's own; the line after it says that
        # the directory's rights, not the name, are what to mend.
        cases = [("BBS", "\u25a0 File Not Found: C:\\BBS\\\\CONFIG.1",
                  "the node configuration C:\\BBS\\\\CONFIG.1", "BBS/CONFIG.1"),
                 ("BBS/NODE1", "\u25a0 File Not Found: C:\\BBS\\NODE1\\SXDOOR.1",
                  "the drop file C:\\BBS\\NODE1\\SXDOOR.1", "BBS/NODE1/SXDOOR.1")]
        for directory, message, subject, path in cases:
            with self.subTest(directory=directory):
                closed = os.path.join(self.bbs.dir, directory)
                os.chmod(closed, 0)
                try:
                    r, out, err = self.run_as_nobody([BRLDOOR, "1"])
                finally:
                    os.chmod(closed, 0o755)
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assertIn(message, err)
                self.assertEqual(err[err.index(message) + 1],
                                 "%s was looked for as %s; brldoor runs as %s, which may not enter "
                                 "%s (mode 000, owner root): see the rights on that directory"
                                 % (subject, os.path.join(self.bbs.dir, path), self.user, closed))

    def test_an_upload_log_the_user_may_not_read(self):
        # Read after the programs have confined themselves: the user is named
        # as at start-up all the same.
        log = os.path.join(self.bbs.dir, "BBS/DATA/UPLOAD.DAT")
        os.chmod(self.bbs.dir, 0o777)  # brlutil writes its bulletin there
        os.chmod(log, 0)
        for program, args in ((BRLDOOR, ["1"]), (BRLUTIL, ["1", "1"])):
            with self.subTest(program=os.path.basename(program)):
                r, out, err = self.run_as_nobody([program] + args)
                self.assertEqual(r.returncode, 5, r.stderr)
                self.assertIn("Runtime error 5 (file access denied) opening "
                              "C:\\BBS\\DATA\\UPLOAD.DAT", out)
                self.assertIn("C:\\BBS\\DATA\\UPLOAD.DAT is %s on this machine; %s runs as %s, "
                              "which may not open it: %s" % (log, os.path.basename(program),
                                                             self.user, self.rights), err)

    def test_a_drop_file_the_user_may_not_write_back(self):
        # Readable, but neither it nor its directory writable: the time
        # allowance ends the visit, and the write-back is refused.
        r, out, err = self.run_as_nobody([BRLDOOR, "1"])
        self.assertEqual(r.returncode, 5, r.stderr)
        name = "C:\\BBS\\NODE1\\SXDOOR.1"
        self.assertIn("Runtime error 5 (file access denied) creating " + name, out)
        self.assertIn("the drop file %s is %s on this machine; brldoor runs as %s, which may not "
                      "create or replace it: %s" % (name, self.bbs.drop_name, self.user,
                                                    self.rights), err)


class TimeLimits(unittest.TestCase):
    def setUp(self):
        self.bbs = Bbs(local=True)

    def tearDown(self):
        self.bbs.remove()

    def test_the_allowance_running_out_ends_the_visit(self):
        self.bbs.set_time_allowance(2)
        started = time.monotonic()
        r = run_headless(self.bbs, ["1"])
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertLess(time.monotonic() - started, 6)
        after = self.bbs.drop()
        self.assertIn(Bbs.time_allowance(after), (0, -1))
        self.assertEqual(after[CARRIER_LOST], 0)

    def test_the_idle_limit_ends_the_visit(self):
        # The clock runs 100 times faster: 300 idle seconds pass in 3. (A
        # sanitizer build must accept faketime's library loaded ahead of it.)
        env = dict(self.bbs.env, ASAN_OPTIONS="verify_asan_link_order=0")
        r = subprocess.run(["faketime", "-f", "+0 x100", BRLDOOR, "1"], cwd=self.bbs.dir,
                           env=env, capture_output=True, timeout=30,
                           start_new_session=True, stdin=subprocess.DEVNULL)
        self.assertEqual(r.returncode, 0, r.stderr)
        left = Bbs.time_allowance(self.bbs.drop())
        self.assertTrue(1800 - 320 <= left <= 1800 - 300, left)


class Signals(unittest.TestCase):
    """The host's requests to stop: like the sysop's Alt-X, or a hang-up."""

    def setUp(self):
        self.bbs = Bbs(local=True)
        self.before = self.bbs.drop()

    def tearDown(self):
        self.bbs.remove()

    def start(self, **kw):
        p = subprocess.Popen([BRLDOOR, "1"], cwd=self.bbs.dir, env=self.bbs.env,
                             start_new_session=True, stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE, **kw)
        # At the pause, with every signal handler of the visit in place.
        self.assertTrue(wait_for(lambda: showing_listing(p.pid) or p.poll() is not None))
        self.assertIsNone(p.poll())
        return p

    def test_sigterm_and_sigint_end_the_visit_like_alt_x(self):
        for sig in (signal.SIGTERM, signal.SIGINT):
            with self.subTest(sig=sig):
                inode = os.stat(self.bbs.drop_name).st_ino
                p = self.start(stdin=subprocess.DEVNULL)
                p.send_signal(sig)
                self.assertEqual(p.wait(timeout=PATIENCE), 0)
                p.stdout.close()
                p.stderr.close()
                after = self.bbs.drop()
                # Written back: a new file replaced the old one.
                self.assertNotEqual(os.stat(self.bbs.drop_name).st_ino, inode)
                self.assertEqual(after[CARRIER_LOST], 0)
                self.assertTrue(1790 <= Bbs.time_allowance(after) <= 1800)

    def test_sigterm_ends_a_door_whose_caller_stopped_reading(self):
        from door_harness import SocketCaller
        bbs = Bbs(local=False)
        self.addCleanup(bbs.remove)
        with open(os.path.join(bbs.dir, "BIG.ANS"), "wb") as f:
            f.write(b"@X1Ea line of a big logo that the caller never reads@X07\r\n" * 40000)
        with open(os.path.join(bbs.dir, "BRL.CFG"), "ab") as f:
            f.write(b"*LOGO:BIG.ANS\r\n")
        caller = SocketCaller(bbs)
        self.addCleanup(caller.close)
        # The logo has filled the socket's buffers: what waits for the caller
        # has stopped growing.
        self.assertTrue(wait_for(lambda: queued(caller.sock) > 0))
        last = -1
        while queued(caller.sock) != last:
            last = queued(caller.sock)
            time.sleep(0.3)
        self.assertIsNone(caller.proc.poll())
        caller.proc.send_signal(signal.SIGTERM)
        self.assertEqual(caller.proc.wait(timeout=PATIENCE), 0)
        self.assertEqual(bbs.drop()[CARRIER_LOST], 0)

    def test_a_stop_while_waiting_for_a_caller_ends_before_any_visit(self):
        import select
        bbs = Bbs(local=False)
        self.addCleanup(bbs.remove)
        before = bbs.drop()
        inode = os.stat(bbs.drop_name).st_ino
        env = dict(bbs.env, BRL_COM1="telnet:listen:127.0.0.1:0")
        for sig in (signal.SIGTERM, signal.SIGINT):
            with self.subTest(sig=sig):
                p = subprocess.Popen([BRLDOOR, "1"], cwd=bbs.dir, env=env,
                                     start_new_session=True, stdin=subprocess.DEVNULL,
                                     stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
                self.addCleanup(p.stderr.close)
                self.addCleanup(lambda p=p: p.poll() is None and p.kill())
                ready, _, _ = select.select([p.stderr], [], [], PATIENCE)
                self.assertTrue(ready, "no word of the wait")
                said = p.stderr.readline().decode()
                self.assertTrue(said.startswith("Waiting for a caller on port "), said)
                port = int(said.split()[-1])
                time.sleep(0.2)  # well inside the wait
                p.send_signal(sig)
                self.assertEqual(p.wait(timeout=PATIENCE), 0)
                self.assertIn(b"stopped while waiting for a caller", p.stderr.read())
                # No visit began: the drop file is as the BBS wrote it.
                self.assertEqual(bbs.drop(), before)
                self.assertEqual(os.stat(bbs.drop_name).st_ino, inode)
                # The port is let go: nobody answers there any more.
                with self.assertRaises(ConnectionRefusedError):
                    socket.create_connection(("127.0.0.1", port), timeout=2).close()

    def test_sighup_of_a_caller_on_standard_input_and_output_is_carrier_loss(self):
        self.bbs.patch_drop(765, b"\0")  # a caller on COM1
        self.bbs.env["BRL_COM1"] = "stdio"
        p = self.start(stdin=subprocess.PIPE)
        p.send_signal(signal.SIGHUP)
        self.assertEqual(p.wait(timeout=PATIENCE), 0)
        p.stdout.close()
        p.stderr.close()
        p.stdin.close()
        self.assertEqual(self.bbs.drop()[CARRIER_LOST], 1)

    def test_the_sysops_terminal_closing_ends_a_socket_callers_visit(self):
        # The README's telnet trial on a terminal: the sysop closes the
        # terminal while the caller is at the pause.
        self.bbs.patch_drop(765, b"\0")  # a caller on COM1
        log = os.path.join(self.bbs.dir, "visit.log")
        door = TmuxDoor(self.bbs, extra_env={"BRL_COM1": "telnet:listen:0", "BRL_LOG": log})
        self.addCleanup(door.close)
        self.assertTrue(door.wait_screen("Waiting for a caller on port "), door.screen())
        port = int(door.screen().split("Waiting for a caller on port ")[1].split()[0])
        caller = socket.create_connection(("127.0.0.1", port), timeout=PATIENCE)
        self.addCleanup(caller.close)
        caller.setblocking(False)
        received = socket_reader(caller)
        self.assertTrue(wait_for(lambda: b"Space to Resume" in received()))
        door.close()  # the terminal goes: the door gets its SIGHUP

        def logged():
            with open(log) as f:
                return f.read()
        self.assertTrue(wait_for(lambda: "visit-end " in logged()), logged())
        self.assertIn(' ending=stopped ', logged())
        received()
        caller.settimeout(PATIENCE)
        self.assertEqual(caller.recv(1), b"", "the caller's connection is closed")
        after = self.bbs.drop()
        self.assertEqual(after[CARRIER_LOST], 0)
        self.assertNotEqual(after, self.before, "written back with the time left")

    def test_a_hang_up_ignored_by_whoever_started_the_door_stays_ignored(self):
        # As nohup starts a program.
        previous = signal.signal(signal.SIGHUP, signal.SIG_IGN)
        try:
            p = self.start(stdin=subprocess.DEVNULL)
        finally:
            signal.signal(signal.SIGHUP, previous)
        self.addCleanup(p.stderr.close)
        self.addCleanup(p.stdout.close)
        with open("/proc/%d/status" % p.pid) as f:
            ignored = int([line for line in f if line.startswith("SigIgn:")][0].split()[1], 16)
        self.assertTrue(ignored & (1 << (signal.SIGHUP - 1)))
        p.send_signal(signal.SIGTERM)
        self.assertEqual(p.wait(timeout=PATIENCE), 0)

    @unittest.skipUnless(STRACE and own_dev_usable(),
                         "needs strace, root and unshare (a syslog of the test's own)")
    def test_a_stop_in_the_first_moments_is_carried_out_and_logged(self):
        # The door is held in its first socket call, as its log opens (to
        # syslog, here the test's own), and stopped there.
        syslog = SyslogSocket(self.bbs.dir)
        self.addCleanup(syslog.close)
        env = {k: v for k, v in self.bbs.env.items() if k != "BRL_LOG"}
        # The leak check of a sanitized build cannot run under a tracer.
        env["ASAN_OPTIONS"] = ":".join(filter(None, [env.get("ASAN_OPTIONS"), "detect_leaks=0"]))
        trace = [STRACE, "-f", "-qq", "--seccomp-bpf", "-o", "/dev/null", "-e", "trace=socket",
                 "-e", "inject=socket:delay_exit=2000000:when=1"]
        p = subprocess.Popen(with_own_dev(self.bbs, trace + [BRLDOOR, "1"], syslog.path),
                             cwd=self.bbs.dir, env=env, start_new_session=True,
                             stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                             stderr=subprocess.DEVNULL)
        # The traced door and its keeper are in the session strace started: a failed
        # check ends them all, not strace alone.
        self.addCleanup(lambda: p.poll() is None and os.killpg(p.pid, signal.SIGKILL))
        door = door_pid(p)
        self.assertTrue(wait_for(lambda: current_syscall(door) == SOCKET_CALL, step=0.01))
        os.kill(door, signal.SIGTERM)
        self.assertEqual(p.wait(timeout=PATIENCE), 0)
        logged = syslog.messages()
        self.assertTrue(any('refused node=1 reason="stopped before a caller came"' in m
                            for m in logged), logged)
        self.assertEqual(self.bbs.drop(), self.before)


if __name__ == "__main__":
    unittest.main()
