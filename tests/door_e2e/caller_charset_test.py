"""The caller's character set: a telnet caller on a UTF-8 terminal with
,utf8, the same caller without it, a UTF-8 chat line reaching the sysop and
the capture file, and ,charset=auto asking terminals of each kind."""

import os
import signal
import time
import unittest

import pyte

from door_harness import Bbs, DialledCaller, SocketCaller, TmuxDoor, socket_reader, strip_telnet, wait_for, PATIENCE

PROMPT = b"Space to Resume"
LOGO_TOP = "\u2554" + "\u2550" * 36 + "\u2557"  # the demo logo's frame, as drawn
LOGO_BOTTOM = "\u255a" + "\u2550" * 36 + "\u255d"
PROBE = b"\r\xc3\xa9\x1b[6n"
WIPE = b"\r      \r"


class Terminal:
    """A caller's 80x25 terminal emulator that reads UTF-8 or the PC set and
    answers cursor position requests when asked to, as real terminals do."""

    def __init__(self, caller, charset="utf8", answers=True):
        self.caller = caller
        self.charset = charset
        self.screen = pyte.Screen(80, 25)
        if answers:
            self.screen.write_process_input = self.answer
        self.stream = pyte.ByteStream(self.screen) if charset == "utf8" else pyte.Stream(self.screen)
        self.fed = 0

    def answer(self, text):
        self.caller.send(text.encode("ascii"))

    def pump(self):
        data = self.caller.received()
        new, self.fed = data[self.fed:], len(data)
        if new:
            self.stream.feed(new if self.charset == "utf8" else new.decode("cp437"))
        return data

    def wait_received(self, needle, timeout=PATIENCE):
        return wait_for(lambda: needle in self.pump(), timeout, step=0.01)

    def rows(self):
        return [r.rstrip() for r in self.screen.display]


class CharsetVisit(unittest.TestCase):
    def setUp(self):
        self.bbs = Bbs(local=False)
        self.callers = []

    def tearDown(self):
        for c in self.callers:
            c.close()
        self.bbs.remove()

    def visit(self, options, charset="utf8", answers=True):
        """A telnet caller up to the pause: the terminal and the bytes got."""
        self.log_name = os.path.join(self.bbs.dir, "visit-%d.log" % len(self.callers))
        caller = SocketCaller(self.bbs, telnet=True, options=options,
                              extra_env={"BRL_LOG": self.log_name})
        self.callers.append(caller)
        term = Terminal(caller, charset, answers)
        self.assertTrue(term.wait_received(PROMPT), caller.received()[-300:])
        caller.send(b" ")
        self.assertEqual(caller.exit_status(), 0)
        got = caller.received()
        return term, got[:got.index(PROMPT) + len(PROMPT)]

    def charset_logged(self):
        """The fields of the visit log's line-charset events."""
        try:
            with open(self.log_name) as f:
                lines = f.read().splitlines()
        except FileNotFoundError:
            return []
        return [l.split("line-charset ", 1)[1] for l in lines if "line-charset " in l]

    def check_box(self, rows):
        self.assertEqual(rows[0], LOGO_TOP)
        self.assertEqual(rows[1], "\u2551 Kelp Tide BBS - node 1             \u2551")
        self.assertEqual(rows[2], LOGO_BOTTOM)
        title = next(i for i, r in enumerate(rows) if "Brightlist Uploads" in r)
        self.assertIn("LOGOS.ANS", rows[title + 2])
        self.assertTrue(rows[title + 5].startswith(" `--[ /X Version by Quill ]"))

    def test_a_utf8_caller_sees_the_frame_and_a_plain_caller_gets_the_pc_bytes(self):
        term, utf8 = self.visit(",utf8")
        self.check_box(term.rows())
        self.assertEqual(self.charset_logged(), ["line=COM1 charset=utf8 by=setting"])
        _, plain = self.visit("")
        self.assertEqual(self.charset_logged(), [])
        # Without the option: the PC bytes, exactly as before.
        self.assertIn(b"\xc9" + b"\xcd" * 36 + b"\xbb", plain)
        self.assertNotIn(b"\xe2\x95", plain)
        # With it: the same visit, every byte above 7Fh as its glyph's UTF-8
        # and everything else (the colour sequences, CR LF) as it was.
        self.assertEqual(utf8.decode("utf-8").encode("cp437"), plain)
        self.assertGreater(len(utf8), len(plain))

    def test_auto_asks_the_terminal_and_wipes_the_question(self):
        cases = [
            ("a UTF-8 terminal", "utf8", True, "utf8", "by=answer column=2"),
            ("a PC terminal", "cp437", True, "cp437", "by=answer column=3"),
            ("a terminal that does not answer", "utf8", False, "cp437", "by=no-answer"),
        ]
        for name, terminal, answers, chosen, why in cases:
            with self.subTest(name):
                term, got = self.visit(",charset=auto", terminal, answers)
                self.assertEqual(self.charset_logged(),
                                 ["line=COM1 charset=%s %s" % (chosen, why)])
                # The question and its wipe come ahead of the door's first byte
                # (a bare CR as CR NUL: this client never asked for binary).
                got = got.replace(b"\r\x00", b"\r")
                self.assertTrue(got.startswith(PROBE + WIPE), got[:40])
                door = got[len(PROBE + WIPE):]
                if chosen == "utf8":
                    self.assertIn("\u2554\u2550".encode("utf-8"), door)
                else:
                    self.assertIn(b"\xc9\xcd", door)
                    self.assertNotIn(b"\xe2\x95", door)
                if answers:
                    self.check_box(term.rows())
                    self.assertNotIn("\u00e9", "".join(term.rows()))

    def test_a_large_logo_waits_only_for_the_answer(self):
        # A colour logo of 4 kB, four times the door's output buffer: the door
        # must wait for the caller while the line still asks.
        logo = b"".join(b"@X0F\xc9" + b"\xcd" * 20 + b"\xbb@X0B line %03d @X07\r\n" % i
                        for i in range(100))
        self.assertGreater(len(logo), 4000)
        with open(os.path.join(self.bbs.dir, "LOGO.ANS"), "wb") as f:
            f.write(logo)
        cases = [
            # a terminal that answers at once, on the default wait
            ("", 0.0, "utf8 by=answer column=2"),
            # a slow link's answer, long after the default half second
            (":5000", 1.0, "utf8 by=answer column=2"),
        ]
        for wait, delay, logged in cases:
            with self.subTest(wait=wait, delay=delay):
                self.log_name = os.path.join(self.bbs.dir, "large-%d.log" % len(self.callers))
                caller = SocketCaller(self.bbs, telnet=True, options=",charset=auto" + wait,
                                      extra_env={"BRL_LOG": self.log_name})
                self.callers.append(caller)
                term = Terminal(caller, "utf8", answers=False)
                self.assertTrue(wait_for(lambda: PROBE in term.pump().replace(b"\r\x00", b"\r"),
                                         step=0.001))
                time.sleep(delay)
                answered = time.monotonic()
                caller.send(b"\x1b[1;2R")

                def door_bytes():
                    got = term.pump().replace(b"\r\x00", b"\r")
                    return got.startswith(PROBE + WIPE) and len(got) > len(PROBE + WIPE)
                self.assertTrue(wait_for(door_bytes, step=0.001), caller.received()[:40])
                first_byte = time.monotonic() - answered
                self.assertTrue(term.wait_received(PROMPT))
                caller.send(b" ")
                self.assertEqual(caller.exit_status(), 0)
                self.assertEqual(self.charset_logged(), ["line=COM1 charset=" + logged])
                # Well inside the half second the door would have waited for
                # an answer that never came.
                self.assertLess(first_byte, 0.4)
                term.pump()
                frame = "\u2554" + "\u2550" * 20 + "\u2557 line 099"
                self.assertTrue(any(r == frame for r in term.rows()), term.rows())

    def test_an_ending_during_the_question_is_logged_ahead_of_the_visit_end(self):
        cases = [("hang up", "no-carrier", "carrier-lost"), ("SIGTERM", "ended", "stopped")]
        for how, why, ending in cases:
            with self.subTest(how):
                self.log_name = os.path.join(self.bbs.dir, "ended-%d.log" % len(self.callers))
                caller = SocketCaller(self.bbs, telnet=True, options=",charset=auto",
                                      extra_env={"BRL_LOG": self.log_name})
                self.callers.append(caller)
                # The terminal keeps quiet; the visit ends while it is asked.
                self.assertTrue(caller.wait_received(b"\x1b[6n"))
                if how == "hang up":
                    caller.hang_up()
                else:
                    caller.proc.send_signal(signal.SIGTERM)
                self.assertEqual(caller.exit_status(), 0)
                with open(self.log_name) as f:
                    logged = [l.split(": ", 1)[1] for l in f.read().splitlines()
                              if "line-charset " in l or "visit-end " in l]
                self.assertEqual(len(logged), 2, logged)
                self.assertEqual(logged[0], "line-charset line=COM1 charset=cp437 by=" + why)
                self.assertTrue(logged[1].startswith("visit-end node=1 caller=\"Demo Caller\" "
                                                     "ending=%s " % ending), logged)


