// A scripted application registry for tests: the applications by process
// id, and every question asked. One thread at a time, like the real one.
#pragma once

#include <map>
#include <utility>
#include <vector>

#include "calls/application_registry.h"

class ScriptedApplicationRegistry final : public ApplicationRegistry {
 public:
  std::map<std::int32_t, RunningApplication> applications;
  std::vector<std::pair<std::int32_t, std::string>> asked;  // (pid, announcedId)

  std::optional<RunningApplication> applicationFor(std::int32_t pid, const std::string& announcedId) override {
    asked.emplace_back(pid, announcedId);
    const auto found = applications.find(pid);
    if (found == applications.end()) return std::nullopt;
    return found->second;
  }
};
