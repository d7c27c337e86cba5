"""A caller on a socket, raw and over telnet: what the caller's terminal
shows, the keys from the caller's side, and hanging up."""

import os
import struct
import time
import unittest

from door_harness import (socket_reader, Bbs, DialledCaller, SocketCaller, TmuxDoor, wait_for, shell_quote, BRLDOOR, BAUD_RATE,
                          CARRIER_LOST)

PROMPT = b"Space to Resume"

# pyte's names of the PC colours as an ANSI caller sees them.
GREEN, BROWN, BLUE, GREY = "green", "brown", "blue", "white"


class CallerLine(unittest.TestCase):
    def setUp(self):
        self.bbs = Bbs(local=False)
        self.before = self.bbs.drop()
        self.callers = []

    def tearDown(self):
        for c in self.callers:
            c.close()
        self.bbs.remove()

    def call(self, **kw):
        c = SocketCaller(self.bbs, **kw)
        self.callers.append(c)
        return c

    def check_visit(self, caller):
        self.assertTrue(caller.wait_received(PROMPT), caller.received()[-300:])
        screen = caller.screen()
        rows = screen.display
        title = next(i for i, r in enumerate(rows) if "Brightlist Uploads" in r)
        self.assertEqual(rows[title].rstrip(),
                         " .--[ Kelp Tide Brightlist Uploads ]" + "-" * 42 + ".")
        self.assertIn("LOGOS.ANS", rows[title + 2])
        frame = screen.buffer[title][1]
        self.assertEqual((frame.data, frame.fg, frame.bold), (".", BLUE, True))
        self.assertTrue(rows[title + 5].startswith(" `--[ /X Version by Quill ]"))
        # The prompt in its colours, on the row after the box's blank line.
        prompt_row = next(i for i, r in enumerate(rows) if "Space to Resume" in r)
        line = screen.buffer[prompt_row]
        colours = [line[x].fg for x in range(27)]
        self.assertEqual(rows[prompt_row][:27], "(Pause)...Space to Resume: ")
        self.assertEqual(colours[0], GREEN)
        self.assertEqual(colours[1:6], [BROWN] * 5)
        self.assertEqual(colours[7:10], [BLUE] * 3)
        self.assertEqual(colours[26], GREY)
        # The same box as the bulletin brlutil writes for this conference.
        bulletin = self.bbs.bulletin()
        self.assertIn(b"Kelp Tide Brightlist Uploads", bulletin)

        caller.send(b"x")  # any other key: the pause goes on
        self.assertIsNone(caller.exit_status(timeout=0.3))
        caller.send(b" ")
        self.assertEqual(caller.exit_status(), 0)
        after = caller.screen()
        self.assertEqual(after.display[prompt_row].strip(), "")
        # 27 erasures of seven bytes each, then the end of the pause's line.
        self.assertTrue(caller.received().endswith(b"\x08 \x08 \x08 \x08" * 27 + b"\r\n"))
        self.assertEqual(self.bbs.drop(), self.before)

    def test_a_caller_on_a_socket_sees_the_box_and_space_ends_the_door(self):
        self.check_visit(self.call())

    def test_a_caller_over_telnet_sees_the_same(self):
        caller = self.call(telnet=True)
        self.check_visit(caller)
        self.assertIn(b"\xff", caller.raw)  # the door negotiated

    def test_a_plain_text_caller_gets_the_box_without_colour(self):
        self.bbs.patch_drop(761, b"\x03ASC")
        self.before = self.bbs.drop()
        caller = self.call()
        self.assertTrue(caller.wait_received(PROMPT))
        received = caller.received()
        self.assertNotIn(b"\x1b", received)
        self.assertIn(b" .--[ Kelp Tide Brightlist Uploads ]---", received)
        self.assertIn(b"(Pause)...Space to Resume: ", received)
        caller.send(b"\r")
        self.assertEqual(caller.exit_status(), 0)

    def test_enter_over_telnet_ends_the_pause(self):
        caller = self.call(telnet=True)
        self.assertTrue(caller.wait_received(PROMPT))
        caller.send(b"\r\x00")
        self.assertEqual(caller.exit_status(), 0)

    def test_hanging_up_mid_listing_writes_carrier_lost_back(self):
        # A line paced at 9600 bps: the listing takes about a second to go out.
        self.bbs.patch_drop(BAUD_RATE, struct.pack("<i", 9600))
        caller = self.call(options=",pace")
        self.assertTrue(wait_for(lambda: len(caller.received()) >= 500), caller.received())
        self.assertNotIn(PROMPT, caller.received())  # still in the middle of it
        caller.hang_up()
        hung_up = time.monotonic()
        self.assertEqual(caller.exit_status(timeout=2), 0)
        self.assertLess(time.monotonic() - hung_up, 1.0)
        after = self.bbs.drop()
        self.assertEqual(after[CARRIER_LOST], 1)
        left = Bbs.time_allowance(after)
        self.assertTrue(1790 <= left <= 1800, left)

    def test_the_caller_receives_nothing_of_a_failure(self):
        # An upload log that cannot be read: a directory of that name.
        log = os.path.join(self.bbs.dir, "BBS/DATA/UPLOAD.DAT")
        os.remove(log)
        os.mkdir(log)
        caller = self.call()
        rc = caller.exit_status()
        self.assertNotIn(rc, (None, 0))
        report = caller.proc.stdout.read()
        self.assertIn(b"Runtime error %d" % rc, report)
        received = caller.received()
        self.assertIn(b"\xc8\xcd", received)  # the logo went out before
        self.assertNotIn(b"error", received.lower())
        self.assertNotIn(b"UPLOAD", received)


