"""A sysop's terminal with an ncurses that cannot be used (a libncursesw.so.6
without curses' functions, first on LD_LIBRARY_PATH): the door serves its
caller without a view and says why on one line; brltool watch says why and
ends."""

import os
import re
import shutil
import tempfile
import unittest

from door_harness import (BIN, Bbs, DialledCaller, SocketCaller, TmuxDoor, BRLDOOR, BRLTOOL,
                          shell_quote, socket_reader, wait_for)

PROMPT = b"Space to Resume"
BROKEN = os.environ.get("BRL_BROKEN_CURSES", os.path.join(BIN, "tests/door_e2e/broken-curses"))
NOTE = re.compile(r"the sysop's view needs libncursesw\.so\.6 \(.*libncursesw\.so\.6: "
                  r"undefined symbol: \w+\); running without it$")


class BrokenCurses(unittest.TestCase):
    def setUp(self):
        self.bbs = Bbs(local=False)
        self.addCleanup(self.bbs.remove)
        self.err = os.path.join(self.bbs.dir, "err")

    def on_terminal(self, program, extra_env=None):
        """program on a tmux terminal, finding the broken ncurses first;
        standard error to a file."""
        command = "LD_LIBRARY_PATH=%s %s 2> %s" % (shell_quote(BROKEN), program,
                                                   shell_quote(self.err))
        terminal = TmuxDoor(self.bbs, command=command, extra_env=extra_env)
        self.addCleanup(terminal.close)
        return terminal

    def error_lines(self):
        with open(self.err, encoding="utf-8") as f:
            return f.read().splitlines()

    def test_the_door_serves_its_caller_without_a_view(self):
        dialled = DialledCaller()
        door = self.on_terminal(shell_quote(BRLDOOR) + " 1",
                                {"BRL_COM1": "tcp:127.0.0.1:%d" % dialled.port})
        mine = dialled.answer()
        self.addCleanup(mine.close)
        mine.settimeout(0.05)
        received = socket_reader(mine)

        self.assertTrue(wait_for(lambda: PROMPT in received()), received())
        self.assertNotIn("SecLvl", door.screen())
        mine.sendall(b" ")
        self.assertEqual(door.exit_status(), 0)
        # One line about the library (any console lines of a door without
        # a view after it).
        lines = self.error_lines()
        self.assertRegex(lines[0], NOTE)
        self.assertEqual(sum(bool(NOTE.search(line)) for line in lines), 1, lines)

    def test_watching_says_why_it_cannot(self):
        run = tempfile.mkdtemp(prefix="brl-run-")
        self.addCleanup(shutil.rmtree, run, True)
        env = {"BRL_RUN": run}
        caller = SocketCaller(self.bbs, extra_env=env)
        self.addCleanup(caller.close)
        self.assertTrue(caller.wait_received(PROMPT), caller.received()[-300:])

        watcher = self.on_terminal(shell_quote(BRLTOOL) + " watch 1", env)
        self.assertEqual(watcher.exit_status(), 1)
        lines = self.error_lines()
        self.assertRegex(lines[0], NOTE)
        self.assertEqual(lines[1:], ["brltool: watching a door needs a terminal"])
        caller.send(b" ")
        self.assertEqual(caller.exit_status(), 0)


if __name__ == "__main__":
    unittest.main()
