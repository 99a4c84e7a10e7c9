"""Private Evolution Data Server sessions for tests, benchmarks and the demo.

Each session has its own folder with HOME and the XDG folders, a D-Bus
configuration of its own and a private session bus started with
dbus-run-session; the bus starts the Evolution Data Server daemons itself
when they are first asked for. Calendars and mail identities are written as
files before the daemons start. When a run ends, dbus-run-session stops the
bus, the daemons notice and exit, and the session checks that no process it
caused is left behind (it ends any stragglers by their process id, and
reports them).

Never touches the machine's own bus: DBUS_SESSION_BUS_ADDRESS and DISPLAY of
the calling environment are not passed on.
"""
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

REGISTRY = "org.gnome.evolution.dataserver.Sources5"
CALENDAR_FACTORY = "org.gnome.evolution.dataserver.Calendar8"
INSTALLED_SERVICES = "/usr/share/dbus-1/services"

# Runs inside the private bus: each step in turn, results to a JSON file. A
# signal step stops or continues the session's processes of one name; every
# process stopped is continued at the end, so that it can notice the bus go.
_RUNNER = r"""
import json, os, signal, subprocess, sys, threading, time
plan = json.load(open(sys.argv[1]))
marker = ("HOME=" + os.environ["HOME"]).encode() + b"\0"
def session_processes(name=None):
    found = []
    for entry in os.listdir("/proc"):
        try:
            if not entry.isdigit() or int(entry) == os.getpid() or \
                    marker not in open("/proc/%s/environ" % entry, "rb").read():
                continue
            program = os.path.basename(open("/proc/%s/cmdline" % entry, "rb").read().split(b"\0")[0])
            if name is None or program == name.encode():
                found.append(int(entry))
        except OSError:
            pass
    return found
def service_cpu():
    # CPU seconds so far of the session's daemons (the bus, Evolution Data
    # Server): fields 14 and 15 of /proc/PID/stat, in clock ticks.
    ticks = 0
    for pid in session_processes():
        try:
            fields = open("/proc/%d/stat" % pid).read().rsplit(")", 1)[1].split()
            ticks += int(fields[11]) + int(fields[12])
        except (OSError, IndexError):
            pass
    return ticks / os.sysconf("SC_CLK_TCK")
def run(argv, env):
    child = subprocess.Popen(argv, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    streams = {}
    readers = [threading.Thread(target=lambda name, f: streams.__setitem__(name, f.read()), args=(name, f))
               for name, f in (("out", child.stdout), ("err", child.stderr))]
    for reader in readers:
        reader.start()
    killer = threading.Timer(plan["command_limit"], child.kill)
    killer.start()
    _, status, usage = os.wait4(child.pid, 0)
    killer.cancel()
    for reader in readers:
        reader.join()
    child.returncode = os.waitstatus_to_exitcode(status)
    return status, streams["out"], streams["err"], usage
stopped = set()
results = []
for step in plan["steps"]:
    if "signal" in step:
        for pid in session_processes(step["process"]):
            os.kill(pid, getattr(signal, "SIG" + step["signal"]))
            stopped.add(pid)
        continue
    env = dict(os.environ)
    for name in step["unset"]:
        env.pop(name, None)
    env.update(step["env"])
    service_before = service_cpu()
    started = time.monotonic()
    status, out, err, usage = run(step["argv"], env)
    results.append({"status": os.waitstatus_to_exitcode(status), "stdout": out.decode("latin-1"),
                    "stderr": err.decode("latin-1"), "seconds": time.monotonic() - started,
                    "cpu": usage.ru_utime + usage.ru_stime, "max_rss_kb": usage.ru_maxrss,
                    "service_cpu": service_cpu() - service_before})
for pid in stopped:
    try:
        os.kill(pid, signal.SIGCONT)
    except ProcessLookupError:
        pass
json.dump(results, open(sys.argv[2], "w"))
"""


# How vantro-calendar's stderr lines end when one of its time limits left
# something out of an answer.
_SHORT_OF_TIME = ("left out: not read in time", "occurrences left out: the listing ran out of time",
                  "every calendar left out: the calendar registry did not answer")


class Result:
    """A command's exit status, output, wall seconds, and (for runs inside a
    session) its own CPU seconds and peak resident memory, and the CPU
    seconds the session's daemons spent meanwhile."""

    def __init__(self, status, stdout, stderr, seconds, cpu=None, max_rss_kb=None, service_cpu=None):
        self.status, self.stdout, self.stderr, self.seconds = status, stdout, stderr, seconds
        self.cpu, self.max_rss_kb, self.service_cpu = cpu, max_rss_kb, service_cpu

    def json_line(self):
        """The one JSON line on stdout, parsed; fails unless it is exactly one line."""
        text = self.stdout.decode("utf-8")
        if not text.endswith("\n") or text.count("\n") != 1:
            raise AssertionError("not one JSON line: %r (stderr %r)" % (text, self.stderr))
        return json.loads(text)

    def short_of_time(self):
        """Whether vantro-calendar says on stderr that one of its time limits
        (to open a calendar, to read it, to list) left something out: on a
        busy machine the calendar service can be that slow."""
        return any(line.endswith(_SHORT_OF_TIME) for line in self.stderr.decode(errors="replace").splitlines())


