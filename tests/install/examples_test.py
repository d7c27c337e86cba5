"""The sysop's examples of examples/ as a sysop uses them, each on a demo
BBS: the systemd socket and service run under systemd-socket-activate, the
inetd line started the way inetd starts it, the ser2net configuration with
ser2net between the door and a serial line (a pty pair), the crontab line
run by /bin/sh, and the README's recipe for a drop file's rate. The paths
of the examples (/srv/bbs, /usr/bin) are turned into the demo BBS's and the
build's; everything else is used as written."""

import os
import re
import select
import shlex
import shutil
import signal
import socket
import struct
import subprocess
import sys
import termios
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "door_e2e"))
from door_harness import (Bbs, BRLDOOR, BRLTOOL, BRLUTIL, BAUD_RATE, strip_telnet,  # noqa: E402
                          wait_for)

EXAMPLES = os.path.join(HERE, "..", "..", "examples")
README = os.path.join(HERE, "..", "..", "README.md")
PROMPT = b"Space to Resume"
TITLE = b"Kelp Tide Brightlist Uploads"


def example(name):
    with open(os.path.join(EXAMPLES, name), encoding="utf-8") as f:
        return f.read()


def listening_on(port):
    """Whether a TCP socket of this machine listens on the port."""
    for table in ("/proc/net/tcp", "/proc/net/tcp6"):
        try:
            with open(table) as f:
                rows = f.read().splitlines()[1:]
        except OSError:
            continue
        for row in rows:
            local, state = row.split()[1], row.split()[3]
            if state == "0A" and int(local.rsplit(":", 1)[1], 16) == port:
                return True
    return False


def free_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


def localise(text, bbs):
    """The example's paths made the demo BBS's and the build's."""
    text = text.replace("/srv/bbs/brl", bbs.dir).replace("/srv/bbs", bbs.dir)
    return text.replace("/usr/bin/brldoor", BRLDOOR).replace("/usr/bin/brlutil", BRLUTIL)


def unit_file(text):
    """A systemd unit file as {section: [(key, value), ...]}; keys repeat."""
    sections, current = {}, None
    for line in text.splitlines():
        line = line.strip()
        if not line or line[0] in "#;":
            continue
        if line.startswith("["):
            current = sections.setdefault(line.strip("[]"), [])
            continue
        key, _, value = line.partition("=")
        current.append((key.strip(), value.strip()))
    return sections


def unit_values(section, key):
    return [v for k, v in section if k == key]


def unit_environment(section):
    """Environment= lines as systemd reads them: words split on spaces,
    double quotes removed, backslash escapes resolved."""
    env = {}
    for value in unit_values(section, "Environment"):
        for word in shlex.split(value, posix=True):
            name, _, setting = word.partition("=")
            env[name] = setting
    return env


class TelnetCaller:
    """A caller on a TCP connection, with telnet commands taken out."""

    def __init__(self, port, timeout=10):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=timeout)
        self.sock.settimeout(0.2)
        self.raw = b""

    def wait_for(self, needle, timeout=10):
        def look():
            try:
                data = self.sock.recv(65536)
                self.raw += data
                if not data:
                    return True
            except socket.timeout:
                pass
            return needle in strip_telnet(self.raw)
        wait_for(look, timeout)
        return needle in strip_telnet(self.raw)

    def send(self, data):
        self.sock.sendall(data)

    def wait_closed(self, timeout=10):
        def closed():
            try:
                data = self.sock.recv(65536)
            except socket.timeout:
                return False
            self.raw += data
            return not data
        return wait_for(closed, timeout)

    def close(self):
        self.sock.close()


def stop(proc):
    """Ends a process the test started, if it is still there."""
    if proc.poll() is None:
        proc.kill()
        proc.wait()


def visits(log):
    with open(log) as f:
        return [l.split("]: ", 1)[1] for l in f.read().splitlines()
                if "]: visit-" in l]


class ExampleTest(unittest.TestCase):
    def setUp(self):
        self.bbs = Bbs(local=False)
        self.addCleanup(self.bbs.remove)
        self.log = os.path.join(self.bbs.dir, "brl.log")

    def serve_one_caller(self, port):
        caller = TelnetCaller(port)
        self.addCleanup(caller.close)
        self.assertTrue(caller.wait_for(PROMPT), caller.raw[-400:])
        self.assertIn(TITLE, strip_telnet(caller.raw))
        caller.send(b" ")
        self.assertTrue(caller.wait_closed(), "the door kept the line")
        # One visit, ended at the pause.
        ended = wait_for(lambda: [v for v in visits(self.log) if v.startswith("visit-end")])
        self.assertTrue(ended, visits(self.log))
        self.assertIn("ending=pause", ended[0])


