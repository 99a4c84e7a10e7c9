#!/usr/bin/env python3
"""A host that records a whole meeting with the four Vantro helpers, the way
the desktop application uses them:

1. vantro-calls watches which applications use the microphone;
2. when a call application starts using it, vantro-calendar names the event
   under way;
3. vantro-capture records both sides (left: the microphone, right: what the
   machine plays) into a WAV file named after the meeting;
4. when the call application stops using the microphone, the capture is
   stopped in order (its stdin is closed) and the WAV file completed;
5. vantro-pdf renders a notes page beside it: title, attendees, duration and
   a level plot of both channels.

usage: meeting_host.py [--helpers DIR] [--output DIR] [--once]

--helpers names the folder of the four programs: an installed one
(/usr/libexec/vantro, the default) or a build folder. --once ends after the
first meeting. SIGINT or SIGTERM end the host; a meeting under way is still
stopped in order and its notes written. Progress goes to stdout, one line
per step. docs/protocol.md describes each program's side of the exchange.
"""
import argparse
import array
import datetime
import html
import json
import math
import os
import queue
import re
import signal
import subprocess
import sys
import tempfile
import threading
import wave

PROGRAMS = ("capture", "calls", "calendar", "pdf")
LEVEL_WINDOW = 0.1  # seconds of audio per point of the level plot
QUIET_DB = -60.0  # the bottom of the level plot


def say(line):
    print(line, flush=True)


def find_helpers(folder):
    """Paths of the four programs: side by side (as installed), or each in
    its folder of a build tree (capture/vantro-capture, ...)."""
    helpers = {}
    for name in PROGRAMS:
        program = "vantro-" + name
        for candidate in (os.path.join(folder, program), os.path.join(folder, name, program)):
            if os.access(candidate, os.X_OK):
                helpers[name] = candidate
                break
        else:
            raise SystemExit(f"meeting_host: no {program} in {folder}")
    return helpers


class Stopped(Exception):
    """SIGINT or SIGTERM arrived."""


def stop_on_signals():
    def handler(number, frame):
        raise Stopped(signal.Signals(number).name)
    signal.signal(signal.SIGINT, handler)
    signal.signal(signal.SIGTERM, handler)


