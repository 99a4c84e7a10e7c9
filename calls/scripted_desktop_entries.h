// Scripted desktop entries for tests: the installed applications by id,
// and which of them run which program. One thread at a time, like the real
// one.
#pragma once

#include <map>

#include "calls/desktop_entries.h"

class ScriptedDesktopEntries final : public DesktopEntries {
 public:
  std::map<std::string, std::string> names;             // by application id
  std::map<std::string, std::string> programs;          // application id by executable
  std::map<std::string, std::string> windowsPrograms;   // application id by .exe name

  std::optional<DesktopEntry> withId(const std::string& appId) override {
    const auto found = names.find(appId);
    if (found == names.end()) return std::nullopt;
    return DesktopEntry{found->first, found->second};
  }
  std::optional<DesktopEntry> runningProgram(const std::string& executable) override {
    return byId(programs, executable);
  }
  std::optional<DesktopEntry> runningWindowsProgram(const std::string& name) override {
    return byId(windowsPrograms, name);
  }

 private:
  std::optional<DesktopEntry> byId(const std::map<std::string, std::string>& index, const std::string& key) {
    const auto found = index.find(key);
    return found == index.end() ? std::nullopt : withId(found->second);
  }
};
