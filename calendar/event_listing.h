// The `events` command: the events of a range, without cancelled ones and
// ones the user has declined, each marked as an online meeting or not.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "calendar/calendar_store.h"
#include "common/json_line.h"

// Link prefixes of online meetings (Google Meet, Microsoft Teams, FaceTime),
// in lower case because they are matched against lower-cased text.
inline constexpr std::array<std::string_view, 3> meetingHosts = {
    "meet.google.com/",
    "teams.microsoft.com/",
    "facetime.apple.com/",
};

// The answer object of `events fromMs toMs` (fromMs <= toMs): the access
// value with no events unless access is full; otherwise the events the store
// gives for the range, in its order, minus cancelled and declined ones.
json::Object listEvents(CalendarStore& store, double fromMs, double toMs);

// Whether `event` looks like an online meeting: it has attendees, or a link,
// or one of `meetingHosts` occurs in its lower-cased location and notes.
bool isOnline(const EventDetails& event);

// `seconds` since the epoch in whole milliseconds, truncated toward zero
// (1.9 ms gives 1, -1.9 ms gives -1); times beyond the 64-bit range saturate.
std::int64_t toMilliseconds(double seconds);
