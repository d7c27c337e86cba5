"""What the door leaves for the sysop afterwards: the visit log (BRL_LOG) with
each visit's start and ending and every refusal, and the lines on standard
error that name a bad setting or say where a missing file was looked for,
never on the caller's line."""

import json
import os
import re
import select
import shutil
import signal
import socket
import subprocess
import tempfile
import time
import unittest

from door_harness import (Bbs, DialledCaller, SocketCaller, SyslogSocket, run_headless, own_dev_usable,
                          with_own_dev, receive_until, BRLDOOR, BRLTOOL, BRLUTIL, PATIENCE, wait_for)

PROMPT = b"Space to Resume"


# The events these tests look at; others (the console, the line's character
# set) are left out.
WATCHED = ("visit-start", "visit-end", "refused", "setting-refused", "failure")


def events(path):
    """The watched events of the log, without the time and program in front."""
    try:
        with open(path, encoding="ascii") as f:
            text = f.read()
    except FileNotFoundError:
        return []
    out = []
    for line in text.splitlines():
        m = re.match(r"^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d brldoor\[\d+\]: (.*)$", line)
        if not m:
            raise AssertionError("not a log line: %r" % line)
        if m.group(1).split(" ")[0] in WATCHED:
            out.append(m.group(1))
    return out


class LogTest(unittest.TestCase):
    def setUp(self):
        self.bbs = Bbs(local=True)
        self.log = os.path.join(self.bbs.dir, "brl.log")
        self.bbs.env["BRL_LOG"] = self.log

    def tearDown(self):
        self.bbs.remove()

    def stderr_lines(self, r):
        return r.stderr.decode("utf-8", "replace").replace("\r", "").split("\n")


class VisitEndings(LogTest):
    """Each visit is one visit-start and one visit-end naming its ending."""

    def setUp(self):
        super().setUp()
        self.remote = Bbs(local=False)
        self.remote.env["BRL_LOG"] = self.log
        self.addCleanup(self.remote.remove)

    def test_a_caller_on_a_socket(self):
        endings = [("space", "pause"), ("hang up", "carrier-lost"), ("SIGTERM", "stopped")]
        for how, ending in endings:
            with self.subTest(how=how):
                if os.path.exists(self.log):
                    os.remove(self.log)
                caller = SocketCaller(self.remote)
                self.addCleanup(caller.close)
                self.assertTrue(caller.wait_received(PROMPT))
                if how == "space":
                    caller.send(b" ")
                elif how == "hang up":
                    caller.hang_up()
                else:
                    caller.proc.send_signal(signal.SIGTERM)
                self.assertEqual(caller.exit_status(timeout=10), 0)
                logged = events(self.log)
                self.assertEqual(len(logged), 2, logged)
                self.assertRegex(logged[0], r'^visit-start node=1 caller="Demo Caller" '
                                            r'conference=1 line=COM1 via=fd:\d+ peer=- '
                                            r'emulation=ANS minutes-left=30$')
                self.assertRegex(logged[1], r'^visit-end node=1 caller="Demo Caller" '
                                            r'ending=%s minutes-used=0 minutes-left=(29|30)$'
                                            % ending)

    def test_a_caller_on_a_network_socket_is_named_by_address_and_port(self):
        def door(setting, **kwargs):
            p = subprocess.Popen([BRLDOOR, "1"], cwd=self.remote.dir,
                                 env=dict(self.remote.env, BRL_COM1=setting),
                                 start_new_session=True, stdin=subprocess.DEVNULL,
                                 stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, **kwargs)
            self.addCleanup(p.stderr.close)
            self.addCleanup(lambda: p.poll() is None and p.kill())
            return p

        def dialled():
            caller = DialledCaller()
            return door("tcp:127.0.0.1:%d" % caller.port), caller.answer()

        def handed_down():
            server = socket.create_server(("127.0.0.1", 0))
            mine = socket.create_connection(server.getsockname())
            theirs, _ = server.accept()
            server.close()
            p = door("fd:%d" % theirs.fileno(), pass_fds=[theirs.fileno()])
            theirs.close()
            return p, mine

        def listening(address, host):
            def start():
                p = door("telnet:listen:%s:0" % address)
                self.assertTrue(select.select([p.stderr], [], [], PATIENCE)[0])
                port = int(p.stderr.readline().split()[-1])
                return p, socket.create_connection((host, port))
            return start

        cases = [("tcp:", dialled), ("fd: on a TCP connection", handed_down),
                 ("telnet:listen: on IPv4", listening("127.0.0.1", "127.0.0.1"))]
        if socket.has_ipv6:
            cases.append(("telnet:listen: on IPv6", listening("[::1]", "::1")))
        for name, start in cases:
            with self.subTest(name):
                if os.path.exists(self.log):
                    os.remove(self.log)
                p, mine = start()
                self.addCleanup(mine.close)
                receive_until(mine, PROMPT)
                mine.sendall(b" ")
                self.assertEqual(p.wait(timeout=PATIENCE), 0)
                host, port = mine.getsockname()[:2]
                peer = ("[%s]:%d" if ":" in host else "%s:%d") % (host, port)
                self.assertIn(" peer=%s " % peer, events(self.log)[0])

    def test_the_time_allowance_running_out_in_a_local_visit(self):
        self.bbs.set_time_allowance(2)
        r = run_headless(self.bbs, ["1"])
        self.assertEqual(r.returncode, 0, r.stderr)
        logged = events(self.log)
        self.assertRegex(logged[0], r"^visit-start node=1 .* line=local via=- peer=- "
                                    r"emulation=ANS minutes-left=0$")
        self.assertEqual(logged[1:], ['visit-end node=1 caller="Demo Caller" ending=time-up '
                                      'minutes-used=0 minutes-left=0'])

    def test_missing_listing_files_end_the_visit_and_say_where_they_were_looked_for(self):
        os.rename(os.path.join(self.bbs.dir, "BRL.CFG"), os.path.join(self.bbs.dir, "x.cfg"))
        r = run_headless(self.bbs, ["1"])
        where = "BRL.CFG was looked for in %s (the current directory)" % self.bbs.dir
        err = self.stderr_lines(r)
        # The sysop's line first, the hint after it.
        self.assertLess(err.index(" BRL.Cfg not found! "), err.index(where))
        self.assertEqual(events(self.log)[1:], [
            'refused node=1 reason="BRL.Cfg not found! %s"' % where,
            'visit-end node=1 caller="Demo Caller" ending=no-brl-cfg minutes-used=0 '
            'minutes-left=30'])

        with open(os.path.join(self.bbs.dir, "BRL.CFG"), "w") as f:
            f.write("*LOGO:C:\\ART\\NOLOGO.ANS\r\n")
        os.remove(self.log)
        r = run_headless(self.bbs, ["1"])
        where = "the logo C:\\ART\\NOLOGO.ANS was looked for as %s/ART/NOLOGO.ANS" % self.bbs.dir
        self.assertIn(where, self.stderr_lines(r))
        self.assertEqual(events(self.log)[2],
                         'visit-end node=1 caller="Demo Caller" ending=no-logo minutes-used=0 '
                         'minutes-left=30')