class Systemd(ExampleTest):
    def test_the_socket_hands_each_caller_to_the_service(self):
        socket_unit = unit_file(example("systemd/brldoor.socket"))["Socket"]
        service = unit_file(example("systemd/brldoor@.service"))["Service"]
        self.assertEqual(unit_values(socket_unit, "Accept"), ["yes"])
        self.assertEqual(unit_values(socket_unit, "ListenStream"), ["2323"])
        env = unit_environment(service)
        self.assertEqual(env["BRL_COM1"], "telnet:fd:3")
        self.assertEqual(env["SYSTEM"], "C:\\BBS")
        self.assertEqual(unit_values(service, "WorkingDirectory"), ["/srv/bbs/brl"])
        exec_start = shlex.split(localise(unit_values(service, "ExecStart")[0], self.bbs))
        env = {k: localise(v, self.bbs) for k, v in env.items()}
        env["BRL_LOG"] = self.log
        env["BRL_RUN"] = os.path.join(self.bbs.dir, "run")

        # systemd's own reading of the two files: nothing said about a line
        # of them (an escape systemd does not take, a key it does not know).
        analyze = shutil.which("systemd-analyze")
        if analyze:
            units = os.path.join(self.bbs.dir, "units")
            os.mkdir(units)
            for name in ("brldoor.socket", "brldoor@.service"):
                with open(os.path.join(units, name), "w") as f:
                    f.write(example("systemd/" + name).replace("/usr/bin/brldoor", BRLDOOR))
            r = subprocess.run([analyze, "verify", "--man=no", "brldoor.socket",
                                "brldoor@.service"], cwd=units, capture_output=True,
                               timeout=60)
            said = [l for l in r.stderr.decode().splitlines() if units in l]
            self.assertEqual(said, [])

        activate = shutil.which("systemd-socket-activate")
        if activate is None:
            self.skipTest("systemd-socket-activate is not installed (Debian: systemd)")
        port = free_port()
        # As the unit has it: each connection accepted (-a), the door started
        # for it in the working directory with the unit's settings (-E).
        args = [activate, "-l", "127.0.0.1:%d" % port, "-a"]
        for name, value in env.items():
            args += ["-E", "%s=%s" % (name, value)]
        activator = subprocess.Popen(args + exec_start, cwd=self.bbs.dir,
                                     stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                     stderr=subprocess.PIPE, start_new_session=True)
        self.addCleanup(activator.stderr.close)
        self.addCleanup(stop, activator)
        self.assertTrue(wait_for(lambda: b"Listening on" in activator.stderr.read1(4096)
                                 if activator.poll() is None else True, timeout=5))
        self.assertIsNone(activator.poll(), "systemd-socket-activate ended")
        self.serve_one_caller(port)
        self.assertIn("via=telnet:fd:3", visits(self.log)[0])


    def test_the_service_is_sandboxed(self):
        """systemd's own rating of the service's sandboxing: 2.0 or less, as
        low as an exposed service can reasonably go."""
        analyze = shutil.which("systemd-analyze")
        if analyze is None:
            self.skipTest("systemd-analyze is not installed (Debian: systemd)")
        r = subprocess.run([analyze, "security", "--offline=true", "--no-pager",
                            os.path.join(EXAMPLES, "systemd/brldoor@.service")],
                           capture_output=True, text=True, timeout=60)
        rating = re.search(r"Overall exposure level for \S+: (\d+\.\d+)", r.stdout)
        self.assertTrue(rating, r.stdout + r.stderr)
        self.assertLessEqual(float(rating.group(1)), 2.0, r.stdout)


