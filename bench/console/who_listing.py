#!/usr/bin/env python3
"""How long `brltool who` takes to list many doors: N real doors of one demo
BBS, each with a caller on a socket at the pause, listed 20 times; the median
and the least time. With two builds it runs each in turn, for a before and
after (each build's doors with its own brltool).

    bench/console/who_listing.py [doors] BUILD_DIR [BUILD_DIR...]
"""
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "../../tests/door_e2e"))


def measure(build, doors):
    os.environ["BRL_BIN"] = build
    import importlib
    import door_harness
    importlib.reload(door_harness)
    bbs = door_harness.Bbs(local=False)
    run = tempfile.mkdtemp(prefix="brl-who-")
    env = {"BRL_RUN": run, "BRL_LOG": "off"}
    callers = []
    try:
        for node in range(1, doors + 1):
            if node != 1:
                shutil.copy(os.path.join(bbs.dir, "BBS/CONFIG.1"),
                            os.path.join(bbs.dir, "BBS/CONFIG.%d" % node))
                shutil.copy(bbs.drop_name, bbs.drop_name[:-1] + str(node))
            callers.append(door_harness.SocketCaller(bbs, extra_env=env, args=(str(node),)))
        for caller in callers:
            if not caller.wait_received(b"Space to Resume"):
                sys.exit("a door did not reach the pause")
        times = []
        for _ in range(20):
            started = time.monotonic()
            listing = subprocess.run([os.path.join(build, "tools/brltool"), "who"],
                                     capture_output=True, text=True,
                                     env=dict(os.environ, **env))
            times.append(time.monotonic() - started)
            if listing.stdout.count("Demo Caller") != doors:
                sys.exit("who did not list every door:\n" + listing.stdout)
        print("%s: %d doors, who median %.1f ms, least %.1f ms" %
              (build, doors, statistics.median(times) * 1000, min(times) * 1000))
    finally:
        for caller in callers:
            caller.close()
        bbs.remove()
        shutil.rmtree(run, True)


def main():
    args = sys.argv[1:]
    doors = int(args.pop(0)) if args and args[0].isdigit() else 100
    if not args:
        sys.exit(__doc__)
    for build in args:
        measure(os.path.realpath(build), doors)


if __name__ == "__main__":
    main()
