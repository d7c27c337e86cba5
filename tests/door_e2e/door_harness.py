"""Shared pieces of the door's end-to-end tests: a demo BBS in a temporary
directory, the real brldoor process on a real terminal (tmux) or headless,
and a caller's terminal emulator (pyte) fed with the bytes the caller got."""

import os
import socket
import shutil
import struct
import subprocess
import tempfile
import time

BIN = os.environ.get("BRL_BIN", os.path.join(os.path.dirname(__file__), "../../build"))
BRLDOOR = os.path.join(BIN, "programs/brldoor/brldoor")
BRLTOOL = os.path.join(BIN, "tools/brltool")
BRLUTIL = os.path.join(BIN, "programs/brlutil/brlutil")

# Drop-file fields the tests look at (offsets in SXDOOR.<node>).
TIME_ALLOWANCE = 368
CARRIER_LOST = 740
STATUS_LINES = 756
CAPTURE_ON = 757
LOCAL_MODE = 765


# How long a wait for something that is bound to come gives a slow machine (a
# sanitizer build on two loaded cores) before it counts as never: a safety
# limit, not a measure of speed.
PATIENCE = 60.0


def wait_for(predicate, timeout=PATIENCE, step=0.05):
    """Polls until predicate() is true; returns its last value."""
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value or time.monotonic() > deadline:
            return value
        time.sleep(step)


def showing_listing(pid):
    """Whether the door shows its listing: the upload log stays open from then
    to the end of the visit, long after the door's signal handlers are in."""
    try:
        return any(os.readlink("/proc/%d/fd/%s" % (pid, fd)).endswith("UPLOAD.DAT")
                   for fd in os.listdir("/proc/%d/fd" % pid))
    except OSError:
        return False


def door_pid(strace):
    """The door: the traced child of strace once it runs brldoor."""
    def child():
        try:
            with open("/proc/%d/task/%d/children" % (strace.pid, strace.pid)) as f:
                kids = [int(k) for k in f.read().split()]
        except OSError:
            return None
        for kid in kids:
            try:
                if os.readlink("/proc/%d/exe" % kid) == os.path.realpath(BRLDOOR):
                    return kid
            except OSError:
                pass
        return None
    return wait_for(child, timeout=10, step=0.01)


def keeper_pid(door, timeout=10):
    """The door's keeper: its child that does what the confined visit asks
    (writes the drop file back, opens the capture file, logs)."""
    def child():
        try:
            with open("/proc/%d/task/%d/children" % (door, door)) as f:
                kids = [int(k) for k in f.read().split()]
        except OSError:
            return None
        for kid in kids:
            try:
                with open("/proc/%d/comm" % kid) as f:
                    if f.read().strip() == "brldoor-keeper":
                        return kid
            except OSError:
                pass
        return None
    return wait_for(child, timeout=timeout, step=0.01)


def watcher_pid(bbs, node=1):
    """The process of `brltool watch NODE` run in the BBS's directory, once
    there is one; None when none shows in time."""
    def find():
        for pid in filter(str.isdigit, os.listdir("/proc")):
            try:
                with open("/proc/%s/cmdline" % pid, "rb") as f:
                    args = f.read().split(b"\0")
                if args[:3] == [BRLTOOL.encode(), b"watch", str(node).encode()] and \
                        os.readlink("/proc/%s/cwd" % pid) == bbs.dir:
                    return int(pid)
            except OSError:
                pass
        return None
    return wait_for(find)


def current_syscall(pid):
    try:
        with open("/proc/%d/syscall" % pid) as f:
            return int(f.read().split()[0])
    except (OSError, ValueError, IndexError):
        return None


def rss_kb(pid):
    """The resident memory of a process, in kB."""
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


def receive_until(sock, needle):
    """Everything received on a blocking socket up to the read that brought
    needle; fails, showing the last of it, when the peer closes first."""
    got = b""
    while needle not in got:
        data = sock.recv(65536)
        if not data:
            raise AssertionError(got[-300:])
        got += data
    return got


def socket_reader(sock):
    """A function that takes what has arrived on a non-blocking (or briefly
    timed) socket and returns everything received so far."""
    got = bytearray()

    def received():
        try:
            while True:
                d = sock.recv(65536)
                if not d:
                    break
                got.extend(d)
        except (socket.timeout, BlockingIOError):
            pass
        return bytes(got)

    return received


