#include "capture/session.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "capture/events.h"
#include "capture/pipeline/paced_writer.h"
#include "capture/semaphore.h"
#include "capture/sources/replay_source.h"
#include "common/worker_thread.h"

namespace {

// The status of a run that the program's own machinery failed: a thread
// or the semaphore the system would not give, or the writer giving up.
constexpr int kInternalError = 5;

// Process-wide and never freed: the signal handler posts it, and threads
// that are never joined may still touch it while the process exits. Made
// before any thread exists.
Semaphore* stopRequested = nullptr;
std::atomic<int> exitStatus{0};

// Settles whether the replays' "ended" belongs to this run: once the main
// thread has begun to stop for another cause, stopping the replays must not
// make the replay waiter announce "ended" (possibly after "stopped").
std::mutex* endLock = new std::mutex;
bool stopping = false;  // guarded by endLock

// How long the writer may take to write out what the rings hold once the
// sources have stopped; a host that does not read cannot hold the stop up
// for longer.
constexpr auto kDrainLimit = std::chrono::seconds(2);

// How much audio a ring holds at most while the host does not read.
constexpr double kRingSeconds = 60;

// Aimed at the writer's thread to end a write(2) that a host which no
// longer reads holds up. Real-time signals are the program's own; no host
// sends this one.
int writerInterruptSignal() { return SIGRTMIN; }

void onStopSignal(int) { stopRequested->signal(); }
void onWriterInterrupt(int) {}

// From here on the signal requests a stop instead of ending the process.
// SA_RESTART keeps the blocking reads and writes of the other threads going.
void handleStopSignal(int signalNumber) {
  struct sigaction action {};
  action.sa_handler = onStopSignal;
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  sigaction(signalNumber, &action, nullptr);
}

// Without SA_RESTART: the write it interrupts returns.
void handleWriterInterrupt() {
  struct sigaction action {};
  action.sa_handler = onWriterInterrupt;
  sigemptyset(&action.sa_mask);
  sigaction(writerInterruptSignal(), &action, nullptr);
}

// Set by the writer thread as it ends; the main thread waits on it.
struct Finished {
  std::mutex lock;
  std::condition_variable changed;
  bool done = false;

  void set() {
    {
      std::lock_guard<std::mutex> guard(lock);
      done = true;
    }
    changed.notify_all();
  }
  bool waitFor(std::chrono::milliseconds limit) {
    std::unique_lock<std::mutex> guard(lock);
    return changed.wait_for(guard, limit, [this] { return done; });
  }
};

struct Side {
  const char* name;
  std::shared_ptr<SampleRing> ring;
};

[[noreturn]] void failToStart(const std::string& what, const std::exception& error) {
  Events::fatal("internal_error", "cannot start " + what + ": " + error.what(), kInternalError);
}

// A thread of the run; one that cannot be created ends the run at once.
template <class Body>
std::thread startThread(const char* what, Body body) {
  try {
    return startWorkerThread(std::move(body));
  } catch (const std::system_error& error) {
    failToStart(what, error);
  }
}

// The writer thread's body. A writer that fails (it cannot have its block
// buffers) ends the run with an error, and the main thread still finds it
// finished.
void writeUntilStopped(PacedWriter& writer, Finished& finished) {
  try {
    writer.run();
  } catch (const std::exception& error) {
    exitStatus = kInternalError;
    try {
      Events::emit({{"event", "error"}, {"code", "internal_error"}, {"message", std::string("the writer failed: ") + error.what()}});
    } catch (...) {
    }
    stopRequested->signal();
  }
  finished.set();
}

// Waits for the writer to drain the rings and end. A host that does not
// read would hold it in write(2) for ever: after kDrainLimit the writer
// gives up what it has not written, and a signal aimed at its thread ends
// the write it is in (again, until it has ended: one may come just before
// the write begins).
void awaitWriter(PacedWriter& writer, std::thread& thread, Finished& finished) {
  if (!finished.waitFor(kDrainLimit)) {
    writer.abandon();
    do {
      pthread_kill(thread.native_handle(), writerInterruptSignal());
    } while (!finished.waitFor(std::chrono::milliseconds(10)));
  }
  thread.join();
}

// A ring of the run: bounded, and announcing once, for its side, that the
// host has not read for so long that audio goes.
std::shared_ptr<SampleRing> makeRing(const char* side, double rate) {
  return std::make_shared<SampleRing>(static_cast<long>(kRingSeconds * rate), [side] {
    try {
      Events::warning(side, "audio_dropped",
                      "standard output has not been read for 60 seconds; the oldest audio is dropped");
    } catch (...) {
      // The warning is lost; the audio goes as it must.
    }
  });
}

}  // namespace

