"""How a paced run of vantro-capture ends, and what it keeps, whatever the
host does with its pipes: a stop sent the moment "ready" is read, a host
that stops reading stdout and then asks for the stop, a stdout the host made
non-blocking, and a host that pauses reading for a long while. Replay files
stand in for the devices: the writer, the rings and the stop are the same
for both."""
import array
import fcntl
import json
import os
import platform
import signal
import subprocess
import sys
import tempfile
import termios
import threading
import time
import unittest

BINARY = None
RATE = 16000
HANG = 30  # seconds: only a hung run takes this long
# read(2)'s system call number, as /proc/<pid>/task/<tid>/syscall shows it.
READ_SYSCALL = {"x86_64": 0, "aarch64": 63, "riscv64": 63}.get(platform.machine())


def sox(*args):
    subprocess.run(["sox", *args], check=True, capture_output=True)


def left_channel(pcm):
    """The microphone's samples of interleaved 16-bit stereo PCM."""
    samples = array.array("h")
    samples.frombytes(bytes(pcm[:len(pcm) // 4 * 4]))
    return samples[0::2]


class Thread:
    """One thread of a process, as /proc shows it."""

    def __init__(self, pid, tid):
        self.id = tid
        task = f"/proc/{pid}/task/{tid}"
        with open(f"{task}/status") as status_file:
            status = dict(line.split(":\t", 1) for line in status_file.read().splitlines() if ":\t" in line)
        self.name = f"{status['Name']} ({tid})"
        self.blocked = int(status["SigBlk"], 16)
        with open(f"{task}/syscall") as syscall:
            fields = syscall.read().split()
        self.reads_stdin = fields[:2] == [str(READ_SYSCALL), "0x0"]  # in read(2) on fd 0


def threads_of(pid):
    """The threads of a running process (those that end meanwhile left out)."""
    threads = []
    for tid in os.listdir(f"/proc/{pid}/task"):
        try:
            threads.append(Thread(pid, int(tid)))
        except FileNotFoundError:
            pass
    return threads


class Run:
    """vantro-capture on replay files, its events read as they come. Its
    stdout is a pipe of 64 KiB (2 s of PCM) that the test reads only when
    it says so."""

    def __init__(self, *args, nonblocking_stdout=False):
        read_end, write_end = os.pipe()
        fcntl.fcntl(write_end, fcntl.F_SETPIPE_SZ, 65536)
        if nonblocking_stdout:
            fcntl.fcntl(write_end, fcntl.F_SETFL, fcntl.fcntl(write_end, fcntl.F_GETFL) | os.O_NONBLOCK)
        self.process = subprocess.Popen([BINARY, *args], stdin=subprocess.PIPE, stdout=write_end,
                                        stderr=subprocess.PIPE)
        os.close(write_end)
        self.stdout = os.fdopen(read_end, "rb", buffering=0)
        self.pcm = bytearray()
        self.reader = None
        self.events = []
        self.lock = threading.Condition()
        self.event_reader = threading.Thread(target=self._read_events)
        self.event_reader.start()

    def _read_events(self):
        for line in self.process.stderr:
            with self.lock:
                self.events.append(json.loads(line))
                self.lock.notify_all()

    def wait_for(self, event):
        with self.lock:
            if not self.lock.wait_for(lambda: any(e["event"] == event for e in self.events), HANG):
                raise AssertionError(f"no {event} in {self.events}")

    def wait_until_stdout_is_full(self):
        """Waits until the pipe takes no more: 48 blocks of 20 ms (a block
        that does not fit in a page's rest takes a new one)."""
        deadline = time.monotonic() + HANG
        queued = array.array("i", [0])
        while queued[0] < 48 * RATE // 50 * 4:
            if time.monotonic() > deadline:
                raise AssertionError(f"the pipe never filled up: {queued[0]} bytes")
            time.sleep(0.05)
            fcntl.ioctl(self.stdout, termios.FIONREAD, queued)

    def read_stdout(self):
        """From now on, read stdout continuously, as a host does."""
        def read():
            while chunk := self.stdout.read(65536):
                with self.lock:
                    self.pcm += chunk
        self.reader = threading.Thread(target=read)
        self.reader.start()

    def frames(self):
        with self.lock:
            return len(self.pcm) // 4

    def finish(self):
        """Waits for the exit (killing a run that hangs); returns its status."""
        try:
            status = self.process.wait(timeout=HANG)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
            status = "hung"
        if not self.reader:
            self.read_stdout()  # what is left in the pipe
        self.reader.join()
        self.event_reader.join()
        self.stdout.close()
        self.process.stdin.close()
        self.process.stderr.close()
        return status

    def left(self):
        return left_channel(self.pcm)


class Stop(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.TemporaryDirectory()
        # Noise, not a tone: no stretch of it repeats another, so a loss of
        # any length shows when the output is compared with the file.
        cls.noise = os.path.join(cls.dir.name, "noise.wav")
        sox("-n", "-r", "48000", "-c", "1", cls.noise, "synth", "90", "whitenoise", "vol", "0.5")

    @classmethod
    def tearDownClass(cls):
        cls.dir.cleanup()

    def run_capture(self, *args, **kwargs):
        run = Run("--replay-mic", self.noise, "--no-system", *args, **kwargs)
        self.addCleanup(lambda: run.process.poll() is None and run.process.kill())
        return run

    def assertOrderlyStop(self, run, status):
        self.assertEqual(status, 0)
        self.assertEqual(run.events[-1], {"event": "stopped"})

    def test_a_stop_sent_as_soon_as_ready_is_read(self):
        for attempt in range(20):
            with self.subTest(attempt=attempt):
                run = self.run_capture()
                run.read_stdout()
                run.wait_for("ready")
                run.process.send_signal(signal.SIGTERM)
                self.assertOrderlyStop(run, run.finish())

    @unittest.skipIf(READ_SYSCALL is None, f"read(2)'s number on {platform.machine()} is not in the table")
    def test_only_the_main_thread_takes_a_stop_signal(self):
        """A stop signal that the kernel hands to another thread can wait
        there for ever under ThreadSanitizer (its runtime runs the handler
        when that thread next enters it, and the standard input watcher sits
        in read(2) for the whole run): every other thread blocks them."""
        run = self.run_capture()
        run.read_stdout()
        run.wait_for("ready")
        deadline = time.monotonic() + HANG
        # The writer (whose PCM is flowing) and the standard input watcher
        # (in read(2) on fd 0) start after "ready": wait for both.
        while run.frames() == 0 or not any(thread.reads_stdin for thread in threads_of(run.process.pid)):
            self.assertLess(time.monotonic(), deadline, "the writer or the standard input watcher never started")
            time.sleep(0.05)
        stop_signals = (1 << (signal.SIGTERM - 1)) | (1 << (signal.SIGINT - 1))
        others = [t for t in threads_of(run.process.pid) if t.id != run.process.pid]
        self.assertGreaterEqual(len(others), 3)  # the replay, the writer, the watcher
        self.assertEqual([t.name for t in others if t.blocked & stop_signals != stop_signals], [])
        main = next(t for t in threads_of(run.process.pid) if t.id == run.process.pid)
        self.assertEqual(main.blocked & stop_signals, 0)
        run.process.send_signal(signal.SIGTERM)
        self.assertOrderlyStop(run, run.finish())

    def test_a_host_that_no_longer_reads_can_still_stop_the_run(self):
        for stop in ("SIGTERM", "end of stdin"):
            with self.subTest(stop=stop):
                run = self.run_capture()
                run.wait_for("ready")
                run.wait_until_stdout_is_full()  # the writer is held in write(2)
                if stop == "SIGTERM":
                    run.process.send_signal(signal.SIGTERM)
                else:
                    run.process.stdin.close()
                self.assertOrderlyStop(run, run.finish())
                self.assertEqual(len(run.pcm) % 4, 0)  # what it wrote before giving up: whole frames

    def test_a_stdout_the_host_made_non_blocking(self):
        run = self.run_capture(nonblocking_stdout=True)
        run.wait_for("ready")
        run.wait_until_stdout_is_full()  # writes would block
        run.read_stdout()
        while run.frames() < 6 * RATE and run.process.poll() is None:
            time.sleep(0.05)
        run.process.stdin.close()
        self.assertOrderlyStop(run, run.finish())

    def test_a_pause_in_reading_loses_nothing(self):
        """The paced run writes every sample of the file, in order, as the
        fast run does. Exact silence may come between them: the writer pads
        a replay that is more than its 100 ms cushion late (the machine was
        busy), and the late audio follows. Silence is left out of both
        before they are compared, the noise's own zero samples too."""
        whole = subprocess.run([BINARY, "--replay-mic", self.noise, "--no-system", "--fast"],
                               stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, check=True, timeout=HANG)
        expected = [x for x in left_channel(whole.stdout) if x != 0]
        run = self.run_capture()
        run.wait_for("ready")
        time.sleep(8)  # 2 s fill the pipe, the rest waits in the rings
        run.read_stdout()
        while run.frames() < 12 * RATE and run.process.poll() is None:
            time.sleep(0.05)
        run.process.stdin.close()
        self.assertOrderlyStop(run, run.finish())
        heard = [x for x in run.left() if x != 0]
        # The stop flushes the resampler: the last few samples differ from
        # those of a run that read the file to its end.
        compared = len(heard) - RATE // 10
        self.assertGreater(compared, 9 * RATE)
        departs = next((i for i in range(compared) if heard[i] != expected[i]), None)
        self.assertIsNone(departs, "the sound samples from here on differ from the fast run's")


class HostThatNeverReads(unittest.TestCase):
    """Over a minute of not reading at 48000 Hz: the ring keeps the newest
    60 s of audio and no more, and says once that audio is dropped."""

    def test_the_rings_stop_growing_after_a_minute(self):
        with tempfile.TemporaryDirectory() as d:
            tone = os.path.join(d, "tone.wav")
            sox("-n", "-r", "48000", "-c", "1", tone, "synth", "90", "sine", "440", "vol", "0.5")
            run = Run("--sample-rate", "48000", "--replay-mic", tone, "--no-system")
            self.addCleanup(lambda: run.process.poll() is None and run.process.kill())
            run.wait_for("ready")

            def rss_kib():
                with open(f"/proc/{run.process.pid}/status") as f:
                    return next(int(line.split()[1]) for line in f if line.startswith("VmRSS:"))

            time.sleep(64)
            run.wait_for("warning")
            full = rss_kib()
            time.sleep(8)  # 1.5 MiB more of audio than the ring takes
            self.assertLess(rss_kib() - full, 1024)
            run.read_stdout()
            run.process.stdin.close()
            self.assertEqual(run.finish(), 0)
        self.assertEqual([e for e in run.events if e["event"] == "warning"], [
            {"event": "warning", "source": "mic", "code": "audio_dropped",
             "message": "standard output has not been read for 60 seconds; the oldest audio is dropped"}])


if __name__ == "__main__":
    BINARY = sys.argv.pop(1)
    unittest.main(verbosity=2)
