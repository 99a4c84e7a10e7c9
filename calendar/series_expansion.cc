#include "calendar/series_expansion.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <unordered_set>

#include "calendar/civil_time.h"

namespace {

constexpr std::int64_t kNever = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kAlways = std::numeric_limits<std::int64_t>::min();

// How a series reads its wall clock: a zoned series in its zone, a UTC
// series in UTC, floating times and dates in the user's zone.
struct WallClock {
  TimeKind kind;
  const TimeZone* zone;

  bool absolute() const { return kind == TimeKind::utc || kind == TimeKind::zoned; }
  std::int64_t instant(std::int64_t wall) const { return kind == TimeKind::utc ? wall : instantOf(wall, *zone); }
  std::int64_t wall(std::int64_t instant) const { return kind == TimeKind::utc ? instant : wallAt(instant, *zone); }
};

WallClock clockOf(const EventTime& start, const TimeZone& userZone) {
  switch (start.kind) {
    case TimeKind::utc: return {start.kind, &utcZone()};
    case TimeKind::zoned: return {start.kind, start.zone};
    default: return {start.kind, &userZone};
  }
}

// The end of an occurrence that starts at `startWall`.
std::int64_t endOf(std::int64_t startWall, const WallClock& clock, const EventLength& length) {
  const std::int64_t nominalEnd = clock.instant(startWall + length.nominalDays * kSecondsPerDay);
  return nominalEnd + length.exactSeconds;
}

// The longest an occurrence of this length can last, daylight-saving
// changes included.
std::int64_t longest(const EventLength& length) {
  return length.exactSeconds + length.nominalDays * kSecondsPerDay + (length.nominalDays > 0 ? 7200 : 0);
}

// By how much the zone's offset changes within a day of `instant`: the
// slack that a window of wall readings needs there.
std::int64_t offsetSlack(const WallClock& clock, std::int64_t instant) {
  if (clock.kind == TimeKind::date) return kSecondsPerDay;
  if (clock.kind == TimeKind::utc) return 0;
  return std::abs(clock.zone->utcOffsetAt(instant - kSecondsPerDay) -
                  clock.zone->utcOffsetAt(instant + kSecondsPerDay));
}

icaltimetype icalTime(std::int64_t wall, bool isDate) {
  const CivilTime civil = civilFromWallSeconds(wall);
  icaltimetype time = icaltime_null_time();
  time.year = civil.year;
  time.month = civil.month;
  time.day = civil.day;
  time.is_date = isDate ? 1 : 0;
  if (!isDate) {
    time.hour = civil.hour;
    time.minute = civil.minute;
    time.second = civil.second;
  }
  return time;
}

std::int64_t wallOf(const icaltimetype& time) {
  return wallSeconds({time.year, time.month, time.day, time.is_date ? 0 : time.hour, time.is_date ? 0 : time.minute,
                      time.is_date ? 0 : time.second});
}

// The recurrence identifiers of one series: what an occurrence, a
// RECURRENCE-ID or an EXDATE stands for, compared as instants in a zoned or
// UTC series, as wall readings in a floating or all-day one.
class Identifiers {
 public:
  explicit Identifiers(const WallClock& clock) : clock_(clock) {}

  std::int64_t ofOccurrence(std::int64_t wall) const { return clock_.absolute() ? clock_.instant(wall) : wall; }

  // A date given for a timed series names every occurrence of that day.
  static bool namesDay(const EventTime& time, const WallClock& clock) {
    return time.kind == TimeKind::date && clock.kind != TimeKind::date;
  }

  std::int64_t of(const EventTime& time) const {
    if (namesDay(time, clock_)) return ofOccurrence(startOfDay(time.wall));
    return ofOccurrence(wallInSeries(time));
  }

  // `time` on the series' wall clock. A date-time given for an all-day
  // series counts as the date nearest to it, so that midnight written in
  // another zone or in UTC (as Exchange writes its exceptions) still names
  // the day meant.
  std::int64_t wallInSeries(const EventTime& time) const {
    if (clock_.kind == TimeKind::date) {
      return time.kind == TimeKind::date ? time.wall : startOfDay(time.wall + kSecondsPerDay / 2);
    }
    if (!clock_.absolute() || time.kind == TimeKind::date) return time.wall;  // floating: the reading as written
    switch (time.kind) {
      case TimeKind::utc: return clock_.wall(time.wall);
      case TimeKind::zoned: return clock_.wall(instantOf(time.wall, *time.zone));
      default: return time.wall;  // a floating value in a zoned series: read in the series' zone
    }
  }

  std::int64_t wallOf(std::int64_t identifier) const {
    return clock_.absolute() ? clock_.wall(identifier) : identifier;
  }

