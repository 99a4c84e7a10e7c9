#include "calls/identification.h"

#include <optional>
#include <string_view>

#include "calls/cgroup_app_ids.h"
#include "calls/interpreters.h"
#include "calls/wine_programs.h"

namespace {

// What the kernel adds to a process's program path once the file is gone,
// as after an upgrade that replaced it while the process ran.
constexpr std::string_view kDeleted = " (deleted)";

std::string_view asStarted(std::string_view path) {
  if (path.ends_with(kDeleted)) path.remove_suffix(kDeleted.size());
  return path;
}

std::string_view fileName(std::string_view path) { return path.substr(path.rfind('/') + 1); }

std::string_view trimmed(std::string_view text) {
  const std::size_t first = text.find_first_not_of(" \t\r");
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

// The application id of a .flatpak-info file: "name" in its [Application]
// group.
std::string flatpakAppId(std::string_view info) {
  bool inApplication = false;
  while (!info.empty()) {
    const std::size_t end = info.find('\n');
    const std::string_view line = trimmed(info.substr(0, end));
    info.remove_prefix(end == std::string_view::npos ? info.size() : end + 1);
    if (line.starts_with('[')) {
      inApplication = line == "[Application]";
    } else if (const std::size_t equals = line.find('='); inApplication && equals != std::string_view::npos &&
                                                          trimmed(line.substr(0, equals)) == "name") {
      return std::string(trimmed(line.substr(equals + 1)));
    }
  }
  return "";
}

std::string_view firstArgument(std::string_view commandLine) { return commandLine.substr(0, commandLine.find('\0')); }

class Identification {
 public:
  Identification(const AudioProcess& client, ProcessFiles& files, DesktopEntries& entries)
      : client_(client), files_(files), entries_(entries), pid_(client.socketPid > 0 ? client.socketPid : client.pid) {}

  Identity decide() {
    // A sandboxed client's own pid is its sandbox's: nothing is read under it.
    if (!client_.verifiedAppId.empty()) return application(client_.verifiedAppId);
    const bool ownProcess = readOwnProcess();
    if (ownProcess) {
      if (const std::string id = flatpakAppId(files_.flatpakInfo(pid_)); !id.empty()) return application(id);
      if (const auto entry = entryOfProgram()) return identity(entry->id, entry);
    }
    if (!client_.announcedId.empty()) return application(client_.announcedId);
    if (ownProcess) {
      for (const std::string& id : appIdsFromCgroup(files_.cgroup(pid_))) {
        if (const auto entry = entries_.withId(id)) return identity(entry->id, entry);
      }
    }
    return identity("", std::nullopt);
  }

 private:
  // Whether the process under pid_ is the client's, reading its program
  // on the way.
  bool readOwnProcess() {
    if (pid_ <= 0) return false;
    const bool verified = client_.socketPid > 0;
    const std::string link = files_.executable(pid_);
    executable_ = asStarted(link);
    if (verified || executable_.empty() || client_.binary.empty()) return true;
    return fileName(executable_) == fileName(asStarted(client_.binary));
  }

  std::optional<DesktopEntry> entryOfProgram() {
    if (executable_.empty()) return std::nullopt;
    if (isWineLoader(executable_)) {
      const std::string program = windowsProgramName(firstArgument(files_.commandLine(pid_)));
      if (program.empty()) return std::nullopt;
      return entries_.runningWindowsProgram(program);
    }
    if (isInterpreter(executable_)) return std::nullopt;
    return entries_.runningProgram(executable_);
  }

  // The application with id `id`, installed or not.
  Identity application(const std::string& id) { return identity(id, entries_.withId(id)); }

  Identity identity(const std::string& id, const std::optional<DesktopEntry>& entry) const {
    std::string name;
    if (entry && !entry->name.empty()) {
      name = entry->name;
    } else if (!client_.announcedName.empty()) {
      name = client_.announcedName;
    } else if (!id.empty()) {
      name = id;
    } else {
      name = "pid " + std::to_string(pid_);
    }
    return Identity{id, std::move(name), pid_};
  }

  const AudioProcess& client_;
  ProcessFiles& files_;
  DesktopEntries& entries_;
  const std::int32_t pid_;
  std::string executable_;  // the client's program as it started it; empty when unknown
};

}  // namespace

Identity identify(const AudioProcess& client, ProcessFiles& files, DesktopEntries& entries) {
  return Identification(client, files, entries).decide();
}
