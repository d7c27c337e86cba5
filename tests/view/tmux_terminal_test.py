#!/usr/bin/python3
"""The sysop's view on a real terminal: the screen demo runs in a tmux pane
of a fixed size; what the pane shows, the key words typed keys arrive as,
and the terminal's state after the program ends are checked.

usage: tmux_terminal_test.py SCREEN_DEMO
"""
import os
import shlex
import subprocess
import sys
import tempfile
import time
import unittest

DEMO = None
ROWS, COLS = 25, 80


class Tmux:
    """One tmux server of our own (its own socket), one session."""

    def __init__(self, command, env):
        self.socket = "brl-screen-%d-%d" % (os.getpid(), time.monotonic_ns())
        self.run("-f", "/dev/null", "new-session", "-d", "-x", str(COLS), "-y", str(ROWS),
                 *sum((["-e", "%s=%s" % kv] for kv in env.items()), []), command)

    def run(self, *args):
        return subprocess.run(["tmux", "-L", self.socket, *args], check=True,
                              capture_output=True, text=True).stdout

    def keys(self, *keys):
        for k in keys:
            self.run("send-keys", k)

    def capture(self, escapes=False, history=False):
        return self.run("capture-pane", "-p", *(["-e"] if escapes else []),
                        *(["-S", "-"] if history else []), "-t", "0")

    def wait_for(self, text, timeout=10.0):
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            shown = self.capture()
            if text in shown:
                return shown
            time.sleep(0.05)
        raise AssertionError("%r never shown; the pane:\n%s" % (text, self.capture()))

    def close(self):
        subprocess.run(["tmux", "-L", self.socket, "kill-server"], capture_output=True)


# PC colour numbers (blue first) as ANSI colour numbers (red first).
PC_TO_ANSI = [0, 4, 2, 6, 1, 5, 3, 7]


def as_sgr(attribute):
    """What a cell of that PC attribute is expected to look like: ANSI
    foreground 0-15, background 0-7, blink."""
    fg = attribute & 0x0F
    return (PC_TO_ANSI[fg & 7] + (fg & 8), PC_TO_ANSI[(attribute >> 4) & 7], bool(attribute & 0x80))


def sgr_cells(capture):
    """The (foreground, background, blink) of each cell of a capture-pane -e
    text; the terminal's defaults count as grey on black, and bold makes
    colours 0-7 bright, as on an 8-colour terminal."""
    rows = []
    fg, bg, blink, bold = 7, 0, False, False
    for line in capture.split("\n"):
        cells, i = [], 0
        while i < len(line):
            if line.startswith("\x1b[", i):
                end = line.index("m", i)
                params = [int(p or 0) for p in line[i + 2:end].split(";")]
                i = end + 1
                while params:
                    p = params.pop(0)
                    if p == 0:
                        fg, bg, blink, bold = 7, 0, False, False
                    elif p in (1, 22):
                        bold = p == 1
                    elif p == 5:
                        blink = True
                    elif p == 25:
                        blink = False
                    elif 30 <= p <= 37:
                        fg = p - 30
                    elif 90 <= p <= 97:
                        fg = p - 90 + 8
                    elif p == 39:
                        fg = 7
                    elif 40 <= p <= 47:
                        bg = p - 40
                    elif p == 49:
                        bg = 0
                    elif p in (38, 48) and params[:1] == [5]:
                        n = params[1]
                        params = params[2:]
                        if p == 38:
                            fg = n
                        else:
                            bg = n
                continue
            cells.append((fg + 8 if bold and fg < 8 else fg, bg, blink))
            i += 1
        rows.append(cells)
    return rows


def wait_file(path, predicate, timeout=10.0):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        if os.path.exists(path):
            with open(path) as f:
                text = f.read()
            if predicate(text):
                return text
        time.sleep(0.05)
    raise AssertionError("%s never complete" % path)


class TerminalTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory(prefix="brl-screen-")
        self.tmux = None

    def tearDown(self):
        if self.tmux:
            self.tmux.close()
        self.dir.cleanup()

    def path(self, name):
        return os.path.join(self.dir.name, name)

    def start(self, script, term="tmux-256color"):
        env = {"LANG": "C.UTF-8", "LC_ALL": "C.UTF-8"}
        # tmux gives its panes a TERM of its own whatever the environment
        # says, so the script sets it. The shell stays on afterwards, so the
        # pane can still be read.
        script = "TERM=%s; export TERM; %s; exec sleep 60" % (shlex.quote(term), script)
        self.tmux = Tmux("sh -c %s" % shlex.quote(script), env)

    def start_demo(self, *args, term="tmux-256color", stderr=None):
        """Runs the demo between two snapshots of the terminal's modes;
        standard error goes to the pane or to the file named."""
        d = shlex.quote(self.dir.name)
        redirect = " 2> %s" % shlex.quote(stderr) if stderr else ""
        self.start("cd %s; echo BEFORE-DEMO; stty -g > before; %s %s --keys keys%s & "
                   "echo $! > pid; wait $!; echo $? > status; stty -g > after; echo DEMO-ENDED"
                   % (d, shlex.quote(DEMO), " ".join(args), redirect), term)
        return self.tmux.wait_for("Keys:")

    def assert_restored(self, page_kept=True, alternate_screen=True):
        self.tmux.wait_for("DEMO-ENDED")
        # The view was on the alternate screen; the shell's own lines are back,
        # followed by the last page as a DOS program leaves it (unless the
        # terminal was put back inside a signal handler). A terminal without
        # an alternate screen had the view drawn over the shell's lines.
        shown = self.tmux.capture(history=True)
        ended = shown.index("DEMO-ENDED")
        if alternate_screen:
            self.assertIn("BEFORE-DEMO", shown[:ended])
        if page_kept:
            page = shown[shown.rindex(" Screen demo", 0, ended):ended].rstrip("\n").splitlines()
            self.assertEqual(page[9], "Console line one")
            return page
        else:
            self.assertNotIn("Screen demo", shown)
        with open(self.path("before")) as b, open(self.path("after")) as a:
            self.assertEqual(b.read(), a.read())
        with open(self.path("status")) as s:
            self.assertEqual(s.read().strip(), "0")

    def test_page_text_colours_and_cursor(self):
        # A 256-colour terminal takes colours 8-15 as they are; an 8-colour
        # one gets them as bold. A TERM without an entry here is drawn as a
        # related type that is always installed, and one line on standard
        # error says which: below the last page when standard error is the
        # sysop's terminal, at once when it goes elsewhere.
        cases = [
            # TERM, the type drawn with when not TERM's own, stderr to a file
            ("tmux-256color", None, False),
            ("screen", None, False),
            ("nosuchterm", "xterm-256color", False),
            ("syncterm", "ansi", True),
        ]
        for term, fallback, stderr_to_file in cases:
            with self.subTest(term=term):
                for name in ("before", "after", "status", "pid", "keys", "err"):
                    if os.path.exists(self.path(name)):
                        os.unlink(self.path(name))
                try:
                    self.check_page(term, fallback, stderr_to_file)
                finally:
                    self.tmux.close()

    def check_page(self, term, fallback, stderr_to_file):
        self.start_demo(term=term, stderr=self.path("err") if stderr_to_file else None)
        expected = [
            " Screen demo",
            " ".join("%X\u25a0" % c for c in range(16)),
            "\u2554\u2550\u2550\u2557 \u263a\u263b\u2665 \u2591\u2592\u2593\u2588",
            "BLINK",
            "",
            "    Ansi at 6,5",
            "",
            "Placed text",
            "",
            "Console line one",
            "",
            "Keys:",
        ]
        # The page may still be on its way to the pane: give it a moment.
        end = time.monotonic() + 5
        while True:
            shown = [line.rstrip() for line in self.tmux.capture().splitlines()[:12]]
            if shown == expected or time.monotonic() > end:
                break
            time.sleep(0.05)
        self.assertEqual(shown, expected)

        cells = sgr_cells(self.tmux.capture(escapes=True))
        # (row, column) -> the PC attribute the cell was written with
        attributes = {(1, 2): 0x1F, (2, 1): 0x70, (2, 4): 0x01, (2, 13): 0x04, (2, 19): 0x06,
                      (2, 34): 0x0B, (2, 46): 0x0F, (3, 1): 0x0E, (4, 1): 0x8C, (6, 5): 0x1C,
                      (8, 1): 0x2F, (10, 1): 0x07}
        for (row, col), attribute in attributes.items():
            self.assertEqual(cells[row - 1][col - 1], as_sgr(attribute), (row, col))
        # The console cursor stands below "Keys:", visible.
        x, y, flag = self.tmux.run("display", "-p", "-t", "0",
                                   "#{cursor_x} #{cursor_y} #{cursor_flag}").split()
        self.assertEqual((int(x), int(y), flag), (0, 12, "1"))
        note = ("TERM=%s is not known here; drawing the sysop's view as %s\n" % (term, fallback)
                if fallback else "")
        if stderr_to_file:
            wait_file(self.path("err"), lambda t: t == note)
        # The sysop's keys arrive.
        self.tmux.keys("a", "Space")
        self.assertEqual(wait_file(self.path("keys"), lambda t: t.count("\n") >= 2).split(),
                         ["1E61", "3920"])
        self.tmux.keys("M-x")
        page = self.assert_restored(alternate_screen=fallback != "ansi")
        shown = self.tmux.capture(history=True)
        if note and not stderr_to_file:
            self.assertEqual(page[-1], note.rstrip("\n"))
            self.assertEqual(shown.count(note), 1)
        else:
            self.assertNotIn("is not known here", shown)

    def test_each_local_key_arrives_as_its_bios_word(self):
        self.start_demo()
        keys = [
            ("a", 0x1E61), ("Z", 0x2C5A), ("5", 0x0635), ("Space", 0x3920), ("Enter", 0x1C0D),
            ("Escape", 0x011B), ("BSpace", 0x0E08), ("Tab", 0x0F09),
            *[("F%d" % n, (0x3A + n) << 8) for n in range(1, 11)],
            *[("S-F%d" % n, (0x53 + n) << 8) for n in range(1, 11)],
            *[("C-F%d" % n, (0x5D + n) << 8) for n in range(1, 11)],
            *[("M-F%d" % n, (0x67 + n) << 8) for n in range(1, 11)],
            ("M-a", 0x1E00), ("M-s", 0x1F00), ("M-f", 0x2100), ("M-c", 0x2E00),
            ("M-q", 0x1000), ("M-h", 0x2300),
            ("Up", 0x4800), ("Down", 0x5000), ("Left", 0x4B00), ("Right", 0x4D00),
            ("Home", 0x4700), ("End", 0x4F00), ("PPage", 0x4900), ("NPage", 0x5100),
            ("M-x", 0x2D00),
        ]
        for n, (name, _) in enumerate(keys, 1):
            self.tmux.keys(name)
            # One key at a time: a lone ESC must not run into the next key.
            wait_file(self.path("keys"), lambda t: t.count("\n") >= n)
        got = wait_file(self.path("keys"), lambda t: t.count("\n") >= len(keys)).split()
        self.assertEqual([(n, int(w, 16)) for (n, _), w in zip(keys, got)], keys)
        # The echo lines scrolled in their window only: the page above stays.
        page = self.assert_restored()
        self.assertEqual(page[0], " Screen demo")
        self.assertEqual(page[-1], "key 2D00")

    def test_a_pasted_burst_outruns_the_bios_buffer_and_loses_nothing(self):
        self.start_demo()
        text = "the quick brown fox jumps over the lazy dog 0123456789"
        self.tmux.run("send-keys", "-l", text)
        got = wait_file(self.path("keys"), lambda t: t.count("\n") >= len(text)).split()
        self.assertEqual("".join(chr(int(w, 16) & 0xFF) for w in got), text)
        self.tmux.keys("M-x")
        self.assert_restored()

    def test_restored_after_sigterm(self):
        for args in ([], ["--signal-restore"]):
            with self.subTest(args=args):
                self.start_demo(*args)
                with open(self.path("pid")) as f:
                    os.kill(int(f.read()), 15)
                self.assert_restored(page_kept=not args)
                self.tmux.close()
                for name in ("before", "after", "status", "pid"):
                    os.unlink(self.path(name))


if __name__ == "__main__":
    DEMO = os.path.abspath(sys.argv.pop(1))
    unittest.main()