class Inetd(ExampleTest):
    def test_the_line_serves_a_caller_on_standard_input_and_output(self):
        lines = [l for l in example("inetd.conf").splitlines() if l and not l.startswith("#")]
        self.assertEqual(len(lines), 1)
        fields = localise(lines[0], self.bbs).split()
        service, socktype, proto, wait, user, program = fields[:6]
        self.assertEqual((service, socktype, proto, wait), ("2323", "stream", "tcp", "nowait"))
        self.assertEqual(user, "bbs")
        argv = fields[6:]
        env = dict(os.environ, BRL_LOG=self.log, BRL_RUN=os.path.join(self.bbs.dir, "run"))
        env = {k: v for k, v in env.items() if not k.startswith("BRL_COM")}

        # What inetd does with a connection: the door on it as descriptors
        # 0, 1 and 2, in its own session.
        listener = socket.socket()
        listener.bind(("127.0.0.1", 0))
        listener.listen(1)
        self.addCleanup(listener.close)
        port = listener.getsockname()[1]
        caller = TelnetCaller(port)
        self.addCleanup(caller.close)
        conn, _ = listener.accept()
        door = subprocess.Popen(argv, executable=program, stdin=conn, stdout=conn, stderr=conn,
                                env=env, start_new_session=True)
        conn.close()
        self.addCleanup(stop, door)
        self.assertTrue(caller.wait_for(PROMPT), caller.raw[-400:])
        caller.send(b" ")
        self.assertEqual(door.wait(timeout=10), 0)
        self.assertTrue(caller.wait_closed())
        self.assertIn("ending=pause", visits(self.log)[-1])
        # Standard error is the caller's here: nothing but the door's own
        # output reached the caller.
        self.assertNotIn(b"refused", caller.raw)


class Ser2net(ExampleTest):
    def serve(self, ser2net, config):
        """ser2net started on the configuration."""
        path = os.path.join(self.bbs.dir, "ser2net.yaml")
        with open(path, "w") as f:
            f.write(config)
        proc = subprocess.Popen([ser2net, "-n", "-u", "-c", path, "-P",
                                 os.path.join(self.bbs.dir, "ser2net.pid")],
                                stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                stderr=subprocess.PIPE, start_new_session=True)
        self.addCleanup(stop, proc)
        self.addCleanup(proc.stderr.close)
        return proc

    def door_to_title(self, setting, master):
        """The door started on the line BRL_COM1=setting, once the caller on
        the pty's master end has its title and prompt."""
        env = dict(self.bbs.env, BRL_COM1=setting, BRL_LOG=self.log)
        door = subprocess.Popen([BRLDOOR, "1"], cwd=self.bbs.dir, env=env,
                                stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, start_new_session=True)
        self.addCleanup(stop, door)
        self.addCleanup(door.stdout.close)
        self.addCleanup(door.stderr.close)
        received = b""

        def read():
            nonlocal received
            while select.select([master], [], [], 0.1)[0]:
                try:
                    received += os.read(master, 65536)
                except OSError:
                    break
            return PROMPT in received
        self.assertTrue(wait_for(read, timeout=10), received[-400:])
        self.assertIn(TITLE, received)
        return door

    def test_a_modem_on_a_port_server_is_set_to_the_callers_rate(self):
        ser2net = shutil.which("ser2net") or (os.path.exists("/usr/sbin/ser2net") and
                                               "/usr/sbin/ser2net")
        if not ser2net:
            self.skipTest("ser2net is not installed")
        config = example("ser2net-rfc2217.yaml")
        self.assertIn("accepter: telnet(rfc2217),tcp,3002", config)
        setting = re.search(r"BRL_COM1=(rfc2217:\S+)", config).group(1)
        port = free_port()
        # The modem's serial port: a pty pair, its other end the caller's.
        master, slave = os.openpty()
        self.addCleanup(os.close, master)
        self.addCleanup(os.close, slave)
        config = config.replace("/dev/ttyUSB0", os.ttyname(slave)).replace(",3002", ",%d" % port)
        setting = setting.replace("modems.example:3002", "127.0.0.1:%d" % port)
        self.serve(ser2net, config)
        self.assertTrue(wait_for(lambda: listening_on(port)), "ser2net does not listen")
        self.bbs.patch_drop(BAUD_RATE, struct.pack("<i", 2400))
        door = self.door_to_title(setting, master)
        # The port as ser2net set it at the door's word: the drop file's rate,
        # 8 data bits, no parity, 1 stop bit.
        attrs = termios.tcgetattr(slave)
        self.assertEqual((attrs[4], attrs[5]), (termios.B2400, termios.B2400))
        self.assertEqual(attrs[2] & (termios.CSIZE | termios.PARENB | termios.CSTOPB),
                         termios.CS8)
        os.write(master, b" ")
        self.assertEqual(door.wait(timeout=10), 0)
        self.assertIn("ending=pause", visits(self.log)[-1])

    def test_a_serial_caller_reaches_the_door_through_ser2net(self):
        ser2net = shutil.which("ser2net") or (os.path.exists("/usr/sbin/ser2net") and
                                               "/usr/sbin/ser2net")
        if not ser2net:
            self.skipTest("ser2net is not installed")
        config = example("ser2net.yaml")
        setting = re.search(r"BRL_COM1=(tcp:\S+)", config).group(1)
        port = free_port()
        # The caller's serial line: a pty pair; the example's device is the
        # pty's other end.
        master, slave = os.openpty()
        self.addCleanup(os.close, master)
        slave_name = os.ttyname(slave)
        config = config.replace("/dev/ttyS0", slave_name).replace(",3001", ",%d" % port)
        setting = setting.replace(":3001", ":%d" % port)
        self.serve(ser2net, config)

        # Seen in the kernel's table of sockets rather than by connecting: a
        # probe's connection would hold ser2net's one line until it let go.
        self.assertTrue(wait_for(lambda: listening_on(port)), "ser2net does not listen")
        os.close(slave)

        door = self.door_to_title(setting, master)
        os.write(master, b" ")
        self.assertEqual(door.wait(timeout=10), 0)
        self.assertIn("ending=pause", visits(self.log)[-1])


