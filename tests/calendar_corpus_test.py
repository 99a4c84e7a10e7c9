"""Lists real-world calendar files from public test suites, as Debian
packages ship them, through a private Evolution Data Server, over chosen
ranges in four user zones, and compares every answer with an independent
expansion of the same files: python3-recurring-ical-events (on
python3-icalendar, python3-dateutil and pytz). Every disagreement must be one
the guide (docs/protocol.md, "Where other readers differ") documents, with
the rule of RFC 5545 that makes this program's answer the right one.

Run with Debian's python3, which has those packages. Prints the tally of
cases, agreements and documented differences."""
import calendar
import collections
import datetime
import glob
import os
import sys
import unittest
import zoneinfo

import icalendar
import recurring_ical_events

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from eds_session import Command, EdsSession  # noqa: E402

BINARY = None

# Where each Debian package keeps its test calendars (see
# calendar_corpus/README.md for their origin and licences).
CORPUS = [
    ("python3-icalendar", "/usr/lib/python3/dist-packages/icalendar/tests/*.ics"),
    ("evolution-data-server-tests", "/usr/libexec/evolution-data-server/installed-tests/components/*.ics"),
    ("golang-github-arran4-golang-ical-dev", "/usr/share/gocode/src/github.com/arran4/golang-ical/testdata/**/*.ics"),
    ("php-horde-icalendar", "/usr/share/doc/php-horde-icalendar/examples/*.ics"),
]

ZONES = ["UTC", "America/New_York", "Asia/Kolkata", "Pacific/Chatham"]

# Disagreements this program's answer is right in, by title, with the rule
# that makes it so; docs/protocol.md ("Where other readers differ") lists
# them too.
DOCUMENTED = {
    # recurrence.ics: a floating series whose EXDATEs are in UTC. Floating
    # times are read in the user's zone (RFC 5545 3.3.5); the reference reads
    # the whole series in UTC because of its exclusions.
    "A recurring event with exdates": "floating series with exclusions in UTC",
    # event-7.ics: TZID=/freeassociation.sourceforge.net/America/New_York, a
    # TZID that names a zone of a shared registry by a "/" prefix (RFC 5545
    # 3.2.19); the reference reads it as floating.
    "With attachment": "TZID with a registry prefix",
    # multiple.ics: an all-day DTSTART without DTEND or DURATION lasts one
    # day (RFC 5545 3.6.1); the reference gives it no length.
    "Boxing Day": "date without an end lasts a day",
    "Christmas again!": "date without an end lasts a day",
    # multiple.ics: the first VCALENDAR folds its lines with blank lines in
    # between, which RFC 5545 3.1 does not allow; Evolution Data Server
    # (libical) cannot read the event and stores nothing of it.
    "Christmas Day": "blank lines inside folded lines",
}

# Files the calendar service cannot read, which every answer names as left
# out; the reference finds no event in them either.
UNREADABLE_BY_THE_SERVICE = {
    # Its VCALENDAR never ends (no END:VCALENDAR).
    "exdate.ics": "calendar without an end",
}

UTC = datetime.timezone.utc

# A busy machine can make the program leave a calendar out (or all of them,
# when the registry is slow to answer), or cut the expansion short, at its
# time limits; it says so on stderr, and such an answer is asked for again,
# up to this many times in all.
ASKS = 10


def corpus_files():
    """The files, and those the reference cannot read (left out)."""
    files, unreadable = [], []
    for package, pattern in CORPUS:
        for path in sorted(glob.glob(pattern, recursive=True)):
            try:
                for cal in read_calendars(path):
                    recurring_ical_events.of(cal).between((1900, 1, 1), (1900, 1, 2))
            except Exception as error:  # the reference's own limits
                unreadable.append("%s (%s: %s)" % (path, type(error).__name__, error))
                continue
            files.append((package, path))
    return files, unreadable


def read_calendars(path):
    with open(path, "rb") as f:
        return icalendar.Calendar.from_ical(f.read(), multiple=True)


def as_one_calendar(data):
    """The file as Evolution Data Server reads a calendar: one VCALENDAR.
    A file holding bare components (as Evolution Data Server's own tests
    do) or several VCALENDARs has its components put into one."""
    if data.upper().count(b"BEGIN:VCALENDAR") == 1 and data.lstrip().upper().startswith(b"BEGIN:VCALENDAR"):
        return data
    inner, depth = [], 0
    for line in data.replace(b"\r\n", b"\n").split(b"\n"):
        upper = line.strip().upper()
        if upper in (b"BEGIN:VCALENDAR", b"END:VCALENDAR"):
            continue
        if upper.startswith(b"BEGIN:"):
            depth += 1
        if depth > 0:
            inner.append(line)
        if upper.startswith(b"END:"):
            depth -= 1
    return b"\r\n".join([b"BEGIN:VCALENDAR", b"VERSION:2.0", b"PRODID:-//Vantro//corpus//EN"] + inner +
                          [b"END:VCALENDAR", b""])


def event_starts(path):
    """The DTSTART of every VEVENT in the file, as UTC datetimes (floating
    and dates read in UTC): where the ranges are chosen."""
    starts = []
    for cal in read_calendars(path):
        for event in cal.walk("VEVENT"):
            if "DTSTART" not in event:
                continue
            value = event["DTSTART"].dt
            if not isinstance(value, datetime.datetime):
                value = datetime.datetime(value.year, value.month, value.day)
            if value.tzinfo is None:
                value = value.replace(tzinfo=UTC)
            starts.append((value.astimezone(UTC), "RRULE" in event or "RDATE" in event))
    return starts


