/*
 * Keeps each client running input, minus the host's own, identified, deduplicated through a hash
 * set and sorted, so Monitor::poll can compare lists with ==.
 */
#include "calls/mic_users.h"

#include <algorithm>
#include <unordered_set>

#include "calls/identification.h"
#include "common/host_bundle.h"

std::vector<MicUser> micUsers(AudioClients& audio, ProcessFiles& files, DesktopEntries& entries) {
  std::unordered_set<MicUser, MicUserHash> users;
  for (const AudioProcess& process : audio.processes()) {
    if (process.runningInput != 1) continue;
    Identity identity = identify(process, files, entries);
    if (identity.id.starts_with(hostBundleIdentifier)) continue;
    users.insert(MicUser{std::move(identity.id), std::move(identity.name), identity.pid});
  }
  std::vector<MicUser> list(users.begin(), users.end());
  // The set's order is arbitrary; sorting makes it fixed.
  std::sort(list.begin(), list.end(), listOrder);
  return list;
}