 private:
  WallClock clock_;
};

// The wall readings one RRULE gives within [from, to], in order. Iterates
// with libical from the first reading at or after `from`, never from the
// series' start, unless the rule counts its occurrences.
class RuleReadings {
 public:
  RuleReadings(icalrecurrencetype rule, std::int64_t start, const WallClock& clock, std::int64_t from,
               std::int64_t to, ExpansionBudget& countingBudget)
      : to_(std::min(to, untilOf(rule, clock))) {
    rule.until = icaltime_null_time();  // compared here, in the series' own terms
    const bool isDate = clock.kind == TimeKind::date;
    if (to_ < from || civilFromWallSeconds(start).year > 2582) return;  // libical's last year
    if (walksFromStart(rule)) {
      iterator_ = icalrecur_iterator_new(rule, icalTime(start, isDate));
      while (advance() && *head_ < from) {
        if (countingBudget.spent()) {
          head_.reset();
          break;
        }
      }
      return;
    }
    iterator_ = icalrecur_iterator_new(rule, icalTime(startFor(rule, start, from), isDate));
    if (iterator_ != nullptr && from > start && !subDaily(rule)) {
      // From the start of that day, where libical aligns every rule part.
      icalrecur_iterator_set_start(iterator_, icalTime(std::max(start, startOfDay(from)), isDate));
    }
    while (advance() && *head_ < from) {
    }
  }
  ~RuleReadings() {
    if (iterator_ != nullptr) icalrecur_iterator_free(iterator_);
  }
  RuleReadings(const RuleReadings&) = delete;
  RuleReadings& operator=(const RuleReadings&) = delete;

  const std::optional<std::int64_t>& head() const { return head_; }

  bool advance() {
    head_.reset();
    if (iterator_ == nullptr) return false;
    const icaltimetype next = icalrecur_iterator_next(iterator_);
    if (icaltime_is_null_time(next)) return false;
    const std::int64_t wall = wallOf(next);
    if (wall > to_) return false;
    head_ = wall;
    return true;
  }

 private:
  static bool subDaily(const icalrecurrencetype& rule) {
    return rule.freq == ICAL_HOURLY_RECURRENCE || rule.freq == ICAL_MINUTELY_RECURRENCE ||
           rule.freq == ICAL_SECONDLY_RECURRENCE;
  }
  // Rules that libical can only walk from the series' start: COUNT counts
  // from there, and a rule shorter than a day that keeps to hours, minutes
  // or seconds misses occurrences when it starts anywhere else.
  static bool walksFromStart(const icalrecurrencetype& rule) {
    const bool keepsTimeOfDay = rule.by_hour[0] != ICAL_RECURRENCE_ARRAY_MAX ||
                                rule.by_minute[0] != ICAL_RECURRENCE_ARRAY_MAX ||
                                rule.by_second[0] != ICAL_RECURRENCE_ARRAY_MAX;
    return rule.count > 0 || (subDaily(rule) && keepsTimeOfDay);
  }

  // libical 3.0's set_start aligns hourly, minutely and secondly rules with
  // an INTERVAL by the hour of the day (or minute of the hour) alone, which
  // misses occurrences; for them the iteration starts at the last reading
  // on the rule's grid before `from` instead, which is one of its
  // occurrences whenever it matches the rule's other parts.
  static std::int64_t startFor(const icalrecurrencetype& rule, std::int64_t start, std::int64_t from) {
    if (!subDaily(rule) || from <= start) return start;
    const std::int64_t unit = rule.freq == ICAL_HOURLY_RECURRENCE ? 3600 : rule.freq == ICAL_MINUTELY_RECURRENCE ? 60 : 1;
    const std::int64_t step = unit * rule.interval;
    return start + (from - start) / step * step;
  }

  // The last wall reading UNTIL lets through (it is inclusive).
  static std::int64_t untilOf(const icalrecurrencetype& rule, const WallClock& clock) {
    const icaltimetype& until = rule.until;
    if (icaltime_is_null_time(until)) return kNever;
    const std::int64_t written = wallOf(until);
    if (until.is_date) return clock.kind == TimeKind::date ? written : written + kSecondsPerDay - 1;
    if (clock.kind == TimeKind::date) return startOfDay(written);
    if (icaltime_is_utc(until) && clock.absolute()) return clock.wall(written);
    return written;  // floating: the reading as written
  }

