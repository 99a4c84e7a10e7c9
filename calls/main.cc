// vantro-calls: reports which applications use the microphone, as a JSON
// line on standard output at start and whenever that list changes, until
// standard input ends; with --once, one line and done.
#include <unistd.h>

#include <algorithm>
#include <string_view>

#include "calls/audio_clients.h"
#include "calls/desktop_entries.h"
#include "calls/input_watcher.h"
#include "calls/monitor.h"
#include "calls/process_files.h"
#include "calls/report.h"
#include "calls/standard_streams.h"

int main(int argc, char** argv) {
  settleStandardStreams();
  const bool once = std::find(argv + 1, argv + argc, std::string_view("--once")) != argv + argc;
  if (!once) {
    // Ends the process wherever the main thread is; _exit, because exit's
    // clean-up would race the main thread still using what it tears down.
    startInputWatcher(STDIN_FILENO, [] { _exit(0); });
  }
  WakeablePause pause;
  // A change to a recording stream cuts the pause short, so a call that
  // starts is reported at once rather than at the next scheduled poll.
  const auto audio = makePulseAudioClients([&pause] { pause.wake(); });
  const auto files = makeProcFiles();
  const auto entries = makeGioDesktopEntries();
  Monitor monitor(*audio, *files, *entries, writeToStandardOutput);
  monitor.run(once, pause);
  return 0;
}