class Refusals(LogTest):
    def test_every_start_up_refusal_is_logged_with_a_hint_where_one_helps(self):
        system_hint = ("SYSTEM is not set: set it to the DOS name of the BBS directory that "
                       "holds CONFIG.<node>, for example SYSTEM='C:\\BBS' with "
                       "BRL_DRIVE_C=/srv/bbs")
        drive_hint = ("drive D: is not mapped: set BRL_DRIVE_D to its Linux directory, "
                      "for example BRL_DRIVE_D=/srv/bbs")
        cases = [
            ([], {}, 'refused reason="Usage: BRLDOOR <Node>"', None),
            (["256"], {}, 'refused argument=256 reason="Invalid Node Number!"', None),
            (["x 1"], {}, 'refused argument="x 1" reason="Invalid Node Number!"', None),
            (["1"], {"SYSTEM": ""},
             'refused node=1 reason="You Must have enviroment SYSTEM set to point to your bbs '
             'path! Example: SET SYSTEM=C:\\BBS\\"', system_hint),
            (["2"], {}, 'refused node=2 reason="File Not Found: C:\\BBS\\\\CONFIG.2"',
             "the node configuration C:\\BBS\\\\CONFIG.2 was looked for as %s/BBS/CONFIG.2"
             % self.bbs.dir),
            (["1"], {"SYSTEM": "D:\\BBS"},
             'refused node=1 reason="File Not Found: D:\\BBS\\\\CONFIG.1"', drive_hint),
        ]
        for args, env, event, hint in cases:
            with self.subTest(args=args, env=env):
                if os.path.exists(self.log):
                    os.remove(self.log)
                r = run_headless(self.bbs, args, extra_env=env)
                self.assertEqual(r.returncode, 0)
                self.assertEqual(events(self.log), [event])
                err = [line for line in self.stderr_lines(r) if line.strip()]
                if hint is not None:
                    # After the screen's lines, as the last thing said.
                    self.assertEqual(err[-1], hint)

    def test_a_port_that_will_not_open_is_logged(self):
        remote = Bbs(local=False)
        self.addCleanup(remote.remove)
        remote.env["BRL_LOG"] = self.log
        r = run_headless(remote, ["1"], extra_env={"BRL_COM1": "telnet:tty:/dev/null"})
        self.assertEqual(r.returncode, 0)
        logged = events(self.log)
        self.assertEqual(logged[0],
                         'setting-refused setting=BRL_COM1 value=telnet:tty:/dev/null '
                         'problem="telnet: goes in front of a socket line, not a tty" '
                         'using="no line"')
        self.assertEqual(logged[1:], ['refused node=1 reason="Failed to open port: 8906"'])

    def test_failures_are_logged(self):
        with open(os.path.join(self.bbs.dir, "BBS/CONFIG.1"), "r+b") as f:
            f.truncate(9999)
        r = run_headless(self.bbs, ["1"])
        self.assertEqual(r.returncode, 100)
        self.assertEqual(events(self.log), [
            'failure error=100 meaning="read past end of file" operation=reading '
            'name=C:\\BBS\\\\CONFIG.1'])


