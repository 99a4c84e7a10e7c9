#!/usr/bin/env python3
"""Writes a sample meeting-notes document into a directory: notes.html (about
five A4 pages: headings, paragraphs, a table of action items and a chart
image beside it, chart.png) and notes-a4.html, the same with an @page rule
giving A4 and 36-point margins, for tools that take the page size from CSS.

usage: pdf_sample.py DIRECTORY"""
import os
import struct
import sys
import zlib

TOPICS = [
    ("Release plan", "The build is green on every platform. We ship the meeting-notes export on Thursday, after one more round of checks on the PDF output and the calendar naming."),
    ("Customer feedback", "Three customers asked for the notes to keep the speaker names. Support reports that exported PDFs are easy to share, but large attachments bounce for some mail servers."),
    ("Recording quality", "System audio now stays aligned with the microphone over long calls. We still see a short gap when the default output device changes during a call; a fix is under review."),
    ("Calendar naming", "Recordings are named after the meeting that overlaps them most. All-day events and declined invitations are left out, which removed most of the wrong names."),
    ("Hiring", "Two candidates for the platform role reach the final interview next week. The panel needs one more engineer from the audio side."),
]
OWNERS = ["Ana", "Ben", "Chen", "Dara", "Eli", "Femi"]


def chart_png(width=400, height=200):
    """A bar chart: six bars on a white ground, with a grey base line."""
    heights = [60, 120, 90, 170, 140, 110]
    rows = []
    for y in range(height):
        row = bytearray(b"\xff\xff\xff" * width)
        for i, h in enumerate(heights):
            if y >= height - h:
                for x in range(20 + i * 62, 20 + i * 62 + 44):
                    row[3 * x:3 * x + 3] = bytes((40 + 30 * i, 90, 200 - 25 * i))
        if y == height - 1:
            row = bytearray(b"\x60\x60\x60" * width)
        rows.append(b"\0" + bytes(row))

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(b"".join(rows), 9)) + chunk(b"IEND", b""))


def html(page_rule=""):
    sections = []
    for round_ in range(3):
        for n, (title, text) in enumerate(TOPICS):
            sections.append(f"<h2>{round_ * len(TOPICS) + n + 1}. {title}</h2>")
            sections.extend(f"<p>{text} {text}</p>" for _ in range(2 if round_ < 2 else 1))
            if round_ == 0 and n == 1:
                sections.append('<figure><img src="chart.png" width="400" height="200" alt="Tickets per week">'
                                "<figcaption>Support tickets per week</figcaption></figure>")
    rows = "".join(
        f"<tr><td>{i + 1}</td><td>{TOPICS[i % len(TOPICS)][0]}: follow up on item {i + 1}</td>"
        f"<td>{OWNERS[i % len(OWNERS)]}</td><td>2026-12-{10 + i % 18:02d}</td><td>{'done' if i % 3 == 0 else 'open'}</td></tr>"
        for i in range(30))
    return f"""<!DOCTYPE html>
<html lang="en"><head><meta charset="utf-8"><title>Weekly product meeting</title>
<style>
{page_rule}
body {{ font-family: sans-serif; font-size: 11pt; line-height: 1.4; color: #222; }}
h1 {{ font-size: 20pt; margin-bottom: 0; }}
h2 {{ font-size: 14pt; border-bottom: 1px solid #ccc; }}
table {{ border-collapse: collapse; width: 100%; }}
th, td {{ border: 1px solid #bbb; padding: 3px 6px; text-align: left; }}
th {{ background: #eee; font-weight: bold; }}
figcaption {{ font-style: italic; }}
</style></head><body>
<h1>Weekly product meeting</h1>
<p><strong>Attendees:</strong> {", ".join(OWNERS)}. <strong>Date:</strong> 10 December 2026.</p>
{"".join(sections)}
<h2>Action items</h2>
<table><tr><th>#</th><th>Item</th><th>Owner</th><th>Due</th><th>State</th></tr>{rows}</table>
</body></html>
"""


def main():
    directory = sys.argv[1]
    os.makedirs(directory, exist_ok=True)
    with open(os.path.join(directory, "chart.png"), "wb") as f:
        f.write(chart_png())
    with open(os.path.join(directory, "notes.html"), "w") as f:
        f.write(html())
    with open(os.path.join(directory, "notes-a4.html"), "w") as f:
        f.write(html("@page { size: A4; margin: 36pt; }"))


if __name__ == "__main__":
    main()