class Command:
    """One program run inside the session: its argv, extra environment and
    environment variables to remove (the bus address itself, say)."""

    def __init__(self, argv, env=None, unset=()):
        self.argv, self.env, self.unset = list(argv), dict(env or {}), list(unset)


class Signal:
    """A step between commands: sends `signal` ("STOP", "CONT") to every
    process of the session whose program is named `process`."""

    def __init__(self, process, signal):
        self.process, self.signal = process, signal


class EdsSession:
    def __init__(self, eds_installed=True, hanging_service=None):
        """With `eds_installed` false the bus offers no services at all, as
        on a machine without Evolution Data Server. `hanging_service` names
        a service (REGISTRY, CALENDAR_FACTORY) whose stand-in starts but
        never takes its bus name."""
        self.eds_installed, self.hanging_service = eds_installed, hanging_service
        self.root = tempfile.mkdtemp(prefix="vantro-eds-")
        self.home = os.path.join(self.root, "home")
        self.config = os.path.join(self.root, "config")
        self.data = os.path.join(self.root, "data")
        self.cache = os.path.join(self.root, "cache")
        self.runtime = os.path.join(self.root, "runtime")
        for folder in (self.home, self.config, self.data, self.cache, self.runtime):
            os.makedirs(folder, mode=0o700)
        self.bus_socket = os.path.join(self.runtime, "bus")
        self._write_bus_config()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def close(self):
        shutil.rmtree(self.root, ignore_errors=True)

    # Fixtures, written before the daemons start.

    def write_personal_calendar(self, ics):
        """The built-in "Personal" calendar (source uid "system-calendar")."""
        self._write(os.path.join(self.data, "evolution", "calendar", "system", "calendar.ics"), ics)

    def add_calendar(self, uid, name, ics, enabled=True):
        """A local calendar of its own, with `ics` (text or bytes) as its file."""
        self._write(os.path.join(self.config, "evolution", "sources", uid + ".source"),
                    "[Data Source]\nDisplayName=%s\nEnabled=%s\nParent=local-stub\n\n"
                    "[Calendar]\nBackendName=local\nColor=#3465a4\nSelected=true\n"
                    % (name, "true" if enabled else "false"))
        self._write(os.path.join(self.data, "evolution", "calendar", uid, "calendar.ics"), ics)

    def add_web_calendar(self, uid, name, host, port, path):
        """A subscribed web calendar (backend "webcal") read over HTTP from
        `host`:`port` at `path`, as Evolution writes one."""
        self._write(os.path.join(self.config, "evolution", "sources", uid + ".source"),
                    "[Data Source]\nDisplayName=%s\nEnabled=true\nParent=webcal-stub\n\n"
                    "[Calendar]\nBackendName=webcal\nColor=#3465a4\nSelected=true\n\n"
                    "[WebDAV Backend]\nUri=http://%s:%d%s\n\n"
                    "[Authentication]\nHost=%s\nPort=%d\nMethod=none\nUser=\n\n"
                    "[Security]\nMethod=none\n\n[Offline]\nStaySynchronized=true\n"
                    % (name, host, port, path, host, port))

    def add_mail_identity(self, uid, address, aliases=""):
        self._write(os.path.join(self.config, "evolution", "sources", uid + ".source"),
                    "[Data Source]\nDisplayName=%s\nEnabled=true\nParent=\n\n"
                    "[Mail Identity]\nAddress=%s\nAliases=%s\nName=Me\n" % (address, address, aliases))

    # Runs.

    def environment(self, **extra):
        """The private environment, without the caller's bus or display."""
        env = {k: v for k, v in os.environ.items()
               if k not in ("DBUS_SESSION_BUS_ADDRESS", "DISPLAY", "WAYLAND_DISPLAY", "XDG_RUNTIME_DIR", "TZ")}
        env.update(HOME=self.home, XDG_CONFIG_HOME=self.config, XDG_DATA_HOME=self.data,
                   XDG_CACHE_HOME=self.cache, XDG_RUNTIME_DIR=self.runtime)
        env.update(extra)
        return env

    def run(self, steps, command_limit=120, session_limit=300):
        """Runs `steps` (Command or Signal) one after the other on one
        private bus (the first command starts the daemons, the later ones
        find them running); returns one Result per command, then waits until
        every process of the session is gone. A command still running after
        `command_limit` seconds is killed; the whole run is given
        `session_limit` seconds."""
        plan_path = os.path.join(self.root, "plan.json")
        results_path = os.path.join(self.root, "results.json")
        with open(plan_path, "w") as plan:
            json.dump({"command_limit": command_limit, "steps": [{"signal": s.signal, "process": s.process} if isinstance(s, Signal)
                                 else {"argv": s.argv, "env": s.env, "unset": s.unset} for s in steps]}, plan)
        try:
            done = subprocess.run(["dbus-run-session", "--config-file", self.bus_config, "--",
                                   sys.executable, "-c", _RUNNER, plan_path, results_path],
                                  env=self.environment(), stdin=subprocess.DEVNULL, capture_output=True,
                                  timeout=session_limit)
        finally:
            self.wait_until_gone()
        if done.returncode != 0:
            raise AssertionError("the session's runner failed: %s" % done.stderr.decode("latin-1")[-3000:])
        with open(results_path) as f:
            return [Result(r["status"], r["stdout"].encode("latin-1"), r["stderr"].encode("latin-1"), r["seconds"],
                           r["cpu"], r["max_rss_kb"], r["service_cpu"])
                    for r in json.load(f)]

    def run_until_in_time(self, commands, asks=10, seconds_per_command=30):
        """Runs `commands` as run() does, then again those whose answers say
        that a time limit left something out, until none does; fails if one
        still does after `asks` asks. Each run is given `seconds_per_command`
        times its number of commands, and no less than run() gives, against
        hangs only. Returns the last result of each command, in order, and
        how many answers were asked for again."""
        def run(some):
            return self.run(some, session_limit=max(300, seconds_per_command * len(some)))

        results = run(commands)
        asked_again = 0
        for _ in range(asks - 1):
            short = [i for i, result in enumerate(results) if result.short_of_time()]
            if not short:
                return results, asked_again
            asked_again += len(short)
            for i, result in zip(short, run([commands[i] for i in short])):
                results[i] = result
        short = [(commands[i].argv, result.stderr) for i, result in enumerate(results) if result.short_of_time()]
        if short:
            raise AssertionError("%d answers still short of time after %d asks: %r" % (len(short), asks, short))
        return results, asked_again

    def start(self, argv, env=None, **popen_options):
        """Starts one long-running program on a private bus of its own and
        returns its Popen, in a process group of its own (os.killpg ends the
        program, the bus and the daemons together). The bus ends when the
        program exits; call wait_until_gone() after that."""
        return subprocess.Popen(["dbus-run-session", "--config-file", self.bus_config, "--", *argv],
                                env=self.environment(**(env or {})), start_new_session=True, **popen_options)

    def run_without_bus(self, argv, **env):
        """Runs one program with the private folders and no session bus at
        all (no address, nothing in the runtime folder)."""
        empty_runtime = os.path.join(self.root, "runtime-without-bus")
        os.makedirs(empty_runtime, mode=0o700, exist_ok=True)
        env.setdefault("XDG_RUNTIME_DIR", empty_runtime)
        try:
            done = subprocess.run(argv, env=self.environment(**env), stdin=subprocess.DEVNULL,
                                  capture_output=True, timeout=120)
        finally:
            self.wait_until_gone()
        return Result(done.returncode, done.stdout, done.stderr, None)

    def processes(self):
        """Process ids of everything started with this session's HOME."""
        marker = ("HOME=" + self.home).encode() + b"\0"
        found = []
        for entry in os.listdir("/proc"):
            if not entry.isdigit() or int(entry) == os.getpid():
                continue
            try:
                with open("/proc/%s/environ" % entry, "rb") as f:
                    if marker in f.read():
                        found.append(int(entry))
            except OSError:
                pass  # gone meanwhile, or not ours to read
        return found

    def wait_until_gone(self, patience=20.0):
        """Waits for the daemons to notice that the bus has gone and exit;
        ends any left after `patience` seconds and raises."""
        deadline = time.monotonic() + patience
        while self.processes() and time.monotonic() < deadline:
            time.sleep(0.1)
        left = self.processes()
        for pid in left:
            try:
                os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
        if left:
            raise AssertionError("processes left behind by the session: %s" % left)

    # Internals.

    def _write(self, path, text):
        """Writes `text`, or bytes as they are."""
        os.makedirs(os.path.dirname(path), mode=0o700, exist_ok=True)
        with open(path, "wb" if isinstance(text, bytes) else "w") as f:
            f.write(text)

    def _write_bus_config(self):
        services = os.path.join(self.root, "services")
        os.makedirs(services)
        if self.eds_installed and self.hanging_service is None:
            service_dirs = "<standard_session_servicedirs/>"
        else:
            service_dirs = "<servicedir>%s</servicedir>" % services
        if self.eds_installed and self.hanging_service is not None:
            for name in os.listdir(INSTALLED_SERVICES):
                if name != self.hanging_service + ".service":
                    shutil.copy(os.path.join(INSTALLED_SERVICES, name), services)
            # Connects to the bus and stays, never taking its name; it ends
            # when the bus goes away.
            script = os.path.join(self.root, "hanging-service")
            self._write(script, '#!/bin/sh\nexec dbus-monitor --address "$DBUS_STARTER_ADDRESS" >/dev/null 2>&1\n')
            os.chmod(script, 0o755)
            self._write(os.path.join(services, self.hanging_service + ".service"),
                        "[D-BUS Service]\nName=%s\nExec=%s\n" % (self.hanging_service, script))
        self.bus_config = os.path.join(self.root, "bus.conf")
        self._write(self.bus_config, """<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <keep_umask/>
  <listen>unix:path=%s</listen>
  <auth>EXTERNAL</auth>
  %s
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
""" % (self.bus_socket, service_dirs))
