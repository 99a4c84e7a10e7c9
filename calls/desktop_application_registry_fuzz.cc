// The desktop application registry on an arbitrary process: a made-up /proc
// entry whose cgroup file, Flatpak info file and executable come from the
// input, with an arbitrary announced id, against a few installed desktop
// entries. The input is NUL-separated: announced id, cgroup file, Flatpak
// info, executable ("m" and "z" name the installed programs, "s" a shell,
// "0" a process without an id, anything else is a path the link points to).
// A process is only ever named after an installed application, by that
// entry's id and name, and GLib never complains.
#include <glib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>

#include "calls/application_registry.h"
#include "common/fuzz_support.h"

namespace {

namespace fs = std::filesystem;
using fuzz::require;

constexpr std::int32_t kPid = 4242;

// Installed entries: id (file path under applications/, "-" for "/") and name.
const std::map<std::string, std::string> kInstalled = {
    {"org.example.Meet", "Meet"}, {"org.gnome.Maps", "Maps"}, {"zoom", "Zoom"}, {"kde-konsole", "Konsole"}};

struct Fixture {
  fs::path root;
  fs::path process;
  std::unique_ptr<ApplicationRegistry> registry;
};

Fixture* fixture = nullptr;

void write(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

void installEntry(const fs::path& applications, const std::string& file, const std::string& name,
                  const std::string& exec) {
  write(applications / file, "[Desktop Entry]\nType=Application\nName=" + name + "\nExec=" + exec + " %U\n");
}

void removeRoot() { fs::remove_all(fixture->root); }

// Writes `text` at `path`, or removes the file when the field is absent.
void place(const fs::path& path, const std::string* text) {
  fs::remove(path);
  if (text) write(path, *text);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  char pattern[] = "/tmp/vantro-registry-fuzz-XXXXXX";
  fixture = new Fixture{fs::path(::mkdtemp(pattern)), {}, nullptr};
  std::atexit(removeRoot);
  const fs::path data = fixture->root / "data", bin = fixture->root / "bin";
  installEntry(data / "applications", "org.example.Meet.desktop", "Meet", "meet-call");
  installEntry(data / "applications", "org.gnome.Maps.desktop", "Maps", "gnome-maps");
  installEntry(data / "applications", "zoom.desktop", "Zoom", (bin / "zoom").string());
  installEntry(data / "applications/kde", "konsole.desktop", "Konsole", "konsole");
  // GIO leaves out entries whose program it cannot find.
  for (const char* program : {"meet-call", "gnome-maps", "zoom", "konsole"}) {
    write(bin / program, "#!/bin/true\n");
    fs::permissions(bin / program, fs::perms::owner_all);
  }
  // GIO reads only these folders; nothing of the machine's own desktop.
  ::setenv("XDG_DATA_HOME", (fixture->root / "home").c_str(), 1);
  ::setenv("XDG_DATA_DIRS", data.c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (fixture->root / "config").c_str(), 1);
  ::setenv("XDG_CONFIG_DIRS", (fixture->root / "config").c_str(), 1);
  ::setenv("PATH", bin.c_str(), 1);
  ::setenv("GIO_USE_VFS", "local", 1);
  g_log_set_always_fatal(static_cast<GLogLevelFlags>(G_LOG_FATAL_MASK | G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING));
  fixture->process = fixture->root / "proc" / std::to_string(kPid);
  fs::create_directories(fixture->process / "root");
  fixture->registry = makeDesktopApplicationRegistry((fixture->root / "proc").string());
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto fields = fuzz::fields(data, size);
  const auto field = [&](std::size_t i) { return i < fields.size() ? &fields[i] : nullptr; };
  const std::string announcedId = field(0) ? *field(0) : "";
  place(fixture->process / "cgroup", field(1));
  place(fixture->process / "root/.flatpak-info", field(2));

  const std::string exe = field(3) ? *field(3) : "";
  const fs::path link = fixture->process / "exe";
  fs::remove(link);
  std::string target = exe;
  if (exe == "m") target = (fixture->root / "bin/meet-call").string();
  if (exe == "z") target = (fixture->root / "bin/zoom").string();
  if (exe == "s") target = "/bin/sh";
  if (!target.empty()) ::symlink(target.c_str(), link.c_str());
  const std::int32_t pid = exe == "0" ? 0 : kPid;

  const auto application = fixture->registry->applicationFor(pid, announcedId);
  if (application) {
    const auto installed = kInstalled.find(application->bundleIdentifier);
    require(installed != kInstalled.end(), "named after an application that is not installed: " +
                                               application->bundleIdentifier);
    require(application->localizedName == installed->second, "an application with another entry's name");
  }
  return 0;
}
