// A calendar source that tests script: a fixed status and fixed stored
// calendars. It records the ranges and deadlines it was asked for.
#pragma once

#include <utility>
#include <vector>

#include "calendar/calendar_source.h"

class ScriptedCalendarSource final : public CalendarSource {
 public:
  AuthorizationStatus status = AuthorizationStatus::fullAccess;
  std::vector<StoredCalendar> calendars;

  std::vector<std::pair<QueryRange, std::chrono::steady_clock::time_point>> reads;

  AuthorizationStatus authorizationStatus() override { return status; }
  void requestFullAccess(std::function<void()> completion) override { completion(); }
  std::vector<StoredCalendar> read(const QueryRange& range, std::chrono::steady_clock::time_point deadline) override {
    reads.emplace_back(range, deadline);
    return calendars;
  }
};
