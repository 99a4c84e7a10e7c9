"""Private sound servers for tests: a PulseAudio daemon, or PipeWire with
pipewire-pulse and WirePlumber on a private D-Bus, each in a throw-away
folder with its own socket, so that tests never touch the machine's own
session, sound server or bus.

Both offer the same devices: null sinks "speakers" (the default output) and
"headset", and a virtual microphone "virtual_mic" (the default input) that
records whatever is played into the null sink "mic_feed" (mono unless a
test asks for more channels). Players and stand-in recording applications
started through a rig stop with it.

    with PulseRig() as rig:
        player = rig.play(tone_file, device="mic_feed")
        subprocess.run([...], env=rig.env)
"""
import glob
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

def devices(mic_channels=1):
    """The modules that make the test devices; the microphone is mono unless
    asked otherwise."""
    return [
        "module-null-sink sink_name=speakers rate=48000 channels=2 sink_properties=device.description=Speakers",
        "module-null-sink sink_name=headset rate=48000 channels=2 sink_properties=device.description=Headset",
        f"module-null-sink sink_name=mic_feed rate=48000 channels={mic_channels} "
        "sink_properties=device.description=MicFeed",
        f"module-remap-source source_name=virtual_mic master=mic_feed.monitor channels={mic_channels} "
        "source_properties=device.description=VirtualMic",
    ]


# Waits until `ready()` holds. The limit is against a hang, not a measure of
# how fast anything goes: a loaded 2-core machine has taken more than 10 s
# to start PulseAudio.
def wait_until(ready, what, timeout=60.0):
    deadline = time.monotonic() + timeout
    while not ready():
        if time.monotonic() > deadline:
            raise AssertionError(f"timed out waiting for {what}")
        time.sleep(0.02)


def _stop(process, sig=signal.SIGTERM):
    if process and process.poll() is None:
        process.send_signal(sig)
        try:
            process.wait(timeout=5)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()


