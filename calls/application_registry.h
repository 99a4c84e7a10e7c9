// The desktop's registry of applications, as vantro-calls asks it which
// application a process belongs to and what the user calls it. One real
// implementation on GIO's desktop entries (desktop_application_registry.cc);
// tests script their own.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

struct RunningApplication {
  std::string bundleIdentifier;  // empty when the application has none
  std::string localizedName;     // in the process locale; empty when it has none
};

class ApplicationRegistry {
 public:
  ApplicationRegistry() = default;
  ApplicationRegistry(const ApplicationRegistry&) = delete;
  ApplicationRegistry& operator=(const ApplicationRegistry&) = delete;
  virtual ~ApplicationRegistry() = default;

  // The application that process `pid` belongs to, or none for a process
  // that is not a registered application. `announcedId` is the identifier
  // the process announced for itself (empty when it gave none): a hint that
  // counts only when the registry knows such an application. Never fails;
  // asks afresh on every call. Call from one thread at a time (vantro-calls:
  // the main thread).
  virtual std::optional<RunningApplication> applicationFor(std::int32_t pid, const std::string& announcedId) = 0;
};

// The desktop entries that GIO finds (XDG_DATA_HOME, XDG_DATA_DIRS). A
// process is matched to an entry, in this order, by its Flatpak info file,
// by the systemd unit of its cgroup, by `announcedId`, and by its executable
// against the entries' Exec programs (same real path, else same file name;
// interpreters never match); the first candidate for which an entry exists
// wins. Processes are read under `procRoot`, the folder that holds one
// folder per process id. Uses GLib's default main context, on the calling
// thread, for GIO's reports that applications were installed or removed.
std::unique_ptr<ApplicationRegistry> makeDesktopApplicationRegistry(std::string procRoot = "/proc");
