// The main sequence of vantro-calls: poll the microphone's users, report the
// list when it changed, pause, and again.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "calls/audio_clients.h"
#include "calls/desktop_entries.h"
#include "calls/mic_user.h"
#include "calls/pause.h"
#include "calls/process_files.h"

// The pause after each poll.
inline constexpr std::chrono::milliseconds kPollInterval = std::chrono::seconds(2);

class Monitor {
 public:
  // Receives each report line; vantro-calls writes them to standard output.
  using Output = std::function<void(std::string_view line)>;

  // Keeps references to `audio`, `files` and `entries`, which must outlive
  // it.
  Monitor(AudioClients& audio, ProcessFiles& files, DesktopEntries& entries, Output output);

  // One poll: takes micUsers() and emits it when nothing has been reported
  // yet or it differs from the list last emitted, which it then replaces.
  void poll();

  // Polls at once; then returns when `once`, and otherwise pauses for the
  // poll interval after each poll and polls again, forever (the process ends
  // from outside). Call from the main thread.
  void run(bool once, Pause& pause);

 private:
  void emit(const std::vector<MicUser>& users);

  AudioClients& audio_;
  ProcessFiles& files_;
  DesktopEntries& entries_;
  const Output output_;
  std::optional<std::vector<MicUser>> last_;  // the list last handed to emit
};