class BadSettings(LogTest):
    """A bad value is named once, with what is accepted; the default serves
    the caller."""

    CASES = [
        ("BRL_VIDEO", "foo", "vga, mcga, ega, ega-mono, cga or mda", "vga"),
        ("BRL_ROWS", "30", "25, 43 (EGA and VGA) or 50 (VGA) for the adapter in use", "25"),
        ("BRL_HEAP", "abc", "a number of bytes from 1 to 4294967295", "655360"),
        ("BRL_HEAP", "-1", "a number of bytes from 1 to 4294967295", "655360"),
        ("BRL_MACHINE", "xt", "at or ps2", "at"),
    ]

    def test_each_bad_value_is_one_line_and_one_event(self):
        self.bbs.set_time_allowance(1)
        for name, value, accepted, used in self.CASES:
            with self.subTest(setting=name, value=value):
                if os.path.exists(self.log):
                    os.remove(self.log)
                r = run_headless(self.bbs, ["1"], extra_env={name: value})
                self.assertEqual(r.returncode, 0)
                line = "%s=%s is refused: accepted are %s; using %s" % (name, value, accepted,
                                                                        used)
                self.assertEqual(self.stderr_lines(r).count(line), 1, r.stderr)
                logged = events(self.log)
                self.assertIn('setting-refused setting=%s value=%s' % (name, value), logged[0])
                self.assertTrue(logged[1].startswith("visit-start"), logged)
                self.assertTrue(logged[-1].startswith('visit-end node=1 caller="Demo Caller" '
                                                      'ending=time-up'), logged)

    def test_a_line_option_it_cannot_take_is_left_out_and_the_caller_served(self):
        remote = Bbs(local=False)
        self.addCleanup(remote.remove)
        caller = SocketCaller(remote, telnet=True, options=",uart=bogus,pace",
                              extra_env={"BRL_LOG": self.log})
        self.addCleanup(caller.close)
        self.assertTrue(caller.wait_received(PROMPT), caller.received()[-300:])
        caller.send(b" ")
        self.assertEqual(caller.exit_status(timeout=10), 0)
        err = caller.proc.stderr.read().decode()
        refusal = (r"BRL_COM1=telnet:fd:\d+,uart=bogus,pace is refused: accepted are "
                   r"uart=8250, 16450, 16550 or 16550A; using uart=16550A\n")
        self.assertEqual(len(re.findall(refusal, err)), 1, err)
        logged = events(self.log)
        self.assertRegex(logged[0], r'^setting-refused setting=BRL_COM1 '
                                    r'value="telnet:fd:\d+,uart=bogus,pace" '
                                    r'accepted="uart=8250, 16450, 16550 or 16550A" '
                                    r'using="uart=16550A"$')
        self.assertIn("ending=pause", logged[-1])

    def test_a_listening_line_with_a_bad_charset_is_refused_once_and_listed_as_it_is(self):
        # The line's one reading serves the caller, the log and `brltool who` alike.
        remote = Bbs(local=False)
        self.addCleanup(remote.remove)
        run = tempfile.mkdtemp(prefix="brl-run-")
        self.addCleanup(shutil.rmtree, run, True)
        setting = "listen:127.0.0.1:0,charset=bogus"
        p = subprocess.Popen([BRLDOOR, "1"], cwd=remote.dir, start_new_session=True,
                             env=dict(remote.env, BRL_COM1=setting, BRL_LOG=self.log,
                                      BRL_RUN=run),
                             stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                             stderr=subprocess.PIPE)
        self.addCleanup(lambda: p.poll() is None and p.kill())
        self.addCleanup(p.stderr.close)
        self.assertTrue(select.select([p.stderr], [], [], PATIENCE)[0])
        port = int(p.stderr.readline().split()[-1])
        caller = socket.create_connection(("127.0.0.1", port))
        self.addCleanup(caller.close)
        receive_until(caller, PROMPT)
        who = subprocess.run([BRLTOOL, "who", "--json"], capture_output=True, text=True,
                             env=dict(os.environ, BRL_RUN=run), timeout=30)
        doors = json.loads(who.stdout)["doors"]
        self.assertEqual([(d["node"], d["line"]) for d in doors], [(1, "socket")], who.stdout)
        caller.sendall(b" ")
        self.assertEqual(p.wait(timeout=PATIENCE), 0)
        err = p.stderr.read().decode()
        self.assertEqual(err.count("BRL_COM1=%s is refused: accepted are charset=utf8, cp437, "
                                   "auto or auto:MS (MS from 100 to 10000); using charset=cp437\n"
                                   % setting), 1, err)
        self.assertEqual(err.count("refused"), 1, err)
        logged = events(self.log)
        self.assertTrue(logged[0].startswith("setting-refused setting=BRL_COM1 "), logged)
        self.assertIn(' via="%s" ' % setting, logged[1])
        self.assertIn("ending=pause", logged[-1])

    def test_good_values_pass_quietly(self):
        self.bbs.set_time_allowance(1)
        for env in ({"BRL_VIDEO": "EGA", "BRL_ROWS": "43"}, {"BRL_HEAP": "100000"},
                    {"BRL_MACHINE": "PS2"}, {"BRL_ROWS": "", "BRL_VIDEO": ""}):
            with self.subTest(env=env):
                r = run_headless(self.bbs, ["1"], extra_env=env)
                self.assertNotIn(b"refused", r.stderr)

    def test_rows_the_adapter_cannot_show_are_refused(self):
        self.bbs.set_time_allowance(1)
        r = run_headless(self.bbs, ["1"], extra_env={"BRL_VIDEO": "cga", "BRL_ROWS": "43"})
        self.assertIn("BRL_ROWS=43 is refused", r.stderr.decode())

    def test_a_local_view_that_is_no_terminal_is_refused(self):
        # The caller on standard input and output: BRL_LOCAL is where the
        # sysop's view would go.
        remote = Bbs(local=False)
        self.addCleanup(remote.remove)
        remote.env["BRL_LOG"] = self.log
        remote.set_time_allowance(1)
        for value, why in (("/nonexistent/tty", "No such file or directory"),
                           (os.path.join(remote.dir, "BRL.CFG"), "not a terminal")):
            with self.subTest(value=value):
                r = subprocess.run([BRLDOOR, "1"], cwd=remote.dir,
                                   env=dict(remote.env, BRL_COM1="stdio", BRL_LOCAL=value),
                                   stdin=subprocess.PIPE, capture_output=True, timeout=10,
                                   start_new_session=True)
                self.assertEqual(r.returncode, 0)
                line = ("BRL_LOCAL=%s is refused (%s): accepted are the path of a terminal "
                        "that is not the caller's, such as /dev/pts/3; using no local view"
                        % (value, why))
                self.assertIn(line, self.stderr_lines(r))
                self.assertNotIn(b"refused", r.stdout)  # the caller's line

    def test_nothing_reaches_a_caller_who_has_standard_error_too(self):
        remote = Bbs(local=False)
        self.addCleanup(remote.remove)
        remote.env["BRL_LOG"] = self.log
        remote.set_time_allowance(1)
        env = dict(remote.env, BRL_COM1="stdio", BRL_VIDEO="foo",
                   BRL_LOG=os.path.join(remote.dir, "no/such/dir/log"))
        # The caller stays on the line until the time allowance ends the visit.
        p = subprocess.Popen([BRLDOOR, "1"], cwd=remote.dir, env=env, stdin=subprocess.PIPE,
                             stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                             start_new_session=True)
        self.addCleanup(p.stdin.close)
        self.assertEqual(p.wait(timeout=10), 0)
        received = p.stdout.read()
        p.stdout.close()
        self.assertIn(b"Brightlist Uploads", received)  # the caller was served
        self.assertNotIn(b"refused", received)
        self.assertNotIn(b"cannot be written", received)


