"""Runs vantro-calls against private sound servers, as a host would: stand-in
call applications and real recording programs start and stop recording, and
each change must show up as a line naming them as the desktop does;
monitors, paused streams, level meters and vantro-capture itself must never
show up; the program must ride out a sound server that dies and comes back,
an upgrade of a recorder's program mid-call, standard streams that are
closed or non-blocking, and a sound library that talks on stderr."""
import json
import os
import shutil
import subprocess
import sys
import tempfile
import threading
import unittest

from sound_server_rig import PipeWireRig, PulseRig, wait_until

CALLS = CAPTURE = RECORDER = None

ZOOMISH = "org.example.Zoomish"
ENTRY = f"""[Desktop Entry]
Type=Application
Name=Zoomish Meeting
Name[de]=Zoomisch Besprechung
Exec=true %U
"""


def entry(name, program):
    return f"[Desktop Entry]\nType=Application\nName={name}\nX-GNOME-FullName={name} (long name)\nExec={program}\n"


class CallsRun:
    """vantro-calls running with its stdin held open, its lines read as they
    come."""

    def __init__(self, env, *args, stdin=subprocess.PIPE):
        self.process = subprocess.Popen([CALLS, *args], env=env, stdin=stdin,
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
        if self.process.stdin:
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
        self.folder = folder.name
        self.data = os.path.join(folder.name, "data")
        os.makedirs(os.path.join(self.data, "applications"))
        self.install(ZOOMISH, ENTRY)
        self.system_data = os.path.join(folder.name, "system")  # the machine's entries stay out
        os.makedirs(self.system_data)

    def install(self, entry_id, text):
        with open(os.path.join(self.data, "applications", f"{entry_id}.desktop"), "w") as f:
            f.write(text)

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

    def client(self, rig, *command):
        """Starts a recording program of the system's own; stopped with the test."""
        process = subprocess.Popen(command, env=rig.env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                   stderr=subprocess.DEVNULL)
        self.addCleanup(lambda: (process.kill(), process.wait()))
        return process

    def test_native_pipewire_recorders(self):
        """Programs that record through PipeWire's own library, GStreamer's
        element or PipeWire's ALSA plugin, without the PulseAudio library:
        each process is an entry of its own, named by the desktop entry of
        its program (pw-record and arecord are links to pw-cat and aplay) or
        by what its client calls itself."""
        self.install("org.example.PwRecorder", entry("Sound Recorder", "pw-record"))
        self.install("org.example.AlsaRecorder", entry("ALSA Recorder", "arecord"))
        with PipeWireRig() as rig:
            rig.define_alsa_device()
            run = self.calls(rig)
            run.wait_for([])
            first = self.client(rig, "pw-record", "--rate", "16000", "--channels", "1", os.devnull)
            second = self.client(rig, "pw-record", "--rate", "16000", "--channels", "1", os.devnull)
            alsa = self.client(rig, "arecord", "-q", "-D", "pipewire", "-f", "S16_LE", "-r", "16000", "-c", "1",
                               os.devnull)
            gstreamer = self.client(rig, "gst-launch-1.0", "-q", "pipewiresrc", "!",
                                    "audio/x-raw,rate=16000,channels=1", "!", "fakesink")
            recorders = sorted([first.pid, second.pid])
            run.wait_for([{"id": "", "name": "gst-launch-1.0", "pid": gstreamer.pid},
                          {"id": "org.example.AlsaRecorder", "name": "ALSA Recorder", "pid": alsa.pid}]
                         + [{"id": "org.example.PwRecorder", "name": "Sound Recorder", "pid": pid}
                            for pid in recorders], timeout=60)
            for process in (first, alsa, gstreamer):
                process.kill()
                process.wait()
            run.wait_for([{"id": "org.example.PwRecorder", "name": "Sound Recorder", "pid": second.pid}])
            self.assertEndsCleanly(run)

    def test_an_upgrade_mid_call_keeps_the_identity(self):
        """A package upgrade replaces the call application's program on disk
        while it records: the process runs the old, deleted file, and is
        still the same application."""
        program = os.path.join(self.folder, "bin", "meeting")
        os.makedirs(os.path.dirname(program))
        shutil.copy(RECORDER, program)
        self.install("org.example.Meeting", entry("Meeting", program))
        with PulseRig() as rig:
            run = self.calls(rig)
            call = rig.record(program)
            meeting = {"id": "org.example.Meeting", "name": "Meeting", "pid": call.pid}
            run.wait_for([meeting])
            shutil.copy(RECORDER, program + ".new")
            os.replace(program + ".new", program)
            self.assertTrue(os.readlink(f"/proc/{call.pid}/exe").endswith(" (deleted)"))
            other = rig.record(RECORDER, properties={"application.name": "Other"})
            run.wait_for([{"id": "", "name": "Other", "pid": other.pid}, meeting])
            self.assertEndsCleanly(run)
        for report in run.reports():
            self.assertTrue(all(app == meeting for app in report["apps"] if app["pid"] == call.pid), report)

    def test_nothing_reaches_stderr_when_the_sound_library_complains(self):
        """The PulseAudio library prints to stderr by itself: about a line it
        cannot parse in its client.conf, and on every connection attempt
        about a runtime folder that belongs to another user."""
        typo = os.path.join(self.folder, "client.conf")
        with open(typo, "w") as f:
            f.write("autospawn = no\nthis line is a typo\n")
        foreign = os.path.join(self.folder, "foreign-runtime")
        os.makedirs(foreign, mode=0o700)
        os.chown(foreign, 4242, 4242)
        with PulseRig() as rig:
            env = dict(self.env(rig, "C"), PULSE_CLIENTCONFIG=typo)
            run = CallsRun(env)
            self.addCleanup(run.kill)
            call = rig.record(RECORDER, properties={"application.id": ZOOMISH})
            run.wait_for([{"id": ZOOMISH, "name": "Zoomish Meeting", "pid": call.pid}])
            self.assertEndsCleanly(run)
            nowhere = {k: v for k, v in env.items() if k != "PULSE_SERVER"}
            nowhere["XDG_RUNTIME_DIR"] = foreign
            once = subprocess.run([CALLS, "--once"], env=nowhere, stdin=subprocess.DEVNULL, capture_output=True,
                                  timeout=60)
            self.assertEqual((once.returncode, once.stdout, once.stderr), (0, b'{"apps":[],"event":"mic"}\n', b""))

    def test_an_open_empty_non_blocking_stdin_keeps_it_running(self):
        """A host may hand over a pipe in non-blocking mode: an empty pipe
        is not the end of input, its closing is."""
        with PulseRig() as rig:
            read_end, write_end = os.pipe()
            os.set_blocking(read_end, False)
            run = CallsRun(self.env(rig, "C"), stdin=read_end)
            self.addCleanup(run.kill)
            os.close(read_end)
            run.wait_for([])
            call = rig.record(RECORDER, properties={"application.id": ZOOMISH})
            run.wait_for([{"id": ZOOMISH, "name": "Zoomish Meeting", "pid": call.pid}])
            os.write(write_end, b"still here\n")
            os.close(write_end)
            self.assertEndsCleanly(run)

    def test_started_with_a_standard_stream_closed(self):
        """Descriptors 0, 1 and 2 closed at start are not left for the next
        file a library opens (the sound server's socket, a loop's wake-up
        descriptor), which would then receive report lines: a closed stdin
        is the end of input, and a closed stdout or stderr is /dev/null."""
        with PulseRig() as rig:
            env = self.env(rig, "C")
            closed_stdin = subprocess.run(["sh", "-c", 'exec "$0" <&-', CALLS], env=env, capture_output=True,
                                          timeout=60)
            self.assertEqual((closed_stdin.returncode, closed_stdin.stderr), (0, b""))
            for fd in (1, 2):
                with self.subTest(closed=fd):
                    read_end, write_end = os.pipe()
                    process = subprocess.Popen(["sh", "-c", f'exec "$0" {fd}>&-', CALLS], env=env, stdin=read_end,
                                               stdout=subprocess.PIPE, stderr=subprocess.PIPE)
                    os.close(read_end)
                    self.addCleanup(process.kill)
                    if fd == 2:
                        self.assertEqual(process.stdout.readline(), b'{"apps":[],"event":"mic"}\n')
                    else:  # connected to the server, so its descriptors are open
                        wait_until(lambda: f'application.process.id = "{process.pid}"' in rig.pactl("list", "clients"),
                                   "vantro-calls' connection")
                    self.assertEqual(os.readlink(f"/proc/{process.pid}/fd/{fd}"), "/dev/null")
                    os.close(write_end)
                    self.assertEqual(process.wait(timeout=30), 0)
                    self.assertEqual(process.stdout.read() + process.stderr.read(), b"")
                    process.stdout.close()
                    process.stderr.close()


if __name__ == "__main__":
    CALLS, CAPTURE, RECORDER = sys.argv[1:4]
    del sys.argv[1:4]
    unittest.main(verbosity=2)
