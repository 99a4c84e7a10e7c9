// The application registry on GIO's desktop entries. GIO keeps its index of
// the entry folders current by itself (it watches them on its worker
// thread), so an application installed while the program runs is found.
#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <memory>
#include <sstream>

#include "calls/application_registry.h"
#include "calls/cgroup_app_ids.h"
#include "calls/interpreters.h"

namespace {

struct GObjectUnref {
  void operator()(gpointer object) const { g_object_unref(object); }
};
template <typename T>
using Ref = std::unique_ptr<T, GObjectUnref>;

struct GFree {
  void operator()(gpointer memory) const { g_free(memory); }
};
using OwnedText = std::unique_ptr<gchar, GFree>;

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The canonical path of `path` (links resolved), or empty when it does not
// exist.
std::string realPath(const std::string& path) {
  char resolved[PATH_MAX];
  return ::realpath(path.c_str(), resolved) ? resolved : "";
}

// An entry id ("org.example.App.desktop") for an application id, or empty
// for text that cannot be one (GIO takes a "/" in an id for a path).
std::string entryId(const std::string& appId) {
  if (appId.empty() || appId.find('/') != std::string::npos) return "";
  return appId + ".desktop";
}

RunningApplication describe(GAppInfo* entry) {
  std::string id = g_app_info_get_id(entry) ? g_app_info_get_id(entry) : "";
  if (id.ends_with(".desktop")) id.resize(id.size() - 8);
  const char* name = g_app_info_get_display_name(entry);
  return RunningApplication{std::move(id), name ? name : ""};
}

std::string fileName(const std::string& path) { return path.substr(path.rfind('/') + 1); }

// Which installed application runs which program: by the program's real path
// and, for launchers that are wrapper scripts or links to a binary elsewhere
// (/usr/bin/zoom starting /opt/zoom/zoom), by its file name. The first entry
// in GIO's order wins.
struct ExecIndex {
  std::map<std::string, std::string> byRealPath;  // entry ids
  std::map<std::string, std::string> byFileName;

  static ExecIndex ofInstalledApplications() {
    ExecIndex index;
    GList* entries = g_app_info_get_all();
    for (GList* item = entries; item; item = item->next) {
      auto* entry = static_cast<GAppInfo*>(item->data);
      const char* program = g_app_info_get_executable(entry);
      const char* id = g_app_info_get_id(entry);
      if (!program || !*program || !id) continue;
      const OwnedText path{g_find_program_in_path(program)};
      if (path) index.byRealPath.emplace(realPath(path.get()), id);
      index.byFileName.emplace(fileName(program), id);
    }
    g_list_free_full(entries, g_object_unref);
    return index;
  }

  // The entry id for a process running `executable` (a real path).
  std::string find(const std::string& executable) const {
    if (const auto hit = byRealPath.find(executable); hit != byRealPath.end()) return hit->second;
    if (const auto hit = byFileName.find(fileName(executable)); hit != byFileName.end()) return hit->second;
    return "";
  }
};

class DesktopApplicationRegistry final : public ApplicationRegistry {
 public:
  explicit DesktopApplicationRegistry(std::string procRoot)
      : procRoot_(std::move(procRoot)), monitor_(g_app_info_monitor_get()) {
    // GIO watches the entry folders on its worker thread and tells the
    // monitor's main context (the default one: this thread's) of changes.
    g_signal_connect(monitor_.get(), "changed", G_CALLBACK(onInstalledApplicationsChanged), this);
  }
  ~DesktopApplicationRegistry() override { g_signal_handlers_disconnect_by_data(monitor_.get(), this); }

  std::optional<RunningApplication> applicationFor(std::int32_t pid, const std::string& announcedId) override {
    // Without a process id there is no process to read, only its word.
    const bool known = pid > 0;
    for (const std::string& id : candidates(pid, known, announcedId)) {
      if (auto application = installed(entryId(id))) return application;
    }
    if (known) return byExecutable(pid);
    return std::nullopt;
  }

 private:
  static void onInstalledApplicationsChanged(GAppInfoMonitor*, gpointer self) {
    static_cast<DesktopApplicationRegistry*>(self)->execIndex_.reset();
  }

  // The installed entry `entryId`, read afresh (so in the current locale).
  static std::optional<RunningApplication> installed(const std::string& entryId) {
    if (entryId.empty()) return std::nullopt;
    const Ref<GDesktopAppInfo> entry{g_desktop_app_info_new(entryId.c_str())};
    if (!entry) return std::nullopt;
    return describe(G_APP_INFO(entry.get()));
  }

  std::string processPath(std::int32_t pid, const char* item) const {
    return procRoot_ + "/" + std::to_string(pid) + "/" + item;
  }

  // The application ids to try, in order, before the executable.
  std::vector<std::string> candidates(std::int32_t pid, bool known, const std::string& announcedId) const {
    std::vector<std::string> ids;
    if (known) {
      if (std::string id = flatpakId(pid); !id.empty()) ids.push_back(std::move(id));
      for (std::string& id : appIdsFromCgroup(readFile(processPath(pid, "cgroup")))) ids.push_back(std::move(id));
    }
    if (!announcedId.empty()) ids.push_back(announcedId);
    return ids;
  }

  // A Flatpak sandbox records its application in its root's .flatpak-info.
  std::string flatpakId(std::int32_t pid) const {
    const std::unique_ptr<GKeyFile, decltype(&g_key_file_unref)> info{g_key_file_new(), g_key_file_unref};
    if (!g_key_file_load_from_file(info.get(), processPath(pid, "root/.flatpak-info").c_str(), G_KEY_FILE_NONE,
                                   nullptr)) {
      return "";
    }
    const OwnedText name{g_key_file_get_string(info.get(), "Application", "name", nullptr)};
    return name ? name.get() : "";
  }

  // The entry whose Exec program the process runs. Reading every entry
  // takes milliseconds, so the index of programs is kept until GIO reports
  // that the installed applications changed.
  std::optional<RunningApplication> byExecutable(std::int32_t pid) {
    const std::string executable = realPath(processPath(pid, "exe"));
    if (executable.empty() || isInterpreter(executable)) return std::nullopt;
    while (g_main_context_iteration(nullptr, FALSE)) {
    }  // delivers GIO's change reports
    if (!execIndex_) execIndex_ = ExecIndex::ofInstalledApplications();
    const std::string entry = execIndex_->find(executable);
    if (entry.empty()) return std::nullopt;
    return installed(entry);
  }

  const std::string procRoot_;
  const Ref<GAppInfoMonitor> monitor_;
  std::optional<ExecIndex> execIndex_;  // none until needed, and after a change
};

}  // namespace

std::unique_ptr<ApplicationRegistry> makeDesktopApplicationRegistry(std::string procRoot) {
  return std::make_unique<DesktopApplicationRegistry>(std::move(procRoot));
}
