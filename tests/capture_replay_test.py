"""Runs vantro-capture on replay files as a host would: paced runs that end by
themselves, stop on a signal or at the end of stdin, or lose their stdout,
and fast runs compared sample by sample with sox's own conversion."""
import array
import ctypes.util
import json
import os
import re
import signal
import struct
import subprocess
import sys
import tempfile
import time
import unittest

BINARY = None
RATE = 16000
BLOCK = 320


def sox(*args):
    subprocess.run(["sox", *args], check=True, capture_output=True)


def events(stderr: bytes):
    return [json.loads(line) for line in stderr.decode("utf-8").splitlines()]


def channels(pcm: bytes):
    samples = array.array("h")
    samples.frombytes(pcm)
    return samples[0::2], samples[1::2]


def to_pcm(x: float) -> int:
    """The output rule: clamp (NaN as 1), scale by 32767, truncate."""
    c = max(x, -1.0) if x < 1.0 else 1.0
    return int(array.array("f", [c * 32767.0])[0])


def rms(samples):
    return (sum(s * s for s in samples) / max(len(samples), 1)) ** 0.5


class Fixtures(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.TemporaryDirectory()
        d = cls.dir.name
        cls.mic = os.path.join(d, "mic 48k stereo.wav")       # 1.0 s
        cls.system = os.path.join(d, "system 44k1.flac")      # 0.6 s
        cls.long = os.path.join(d, "long.wav")                 # 10 s
        cls.empty = os.path.join(d, "empty.wav")
        cls.missing = os.path.join(d, "missing.wav")
        sox("-n", "-r", "48000", "-c", "2", cls.mic, "synth", "1.0", "sine", "440", "sine", "1000", "vol", "0.5")
        # Noise kept below 6 kHz, so that two different anti-alias filters
        # must agree on it sample by sample.
        sox("-n", "-r", "44100", "-c", "2", cls.system, "synth", "0.6", "pinknoise", "vol", "0.3", "sinc", "-6000")
        sox("-n", "-r", "48000", "-c", "1", cls.long, "synth", "10", "sine", "300", "vol", "0.5")
        sox("-n", "-r", "48000", "-c", "1", cls.empty, "synth", "0.01", "trim", "0", "0s")

    @classmethod
    def tearDownClass(cls):
        cls.dir.cleanup()

    def run_capture(self, args, stdin_open=False, timeout=30):
        """Runs to the end; stdin is at end of file, or held open throughout."""
        if not stdin_open:
            return subprocess.run([BINARY, *args], stdin=subprocess.DEVNULL, capture_output=True, timeout=timeout)
        read_end, write_end = os.pipe()
        try:
            return subprocess.run([BINARY, *args], stdin=read_end, capture_output=True, timeout=timeout)
        finally:
            os.close(read_end)
            os.close(write_end)


class PacedRuns(Fixtures):
    def test_two_replays_end_by_themselves(self):
        result = self.run_capture(["--replay-mic", self.mic, "--replay-system", self.system],
                                  stdin_open=True)
        self.assertEqual(result.returncode, 0)
        self.assertEqual(events(result.stderr), [
            {"event": "ready", "mic": True, "sampleRate": 16000, "system": True},
            {"event": "ended", "reason": "replay_finished"},
            {"event": "stopped"}])
        frames = len(result.stdout) // 4
        self.assertEqual(len(result.stdout) % (4 * BLOCK), 0)
        # The longer file (1.0 s), then silence while the run winds down: the
        # 0.2 s pause before "ended", less the writer's 100 ms lag.
        self.assertGreaterEqual(frames, RATE)
        self.assertLessEqual(frames, RATE + 0.1 * RATE + 20 * BLOCK)
        left, right = channels(result.stdout)
        self.assertGreater(rms(left[2000:14000]), 3000)
        self.assertGreater(rms(right[2000:8000]), 300)
        self.assertLess(rms(right[12000:]), 1)  # the shorter file has ended

    def test_a_missing_replay_file_is_a_warning_and_the_other_side_goes_on(self):
        result = self.run_capture(["--replay-mic", self.missing, "--replay-system", self.system],
                                  stdin_open=True)
        self.assertEqual(result.returncode, 0)
        lines = events(result.stderr)
        self.assertEqual(lines[0]["event"], "warning")
        self.assertEqual((lines[0]["source"], lines[0]["code"]), ("mic", "replay_failed"))
        self.assertTrue(lines[0]["message"])
        self.assertEqual(lines[1:], [
            {"event": "ready", "mic": False, "sampleRate": 16000, "system": True},
            {"event": "ended", "reason": "replay_finished"},
            {"event": "stopped"}])
        left, _ = channels(result.stdout)
        self.assertEqual(max(map(abs, left)), 0)

    def test_stdin_at_end_of_file_from_the_start_stops_at_once(self):
        result = self.run_capture(["--replay-mic", self.long, "--replay-system", self.long])
        self.assertEqual(result.returncode, 0)
        self.assertEqual(events(result.stderr), [
            {"event": "ready", "mic": True, "sampleRate": 16000, "system": True},
            {"event": "stopped"}])
        self.assertLess(len(result.stdout), 4 * RATE)  # drained, far from the whole file

    def _start(self, args):
        process = subprocess.Popen([BINARY, *args], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                   stderr=subprocess.PIPE)
        self.addCleanup(lambda: [f.close() for f in (process.stdin, process.stdout, process.stderr)])
        return process

    def test_sigterm_during_a_replay_is_an_orderly_stop(self):
        for sig in (signal.SIGTERM, signal.SIGINT):
            with self.subTest(sig=sig):
                process = self._start(["--replay-mic", self.long, "--replay-system", self.long])
                first = process.stderr.readline()
                self.assertEqual(json.loads(first)["event"], "ready")
                process.stdout.read(4 * BLOCK * 5)
                process.send_signal(sig)
                out, err = process.communicate(timeout=30)
                self.assertEqual(process.returncode, 0)
                self.assertEqual(events(err), [{"event": "stopped"}])

    def test_bytes_on_stdin_are_ignored(self):
        process = self._start(["--replay-mic", self.mic, "--replay-system", self.mic])
        process.stdin.write(b"stop\nplease\n")
        process.stdin.flush()
        out = process.stdout.read()  # to the end: the run ends by itself
        err = process.stderr.read()
        process.wait(timeout=30)
        process.stdin.close()
        self.assertEqual([e["event"] for e in events(err)], ["ready", "ended", "stopped"])

    def test_the_host_closing_stdout_gives_status_4_without_stopped(self):
        process = self._start(["--replay-mic", self.long, "--replay-system", self.long])
        process.stdout.read(4 * BLOCK)
        process.stdout.close()
        process.wait(timeout=30)
        self.assertEqual(process.returncode, 4)
        self.assertEqual(events(process.stderr.read()),
                         [{"event": "ready", "mic": True, "sampleRate": 16000, "system": True}])


def crafted_wav(path, rate, channels, frames):
    """A 16-bit WAV whose header claims `rate` and `channels`, holding
    `frames` frames of silence: a few kilobytes whatever it claims."""
    data = bytes(2 * channels * frames)
    block = 2 * channels
    header = b"RIFF" + struct.pack("<I", 36 + len(data)) + b"WAVEfmt " + struct.pack(
        "<IHHIIHH", 16, 1, channels, rate, (rate * block) & 0xFFFFFFFF, block & 0xFFFF, 16)
    with open(path, "wb") as f:
        f.write(header + b"data" + struct.pack("<I", len(data)) + data)


class CraftedHeaders(Fixtures):
    """A header is not trusted with the memory: buffers are sized by what
    the file holds, and a format no recording has is refused."""

    def peak_kib(self, args, stdin_open=False):
        """The exit status, the events and the peak resident memory of a run."""
        read_end, write_end = os.pipe()
        try:
            result = subprocess.run(["/usr/bin/time", "-f", "%M", BINARY, *args],
                                    stdin=read_end if stdin_open else subprocess.DEVNULL,
                                    stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, timeout=60)
        finally:
            os.close(read_end)
            os.close(write_end)
        *lines, peak = result.stderr.decode().splitlines()
        # time(1) adds a line of its own for a status other than 0.
        return result.returncode, [json.loads(line) for line in lines if line.startswith("{")], int(peak)

    def test_crafted_headers_keep_memory_small(self):
        d = self.dir.name
        cases = [  # rate, channels, frames, refused
            (2_000_000_000, 2, 1000, True),  # "2 GHz stereo" in 4 KB
            (48000, 1024, 4, True),          # beyond any recording's channels
            (768000, 32, 4, False),          # the most a recording may claim: read, in small buffers
        ]
        tiny = os.path.join(d, "tiny.wav")
        crafted_wav(tiny, 48000, 1, 4)
        _, _, baseline = self.peak_kib(["--replay-mic", tiny, "--replay-system", tiny], stdin_open=True)
        _, _, fast_baseline = self.peak_kib(["--fast", "--replay-mic", tiny])
        for rate, channels, frames, refused in cases:
            with self.subTest(rate=rate, channels=channels):
                path = os.path.join(d, f"crafted-{rate}-{channels}.wav")
                crafted_wav(path, rate, channels, frames)
                status, lines, peak = self.peak_kib(["--replay-mic", path, "--replay-system", tiny],
                                                    stdin_open=True)
                self.assertEqual(status, 0)
                expected = [] if not refused else [{"event": "warning", "source": "mic", "code": "replay_failed",
                                                    "message": f"unsupported audio format: {path}"}]
                self.assertEqual(lines[:-3], expected)
                self.assertLess(peak - baseline, 3 * 1024, "paced replay")
                status, lines, peak = self.peak_kib(["--fast", "--replay-mic", path])
                self.assertEqual(status, 3 if refused else 0)
                self.assertLess(peak - fast_baseline, 3 * 1024, "fast replay")


class FastRuns(Fixtures):
    def reference(self, path):
        """sox's own conversion of `path` to mono float at the session rate."""
        raw = path + ".f32"
        sox(path, "-e", "floating-point", "-b", "32", "-r", str(RATE), "-c", "1", "-t", "raw", raw, "rate", "-v")
        samples = array.array("f")
        with open(raw, "rb") as f:
            samples.frombytes(f.read())
        return [to_pcm(x) for x in samples]

    @staticmethod
    def best_lag(ours, theirs, span=range(-64, 65)):
        middle = range(2000, 6000)

        def score(lag):
            return sum(ours[i + lag] * theirs[i] for i in middle)
        return max(span, key=score)

    def test_fast_output_matches_an_independent_conversion(self):
        result = self.run_capture(["--fast", "--replay-mic", self.mic, "--replay-system", self.system])
        self.assertEqual(result.returncode, 0)
        self.assertEqual(events(result.stderr), [
            {"event": "ready", "mic": True, "sampleRate": 16000, "system": True},
            {"event": "ended", "reason": "replay_finished"},
            {"event": "stopped"}])
        left, right = channels(result.stdout)
        for ours, path in ((left, self.mic), (right, self.system)):
            theirs = self.reference(path)
            lag = self.best_lag(ours, theirs)
            self.assertLessEqual(abs(lag), 64)
            compared = range(500, len(theirs) - 500)
            worst = max(abs(ours[i + lag] - theirs[i]) for i in compared)
            self.assertLessEqual(worst, 4, f"{path}: lag {lag}")
        # The output is as long as the longer file; the shorter side is then silent.
        self.assertAlmostEqual(len(left), RATE, delta=2)
        self.assertEqual(max(map(abs, right[int(0.6 * RATE) + 64:])), 0)

    def test_only_a_mic_file_leaves_the_right_channel_silent(self):
        result = self.run_capture(["--fast", "--no-mic", "--replay-mic", self.mic])
        self.assertEqual(events(result.stderr)[0], {"event": "ready", "mic": True, "sampleRate": 16000,
                                                     "system": False})
        left, right = channels(result.stdout)
        self.assertGreater(rms(left), 3000)
        self.assertEqual(max(map(abs, right)), 0)

    def test_files_without_samples_write_nothing(self):
        result = self.run_capture(["--fast", "--replay-mic", self.empty, "--replay-system", self.empty])
        self.assertEqual(result.returncode, 0)
        self.assertEqual(result.stdout, b"")
        self.assertEqual(events(result.stderr), [
            {"event": "ready", "mic": False, "sampleRate": 16000, "system": False},
            {"event": "ended", "reason": "replay_finished"},
            {"event": "stopped"}])

    def test_a_failing_file_writes_nothing(self):
        result = self.run_capture(["--fast", "--replay-mic", self.mic, "--replay-system", self.missing])
        self.assertEqual(result.returncode, 3)
        self.assertEqual(result.stdout, b"")
        lines = events(result.stderr)
        self.assertEqual(len(lines), 1)
        self.assertEqual((lines[0]["event"], lines[0]["code"]), ("error", "replay_failed"))
        self.assertTrue(lines[0]["message"])

    def test_a_fifo_is_refused_without_waiting_for_a_writer(self):
        fifo = os.path.join(self.dir.name, "fifo.wav")
        os.mkfifo(fifo)
        self.addCleanup(os.unlink, fifo)
        refused = f"{fifo}: not a regular file"
        fast = self.run_capture(["--fast", "--replay-mic", fifo, "--replay-system", self.system])
        self.assertEqual((fast.returncode, fast.stdout), (3, b""))
        self.assertEqual(events(fast.stderr), [{"event": "error", "code": "replay_failed", "message": refused}])
        paced = self.run_capture(["--replay-mic", fifo, "--replay-system", self.system], stdin_open=True)
        self.assertEqual(paced.returncode, 0)
        self.assertEqual(events(paced.stderr), [
            {"event": "warning", "source": "mic", "code": "replay_failed", "message": refused},
            {"event": "ready", "mic": False, "sampleRate": 16000, "system": True},
            {"event": "ended", "reason": "replay_finished"},
            {"event": "stopped"}])

    def test_each_file_is_opened_once_the_left_one_first(self):
        trace = os.path.join(self.dir.name, "opens.trace")
        # LeakSanitizer cannot run under a tracer; leaks are looked for elsewhere.
        env = dict(os.environ, ASAN_OPTIONS=os.environ.get("ASAN_OPTIONS", "") + ":detect_leaks=0")
        result = subprocess.run(["strace", "-f", "-e", "trace=openat", "-o", trace, BINARY, "--fast",
                                 "--replay-mic", self.mic, "--replay-system", self.system],
                                stdin=subprocess.DEVNULL, capture_output=True, timeout=60, env=env)
        self.assertEqual(result.returncode, 0)
        with open(trace) as f:
            opened = [path for line in f for path in (self.mic, self.system) if f'"{path}"' in line]
        self.assertEqual(opened, [self.mic, self.system])

    def test_when_both_files_fail_the_left_ones_error_is_reported(self):
        not_audio = os.path.join(self.dir.name, "notes.txt")
        with open(not_audio, "w") as f:
            f.write("meeting notes, not audio\n")
        for left, right in ((self.missing, not_audio), (not_audio, self.missing)):
            with self.subTest(left=left):
                alone = self.run_capture(["--fast", "--replay-mic", left])
                both = self.run_capture(["--fast", "--replay-mic", left, "--replay-system", right])
                self.assertEqual((both.returncode, both.stdout), (3, b""))
                self.assertEqual(both.stderr, alone.stderr)

    def test_the_reader_closing_early_gives_status_4_after_ready(self):
        process = subprocess.Popen([BINARY, "--fast", "--replay-mic", self.long], stdin=subprocess.DEVNULL,
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.addCleanup(process.stderr.close)
        process.stdout.read(16)
        process.stdout.close()
        process.wait(timeout=30)
        self.assertEqual(process.returncode, 4)
        self.assertEqual([e["event"] for e in events(process.stderr.read())], ["ready"])


def ffmpeg(*args):
    return subprocess.run(["ffmpeg", "-loglevel", "error", "-y", *args], check=True, capture_output=True).stdout


def patch_le32(data: bytes, at: int, value: int) -> bytes:
    return data[:at] + struct.pack("<I", value) + data[at + 4:]


class DamagedFiles(Fixtures):
    """What recorders leave when they crash or are killed, made from sox's
    and ffmpeg's own output: every sample the file holds is replayed, in
    place, and a warning says where the header and the data disagree."""

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.intact = os.path.join(cls.dir.name, "recording.wav")  # 1.5 s, 48000 Hz stereo
        sox("-n", "-r", "48000", "-c", "2", "-b", "16", cls.intact, "synth", "1.5", "sine", "440", "sine", "660",
            "vol", "0.5")
        with open(cls.intact, "rb") as f:
            cls.bytes = f.read()
        cls.data = cls.bytes.find(b"data") + 4

    def damaged(self, name, data):
        path = os.path.join(self.dir.name, name)
        with open(path, "wb") as f:
            f.write(data)
        return path

    def cases(self):
        """name, damaged file, frames its header gives, frames it holds."""
        held = (len(self.bytes) - self.data - 4) // 4
        never_finished = patch_le32(patch_le32(self.bytes, self.data, 0), 4, 0)
        return [
            ("never finished", self.damaged("never finished.wav", never_finished), 0, held),
            ("earlier update", self.damaged("update.wav", patch_le32(self.bytes, self.data, 4 * 24000)), 24000, held),
            ("sox killed", self.damaged("killed.wav", patch_le32(self.bytes, self.data, 0x7FFFF000)),
             0x7FFFF000 // 4, held),
            ("cut mid-frame", self.damaged("cut.wav", self.bytes[:len(self.bytes) - 4 * 30000 - 1]), held,
             held - 30001),
        ]

    def test_fast_runs_replay_every_frame_the_file_holds(self):
        intact = self.run_capture(["--fast", "--replay-mic", self.intact])
        for name, path, header, held in self.cases():
            with self.subTest(name):
                result = self.run_capture(["--fast", "--replay-mic", path])
                self.assertEqual(result.returncode, 0)
                self.assertEqual(events(result.stderr), [
                    {"event": "warning", "source": "mic", "code": "replay_damaged",
                     "message": f"{path}: the header gives {header} frames but the file holds {held}, "
                                "all of which are replayed"},
                    {"event": "ready", "mic": True, "sampleRate": 16000, "system": False},
                    {"event": "ended", "reason": "replay_finished"},
                    {"event": "stopped"}])
                # As long as ffmpeg's decode of the same file, read to its end.
                theirs = ffmpeg("-ignore_length", "1", "-i", path, "-ac", "1", "-ar", str(RATE), "-f", "s16le", "-")
                self.assertAlmostEqual(len(result.stdout) // 4, len(theirs) // 2, delta=2)
                if held == (len(self.bytes) - self.data - 4) // 4:
                    self.assertEqual(result.stdout, intact.stdout)  # the very same output as the intact file
                else:
                    self.assertEqual(result.stdout[:4 * 5000], intact.stdout[:4 * 5000])

    def test_paced_runs_replay_every_frame_and_warn_before_ready(self):
        for name, path, header, held in self.cases()[:2]:
            with self.subTest(name):
                result = self.run_capture(["--no-system", "--replay-mic", path], stdin_open=True)
                self.assertEqual(result.returncode, 0)
                lines = events(result.stderr)
                self.assertEqual([line["event"] for line in lines], ["warning", "ready", "ended", "stopped"])
                self.assertEqual(lines[0]["code"], "replay_damaged")
                left, _ = channels(result.stdout)
                self.assertGreater(rms(left[RATE // 10:int(1.4 * RATE)]), 3000)  # audio to the end

    def test_a_compressed_file_cut_off_replays_up_to_the_cut(self):
        whole = os.path.join(self.dir.name, "whole.flac")
        ffmpeg("-f", "lavfi", "-i", "sine=frequency=300:sample_rate=48000:duration=20", whole)
        with open(whole, "rb") as f:
            data = f.read()
        path = self.damaged("cut.flac", data[:len(data) // 2])
        result = self.run_capture(["--fast", "--replay-mic", path])
        self.assertEqual(result.returncode, 0)
        lines = events(result.stderr)
        self.assertEqual((lines[0]["code"], lines[0]["source"]), ("replay_damaged", "mic"))
        self.assertRegex(lines[0]["message"], "^" + re.escape(path) + r": the audio breaks off after \d+ frames")
        theirs = ffmpeg("-i", path, "-ar", str(RATE), "-f", "s16le", "-")
        self.assertAlmostEqual(len(result.stdout) // 4, len(theirs) // 2, delta=2)
        self.assertGreater(len(result.stdout) // 4, 8 * RATE)

    def test_chained_and_concatenated_files_replay_whole(self):
        for extension, codec in (("ogg", "libvorbis"), ("opus", "libopus"), ("mp3", "libmp3lame")):
            with self.subTest(extension):
                parts = []
                for i, (seconds, rate, count) in enumerate(((2.0, 48000, 2), (1.0, 44100, 1))):
                    part = os.path.join(self.dir.name, f"part{i}.{extension}")
                    ffmpeg("-f", "lavfi", "-i", f"sine=frequency=500:sample_rate={rate}:duration={seconds}",
                           "-ac", str(count), "-c:a", codec, part)
                    with open(part, "rb") as f:
                        parts.append(f.read())
                path = self.damaged(f"joined.{extension}", b"".join(parts))
                result = self.run_capture(["--fast", "--replay-mic", path])
                self.assertEqual(result.returncode, 0)
                self.assertEqual([line["event"] for line in events(result.stderr)], ["ready", "ended", "stopped"])
                self.assertAlmostEqual(len(result.stdout) // 4, 3 * RATE, delta=4)
                left, _ = channels(result.stdout)
                self.assertGreater(rms(left[int(2.2 * RATE):int(2.8 * RATE)]), 1000)  # the second part is there


class Mp4Audio(Fixtures):
    """MP4 audio through FFmpeg's libraries, loaded only when such a file is
    opened."""

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.m4a = os.path.join(cls.dir.name, "voice memo.m4a")
        ffmpeg("-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100:duration=3.3", "-ac", "2",
               "-c:a", "aac", cls.m4a)

    def test_an_m4a_file_replays_as_ffmpeg_decodes_it_and_exactly_as_long(self):
        decoded = os.path.join(self.dir.name, "decoded.wav")
        ffmpeg("-i", self.m4a, "-c:a", "pcm_f32le", decoded)  # ffmpeg's decode, AAC's padding still at its end
        ours = self.run_capture(["--fast", "--replay-mic", self.m4a, "--replay-system", decoded])
        self.assertEqual(ours.returncode, 0)
        self.assertEqual([line["event"] for line in events(ours.stderr)], ["ready", "ended", "stopped"])
        left, right = channels(ours.stdout)
        frames = round(3.3 * RATE)
        self.assertLess(max(map(abs, left[frames + 64:])), 1)  # silence after the exact length
        self.assertEqual(list(left[:frames - 100]), list(right[:frames - 100]))
        self.assertGreater(rms(left[:frames - 100]), 1000)

    def maps_during_a_paced_replay(self, path):
        process = subprocess.Popen([BINARY, "--no-system", "--replay-mic", path], stdin=subprocess.PIPE,
                                   stdout=subprocess.DEVNULL,
                                   stderr=subprocess.PIPE)
        try:
            self.assertEqual(json.loads(process.stderr.readline())["event"], "ready")
            with open(f"/proc/{process.pid}/maps") as f:
                return f.read()
        finally:
            process.stdin.close()
            process.wait(timeout=30)
            process.stderr.close()

    def test_only_an_mp4_file_loads_ffmpeg(self):
        self.assertNotIn("libavformat", self.maps_during_a_paced_replay(self.mic))
        self.assertIn("libavformat", self.maps_during_a_paced_replay(self.m4a))
        # Nothing at start-up, for a bad command line or a fast run of a WAV file.
        env = dict(os.environ, LD_DEBUG="files")
        for args in (["--bogus"], ["--fast", "--replay-mic", self.mic]):
            with self.subTest(args=args):
                result = subprocess.run([BINARY, *args], stdin=subprocess.DEVNULL, capture_output=True, env=env,
                                        timeout=60)
                self.assertNotIn(b"libav", result.stderr)
                self.assertIn(b"file=libsndfile", result.stderr)  # the loader did report its files

    def test_without_ffmpeg_installed_an_m4a_file_is_an_unsupported_format(self):
        soname = ctypes.util.find_library("avformat")
        listing = subprocess.run(["ldconfig", "-p"], capture_output=True, text=True).stdout
        library = next(line.split(" => ")[1] for line in listing.splitlines() if soname in line)
        # The same machine, with FFmpeg's demuxer library replaced by an empty file.
        hidden = ["bwrap", "--ro-bind", "/", "/", "--dev", "/dev", "--proc", "/proc",
                  "--ro-bind", "/dev/null", os.path.realpath(library)]
        fast = subprocess.run([*hidden, BINARY, "--fast", "--replay-mic", self.m4a, "--replay-system", self.mic],
                              stdin=subprocess.DEVNULL, capture_output=True, timeout=60)
        self.assertEqual((fast.returncode, fast.stdout), (3, b""))
        unsupported = f"unsupported audio format: {self.m4a}"
        self.assertEqual(events(fast.stderr), [{"event": "error", "code": "replay_failed", "message": unsupported}])
        # Everything else still plays.
        paced = subprocess.run([*hidden, BINARY, "--replay-mic", self.m4a, "--replay-system", self.mic],
                               stdin=subprocess.PIPE, capture_output=True, timeout=60)
        self.assertEqual(paced.returncode, 0)
        self.assertEqual(events(paced.stderr)[:2], [
            {"event": "warning", "source": "mic", "code": "replay_failed", "message": unsupported},
            {"event": "ready", "mic": False, "sampleRate": 16000, "system": True}])


if __name__ == "__main__":
    BINARY = sys.argv.pop(1)
    unittest.main(verbosity=2)
