"""The caller's colours against the sysop's: the real door on a real terminal
(tmux) shows its local screen there, and a telnet caller on the door's
listening line sees the same listing, logo and pause prompt in the same
colours, cell for cell, whether the caller's bytes go to a terminal emulator
(pyte) or the caller is the telnet program on a tmux terminal of its own."""

import os
import re
import socket
import unittest

import pyte

from door_harness import Bbs, TmuxDoor, socket_reader, strip_telnet, wait_for

PROMPT = "Space to Resume"
LOGO_TOP = "\u2554" + "\u2550" * 36 + "\u2557"
WHITE_ON_BLUE = "White on blue"

# The PC colour number of each of the eight ANSI colours.
PC_COLOUR = {"black": 0, "blue": 1, "green": 2, "cyan": 3,
             "red": 4, "magenta": 5, "brown": 6, "white": 7}
ANSI_TO_PC = [0, 4, 2, 6, 1, 5, 3, 7]  # ANSI colour n is PC colour ANSI_TO_PC[n]


def pyte_cells(screen):
    """The rows of a pyte screen as (character, PC attribute) cells, bold
    showing as the bright colour; a terminal starts light grey on black."""
    rows = []
    for y in range(screen.lines):
        row = []
        for x in range(screen.columns):
            c = screen.buffer[y][x]
            fg = 7 if c.fg == "default" else PC_COLOUR[c.fg]
            bg = 0 if c.bg == "default" else PC_COLOUR[c.bg]
            row.append((c.data, bg << 4 | fg | (8 if c.bold else 0)))
        rows.append(row)
    return rows


def tmux_cells(capture):
    """The rows of a tmux pane captured with its colours (capture-pane -e) as
    (character, PC attribute) cells. tmux writes only the attribute changes,
    carried from cell to cell and row to row: the eight colours (30-37,
    40-47), their bright forms (90-97, 100-107), bold, default and reset."""
    fg, bg, bold = 7, 0, False
    rows = []
    for line in capture.split("\n"):
        row = []
        for piece in re.split(r"(\x1b\[[0-9;]*m)", line):
            if not piece.startswith("\x1b["):
                row += [(ch, bg << 4 | fg | (8 if bold else 0)) for ch in piece]
                continue
            for field in piece[2:-1].split(";"):
                n = int(field or "0")
                if n == 0:
                    fg, bg, bold = 7, 0, False
                elif n == 1:
                    bold = True
                elif n == 22:
                    bold = False
                elif 30 <= n <= 37:
                    fg = ANSI_TO_PC[n - 30]
                elif n == 39:
                    fg = 7
                elif 40 <= n <= 47:
                    bg = ANSI_TO_PC[n - 40]
                elif n == 49:
                    bg = 0
                elif 90 <= n <= 97:
                    fg = ANSI_TO_PC[n - 90] | 8
                elif 100 <= n <= 107:
                    bg = ANSI_TO_PC[n - 100]  # no blink on this screen
                else:
                    raise ValueError("an attribute this reading does not know: %r" % piece)
        rows.append(row)
    return rows


def text(row):
    return "".join(ch for ch, _ in row).rstrip()


class CallerColours(unittest.TestCase):
    def setUp(self):
        self.bbs = Bbs(local=False)
        self.addCleanup(self.bbs.remove)
        # The demo's logo with one more line, white on blue.
        with open(os.path.join(self.bbs.dir, "LOGO.ANS"), "ab") as f:
            f.write(b"@X1F" + WHITE_ON_BLUE.encode() + b"@X07\r\n")
        self.door = TmuxDoor(self.bbs, extra_env={"BRL_COM1": "telnet:listen:127.0.0.1:0,utf8"})
        self.addCleanup(self.door.close)
        said = wait_for(lambda: re.search(r"Waiting for a caller on port (\d+)", self.door.screen()))
        self.assertTrue(said, self.door.screen())
        self.port = int(said.group(1))

    def local_cells(self):
        self.assertTrue(self.door.wait_screen(PROMPT), self.door.screen())
        return tmux_cells(self.door.screen(colours=True))

    def check_same_colours(self, caller, local):
        """From the logo's top row to the prompt's, each row of the caller's
        screen has the text and the colours of the local screen's row."""
        first = [text(r) for r in caller].index(LOGO_TOP)
        local_first = [text(r) for r in local].index(LOGO_TOP)
        last = next(i for i, r in enumerate(caller) if text(r).startswith("(Pause)"))
        for offset in range(last - first + 1):
            row, local_row = caller[first + offset], local[local_first + offset]
            width = len(text(local_row))
            self.assertEqual(text(row), text(local_row))
            differing = [(x + 1, ch, "%02X" % attr, "%02X" % local_row[x][1])
                         for x, (ch, attr) in enumerate(row[:width]) if attr != local_row[x][1]]
            self.assertEqual(differing, [], "row %r: column, character, caller, local"
                             % text(row))
        # The colours the sysop chose, as named in the texts.
        prompt = caller[last]
        self.assertEqual([prompt[x][1] for x in (0, 1, 7, 10, 25)],
                         [0x02, 0x06, 0x01, 0x02, 0x06], "the prompt: green, brown, blue")
        white = next(r for r in caller if text(r) == WHITE_ON_BLUE)
        self.assertEqual({attr for _, attr in white[:len(WHITE_ON_BLUE)]}, {0x1F})
        frame = next(r for r in caller if "Brightlist Uploads" in text(r))
        self.assertEqual(frame[1], (".", 0x09))

    def test_a_caller_on_a_terminal_emulator_sees_the_local_colours(self):
        sock = socket.create_connection(("127.0.0.1", self.port), timeout=10)
        self.addCleanup(sock.close)
        received = socket_reader(sock)
        sock.settimeout(0.05)
        self.assertTrue(wait_for(lambda: PROMPT.encode() in strip_telnet(received())),
                        strip_telnet(received())[-300:])
        screen = pyte.Screen(80, 25)
        pyte.ByteStream(screen).feed(strip_telnet(received()))
        self.check_same_colours(pyte_cells(screen), self.local_cells())
        sock.sendall(b" ")
        self.assertEqual(self.door.exit_status(), 0)

    def test_a_telnet_caller_in_tmux_sees_the_local_colours(self):
        caller = TmuxDoor(self.bbs, command="telnet 127.0.0.1 %d" % self.port)
        self.addCleanup(caller.close)
        self.assertTrue(caller.wait_screen(PROMPT), caller.screen())
        self.check_same_colours(tmux_cells(caller.screen(colours=True)), self.local_cells())
        caller.keys("Space")
        self.assertEqual(self.door.exit_status(), 0)


if __name__ == "__main__":
    unittest.main()
