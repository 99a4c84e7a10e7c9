"""Runs vantro-pdf as a host would, on a private Xvfb, with a private HOME,
runtime and temporary directory, and checks after every run that no
process it started is left and no temporary file of it remains."""
import os
import shutil
import subprocess
import sys
import tempfile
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

    def run_pdf(self, *args, cwd=None, display=True, timeout=120, under=()):
        """Runs vantro-pdf (under the tracing command `under`, if given) to
        its end and checks what it leaves behind."""
        mark = uuid.uuid4().hex
        env = self.environment(mark, display)
        if under:  # LeakSanitizer cannot work under ptrace
            env["ASAN_OPTIONS"] = env.get("ASAN_OPTIONS", "") + ":detect_leaks=0"
        result = subprocess.run([*under, BINARY, *args], cwd=cwd or self.work, env=env,
                                stdin=subprocess.DEVNULL, capture_output=True, timeout=timeout)
        self.assertEqual(result.stdout, b"")
        self.assertEqual(processes_marked(mark.encode()), [], "processes outlived vantro-pdf")
        self.assertEqual(os.listdir(self.path("tmp")), [], "temporary files left behind")
        self.assertEqual(self.files_under("runtime"), [], "sandbox records left behind")
        self.assertEqual(self.files_under("home"), [], "files written under HOME")
        return result

    def files_under(self, directory):
        return [os.path.join(root, name) for root, _, names in os.walk(self.path(directory)) for name in names]


def main():
    global BINARY
    BINARY = os.path.abspath(sys.argv.pop(1))
    unittest.main()