class CallerOnStdio(unittest.TestCase):
    """A caller on standard input and output: only the caller's bytes go there."""

    def setUp(self):
        self.bbs = Bbs(local=False)
        self.bbs.env["BRL_COM1"] = "stdio"

    def tearDown(self):
        self.bbs.remove()

    def run_door(self, keys=b" "):
        import subprocess
        from door_harness import BRLDOOR
        p = subprocess.Popen([BRLDOOR, "1"], cwd=self.bbs.dir, env=self.bbs.env,
                             stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE, start_new_session=True)
        time.sleep(0.5)
        # The keys go in with the line kept open: its end would be a hang-up.
        p.stdin.write(keys)
        p.stdin.flush()
        p.wait(timeout=10)
        out, err = p.communicate(timeout=10)
        return p.returncode, out, err

    def test_the_visit_reaches_standard_output_and_nothing_else_does(self):
        rc, out, err = self.run_door()
        self.assertEqual(rc, 0, err)
        self.assertIn(b"Kelp Tide Brightlist Uploads", out)
        self.assertTrue(out.endswith(b"\x08 \x08 \x08 \x08" * 27 + b"\r\n"))
        self.assertNotIn(b"Demo Caller", out)  # the status lines are the sysop's

    def test_a_failure_is_reported_on_standard_error_only(self):
        log = os.path.join(self.bbs.dir, "BBS/DATA/UPLOAD.DAT")
        os.remove(log)
        os.mkdir(log)
        rc, out, err = self.run_door(keys=b"")
        self.assertNotEqual(rc, 0)
        self.assertIn(b"Runtime error %d" % rc, err)
        self.assertNotIn(b"Runtime error", out)


class ChatBothSides(unittest.TestCase):
    """The sysop on a real terminal, the caller on a socket."""

    def setUp(self):
        self.bbs = Bbs(local=False)

    def tearDown(self):
        self.door.close()
        self.bbs.remove()

    def test_chat_with_both_sides_typing_and_exit_from_the_caller(self):
        # The door runs in tmux and reaches its caller over TCP.
        dialled = DialledCaller()
        self.door = TmuxDoor(self.bbs, extra_env={"BRL_COM1": "tcp:127.0.0.1:%d" % dialled.port})
        mine = dialled.answer()
        mine.settimeout(0.05)
        received = socket_reader(mine)

        self.assertTrue(wait_for(lambda: PROMPT in received()), received())
        self.door.keys("F1")
        self.assertTrue(wait_for(lambda: b"How can I help you?" in received()))
        self.door.text("hi caller")
        self.assertTrue(wait_for(lambda: b"hi caller" in received()))
        mine.sendall(b"hello sysop\r")
        self.assertTrue(self.door.wait_screen("hello sysop"), self.door.screen())
        self.assertIn("hi caller", self.door.screen())
        mine.sendall(b"exit\r")
        self.assertEqual(self.door.exit_status(), 0)
        self.assertIn(b"\x1b[35mhello sysop", received())  # the caller's colour
        self.assertIn(b"Ending Chat.", received())
        mine.close()


class DoorInTheBackground(unittest.TestCase):
    """brldoor 1 & from the sysop's shell: a background job may not take the
    terminal, so the door serves its caller headless instead of being stopped
    at its first look at the keyboard."""

    def test_the_caller_is_served_and_the_terminal_left_alone(self):
        bbs = Bbs(local=False)
        self.addCleanup(bbs.remove)
        dialled = DialledCaller()
        # set -m: the shell runs the door as a job of its own, as an
        # interactive shell does.
        job = "set -m; %s 1 & wait $!" % shell_quote(BRLDOOR)
        door = TmuxDoor(bbs, command="bash -c " + shell_quote(job),
                        extra_env={"BRL_COM1": "tcp:127.0.0.1:%d" % dialled.port})
        self.addCleanup(door.close)
        mine = dialled.answer()
        self.addCleanup(mine.close)
        mine.settimeout(0.05)
        received = socket_reader(mine)

        self.assertTrue(wait_for(lambda: PROMPT in received()), received())
        self.assertNotIn("SecLvl", door.screen())
        mine.sendall(b" ")
        self.assertEqual(door.exit_status(), 0)


if __name__ == "__main__":
    unittest.main()