class Bbs:
    """The demo BBS of brltool, node 1, in its own directory."""

    def __init__(self, local=True):
        self.dir = tempfile.mkdtemp(prefix="brl-e2e-")
        args = [BRLTOOL, "demo", self.dir] + (["--local"] if local else [])
        subprocess.run(args, check=True, stdout=subprocess.DEVNULL)
        self.env = {k: v for k, v in os.environ.items() if not k.startswith("BRL_COM")}
        self.env.update(BRL_DRIVE_C=self.dir, SYSTEM="C:\\BBS")
        # Each BBS has its doors' console sockets to itself: tests that run
        # at the same time all use node 1.
        self.env.update(BRL_RUN=os.path.join(self.dir, "run"))
        self.drop_name = os.path.join(self.dir, "BBS/NODE1/SXDOOR.1")
        self.capture_name = os.path.join(self.dir, "BBS/DATA/SXCAP1.CAP")

    def remove(self):
        shutil.rmtree(self.dir, ignore_errors=True)

    def drop(self):
        with open(self.drop_name, "rb") as f:
            return f.read()

    def patch_drop(self, offset, data):
        raw = bytearray(self.drop())
        raw[offset:offset + len(data)] = data
        with open(self.drop_name, "wb") as f:
            f.write(raw)

    def set_time_allowance(self, seconds):
        self.patch_drop(TIME_ALLOWANCE, struct.pack("<i", seconds))

    @staticmethod
    def time_allowance(raw):
        return struct.unpack_from("<i", raw, TIME_ALLOWANCE)[0]

    def bulletin(self):
        """The box as brlutil writes it for the caller's conference."""
        subprocess.run([BRLUTIL, "1", "1"], cwd=self.dir, env=self.env, check=True,
                       stdout=subprocess.DEVNULL, start_new_session=True)
        with open(os.path.join(self.dir, "BULLETIN.TXT"), "rb") as f:
            return f.read()


class TmuxDoor:
    """brldoor 1 on a real 80x25 terminal: a tmux pane of its own server."""

    count = 0

    def __init__(self, bbs, command=None, extra_env=None, rows=25, pass_fd=None):
        TmuxDoor.count += 1
        self.socket = "brl-e2e-%d-%d" % (os.getpid(), TmuxDoor.count)
        self.rc_name = os.path.join(bbs.dir, "rc-%d" % TmuxDoor.count)
        env = dict(bbs.env, **(extra_env or {}))
        env.update(TERM="tmux-256color", LANG="C.UTF-8", LC_ALL="C.UTF-8")
        exports = " ".join("%s=%s" % (k, shell_quote(v)) for k, v in env.items()
                           if k.startswith("BRL_") or
                           k in ("SYSTEM", "TERM", "PATH", "LANG", "LC_ALL"))
        door = command or shell_quote(BRLDOOR) + " 1"
        script = "cd %s && env %s %s; echo $? > %s; sleep 600" % (
            shell_quote(bbs.dir), exports, door, shell_quote(self.rc_name))
        # The tmux server is started here, so a handle passed down reaches the
        # door through it.
        subprocess.run(["tmux", "-L", self.socket, "-f", "/dev/null", "new-session", "-d",
                        "-x", "80", "-y", str(rows), "sh", "-c", script], check=True,
                       pass_fds=[pass_fd] if pass_fd is not None else [],
                       env=dict(os.environ, LANG="C.UTF-8", LC_ALL="C.UTF-8"))

    def screen(self, colours=False):
        args = ["tmux", "-L", self.socket, "capture-pane", "-p"] + (["-e"] if colours else [])
        return subprocess.run(args, capture_output=True, check=True).stdout.decode("utf-8", "replace")

    def rows(self):
        return self.screen().split("\n")

    def keys(self, *keys):
        subprocess.run(["tmux", "-L", self.socket, "send-keys"] + list(keys), check=True)

    def text(self, text):
        subprocess.run(["tmux", "-L", self.socket, "send-keys", "-l", text], check=True)

    def wait_screen(self, needle, timeout=PATIENCE):
        return wait_for(lambda: needle in self.screen(), timeout)

    def exit_status(self, timeout=PATIENCE):
        def read():
            try:
                with open(self.rc_name) as f:
                    s = f.read().strip()
                    return s if s else None
            except FileNotFoundError:
                return None
        s = wait_for(read, timeout)
        return None if s is None else int(s)

    def close(self):
        subprocess.run(["tmux", "-L", self.socket, "kill-server"], capture_output=True)


