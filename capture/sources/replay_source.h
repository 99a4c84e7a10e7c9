// Plays an audio file into a sample ring as if it were a live device: 100 ms
// chunks, converted to mono at the session rate, paced by sleeping so the
// ring fills at the speed of real time. ReplayReader converts a whole file
// at once for the fast run.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>

#include "capture/pipeline/audio_system.h"
#include "capture/pipeline/clock.h"
#include "capture/pipeline/mono_resampler.h"
#include "capture/pipeline/sample_ring.h"
#include "capture/sources/source.h"

// A replay file opened and ready to convert. Opening throws PlatformError
// when the file does not open (or is not a regular file), and
// CaptureError::unsupportedFormat(path) when its format cannot be converted
// or claims more samples per second than any recording holds.
struct ReplayFile {
  static ReplayFile open(const std::string& path, double rate, AudioSystem& audio);

  std::unique_ptr<AudioFile> file;
  std::unique_ptr<MonoResampler> resampler;
};

class ReplaySource final : public Source, public std::enable_shared_from_this<ReplaySource> {
 public:
  // Opens the file and prepares its conversion; throws as ReplayFile::open.
  // The clock paces the replay thread.
  static std::shared_ptr<ReplaySource> make(const std::string& path, std::shared_ptr<SampleRing> ring, double rate,
                                            AudioSystem& audio, Clock& clock);

  // Starts the replay thread. Called once, from the session's main thread;
  // throws PlatformError when the thread cannot be created.
  void start() override;
  // Asks the replay thread to stop after the chunk in progress (and the
  // converter's tail); returns at once. Any thread.
  void stop() override;
  // Blocks until the replay thread has ended: at the end of the file, or
  // after stop(). Any thread, any number of times; the second form gives up
  // after `limit` and tells whether the thread had ended.
  void waitUntilFinished();
  bool waitUntilFinished(std::chrono::milliseconds limit);

 private:
  ReplaySource(ReplayFile opened, std::shared_ptr<SampleRing> ring, Clock& clock);
  // The replay thread's body: play(), then the end is announced whatever
  // happened.
  void run();
  void play();
  bool isRunning();

  ReplayFile opened_;
  std::shared_ptr<SampleRing> ring_;
  Clock& clock_;
  std::mutex stateLock_;
  bool running_ = true;        // guarded by stateLock_
  bool finished_ = false;      // guarded by stateLock_
  std::condition_variable ended_;
};

// A whole replay file read as fast as it decodes, for the fast run. Used by
// one thread at a time.
class ReplayReader {
 public:
  // Opens the file; throws as ReplayFile::open.
  ReplayReader(const std::string& path, double rate, AudioSystem& audio);

  // About how many samples readAll() will give, from the file's header,
  // with room for the converter's tail: a hint for sizing, not a promise.
  std::size_t expectedSamples() const { return expected_; }

  // Decodes and converts the whole file, handing the samples to `sink` as
  // they come, the converter's tail included. Throws PlatformError when a
  // read fails, and whatever the sink throws. Called once.
  void readAll(const Sink& sink);

 private:
  ReplayFile opened_;
  std::size_t expected_;
};