class CallWatcher:
    """vantro-calls with its stdin held open (closing it ends the program);
    each report line becomes a list of applications on a queue."""

    def __init__(self, program):
        self.process = subprocess.Popen([program], stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        self.reports = queue.Queue()
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.process.stdout:
            try:
                self.reports.put(json.loads(line)["apps"])
            except (ValueError, KeyError):
                pass  # a line cut short when the program ended
        self.reports.put(None)

    def next_report(self):
        """The next list of microphone users; None once vantro-calls has
        ended."""
        return self.reports.get()

    def stop(self):
        self.process.stdin.close()
        self.process.wait()


def event_under_way(program, instant):
    """The calendar event the meeting belongs to: of the events running at
    `instant` (a range of no length), not all-day ones, online meetings
    first, then the one that began last. None without calendar access or
    without such an event."""
    ms = str(int(instant.timestamp() * 1000))
    try:
        done = subprocess.run([program, "events", ms, ms], stdin=subprocess.DEVNULL, capture_output=True,
                              timeout=60)
        answer = json.loads(done.stdout)
    except (subprocess.TimeoutExpired, ValueError):
        return None
    # A calendar or occurrences the answer had to leave out, one line each.
    for line in done.stderr.decode(errors="replace").splitlines():
        say(f"calendar: {line}")
    if answer.get("access") != "granted":
        say(f"calendar: access {answer.get('access', 'unknown')}, no event to name the meeting after")
        return None
    candidates = [event for event in answer["events"] if not event["allDay"]]
    if not candidates:
        return None
    return max(candidates, key=lambda event: (event["online"], event["start"]))


class Levels:
    """Root-mean-square level of each channel per LEVEL_WINDOW of audio, in
    dB below full scale."""

    def __init__(self, rate):
        self.window_bytes = max(1, int(rate * LEVEL_WINDOW)) * 4
        self.pending = b""
        self.left, self.right = [], []

    def add(self, pcm):
        self.pending += pcm
        while len(self.pending) >= self.window_bytes:
            window, self.pending = self.pending[:self.window_bytes], self.pending[self.window_bytes:]
            samples = array.array("h")
            samples.frombytes(window)
            if sys.byteorder == "big":
                samples.byteswap()  # the stream is little-endian
            self.left.append(self.decibels(samples[0::2]))
            self.right.append(self.decibels(samples[1::2]))

    @staticmethod
    def decibels(samples):
        power = sum(v * v for v in samples) / len(samples)
        if power == 0:
            return QUIET_DB
        return max(QUIET_DB, 10 * math.log10(power / (32768.0 * 32768.0)))


class Recording:
    """vantro-capture recording live into a WAV file, from its "ready"
    event until stop()."""

    def __init__(self, program, path):
        self.path = path
        self.process = subprocess.Popen([program], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                        stderr=subprocess.PIPE)
        self.events = []
        self.ready = threading.Event()
        self.event_reader = threading.Thread(target=self._read_events)
        self.event_reader.start()
        self.ready.wait()  # set by "ready", or when the program ends without it
        ready = [e for e in self.events if e.get("event") == "ready"]
        if not ready:
            self.process.wait()
            self.event_reader.join()
            errors = [e.get("message", "") for e in self.events if e.get("event") == "error"]
            raise RuntimeError(errors[0] if errors else f"vantro-capture exited with {self.process.returncode}")
        self.rate = ready[0]["sampleRate"]
        self.frames = 0
        self.levels = Levels(self.rate)
        self.wav = wave.open(path, "wb")
        self.wav.setnchannels(2)
        self.wav.setsampwidth(2)
        self.wav.setframerate(self.rate)
        self.pcm_reader = threading.Thread(target=self._read_pcm)
        self.pcm_reader.start()

    def _read_events(self):
        for line in self.process.stderr:
            try:
                event = json.loads(line)
            except ValueError:
                continue
            self.events.append(event)
            if event.get("event") == "warning":
                say(f"capture warning ({event['source']}): {event['message']}")
            if event.get("event") == "ready":
                self.ready.set()
        self.ready.set()

    def _read_pcm(self):
        # One frame is 4 bytes; a read may end inside one.
        carry = b""
        while True:
            chunk = self.process.stdout.read1(65536)
            if not chunk:
                break
            data = carry + chunk
            whole = len(data) - len(data) % 4
            data, carry = data[:whole], data[whole:]
            self.wav.writeframes(data)
            self.frames += whole // 4
            self.levels.add(data)

    def stop(self):
        """Closes stdin, the orderly stop; returns once the program has
        written its last audio and exited."""
        self.process.stdin.close()
        self.process.wait()
        self.pcm_reader.join()
        self.event_reader.join()
        self.wav.close()
        return self.process.returncode

    @property
    def seconds(self):
        return self.frames / self.rate


def file_base(started, title):
    """A file name without extension: the start time and the title, with
    nothing a file system refuses or hides."""
    clean = re.sub(r"[\x00-\x1f\x7f/\\:*?\"<>|]+", " ", title)
    clean = " ".join(clean.split()).lstrip(".")[:80].strip() or "Meeting"
    return f"{started:%Y-%m-%d %H.%M} {clean}"


def unused_path(folder, base, extension):
    path, n = os.path.join(folder, base + extension), 1
    while os.path.exists(path):
        n += 1
        path = os.path.join(folder, f"{base} ({n}){extension}")
    return path


def duration_text(seconds):
    minutes, rest = divmod(int(round(seconds)), 60)
    hours, minutes = divmod(minutes, 60)
    if hours:
        return f"{hours} h {minutes:02d} min"
    return f"{minutes} min {rest:02d} s" if minutes else f"{rest} s"


def level_plot(levels, seconds):
    """An inline SVG: one lane per channel, the level in dB over time."""
    width, lane, gap, left_margin = 640, 90, 30, 40
    height = 2 * lane + gap + 20
    lanes = [("You: microphone (left channel)", levels.left, "#2b6cb0"),
             ("Others: system audio (right channel)", levels.right, "#c05621")]
    count = max(1, len(levels.left))
    # At most one point per pixel: each keeps the loudest window it covers.
    step = max(1, math.ceil(count / width))
    parts = [f'<svg xmlns="http://www.w3.org/2000/svg" width="{width + left_margin}" height="{height}" '
             f'viewBox="0 0 {width + left_margin} {height}" font-family="sans-serif" font-size="11">']
    for n, (label, values, colour) in enumerate(lanes):
        top = n * (lane + gap)
        points = [f"{left_margin},{top + lane}"]
        for i in range(0, len(values), step):
            loudest = max(values[i:i + step])
            x = left_margin + (i + step / 2) / count * width
            y = top + lane * (loudest / QUIET_DB)
            points.append(f"{x:.1f},{y:.1f}")
        points.append(f"{left_margin + width},{top + lane}")
        parts.append(f'<rect x="{left_margin}" y="{top}" width="{width}" height="{lane}" fill="#f4f4f4"/>')
        parts.append(f'<polygon points="{" ".join(points)}" fill="{colour}" fill-opacity="0.75"/>')
        parts.append(f'<text x="{left_margin + 4}" y="{top + 13}">{html.escape(label)}</text>')
        parts.append(f'<text x="{left_margin - 4}" y="{top + 10}" text-anchor="end">0 dB</text>')
        parts.append(f'<text x="{left_margin - 4}" y="{top + lane}" text-anchor="end">{QUIET_DB:.0f}</text>')
    axis = 2 * lane + gap + 14
    for tick, anchor in enumerate(("start", "middle", "middle", "middle", "end")):
        x = left_margin + tick / 4 * width
        parts.append(f'<text x="{x:.0f}" y="{axis}" text-anchor="{anchor}">{seconds * tick / 4:.0f} s</text>')
    parts.append("</svg>")
    return "\n".join(parts)


def notes_page(title, started, recording, event, call):
    if event:
        start = datetime.datetime.fromtimestamp(event["start"] / 1000).astimezone()
        end = datetime.datetime.fromtimestamp(event["end"] / 1000).astimezone()
        kind = "online meeting" if event["online"] else "meeting"
        event_text = f"{start:%H:%M}\u2013{end:%H:%M}, {kind}"
    else:
        event_text = "none under way"
    # vantro-calendar reports an event's title, times and whether it is
    # online, but not who attends.
    attendees = "not known (the calendar lists no attendees)"
    facts = [("Date", f"{started:%A %d %B %Y, %H:%M}"),
             ("Duration", duration_text(recording.seconds)),
             ("Attendees", attendees),
             ("Calendar event", event_text),
             ("Call application", call["name"] or call["id"] or "unknown"),
             ("Recording", os.path.basename(recording.path))]
    rows = "\n".join(f"<tr><th>{html.escape(k)}</th><td>{html.escape(v)}</td></tr>" for k, v in facts)
    return f"""<!DOCTYPE html>
<html lang="en"><head><meta charset="utf-8"><title>{html.escape(title)}</title>
<style>
body {{ font-family: sans-serif; font-size: 11pt; color: #222; }}
h1 {{ font-size: 20pt; }}
table {{ border-collapse: collapse; margin-bottom: 18pt; }}
th {{ text-align: left; padding: 3px 14px 3px 0; font-weight: bold; }}
td {{ padding: 3px 0; }}
</style></head><body>
<h1>{html.escape(title)}</h1>
<table>
{rows}
</table>
<h2>Levels</h2>
{level_plot(recording.levels, recording.seconds)}
</body></html>
"""


def render_notes(program, page, pdf_path):
    """vantro-pdf renders `page`; on failure the page is kept as HTML beside
    the PDF's place, so that the notes are not lost. Returns the path."""
    with tempfile.TemporaryDirectory(prefix="vantro-notes-") as folder:
        html_path = os.path.join(folder, "notes.html")
        with open(html_path, "w", encoding="utf-8") as f:
            f.write(page)
        done = subprocess.run([program, html_path, pdf_path], stdin=subprocess.DEVNULL, capture_output=True,
                              timeout=180)
    if done.returncode == 0:
        return pdf_path
    fallback = os.path.splitext(pdf_path)[0] + ".html"
    with open(fallback, "w", encoding="utf-8") as f:
        f.write(page)
    say(f"notes: vantro-pdf failed with status {done.returncode}: {done.stderr.decode(errors='replace').strip()}")
    return fallback


def same_application(a, b):
    return (a["id"], a["pid"]) == (b["id"], b["pid"])


def record_meeting(helpers, output, calls, call):
    """Records from now until `call` no longer uses the microphone; returns
    False once vantro-calls has ended."""
    started = datetime.datetime.now().astimezone()
    say(f"call started: {call['name'] or call['id']} (pid {call['pid']})")
    event = event_under_way(helpers["calendar"], started)
    if event:
        say(f"calendar: {event['title']!r} is under way")
    title = event["title"] if event and event["title"] else f"Call in {call['name'] or 'an application'}"
    base = file_base(started, title)
    try:
        recording = Recording(helpers["capture"], unused_path(output, base, ".wav"))
    except RuntimeError as error:
        say(f"recording failed: {error}")
        return True
    say(f"recording: {recording.path}")
    watching = True
    try:
        while True:
            apps = calls.next_report()
            if apps is None:
                watching = False
                break
            if not any(same_application(app, call) for app in apps):
                say("call ended")
                break
    finally:
        status = recording.stop()
        say(f"recording stopped: {recording.seconds:.1f} s, vantro-capture status {status}")
        notes = render_notes(helpers["pdf"], notes_page(title, started, recording, event, call),
                             unused_path(output, base, ".pdf"))
        say(f"notes: {notes}")
    return watching


def main():
    parser = argparse.ArgumentParser(description="Records meetings with the Vantro helpers.")
    parser.add_argument("--helpers", default="/usr/libexec/vantro", help="folder of the four programs")
    parser.add_argument("--output", default=".", help="folder for the recordings and notes")
    parser.add_argument("--once", action="store_true", help="end after the first meeting")
    options = parser.parse_args()
    helpers = find_helpers(options.helpers)
    os.makedirs(options.output, exist_ok=True)
    stop_on_signals()
    calls = CallWatcher(helpers["calls"])
    say("watching for calls")
    try:
        while True:
            apps = calls.next_report()
            if apps is None:
                raise SystemExit("meeting_host: vantro-calls ended")
            if apps:
                if not record_meeting(helpers, options.output, calls, apps[0]) or options.once:
                    break
    except Stopped as stop:
        say(f"stopped by {stop}")
    finally:
        calls.stop()


if __name__ == "__main__":
    main()
