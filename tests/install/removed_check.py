"""After the installed package is removed (CI: apt-get remove brldoor, after
installed_check.py), as a sysop removes it: nothing of it is left on the
machine and there is nothing left to purge. The package has no configuration
files, so dpkg forgets it at its removal; apt, which only knows it from the
file it was installed from, then answers a later `apt-get purge brldoor` with
"Unable to locate package", which the README explains. Exits non-zero with a
line saying what went wrong."""

import os
import subprocess
import sys


def fail(what):
    print("removed check: " + what, file=sys.stderr)
    sys.exit(1)


def main():
    listed = subprocess.run(["dpkg-query", "-L", "brldoor"], capture_output=True, text=True)
    if listed.returncode != 0:
        fail("brldoor is not installed: " + listed.stderr.strip())
    files = [p for p in listed.stdout.splitlines() if os.path.isfile(p)]
    conffiles = subprocess.run(["dpkg-query", "-W", "-f=${Conffiles}", "brldoor"],
                               capture_output=True, text=True, check=True).stdout.strip()
    if conffiles:
        fail("the package has configuration files, which the README says it has not: "
             + conffiles)
    r = subprocess.run(["apt-get", "remove", "-y", "-o", "DPkg::Lock::Timeout=300", "brldoor"],
                       capture_output=True, text=True)
    if r.returncode != 0:
        fail("apt-get remove failed: " + r.stderr.strip())
    left = [p for p in files if os.path.lexists(p)]
    if left:
        fail("left after the removal: " + ", ".join(left))
    state = subprocess.run(["dpkg-query", "-W", "-f=${db:Status-Abbrev}", "brldoor"],
                           capture_output=True, text=True)
    if state.returncode == 0 and state.stdout.strip():
        fail("dpkg still knows the package after its removal (%s): there would be something "
             "to purge" % state.stdout.strip())
    # What the README gives for a purge after a removal: nothing to do, and no failure.
    r = subprocess.run(["dpkg", "--purge", "brldoor"], capture_output=True, text=True)
    if r.returncode != 0:
        fail("dpkg --purge after the removal failed: " + r.stderr.strip())
    print("removed: %d files, nothing left to purge" % len(files))


if __name__ == "__main__":
    main()
