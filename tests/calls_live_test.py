"""Runs vantro-calls against private sound servers, as a host would: stand-in
call applications start and stop recording, and each change must show up as
a line naming them as the desktop does; monitors, paused streams, level
meters and vantro-capture itself must never show up; and the program must
ride out a sound server that dies and comes back."""
import json
import os
import subprocess
import sys
import tempfile
import threading
import unittest

from sound_server_rig import PipeWireRig, PulseRig

CALLS = CAPTURE = RECORDER = None

ZOOMISH = "org.example.Zoomish"
ENTRY = f"""[Desktop Entry]
Type=Application
Name=Zoomish Meeting
Name[de]=Zoomisch Besprechung
Exec=true %U
"""


class CallsRun:
    """vantro-calls running with its stdin held open, its lines read as they
    come."""

    def __init__(self, env, *args):
        self.process = subprocess.Popen([CALLS, *args], env=env, stdin=subprocess.PIPE,
                                        stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.lines = []
        self.lock = threading.Condition()
        self.reader = threading.Thread(target=self._read)
        self.reader.start()

    def _read(self):
        for line in self.process.stdout:
            with self.lock:
                self.lines.append(line)
                self.lock.notify_all()

    def reports(self):
        with self.lock:
            return [json.loads(line) for line in self.lines]

    def wait_for(self, apps, timeout=30):
        """Waits until the last line lists exactly `apps`."""
        def listed():
            return self.lines and json.loads(self.lines[-1]) == {"apps": apps, "event": "mic"}
        with self.lock:
            if not self.lock.wait_for(listed, timeout):
                status = self.process.poll()
                error = self.process.stderr.read().decode() if status is not None else ""
                raise AssertionError(f"never listed {apps}; lines: {self.lines}; exit status {status} {error}")

    def stop(self):
        """Closes stdin, as the host does; returns the exit status and stderr."""
        self.process.stdin.close()
        status = self.process.wait(timeout=30)
        self.reader.join()
        self.process.stdout.close()
        error = self.process.stderr.read()
        self.process.stderr.close()
        return status, error

    def kill(self):
        if self.process.poll() is None:
            self.process.kill()
            self.stop()


class CallsLive(unittest.TestCase):
    def setUp(self):
        folder = tempfile.TemporaryDirectory()
        self.addCleanup(folder.cleanup)
        self.data = os.path.join(folder.name, "data")
        os.makedirs(os.path.join(self.data, "applications"))
        with open(os.path.join(self.data, "applications", f"{ZOOMISH}.desktop"), "w") as f:
            f.write(ENTRY)
        self.system_data = os.path.join(folder.name, "system")  # the machine's entries stay out
        os.makedirs(self.system_data)

    def env(self, rig, lang):
        return dict(rig.env, XDG_DATA_HOME=self.data, XDG_DATA_DIRS=self.system_data, LANG=lang,
                    LANGUAGE="", LC_ALL="", LC_MESSAGES="")

    def calls(self, rig, lang="C", *args):
        run = CallsRun(self.env(rig, lang), *args)
        self.addCleanup(run.kill)
        return run

    def assertEndsCleanly(self, run):
        self.assertEqual(run.stop(), (0, b""))

    def main_case(self, rig):
        """A call application appears under its localized name and goes; what
        only looks like one never appears."""
        german, plain = self.calls(rig, "de_DE.UTF-8"), self.calls(rig, "C")
        for run in (german, plain):
            run.wait_for([])

        call = rig.record(RECORDER, properties={"application.id": ZOOMISH, "application.name": "zoomish-bin"})
        german.wait_for([{"id": ZOOMISH, "name": "Zoomisch Besprechung", "pid": call.pid}])
        plain.wait_for([{"id": ZOOMISH, "name": "Zoomish Meeting", "pid": call.pid}])
        call.terminate()
        for run in (german, plain):
            run.wait_for([])

        rig.record(RECORDER, "--device", "speakers.monitor", properties={"application.id": "org.example.Monitor"})
        rig.record(RECORDER, "--corked", properties={"application.id": "org.example.Paused"})
        rig.record(RECORDER, "--peak", "--rate", "25", properties={"application.id": "org.example.Meter"})
        capture = subprocess.Popen([CAPTURE], env=rig.env, stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
                                   stderr=subprocess.PIPE)
        self.addCleanup(capture.kill)
        self.assertEqual(json.loads(capture.stderr.readline())["event"], "ready")
        self.assertIn('application.name = "vantro-capture"', rig.pactl("list", "source-outputs"))
        anonymous = rig.record(RECORDER, properties={"application.name": "Quick Recorder"})
        quick = [{"id": "", "name": "Quick Recorder", "pid": anonymous.pid}]
        plain.wait_for(quick)
        once = subprocess.run([CALLS, "--once"], env=self.env(rig, "C"), stdin=subprocess.DEVNULL,
                              capture_output=True, timeout=60)
        self.assertEqual((once.returncode, once.stderr), (0, b""))
        self.assertEqual([json.loads(line) for line in once.stdout.splitlines()], [{"apps": quick, "event": "mic"}])

        capture.stdin.close()
        self.assertEqual(capture.wait(timeout=30), 0)
        capture.stderr.close()
        self.assertEqual(plain.reports()[-1]["apps"], quick)
        self.assertEndsCleanly(german)
        self.assertEndsCleanly(plain)
        self.assertEqual([r["apps"] for r in plain.reports()],
                         [[], [{"id": ZOOMISH, "name": "Zoomish Meeting", "pid": call.pid}], [], quick])

    def test_pulseaudio(self):
        with PulseRig() as rig:
            self.main_case(rig)

    def test_pipewire(self):
        with PipeWireRig() as rig:
            self.main_case(rig)

    def test_the_server_dies_and_comes_back(self):
        with PulseRig() as rig:
            run = self.calls(rig)
            call = rig.record(RECORDER, properties={"application.id": ZOOMISH})
            run.wait_for([{"id": ZOOMISH, "name": "Zoomish Meeting", "pid": call.pid}])
            rig.kill()
            run.wait_for([])
            rig.start()
            call = rig.record(RECORDER, properties={"application.id": ZOOMISH})
            run.wait_for([{"id": ZOOMISH, "name": "Zoomish Meeting", "pid": call.pid}])
            self.assertEndsCleanly(run)

    def test_once_never_reads_stdin(self):
        with PulseRig() as rig:
            read_end, write_end = os.pipe()
            os.write(write_end, b"keep me\n")
            result = subprocess.run([CALLS, "x", "--once", "y"], env=self.env(rig, "C"), stdin=read_end,
                                    capture_output=True, timeout=60)
            os.close(write_end)
            left = os.read(read_end, 100)
            os.close(read_end)
        self.assertEqual((result.returncode, result.stdout, result.stderr), (0, b'{"apps":[],"event":"mic"}\n', b""))
        self.assertEqual(left, b"keep me\n")

    def test_stdin_at_end_of_file_from_the_start(self):
        with PulseRig() as rig:
            result = subprocess.run([CALLS], env=self.env(rig, "C"), stdin=subprocess.DEVNULL,
                                    capture_output=True, timeout=60)
        self.assertEqual(result.returncode, 0)
        self.assertIn(result.stdout, (b"", b'{"apps":[],"event":"mic"}\n'))
        self.assertEqual(result.stderr, b"")


if __name__ == "__main__":
    CALLS, CAPTURE, RECORDER = sys.argv[1:4]
    del sys.argv[1:4]
    unittest.main(verbosity=2)
