"""examples/meeting_host.py records a whole meeting end to end, staged by
meeting_rehearsal: the call application starts, the user speaks into the
microphone, the other side answers through the speakers, the call ends. The
host must name the WAV file after the event under way, keep each voice on its
own channel, stop when the call application stops, and render the notes."""
import array
import math
import os
import subprocess
import sys
import tempfile
import unittest
import wave

from meeting_rehearsal import TITLE, rehearse

HOST = BUILD = RECORDER = None

FILE_TITLE = "Product sync Q1 Q2 plan"  # without what file names must not hold


def window_levels(path, seconds=0.1):
    """(left dB, right dB) per window of the stereo WAV at `path`."""
    with wave.open(path) as f:
        rate = f.getframerate()
        samples = array.array("h")
        samples.frombytes(f.readframes(f.getnframes()))
    step = int(rate * seconds) * 2
    levels = []
    for i in range(0, len(samples) - step + 1, step):
        window = samples[i:i + step]
        db = []
        for channel in (window[0::2], window[1::2]):
            power = sum(v * v for v in channel) / len(channel)
            db.append(10 * math.log10(power / 32768.0 ** 2) if power else -120.0)
        levels.append(tuple(db))
    return levels


class MeetingHost(unittest.TestCase):
    def test_records_a_whole_meeting_and_writes_its_notes(self):
        work = tempfile.TemporaryDirectory(prefix="vantro-meeting-")
        self.addCleanup(work.cleanup)
        output = os.path.join(work.name, "meetings")
        meeting = rehearse(HOST, BUILD, RECORDER, output, work.name)
        self.assertEqual(meeting.status, 0, meeting.lines)
        self.assertIn(f"calendar: {TITLE!r} is under way", meeting.lines)
        self.assertIn("call ended", meeting.lines)

        # Named after the meeting, the one pair of files in the folder.
        self.assertEqual(sorted(os.listdir(output)), sorted(os.path.basename(p) for p in (meeting.wav, meeting.notes)))
        self.assertRegex(os.path.basename(meeting.wav), r"^\d{4}-\d\d-\d\d \d\d\.\d\d " + FILE_TITLE + r"\.wav$")
        self.assertEqual(os.path.splitext(meeting.notes), (os.path.splitext(meeting.wav)[0], ".pdf"))

        # Each voice on its own channel, the whole of both recorded.
        with wave.open(meeting.wav) as f:
            self.assertEqual((f.getnchannels(), f.getsampwidth(), f.getframerate()), (2, 2, 16000))
            seconds = f.getnframes() / 16000
        self.assertGreater(seconds, meeting.mic_seconds + meeting.other_seconds)
        # Speech pauses: a third of each voice's 100 ms windows must be loud
        # on its own channel while the other channel is silent.
        levels = window_levels(meeting.wav)
        mic_only = sum(1 for left, right in levels if left > -35 and right < -60)
        other_only = sum(1 for left, right in levels if right > -35 and left < -60)
        self.assertGreater(mic_only, meeting.mic_seconds * 10 / 3, "the microphone voice is not alone on the left")
        self.assertGreater(other_only, meeting.other_seconds * 10 / 3, "the other voice is not alone on the right")

        # The notes: one A4 page with the meeting's facts and the plot.
        info = subprocess.run(["pdfinfo", meeting.notes], capture_output=True, text=True, check=True).stdout
        self.assertRegex(info, r"Pages:\s+1\n")
        text = " ".join(subprocess.run(["pdftotext", meeting.notes, "-"], capture_output=True, text=True,
                                       check=True).stdout.split())
        for expected in (TITLE, "Attendees not known", "Call application Meet", "You: microphone (left channel)",
                         "Others: system audio (right channel)", os.path.basename(meeting.wav)):
            self.assertIn(expected, text)
        minutes, rest = divmod(int(round(seconds)), 60)
        duration = f"Duration {minutes} min {rest:02d} s" if minutes else f"Duration {rest} s"
        self.assertIn(duration.replace(" ", ""), text.replace(" ", ""))  # pdftotext drops narrow spaces


if __name__ == "__main__":
    HOST, BUILD, RECORDER = sys.argv[1:4]
    del sys.argv[1:4]
    unittest.main(verbosity=2)
