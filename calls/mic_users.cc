#include "calls/mic_users.h"

#include <algorithm>
#include <unordered_set>

#include "common/host_bundle.h"

namespace {

std::string displayName(const std::optional<RunningApplication>& application, const AudioProcess& process,
                        const std::string& id) {
  if (application && !application->localizedName.empty()) return application->localizedName;
  if (!process.announcedName.empty()) return process.announcedName;
  if (!id.empty()) return id;
  return "pid " + std::to_string(process.pid);
}

}  // namespace

std::vector<MicUser> micUsers(AudioClients& audio, ApplicationRegistry& registry) {
  std::unordered_set<MicUser, MicUserHash> users;
  for (const AudioProcess& process : audio.processes()) {
    if (process.runningInput != 1) continue;
    const std::optional<RunningApplication> application = registry.applicationFor(process.pid, process.announcedId);
    std::string id = process.bundleId;
    if (id.empty() && application) id = application->bundleIdentifier;
    if (id.starts_with(hostBundleIdentifier)) continue;
    std::string name = displayName(application, process, id);
    users.insert(MicUser{std::move(id), std::move(name), process.pid});
  }
  std::vector<MicUser> list(users.begin(), users.end());
  std::sort(list.begin(), list.end(), listOrder);
  return list;
}
