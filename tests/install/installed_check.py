"""After the package is installed (CI: apt-get install ./brldoor_*.deb), the
programs from PATH as a new sysop runs them: brlutil on a demo BBS, the door
for one telnet caller, and the man page. Exits non-zero with a line saying
what went wrong."""

import os
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "door_e2e"))
from door_harness import strip_telnet  # noqa: E402


def fail(what):
    print("installed check: " + what, file=sys.stderr)
    sys.exit(1)


def main():
    for program in ("brldoor", "brlutil", "brltool"):
        found = shutil.which(program)
        if found != "/usr/bin/" + program:
            fail("%s is %s, not /usr/bin/%s" % (program, found, program))
        print(subprocess.run([program, "--version"], capture_output=True, check=True)
              .stdout.decode().strip())

    work = tempfile.mkdtemp(prefix="brl-installed-")
    bbs = os.path.join(work, "bbs")
    subprocess.run(["brltool", "demo", bbs], check=True, stdout=subprocess.DEVNULL)
    log = os.path.join(work, "brl.log")
    env = dict(os.environ, BRL_DRIVE_C=bbs, SYSTEM="C:\\BBS", BRL_LOG=log)

    r = subprocess.run(["brlutil", "1", "1"], cwd=bbs, env=env, capture_output=True)
    if r.returncode != 0 or b" written." not in r.stdout:
        fail("brlutil 1 1: status %d, %r" % (r.returncode, r.stdout + r.stderr))
    print("brlutil wrote the bulletin of the demo BBS")

    # The door for one telnet caller, on a free port of this machine.
    door = subprocess.Popen(["brldoor", "1"], cwd=bbs,
                            env=dict(env, BRL_COM1="telnet:listen:0"),
                            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                            stderr=subprocess.PIPE, start_new_session=True)
    said = door.stderr.readline().decode()
    m = re.match(r"Waiting for a caller on port (\d+)", said)
    if not m:
        door.kill()
        fail("the door said %r instead of waiting for a caller" % said)
    caller = socket.create_connection(("127.0.0.1", int(m.group(1))), timeout=10)
    caller.settimeout(10)
    received = b""
    deadline = time.monotonic() + 10
    while b"Space to Resume" not in strip_telnet(received):
        if time.monotonic() > deadline:
            door.kill()
            fail("the caller got no pause prompt: %r" % received[-300:])
        received += caller.recv(65536)
    if b"Kelp Tide Brightlist Uploads" not in strip_telnet(received):
        fail("the caller got no listing")
    caller.sendall(b" ")
    if door.wait(timeout=10) != 0:
        fail("the door ended with status %d" % door.returncode)
    caller.close()
    with open(log) as f:
        logged = f.read()
    if 'visit-end node=1 caller="Demo Caller" ending=pause' not in logged:
        fail("the visit log lacks the visit's end: %r" % logged)
    print("brldoor served a telnet caller")

    page = subprocess.run(["man", "brldoor"], capture_output=True,
                          env=dict(os.environ, MANWIDTH="80", MAN_DISABLE_SECCOMP="1"))
    if page.returncode != 0 or b"BBS door" not in page.stdout:
        fail("man brldoor: status %d, %r" % (page.returncode, page.stderr))
    print("man brldoor shows the page")
    shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
