"""The Debian package as a user gets it: the .deb in VANTRO_DEB (scripts/test
builds it once with scripts/build-deb), or one built here into a temporary
folder when that is not set. It must pass lintian, hold exactly the
programs, pages and guide, declare a dependency for every shared library its
programs load, and its programs must run from the unpacked package."""
import math
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest
import wave

SOURCE = None
DEB = None
FOLDER = None
ROOT = None  # the unpacked package
HELPERS = "usr/libexec/vantro"
PROGRAMS = ["vantro-calendar", "vantro-calls", "vantro-capture", "vantro-pdf"]


def setUpModule():
    global DEB, FOLDER, ROOT
    FOLDER = tempfile.mkdtemp(prefix="vantro-deb-")
    DEB = os.environ.get("VANTRO_DEB")
    if not DEB:
        DEB = subprocess.run([os.path.join(SOURCE, "scripts", "build-deb"), os.path.join(FOLDER, "deb")],
                             capture_output=True, text=True, check=True).stdout.strip()
    ROOT = os.path.join(FOLDER, "root")
    subprocess.run(["dpkg-deb", "-x", DEB, ROOT], check=True)


def tearDownModule():
    shutil.rmtree(FOLDER, ignore_errors=True)


def field(name):
    return subprocess.run(["dpkg-deb", "-f", DEB, name], capture_output=True, text=True, check=True).stdout.strip()


def declared_dependencies(kind="Depends"):
    """Package names in Depends (or Recommends), every alternative counted,
    versions dropped."""
    names = set()
    for item in re.split(r"[,|]", field(kind)):
        names.add(item.split("(")[0].split(":")[0].strip())
    return names


def owning_package(path):
    """The installed package that holds `path`, trying the path as given and
    as the merged /usr layout names it."""
    candidates = {path, os.path.realpath(path)}
    for candidate in list(candidates):
        if candidate.startswith("/lib"):
            candidates.add("/usr" + candidate)
        elif candidate.startswith("/usr/lib"):
            candidates.add(candidate[len("/usr"):])
    for candidate in sorted(candidates):
        found = subprocess.run(["dpkg", "-S", candidate], capture_output=True, text=True)
        for line in found.stdout.splitlines():
            if not line.startswith("diversion"):
                return line.split(":")[0]
    raise AssertionError(f"no installed package holds {path}")


def dynamic_section(binary):
    return subprocess.run(["objdump", "-p", binary], capture_output=True, text=True, check=True).stdout


def needed_libraries(binary):
    return re.findall(r"^\s*NEEDED\s+(\S+)$", dynamic_section(binary), re.M)


def loaded_at_run_time(binary):
    """Library names that the program carries as text (for dlopen), beyond
    those the loader maps for it and the names of symbol versions."""
    with open(binary, "rb") as f:
        text = f.read().decode("latin-1")
    named = set(re.findall(r"lib[\w+-]+(?:\.[\w+-]+)*?\.so(?:\.\d+)+", text))
    versions = set(re.findall(r"^\s+0x\w+ 0x\w+ \d+ (\S+)$", dynamic_section(binary), re.M))
    return sorted(named - versions - set(needed_libraries(binary)))


def library_paths():
    """Library file name -> path, as the loader's cache knows them."""
    cache = subprocess.run(["ldconfig", "-p"], capture_output=True, text=True, check=True).stdout
    paths = {}
    for name, path in re.findall(r"^\s*(\S+) \(libc6,x86-64[^)]*\) => (\S+)$", cache, re.M):
        paths.setdefault(name, path)
    return paths


def tone(path, rate, channels, frequency, seconds):
    frames = int(rate * seconds)
    samples = []
    for i in range(frames):
        value = int(12000 * math.sin(2 * math.pi * frequency * i / rate))
        samples.extend([value] * channels)
    with wave.open(path, "wb") as out:
        out.setnchannels(channels)
        out.setsampwidth(2)
        out.setframerate(rate)
        out.writeframes(struct.pack(f"<{len(samples)}h", *samples))


def channel_peaks(pcm):
    left = struct.unpack_from(f"<{len(pcm) // 2}h", pcm)[0::2]
    right = struct.unpack_from(f"<{len(pcm) // 2}h", pcm)[1::2]
    return max(map(abs, left)), max(map(abs, right))


