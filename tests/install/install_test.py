"""What cmake --install puts where a sysop looks for it, man pages that
render without a warning and cover what --help names, and --help and
--version as the only argument of each program."""

import gzip
import os
import re
import shutil
import subprocess
import tempfile
import unittest

BIN = os.environ.get("BRL_BIN", os.path.join(os.path.dirname(__file__), "../../build"))
VERSION = os.environ.get("BRL_VERSION")
PROGRAMS = ["brldoor", "brlutil", "brltool"]
EXAMPLES = ["BRL.CFG", "crontab", "inetd.conf", "ser2net.yaml", "ser2net-rfc2217.yaml",
            "systemd/brldoor.socket", "systemd/brldoor@.service"]


class Installed(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.prefix = tempfile.mkdtemp(prefix="brl-install-")
        subprocess.run(["cmake", "--install", BIN, "--prefix", cls.prefix], check=True,
                       stdout=subprocess.DEVNULL)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.prefix, ignore_errors=True)

    def path(self, *parts):
        return os.path.join(self.prefix, *parts)

    def test_the_layout(self):
        self.assertEqual(sorted(os.listdir(self.path("bin"))), sorted(PROGRAMS))
        for program in PROGRAMS:
            self.assertTrue(os.access(self.path("bin", program), os.X_OK))
        self.assertEqual(sorted(os.listdir(self.path("share/man/man1"))),
                         sorted(p + ".1.gz" for p in PROGRAMS))
        doc = self.path("share/doc/brldoor")
        self.assertTrue(os.path.isfile(os.path.join(doc, "README.md")))
        with open(os.path.join(doc, "copyright")) as f:
            self.assertIn("License: Expat", f.read())
        with gzip.open(os.path.join(doc, "changelog.gz"), "rt") as f:
            self.assertTrue(f.readline().startswith("brldoor (%s) " % VERSION))
        for name in EXAMPLES:
            self.assertTrue(os.path.isfile(os.path.join(doc, "examples", name)), name)
        # The sample BRL.CFG keeps its CR LF line ends on the way.
        with open(os.path.join(doc, "examples/BRL.CFG"), "rb") as f:
            self.assertEqual(f.read().count(b"\n"), f.seek(0) or f.read().count(b"\r\n"))

    def man_text(self, program):
        page = self.path("share/man/man1", program + ".1.gz")
        env = dict(os.environ, MANWIDTH="80", LC_ALL="C.UTF-8", MAN_DISABLE_SECCOMP="1")
        r = subprocess.run(["man", "--warnings", "-l", page], capture_output=True, env=env)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(r.stderr, b"", "man warns about %s" % program)
        with gzip.open(page) as f:
            source = f.read()
        g = subprocess.run(["groff", "-ww", "-man", "-Tutf8", "-z"], input=source,
                           capture_output=True)
        self.assertEqual(g.stderr, b"", "groff warns about %s" % program)
        return r.stdout.decode("utf-8")

    def test_man_pages_render_cleanly_and_name_what_help_names(self):
        for program in PROGRAMS:
            with self.subTest(program=program):
                text = self.man_text(program)
                self.assertIn(program, text.split("\n")[0].lower())
                self.assertIn("brldoor " + VERSION, text)
                helped = run(self.path("bin", program), ["--help"]).stdout.decode()
                # Every setting, option and command that --help names is in
                # the page too.
                names = set(re.findall(r"\bBRL_[A-Z_]+\b|\bSYSTEM\b|--[a-z]+", helped))
                if program == "brltool":
                    names |= set(re.findall(r"brltool (\w+)", helped))
                flat = text.replace("\u2010", "-").replace("\u2212", "-")
                for name in sorted(names):
                    self.assertIn(name.rstrip("_"), flat, name)


def run(program, args, **kw):
    return subprocess.run([program] + args, capture_output=True, timeout=10,
                          stdin=subprocess.DEVNULL, start_new_session=True, **kw)


class CommandLine(unittest.TestCase):
    """--help and --version only as the only argument; everything else as
    it always was."""

    PATHS = {"brldoor": "programs/brldoor/brldoor", "brlutil": "programs/brlutil/brlutil",
             "brltool": "tools/brltool"}

    def program(self, name):
        return os.path.join(BIN, self.PATHS[name])

    def test_help_and_version(self):
        for name in PROGRAMS:
            with self.subTest(program=name):
                r = run(self.program(name), ["--help"])
                self.assertEqual((r.returncode, r.stderr), (0, b""))
                self.assertTrue(r.stdout.startswith(b"Usage: " + name.encode()), r.stdout)
                r = run(self.program(name), ["--version"])
                self.assertEqual((r.returncode, r.stdout, r.stderr),
                                 (0, ("%s %s\n" % (name, VERSION)).encode(), b""))

    def test_other_command_lines_keep_their_meaning(self):
        with tempfile.TemporaryDirectory() as empty:
            env = dict(os.environ, SYSTEM="C:\\BBS", BRL_DRIVE_C=empty)
            cases = [
                # The door: a node number that is not one.
                ("brldoor", ["--help", "x"], 0, "Invalid Node Number!"),
                ("brldoor", ["--HELP"], 0, "Invalid Node Number!"),
                ("brldoor", ["-h"], 0, "Invalid Node Number!"),
                # The utility: a node called --help, with no BRL.CFG here.
                ("brlutil", ["--help", "5"], 0, "BRL.CFG not found!"),
                ("brlutil", ["--version", ""], 0, "Usage: BRLUTIL <Node> <Conf> "),
                ("brltool", ["--help", "x"], 2, "usage: brltool"),
            ]
            for name, args, status, said in cases:
                with self.subTest(program=name, args=args):
                    r = run(self.program(name), args, cwd=empty, env=env)
                    self.assertEqual(r.returncode, status)
                    self.assertIn(said, (r.stdout + r.stderr).decode("utf-8", "replace"))
                    self.assertNotIn(b"Usage: " + name.encode(), r.stdout)


if __name__ == "__main__":
    unittest.main()
