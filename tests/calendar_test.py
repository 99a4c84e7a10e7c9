"""Runs vantro-calendar as a host would: bad command lines, and every command
against a real Evolution Data Server on a private session bus, or with no
bus, no calendar service or a calendar service that never answers. Every
output line is parsed as JSON and compared whole."""
import calendar
import os
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from eds_session import CALENDAR_FACTORY, REGISTRY, Command, EdsSession  # noqa: E402

BINARY = None
FIXTURES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "calendar_fixtures")

USAGE = b"usage: vantro-calendar status | request | events <fromMs> <toMs>\n"
DENIED = {"access": "denied"}
DENIED_EVENTS = {"access": "denied", "events": []}


def ms(when):
    """Milliseconds of "MM-DD HH:MM" in December 2026, UTC."""
    return calendar.timegm(time.strptime("2026-" + when, "%Y-%m-%d %H:%M")) * 1000


def event(title, start, end, all_day=False, online=False):
    return {"title": title, "start": ms(start), "end": ms(end), "allDay": all_day, "online": online}


def fixture(name):
    with open(os.path.join(FIXTURES, name)) as f:
        return f.read()


WEEK = [str(ms("12-07 00:00")), str(ms("12-14 00:00"))]

# The fixture week in UTC: the weekly series shows its one plain occurrence
# (Monday's is cancelled, Tuesday's excluded) and Thursday's, moved to 15:00;
# declined and cancelled events are gone; the Work calendar is merged in;
# ties are ordered by end, then title.
WEEK_UTC = [
    event("Budget", "12-08 10:00", "12-08 10:30"),
    event("Alpha check", "12-08 10:00", "12-08 11:00"),
    event("Plain timed", "12-08 10:00", "12-08 11:00"),
    event("Weekly standup", "12-09 09:00", "12-09 09:30"),
    event("Tentative 1:1", "12-09 14:00", "12-09 15:00", online=True),
    event("Accepted then declined", "12-09 17:00", "12-09 18:00", online=True),
    event("Teams sync", "12-10 10:00", "12-10 11:00", online=True),
    event("Teams room", "12-10 11:00", "12-10 12:00"),
    event("Planning", "12-10 12:00", "12-10 13:00", online=True),
    event("Agenda link", "12-10 13:00", "12-10 14:00", online=True),
    event("Weekly standup (moved)", "12-10 15:00", "12-10 15:30"),
    event("Berlin 9am (Olson TZID)", "12-11 08:00", "12-11 09:00"),
    event("Floating lunch", "12-11 12:00", "12-11 13:00"),
    event("Eastern 9am (VTIMEZONE)", "12-11 14:00", "12-11 15:00"),
    event("", "12-12 10:00", "12-12 10:30"),
    event("Design review", "12-12 11:00", "12-12 12:00", online=True),
    event("Offsite", "12-13 00:00", "12-14 00:00", all_day=True),
]


def week_in_new_york():
    """The same week for a user in New York (UTC-5 in December): all-day
    events run from local midnight to local midnight, so the holiday of the
    Sunday before reaches into the range; floating times are local too;
    zoned times do not move."""
    moved = {
        "Offsite": event("Offsite", "12-13 05:00", "12-14 05:00", all_day=True),
        "Floating lunch": event("Floating lunch", "12-11 17:00", "12-11 18:00"),
    }
    week = [moved.get(e["title"], e) for e in WEEK_UTC]
    week.insert(0, event("Holiday before", "12-06 05:00", "12-07 05:00", all_day=True))
    return sorted(week, key=lambda e: (e["start"], e["end"], e["title"]))


def run_alone(session, args, **env):
    return session.run_without_bus([BINARY, *args], **env)


class CommandLine(unittest.TestCase):
    """Command lines that never reach the calendar: no bus is started."""

    def setUp(self):
        self.session = EdsSession()
        self.addCleanup(self.session.close)

    def test_usage_errors_write_one_line_to_stderr_and_exit_2(self):
        for args in ([], [""], ["Status"], ["events"], ["events", "1"], ["events", "1", "2", "3"], ["--help"]):
            with self.subTest(args=args):
                result = run_alone(self.session, args)
                self.assertEqual((result.status, result.stdout, result.stderr), (2, b"", USAGE))

    def test_bad_ranges_are_answered_in_band(self):
        for args in (["2", "1"], [" 1", "2"], ["1", "2 "], ["nan", "1"], ["one", "2"], ["1,5", "2"]):
            with self.subTest(args=args):
                result = run_alone(self.session, ["events", *args])
                self.assertEqual((result.status, result.stderr), (0, b""))
                self.assertEqual(result.json_line(), {"error": "bad range"})

    def test_numbers_are_read_alike_in_every_process_locale(self):
        locale = {"LC_ALL": "de_DE.UTF-8", "LANG": "de_DE.UTF-8"}
        self.assertEqual(run_alone(self.session, ["events", "1,5", "2"], **locale).json_line(), {"error": "bad range"})
        self.assertEqual(run_alone(self.session, ["events", "1.5", "2e3"], **locale).json_line(), DENIED_EVENTS)