class PackageContents(unittest.TestCase):
    def test_lintian_finds_no_error_and_no_warning(self):
        # lintian leaves its index files in TMPDIR: give it one that goes.
        with tempfile.TemporaryDirectory() as scratch:
            done = subprocess.run(["lintian", "--fail-on", "error,warning", "--display-level", ">=warning", DEB],
                                  capture_output=True, text=True, timeout=600, env={**os.environ, "TMPDIR": scratch})
        report = done.stdout + done.stderr.replace("running with root privileges is not recommended!\n", "")
        self.assertEqual((done.returncode, report), (0, ""))

    def test_files_are_the_programs_pages_and_guide(self):
        files = sorted(os.path.relpath(os.path.join(folder, name), ROOT)
                       for folder, _, names in os.walk(ROOT) for name in names)
        self.assertEqual(files, sorted(
            [f"{HELPERS}/{p}" for p in PROGRAMS]
            + [f"usr/share/man/man1/{p}.1.gz" for p in PROGRAMS]
            + ["usr/share/doc/vantro-helpers/" + name
               for name in ("changelog.gz", "copyright", "protocol.md.gz", "examples/meeting_host.py")]
            + ["usr/share/lintian/overrides/vantro-helpers"]))
        for program in PROGRAMS:
            self.assertTrue(os.access(os.path.join(ROOT, HELPERS, program), os.X_OK))

    def test_every_library_the_programs_load_comes_from_a_declared_dependency(self):
        declared = declared_dependencies()
        # Loaded only when a run needs them, and done without when missing
        # (FFmpeg's libraries, for MP4 audio): recommended is enough.
        optional = declared | declared_dependencies("Recommends")
        paths = library_paths()
        for program in PROGRAMS:
            binary = os.path.join(ROOT, HELPERS, program)
            needed, loaded = needed_libraries(binary), loaded_at_run_time(binary)
            self.assertIn("libc.so.6", needed)
            if program == "vantro-capture":
                self.assertIn("libgio-2.0.so.0", loaded)  # the microphone switch, loaded when read
                self.assertIn("libavformat.so.59", loaded)  # MP4 audio, loaded when such a file is opened
            for library in needed + loaded:
                with self.subTest(program=program, library=library):
                    if library not in paths:
                        self.fail(f"the loader finds no {library}")
                    self.assertIn(owning_package(paths[library]), declared if library in needed else optional)


class RunsFromThePackage(unittest.TestCase):
    def run_program(self, program, *args, **kwargs):
        kwargs.setdefault("stdin", subprocess.DEVNULL)
        return subprocess.run([os.path.join(ROOT, HELPERS, program), *args], capture_output=True, timeout=120,
                              **kwargs)

    def test_usage_paths(self):
        capture = self.run_program("vantro-capture", "--verbose")
        self.assertEqual((capture.returncode, capture.stdout, capture.stderr),
                         (2, b"", b'{"code":"usage","event":"error","message":"unknown argument --verbose"}\n'))
        calendar = self.run_program("vantro-calendar")
        self.assertEqual((calendar.returncode, calendar.stdout, calendar.stderr),
                         (2, b"", b"usage: vantro-calendar status | request | events <fromMs> <toMs>\n"))
        pdf = self.run_program("vantro-pdf", "only-one.html")
        self.assertEqual((pdf.returncode, pdf.stdout, pdf.stderr),
                         (4, b"", b"usage: vantro-pdf <in.html> <out.pdf>\n"))
        # vantro-calls has no usage error: it ignores what it does not know.
        with tempfile.TemporaryDirectory() as runtime:
            calls = self.run_program("vantro-calls", "--once", "--help",
                                     env={"XDG_RUNTIME_DIR": runtime, "HOME": runtime,
                                          "PULSE_SERVER": "unix:" + os.path.join(runtime, "none")})
        self.assertEqual((calls.returncode, calls.stdout, calls.stderr), (0, b'{"apps":[],"event":"mic"}\n', b""))

    def test_replays_of_generated_audio(self):
        with tempfile.TemporaryDirectory() as folder:
            mic, system = os.path.join(folder, "mic.wav"), os.path.join(folder, "system.wav")
            tone(mic, 48000, 1, 440, 1.0)
            tone(system, 44100, 2, 660, 1.0)
            fast = self.run_program("vantro-capture", "--fast", "--replay-mic", mic, "--replay-system", system)
            # The host keeps stdin open; the paced run ends by itself after both files.
            held_open, writer = os.pipe()
            try:
                paced = self.run_program("vantro-capture", "--replay-mic", mic, "--replay-system", system,
                                         stdin=held_open)
            finally:
                os.close(held_open)
                os.close(writer)
        events = (b'{"event":"ready","mic":true,"sampleRate":16000,"system":true}\n'
                  b'{"event":"ended","reason":"replay_finished"}\n{"event":"stopped"}\n')
        self.assertEqual((fast.returncode, fast.stderr), (0, events))
        self.assertEqual(len(fast.stdout), 16000 * 4)  # one second of 16-bit stereo at 16 kHz
        self.assertEqual((paced.returncode, paced.stderr), (0, events))
        self.assertGreaterEqual(len(paced.stdout), 16000 * 4)
        for pcm in (fast.stdout, paced.stdout):
            left, right = channel_peaks(pcm)
            self.assertGreater(left, 8000)
            self.assertGreater(right, 8000)


if __name__ == "__main__":
    SOURCE = sys.argv.pop(1)
    unittest.main(verbosity=2)