class UnicodeChat(unittest.TestCase):
    """The sysop on a real terminal, a UTF-8 caller over telnet."""

    def setUp(self):
        self.bbs = Bbs(local=False)
        self.door = None

    def tearDown(self):
        if self.door:
            self.door.close()
        self.bbs.remove()

    def test_a_utf8_chat_line_reaches_the_sysop_and_the_capture_as_pc_bytes(self):
        dialled = DialledCaller()
        self.door = TmuxDoor(self.bbs, extra_env={
            "BRL_COM1": "telnet:tcp:127.0.0.1:%d,utf8" % dialled.port})
        mine = dialled.answer()
        mine.setblocking(False)
        read = socket_reader(mine)

        def received():
            return strip_telnet(read())

        self.assertTrue(wait_for(lambda: PROMPT in received()), received()[-200:])
        self.door.keys("M-q")  # capture on
        self.door.keys("F1")
        self.assertTrue(wait_for(lambda: b"How can I help you?" in received()))
        # A character split between two packets, and one the PC set lacks.
        line = "café \u20ac5 ß".encode("utf-8")
        split = line.index(b"\xc3") + 1
        mine.sendall(line[:split])
        time.sleep(0.2)
        mine.sendall(line[split:] + b"\r")
        self.assertTrue(self.door.wait_screen("café ?5 ß"), self.door.screen())
        # The door's echo reaches the caller in UTF-8 again.
        self.assertTrue(wait_for(lambda: "café ?5 ß".encode("utf-8") in received()))
        mine.sendall(b"exit\r")
        self.assertEqual(self.door.exit_status(), 0)
        mine.close()
        with open(self.bbs.capture_name, "rb") as f:
            captured = f.read()
        self.assertIn(b"caf\x82 ?5 \xe1", captured)
        self.assertNotIn(b"\xc3", captured)


if __name__ == "__main__":
    unittest.main()
