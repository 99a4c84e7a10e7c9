#include "calls/monitor.h"

#include "calls/mic_users.h"
#include "calls/report.h"

Monitor::Monitor(AudioClients& audio, ProcessFiles& files, DesktopEntries& entries, Output output)
    : audio_(audio), files_(files), entries_(entries), output_(std::move(output)) {}

void Monitor::poll() {
  std::vector<MicUser> users = micUsers(audio_, files_, entries_);
  if (last_ && *last_ == users) return;
  emit(users);
  // Replaced even if nothing reached the reader: a failed report is not
  // retried until the list changes again.
  last_ = std::move(users);
}

void Monitor::run(bool once, Pause& pause) {
  for (;;) {
    poll();
    if (once) return;
    pause.sleep(kPollInterval);
  }
}

void Monitor::emit(const std::vector<MicUser>& users) { output_(reportLine(users)); }