void runCaptureSession(const Options& options, const SessionPlatform& platform) {
  try {
    stopRequested = new Semaphore;
  } catch (const std::system_error& error) {
    failToStart("the stop semaphore", error);
  }
  handleWriterInterrupt();
  const double rate = options.sampleRate;
  const Side mic{"mic", makeRing("mic", rate)};
  const Side system{"system", makeRing("system", rate)};
  auto& sources = *new std::vector<std::shared_ptr<Source>>;
  auto& replays = *new std::vector<std::shared_ptr<ReplaySource>>;

  // A replay file that fails leaves its side off; there is no fallback.
  const auto settleReplay = [&](const std::string& path, const Side& side) {
    try {
      auto replay = ReplaySource::make(path, side.ring, rate, platform.audio, platform.clock,
                                       Events::warningsFor(side.name));
      replay->start();
      sources.push_back(replay);
      replays.push_back(replay);
      return true;
    } catch (const std::exception& error) {
      Events::warning(side.name, "replay_failed", error.what());
      return false;
    }
  };
  // A live side that only lacks its device stays, off, and joins by itself
  // when one appears; it is stopped with the others.
  const auto settleLive = [&](std::unique_ptr<Source> source, const Side& side) {
    try {
      source->start();
      sources.push_back(std::move(source));
      return true;
    } catch (const std::exception& error) {
      Events::warning(side.name, "start_failed", error.what());
      if (source->awaitsDevice()) sources.push_back(std::move(source));
      return false;
    }
  };

  bool micLive = false, systemLive = false;
  if (options.replayMic) {
    micLive = settleReplay(*options.replayMic, mic);
  } else if (options.mic) {
    if (!platform.live.authorizeMicrophone()) {
      Events::warning("mic", "permission_denied",
                      "Microphone access is off for Vantro. Your own voice will not be recorded.");
    } else {
      micLive = settleLive(platform.live.makeMicrophone(mic.ring, rate, platform.audio), mic);
    }
  }
  if (options.replaySystem) {
    systemLive = settleReplay(*options.replaySystem, system);
  } else if (options.system) {
    systemLive = settleLive(platform.live.makeSystemAudio(system.ring, rate, platform.audio), system);
  }
  if (!micLive && !systemLive) {
    Events::fatal("no_source", "Neither the microphone nor system audio could be started.", 3);
  }
  // Before "ready": a host may send its stop as soon as it reads it.
  handleStopSignal(SIGTERM);
  handleStopSignal(SIGINT);
  Events::emit({{"event", "ready"},
                {"sampleRate", static_cast<long long>(rate)},
                {"mic", micLive},
                {"system", systemLive}});

  auto& writer = *new PacedWriter(rate, mic.ring, system.ring, platform.clock, platform.outputFd);
  exitStatus = 0;
  writer.onBrokenPipe = [] {
    exitStatus = 4;
    stopRequested->signal();
  };
  auto& writerFinished = *new Finished;
  auto& writerThread = *new std::thread(
      startThread("the writer thread", [&writer, &writerFinished] { writeUntilStopped(writer, writerFinished); }));

  // The parent's liveness: bytes are ignored, end of file or an error stops.
  startThread("the standard input watcher", [fd = platform.inputFd] {
    char byte;
    while (::read(fd, &byte, 1) > 0) {
    }
    stopRequested->signal();
  }).detach();

  const bool onlyReplay = !replays.empty() && replays.size() == sources.size();
  if (onlyReplay) {
    startThread("the replay waiter", [&replays, &clock = platform.clock] {
      for (const auto& replay : replays) replay->waitUntilFinished();
      clock.sleepMicroseconds(200000);
      // Held across the emit so that "ended" cannot follow "stopped".
      std::lock_guard<std::mutex> guard(*endLock);
      if (stopping) return;
      try {
        Events::emit({{"event", "ended"}, {"reason", "replay_finished"}});
      } catch (...) {
        // No line, but the run still ends.
      }
      stopRequested->signal();
    }).detach();
  }

  stopRequested->wait();
  {
    std::lock_guard<std::mutex> guard(*endLock);
    stopping = true;
  }

  for (const auto& source : sources) source->stop();
  // A replay pushes the chunk in progress and its converter's tail after
  // stop(): let it finish (a chunk, about 100 ms) so the drain carries them.
  // The limit only guards against a read that hangs.
  for (const auto& replay : replays) replay->waitUntilFinished(std::chrono::seconds(1));
  writer.stop();
  awaitWriter(writer, writerThread, writerFinished);  // the writer drains both rings before it returns
  const int status = exitStatus;
  if (status == 0) Events::emit({{"event", "stopped"}});
  std::exit(status);
}
