// A calendar source that tests script: a fixed status, fixed stored
// calendars and fixed lines for calendars it left out. It records the
// ranges and deadlines it was asked for.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "calendar/calendar_source.h"

class ScriptedCalendarSource final : public CalendarSource {
 public:
  AuthorizationStatus status = AuthorizationStatus::fullAccess;
  std::vector<StoredCalendar> calendars;
  std::vector<std::string> leftOut;

  std::vector<std::pair<QueryRange, std::chrono::steady_clock::time_point>> reads;

  AuthorizationStatus authorizationStatus() override { return status; }
  void requestFullAccess(std::function<void()> completion) override { completion(); }
  SourceReading read(const QueryRange& range, std::chrono::steady_clock::time_point deadline) override {
    reads.emplace_back(range, deadline);
    return {calendars, leftOut};
  }
};
