"""Runs vantro-calendar as a host would: bad command lines, and every command
against a real Evolution Data Server on a private session bus, or with no
bus, no calendar service or a calendar service that never answers. Every
output line is parsed as JSON and compared whole. Where a test compares
listings, an answer that says a time limit left something out (a busy
machine) is asked for again."""
import calendar
import os
import socket
import sys
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from eds_session import CALENDAR_FACTORY, REGISTRY, Command, EdsSession, Signal  # noqa: E402

BINARY = None
FIXTURES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "calendar_fixtures")

USAGE = b"usage: vantro-calendar status | request | events <fromMs> <toMs>\n"
DENIED = {"access": "denied"}
DENIED_EVENTS = {"access": "denied", "events": []}


def left_out(*names, why="not read in time"):
    """The stderr lines of a listing that left these calendars out, sorted."""
    return sorted(b'vantro-calendar: calendar "%s" left out: %s' % (name.encode(), why.encode()) for name in names)


def stderr_lines(result):
    """A run's stderr as sorted lines: calendars come in the registry's order."""
    return sorted(result.stderr.splitlines())


def ms(when):
    """Milliseconds of "MM-DD HH:MM" in December 2026, UTC."""
    return calendar.timegm(time.strptime("2026-" + when, "%Y-%m-%d %H:%M")) * 1000


def at(when):
    """Milliseconds of "YYYY-MM-DD HH:MM", UTC."""
    return calendar.timegm(time.strptime(when, "%Y-%m-%d %H:%M")) * 1000


def occurrence(title, start, end, all_day=False, online=False):
    return {"title": title, "start": at(start), "end": at(end), "allDay": all_day, "online": online}


def events_command(start, end, zone="UTC"):
    return Command([BINARY, "events", str(at(start)), str(at(end))], env={"TZ": zone})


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

    def test_calendars_that_never_open_are_skipped_and_named(self):
        with EdsSession(hanging_service=CALENDAR_FACTORY) as session:
            session.write_personal_calendar(fixture("personal.ics"))
            [result] = session.run([Command([BINARY, "events", *WEEK])])
            # Evolution Data Server's built-in calendars besides Personal.
            self.assertEqual((result.status, stderr_lines(result)), (0, left_out("Birthdays & Anniversaries", "Personal")))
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
        cls.results = dict(zip(cls.commands, session.run_until_in_time(list(cls.commands.values()))[0]))

    @classmethod
    def tearDownClass(cls):
        cls.session.close()

    def answer(self, name):
        """The answer; every listing says that it left the broken calendar out."""
        result = self.results[name]
        listing = self.commands[name].argv[1] == "events"
        self.assertEqual((result.status, stderr_lines(result)),
                         (0, left_out("Broken", why="could not be read") if listing else []), name)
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


class StoredEventsExpandedHere(unittest.TestCase):
    """Recurring events as real calendars hold them, listed from a private
    Evolution Data Server: lengths across daylight-saving changes, moved
    occurrences, overrides of this and every later occurrence, Exchange's
    all-day exceptions, times before 1970 and after 2038, the user's zone
    however TZ names it, and attendees known by a URN."""

    @classmethod
    def setUpClass(cls):
        cls.session = EdsSession()
        cls.session.write_personal_calendar(fixture("faults.ics"))
        cls.session.add_mail_identity("identity", "me@example.com")
        cls.commands = {
            "across the March change": events_command("2026-03-07 00:00", "2026-03-11 00:00", "America/New_York"),
            "old time of the moved one": events_command("2026-01-12 00:00", "2026-01-13 00:00"),
            "new time of the moved one": events_command("2026-03-02 00:00", "2026-03-03 00:00"),
            "this and future": events_command("2026-01-06 00:00", "2026-01-09 00:00"),
            "Exchange roster in New York": events_command("2026-01-19 00:00", "2026-01-22 00:00", "America/New_York"),
            "Exchange roster in Kolkata": events_command("2026-01-19 00:00", "2026-01-22 00:00", "Asia/Kolkata"),
            "before 1970": events_command("1966-01-01 00:00", "1970-01-01 00:00"),
            "after 2038": events_command("2040-01-01 00:00", "2040-04-01 00:00"),
            "URN attendees": events_command("2026-02-04 00:00", "2026-02-05 00:00"),
        }
        for zone in (":/usr/share/zoneinfo/Asia/Kolkata", "/usr/share/zoneinfo/Asia/Kolkata", "IST-5:30"):
            cls.commands["TZ=" + zone] = events_command("2026-02-05 00:00", "2026-02-05 12:00", zone)
        cls.results = dict(zip(cls.commands, cls.session.run_until_in_time(list(cls.commands.values()))[0]))

    @classmethod
    def tearDownClass(cls):
        cls.session.close()

    def listed(self, name):
        result = self.results[name]
        self.assertEqual((result.status, result.stderr), (0, b""), name)
        answer = result.json_line()
        self.assertEqual(answer["access"], "granted")
        return answer["events"]

    def test_lengths_across_a_daylight_saving_change_are_exact(self):
        self.assertEqual(self.listed("across the March change"), [
            occurrence("Night shift", "2026-03-08 03:00", "2026-03-08 08:00"),
            occurrence("Night shift", "2026-03-09 02:00", "2026-03-09 07:00"),
            occurrence("Review", "2026-03-09 10:00", "2026-03-09 11:00"),
            occurrence("JFK-LHR", "2026-03-09 22:00", "2026-03-10 07:00"),
        ])

    def test_a_moved_occurrence_is_listed_at_its_new_time_only(self):
        self.assertEqual(self.listed("old time of the moved one"), [])
        self.assertEqual(self.listed("new time of the moved one"), [
            occurrence("Review", "2026-03-02 10:00", "2026-03-02 11:00"),
            occurrence("Review (moved to March)", "2026-03-02 15:00", "2026-03-02 16:00"),
        ])

    def test_an_override_of_this_and_future_occurrences_moves_them_all(self):
        self.assertEqual(self.listed("this and future"), [
            occurrence("Standup", "2026-01-06 09:00", "2026-01-06 09:30"),
            occurrence("Standup (new time)", "2026-01-07 10:00", "2026-01-07 10:15"),
            occurrence("Standup (new time)", "2026-01-08 10:00", "2026-01-08 10:15"),
        ])

    def test_exchange_all_day_exceptions_are_listed_once_in_every_zone(self):
        for name, midnight in (("Exchange roster in New York", "05:00"), ("Exchange roster in Kolkata", "18:30")):
            days = ["2026-01-19", "2026-01-20", "2026-01-21", "2026-01-22"]
            if midnight == "18:30":
                days = ["2026-01-18", "2026-01-19", "2026-01-20", "2026-01-21"]
            self.assertEqual([e for e in self.listed(name) if e["title"].startswith("Roster")], [
                occurrence(title, days[i] + " " + midnight, days[i + 1] + " " + midnight, all_day=True)
                for i, title in enumerate(["Roster", "Roster (changed)", "Roster"])], name)

    def test_times_before_1970_and_after_2038(self):
        self.assertEqual(self.listed("before 1970"), [
            occurrence("Anniversary", "%d-07-04 00:00" % year, "%d-07-05 00:00" % year, all_day=True)
            for year in range(1966, 1970)] + [occurrence("Landing", "1969-07-20 20:17", "1969-07-20 21:00")])
        self.assertEqual(self.listed("after 2038"), [
            occurrence("Month end", day + " 09:00", day + " 10:00")
            for day in ("2040-01-31", "2040-02-29", "2040-03-31")])

    def test_an_attendee_known_by_a_urn_is_the_user_by_its_email(self):
        self.assertEqual(self.listed("URN attendees"), [
            occurrence("Accepted under a URN", "2026-02-04 16:00", "2026-02-04 17:00", online=True)])

    def test_tz_as_a_path_or_a_posix_rule(self):
        for name in self.commands:
            if name.startswith("TZ="):
                self.assertEqual(self.listed(name), [
                    occurrence("Holiday", "2026-02-04 18:30", "2026-02-05 18:30", all_day=True)], name)


