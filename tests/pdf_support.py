"""Runs vantro-pdf as a host would, on a private Xvfb, with a private HOME,
runtime and temporary directory, and checks after every run that no
process it started is left and no temporary file of it remains."""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import unittest
import uuid
import zlib
import struct

from xvfb_display import XvfbDisplay

BINARY = None  # set by main()
USAGE = b"usage: vantro-pdf <in.html> <out.pdf>\n"


def processes_marked(mark: bytes):
    """Live processes whose environment carries `mark`."""
    found = []
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open(f"/proc/{pid}/environ", "rb") as environ:
                if mark in environ.read():
                    found.append(int(pid))
        except OSError:
            pass
    return found


def descendants(root):
    """The live descendants of process `root`, as (pid, command name)."""
    parents, names = {}, {}
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open(f"/proc/{pid}/stat") as f:
                name, rest = f.read().split("(", 1)[1].rsplit(")", 1)
            parents[int(pid)], names[int(pid)] = int(rest.split()[1]), name
        except (OSError, IndexError, ValueError):
            pass
    found, grew = {root}, True
    while grew:
        grew = False
        for pid, parent in parents.items():
            if parent in found and pid not in found:
                found.add(pid)
                grew = True
    return [(pid, names[pid]) for pid in found - {root}]


def web_process(root):
    """The pid of the web process under `root`, or None."""
    return next((pid for pid, name in descendants(root) if name.startswith("WebKitWebProces")), None)


def cpu_seconds(pid):
    """The processor time `pid` has used so far, or 0 when it is gone."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")
    except (OSError, IndexError, ValueError):
        return 0


def spinning_web_process(root):
    """The pid of the web process under `root` once it has spent a second
    of processor time: long past its start-up, running a page's script that
    never ends. (WebKit aborts its whole program when its web process dies
    before it has reported itself, so tests end it only after that.)"""
    pid = web_process(root)
    return pid if pid and cpu_seconds(pid) >= 1 else None


def wait_for(what, predicate, limit=60):
    """Polls `predicate` until it returns something true and returns that;
    the limit only guards against a hang."""
    deadline = time.monotonic() + limit
    while time.monotonic() < deadline:
        found = predicate()
        if found:
            return found
        time.sleep(0.002)
    raise AssertionError(f"never happened: {what}")


def png(width, height, rgb):
    """A PNG image of one colour."""
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    rows = b"".join(b"\0" + bytes(rgb) * width for _ in range(height))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))


def pdf_info(path):
    text = subprocess.run(["pdfinfo", "-box", path], check=True, capture_output=True, text=True).stdout
    info = dict(line.split(":", 1) for line in text.splitlines() if ":" in line)
    return int(info["Pages"]), info["MediaBox"].split()


def pdf_text(path):
    return subprocess.run(["pdftotext", path, "-"], check=True, capture_output=True, text=True).stdout


def pdf_words(path):
    """Every word of the PDF with its box (x0, y0, x1, y1) in points, in order."""
    xhtml = subprocess.run(["pdftotext", "-bbox", path, "-"], check=True, capture_output=True, text=True).stdout
    return [(m[5], tuple(float(v) for v in m.groups()[:4])) for m in re.finditer(
        r'<word xMin="([\d.]+)" yMin="([\d.]+)" xMax="([\d.]+)" yMax="([\d.]+)">([^<]*)</word>', xhtml)]


def blank_pages(path):
    """The numbers of the pages that carry no text."""
    pages = pdf_text(path).split("\f")[:-1]  # pdftotext ends every page with a form feed
    return [number for number, text in enumerate(pages, 1) if not text.strip()]


class PdfTestCase(unittest.TestCase):
    """Gives each test class one Xvfb and each test a fresh work directory."""
    display = None

    @classmethod
    def setUpClass(cls):
        cls.display = XvfbDisplay()

    @classmethod
    def tearDownClass(cls):
        cls.display.stop()

    def setUp(self):
        self.work = tempfile.mkdtemp(prefix="vantro-pdf-test-")
        self.addCleanup(shutil.rmtree, self.work, True)
        for name in ("home", "runtime", "tmp"):
            os.mkdir(os.path.join(self.work, name), 0o700)

    def path(self, *parts):
        return os.path.join(self.work, *parts)

    def write(self, relative, content, mode="w"):
        target = self.path(relative)
        os.makedirs(os.path.dirname(target), exist_ok=True)
        with open(target, mode) as f:
            f.write(content)
        return target

    def environment(self, mark, display=True):
        env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "LANG": "C.UTF-8",
               "HOME": self.path("home"), "XDG_RUNTIME_DIR": self.path("runtime"), "TMPDIR": self.path("tmp"),
               "VANTRO_PDF_TEST_MARK": mark}
        if display:
            env["DISPLAY"] = self.display.name
        for name in ("ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"):
            if name in os.environ:
                env[name] = os.environ[name]
        return env

    def run_pdf(self, *args, cwd=None, display=True, timeout=120, under=(), env=None):
        """Runs vantro-pdf (under the tracing command `under`, if given) to
        its end and checks what it leaves behind."""
        with self.start_pdf(*args, cwd=cwd, display=display, under=under, env=env) as process:
            return process.finish(timeout)

    def start_pdf(self, *args, cwd=None, display=True, under=(), env=None):
        """Starts vantro-pdf; finish() waits for its end and checks what it
        leaves behind."""
        mark = uuid.uuid4().hex
        environment = self.environment(mark, display)
        environment.update(env or {})
        if under:  # LeakSanitizer cannot work under ptrace
            environment["ASAN_OPTIONS"] = environment.get("ASAN_OPTIONS", "") + ":detect_leaks=0"
        return RunningPdf(self, mark, subprocess.Popen(
            [*under, BINARY, *args], cwd=cwd or self.work, env=environment, stdin=subprocess.DEVNULL,
            stdout=subprocess.PIPE, stderr=subprocess.PIPE))

    def check_nothing_left(self, mark, run=""):
        self.assertEqual(processes_marked(mark.encode()), [], f"processes outlived vantro-pdf ({run})")
        self.assertEqual(os.listdir(self.path("tmp")), [], f"temporary files left behind ({run})")
        self.assertEqual(self.files_under("runtime"), [], f"sandbox records left behind ({run})")
        self.assertEqual(self.files_under("home"), [], f"files written under HOME ({run})")

    def files_under(self, directory):
        return [os.path.join(root, name) for root, _, names in os.walk(self.path(directory)) for name in names]


class RunningPdf:
    """A vantro-pdf started by PdfTestCase.start_pdf."""

    def __init__(self, test, mark, process):
        self.test, self.mark, self.process = test, mark, process
        self.pid = process.pid

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        if self.process.poll() is None:  # a failed test: end it and its helpers
            for pid, _ in descendants(self.pid):
                try:
                    os.kill(pid, 9)
                except OSError:
                    pass
            self.process.kill()
        self.process.communicate()

    def finish(self, timeout=120):
        stdout, stderr = self.process.communicate(timeout=timeout)
        self.test.assertEqual(stdout, b"")
        self.test.check_nothing_left(self.mark, f"status {self.process.returncode}, stderr {stderr[-2000:]!r}")
        return subprocess.CompletedProcess(self.process.args, self.process.returncode, stdout, stderr)


def main():
    global BINARY
    BINARY = os.path.abspath(sys.argv.pop(1))
    unittest.main()
