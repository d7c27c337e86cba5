"""The sysop's console of a headless door: a door with a caller on a socket
and no terminal, watched with `brltool watch` from a real terminal (tmux);
`brltool who`; who may watch; a door killed without a chance to clean up."""

import json
import os
import re
import signal
import shutil
import subprocess
import tempfile
import time
import unittest

from door_harness import (Bbs, DeafLeaderPty, FakeDoor, SocketCaller, TmuxDoor, BRLDOOR, BRLTOOL,
                          console_info, console_page, shell_quote, wait_for, watcher_pid)

PROMPT = b"Space to Resume"
NOBODY = ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"]


class Watching(unittest.TestCase):
    def setUp(self):
        self.bbs = Bbs(local=False)
        self.run = tempfile.mkdtemp(prefix="brl-run-")
        self.env = {"BRL_RUN": self.run}
        self.closers = []

    def tearDown(self):
        for close in reversed(self.closers):
            close()
        self.bbs.remove()
        shutil.rmtree(self.run, ignore_errors=True)

    def door(self):
        caller = SocketCaller(self.bbs, extra_env=self.env)
        self.closers.append(caller.close)
        self.assertTrue(caller.wait_received(PROMPT), caller.received()[-300:])
        return caller

    def watcher(self):
        watcher = TmuxDoor(self.bbs, command=shell_quote(BRLTOOL) + " watch 1",
                           extra_env=self.env)
        self.closers.append(watcher.close)
        return watcher

    def test_a_watcher_whose_terminal_hangs_up_leaves_and_the_door_goes_on(self):
        caller = self.door()
        watcher = DeafLeaderPty(shell_quote(BRLTOOL) + " watch 1", self.bbs.dir,
                                dict(self.bbs.env, **self.env))
        self.closers.append(watcher.close)
        self.assertTrue(watcher.wait_shown(b"Resume"), bytes(watcher.shown[-400:]))
        watcher.hang_up()
        self.assertEqual(watcher.exit_status(), 0)
        caller.send(b" ")
        self.assertEqual(caller.exit_status(), 0)

    def who(self, prefix=(), options=()):
        return subprocess.run(list(prefix) + [BRLTOOL, "who"] + list(options),
                              capture_output=True, text=True,
                              env=dict(os.environ, **self.env), timeout=30)

    def door_on(self, node):
        """A door on another node of the demo BBS, its caller at the pause."""
        if node != 1:
            shutil.copy(os.path.join(self.bbs.dir, "BBS/CONFIG.1"),
                        os.path.join(self.bbs.dir, "BBS/CONFIG.%d" % node))
            shutil.copy(self.bbs.drop_name, self.bbs.drop_name[:-1] + str(node))
        caller = SocketCaller(self.bbs, extra_env=self.env, args=(str(node),))
        self.closers.append(caller.close)
        self.assertTrue(caller.wait_received(PROMPT), caller.received()[-300:])
        return caller

    def stop(self, caller):
        os.kill(caller.proc.pid, signal.SIGSTOP)
        self.closers.append(lambda: caller.proc.poll() is None and
                            os.kill(caller.proc.pid, signal.SIGCONT))

    def test_who_asks_every_door_at_once_and_lists_the_stopped_ones_too(self):
        callers = {node: self.door_on(node) for node in range(1, 6)}
        stopped = (2, 3, 5)
        for node in stopped:
            self.stop(callers[node])
        started = time.monotonic()
        listing = self.who()
        took = time.monotonic() - started
        self.assertEqual(listing.returncode, 0, listing.stderr)
        rows = {int(line.split()[0]): line for line in listing.stdout.splitlines()[1:]}
        self.assertEqual(sorted(rows), [1, 2, 3, 4, 5], listing.stdout)
        for node in (1, 4):
            self.assertIn("Demo Caller", rows[node])
        for node in stopped:
            self.assertIn("did not answer within 3 s (process %d of root, stopped)" %
                          callers[node].proc.pid, rows[node])
        # One deadline for the whole listing, not one for each silent door.
        self.assertLess(took, 6.0, listing.stdout)

        doors = json.loads(self.who(options=["--json"]).stdout)["doors"]
        self.assertEqual([(d["node"], d["answered"]) for d in doors],
                         [(1, True), (2, False), (3, False), (4, True), (5, False)])
        self.assertEqual(doors[0]["caller"], "Demo Caller")
        self.assertEqual(doors[0]["line"], "socket")
        self.assertEqual(doors[0]["pid"], callers[1].proc.pid)
        self.assertTrue(doors[1]["stopped"])

    def test_a_watcher_waits_for_a_door_that_is_slow_to_answer(self):
        caller = self.door()
        self.stop(caller)
        watcher = self.watcher()
        time.sleep(3)  # longer than a door on an ordinary host ever takes
        os.kill(caller.proc.pid, signal.SIGCONT)
        self.assertTrue(watcher.wait_screen("Space to Resume"), watcher.screen())
        watcher.keys("C-]")
        self.assertEqual(watcher.exit_status(), 0)

    def status_time(self, watcher):
        match = re.search(r"Left: (\d+)", watcher.rows()[0])
        return int(match.group(1)) if match else None

    def test_the_sysop_watches_leaves_and_comes_back_while_the_visit_goes_on(self):
        caller = self.door()
        watcher = self.watcher()
        self.assertTrue(watcher.wait_screen("Space to Resume"), watcher.screen())
        rows = watcher.rows()
        self.assertTrue(rows[0].startswith("Demo Caller"), rows[0])
        self.assertIn("SecLvl:[50 ]", rows[0])
        self.assertTrue(rows[1].startswith("Kelp Tide, calling from the"), rows[1])
        self.assertTrue(any("LOGOS.ANS" in r for r in rows), rows)
        # The status lines in their colours: light white on blue.
        self.assertRegex(watcher.screen(colours=True).split("\n")[0], r"\x1b\[[0-9;]*44[;m]")

        before = self.status_time(watcher)
        sent = len(caller.received())
        watcher.keys("PageUp")
        # Five minutes more (less one when a minute passes meanwhile).
        self.assertTrue(wait_for(lambda: self.status_time(watcher) >= before + 4),
                        watcher.rows()[0])
        after = self.status_time(watcher)
        self.assertEqual(len(caller.received()), sent)  # the caller sees none of it

        listing = self.who()
        self.assertEqual(listing.returncode, 0, listing.stderr)
        node = next(line for line in listing.stdout.splitlines() if "Demo Caller" in line)
        self.assertRegex(node, r"^\s*1\s+Demo Caller\s+3\d min\s+\d+:\d\d\s+socket\s+yes")

        watcher.keys("C-]")
        self.assertEqual(watcher.exit_status(), 0)
        self.assertTrue(watcher.wait_screen("Left node 1; the door goes on."), watcher.screen())
        self.assertIn("Ctrl-] leaves", watcher.screen())
        self.assertIsNone(caller.proc.poll())

        # A second attach starts from the page as it is now.
        again = self.watcher()
        self.assertTrue(again.wait_screen("Space to Resume"), again.screen())
        self.assertIn(self.status_time(again), (after, after - 1))
        again.keys("C-]")
        self.assertEqual(again.exit_status(), 0)

        caller.send(b" ")
        self.assertEqual(caller.exit_status(), 0)
        self.assertEqual(os.listdir(self.run), [])  # the door took its socket away

    def test_a_chat_from_the_watcher_and_the_end_of_the_visit_while_watched(self):
        caller = self.door()
        watcher = self.watcher()
        self.assertTrue(watcher.wait_screen("Space to Resume"))
        watcher.keys("F1")
        self.assertTrue(caller.wait_received(b"This is Sysop"), caller.received()[-200:])
        watcher.text("hello caller")
        self.assertTrue(caller.wait_received(b"hello caller"))
        caller.send(b"hi sysop")
        self.assertTrue(watcher.wait_screen("hi sysop"), watcher.screen())
        # Esc ends the chat, and the sysop's key the pause: the door ends.
        watcher.keys("Escape")
        self.assertEqual(caller.exit_status(), 0)
        self.assertEqual(watcher.exit_status(), 0)
        self.assertTrue(watcher.wait_screen("Node 1: the visit ended normally at the pause."),
                        watcher.screen())
        self.assertIn("hi sysop", watcher.screen())  # the last page stays
        # The headless door's standard error (a journal, often) holds nothing
        # of the chat, the listing or the prompt.
        said = caller.proc.stderr.read()
        for private in (b"hello caller", b"hi sysop", b"This is Sysop", b"Resume", b"LOGOS"):
            self.assertNotIn(private, said)

    def test_the_watcher_says_how_the_visit_ended(self):
        cases = [
            ("the caller hangs up", lambda caller, watcher: caller.hang_up(),
             "the caller hung up", None),
            ("the sysop's Alt-X", lambda caller, watcher: watcher.keys("M-x"),
             "the sysop ended the visit (Alt-H or Alt-X)", None),
            ("SIGTERM", lambda caller, watcher: caller.proc.terminate(),
             "the door was told to stop (SIGTERM or SIGINT)", None),
            # A sysop's macro key ends the pause once its text is sent.
            ("the sysop's Shift-F1", lambda caller, watcher: watcher.keys("S-F1"),
             "the visit ended normally at the pause", b"Hello from the sysop!"),
        ]
        for name, end, said, sent in cases:
            with self.subTest(name):
                caller = self.door()
                watcher = self.watcher()
                self.assertTrue(watcher.wait_screen("Space to Resume"))
                end(caller, watcher)
                self.assertEqual(caller.exit_status(), 0)
                self.assertEqual(watcher.exit_status(), 0)
                self.assertTrue(watcher.wait_screen("Node 1: %s." % said), watcher.screen())
                if sent:
                    self.assertIn(sent, caller.received())

    def test_a_second_watcher_only_watches_and_a_killed_one_changes_nothing(self):
        caller = self.door()
        first = self.watcher()
        self.assertTrue(first.wait_screen("Space to Resume"))
        second = self.watcher()
        self.assertTrue(second.wait_screen("Space to Resume"))
        time_shown = self.status_time(second)
        second.keys("PageUp", "F1")
        second.keys("C-]")
        self.assertEqual(second.exit_status(), 0)
        self.assertIn("watch only: root holds the keys", second.screen())
        self.assertIn(self.status_time(first), (time_shown, time_shown - 1))
        self.assertNotIn(b"This is Sysop", caller.received())

        # The key holder's terminal goes away at once: the visit goes on.
        first.close()
        caller.send(b" ")
        self.assertEqual(caller.exit_status(), 0)

    def fake_door(self, node, info, **kwargs):
        door = FakeDoor(self.run, node, info, **kwargs)
        self.closers.append(door.close)
        return door

    def test_who_believes_the_kernel_not_what_a_door_says_of_itself(self):
        # A door that claims another node, process 1 and root's name for its
        # user is listed with the node of its socket's path and the process
        # the kernel names.
        self.fake_door(2, console_info(9, 1, 0, b"Fake Caller", b"socket"))
        doors = json.loads(self.who(options=["--json"]).stdout)["doors"]
        self.assertEqual([(d["node"], d["pid"]) for d in doors], [(2, os.getpid())])
        self.assertEqual(doors[0]["socket"], os.path.join(self.run, "node2", "socket"))

        # A socket that is not its listener's own is not believed at all.
        fake = self.fake_door(3, console_info(3, 1, 0, b"Fake Caller"))
        os.chown(fake.path, 65534, 65534)
        listing = self.who()
        self.assertEqual([line.split()[0] for line in listing.stdout.splitlines()[1:]], ["2"])
        self.assertIn("node 3 (%s): not listed: its socket or directory is not owned by the user of "
                      "the process listening on it (%d of root)" % (fake.path, os.getpid()), listing.stderr)

    @unittest.skipUnless(shutil.which("gdb"), "needs gdb")
    def test_a_broken_door_cannot_remove_another_nodes_socket_or_lock(self):
        # What a caller who found a fault in node 1's door could make it do,
        # made by gdb inside the paused door. The strings gdb puts into the
        # door are never freed: not the door's leak.
        self.env["ASAN_OPTIONS"] = "detect_leaks=0"
        callers = {node: self.door_on(node) for node in (1, 2)}
        node2 = os.path.join(self.run, "node2")
        before = sorted(os.listdir(node2))
        errno = "*((int*(*)(void))__errno_location)()"
        r = subprocess.run(
            ["gdb", "-batch", "-nx", "-p", str(callers[1].proc.pid),
             "-ex", 'print (int)unlink("%s/socket")' % node2, "-ex", "print " + errno,
             "-ex", 'print (int)unlink("%s/lock")' % node2, "-ex", "print " + errno,
             "-ex", 'print (int)rename("%s", "%s/x")' % (node2, self.run), "-ex",
             "print " + errno],
            capture_output=True, text=True, timeout=60)
        values = re.findall(r"^\$\d+ = (-?\d+)", r.stdout, re.M)
        if values[:2] == ["0", "0"]:
            self.skipTest("no Landlock on this kernel")
        self.assertEqual(values, ["-1", "13", "-1", "13", "-1", "13"], r.stdout + r.stderr)
        self.assertEqual(sorted(os.listdir(node2)), before)
        self.assertEqual([d["node"] for d in json.loads(self.who(options=["--json"]).stdout)
                          ["doors"]], [1, 2])
        for caller in callers.values():
            caller.send(b" ")
            self.assertEqual(caller.exit_status(), 0)

    @unittest.skipUnless(shutil.which("gdb"), "needs gdb")
    def test_a_broken_into_watcher_changes_no_mode_and_connects_nowhere(self):
        # What a door that found a fault in the watcher could make it do, made
        # by gdb inside the attached watcher: give its terminal to others,
        # reach a root-only socket.
        self.env["ASAN_OPTIONS"] = "detect_leaks=0"
        caller = self.door()
        watcher = self.watcher()
        self.assertTrue(watcher.wait_screen("Space to Resume"), watcher.screen())
        pid = watcher_pid(self.bbs)
        terminal = os.readlink("/proc/%d/fd/0" % pid)
        mode = os.stat(terminal).st_mode
        errno = "*((int*(*)(void))__errno_location)()"
        r = subprocess.run(
            ["gdb", "-batch", "-nx", "-p", str(pid),
             "-ex", "print (int)fchmod(0, 0666)", "-ex", "print " + errno,
             "-ex", "print (int)fchown(0, 65534, 65534)", "-ex", "print " + errno,
             "-ex", "print (int)socket(1, 5, 0)", "-ex", "print " + errno,
             "-ex", "print (int)connect(3, (void*)0, 0)", "-ex", "print " + errno],
            capture_output=True, text=True, timeout=60)
        values = re.findall(r"^\$\d+ = (-?\d+)", r.stdout, re.M)
        # EPERM, EPERM, EAFNOSUPPORT, EACCES
        self.assertEqual(values, ["-1", "1", "-1", "1", "-1", "97", "-1", "13"],
                         r.stdout + r.stderr)
        self.assertEqual(os.stat(terminal).st_mode, mode)
        # It goes on watching and leaves as ever.
        watcher.keys("C-]")
        self.assertEqual(watcher.exit_status(), 0)
        caller.send(b" ")
        self.assertEqual(caller.exit_status(), 0)

    def test_names_from_directories_and_doors_reach_the_terminal_with_their_controls_shown(self):
        # A run directory whose name carries a terminal's escape: the notes
        # that name it show the bytes, never send them.
        hostile = os.path.join(self.run, "brl-\x1b]0;owned\x07-\x9b2J")
        os.mkdir(hostile, 0o700)
        fake = FakeDoor(hostile, 4, console_info(4, 1, 0))
        self.closers.append(fake.close)
        os.chown(fake.path, 65534, 65534)
        env = dict(os.environ, BRL_RUN=hostile)
        plain = subprocess.run([BRLTOOL, "who"], capture_output=True, env=env, timeout=30)
        as_json = subprocess.run([BRLTOOL, "who", "--json"], capture_output=True, env=env,
                                 timeout=30)
        watch = subprocess.run([BRLTOOL, "watch", "4"], capture_output=True, env=env, timeout=30)
        shown = json.loads(as_json.stdout)["notes"][0].encode()
        for name, said in (("who", plain.stderr), ("who --json", shown), ("watch", watch.stderr)):
            with self.subTest(name):
                self.assertIn(b"brl-\\x1B]0;owned\\x07-\\xC2\\x9B2J", said)
                self.assertNotIn(b"\x1b", said)
                self.assertNotIn(b"\x07", said)
                self.assertNotIn(b"\x9b", said)

    def test_a_flood_of_connections_does_not_keep_the_sysop_out(self):
        import socket as sockets
        caller = self.door()
        path = os.path.join(self.run, "node1", "socket")
        flood = []
        for _ in range(50):
            s = sockets.socket(sockets.AF_UNIX, sockets.SOCK_SEQPACKET)
            s.setblocking(False)
            try:
                s.connect(path)
            except BlockingIOError:
                pass  # the door's backlog is full: it turns it away
            flood.append(s)
        self.closers.append(lambda: [s.close() for s in flood])
        # The listing still names the node and its process.
        doors = json.loads(self.who(options=["--json"]).stdout)["doors"]
        self.assertEqual([(d["node"], d["pid"]) for d in doors], [(1, caller.proc.pid)])
        watcher = self.watcher()
        self.assertTrue(watcher.wait_screen("Space to Resume"), watcher.screen())
        # The connections that asked for nothing were let go.
        def gone(s):
            try:
                return s.recv(16384, sockets.MSG_DONTWAIT) == b"" or gone(s)
            except BlockingIOError:
                return False
            except OSError:
                return True
        self.assertTrue(wait_for(lambda: all(gone(s) for s in flood), timeout=10))
        watcher.keys("C-]")
        self.assertEqual(watcher.exit_status(), 0)
        caller.send(b" ")
        self.assertEqual(caller.exit_status(), 0)

    def test_each_attach_and_detach_is_in_the_visit_log(self):
        log = os.path.join(self.run, "..", os.path.basename(self.run) + ".log")
        self.closers.append(lambda: os.path.exists(log) and os.remove(log))
        self.env["BRL_LOG"] = log
        caller = self.door()
        first = self.watcher()
        self.assertTrue(first.wait_screen("Space to Resume"))
        second = self.watcher()
        self.assertTrue(second.wait_screen("Space to Resume"))
        second.keys("C-]")
        self.assertEqual(second.exit_status(), 0)

        def detached():
            with open(log) as f:
                return "watch-detach" in f.read()
        self.assertTrue(wait_for(detached))  # before the first leaves too
        first.keys("C-]")
        self.assertEqual(first.exit_status(), 0)
        caller.send(b" ")
        self.assertEqual(caller.exit_status(), 0)
        with open(log) as f:
            events = [re.sub(r"^.*?brldoor\[\d+\]: ", "", line.rstrip("\n")) for line in f
                      if "watch-" in line]
        pattern = r"watch-(attach|detach) node=1 uid=0 pid=(\d+) keys=(yes|no)$"
        self.assertTrue(all(re.match(pattern, e) for e in events), events)
        seen = [re.match(pattern, e).groups() for e in events]
        first_pid, second_pid = seen[0][1], seen[1][1]
        self.assertNotEqual(first_pid, second_pid)
        self.assertEqual(seen, [("attach", first_pid, "yes"), ("attach", second_pid, "no"),
                                ("detach", second_pid, "no"), ("detach", first_pid, "yes")])

    def listening_door(self, port, log):
        env = dict(self.bbs.env, BRL_COM1="listen:127.0.0.1:%d" % port, BRL_LOG=log, **self.env)
        proc = subprocess.Popen([BRLDOOR, "1"], cwd=self.bbs.dir, env=env,
                                start_new_session=True, stdin=subprocess.DEVNULL,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.closers.append(lambda: (proc.poll() is None and proc.kill(), proc.wait(),
                                     proc.stdout.close(), proc.stderr.close()))
        return proc

    @staticmethod
    def free_port():
        import socket as sockets
        probe = sockets.socket()
        probe.bind(("127.0.0.1", 0))
        port = probe.getsockname()[1]
        probe.close()
        return port

    def test_a_second_door_on_a_node_is_refused_and_the_first_goes_on(self):
        log = os.path.join(self.bbs.dir, "visits.log")
        port = self.free_port()
        lock = os.path.join(self.run, "node1", "lock")
        for first_door in ("a door with its caller at the pause", "a door waiting for a caller"):
            with self.subTest(first_door):
                if first_door.endswith("pause"):
                    caller = self.door()
                    first = caller.proc
                else:
                    first = self.listening_door(port, log)
                    self.assertTrue(wait_for(lambda: os.path.exists(lock)))
                drop = self.bbs.drop()
                # listen: on the first door's port, or a port of its own: the
                # second door is refused before it listens or reads a thing.
                second = self.listening_door(port + 1, log)
                self.assertEqual(second.wait(timeout=30), 0)
                self.assertEqual(second.stderr.read().decode(),
                                 "Node 1 already has a running door (process %d of root); this "
                                 "door is not started, and that one goes on\n" % first.pid)
                self.assertIsNone(first.poll())
                self.assertEqual(self.bbs.drop(), drop)
                self.assertEqual(sorted(os.listdir(os.path.join(self.run, "node1"))),
                                 ["lock", "socket"])
                doors = json.loads(self.who(options=["--json"]).stdout)["doors"]
                self.assertEqual([(d["node"], d["pid"]) for d in doors], [(1, first.pid)])
                if first_door.endswith("pause"):
                    caller.send(b" ")
                    self.assertEqual(caller.exit_status(), 0)
                else:
                    first.terminate()
                    self.assertEqual(first.wait(timeout=30), 0)
                self.assertEqual(os.listdir(self.run), [])
        with open(log) as f:
            refused = [line for line in f if "refused" in line and "running door" in line]
        self.assertEqual(len(refused), 2, refused)
        self.assertIn('refused node=1 reason="Node 1 already has a running door', refused[0])

    def test_a_door_waiting_for_its_caller_is_listed_and_watched_as_waiting(self):
        import socket as sockets
        port = self.free_port()
        door = self.listening_door(port, os.path.join(self.bbs.dir, "visits.log"))
        path = os.path.join(self.run, "node1", "socket")
        self.assertTrue(wait_for(lambda: os.path.exists(path)))
        listing = self.who()
        self.assertEqual(listing.stdout.splitlines()[1:],
                         ["   1  waiting for a caller (process %d of root)" % door.pid])
        doors = json.loads(self.who(options=["--json"]).stdout)["doors"]
        self.assertEqual(doors[0]["waiting"], True)
        self.assertEqual(doors[0]["pid"], door.pid)
        watcher = self.watcher()
        self.assertTrue(watcher.wait_screen("Node 1: waiting for a caller"), watcher.screen())
        watcher.keys("M-x")  # no visit to end yet: dropped

        caller = sockets.create_connection(("127.0.0.1", port))
        self.closers.append(caller.close)
        self.assertTrue(watcher.wait_screen("Space to Resume"), watcher.screen())
        self.assertNotIn("waiting", watcher.screen())
        rows = self.who().stdout.splitlines()[1:]
        self.assertRegex(rows[0], r"^\s*1\s+Demo Caller\s+")
        watcher.keys("Enter")  # the sysop's Enter at the pause ends the visit
        self.assertEqual(door.wait(timeout=30), 0)
        self.assertEqual(watcher.exit_status(), 0)
        self.assertTrue(watcher.wait_screen("Node 1: the visit ended normally at the pause."),
                        watcher.screen())

    def test_a_door_that_rings_without_end_rings_the_watcher_a_few_times_a_second(self):
        # About 200 bells a second, each on a page of its own.
        self.fake_door(1, console_info(1, 1, 0, b"Bell Ringer", b"socket"),
                       page=lambda n: console_page(n, b"ring %d" % n))
        watcher = DeafLeaderPty(shell_quote(BRLTOOL) + " watch 1", self.bbs.dir,
                                dict(self.bbs.env, **self.env))
        self.closers.append(watcher.close)
        self.assertTrue(watcher.wait_shown(b"ring "), bytes(watcher.shown[-400:]))
        rung_before = watcher.shown.count(b"\x07")
        time.sleep(3)
        rung = watcher.shown.count(b"\x07") - rung_before
        self.assertGreaterEqual(rung, 3)  # it still rings
        self.assertLessEqual(rung, 14)

    @unittest.skipUnless(os.geteuid() == 0 and shutil.which("setpriv"),
                         "needs root to run a watcher as another user")
    def test_only_the_doors_user_root_and_the_run_directorys_group_get_in(self):
        caller = self.door()
        socket_path = os.path.join(self.run, "node1", "socket")
        # The run directory the door made is its user's alone.
        self.assertEqual(os.stat(self.run).st_mode & 0o777, 0o700)
        refused = subprocess.run(NOBODY + [BRLTOOL, "watch", "1"], capture_output=True,
                                 text=True, env=dict(os.environ, **self.env), timeout=10)
        self.assertEqual(refused.returncode, 1)
        self.assertIn("node 1 has a door in %s, but %s (root:root, mode 0700) cannot be read "
                      "by nobody: it is open to root only" % (self.run, self.run), refused.stderr)

        # With the modes opened up the door still checks who knocks.
        os.chmod(self.run, 0o755)
        os.chmod(os.path.dirname(socket_path), 0o755)
        os.chmod(socket_path, 0o777)
        refused = subprocess.run(NOBODY + [BRLTOOL, "watch", "1"], capture_output=True,
                                 text=True, env=dict(os.environ, **self.env), timeout=10)
        self.assertEqual(refused.returncode, 1)
        self.assertIn("node 1 may be watched only by its door's user (root) and root; "
                      "you are nobody", refused.stderr)
        listing = self.who(NOBODY)
        self.assertNotIn("Demo Caller", listing.stdout)
        self.assertIn("may be watched only by", listing.stderr)
        caller.send(b" ")
        self.assertEqual(caller.exit_status(), 0)

        # A run directory the sysop gave a group: its members get in.
        os.chmod(self.run, 0o2770)
        os.chown(self.run, 0, 100)
        caller = self.door()
        self.assertEqual(os.stat(socket_path).st_mode & 0o777, 0o770)
        member = ["setpriv", "--reuid=65534", "--regid=65534", "--groups=100"]
        listing = self.who(member)
        self.assertIn("Demo Caller", listing.stdout, listing.stderr)
        watcher = TmuxDoor(self.bbs, extra_env=self.env, command=" ".join(
            member + [shell_quote(BRLTOOL), "watch", "1"]))
        self.closers.append(watcher.close)
        self.assertTrue(watcher.wait_screen("Space to Resume"), watcher.screen())
        watcher.keys("C-]")
        self.assertEqual(watcher.exit_status(), 0)
        self.assertIn("Watching node 1 (Demo Caller, socket), the door of root;",
                      watcher.screen())
        caller.send(b" ")
        self.assertEqual(caller.exit_status(), 0)

    @unittest.skipUnless(os.geteuid() == 0 and shutil.which("setpriv"),
                         "needs root to run brltool as another user")
    def test_a_run_directory_this_user_cannot_read_is_named_only_where_it_matters(self):
        os.chmod(self.run, 0o700)  # root's alone, as a door running as root makes it
        listing = self.who(NOBODY)
        self.assertEqual((listing.stdout, listing.stderr),
                         ("No running door that you may watch.\n", ""))
        refused = subprocess.run(NOBODY + [BRLTOOL, "watch", "9"], capture_output=True,
                                 text=True, env=dict(os.environ, **self.env), timeout=10)
        self.assertEqual(refused.returncode, 1)
        self.assertEqual(refused.stderr,
                         "brltool: no door can be seen on node 9 (brltool who lists the doors "
                         "you may watch); %s (root:root, mode 0700) cannot be read by nobody: "
                         "it is open to root only\n" % self.run)

        self.door()
        listing = self.who(NOBODY)
        self.assertIn("cannot be read by nobody: it is open to root only; it holds 1 door that "
                      "cannot be seen", listing.stderr)

    def test_a_local_visit_on_the_sysops_own_terminal_can_be_watched_too(self):
        bbs = Bbs(local=True)
        self.closers.append(bbs.remove)
        door = TmuxDoor(bbs, extra_env=self.env)
        self.closers.append(door.close)
        self.assertTrue(door.wait_screen("Space to Resume"), door.screen())
        node = next(line for line in self.who().stdout.splitlines() if "Demo Caller" in line)
        self.assertIn(" local ", node)
        watcher = TmuxDoor(bbs, command=shell_quote(BRLTOOL) + " watch 1", extra_env=self.env)
        self.closers.append(watcher.close)
        self.assertTrue(watcher.wait_screen("Space to Resume"))
        self.assertEqual(watcher.rows()[1:20], door.rows()[1:20])  # row 0 holds the time
        watcher.keys("Enter")  # the watcher's Enter at the pause ends the visit
        self.assertEqual(door.exit_status(), 0)
        self.assertEqual(watcher.exit_status(), 0)

    def test_a_door_killed_outright_leaves_nothing_in_the_next_doors_way(self):
        caller = self.door()
        os.kill(caller.proc.pid, signal.SIGKILL)
        caller.proc.wait()
        self.assertIn("node1", os.listdir(self.run))  # left behind
        listing = self.who()
        self.assertNotIn("Demo Caller", listing.stdout)
        self.assertEqual(os.listdir(self.run), [])  # and cleaned up

        caller = self.door()
        os.kill(caller.proc.pid, signal.SIGKILL)
        caller.proc.wait()
        # The next door on the node takes the place of the dead one's socket.
        caller = self.door()
        self.assertIn("Demo Caller", self.who().stdout)
        watcher = self.watcher()
        self.assertTrue(watcher.wait_screen("Space to Resume"), watcher.screen())
        caller.send(b" ")
        self.assertEqual(caller.exit_status(), 0)
        self.assertEqual(watcher.exit_status(), 0)


if __name__ == "__main__":
    unittest.main()
