// The desktop's applications on GIO's desktop entries. GIO keeps its index
// of the entry folders current by itself (it watches them on its worker
// thread), so an application installed while the program runs is found.
#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>
#include <limits.h>
#include <stdlib.h>

#include <map>
#include <memory>
#include <vector>

#include "calls/desktop_entries.h"
#include "calls/exec_line.h"
#include "calls/wine_programs.h"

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

// The canonical path of `path` (links resolved), or empty when it does not
// exist.
std::string realPath(const std::string& path) {
  char resolved[PATH_MAX];
  return ::realpath(path.c_str(), resolved) ? resolved : "";
}

std::string fileName(const std::string& path) { return path.substr(path.rfind('/') + 1); }

// An entry id ("org.example.App.desktop") for an application id, or empty
// for text that cannot be one (GIO takes a "/" in an id for a path).
std::string entryId(const std::string& appId) {
  if (appId.empty() || appId.find('/') != std::string::npos) return "";
  return appId + ".desktop";
}

// The entry's Name, not GNOME's longer X-GNOME-FullName that
// g_app_info_get_display_name() prefers.
DesktopEntry describe(GAppInfo* entry) {
  std::string id = g_app_info_get_id(entry) ? g_app_info_get_id(entry) : "";
  if (id.ends_with(".desktop")) id.resize(id.size() - 8);
  const char* name = g_app_info_get_name(entry);
  return DesktopEntry{std::move(id), name ? name : ""};
}

// What the entry's Exec line starts, and for Wine's entries the .exe its
// StartupWMClass names.
ExecProgram programOf(GDesktopAppInfo* entry) {
  const OwnedText exec{g_desktop_app_info_get_string(entry, G_KEY_FILE_DESKTOP_KEY_EXEC)};
  gchar** words = nullptr;
  if (!exec || !g_shell_parse_argv(exec.get(), nullptr, &words, nullptr)) return {};
  ExecProgram program = programOfExec(std::vector<std::string>(words, words + g_strv_length(words)));
  g_strfreev(words);
  const char* windowClass = g_desktop_app_info_get_startup_wm_class(entry);
  if (isWineLoader(program.program) && windowClass && !windowsProgramName(windowClass).empty()) {
    program.windowsProgram = windowsProgramName(windowClass);
  }
  return program;
}

// Which installed application runs which program: by the program's real path
// and, for launchers that are wrapper scripts or links to a binary elsewhere
// (/usr/bin/zoom starting /opt/zoom/zoom), by its file name; Windows
// programs by their .exe. The first entry in GIO's order wins.
struct ExecIndex {
  std::map<std::string, std::string> byRealPath;  // entry ids
  std::map<std::string, std::string> byFileName;
  std::map<std::string, std::string> byWindowsProgram;

  static ExecIndex ofInstalledApplications() {
    ExecIndex index;
    GList* entries = g_app_info_get_all();
    for (GList* item = entries; item; item = item->next) {
      auto* entry = static_cast<GAppInfo*>(item->data);
      const char* id = g_app_info_get_id(entry);
      if (!id || !G_IS_DESKTOP_APP_INFO(entry)) continue;
      const ExecProgram exec = programOf(G_DESKTOP_APP_INFO(entry));
      if (!exec.windowsProgram.empty()) index.byWindowsProgram.emplace(exec.windowsProgram, id);
      if (exec.program.empty() || isWineLoader(exec.program)) continue;
      const OwnedText path{g_find_program_in_path(exec.program.c_str())};
      if (path) index.byRealPath.emplace(realPath(path.get()), id);
      index.byFileName.emplace(fileName(exec.program), id);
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

class GioDesktopEntries final : public DesktopEntries {
 public:
  GioDesktopEntries() : monitor_(g_app_info_monitor_get()) {
    // GIO watches the entry folders on its worker thread and tells the
    // monitor's main context (the default one: this thread's) of changes.
    g_signal_connect(monitor_.get(), "changed", G_CALLBACK(onInstalledApplicationsChanged), this);
  }
  ~GioDesktopEntries() override { g_signal_handlers_disconnect_by_data(monitor_.get(), this); }

  std::optional<DesktopEntry> withId(const std::string& appId) override { return installed(entryId(appId)); }

  std::optional<DesktopEntry> runningProgram(const std::string& executable) override {
    return installed(execIndex().find(executable));
  }

  std::optional<DesktopEntry> runningWindowsProgram(const std::string& name) override {
    const auto& index = execIndex().byWindowsProgram;
    const auto hit = index.find(name);
    return hit == index.end() ? std::nullopt : installed(hit->second);
  }

 private:
  static void onInstalledApplicationsChanged(GAppInfoMonitor*, gpointer self) {
    static_cast<GioDesktopEntries*>(self)->execIndex_.reset();
  }

  // The installed entry `entryId`, read afresh (so in the current locale).
  static std::optional<DesktopEntry> installed(const std::string& entryId) {
    if (entryId.empty()) return std::nullopt;
    const Ref<GDesktopAppInfo> entry{g_desktop_app_info_new(entryId.c_str())};
    if (!entry) return std::nullopt;
    return describe(G_APP_INFO(entry.get()));
  }

  // Reading every entry takes milliseconds, so the index of programs is
  // kept until GIO reports that the installed applications changed.
  const ExecIndex& execIndex() {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }  // delivers GIO's change reports
    if (!execIndex_) execIndex_ = ExecIndex::ofInstalledApplications();
    return *execIndex_;
  }

  const Ref<GAppInfoMonitor> monitor_;
  std::optional<ExecIndex> execIndex_;  // none until needed, and after a change
};

}  // namespace

std::unique_ptr<DesktopEntries> makeGioDesktopEntries() { return std::make_unique<GioDesktopEntries>(); }