class Crontab(ExampleTest):
    def test_the_line_writes_the_bulletin(self):
        jobs = [l for l in example("crontab").splitlines()
                if l.strip() and not l.startswith("#") and not re.match(r"^\w+=", l)]
        self.assertEqual(len(jobs), 1)
        fields = jobs[0].split(None, 5)
        self.assertEqual(fields[:5], ["*/10", "*", "*", "*", "*"])
        command = fields[5]
        self.assertNotIn("%", command)  # cron would end the command there
        bulletin = os.path.join(self.bbs.dir, "BULLETIN.TXT")
        if os.path.exists(bulletin):
            os.remove(bulletin)
        # cron's environment: little more than a PATH and a HOME.
        env = {"PATH": "/usr/bin:/bin", "HOME": self.bbs.dir, "BRL_LOG": self.log}
        with open(os.path.join(self.bbs.dir, "BRL.CFG"), "rb") as f:
            dest = re.search(rb"\*DEST:(.*)\r", f.read()).group(1).decode()
        r = subprocess.run(["/bin/sh", "-c", localise(command, self.bbs)], env=env,
                           capture_output=True, timeout=30)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(r.stdout, b"")  # to /dev/null
        self.assertTrue(os.path.exists(bulletin), dest)
        with open(self.log) as f:
            self.assertIn("]: bulletin node=1 conference=5 dest=%s entries=" % dest, f.read())

    def test_without_syslog_the_line_with_a_log_file_gives_cron_nothing_to_mail(self):
        variants = [l[1:] for l in example("crontab").splitlines() if l.startswith("#*/10 ")]
        self.assertEqual(len(variants), 1)
        log = os.path.join(self.bbs.dir, "brlutil.log")
        # cron's environment, without the test's own log.
        env = {"PATH": "/usr/bin:/bin", "HOME": self.bbs.dir}
        r = subprocess.run(["/bin/sh", "-c", localise(variants[0].split(None, 5)[5], self.bbs)],
                           env=env, capture_output=True, timeout=30)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual((r.stdout, r.stderr), (b"", b""))  # nothing for cron to mail
        with open(log) as f:
            self.assertIn("]: bulletin node=1 conference=5 ", f.read())
        if os.path.exists("/dev/log"):
            return  # a host with a syslog: the line above it is the one to use
        jobs = [l for l in example("crontab").splitlines() if l.startswith("*/10 ")]
        r = subprocess.run(["/bin/sh", "-c", localise(jobs[0].split(None, 5)[5], self.bbs)],
                           env=env, capture_output=True, timeout=30)
        self.assertIn(b"syslog cannot be reached", r.stderr)


class Readme(ExampleTest):
    def test_the_recipe_for_the_rate_of_a_paced_line_sets_it_in_the_drop_file(self):
        with open(README, encoding="utf-8") as f:
            blocks = re.findall(r"```sh\n(.*?)```", f.read(), re.S)
        recipe = next(b for b in blocks if "seek=1114" in b)
        script = localise(recipe, self.bbs).replace("brltool show", BRLTOOL + " show")
        r = subprocess.run(["/bin/sh", "-eu"], input=script.encode(), capture_output=True,
                           timeout=30)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertRegex(r.stdout.decode(), r"^\s*BaudRate\s+@%d\s+2400\n$" % BAUD_RATE)
        self.assertEqual(struct.unpack_from("<i", self.bbs.drop(), BAUD_RATE)[0], 2400)


if __name__ == "__main__":
    unittest.main()