class DeafLeaderPty:
    """A command on a pty of its own session whose leader, a shell, ignores
    the hang-up and waits for it (as su and runuser do): when the pty's other
    end closes, the command gets no SIGHUP and learns of the hang-up only
    from the terminal itself."""

    def __init__(self, command, cwd, env):
        import fcntl
        import termios
        import threading
        self.master, slave = os.openpty()
        fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", 25, 80, 0, 0))
        env = dict(env, TERM="xterm-256color", LANG="C.UTF-8")
        # The leader keeps the hang-up to itself; the command's own SIGHUP is
        # as su leaves it, not ignored.
        self.proc = subprocess.Popen(["setsid", "-c", "sh", "-c",
                                      "trap '' HUP; env --default-signal=HUP " + command],
                                     cwd=cwd, env=env, stdin=slave, stdout=slave, stderr=slave)
        os.close(slave)
        self.shown = bytearray()
        self.stop = threading.Event()
        self.reader = threading.Thread(target=self._drain, daemon=True)
        self.reader.start()

    def _drain(self):
        import select
        # Never blocked in a read when the pty is closed: a read in progress
        # would keep it open.
        while not self.stop.is_set():
            if select.select([self.master], [], [], 0.05)[0]:
                try:
                    self.shown.extend(os.read(self.master, 65536))
                except OSError:
                    return

    def wait_shown(self, needle, timeout=PATIENCE):
        return wait_for(lambda: needle in self.shown, timeout)

    def hang_up(self):
        self.stop.set()
        self.reader.join()
        os.close(self.master)
        self.master = None

    def exit_status(self, timeout=PATIENCE):
        try:
            return self.proc.wait(timeout)
        except subprocess.TimeoutExpired:
            return None

    def close(self):
        if self.master is not None:
            self.hang_up()
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()


def shell_quote(s):
    return "'" + s.replace("'", "'\\''") + "'"


def run_headless(bbs, args, extra_env=None, timeout=PATIENCE, stdin=subprocess.DEVNULL):
    """brldoor without a terminal (its own session, no controlling tty)."""
    env = dict(bbs.env, **(extra_env or {}))
    return subprocess.run([BRLDOOR] + args, cwd=bbs.dir, env=env, capture_output=True,
                          timeout=timeout, start_new_session=True, stdin=stdin)


class DialledCaller:
    """A caller the door dials (BRL_COM1=tcp:127.0.0.1:PORT): a socket that
    listens on a free local port until the door's connection comes."""

    def __init__(self):
        self.server = socket.socket()
        self.server.bind(("127.0.0.1", 0))
        self.server.listen(1)
        self.port = self.server.getsockname()[1]

    def answer(self):
        """The door's connection; the listening socket is closed then."""
        self.server.settimeout(PATIENCE)
        try:
            connection, _ = self.server.accept()
        finally:
            self.server.close()
        return connection


BAUD_RATE = 1114


