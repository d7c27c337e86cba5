"""A BBS whose files are not what they should be: a FIFO or a device where
an ordinary file belongs. Both programs refuse it at once with a DOS error
and the usual failure report, instead of waiting in the open for ever."""

import os
import subprocess
import unittest

from door_harness import Bbs, BRLDOOR, BRLUTIL


class NotAnOrdinaryFile(unittest.TestCase):
    def setUp(self):
        self.bbs = Bbs(local=True)

    def tearDown(self):
        self.bbs.remove()

    def replace_with_fifo(self, leaf):
        path = os.path.join(self.bbs.dir, leaf)
        os.remove(path)
        os.mkfifo(path)
        self.addCleanup(lambda: os.path.exists(path) and os.remove(path))

    def run_program(self, program, args):
        return subprocess.run([program] + args, cwd=self.bbs.dir, env=self.bbs.env,
                              capture_output=True, timeout=10, start_new_session=True,
                              stdin=subprocess.DEVNULL)

    def test_a_fifo_in_place_of_a_bbs_file_is_refused(self):
        refused = b"Runtime error 5 (file access denied) opening "
        cases = [
            # (program, arguments, file made a FIFO, exit status, what the sysop reads)
            (BRLUTIL, ["1", "1"], "BBS/DATA/UPLOAD.DAT", 5, refused + b"C:\\BBS\\DATA\\UPLOAD.DAT"),
            (BRLDOOR, ["1"], "BBS/DATA/UPLOAD.DAT", 5, refused + b"C:\\BBS\\DATA\\UPLOAD.DAT"),
            (BRLUTIL, ["1", "1"], "BBS/CONFIG.1", 5, refused + b"C:\\BBS\\CONFIG.1"),
            # The directory search finds ordinary files only.
            (BRLDOOR, ["1"], "BBS/CONFIG.1", 0, b"File Not Found: C:\\BBS\\\\CONFIG.1"),
            (BRLDOOR, ["1"], "BBS/NODE1/SXDOOR.1", 0, b"File Not Found: C:\\BBS\\NODE1\\SXDOOR.1"),
            (BRLUTIL, ["1", "1"], "BRL.CFG", 0, b"BRL.CFG not found!"),
            (BRLDOOR, ["1"], "LOGO.ANS", 0, b"LOGO.ANS[LOGO] not found!"),
        ]
        for program, args, leaf, status, said in cases:
            with self.subTest(program=os.path.basename(program), file=leaf):
                self.bbs.remove()
                self.bbs = Bbs(local=True)
                self.replace_with_fifo(leaf)
                r = self.run_program(program, args)
                self.assertEqual(r.returncode, status, r.stdout + r.stderr)
                self.assertIn(said, r.stdout + r.stderr)

if __name__ == "__main__":
    unittest.main()
