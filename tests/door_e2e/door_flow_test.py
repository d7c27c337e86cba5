"""The door flow as a caller meets it: after the start-up, the door reads
CONFIG.<node> and SXDOOR.<node> once more under the names the node argument
was typed with, lists the day's uploads of the caller's current conference
only, and ends without touching the node files."""

import os
import shutil
import struct
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "."))
from door_harness import Bbs, SocketCaller  # noqa: E402

PROMPT = b"Space to Resume"
CURRENT_CONFERENCE = 206


class DoorFlow(unittest.TestCase):
    def setUp(self):
        self.bbs = Bbs(local=False)
        self.node_dir = os.path.join(self.bbs.dir, "BBS")
        self.callers = []

    def tearDown(self):
        for c in self.callers:
            c.close()
        self.bbs.remove()

    def drop_as(self, leaf, conference):
        """A copy of the demo drop file under another name, another conference."""
        raw = bytearray(self.bbs.drop())
        raw[CURRENT_CONFERENCE:CURRENT_CONFERENCE + 2] = struct.pack("<h", conference)
        with open(os.path.join(self.node_dir, "NODE1", leaf), "wb") as f:
            f.write(raw)

    def files(self):
        out = {}
        for root, _, names in os.walk(self.node_dir):
            for n in names:
                with open(os.path.join(root, n), "rb") as f:
                    out[os.path.join(root, n)] = f.read()
        return out

    def visit(self, args):
        """Runs the door to its pause; returns the name rows the caller saw."""
        caller = SocketCaller(self.bbs, args=args)
        self.callers.append(caller)
        self.assertTrue(caller.wait_received(PROMPT), caller.received()[-300:])
        rows = caller.screen().display
        top = next(i for i, r in enumerate(rows) if "Brightlist Uploads" in r)
        bottom = next(i for i, r in enumerate(rows) if "/X Version by Quill" in r)
        caller.send(b" ")
        self.assertEqual(caller.exit_status(), 0)
        return [r.strip(" |") for r in rows[top + 2:bottom - 1]]

    def test_the_listing_follows_the_node_files_named_as_typed(self):
        # Start-up reads CONFIG.1 and SXDOOR.1 (conference 1); the flow reads
        # CONFIG.01 and SXDOOR.01, whose caller is in conference 3.
        shutil.copy(os.path.join(self.node_dir, "CONFIG.1"),
                    os.path.join(self.node_dir, "CONFIG.01"))
        self.drop_as("SXDOOR.01", 3)
        before = self.files()
        self.assertEqual(self.visit(["01"]), ["NODELIST.A07"])
        self.assertEqual(self.files(), before)

    def test_uploads_of_other_conferences_are_never_listed(self):
        self.drop_as("SXDOOR.1", 9)  # the demo log has none of conference 9
        before = self.files()
        self.assertEqual(self.visit(["1"]), ["No uploads."])
        self.assertEqual(self.files(), before)

    def write(self, leaf, data):
        with open(os.path.join(self.bbs.dir, leaf), "wb") as f:
            f.write(data)

    def test_the_logo_lines_go_ahead_of_the_box(self):
        box = b" \r\n .--[ Kelp Tide Brightlist Uploads ]"
        cases = [
            ("no logo", b"", None, b""),
            ("an empty logo shows one empty line", b"*LOGO:E.ANS\r\n", b"", b"\r\n"),
            ("lines up to Ctrl-Z", b"*LOGO:E.ANS\r\n", b"one\r\ntwo\x1athree\r\n",
             b"one\r\ntwo\r\n"),
        ]
        for what, config, logo, shown in cases:
            with self.subTest(what):
                self.write("BRL.CFG", config)
                if logo is not None:
                    self.write("E.ANS", logo)
                caller = SocketCaller(self.bbs)
                self.callers.append(caller)
                self.assertTrue(caller.wait_received(PROMPT), caller.received()[-300:])
                self.assertTrue(caller.received().startswith(shown + box), caller.received()[:80])
                caller.send(b"\r")
                self.assertEqual(caller.exit_status(), 0)

    def test_a_missing_brl_cfg_or_logo_ends_with_nothing_sent_to_the_caller(self):
        cases = [
            ("BRL.CFG missing", None, " BRL.Cfg not found! "),
            ("logo missing", b"*LOGO:NOPE.ANS\r\n", " NOPE.ANS[LOGO] not found! "),
        ]
        for what, config, message in cases:
            with self.subTest(what):
                if config is None:
                    os.remove(os.path.join(self.bbs.dir, "BRL.CFG"))
                else:
                    self.write("BRL.CFG", config)
                before = self.files()
                caller = SocketCaller(self.bbs)
                self.callers.append(caller)
                self.assertEqual(caller.exit_status(), 0)
                self.assertEqual(caller.received(), b"")
                self.assertIn(message, caller.proc.stderr.read().decode("cp437"))
                self.assertEqual(self.files(), before)

    def test_a_node_file_missing_under_the_typed_name_is_a_file_failure(self):
        cases = [
            ("CONFIG.01 missing", [], "C:\\BBS\\CONFIG.01"),
            ("SXDOOR.01 missing", ["CONFIG.01"], "C:\\BBS\\NODE1\\SXDOOR.01"),
        ]
        for what, present, name in cases:
            with self.subTest(what):
                for leaf in present:
                    shutil.copy(os.path.join(self.node_dir, "CONFIG.1"),
                                os.path.join(self.node_dir, leaf))
                caller = SocketCaller(self.bbs, args=["01"])
                self.callers.append(caller)
                self.assertEqual(caller.exit_status(), 2)
                report = caller.proc.stdout.read().decode("cp437")
                self.assertIn("Runtime error 2 (file not found) opening " + name, report)
                self.assertNotIn(b"Brightlist", caller.received())


if __name__ == "__main__":
    unittest.main()
