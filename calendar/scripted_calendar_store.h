// A calendar store that tests script: a fixed status, a fixed list of
// events, and a request whose completion the test decides on. It records
// what the program asked of it.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "calendar/calendar_store.h"

class ScriptedCalendarStore final : public CalendarStore {
 public:
  AuthorizationStatus status = AuthorizationStatus::fullAccess;
  std::vector<CalendarEvent> storedEvents;
  std::vector<std::string> leftOut;  // what omissions() reports
  // What requestFullAccess does with its completion; by default it calls it
  // at once, before returning.
  std::function<void(std::function<void()>)> onRequest = [](std::function<void()> completion) { completion(); };

  int statusQueries = 0;
  int requests = 0;
  std::vector<std::pair<double, double>> queriedRanges;  // seconds

  AuthorizationStatus authorizationStatus() override {
    ++statusQueries;
    return status;
  }
  void requestFullAccess(std::function<void()> completion) override {
    ++requests;
    onRequest(std::move(completion));
  }
  std::vector<CalendarEvent> events(double fromSeconds, double toSeconds) override {
    queriedRanges.emplace_back(fromSeconds, toSeconds);
    return storedEvents;
  }
  std::vector<std::string> omissions() const override { return leftOut; }
};