def month_range(year, month):
    start = datetime.datetime(year, month, 1, tzinfo=UTC)
    end = datetime.datetime(year + (month == 12), month % 12 + 1, 1, tzinfo=UTC)
    return start, end


def chosen_ranges(files):
    """The month of every event's start; for a recurring one also the month a
    year later and the month of its fifth anniversary; and one week of
    December 2026, where unbounded series still run."""
    months = set()
    for _, path in files:
        for start, recurring in event_starts(path):
            months.add((start.year, start.month))
            if recurring:
                months.add((start.year + 1, start.month))
                months.add((start.year + 5, start.month))
    ranges = [month_range(*month) for month in sorted(months)]
    ranges.append((datetime.datetime(2026, 12, 7, tzinfo=UTC), datetime.datetime(2026, 12, 14, tzinfo=UTC)))
    return ranges


def instant(value, zone):
    """Seconds since the epoch of a reference value, read as this program
    reads it: dates at local midnight and floating times in the user's zone,
    the earlier of two readings that occur twice."""
    if not isinstance(value, datetime.datetime):
        value = datetime.datetime(value.year, value.month, value.day)
    if value.tzinfo is None:
        value = value.replace(tzinfo=zone, fold=0)
    return value.timestamp()


def overlaps(start, end, range_start, range_end):
    latest = max(start, range_start)
    if latest < min(end, range_end):
        return True

    def contains(a, b, t):
        return t == a if a == b else a <= t < b
    return contains(start, end, latest) and contains(range_start, range_end, latest)


def reference(files, range_start, range_end, zone_name):
    """The reference's occurrences, as (title, start ms, end ms, all-day)."""
    zone = zoneinfo.ZoneInfo(zone_name)
    found = collections.Counter()
    margin = datetime.timedelta(days=2)
    window = ((range_start - margin).replace(tzinfo=None), (range_end + margin).replace(tzinfo=None))
    for _, path in files:
        for cal in read_calendars(path):
            for event in recurring_ical_events.of(cal).between(*window):
                if str(event.get("STATUS", "")).upper() == "CANCELLED":
                    continue
                start_value = event["DTSTART"].dt
                end_value = event["DTEND"].dt if "DTEND" in event else start_value
                start, end = instant(start_value, zone), instant(end_value, zone)
                if not overlaps(start, end, range_start.timestamp(), range_end.timestamp()):
                    continue
                all_day = not isinstance(start_value, datetime.datetime)
                found[(str(event.get("SUMMARY", "")), int(start * 1000), int(end * 1000), all_day)] += 1
    return found


def ours(result):
    answer = result.json_line()
    return collections.Counter((e["title"], e["start"], e["end"], e["allDay"]) for e in answer["events"])


class Corpus(unittest.TestCase):
    def test_every_answer_agrees_with_the_reference_or_is_documented(self):
        files, unreadable = corpus_files()
        self.assertTrue(files, "no corpus files installed: run scripts/install-deps")
        ranges = chosen_ranges(files)
        with EdsSession() as session:
            for number, (_, path) in enumerate(files):
                with open(path, "rb") as f:
                    session.add_calendar("corpus%02d" % number, os.path.basename(path), as_one_calendar(f.read()))

            unreadable_lines = sorted('vantro-calendar: calendar "%s" left out: could not be read' % name
                                      for name in UNREADABLE_BY_THE_SERVICE)
            plan = [(r, zone) for r in ranges for zone in ZONES]
            # A sanitizer build on a busy machine takes seconds per answer:
            # the default 30 s per command is against hangs only.
            results, asked_again = session.run_until_in_time(
                [Command([BINARY, "events", str(int(start.timestamp() * 1000)), str(int(end.timestamp() * 1000))],
                         env={"TZ": zone}) for (start, end), zone in plan], asks=ASKS)
        compared = {}
        for case, result in zip(plan, results):
            # Besides, an answer names the calendars the service cannot read,
            # and nothing else.
            self.assertEqual((result.status, sorted(result.stderr.decode(errors="replace").splitlines())),
                             (0, unreadable_lines), case)
            (start, end), zone = case
            expected, listed = reference(files, start, end, zone), ours(result)
            compared[case] = {key: (expected[key], listed[key]) for key in set(expected) | set(listed)}
        cases = agreements = documented = 0
        undocumented = []
        for ((start, end), zone), keys in compared.items():
            for key, (expected, listed) in keys.items():
                cases += 1
                if expected == listed:
                    agreements += 1
                elif key[0] in DOCUMENTED:
                    documented += 1
                else:
                    undocumented.append("%s %s..%s: %r reference %d, listed %d"
                                        % (zone, start.date(), end.date(), key, expected, listed))
        print("\ncorpus: %d files from %d packages, %d ranges x %d zones; %d occurrences compared, %d agree, "
              "%d documented differences, %d undocumented; %d answers asked for again, short of time; left out, "
              "unreadable by the reference: %s"
              % (len(files), len({p for p, _ in files}), len(ranges), len(ZONES), cases, agreements, documented,
                 len(undocumented), asked_again, "; ".join(unreadable) or "none"))
        for line in undocumented:
            print(line)
        self.assertEqual(undocumented, [])


if __name__ == "__main__":
    BINARY = sys.argv.pop(1)
    unittest.main(verbosity=2)
