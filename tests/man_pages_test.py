"""The manual pages: one per program, rendered without a single warning by
groff and mandoc, with the sections a reader looks for, and quoting the
programs' own usage lines exactly as the built programs print them."""
import os
import re
import subprocess
import sys
import tempfile
import unittest

MAN_DIR = None
PROGRAMS = {}  # program name -> built binary

SECTIONS = ["NAME", "SYNOPSIS", "DESCRIPTION", "STANDARD STREAMS", "EXIT STATUS", "NOTES", "EXAMPLES", "SEE ALSO"]


def page(program):
    return os.path.join(MAN_DIR, program + ".1")


def rendered(program):
    """The page as a reader sees it, without bold and underline, with every
    run of white space made one blank so that line breaks do not matter."""
    text = subprocess.run(["mandoc", "-T", "utf8", "-O", "width=300", page(program)], capture_output=True,
                          check=True).stdout.decode()
    return " ".join(re.sub(".\b", "", text).split())


def run(program, *args, env=None):
    return subprocess.run([PROGRAMS[program], *args], stdin=subprocess.DEVNULL, capture_output=True,
                          timeout=60, env=env)


class ManPages(unittest.TestCase):
    def test_every_program_has_a_page_and_every_page_a_program(self):
        pages = sorted(name[:-2] for name in os.listdir(MAN_DIR) if name.endswith(".1"))
        self.assertEqual(pages, sorted(PROGRAMS))

    def test_pages_render_without_warnings(self):
        for program in PROGRAMS:
            with self.subTest(program=program):
                groff = subprocess.run(["groff", "-ww", "-z", "-man", page(program)], capture_output=True, text=True)
                self.assertEqual((groff.returncode, groff.stderr), (0, ""))
                mandoc = subprocess.run(["mandoc", "-T", "lint", page(program)], capture_output=True, text=True)
                self.assertEqual((mandoc.returncode, mandoc.stdout + mandoc.stderr), (0, ""))

    def test_pages_have_the_sections_readers_look_for(self):
        for program in PROGRAMS:
            with self.subTest(program=program):
                with open(page(program)) as f:
                    source = f.read()
                headings = [line[4:].strip('"') for line in source.splitlines() if line.startswith(".SH ")]
                for section in SECTIONS:
                    self.assertIn(section, headings)
                self.assertIn(f"\n{program} \\- ", source)  # the NAME line that apropos reads


class QuotedOutput(unittest.TestCase):
    """Lines the pages quote as the programs' own, checked against the
    programs."""

    def assertQuoted(self, program, text):
        self.assertIn(" ".join(text.split()), rendered(program))

    def test_usage_lines(self):
        calendar = run("vantro-calendar")
        self.assertEqual(calendar.returncode, 2)
        self.assertQuoted("vantro-calendar", calendar.stderr.decode())
        pdf = run("vantro-pdf")
        self.assertEqual(pdf.returncode, 4)
        self.assertQuoted("vantro-pdf", pdf.stderr.decode())
        capture = run("vantro-capture", "--sample-rate", "96000")
        self.assertEqual(capture.returncode, 2)
        self.assertQuoted("vantro-capture", capture.stderr.decode())

    def test_answers_without_a_desktop_session(self):
        with tempfile.TemporaryDirectory() as runtime:
            env = {"PATH": os.environ["PATH"], "XDG_RUNTIME_DIR": runtime, "HOME": runtime,
                   "PULSE_SERVER": "unix:" + os.path.join(runtime, "none")}
            calls = run("vantro-calls", "--once", env=env)
            calendar = run("vantro-calendar", "status", env=env)
        self.assertEqual(calls.returncode, 0)
        self.assertQuoted("vantro-calls", calls.stdout.decode())
        self.assertEqual(calendar.returncode, 0)
        self.assertQuoted("vantro-calendar", calendar.stdout.decode())


if __name__ == "__main__":
    MAN_DIR = sys.argv.pop(1)
    for binary in sys.argv[1:]:
        PROGRAMS[os.path.basename(binary)] = binary
    del sys.argv[1:]
    unittest.main(verbosity=2)
