// vantro-calls' identification of a recording client from arbitrary
// evidence: what the client announces and a made-up /proc entry (program
// link, cgroup file, Flatpak info, command line) read by the real /proc
// reader, against a few installed desktop entries (plain, behind env, under
// a KDE prefix, a snap, a Wine program) found by GIO. The input is
// NUL-separated: announced id, announced name, binary, verified id, pids
// ("s" the audio system saw the process, "0" none, else the client's
// word), program link, cgroup file, Flatpak info, command line (with \x01
// for its NULs).
// The client is named only after an installed application, by that
// entry's name, or by evidence it gave (a verified, announced or Flatpak
// id); the name of an application that is not installed is the client's or
// the id; the pid is the audio system's when it has one; the reader never
// blocks; GLib never complains.
#include <glib.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>

#include "calls/identification.h"
#include "common/fuzz_support.h"

namespace {

namespace fs = std::filesystem;
using fuzz::require;

constexpr std::int32_t kPid = 4242;

// Installed entries: id (file path under applications/, "-" for "/") and name.
const std::map<std::string, std::string> kInstalled = {
    {"org.example.Meet", "Meet"}, {"org.gnome.Maps", "Maps"},          {"zoom", "Zoom"},
    {"kde-konsole", "Konsole"},   {"firefox_firefox", "Firefox"}, {"wine-teams", "Teams"}};

struct Fixture {
  fs::path root;
  fs::path process;
  std::unique_ptr<ProcessFiles> files;
  std::unique_ptr<DesktopEntries> entries;
};

Fixture* fixture = nullptr;

void write(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

void installEntry(const fs::path& file, const std::string& name, const std::string& exec,
                  const std::string& extra = "") {
  write(file, "[Desktop Entry]\nType=Application\nName=" + name + "\nExec=" + exec + "\n" + extra);
}

// Writes `text` at `path`, or removes the file when the field is absent.
void place(const fs::path& path, const std::string* text) {
  fs::remove(path);
  if (text) write(path, *text);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  char pattern[] = "/tmp/vantro-identification-fuzz-XXXXXX";
  fixture = new Fixture{fs::path(::mkdtemp(pattern)), {}, nullptr, nullptr};
  std::atexit([] { fs::remove_all(fixture->root); });
  const fs::path apps = fixture->root / "data/applications", bin = fixture->root / "bin";
  installEntry(apps / "org.example.Meet.desktop", "Meet", "meet-call %U");
  installEntry(apps / "org.gnome.Maps.desktop", "Maps", "gnome-maps");
  installEntry(apps / "zoom.desktop", "Zoom", "env BAMF_DESKTOP_FILE_HINT=zoom " + (bin / "zoom").string() + " %U");
  installEntry(apps / "kde/konsole.desktop", "Konsole", "konsole");
  installEntry(apps / "firefox_firefox.desktop", "Firefox", "firefox %u");
  installEntry(apps / "wine-teams.desktop", "Teams", "env WINEPREFIX=/w wine \"C:\\\\Teams\\\\Teams.exe\"",
               "StartupWMClass=teams.exe\n");
  // GIO leaves out entries whose program it cannot find.
  for (const char* program : {"meet-call", "gnome-maps", "zoom", "konsole", "firefox", "env", "wine"}) {
    write(bin / program, "#!/bin/true\n");
    fs::permissions(bin / program, fs::perms::owner_all);
  }
  // GIO reads only these folders; nothing of the machine's own desktop.
  ::setenv("XDG_DATA_HOME", (fixture->root / "home").c_str(), 1);
  ::setenv("XDG_DATA_DIRS", (fixture->root / "data").c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (fixture->root / "config").c_str(), 1);
  ::setenv("XDG_CONFIG_DIRS", (fixture->root / "config").c_str(), 1);
  ::setenv("PATH", bin.c_str(), 1);
  ::setenv("GIO_USE_VFS", "local", 1);
  g_log_set_always_fatal(static_cast<GLogLevelFlags>(G_LOG_FATAL_MASK | G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING));
  fixture->process = fixture->root / "proc" / std::to_string(kPid);
  fs::create_directories(fixture->process / "root");
  fixture->files = makeProcFiles((fixture->root / "proc").string());
  fixture->entries = makeGioDesktopEntries();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto fields = fuzz::fields(data, size);
  const auto field = [&](std::size_t i) { return i < fields.size() ? &fields[i] : nullptr; };
  const auto text = [&](std::size_t i) { return i < fields.size() ? fields[i] : std::string(); };

  AudioProcess client;
  client.runningInput = 1;
  client.announcedId = text(0);
  client.announcedName = text(1);
  client.binary = text(2);
  client.verifiedAppId = text(3);
  const std::string pids = text(4);
  client.pid = pids == "0" ? 0 : pids == "s" ? 77 : kPid;
  client.socketPid = pids == "s" ? kPid : 0;

  const fs::path link = fixture->process / "exe";
  fs::remove(link);
  std::error_code tooLong;  // a link longer than the system takes is no link
  if (!text(5).empty()) fs::create_symlink(text(5), link, tooLong);
  place(fixture->process / "cgroup", field(6));
  place(fixture->process / "root/.flatpak-info", field(7));
  std::string commandLine = text(8);
  std::replace(commandLine.begin(), commandLine.end(), '\x01', '\0');
  place(fixture->process / "cmdline", field(8) ? &commandLine : nullptr);

  const Identity identity = identify(client, *fixture->files, *fixture->entries);
  require(identity.pid == (client.socketPid > 0 ? client.socketPid : client.pid), "not the audio system's pid");
  if (const auto installed = kInstalled.find(identity.id); installed != kInstalled.end()) {
    require(identity.name == installed->second, "an installed application under another name: " + identity.name);
    return 0;
  }
  const std::string flatpakInfo = text(7);
  require(identity.id.empty() || identity.id == client.verifiedAppId || identity.id == client.announcedId ||
              flatpakInfo.find(identity.id) != std::string::npos,
          "an id from no evidence: " + identity.id);
  require(identity.name == client.announcedName || identity.name == identity.id ||
              (client.announcedName.empty() && identity.id.empty() &&
               identity.name == "pid " + std::to_string(identity.pid)),
          "a name from no evidence: " + identity.name);
  return 0;
}
