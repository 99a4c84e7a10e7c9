"""A meeting staged for examples/meeting_host.py, for its test and for
scripts/demo: a private PulseAudio with a virtual microphone
(sound_server_rig), a private Evolution Data Server whose calendar has the
meeting under way (eds_session), an Xvfb display for the notes
(xvfb_display), a stand-in call application (tests/recorder.cc, named "Meet"
by a desktop entry) and two voices spoken by espeak-ng: the user's into the
microphone, then the other side's from the speakers.

    result = rehearse(host, helpers, recorder, output, folder)

runs the host with --once until it has written the notes, and stops
everything it started."""
import datetime
import os
import queue
import signal
import subprocess
import sys
import threading
import wave

from eds_session import EdsSession
from sound_server_rig import PulseRig
from xvfb_display import XvfbDisplay

TITLE = "Product sync: Q1/Q2 plan"
MIC_WORDS = "Good morning. Shall we go through the plan for the first quarter?"
OTHER_WORDS = "Yes. The first half is done, and the rest ships in March."


def ics_time(instant):
    return instant.strftime("%Y%m%dT%H%M%SZ")


def calendar_under_way(now):
    """The meeting under way, with attendees, and what must not name it: an
    all-day event, an offline event that began later, a cancelled one."""
    def event(uid, summary, start, end, extra=""):
        return (f"BEGIN:VEVENT\nUID:{uid}@vantro.test\nDTSTAMP:{ics_time(now)}\nDTSTART:{ics_time(start)}\n"
                f"DTEND:{ics_time(end)}\nSUMMARY:{summary}\n{extra}END:VEVENT\n")
    minutes = datetime.timedelta(minutes=1)
    today = now.date()
    return ("BEGIN:VCALENDAR\nVERSION:2.0\nPRODID:-//Vantro//meeting rehearsal//EN\n"
            + event("sync", TITLE, now - 10 * minutes, now + 50 * minutes,
                    "ORGANIZER:mailto:ana@example.com\nATTENDEE;PARTSTAT=ACCEPTED:mailto:ana@example.com\n"
                    "ATTENDEE;PARTSTAT=ACCEPTED:mailto:me@example.com\n")
            + event("focus", "Focus time", now - 5 * minutes, now + 30 * minutes)
            + event("old", "Old sync", now - 2 * minutes, now + 20 * minutes, "STATUS:CANCELLED\n")
            + f"BEGIN:VEVENT\nUID:offsite@vantro.test\nDTSTAMP:{ics_time(now)}\n"
              f"DTSTART;VALUE=DATE:{today:%Y%m%d}\nDTEND;VALUE=DATE:{today + datetime.timedelta(days=1):%Y%m%d}\n"
              "SUMMARY:Team offsite week\nEND:VEVENT\n"
            + "END:VCALENDAR\n")


def speak(path, voice, text, env):
    """Writes `text` spoken by espeak-ng to `path`; returns its length in
    seconds. espeak-ng opens a sound server connection even to write a
    file: `env` keeps it on the rig's."""
    subprocess.run(["espeak-ng", "-v", voice, "-w", path, text], check=True, timeout=60, env=env)
    with wave.open(path) as f:
        return f.getnframes() / f.getframerate()


class HostOutput:
    """The host's stdout, line by line, as it comes; each line also goes to
    `echo` when given."""

    def __init__(self, stream, echo):
        self.lines = queue.Queue()
        self.seen = []
        self.echo = echo

        def read():
            for line in stream:
                self.lines.put(line.decode().rstrip("\n"))
            self.lines.put(None)
        threading.Thread(target=read, daemon=True).start()

    def wait_for(self, prefix, timeout=120):
        """The rest of the first line from now on that starts with `prefix`."""
        while True:
            try:
                line = self.lines.get(timeout=timeout)
            except queue.Empty:
                raise AssertionError(f"no line {prefix!r} within {timeout} s; lines so far: {self.seen}")
            if line is None:
                raise AssertionError(f"the host ended before {prefix!r}; lines: {self.seen}")
            self.seen.append(line)
            if self.echo:
                self.echo(line)
            if line.startswith(prefix):
                return line[len(prefix):].strip()


class Rehearsal:
    def __init__(self, lines, status, wav, notes, mic_seconds, other_seconds):
        self.lines, self.status, self.wav, self.notes = lines, status, wav, notes
        self.mic_seconds, self.other_seconds = mic_seconds, other_seconds


def rehearse(host, helpers, recorder, output, folder, echo=None):
    """Runs `host` (examples/meeting_host.py) with the programs in `helpers`
    through one meeting; the recording and notes go to `output`, the voices
    to `folder`."""
    mic_voice, other_voice = os.path.join(folder, "mic-voice.wav"), os.path.join(folder, "other-voice.wav")
    now = datetime.datetime.now(datetime.timezone.utc).replace(microsecond=0)
    with PulseRig() as rig, EdsSession() as session, XvfbDisplay() as display:
        mic_seconds = speak(mic_voice, "en-us", MIC_WORDS, rig.env)
        other_seconds = speak(other_voice, "en-gb+f3", OTHER_WORDS, rig.env)
        session.write_personal_calendar(calendar_under_way(now))
        session.add_mail_identity("identity", "me@example.com")
        os.makedirs(os.path.join(session.data, "applications"))
        with open(os.path.join(session.data, "applications", "org.example.Meet.desktop"), "w") as f:
            f.write("[Desktop Entry]\nType=Application\nName=Meet\nExec=true\n")
        # The bus and the daemons talk a lot on stderr: it goes to a file,
        # shown only when the meeting fails.
        log_path = os.path.join(folder, "host-stderr.log")
        with open(log_path, "wb") as log:
            process = session.start([sys.executable, host, "--helpers", helpers, "--output", output, "--once"],
                                    env={"PULSE_SERVER": rig.env["PULSE_SERVER"],
                                         "PULSE_CLIENTCONFIG": rig.env["PULSE_CLIENTCONFIG"],
                                         "DISPLAY": display.name, "TZ": "UTC", "LANG": "C.UTF-8"},
                                    stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=log)
        try:
            said = HostOutput(process.stdout, echo)
            said.wait_for("watching for calls")
            call = rig.record(recorder, properties={"application.id": "org.example.Meet"})
            wav = said.wait_for("recording:")
            for voice, device in ((mic_voice, "mic_feed"), (other_voice, None)):
                if rig.play(voice, device=device).wait(timeout=120) != 0:
                    raise AssertionError(f"paplay could not play {voice}")
            call.terminate()
            notes = said.wait_for("notes:")
            status = process.wait(timeout=120)
        except AssertionError as failure:
            with open(log_path, errors="replace") as log:
                raise AssertionError(f"{failure}\nstderr of the host and its bus:\n{log.read()[-4000:]}")
        finally:
            if process.poll() is None:  # the host, its programs, the bus and the daemons
                os.killpg(process.pid, signal.SIGKILL)
                process.wait()
            process.stdout.close()
            session.wait_until_gone()
    return Rehearsal(said.seen, status, wav, notes, mic_seconds, other_seconds)