class DenseInvitation(unittest.TestCase):
    """An invitation that repeats every second since hours before the range
    costs only the occurrences it puts in the range; the meeting beside it
    is listed."""

    def test_the_meeting_beside_it_is_listed(self):
        with EdsSession() as session:
            session.add_calendar("invitations", "Invitations", fixture("invitation.ics"))
            [result], _ = session.run_until_in_time([events_command("2026-02-10 10:00", "2026-02-10 10:01")])
        self.assertEqual((result.status, result.stderr), (0, b""))
        events = result.json_line()["events"]
        self.assertIn(occurrence("Meeting beside it", "2026-02-10 10:00", "2026-02-10 10:30", online=False), events)
        self.assertEqual(sorted(e["start"] for e in events if e["title"] == "Ping"),
                         [at("2026-02-10 10:00") + 1000 * second for second in range(60)])


class HangingServer:
    """A TCP server on the loopback interface that accepts connections and
    never answers, as a web calendar's server that hangs."""

    def __init__(self):
        self.listener = socket.socket()
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(8)
        self.connections = []
        self.connected = threading.Event()
        threading.Thread(target=self._accept, daemon=True).start()

    def _accept(self):
        while True:
            try:
                self.connections.append(self.listener.accept()[0])
                self.connected.set()
            except OSError:
                return

    def port(self):
        return self.listener.getsockname()[1]

    def close(self):
        self.listener.close()
        for connection in self.connections:
            connection.close()


class SlowCalendars(unittest.TestCase):
    """A calendar that does not answer is skipped, and named on stderr, and
    the others are listed; a calendar service that freezes still gets an
    answer."""

    def test_a_web_calendar_whose_server_hangs_and_a_frozen_calendar_service(self):
        server = HangingServer()
        self.addCleanup(server.close)
        with EdsSession() as session:
            session.write_personal_calendar(fixture("personal.ics"))
            session.add_mail_identity("identity", "me@example.com", aliases="alias@example.org")
            session.add_web_calendar("web", "Subscribed", "127.0.0.1", server.port(), "/calendar.ics")
            week = Command([BINARY, "events", *WEEK], env={"TZ": "UTC"})
            hanging_web, frozen = session.run([week, Signal("evolution-calendar-factory", "STOP"), week])
        # A connection the calendar service made is taken by the accepting
        # thread in its own time; the limit is against a hang only.
        self.assertTrue(server.connected.wait(60), "the web calendar was never asked for")
        self.assertEqual((hanging_web.status, stderr_lines(hanging_web)), (0, left_out("Subscribed")))
        self.assertEqual(hanging_web.json_line(), {
            "access": "granted", "events": [e for e in WEEK_UTC if e["title"] not in ("Budget", "Alpha check")]})
        self.assertEqual((frozen.status, stderr_lines(frozen)),
                         (0, left_out("Birthdays & Anniversaries", "Personal", "Subscribed")))
        self.assertEqual(frozen.json_line(), {"access": "granted", "events": []})


if __name__ == "__main__":
    BINARY = sys.argv.pop(1)
    unittest.main(verbosity=2)
