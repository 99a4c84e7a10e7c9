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
#include "capture/sources/warning_sink.h"

// A replay file opened and converting, chunk by chunk, into a sink. Every
// sample the file holds is read: reading goes on to the end of the data
// whatever the header says, and part after part (the links of a chained
// file; a new format within a file), each through a resampler made for its
// format. Where the header and the data disagree, or the data breaks off,
// it warns, once per part, with "replay_damaged". Used by one thread at a
// time.
class ReplayFile {
 public:
  // Opens the file and prepares its conversion. Throws PlatformError when
  // the file does not open (or is not a regular file), and
  // CaptureError::unsupportedFormat(path) when no decoder here reads it, its
  // format cannot be converted, or it claims more samples per second than
  // any recording holds. `warn` is called here for a header that the file's
  // size already shows wrong, later on the thread that converts.
  static std::unique_ptr<ReplayFile> open(const std::string& path, double rate, AudioSystem& audio,
                                          WarningSink warn);

  // Decodes about 1/chunksPerSecond of a second of the current part (no
  // more than its length leaves, no less than a frame) and hands it,
  // converted, to the sink; moves on to the next part at the end of one
  // (first flushing the last part's resampler into the sink when the format
  // changes). Returns the seconds of audio decoded, 0 at the end of the
  // file. Throws PlatformError when a read fails or the next part does not
  // open, and the unsupportedFormat error when its format cannot be
  // converted.
  double convertChunk(double chunksPerSecond, const Sink& sink);

  // Hands the resampler's tail to the sink: at the end, or after a stop.
  void flush(const Sink& sink);

  // About how many samples the whole file will give at the session rate,
  // from the first part's header, with room for the converter's tail: a
  // hint for sizing, not a promise.
  std::size_t expectedSamples() const;

 private:
  ReplayFile(std::string path, double rate, AudioSystem& audio, WarningSink warn,
             std::unique_ptr<AudioFile> file);
  // A resampler for the current part's format; throws the unsupportedFormat error.
  void prepareConversion();
  // Warns when the current part's header is already known to be wrong: at
  // once, so that the first part's warning comes before any audio.
  void checkHeader();
  // A "replay_damaged" warning about the current part: `what` it found.
  void warnDamaged(const std::string& what);
  // The current part has ended: warns if it held other than its length,
  // and moves to the next part; false at the end of the file.
  bool endPart(const Sink& sink);

  const std::string path_;
  const double rate_;
  AudioSystem& audio_;
  const WarningSink warn_;
  std::unique_ptr<AudioFile> file_;
  std::unique_ptr<MonoResampler> resampler_;
  std::unique_ptr<PcmBuffer> buffer_;  // made for the current part at its first read
  int part_ = 1;
  bool warned_ = false;  // about the current part
};

class ReplaySource final : public Source, public std::enable_shared_from_this<ReplaySource> {
 public:
  // Opens the file and prepares its conversion; throws as ReplayFile::open.
  // The clock paces the replay thread. `warn` reports what the replay thread
  // finds: "replay_damaged", and "replay_failed" when the file fails midway
  // (the replay then ends).
  static std::shared_ptr<ReplaySource> make(const std::string& path, std::shared_ptr<SampleRing> ring, double rate,
                                            AudioSystem& audio, Clock& clock, WarningSink warn);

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
  ReplaySource(std::unique_ptr<ReplayFile> opened, std::shared_ptr<SampleRing> ring, Clock& clock,
               WarningSink warn);
  // The replay thread's body: play(), then the end is announced whatever
  // happened.
  void run();
  void play();
  bool isRunning();

  std::unique_ptr<ReplayFile> opened_;
  std::shared_ptr<SampleRing> ring_;
  Clock& clock_;
  const WarningSink warn_;
  std::mutex stateLock_;
  bool running_ = true;        // guarded by stateLock_
  bool finished_ = false;      // guarded by stateLock_
  std::condition_variable ended_;
};

// A whole replay file read as fast as it decodes, for the fast run. Used by
// one thread at a time.
class ReplayReader {
 public:
  // Opens the file; throws as ReplayFile::open. `warn` is called on the
  // thread that calls readAll().
  ReplayReader(const std::string& path, double rate, AudioSystem& audio, WarningSink warn);

  // About how many samples readAll() will give (ReplayFile::expectedSamples).
  std::size_t expectedSamples() const { return opened_->expectedSamples(); }

  // Decodes and converts the whole file, handing the samples to `sink` as
  // they come, the converter's tail included. Throws as
  // ReplayFile::convertChunk(), and whatever the sink throws. Called once.
  void readAll(const Sink& sink);

 private:
  std::unique_ptr<ReplayFile> opened_;
};