class SocketCaller:
    """A caller on a socket handed to brldoor as an inherited handle
    (BRL_COM1=fd:N), optionally speaking telnet; what the caller receives is
    kept, telnet commands taken out, and can be shown on a terminal emulator."""

    def __init__(self, bbs, telnet=False, options="", extra_env=None, args=("1",), prefix=()):
        import socket
        self.telnet = telnet
        self.sock, theirs = socket.socketpair()
        setting = ("telnet:" if telnet else "") + "fd:%d" % theirs.fileno() + options
        env = dict(bbs.env, BRL_COM1=setting, **(extra_env or {}))
        self.started = time.monotonic()
        # prefix: a command that runs the door (and execs it, keeping its pid).
        self.proc = subprocess.Popen(list(prefix) + [BRLDOOR] + list(args), cwd=bbs.dir, env=env,
                                     pass_fds=[theirs.fileno()], start_new_session=True,
                                     stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE)
        theirs.close()
        self.sock.setblocking(False)  # each look takes what has come, no more
        self.raw = b""
        self.closed = False

    def pump(self):
        import socket
        if self.closed:
            return
        try:
            while True:
                d = self.sock.recv(65536)
                if not d:
                    self.closed = True
                    return
                self.raw += d
        except (socket.timeout, BlockingIOError):
            pass
        except OSError:
            self.closed = True

    def received(self):
        self.pump()
        return strip_telnet(self.raw) if self.telnet else self.raw

    def wait_received(self, needle, timeout=PATIENCE):
        return wait_for(lambda: needle in self.received(), timeout)

    def send(self, data):
        self.sock.sendall(data)

    def hang_up(self):
        import socket
        self.sock.shutdown(socket.SHUT_RDWR)
        self.sock.close()
        self.closed = True

    def exit_status(self, timeout=PATIENCE):
        try:
            rc = self.proc.wait(timeout)
        except subprocess.TimeoutExpired:
            return None
        self.pump()
        return rc

    def close(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        self.proc.stdout.close()
        self.proc.stderr.close()
        self.sock.close()

    def screen(self):
        """The caller's 80x25 ANSI terminal after everything received."""
        import pyte
        screen = pyte.Screen(80, 25)
        stream = pyte.Stream(screen)
        stream.feed(self.received().decode("cp437"))
        return screen


def strip_telnet(data):
    """The data bytes of a telnet stream: commands and negotiations removed,
    a doubled 0FFh taken as one."""
    out = bytearray()
    i = 0
    while i < len(data):
        b = data[i]
        if b != 0xFF:
            out.append(b)
            i += 1
            continue
        if i + 1 >= len(data):
            break
        cmd = data[i + 1]
        if cmd == 0xFF:
            out.append(0xFF)
            i += 2
        elif cmd in (0xFB, 0xFC, 0xFD, 0xFE):
            i += 3
        elif cmd == 0xFA:
            end = data.find(b"\xff\xf0", i)
            i = len(data) if end < 0 else end + 2
        else:
            i += 2
    return bytes(out)


# A /dev of its own for a program in a mount namespace of its own: the
# devices a program needs, and a syslog socket at /dev/log only when one is
# given, whatever the host has there.
OWN_DEV_SCRIPT = r"""
set -e
dev=$1; log=$2; shift 2
mkdir -p "$dev"
mount -t tmpfs -o mode=755 brl-dev "$dev"
for name in null zero full random urandom tty; do
    touch "$dev/$name"
    mount --bind "/dev/$name" "$dev/$name"
done
if [ -n "$log" ]; then ln -s "$log" "$dev/log"; fi
mount --move "$dev" /dev
exec "$@"
"""


def own_dev_usable():
    """Whether programs can be given a /dev of their own (root, unshare)."""
    if os.geteuid() != 0 or not shutil.which("unshare"):
        return False
    return subprocess.run(["unshare", "-m", "true"], capture_output=True).returncode == 0


def with_own_dev(bbs, command, log_socket=None):
    """The command line that runs command with a /dev of its own (see
    OWN_DEV_SCRIPT), /dev/log there leading to log_socket when given."""
    dev = tempfile.mkdtemp(prefix="dev-", dir=bbs.dir)
    return ["unshare", "-m", "sh", "-c", OWN_DEV_SCRIPT, "own-dev", dev,
            log_socket or ""] + list(command)


class SyslogSocket:
    """A syslog daemon's socket in a file of its own: what programs log to it
    is kept, as messages without their priority and time."""

    def __init__(self, directory):
        self.path = os.path.join(directory, "syslog.sock")
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
        self.sock.bind(self.path)
        self.sock.setblocking(False)

    def messages(self):
        out = []
        try:
            while True:
                out.append(self.sock.recv(65536).decode("ascii", "replace"))
        except BlockingIOError:
            pass
        return out

    def close(self):
        self.sock.close()


def console_info(node, pid, uid, caller=b"", line=b"", waiting=False):
    """A door's Info message on the node's console socket, as the door
    encodes it (little-endian fields, texts with a one-byte length)."""
    return (b"I" + struct.pack("<HII", node, pid, uid) + bytes([len(caller)]) + caller +
            struct.pack("<iI", 29, 60) + bytes([len(line)]) + line +
            struct.pack("<BBIB", 0, 0, 0, 1 if waiting else 0))


def console_page(bells, text=b"", rows=25):
    """A Page message: text on the first row, light grey on black."""
    cells = bytearray(b"\x20\x07" * (80 * rows))
    for i, ch in enumerate(text[:80]):
        cells[2 * i] = ch
    return b"P" + struct.pack("<BBBBBI", rows, 0, 0, 6, 7, bells) + bytes(cells)


class FakeDoor:
    """A process that listens on a node's console socket in a run directory
    as a door would, and says whatever it is told: what a broken-into door
    could say. Each connection gets info; one that asks to watch is attached
    with the keys and sent page() until it goes, every interval seconds."""

    def __init__(self, run_dir, node, info, page=None, interval=0.005):
        import threading
        self.dir = os.path.join(run_dir, "node%d" % node)
        os.makedirs(self.dir, mode=0o700, exist_ok=True)
        self.path = os.path.join(self.dir, "socket")
        self.server = socket.socket(socket.AF_UNIX, socket.SOCK_SEQPACKET)
        self.server.bind(self.path)
        self.server.listen(64)
        self.info, self.page, self.interval = info, page, interval
        self.stop = threading.Event()
        self.thread = threading.Thread(target=self._serve, daemon=True)
        self.thread.start()

    def _serve(self):
        import select
        import threading
        while not self.stop.is_set():
            if not select.select([self.server], [], [], 0.05)[0]:
                continue
            conn, _ = self.server.accept()
            threading.Thread(target=self._talk, args=(conn,), daemon=True).start()

    def _talk(self, conn):
        import select
        try:
            conn.send(self.info)
            if not select.select([conn], [], [], 10)[0] or conn.recv(16384) != b"W":
                return
            conn.send(b"A" + struct.pack("<BI", 1, 0))
            count = 0
            while not self.stop.is_set() and self.page is not None:
                count += 1
                conn.send(self.page(count))
                time.sleep(self.interval)
        except OSError:
            pass
        finally:
            conn.close()

    def close(self):
        self.stop.set()
        self.thread.join()
        self.server.close()