class _Rig:
    """What both servers share: the folder, the client environment, pactl
    and players."""

    def __init__(self):
        self.base = tempfile.mkdtemp(prefix="vantro-sound-")
        self.home = os.path.join(self.base, "home")
        self.runtime = os.path.join(self.base, "run")
        for d in (self.home, self.runtime):
            os.makedirs(d)
        os.chmod(self.runtime, 0o700)
        self.client_conf = os.path.join(self.base, "client.conf")
        with open(self.client_conf, "w") as f:
            f.write("autospawn = no\n")
        self.players = []
        env = {k: v for k, v in os.environ.items()
               if k not in ("DBUS_SESSION_BUS_ADDRESS", "DISPLAY", "WAYLAND_DISPLAY", "PULSE_SERVER")}
        env.update(HOME=self.home, XDG_RUNTIME_DIR=self.runtime,
                   XDG_CONFIG_HOME=os.path.join(self.home, ".config"),
                   XDG_STATE_HOME=os.path.join(self.home, ".local", "state"),
                   PULSE_CLIENTCONFIG=self.client_conf)
        self.env = env

    def __enter__(self):
        try:
            self.start()
        except BaseException:
            self.__exit__(*sys.exc_info())
            raise
        return self

    def __exit__(self, failure, *_):
        self.stop()
        if failure is not None:
            self.show_logs()
        shutil.rmtree(self.base, ignore_errors=True)

    def show_logs(self, lines=60):
        """Writes the end of each daemon's log to stderr: what a failed
        test needs to tell a fault of the daemons from one of ours."""
        for name in sorted(os.listdir(self.base)):
            if name.endswith(".log"):
                with open(os.path.join(self.base, name), errors="replace") as log:
                    tail = log.readlines()[-lines:]
                sys.stderr.write(f"--- end of {name} ---\n" + "".join(tail))

    def pactl(self, *args, check=True):
        return subprocess.run(["pactl", *args], env=self.env, check=check, capture_output=True,
                              text=True, timeout=30).stdout

    def answers(self):
        return subprocess.run(["pactl", "info"], env=self.env, capture_output=True,
                              timeout=30).returncode == 0

    def load_devices(self):
        for module in devices(self.mic_channels):
            self.pactl("load-module", *module.split())
        self.set_default("sink", "speakers")
        self.set_default("source", "virtual_mic")

    def set_default(self, kind, name):
        """Makes the sink or source `name` the default. pipewire-pulse can
        answer a load before it lists the new device, and refuses a default
        it does not list yet: asked again until it takes it. (Waiting for
        the list first is no better: by then the session manager may have
        chosen defaults of its own, and naming the default it was given
        before changes nothing.)"""
        wait_until(lambda: subprocess.run(["pactl", f"set-default-{kind}", name], env=self.env,
                                          capture_output=True, timeout=30).returncode == 0,
                   f"the default {kind}")

    def _listing(self):
        return self.pactl("list", "short", "sinks") + self.pactl("list", "short", "sources")

    def device_names(self):
        """The names of the sinks and sources the server lists."""
        return {line.split("\t")[1] for line in self._listing().splitlines() if "\t" in line}

    def describe(self):
        """What the server reports of its defaults and devices, for a
        failure message."""
        return self.pactl("info") + self._listing()

    def module_index(self, argument):
        """The index of the loaded module whose arguments include `argument`."""
        for line in self.pactl("list", "short", "modules").splitlines():
            if argument in line:
                return line.split()[0]
        raise KeyError(argument)

    def play(self, path, device=None, latency_ms=200, channel_map=None):
        """Plays `path` (in the channel positions `channel_map`, such as
        "aux0,aux1", if given); stopped with the rig. With the default 2 s
        buffer a null sink renders in 2 s blocks, and a 20 ms one runs dry on
        a busy machine; 200 ms keeps the sink's output steady."""
        command = ["paplay", f"--latency-msec={latency_ms}", path]
        if device:
            command.insert(1, f"--device={device}")
        if channel_map:
            command.insert(1, f"--channel-map={channel_map}")
        player = subprocess.Popen(command, env=self.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.players.append(player)
        return player

    def record(self, recorder, *options, properties=None):
        """Starts `recorder` (the stand-in recording application built from
        tests/recorder.cc) with its `options` ("--device", "--corked",
        "--peak", "--rate") and client `properties` (a dict such as
        {"application.id": ...}), and returns it once the server has set its
        stream up; stopped with the rig."""
        command = [recorder, *options]
        for key, value in (properties or {}).items():
            command += ["--property", f"{key}={value}"]
        process = subprocess.Popen(command, env=self.env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        self.players.append(process)
        announced = process.stdout.readline()  # ends when the recorder fails, too
        process.stdout.close()
        if announced != b"recording\n":
            raise RuntimeError(f"recorder {options} {properties} did not start")
        return process

    def stop_players(self):
        for player in self.players:
            _stop(player)
        self.players = []


class PulseRig(_Rig):
    """A headless PulseAudio daemon that loads only what the tests need."""

    def __init__(self, with_devices=True, mic_channels=1):
        super().__init__()
        self.mic_channels = mic_channels
        self.socket = os.path.join(self.runtime, "native")
        self.env.update(PULSE_SERVER=f"unix:{self.socket}",
                        PULSE_RUNTIME_PATH=os.path.join(self.runtime, "pulse"),
                        PULSE_STATE_PATH=os.path.join(self.base, "state"))
        self.script = os.path.join(self.base, "test.pa")
        lines = [f"load-module module-native-protocol-unix socket={self.socket} auth-anonymous=1"]
        if with_devices:
            lines += [f"load-module {m}" for m in devices(mic_channels)]
            lines += ["set-default-sink speakers", "set-default-source virtual_mic"]
        with open(self.script, "w") as f:
            f.write("\n".join(lines) + "\n")
        self.daemon = None

    def start(self):
        self.log = open(os.path.join(self.base, "pulseaudio.log"), "ab")
        # -n: no default.pa, so no ALSA, udev, X11 or D-Bus modules.
        self.daemon = subprocess.Popen(
            ["pulseaudio", "-n", "-F", self.script, "--daemonize=no", "--exit-idle-time=-1",
             "--use-pid-file=no", "--system=no", "--disallow-exit=no", "--log-target=stderr",
             "--log-level=notice", "--realtime=no", "--high-priority=no"],
            env=self.env, stdout=self.log, stderr=self.log)
        wait_until(self.answers, "pulseaudio")

    def kill(self, sig=signal.SIGKILL):
        """Ends the daemon as a crash would; start() brings it back."""
        _stop(self.daemon, sig)
        self.log.close()

    def stop(self):
        self.stop_players()
        _stop(self.daemon)
        if not self.log.closed:
            self.log.close()


class PipeWireRig(_Rig):
    """PipeWire, WirePlumber and pipewire-pulse on a private session bus, with
    the devices loaded through the PulseAudio protocol."""

    def __init__(self, mic_channels=1):
        super().__init__()
        self.mic_channels = mic_channels
        self.bus = os.path.join(self.runtime, "bus")
        self.socket = os.path.join(self.runtime, "pulse", "native")
        self.env.update(PULSE_SERVER=f"unix:{self.socket}",
                        DBUS_SESSION_BUS_ADDRESS=f"unix:path={self.bus}",
                        PIPEWIRE_RUNTIME_DIR=self.runtime)
        self.processes = []

    def _spawn(self, *command):
        log = open(os.path.join(self.base, f"{os.path.basename(command[0])}.log"), "ab")
        self.processes.append(subprocess.Popen(list(command), env=self.env, stdout=log, stderr=log))
        log.close()

    def start(self):
        # WirePlumber keeps no state between runs: its folder is fresh.
        self._spawn("dbus-daemon", "--session", f"--address=unix:path={self.bus}", "--nofork", "--nopidfile")
        wait_until(lambda: os.path.exists(self.bus), "the private bus")
        self._spawn("pipewire")
        wait_until(lambda: os.path.exists(os.path.join(self.runtime, "pipewire-0")), "pipewire")
        self._spawn("wireplumber")
        self._spawn("pipewire-pulse")
        wait_until(self.answers, "pipewire-pulse")
        self.load_devices()
        # The session manager links and names defaults on its own time.
        wait_until(lambda: "Default Sink: speakers" in self.pactl("info")
                   and "Default Source: virtual_mic" in self.pactl("info"), "the default devices")

    def restart_pulse_server(self):
        """Ends pipewire-pulse and starts it again, as a desktop may after an
        update; the devices loaded through it are gone until load_devices()
        is called again (WirePlumber names its placeholder output meanwhile)."""
        pulse = self.processes.pop()
        _stop(pulse)
        self._spawn("pipewire-pulse")
        wait_until(self.answers, "pipewire-pulse")
        # The graph drops the old server's devices on its own time; devices
        # loaded while one is left would get another name.
        wait_until(lambda: not self.device_names() & {"speakers", "headset", "mic_feed", "virtual_mic"},
                   "the old devices to go")

    def stop(self):
        self.stop_players()
        for process in reversed(self.processes):  # pipewire-pulse, wireplumber, pipewire, the bus
            _stop(process)
        self.processes = []

    def define_alsa_device(self):
        """Gives ALSA programs started with the rig's environment the device
        "pipewire", as the plugin's package defines it (in the private
        home's ~/.asoundrc), so that they record through PipeWire itself."""
        plugin = pipewire_alsa_plugin()
        if not plugin:
            raise RuntimeError("PipeWire's ALSA plugin is missing: run scripts/install-deps")
        with open(os.path.join(self.home, ".asoundrc"), "w") as f:
            f.write(f'pcm_type.pipewire {{ lib "{plugin}" }}\npcm.pipewire {{ type pipewire }}\n')


def pipewire_alsa_plugin():
    """PipeWire's ALSA plugin as scripts/install-deps unpacks it (its Debian
    package conflicts with pulseaudio, which the tests need too), or None."""
    found = glob.glob("/var/cache/vantro/pipewire-alsa/usr/lib/*/alsa-lib/libasound_module_pcm_pipewire.so")
    return found[0] if found else None
