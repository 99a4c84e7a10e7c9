// The session's rules for each side, run in a child process (the session
// ends by exiting) with scripted live sources and real replay files.
#include "capture/session.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "capture/pipeline/platform_error.h"
#include "common/json_line.h"
#include "common/scratch_folder.h"

namespace {

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Scripted devices: each step is written to a log so the parent can see
// what the session asked of them and in which order.
class ScriptedLive final : public LiveSources {
 public:
  bool micAllowed = true, micStarts = true, systemStarts = true;
  int logFd = -1;

  bool authorizeMicrophone() override {
    log("authorize");
    return micAllowed;
  }
  std::unique_ptr<Source> makeMicrophone(std::shared_ptr<SampleRing>, double, AudioSystem&) override {
    return std::make_unique<Scripted>(*this, "mic", micStarts);
  }
  std::unique_ptr<Source> makeSystemAudio(std::shared_ptr<SampleRing>, double, AudioSystem&) override {
    return std::make_unique<Scripted>(*this, "system", systemStarts);
  }
  void log(const std::string& line) const {
    const std::string text = line + "\n";
    [[maybe_unused]] ssize_t n = ::write(logFd, text.data(), text.size());
  }

 private:
  class Scripted final : public Source {
   public:
    Scripted(const ScriptedLive& live, std::string name, bool starts) : live_(live), name_(std::move(name)), starts_(starts) {}
    void start() override {
      live_.log("start " + name_);
      if (!starts_) throw PlatformError(name_ + " device is busy");
    }
    void stop() override { live_.log("stop " + name_); }

   private:
    const ScriptedLive& live_;
    std::string name_;
    bool starts_;
  };
};

struct ChildRun {
  int status = -1;
  std::string events;  // stderr
  std::string log;     // what the scripted devices were asked
  std::string pcm;     // stdout
};

// heldByChild: the child keeps the only write end of its stdin pipe in
// childStdinWriteEnd, so that code in the child (a scripted clock) can end
// the run by closing it at a moment the test chooses.
enum class Stdin { endOfFile, openUntilExit, closedAfter1500ms, heldByChild };
int childStdinWriteEnd = -1;
enum class Stdout { file, brokenPipe };

ChildRun runSession(const Options& options, ScriptedLive live, Stdin input = Stdin::endOfFile,
               Stdout output = Stdout::file, Clock& clock = systemClock()) {
  const std::string errPath = scratchPath("err"), logPath = scratchPath("log"), outPath = scratchPath("out");
  int inPipe[2];
  EXPECT_EQ(pipe(inPipe), 0);
  const pid_t pid = fork();
  if (pid == 0) {
    const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(err, 2);
    live.logFd = open(logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (input == Stdin::heldByChild) childStdinWriteEnd = inPipe[1];
    else close(inPipe[1]);
    int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (output == Stdout::brokenPipe) {
      int fds[2];
      if (pipe(fds) != 0) _exit(99);
      close(fds[0]);
      out = fds[1];
      signal(SIGPIPE, SIG_IGN);
    }
    const int in = input == Stdin::endOfFile ? open("/dev/null", O_RDONLY) : inPipe[0];
    SessionPlatform platform{
        .live = live, .audio = platformAudioSystem(), .clock = clock, .inputFd = in, .outputFd = out};
    runCaptureSession(options, platform);
  }
  close(inPipe[0]);
  if (input == Stdin::heldByChild) close(inPipe[1]);
  if (input == Stdin::closedAfter1500ms) {
    usleep(1500000);
    close(inPipe[1]);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  if (input == Stdin::openUntilExit || input == Stdin::endOfFile) close(inPipe[1]);
  ChildRun run{WIFEXITED(status) ? WEXITSTATUS(status) : -1, slurp(errPath), slurp(logPath), slurp(outPath)};
  unlink(errPath.c_str());
  unlink(logPath.c_str());
  unlink(outPath.c_str());
  return run;
}

std::string ready(bool mic, bool system) {
  return std::string("{\"event\":\"ready\",\"mic\":") + (mic ? "true" : "false") +
         ",\"sampleRate\":16000,\"system\":" + (system ? "true" : "false") + "}\n";
}
std::string warning(const std::string& source, const std::string& code, const std::string& message) {
  return json::line({{"event", "warning"}, {"source", source}, {"code", code}, {"message", message}});
}
const std::string kStopped = "{\"event\":\"stopped\"}\n";
const std::string kEnded = "{\"event\":\"ended\",\"reason\":\"replay_finished\"}\n";
const std::string kNoSource =
    "{\"code\":\"no_source\",\"event\":\"error\",\"message\":\"Neither the microphone nor system audio could be "
    "started.\"}\n";

std::string tone(const std::string& name, double seconds) {
  const std::string path = scratchPath(name);
  const std::string command = "sox -n -r 48000 -c 2 '" + path + "' synth " + std::to_string(seconds) + " sine 300";
  EXPECT_EQ(std::system(command.c_str()), 0);
  return path;
}

Options withReplays(std::optional<std::string> mic, std::optional<std::string> system) {
  Options o;
  o.replayMic = std::move(mic);
  o.replaySystem = std::move(system);
  return o;
}

TEST(CaptureSession, RefusedMicrophoneLeavesTheLeftSideOff) {
  ScriptedLive live;
  live.micAllowed = false;
  const ChildRun run = runSession(Options{}, live);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.events, warning("mic", "permission_denied",
                                "Microphone access is off for Vantro. Your own voice will not be recorded.") +
                            ready(false, true) + kStopped);
  EXPECT_EQ(run.log, "authorize\nstart system\nstop system\n");
}

TEST(CaptureSession, NeitherSideLiveEndsWithNoSource) {
  ScriptedLive failing;
  failing.micStarts = failing.systemStarts = false;
  ChildRun run = runSession(Options{}, failing);
  EXPECT_EQ(run.status, 3);
  EXPECT_EQ(run.events, warning("mic", "start_failed", "mic device is busy") +
                            warning("system", "start_failed", "system device is busy") + kNoSource);
  EXPECT_EQ(run.log, "authorize\nstart mic\nstart system\n");  // failed sources are not stopped

  Options off;
  off.mic = off.system = false;
  run = runSession(off, ScriptedLive{});
  EXPECT_EQ(run.status, 3);
  EXPECT_EQ(run.events, kNoSource);
  EXPECT_EQ(run.log, "");
}

TEST(CaptureSession, AFailedReplayDoesNotFallBackToTheMicrophone) {
  const std::string missing = scratchPath("missing.wav");
  std::string text;
  try {
    platformAudioSystem().openForReading(missing);
  } catch (const std::exception& e) {
    text = e.what();
  }
  const ChildRun run = runSession(withReplays(missing, std::nullopt), ScriptedLive{});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.events, warning("mic", "replay_failed", text) + ready(false, true) + kStopped);
  EXPECT_EQ(run.log, "start system\nstop system\n");
}

TEST(CaptureSession, StopsEverySourceInStartOrder) {
  const ChildRun run = runSession(Options{}, ScriptedLive{});
  EXPECT_EQ(run.events, ready(true, true) + kStopped);
  EXPECT_EQ(run.log, "authorize\nstart mic\nstart system\nstop mic\nstop system\n");
}

TEST(CaptureSession, AReplayOnlyRunEndsByItself) {
  ScriptedLive failing;
  failing.systemStarts = false;
  const ChildRun run = runSession(withReplays(tone("a.wav", 0.3), std::nullopt), failing, Stdin::openUntilExit);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.events, warning("system", "start_failed", "system device is busy") + ready(true, false) + kEnded +
                            kStopped);
}