  std::int64_t to_;
  icalrecur_iterator* iterator_ = nullptr;
  std::optional<std::int64_t> head_;
};

// One explicit occurrence: DTSTART or an RDATE, with an RDATE PERIOD's end.
struct Reading {
  std::int64_t wall;
  std::optional<std::int64_t> end;  // instant
};

// What a series shares between its segments.
struct SeriesFrame {
  const StoredEvent* master;
  WallClock clock;
  Identifiers identifiers;
  std::vector<Reading> readings;  // DTSTART and the RDATEs, by wall reading
  std::unordered_set<std::int64_t> skipped;      // overridden or excluded identifiers
  std::unordered_set<std::int64_t> skippedDays;  // excluded days (timed series, date values)
  std::int64_t longestReading = 0;               // of the RDATE PERIODs
};

// Part of a series: the occurrences from one RANGE=THISANDFUTURE override
// (or from the start) up to the next, moved and described by it.
struct Segment {
  std::int64_t fromIdentifier = kAlways;  // inclusive
  std::int64_t toIdentifier = kNever;     // exclusive
  std::int64_t shift = 0;                 // wall seconds
  EventLength length;
  std::shared_ptr<const EventDetails> details;
};

class SegmentSource final : public OccurrenceSource {
 public:
  SegmentSource(const SeriesFrame& frame, Segment segment, const QueryRange& range, ExpansionBudget& countingBudget)
      : frame_(frame), segment_(std::move(segment)), range_(range) {
    const WallClock& clock = frame_.clock;
    const auto from = static_cast<std::int64_t>(std::floor(range.from));
    const auto to = static_cast<std::int64_t>(std::ceil(range.to));
    const std::int64_t reach = std::max(longest(segment_.length), frame_.longestReading);
    std::int64_t fromWall = clock.wall(from - reach) - segment_.shift - offsetSlack(clock, from - reach);
    std::int64_t toWall = clock.wall(to) - segment_.shift + offsetSlack(clock, to);
    if (segment_.fromIdentifier != kAlways) {
      fromWall = std::max(fromWall, frame_.identifiers.wallOf(segment_.fromIdentifier));
    }
    if (segment_.toIdentifier != kNever) toWall = std::min(toWall, frame_.identifiers.wallOf(segment_.toIdentifier));
    toWall_ = toWall;
    const std::int64_t start = frame_.master->start.wall;
    for (const icalrecurrencetype& rule : frame_.master->rules) {
      rules_.push_back(std::make_unique<RuleReadings>(rule, start, clock, fromWall, toWall, countingBudget));
    }
    reading_ = std::lower_bound(frame_.readings.begin(), frame_.readings.end(), fromWall,
                                [](const Reading& r, std::int64_t wall) { return r.wall < wall; });
  }

  bool next(CalendarEvent& occurrence) override {
    for (;;) {
      std::optional<Reading> reading = take();
      if (!reading) return false;
      if (last_ && reading->wall == *last_) continue;  // the recurrence set has no duplicates
      last_ = reading->wall;
      const std::int64_t identifier = frame_.identifiers.ofOccurrence(reading->wall);
      if (identifier < segment_.fromIdentifier || identifier >= segment_.toIdentifier) continue;
      if (frame_.skipped.count(identifier) > 0) continue;
      if (frame_.skippedDays.count(startOfDay(reading->wall)) > 0) continue;
      const std::int64_t startWall = reading->wall + segment_.shift;
      const std::int64_t start = frame_.clock.instant(startWall);
      const std::int64_t end = reading->end ? *reading->end : endOf(startWall, frame_.clock, segment_.length);
      if (!overlaps(static_cast<double>(start), static_cast<double>(end), range_)) continue;
      occurrence = {static_cast<double>(start), static_cast<double>(std::max(start, end)),
                    frame_.clock.kind == TimeKind::date, segment_.details};
      return true;
    }
  }

 private:
  // The earliest reading left, from the rules and the explicit readings.
  std::optional<Reading> take() {
    RuleReadings* earliestRule = nullptr;
    for (const auto& rule : rules_) {
      if (rule->head() && (earliestRule == nullptr || *rule->head() < *earliestRule->head())) {
        earliestRule = rule.get();
      }
    }
    const bool explicitLeft = reading_ != frame_.readings.end() && reading_->wall <= toWall_;
    if (explicitLeft && (earliestRule == nullptr || reading_->wall <= *earliestRule->head())) {
      return *reading_++;
    }
    if (earliestRule == nullptr) return std::nullopt;
    const Reading reading{*earliestRule->head(), std::nullopt};
    earliestRule->advance();
    return reading;
  }

  const SeriesFrame& frame_;
  Segment segment_;
  QueryRange range_;
  std::int64_t toWall_;
  std::vector<std::unique_ptr<RuleReadings>> rules_;
  std::vector<Reading>::const_iterator reading_;
  std::optional<std::int64_t> last_;
};

// The sources of one series keep its frame alive.
class SeriesSource final : public OccurrenceSource {
 public:
  explicit SeriesSource(std::shared_ptr<const SeriesFrame> frame) : frame_(std::move(frame)) {}
  void add(std::unique_ptr<OccurrenceSource> segment) { segments_.push_back(std::move(segment)); }
  bool empty() const { return segments_.empty(); }

