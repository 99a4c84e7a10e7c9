// The desktop's installed applications, as vantro-calls looks up the one a
// process belongs to and what the user calls it. One real implementation on
// GIO's desktop entries (gio_desktop_entries.cc); tests script their own.
#pragma once

#include <memory>
#include <optional>
#include <string>

// One installed application.
struct DesktopEntry {
  std::string id;    // the entry's file id without ".desktop"
  std::string name;  // its Name, in the process locale; empty when it has none
};

class DesktopEntries {
 public:
  DesktopEntries() = default;
  DesktopEntries(const DesktopEntries&) = delete;
  DesktopEntries& operator=(const DesktopEntries&) = delete;
  virtual ~DesktopEntries() = default;

  // Each returns the installed application that fits, or none. They never
  // fail, and see applications installed or removed while the program
  // runs. Call from one thread at a time (vantro-calls: the main thread).

  // The application with id `appId` ("org.example.App"); none for text
  // that cannot be an id.
  virtual std::optional<DesktopEntry> withId(const std::string& appId) = 0;
  // The application whose Exec line starts the program at `executable`
  // (a real path): the same file, else a program of the same file name (a
  // launcher that starts a binary elsewhere). Launchers that only set up
  // the environment ("env VAR=value program") are looked through.
  virtual std::optional<DesktopEntry> runningProgram(const std::string& executable) = 0;
  // The application that runs the Windows program `name` under Wine (its
  // file name in lower case, "zoom.exe"), by the entry's StartupWMClass or
  // the .exe its Exec line names.
  virtual std::optional<DesktopEntry> runningWindowsProgram(const std::string& name) = 0;
};

// The desktop entries that GIO finds (XDG_DATA_HOME, XDG_DATA_DIRS). Uses
// GLib's default main context, on the calling thread, for GIO's reports
// that applications were installed or removed.
std::unique_ptr<DesktopEntries> makeGioDesktopEntries();
