"""Runs vantro-capture live against private sound servers, as a host would:
tones played into the virtual microphone and to the default output must
come out on their own channel at their own level, and the run must survive
output switches, vanishing outputs and a server that dies and comes back."""
import array
import fcntl
import json
import math
import os
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time
import unittest

from sound_server_rig import PipeWireRig, PulseRig, devices, wait_until

BINARY = None
RATE = 16000
TONE = 0.5  # peak amplitude of every test tone


def sox(*args):
    subprocess.run(["sox", *args], check=True, capture_output=True)


def amplitude(samples, frequency):
    """The peak amplitude (full scale 1) of `frequency` in 16-bit samples,
    from one bin of the discrete Fourier transform (Goertzel)."""
    n = len(samples)
    coefficient = 2 * math.cos(2 * math.pi * frequency / RATE)
    s1 = s2 = 0.0
    for x in samples:
        s1, s2 = x + coefficient * s1 - s2, s1
    power = s1 * s1 + s2 * s2 - coefficient * s1 * s2
    return 2 * math.sqrt(max(power, 0.0)) / n / 32767


def window_amplitudes(samples, frequency):
    """The amplitude of `frequency` in each 100 ms window, in order of size."""
    window = RATE // 10  # a whole number of periods of every test tone
    return sorted(amplitude(samples[at:at + window], frequency)
                  for at in range(0, len(samples) - window + 1, window))