  // Segments cover disjoint, ordered stretches of the series, so their
  // occurrences come one segment after the other, in order.
  bool next(CalendarEvent& occurrence) override {
    while (current_ < segments_.size()) {
      if (segments_[current_]->next(occurrence)) return true;
      ++current_;
    }
    return false;
  }

 private:
  std::shared_ptr<const SeriesFrame> frame_;
  std::vector<std::unique_ptr<OccurrenceSource>> segments_;
  std::size_t current_ = 0;
};

std::shared_ptr<SeriesFrame> frameOf(const Series& series, const TimeZone& userZone) {
  const StoredEvent& master = *series.master;
  const WallClock clock = clockOf(master.start, userZone);
  auto frame = std::make_shared<SeriesFrame>(SeriesFrame{&master, clock, Identifiers(clock), {}, {}, {}, 0});
  frame->readings.push_back({master.start.wall, std::nullopt});
  for (const RecurrenceDate& date : master.dates) {
    Reading reading{frame->identifiers.wallInSeries(date.start), std::nullopt};
    if (date.end) {
      reading.end = instantOf(*date.end, userZone);
    } else if (date.length) {
      reading.end = endOf(reading.wall, clock, *date.length);
    }
    if (reading.end) frame->longestReading = std::max(frame->longestReading, *reading.end - clock.instant(reading.wall));
    frame->readings.push_back(reading);
  }
  std::stable_sort(frame->readings.begin(), frame->readings.end(),
                   [](const Reading& a, const Reading& b) { return a.wall < b.wall; });
  const auto skip = [&](const EventTime& time) {
    if (Identifiers::namesDay(time, clock)) {
      frame->skippedDays.insert(startOfDay(time.wall));
    } else {
      frame->skipped.insert(frame->identifiers.of(time));
    }
  };
  for (const EventTime& excluded : master.excluded) skip(excluded);
  for (const StoredEvent* override : series.overrides) skip(*override->recurrenceId);
  return frame;
}

// The segments of a series: from its start, then from each
// RANGE=THISANDFUTURE override on.
std::vector<Segment> segmentsOf(const Series& series, const SeriesFrame& frame) {
  std::vector<Segment> segments{{kAlways, kNever, 0, series.master->length, series.master->details}};
  std::vector<const StoredEvent*> future;
  for (const StoredEvent* override : series.overrides) {
    if (override->thisAndFuture) future.push_back(override);
  }
  std::sort(future.begin(), future.end(), [&](const StoredEvent* a, const StoredEvent* b) {
    return frame.identifiers.of(*a->recurrenceId) < frame.identifiers.of(*b->recurrenceId);
  });
  for (const StoredEvent* override : future) {
    const std::int64_t identifier = frame.identifiers.of(*override->recurrenceId);
    segments.back().toIdentifier = identifier;
    Segment segment{identifier, kNever, 0, override->length, override->details};
    // Later occurrences move as this one moved, unless it turned an all-day
    // series into a timed one or back.
    const bool sameKind = (override->start.kind == TimeKind::date) == (frame.clock.kind == TimeKind::date);
    if (sameKind) {
      segment.shift = frame.identifiers.wallInSeries(override->start) - frame.identifiers.wallOf(identifier);
    }
    segments.push_back(segment);
  }
  return segments;
}

}  // namespace

std::unique_ptr<OccurrenceSource> seriesOccurrences(const Series& series, const QueryRange& range,
                                                    const TimeZone& userZone, ExpansionBudget& countingBudget) {
  const std::shared_ptr<const SeriesFrame> frame = frameOf(series, userZone);
  auto source = std::make_unique<SeriesSource>(frame);
  for (Segment& segment : segmentsOf(series, *frame)) {
    if (segment.details->status == EventStatus::cancelled) continue;
    source->add(std::make_unique<SegmentSource>(*frame, std::move(segment), range, countingBudget));
  }
  if (source->empty()) return nullptr;
  return source;
}

std::optional<CalendarEvent> singleOccurrence(const StoredEvent& event, const QueryRange& range,
                                              const TimeZone& userZone) {
  if (event.details->status == EventStatus::cancelled) return std::nullopt;
  const WallClock clock = clockOf(event.start, userZone);
  const std::int64_t start = clock.instant(event.start.wall);
  const std::int64_t end = endOf(event.start.wall, clock, event.length);
  if (!overlaps(static_cast<double>(start), static_cast<double>(end), range)) return std::nullopt;
  return CalendarEvent{static_cast<double>(start), static_cast<double>(end), event.start.kind == TimeKind::date,
                       event.details};
}
