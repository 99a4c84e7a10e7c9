// The calendar store on Evolution Data Server (libecal), reached over the
// session bus the program was given.
#pragma once

#include <chrono>
#include <memory>

#include "calendar/calendar_store.h"

// How long the store waits for the bus, the calendar registry or one
// calendar to answer before it counts them as absent (GLib's own default
// would be 25 seconds per call).
inline constexpr std::chrono::milliseconds kEdsAnswerLimit = std::chrono::seconds(5);

// Access: full access while the calendar registry answers on the session
// bus (see calendarRegistryAnswers), denied otherwise; never undetermined,
// since Evolution Data Server has no permission to ask for. The request
// therefore completes at once, before it returns, on the calling thread.
//
// Events: the occurrences of every enabled calendar, recurring series
// expanded (a moved occurrence replaces the one it moves, excluded dates are
// left out), that overlap the range; a calendar that cannot be opened is
// skipped. Ordered by start, then end, then title. Construction does not
// touch the bus. Main thread only.
std::unique_ptr<CalendarStore> makeEdsCalendarStore(std::chrono::milliseconds answerLimit = kEdsAnswerLimit);