def tone_level(samples, frequency):
    """The level of a tone that is there: a busy test machine delays the
    sound server now and then, and audio later than the writer's 100 ms
    cushion becomes silence, so some windows come out short."""
    levels = window_amplitudes(samples, frequency)
    return levels[len(levels) * 9 // 10]


def leak_level(samples, frequency):
    """The typical level of a tone that is not there."""
    levels = window_amplitudes(samples, frequency)
    return levels[len(levels) // 2]


def decibels(a):
    return 20 * math.log10(max(a, 1e-9) / TONE)


class LiveRun:
    """vantro-capture running against a rig: its events as they come and all
    the PCM it wrote, read continuously as a host does."""

    def __init__(self, env, *args, pipe_size=1 << 20):
        self.process = subprocess.Popen([BINARY, *args], env=env, stdin=subprocess.PIPE,
                                        stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        # Room for 16 s of PCM, so that a busy test machine never holds the
        # writer up.
        fcntl.fcntl(self.process.stdout, fcntl.F_SETPIPE_SZ, pipe_size)
        self.pcm = bytearray()
        self.events = []
        self.arrivals = []  # when each event line came
        self.stray = []
        self.stderr_closed = False
        self.reading = threading.Event()  # cleared: the host pauses reading PCM
        self.reading.set()
        self.lock = threading.Condition()
        self.threads = [threading.Thread(target=self._read_pcm), threading.Thread(target=self._read_events)]
        for t in self.threads:
            t.start()

    def _read_pcm(self):
        while self.reading.wait() and (chunk := self.process.stdout.read1(65536)):
            with self.lock:
                self.pcm += chunk

    def _read_events(self):
        for line in self.process.stderr:
            with self.lock:
                try:
                    self.events.append(json.loads(line))
                    self.arrivals.append(time.monotonic())
                except ValueError:  # anything but an event line is a fault, shown by stop()
                    self.stray.append(line.decode(errors="replace"))
                self.lock.notify_all()
        with self.lock:
            self.stderr_closed = True
            self.lock.notify_all()

    def wait_for(self, predicate, what, timeout=60, explain=None):
        """Waits until `predicate(events)` holds; returns the events. A run
        that ends meanwhile fails at once, with what it wrote to stderr and
        what `explain()`, if given, adds (such as the server's own view)."""
        with self.lock:
            if self.lock.wait_for(lambda: predicate(self.events) or self.stderr_closed, timeout) \
                    and predicate(self.events):
                return list(self.events)
            missed = f"no {what} in {self.events}" + "".join(["\n"] + self.stray)
        raise AssertionError(missed + (f"\nthe server meanwhile:\n{explain()}" if explain else ""))

    def warnings(self, code=None):
        with self.lock:
            return [e for e in self.events if e["event"] == "warning" and (code is None or e["code"] == code)]

    def frames(self):
        with self.lock:
            return len(self.pcm) // 4

    def channels(self, start=0, end=None):
        """Left and right samples of frames [start, end)."""
        with self.lock:
            samples = array.array("h")
            samples.frombytes(bytes(self.pcm[4 * start:4 * end if end is not None else len(self.pcm) // 4 * 4]))
        return samples[0::2], samples[1::2]

    def last_seconds(self, seconds):
        end = self.frames()
        return self.channels(end - int(seconds * RATE), end)

    def record_for(self, seconds):
        """Waits until `seconds` more of PCM have arrived; returns them."""
        start = self.frames()
        deadline = time.monotonic() + seconds + 10
        while self.frames() < start + seconds * RATE:
            if time.monotonic() > deadline:
                raise AssertionError("the PCM stream stalled")
            time.sleep(0.05)
        return self.channels(start, start + int(seconds * RATE))

    def wait_for_tone(self, left=None, right=None):
        """Waits until each channel asked for has carried its tone (by
        frequency) steadily for half a second: players and a virtual
        microphone on an idle server take a while to start and settle."""
        deadline = time.monotonic() + 30
        window = RATE // 10
        while True:
            end = self.frames()
            channels = self.channels(max(0, end - 5 * window), end)
            if all(f is None or (len(x) == 5 * window and
                                 all(amplitude(x[at:at + window], f) > TONE / 2 for at in range(0, len(x), window)))
                   for x, f in zip(channels, (left, right))):
                return
            if time.monotonic() > deadline:
                raise AssertionError(f"no steady {left} Hz on the left or {right} Hz on the right")
            time.sleep(0.1)

    def stop(self):
        """Closes stdin, as the host ends a run; returns the exit status."""
        self.reading.set()
        self.process.stdin.close()
        status = self.process.wait(timeout=30)
        for t in self.threads:
            t.join()
        self.process.stdout.close()
        self.process.stderr.close()
        if self.stray:
            raise AssertionError("not an event line on stderr:\n" + "".join(self.stray))
        return status

    def kill(self):
        if self.process.poll() is None:
            self.process.kill()
            self.stop()


class Relay:
    """A relay between vantro-capture and a sound server's native socket that
    hands each packet to `passes` on the way, which may act on it and says
    whether to pass it on. `env` points clients at the relay, and keeps them
    off shared memory, whose descriptors a relay cannot pass on."""

    def __init__(self, rig):
        self.rig = rig
        self.path = os.path.join(rig.runtime, "relay")
        client_conf = os.path.join(rig.base, "relay-client.conf")
        with open(client_conf, "w") as f:
            f.write("autospawn = no\nenable-shm = no\nenable-memfd = no\n")
        self.env = dict(rig.env, PULSE_SERVER=f"unix:{self.path}", PULSE_CLIENTCONFIG=client_conf)
        self.listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.listener.bind(self.path)
        self.listener.listen()
        threading.Thread(target=self._accept, daemon=True).start()

    def passes(self, from_client, command):
        """`command`: the number a control packet starts with, None for audio."""
        return True

    def _accept(self):
        while True:
            try:
                client, _ = self.listener.accept()
            except OSError:
                return
            server = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            try:
                server.connect(self.rig.socket)
            except OSError:
                client.close()
                continue
            threading.Thread(target=self._pump, args=(server, client, False), daemon=True).start()
            threading.Thread(target=self._pump, args=(client, server, True), daemon=True).start()

    def _pump(self, source, sink, from_client):
        pending = b""
        try:
            while data := source.recv(65536):
                pending += data
                # Packets: a 20-byte descriptor (length, then channel: all
                # ones for control packets), then the payload; a control
                # packet's payload starts with its command's number.
                passed = b""
                while len(pending) >= 20 and len(pending) >= 20 + struct.unpack(">I", pending[:4])[0]:
                    length, channel = struct.unpack(">II", pending[:8])
                    packet, pending = pending[:20 + length], pending[20 + length:]
                    payload = packet[20:]
                    command = None
                    if channel == 0xFFFFFFFF and payload[:1] == b"L":
                        command = struct.unpack(">I", payload[1:5])[0]
                    if self.passes(from_client, command):
                        passed += packet
                if passed:
                    sink.sendall(passed)
        except OSError:
            pass
        for s in (source, sink):
            try:
                s.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass

    def close(self):
        self.listener.close()


class SetUpKiller(Relay):
    """Once armed, kills a PulseAudio daemon at the moment a client asks to
    subscribe to the server's events: the server has accepted the
    connection, and the connection is not set up yet."""

    SUBSCRIBE = 35  # PA_COMMAND_SUBSCRIBE

    def __init__(self, rig):
        super().__init__(rig)
        self.armed = threading.Event()
        self.fired = threading.Event()

    def passes(self, from_client, command):
        if from_client and command == self.SUBSCRIBE and self.armed.is_set():
            self.armed.clear()
            self.rig.kill()
            self.fired.set()
        return True


class EventDropper(Relay):
    """Drops every change event the server sends: its clients never hear of
    a change, as pipewire-pulse's view of the server for one client can
    stop following it."""

    SUBSCRIBE_EVENT = 66  # PA_COMMAND_SUBSCRIBE_EVENT

    def passes(self, from_client, command):
        return from_client or command != self.SUBSCRIBE_EVENT


class LiveCapture(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.TemporaryDirectory()
        d = cls.dir.name
        cls.tone440 = os.path.join(d, "440.wav")
        cls.tone1k = os.path.join(d, "1k.wav")
        cls.tone3k = os.path.join(d, "3k.wav")
        sox("-n", "-r", "48000", "-c", "1", "-b", "16", cls.tone440, "synth", "60", "sine", "440", "vol", str(TONE))
        sox("-n", "-r", "48000", "-c", "2", "-b", "16", cls.tone1k, "synth", "60", "sine", "1000", "vol", str(TONE))
        sox("-n", "-r", "48000", "-c", "2", "-b", "16", cls.tone3k, "synth", "60", "sine", "3000", "vol", str(TONE))

    @classmethod
    def tearDownClass(cls):
        cls.dir.cleanup()

    def capture(self, rig, *args, env=None):
        run = LiveRun(env or rig.env, *args)
        self.addCleanup(run.kill)
        return run

    def ready(self, run, mic=True, system=True):
        events = run.wait_for(lambda e: any(x["event"] == "ready" for x in e), "ready")
        self.assertEqual(events[-1], {"event": "ready", "mic": mic, "sampleRate": RATE, "system": system})

    def assertTone(self, samples, frequency, others):
        """`frequency` at the test level within 1 dB, each of `others` at
        least 40 dB below it."""
        self.assertAlmostEqual(decibels(tone_level(samples, frequency)), 0, delta=1, msg=f"{frequency} Hz")
        for other in others:
            self.assertLess(decibels(leak_level(samples, other)), -40, f"{other} Hz leaks in")

    def assertBothTones(self, run, system_tone=1000):
        run.wait_for_tone(left=440, right=system_tone)
        left, right = run.record_for(1.5)
        self.assertTone(left, 440, [system_tone])
        self.assertTone(right, system_tone, [440])

    def main_case(self, rig, env=None):
        """Both tones on their own channels, then one output switch; `env`
        runs the capture through a relay."""
        rig.play(self.tone440, device="mic_feed")
        speakers = rig.play(self.tone1k)
        run = self.capture(rig, env=env)
        self.ready(run)
        self.assertBothTones(run)

        speakers.terminate()  # a player would follow the switch; a new one plays on the new output
        rig.pactl("set-default-sink", "headset")
        # The server's view tells a switch it never made from one we missed.
        run.wait_for(lambda e: any(x.get("code") == "device_changed" for x in e), "device_changed",
                     explain=rig.describe)
        rig.play(self.tone3k, device="headset")
        self.assertBothTones(run, system_tone=3000)

        self.assertEqual(run.stop(), 0)
        self.assertEqual(run.events[-1], {"event": "stopped"})
        self.assertEqual(run.warnings(), [{"event": "warning", "source": "system", "code": "device_changed",
                                           "message": "output device changed; system audio capture restarted"}])

    def on_both_servers(self, case, **rig_options):
        for rig_class in (PulseRig, PipeWireRig):
            with self.subTest(server=rig_class.__name__), rig_class(**rig_options) as rig:
                case(rig)

    def test_both_tones_and_an_output_switch(self):
        self.on_both_servers(self.main_case)

    def test_an_output_switch_the_capture_never_hears_of(self):
        # The side asks the server now and then through a new connection, so
        # it follows a new output even when its own connection tells it
        # nothing.
        def case(rig):
            relay = EventDropper(rig)
            self.addCleanup(relay.close)
            self.main_case(rig, env=relay.env)
        self.on_both_servers(case)

    def test_an_unloaded_output_never_puts_the_microphone_on_the_right(self):
        with PulseRig() as rig:
            # The output the server falls back to: a real sound card ranks
            # above the other null sinks, "mic_feed" among them, whose monitor
            # would rightly carry the microphone's tone.
            rig.pactl("load-module", "module-null-sink", "sink_name=backup", "sink_properties=device.class=sound")
            rig.play(self.tone440, device="mic_feed")
            run = self.capture(rig)
            self.ready(run)
            run.wait_for_tone(left=440)
            start = run.frames()
            rig.pactl("unload-module", rig.module_index("sink_name=speakers"))
            run.wait_for(lambda e: any(x.get("code") == "device_changed" for x in e), "device_changed")
            self.assertIn("Default Sink: backup", rig.pactl("info"))
            run.record_for(1.5)
            left, right = run.channels(start)
            self.assertTone(left[-RATE:], 440, [])
            for at in range(0, len(right) - 1600, 800):  # every 100 ms
                self.assertLess(amplitude(right[at:at + 1600], 440), 0.001, f"440 Hz on the right at {at}")
            self.assertEqual(run.stop(), 0)
            self.assertEqual([w["code"] for w in run.warnings()], ["device_changed"])

    def test_a_hundred_output_switches(self):
        with PulseRig() as rig:
            run = self.capture(rig)
            self.ready(run)
            pid = run.process.pid

            def rss_kib():
                with open(f"/proc/{pid}/status") as f:
                    return next(int(line.split()[1]) for line in f if line.startswith("VmRSS:"))

            after_ten = 0
            for flip in range(1, 101):
                rig.pactl("set-default-sink", "headset" if flip % 2 else "speakers")
                run.wait_for(lambda e: len([x for x in e if x.get("code") == "device_changed"]) >= flip,
                             f"switch {flip}")
                if flip == 10:
                    after_ten = rss_kib()
            # A sanitizer's own bookkeeping (freed blocks held in quarantine,
            # shadow memory) grows on its own; the plain build shows the program's.
            if not any(k in os.environ for k in ("ASAN_OPTIONS", "TSAN_OPTIONS")):
                self.assertLess(rss_kib() - after_ten, 2048, "memory grows with each switch")
            rig.play(self.tone1k)  # the last switch went to "speakers"
            run.wait_for_tone(right=1000)
            self.assertTone(run.record_for(1.5)[1], 1000, [440])
            self.assertEqual(run.stop(), 0)
            self.assertEqual(len(run.warnings()), 100)
            self.assertEqual(len(run.warnings("device_changed")), 100)

    def test_the_server_dies_and_comes_back(self):
        with PulseRig() as rig:
            rig.play(self.tone440, device="mic_feed")
            rig.play(self.tone1k)
            run = self.capture(rig)
            self.ready(run)
            self.assertBothTones(run)

            rig.stop_players()
            rig.kill()
            run.wait_for(lambda e: len([x for x in e if x.get("code") == "device_change_failed"]) == 2, "loss")
            run.record_for(0.5)  # what the rings still held
            during = run.record_for(1)  # the stream goes on, silent
            self.assertEqual(max(map(abs, during[0] + during[1])), 0)
            rig.start()
            run.wait_for(lambda e: len([x for x in e if x.get("code") == "device_changed"]) == 2, "return")
            rig.play(self.tone440, device="mic_feed")
            rig.play(self.tone1k)
            self.assertBothTones(run)
            self.assertEqual(run.stop(), 0)

            lost = {w["source"]: w["message"] for w in run.warnings("device_change_failed")}
            back = {w["source"]: w["message"] for w in run.warnings("device_changed")}
            self.assertEqual(lost, {
                "mic": "lost the sound server; the microphone is silent until it returns (Connection terminated)",
                "system": "lost the sound server; system audio is silent until it returns (Connection terminated)"})
            self.assertEqual(back, {"mic": "sound server is back; microphone capture restarted",
                                    "system": "sound server is back; system audio capture restarted"})
            self.assertEqual(len(run.warnings()), 4)

    def test_the_server_dies_while_a_reconnection_is_set_up(self):
        with PulseRig() as rig:
            relay = SetUpKiller(rig)
            self.addCleanup(relay.close)
            rig.play(self.tone440, device="mic_feed")
            rig.play(self.tone1k)
            run = self.capture(rig, env=relay.env)
            self.ready(run)
            self.assertBothTones(run)

            rig.stop_players()
            rig.kill()
            run.wait_for(lambda e: len([x for x in e if x.get("code") == "device_change_failed"]) == 2, "loss")
            relay.armed.set()
            rig.start()  # the first reconnection to be set up kills it again
            self.assertTrue(relay.fired.wait(30), "no reconnection reached its set-up")
            rig.start()
            run.wait_for(lambda e: len([x for x in e if x.get("code") == "device_changed"]) == 2, "return")
            rig.play(self.tone440, device="mic_feed")
            rig.play(self.tone1k)
            self.assertBothTones(run)
            # One connection per side; a side's periodic look at the server
            # adds one for a moment.
            wait_until(lambda: rig.pactl("list", "clients").count('application.name = "vantro-capture"') == 2,
                       "one connection per side")
            self.assertEqual(run.stop(), 0)
            self.assertEqual([(w["source"], w["code"]) for w in run.warnings()].count(("mic", "device_changed")), 1)
            self.assertEqual(len(run.warnings()), 4)  # each side: lost, back

    def test_a_host_that_pauses_reading_keeps_the_pause(self):
        with PulseRig() as rig:
            rig.play(self.tone440, device="mic_feed")
            rig.play(self.tone1k)
            run = LiveRun(rig.env, pipe_size=65536)
            self.addCleanup(run.kill)
            self.ready(run)
            self.assertBothTones(run)
            start = run.frames()
            run.reading.clear()
            time.sleep(10)
            run.reading.set()
            run.record_for(1)
            left, right = run.channels(start, start + 10 * RATE)
            window = RATE // 10
            for samples, frequency in ((left, 440), (right, 1000)):
                heard = [amplitude(samples[at:at + window], frequency) > TONE / 2
                         for at in range(0, len(samples), window)]
                # All of it, but for what a busy machine's sound server
                # delivers too late anyway.
                self.assertGreater(sum(heard), 0.9 * len(heard), f"{frequency} Hz in the 10 s pause")
            self.assertEqual(run.stop(), 0)

    def aux_channels_case(self, rig):
        """A microphone and an output whose channels have no positions
        (aux0, aux1), as pro-audio and multichannel-input profiles have."""
        rig.pactl("load-module", "module-remap-source", "source_name=interface", "master=mic_feed.monitor",
                  "channels=2", "channel_map=aux0,aux1", "master_channel_map=front-left,front-right")
        rig.pactl("load-module", "module-null-sink", "sink_name=pro", "rate=48000", "channels=2",
                  "channel_map=aux0,aux1")
        rig.pactl("set-default-source", "interface")
        rig.pactl("set-default-sink", "pro")
        rig.play(self.tone440, device="mic_feed")
        rig.play(self.tone1k, device="pro", channel_map="aux0,aux1")
        run = self.capture(rig)
        self.ready(run)
        self.assertBothTones(run)
        self.assertEqual(run.stop(), 0)
        self.assertEqual(run.warnings(), [])

    def test_devices_without_channel_positions(self):
        self.on_both_servers(self.aux_channels_case, mic_channels=2)

    def late_microphone_case(self, rig):
        """No microphone at the start; a headset is plugged in later."""
        microphone = next(m for m in devices() if "source_name=virtual_mic" in m).split()
        rig.pactl("unload-module", rig.module_index("source_name=virtual_mic"))
        rig.play(self.tone1k)
        run = self.capture(rig)
        self.ready(run, mic=False, system=True)
        rig.pactl("load-module", *microphone)
        rig.pactl("set-default-source", "virtual_mic")
        run.wait_for(lambda e: any(x.get("code") == "device_changed" for x in e), "device_changed")
        rig.play(self.tone440, device="mic_feed")
        self.assertBothTones(run)
        self.assertEqual(run.stop(), 0)
        self.assertEqual(run.warnings(), [
            {"event": "warning", "source": "mic", "code": "start_failed", "message": "no microphone input device"},
            {"event": "warning", "source": "mic", "code": "device_changed",
             "message": "input device changed; microphone capture restarted"}])

    def test_a_microphone_plugged_in_after_the_start(self):
        self.on_both_servers(self.late_microphone_case)

    def late_output_case(self, rig):
        """No output at the start (PipeWire then names its placeholder
        output); speakers are connected later. The microphone is a pipe
        source, which needs no output behind it."""
        for module in ("source_name=virtual_mic", "sink_name=mic_feed", "sink_name=speakers", "sink_name=headset"):
            rig.pactl("unload-module", rig.module_index(module))
        rig.pactl("load-module", "module-pipe-source", "source_name=pipe_mic",
                  f"file={os.path.join(rig.base, 'mic.fifo')}", "rate=48000", "channels=1", "format=s16le")
        rig.pactl("set-default-source", "pipe_mic")
        run = self.capture(rig)
        self.ready(run, mic=True, system=False)
        self.assertEqual([(w["source"], w["code"]) for w in run.warnings()], [("system", "start_failed")])
        rig.pactl("load-module", *devices()[0].split())
        rig.pactl("set-default-sink", "speakers")
        run.wait_for(lambda e: any(x.get("code") == "device_changed" for x in e), "device_changed")
        rig.play(self.tone1k, device="speakers")
        run.wait_for_tone(right=1000)
        self.assertTone(run.record_for(1.5)[1], 1000, [440])
        self.assertEqual(run.stop(), 0)
        self.assertEqual(run.warnings()[1:], [
            {"event": "warning", "source": "system", "code": "device_changed",
             "message": "output device changed; system audio capture restarted"}])

    def test_an_output_connected_after_the_start(self):
        self.on_both_servers(self.late_output_case)

    def test_pipewire_reports_each_real_change_once(self):
        with PipeWireRig() as rig:
            microphone = next(m for m in devices() if "source_name=virtual_mic" in m).split()
            run = self.capture(rig)
            self.ready(run)

            # The microphone unplugged, then plugged back in.
            rig.pactl("unload-module", rig.module_index("source_name=virtual_mic"))
            run.wait_for(lambda e: any(x.get("code") == "device_change_failed" for x in e), "the unplugging")
            time.sleep(3)  # room for a repeat of it
            rig.pactl("load-module", *microphone)
            rig.pactl("set-default-source", "virtual_mic")
            run.wait_for(lambda e: any(x.get("code") == "device_changed" for x in e), "the plugging in")
            self.assertEqual([(w["source"], w["code"], w["message"]) for w in run.warnings()], [
                ("mic", "device_change_failed", "no microphone input device"),
                ("mic", "device_changed", "input device changed; microphone capture restarted")])

            # The default output removed: the server names another.
            rig.pactl("unload-module", rig.module_index("sink_name=speakers"))
            run.wait_for(lambda e: any(x.get("source") == "system" for x in e), "the new output")
            time.sleep(3)  # room for a stray failure
            self.assertEqual([(w["source"], w["code"]) for w in run.warnings()[2:]], [("system", "device_changed")], run.warnings())

            # The server restarts, and its devices come back only later: no
            # side claims to capture before they are there.
            before = len(run.warnings())
            rig.restart_pulse_server()
            run.wait_for(lambda e: len([x for x in e if x.get("code") == "device_change_failed"]) >= 3, "loss")
            time.sleep(1)
            devices_back = time.monotonic()
            rig.load_devices()
            run.wait_for(lambda e: len([x for x in e if x.get("message", "").startswith("sound server is back")]) == 2,
                         "the return", explain=rig.describe)
            self.assertEqual(run.stop(), 0)
            after_restart = [(w, t) for w, t in zip(run.events, run.arrivals) if w["event"] == "warning"][before:]
            for side in ("mic", "system"):
                with self.subTest(side=side):
                    seen = [(w["code"], w["message"], t) for w, t in after_restart if w["source"] == side]
                    self.assertTrue(seen[0][1].startswith("lost the sound server"), seen)
                    self.assertTrue(seen[-1][1].startswith("sound server is back"), seen)
                    self.assertGreater(seen[-1][2], devices_back)
                    self.assertLessEqual(len(seen), 3, "at most one report of the wait for devices")

    def test_no_server_at_start(self):
        with PulseRig() as rig:
            rig.kill()
            result = subprocess.run([BINARY], env=rig.env, stdin=subprocess.DEVNULL, capture_output=True,
                                    timeout=30)
            rig.start()  # for a clean stop
        self.assertEqual(result.returncode, 3)
        self.assertEqual(result.stdout, b"")
        self.assertEqual([json.loads(line) for line in result.stderr.splitlines()], [
            {"event": "warning", "source": "mic", "code": "start_failed",
             "message": "cannot connect to the sound server: Connection refused"},
            {"event": "warning", "source": "system", "code": "start_failed",
             "message": "connect to sound server failed (OSStatus 6)"},
            {"event": "error", "code": "no_source",
             "message": "Neither the microphone nor system audio could be started."}])

    def test_the_desktops_microphone_switch(self):
        with PulseRig() as rig:
            env = dict(rig.env, GSETTINGS_BACKEND="keyfile")
            subprocess.run(["gsettings", "set", "org.gnome.desktop.privacy", "disable-microphone", "true"],
                           env=env, check=True)
            result = subprocess.run([BINARY], env=env, stdin=subprocess.DEVNULL, capture_output=True, timeout=30)
            # A desktop without GNOME's settings has no switch: the microphone is on.
            no_schemas = dict(env, XDG_DATA_DIRS=rig.base)
            unswitched = subprocess.run([BINARY], env=no_schemas, stdin=subprocess.DEVNULL, capture_output=True,
                                        timeout=30)
        self.assertEqual(result.returncode, 0)
        self.assertEqual([json.loads(line) for line in result.stderr.splitlines()], [
            {"event": "warning", "source": "mic", "code": "permission_denied",
             "message": "Microphone access is off for Vantro. Your own voice will not be recorded."},
            {"event": "ready", "mic": False, "sampleRate": RATE, "system": True},
            {"event": "stopped"}])
        self.assertEqual(unswitched.returncode, 0)
        self.assertEqual([json.loads(line) for line in unswitched.stderr.splitlines()], [
            {"event": "ready", "mic": True, "sampleRate": RATE, "system": True},
            {"event": "stopped"}])

    def test_a_server_without_a_microphone(self):
        with PulseRig() as rig:
            rig.pactl("unload-module", rig.module_index("source_name=virtual_mic"))
            rig.play(self.tone1k)
            run = self.capture(rig)
            self.ready(run, mic=False, system=True)
            self.assertEqual(run.warnings(), [{"event": "warning", "source": "mic", "code": "start_failed",
                                               "message": "no microphone input device"}])
            run.wait_for_tone(right=1000)
            left, right = run.record_for(1.5)
            self.assertEqual(max(map(abs, left)), 0)
            self.assertTone(right, 1000, [440])
            self.assertEqual(run.stop(), 0)


if __name__ == "__main__":
    BINARY = sys.argv.pop(1)
    unittest.main(verbosity=2)
