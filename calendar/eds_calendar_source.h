// The stored events of the user's calendars in Evolution Data Server
// (libecal), reached over the session bus the program was given.
#pragma once

#include <chrono>

#include "calendar/calendar_source.h"

// How long the bus, the calendar registry or one calendar may take to answer
// before they count as absent (GLib's own default would be 25 seconds per
// call, Evolution Data Server's 180 seconds per query).
inline constexpr std::chrono::milliseconds kEdsAnswerLimit = std::chrono::seconds(5);

// Access: full access while the calendar registry answers on the session
// bus (see calendarRegistryAnswers), denied otherwise; never undetermined,
// since Evolution Data Server has no permission to ask for. The request
// therefore completes at once, before it returns, on the calling thread.
//
// Reading: every enabled calendar, opened all at once, each open bounded by
// its own limit (at most `answerLimit`); each calendar's queries and time
// zone lookups start as soon as it is open, each bounded by the read's
// deadline. Evolution Data Server is asked for the stored components only,
// never for its own expansion of recurring events: single events through
// its index of event times, and every recurring series and override. A
// calendar left out is named by its display name: "not read in time" when
// a call of its own reached its limit, "could not be read" when one failed.
// Construction does not touch the bus. Main thread only.
class EdsCalendarSource final : public CalendarSource {
 public:
  explicit EdsCalendarSource(std::chrono::milliseconds answerLimit = kEdsAnswerLimit);

  AuthorizationStatus authorizationStatus() override;
  void requestFullAccess(std::function<void()> completion) override;
  SourceReading read(const QueryRange& range, std::chrono::steady_clock::time_point deadline) override;

 private:
  std::chrono::milliseconds answerLimit_;
};