class UnwritableLog(LogTest):
    def test_a_log_that_cannot_be_written_is_said_once_and_the_visit_goes_on(self):
        self.bbs.set_time_allowance(1)
        self.bbs.env["BRL_LOG"] = os.path.join(self.bbs.dir, "no/such/dir/brl.log")
        r = run_headless(self.bbs, ["1"], extra_env={"BRL_VIDEO": "foo"})
        self.assertEqual(r.returncode, 0)
        said = [line for line in self.stderr_lines(r) if "cannot be written" in line]
        self.assertEqual(said, ["BRL_LOG=%s: the log cannot be written (No such file or "
                                "directory); its events are dropped" % self.bbs.env["BRL_LOG"]])
        self.assertIn("BRL_VIDEO=foo is refused", r.stderr.decode())

    def test_off_logs_nothing(self):
        self.bbs.set_time_allowance(1)
        self.bbs.env["BRL_LOG"] = "off"
        r = run_headless(self.bbs, ["1"])
        self.assertEqual(r.returncode, 0)
        self.assertEqual(os.listdir(self.bbs.dir).count("off"), 0)


NO_SYSLOG = ("syslog cannot be reached (/dev/log: No such file or directory), so the log's "
             "events are dropped: set BRL_LOG=PATH to append them to a file instead")


