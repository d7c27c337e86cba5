"""brldoor in local mode on a real terminal: the sysop's view and keys."""

import os
import unittest

from door_harness import BRLDOOR, Bbs, DeafLeaderPty, TmuxDoor, shell_quote, wait_for, CAPTURE_ON

PROMPT = "Space to Resume"


class LocalMode(unittest.TestCase):
    def setUp(self):
        self.bbs = Bbs(local=True)
        self.before = self.bbs.drop()
        self.door = None

    def tearDown(self):
        if self.door:
            self.door.close()
        self.bbs.remove()

    def start(self, **kw):
        self.door = TmuxDoor(self.bbs, **kw)
        self.assertTrue(self.door.wait_screen(PROMPT), self.door.screen())
        return self.door

    def left_minutes(self):
        row = self.door.rows()[0]
        return int(row[row.index("Left: ") + 6:].split()[0])

    def test_status_lines_and_listing_then_space_ends_with_the_drop_file_unchanged(self):
        door = self.start()
        rows = door.rows()
        self.assertTrue(rows[0].startswith("Demo Caller "), rows[0])
        self.assertRegex(rows[0], r"SecLvl:\[50 \] Left: (29|30) ")
        self.assertIn("Flags:[Ascqf-]", rows[0])
        self.assertIn("CnfAxs:[ABX] UL:0(12)", rows[1])
        self.assertIn("Kelp Tide Brightlist Uploads", door.screen())
        door.keys("x")  # not Space or Enter: the pause goes on
        self.assertIsNone(door.exit_status(timeout=0.5))
        door.keys("Space")
        self.assertEqual(door.exit_status(), 0)
        self.assertNotIn(PROMPT, door.screen())
        self.assertEqual(self.bbs.drop(), self.before)

    def test_time_keys_and_the_status_lines_switch(self):
        door = self.start()
        minutes = self.left_minutes()
        door.keys("PPage")
        self.assertTrue(wait_for(lambda: self.left_minutes() == minutes + 5), door.rows()[0])
        door.keys("NPage", "NPage")
        self.assertTrue(wait_for(lambda: self.left_minutes() == minutes - 5), door.rows()[0])
        listing_row = next(i for i, r in enumerate(door.rows()) if "Brightlist" in r)
        door.keys("F10")
        self.assertTrue(wait_for(lambda: "SecLvl" not in door.screen()), door.screen())
        self.assertIn("Brightlist", door.rows()[listing_row])
        door.keys("F10")
        self.assertTrue(wait_for(lambda: "SecLvl" in door.rows()[0]), door.screen())
        door.keys("Enter")
        self.assertEqual(door.exit_status(), 0)

    def test_capture_on_and_off_keeps_what_was_shown_meanwhile(self):
        door = self.start()
        door.keys("M-q")
        self.assertTrue(wait_for(lambda: "Flags:[AscQf-]" in door.rows()[0]), door.rows()[0])
        self.assertTrue(os.path.exists(self.bbs.capture_name))
        door.keys("M-q")
        self.assertTrue(wait_for(lambda: "Flags:[Ascqf-]" in door.rows()[0]), door.rows()[0])
        door.keys("M-q")  # on again: appended to the same file
        self.assertTrue(wait_for(lambda: "Flags:[AscQf-]" in door.rows()[0]))
        door.keys("S-F1")  # a macro ends the pause; the normal end closes the capture
        self.assertEqual(door.exit_status(), 0)
        with open(self.bbs.capture_name, "rb") as f:
            captured = f.read()
        self.assertIn(b"Hello from the sysop!", captured)
        self.assertEqual(self.bbs.drop(), self.before)

    def test_chat_with_exit(self):
        door = self.start()
        door.keys("M-q")  # everything the chat sends is captured
        door.keys("F1")
        self.assertTrue(door.wait_screen("This is Sysop, How can I help you?"), door.screen())
        door.text("hello there")
        self.assertTrue(door.wait_screen("hello there"), door.screen())
        door.keys("Enter")
        door.text("exit")
        door.keys("Enter")
        self.assertEqual(door.exit_status(), 0)  # the chat ended the pause
        with open(self.bbs.capture_name, "rb") as f:
            captured = f.read()
        self.assertIn(b"\r\n\nThis is Sysop, How can I help you?\r\n", captured)
        self.assertIn(b"hello there\r\nexit\r\n", captured)
        self.assertIn(b"\r\n\n\x1b[37mEnding Chat.\r\n", captured)

    def test_alt_h_writes_the_drop_file_back(self):
        door = self.start()
        door.keys("M-h")
        self.assertEqual(door.exit_status(), 0)
        after = self.bbs.drop()
        changed = [i for i in range(len(after)) if after[i] != self.before[i]]
        self.assertTrue(all(368 <= i < 372 for i in changed), changed)
        left = Bbs.time_allowance(after)
        self.assertTrue(1790 <= left <= 1800, left)
        self.assertEqual(after[CAPTURE_ON], 0)

    def test_the_flag_keys_are_written_back(self):
        # Alt-S, Alt-C and Alt-F toggle their flags in the drop file, F10 the
        # status lines: the write-back keeps each, also through the keeper.
        door = self.start()
        door.keys("M-s")
        door.keys("M-c")
        door.keys("M-f")
        self.assertTrue(wait_for(lambda: "Flags:[ASCqF-]" in door.rows()[0]), door.rows()[0])
        door.keys("M-h")
        self.assertEqual(door.exit_status(), 0)
        after = self.bbs.drop()
        for offset in (754, 755, 758):
            self.assertEqual(after[offset], 1 - self.before[offset], offset)
        changed = [i for i in range(len(after)) if after[i] != self.before[i]]
        self.assertTrue(all(368 <= i < 372 or i in (754, 755, 758) for i in changed), changed)


class PortRefusedOnATerminal(unittest.TestCase):
    """A caller's port that will not open: the line below what the sysop's
    terminal showed, and the hint naming the missing setting after it."""

    def test_the_failure_line_and_the_hint_stay_on_the_terminal(self):
        bbs = Bbs(local=False)
        self.addCleanup(bbs.remove)
        door = TmuxDoor(bbs, command="sh -c " + shell_quote(
            "echo sysop-was-here; exec " + shell_quote(BRLDOOR) + " 1"))
        self.addCleanup(door.close)
        self.assertEqual(door.exit_status(), 0)
        rows = door.rows()
        self.assertEqual(rows[:2], ["sysop-was-here", "\u25a0 Failed to open port: 8906"], rows)
        self.assertTrue(wait_for(lambda: "COM1 has no line: set BRL_COM1" in door.screen()),
                        door.screen())


class SysopTerminalHangsUp(unittest.TestCase):
    """The sysop's terminal goes away under a session leader that keeps the
    hang-up to itself (as su and runuser do): the door reads end of file on
    it from then on, and must end the visit as on SIGHUP instead of spinning
    on the dead terminal."""

    def test_the_visit_ends_at_once(self):
        bbs = Bbs(local=True)
        self.addCleanup(bbs.remove)
        log = os.path.join(bbs.dir, "visit.log")
        door = DeafLeaderPty(shell_quote(BRLDOOR) + " 1", bbs.dir, dict(bbs.env, BRL_LOG=log))
        self.addCleanup(door.close)
        self.assertTrue(door.wait_shown(b"Resume"), bytes(door.shown[-400:]))
        door.hang_up()
        self.assertEqual(door.exit_status(), 0)
        with open(log) as f:
            self.assertIn('visit-end node=1 caller="Demo Caller" ending=', f.read())

if __name__ == "__main__":
    unittest.main()