// The real clock for the writer's 5 ms ticks and the replay waiter's pause
// over at once. A replay's first pacing sleep (its first chunk is in the
// ring) closes the child's stdin, which asks the run to stop; its later
// sleeps last `pacing`.
class StopAtFirstChunk final : public Clock {
 public:
  explicit StopAtFirstChunk(std::uint64_t pacing) : pacing_(pacing) {}
  std::uint64_t nowNanoseconds() override { return systemClock().nowNanoseconds(); }
  void sleepMicroseconds(std::uint64_t us) override {
    if (us == 5000) return systemClock().sleepMicroseconds(us);
    if (us == 200000) return;
    if (!stopAsked_.exchange(true)) close(childStdinWriteEnd);
    systemClock().sleepMicroseconds(pacing_);
  }

 private:
  const std::uint64_t pacing_;
  std::atomic<bool> stopAsked_{false};
};

// Stopped after the first chunk, with 30 ms pacing the replays would take
// 9 s to end by themselves: they end because of the stop, and the replay
// waiter, woken by their end while the writer drains, must not announce
// "ended".
TEST(CaptureSession, AReplayOnlyRunStoppedEarlyDoesNotAnnounceEnded) {
  StopAtFirstChunk clock(30000);
  const std::string path = tone("c.wav", 30.0);
  const ChildRun run = runSession(withReplays(path, path), ScriptedLive{}, Stdin::heldByChild, Stdout::file, clock);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.events, ready(true, true) + kStopped);
}

// The stop arrives once the replay has put the file's only chunk in the
// ring and is asleep: the converter's tail is still to come.
TEST(CaptureSession, AStopWaitsForTheReplaysSoNothingTheyReadIsLost) {
  StopAtFirstChunk clock(50000);
  const std::string path = tone("d.wav", 0.1);  // one chunk: 1600 samples at 16000 Hz
  const ChildRun run = runSession(withReplays(path, std::nullopt), ScriptedLive{}, Stdin::heldByChild, Stdout::file,
                                  clock);
  EXPECT_EQ(run.events, ready(true, true) + kStopped);
  // The whole tenth of a second reaches stdout: the chunk and, after the
  // stop, the converter's tail.
  const auto* frames = reinterpret_cast<const std::int16_t*>(run.pcm.data());
  std::size_t lastSound = 0;
  for (std::size_t i = 0; i < run.pcm.size() / 4; ++i) {
    if (frames[2 * i] != 0) lastSound = i;
  }
  EXPECT_GE(lastSound, 1580u);
}

TEST(CaptureSession, AReplayBesideALiveSideWaitsForTheHost) {
  const ChildRun run = runSession(withReplays(tone("b.wav", 0.3), std::nullopt), ScriptedLive{},
                             Stdin::closedAfter1500ms);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.events, ready(true, true) + kStopped);  // no "ended"
  EXPECT_EQ(run.log, "start system\nstop system\n");
}

TEST(CaptureSession, ABrokenOutputEndsWithStatus4AndNoStopped) {
  const ChildRun run = runSession(Options{}, ScriptedLive{}, Stdin::openUntilExit, Stdout::brokenPipe);
  EXPECT_EQ(run.status, 4);
  EXPECT_EQ(run.events, ready(true, true));
  EXPECT_EQ(run.log, "authorize\nstart mic\nstart system\nstop mic\nstop system\n");
}

}  // namespace