@unittest.skipUnless(own_dev_usable(), "needs root and unshare for a /dev of its own")
class SyslogNobodyListensOn(unittest.TestCase):
    """BRL_LOG unset on a host without a syslog daemon: the events would go
    nowhere, so each program says so once."""

    PROGRAMS = [(BRLDOOR, ["1"]), (BRLUTIL, ["1", "1"])]

    def setUp(self):
        self.bbs = Bbs(local=True)
        self.addCleanup(self.bbs.remove)
        self.bbs.env.pop("BRL_LOG", None)
        self.bbs.set_time_allowance(1)

    def run_program(self, command, log_socket=None):
        return subprocess.run(with_own_dev(self.bbs, command, log_socket), cwd=self.bbs.dir,
                              env=self.bbs.env, timeout=PATIENCE, start_new_session=True,
                              stdin=subprocess.DEVNULL, capture_output=True)

    def test_each_program_says_once_that_its_events_are_dropped(self):
        for program, args in self.PROGRAMS:
            with self.subTest(program=os.path.basename(program)):
                r = self.run_program([program] + args)
                self.assertEqual(r.returncode, 0, r.stderr)
                err = r.stderr.decode().replace("\r", "").split("\n")
                self.assertEqual(err.count(NO_SYSLOG), 1, r.stderr)

    def test_a_syslog_that_listens_gets_the_events_and_nothing_is_said(self):
        syslog = SyslogSocket(self.bbs.dir)
        self.addCleanup(syslog.close)
        for (program, args), event in zip(self.PROGRAMS, ("visit-start node=1", "bulletin")):
            with self.subTest(program=os.path.basename(program)):
                r = self.run_program([program] + args, syslog.path)
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assertNotIn(b"syslog", r.stderr)
                name = os.path.basename(program)
                self.assertTrue(any(("%s[" % name) in m and event in m
                                    for m in syslog.messages()))

    def test_the_note_never_reaches_a_caller_who_has_standard_error_too(self):
        remote = Bbs(local=False)
        self.addCleanup(remote.remove)
        remote.env.pop("BRL_LOG", None)
        remote.set_time_allowance(1)
        # The caller stays on the line until the time allowance ends the visit.
        p = subprocess.Popen(with_own_dev(remote, [BRLDOOR, "1"]), cwd=remote.dir,
                             env=dict(remote.env, BRL_COM1="stdio"), stdin=subprocess.PIPE,
                             stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                             start_new_session=True)
        self.addCleanup(p.stdin.close)
        self.assertEqual(p.wait(timeout=PATIENCE), 0)
        received = p.stdout.read()
        p.stdout.close()
        self.assertIn(b"Brightlist Uploads", received)  # the caller was served
        self.assertNotIn(b"syslog", received)


if __name__ == "__main__":
    unittest.main()