class WithoutCalendarService(unittest.TestCase):
    """Every way of having no calendar is "denied", quickly, and leaves no
    process behind (the session checks)."""

    def expect_denied(self, results):
        self.assertEqual([r.json_line() for r in results], [DENIED, DENIED, DENIED_EVENTS])
        for r in results:
            self.assertEqual((r.status, r.stderr), (0, b""))

    def test_no_session_bus_and_no_autolaunch(self):
        # With DISPLAY set, X11 autolaunch would run dbus-launch to start a
        # bus of its own; a stand-in on PATH records any such attempt.
        with EdsSession() as session:
            tools = os.path.join(session.root, "bin")
            attempt = os.path.join(session.root, "autolaunch-attempted")
            os.makedirs(tools)
            with open(os.path.join(tools, "dbus-launch"), "w") as f:
                f.write('#!/bin/sh\ntouch "%s"\nexit 1\n' % attempt)
            os.chmod(os.path.join(tools, "dbus-launch"), 0o755)
            path = tools + os.pathsep + os.environ["PATH"]
            self.expect_denied([run_alone(session, args, DISPLAY=":77", PATH=path)
                                for args in (["status"], ["request"], ["events", *WEEK])])
            self.assertFalse(os.path.exists(attempt))

    def test_bus_without_evolution_data_server(self):
        with EdsSession(eds_installed=False) as session:
            self.expect_denied(session.run([Command([BINARY, *args])
                                            for args in (["status"], ["request"], ["events", *WEEK])]))

    def test_calendar_registry_that_never_answers(self):
        with EdsSession(hanging_service=REGISTRY) as session:
            [result] = session.run([Command([BINARY, "status"])])
            self.assertEqual(result.json_line(), DENIED)

    def test_calendars_that_never_open_are_skipped(self):
        with EdsSession(hanging_service=CALENDAR_FACTORY) as session:
            session.write_personal_calendar(fixture("personal.ics"))
            [result] = session.run([Command([BINARY, "events", *WEEK])])
            self.assertEqual((result.status, result.stderr), (0, b""))
            self.assertEqual(result.json_line(), {"access": "granted", "events": []})


class RealCalendar(unittest.TestCase):
    """One private Evolution Data Server with the fixture calendars: Personal,
    Work, a calendar whose file is not iCalendar, a disabled calendar, and a
    mail identity with an alias. The first command starts the daemons."""

    @classmethod
    def setUpClass(cls):
        cls.session = EdsSession()
        session = cls.session
        session.write_personal_calendar(fixture("personal.ics"))
        session.add_calendar("work", "Work", fixture("work.ics"))
        session.add_calendar("broken", "Broken", "this is not an iCalendar file\n")
        session.add_calendar("disabled", "Disabled", fixture("work.ics").replace("Budget", "Hidden"), enabled=False)
        session.add_mail_identity("identity", "me@example.com", aliases="alias@example.org")
        utc, new_york = {"TZ": "UTC"}, {"TZ": "America/New_York"}
        cls.commands = {
            "status": Command([BINARY, "status"]),
            "request": Command([BINARY, "request"]),
            "status, bus from the runtime folder": Command([BINARY, "status"], unset=["DBUS_SESSION_BUS_ADDRESS"]),
            "week": Command([BINARY, "events", *WEEK], env=utc),
            "week in New York": Command([BINARY, "events", *WEEK], env=new_york),
            "after midnight UTC": Command([BINARY, "events", str(ms("12-14 00:00")), str(ms("12-14 04:00"))], env=utc),
            "after midnight UTC in New York": Command(
                [BINARY, "events", str(ms("12-14 00:00")), str(ms("12-14 04:00"))], env=new_york),
            "instant": Command([BINARY, "events", str(ms("12-09 09:15")), str(ms("12-09 09:15"))], env=utc),
            "a century": Command([BINARY, "events", str(ms("12-07 00:00")), "1e20"], env=utc),
        }
        cls.results = dict(zip(cls.commands, session.run(list(cls.commands.values()))))

    @classmethod
    def tearDownClass(cls):
        cls.session.close()

    def answer(self, name):
        result = self.results[name]
        self.assertEqual((result.status, result.stderr), (0, b""), name)
        return result.json_line()

    def test_access_is_granted_while_the_registry_answers(self):
        for name in ("status", "request", "status, bus from the runtime folder"):
            self.assertEqual(self.answer(name), {"access": "granted"}, name)

    def test_the_week_in_utc(self):
        self.assertEqual(self.answer("week"), {"access": "granted", "events": WEEK_UTC})

    def test_the_week_in_new_york(self):
        self.assertEqual(self.answer("week in New York"), {"access": "granted", "events": week_in_new_york()})

    def test_all_day_event_at_the_edge_of_the_range_follows_the_users_zone(self):
        self.assertEqual(self.answer("after midnight UTC"), {"access": "granted", "events": []})
        self.assertEqual(self.answer("after midnight UTC in New York"), {
            "access": "granted", "events": [event("Offsite", "12-13 05:00", "12-14 05:00", all_day=True)]})

    def test_a_range_of_no_length_lists_what_runs_at_that_instant(self):
        self.assertEqual(self.answer("instant"), {
            "access": "granted", "events": [event("Weekly standup", "12-09 09:00", "12-09 09:30")]})

    def test_a_huge_range_lists_its_first_four_years(self):
        events = self.answer("a century")["events"]
        four_years = (4 * 365 + 1) * 86400 * 1000
        self.assertEqual(events[:len(WEEK_UTC)], WEEK_UTC)
        self.assertLess(events[-1]["start"], ms("12-07 00:00") + four_years)
        # The unbounded series (four days a week) runs to the cut.
        self.assertGreater(events[-1]["start"], ms("12-07 00:00") + four_years - 7 * 86400 * 1000)


if __name__ == "__main__":
    BINARY = sys.argv.pop(1)
    unittest.main(verbosity=2)
