#include "capture/fast_run.h"

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <exception>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <system_error>
#include <thread>
#include <type_traits>
#include <vector>

#include "capture/events.h"
#include "capture/pipeline/output.h"
#include "capture/sources/replay_source.h"
#include "common/worker_thread.h"

namespace {

using Samples = std::vector<std::int16_t>;

// The interleaved 16-bit stream, built by one thread. It grows as samples
// come; a side that ends early leaves zeros, and a side that has no file is
// zeros throughout.
class StereoStream {
 public:
  // Room for `frames` up front, so the stream never regrows (a regrowth
  // would briefly hold it twice). Only a hint: memory the header cannot
  // back up is not asked for, and the stream grows past it if need be.
  void reserveFrames(std::size_t frames) {
    try {
      samples_.reserve(2 * frames);
    } catch (const std::exception&) {
    }
  }

  // Puts `side` (0 left, 1 right) of the frames from `at` on.
  template <class Sample>
  void place(int side, std::size_t at, std::span<const Sample> values) {
    if (2 * (at + values.size()) > samples_.size()) samples_.resize(2 * (at + values.size()));
    std::int16_t* slot = samples_.data() + 2 * at + side;
    for (const Sample value : values) {
      if constexpr (std::is_same_v<Sample, float>) {
        *slot = Output::toPcm(value);
      } else {
        *slot = value;
      }
      slot += 2;
    }
  }

  const Samples& samples() const { return samples_; }

 private:
  Samples samples_;
};

// One side's 16-bit samples on their way from its reader thread to the
// thread that builds the stream. Bounded, so that a side that runs ahead
// waits instead of piling up its whole file.
class ChunkQueue {
 public:
  // Hands a chunk over, waiting while the queue is full. False once the
  // other end has given up: the reader then stops.
  bool push(Samples chunk) {
    std::unique_lock<std::mutex> guard(lock_);
    changed_.wait(guard, [this] { return chunks_.size() < kMostChunks || abandoned_; });
    if (abandoned_) return false;
    chunks_.push_back(std::move(chunk));
    changed_.notify_all();
    return true;
  }

  // The reader has ended, with the error that ended it if any.
  void finish(std::exception_ptr error) {
    std::lock_guard<std::mutex> guard(lock_);
    finished_ = true;
    error_ = error;
    changed_.notify_all();
  }

  // The next chunk; with `wait`, waits for one until the reader has ended.
  // Nothing when there is none (yet, or at all).
  std::optional<Samples> pop(bool wait) {
    std::unique_lock<std::mutex> guard(lock_);
    if (wait) changed_.wait(guard, [this] { return !chunks_.empty() || finished_; });
    if (chunks_.empty()) return std::nullopt;
    Samples chunk = std::move(chunks_.front());
    chunks_.pop_front();
    changed_.notify_all();
    return chunk;
  }

  // No more chunks are wanted: a waiting reader is released.
  void abandon() {
    std::lock_guard<std::mutex> guard(lock_);
    abandoned_ = true;
    chunks_.clear();
    changed_.notify_all();
  }

  std::exception_ptr error() {
    std::lock_guard<std::mutex> guard(lock_);
    return error_;
  }

 private:
  static constexpr std::size_t kMostChunks = 4;
  std::mutex lock_;
  std::condition_variable changed_;
  std::deque<Samples> chunks_;
  bool finished_ = false;
  bool abandoned_ = false;
  std::exception_ptr error_;
};

// The body of the right side's reader thread. Catches everything: whoever
// waits on the queue is always released.
void readInto(ReplayReader& reader, ChunkQueue& queue) {
  struct Abandoned {};
  std::exception_ptr error;
  try {
    reader.readAll([&queue](std::span<const float> samples) {
      Samples chunk(samples.size());
      std::transform(samples.begin(), samples.end(), chunk.begin(), Output::toPcm);
      if (!queue.push(std::move(chunk))) throw Abandoned{};
    });
  } catch (const Abandoned&) {
  } catch (...) {
    error = std::current_exception();
  }
  queue.finish(error);
}

std::string describe(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown error";
  }
}

// Reads both files into the stream, the right one on a thread of its own
// while this thread reads the left one, and returns each side's length in
// frames. Throws the left file's error before the right one's.
std::pair<std::size_t, std::size_t> readBoth(ReplayReader* left, ReplayReader* right, StereoStream& stream) {
  std::size_t frames[2] = {0, 0};  // each side's length so far
  const auto place = [&](int side, auto samples) {
    stream.place(side, frames[side], samples);
    frames[side] += samples.size();
  };
  ChunkQueue queue;
  std::thread reader;
  if (right) {
    try {
      reader = startWorkerThread([right, &queue] { readInto(*right, queue); });
    } catch (const std::system_error&) {
      // No second thread: the right side is read after the left one.
    }
  }
  const auto drain = [&](bool wait) {
    while (auto chunk = queue.pop(wait)) place(1, std::span<const std::int16_t>(*chunk));
  };
  try {
    if (left) {
      left->readAll([&](std::span<const float> samples) {
        place(0, samples);
        if (reader.joinable()) drain(false);
      });
    }
  } catch (...) {
    queue.abandon();
    if (reader.joinable()) reader.join();
    throw;
  }
  if (reader.joinable()) {
    drain(true);
    reader.join();
    if (auto error = queue.error()) std::rethrow_exception(error);
  } else if (right) {
    right->readAll([&](std::span<const float> samples) { place(1, samples); });
  }
  return {frames[0], frames[1]};
}

}  // namespace

void runFastReplay(const Options& options, AudioSystem& audio, int outputFd) {
  // Each file is opened once. A file that does not open is reported, the
  // left one first; when only the right one failed, the left one is still
  // read, since its own failure would come first.
  std::optional<ReplayReader> left, right;
  std::exception_ptr rightOpenError;
  try {
    if (options.replayMic) left.emplace(*options.replayMic, options.sampleRate, audio, Events::warningsFor("mic"));
  } catch (const std::exception& error) {
    Events::fatal("replay_failed", error.what(), 3);
  }
  try {
    if (options.replaySystem) right.emplace(*options.replaySystem, options.sampleRate, audio, Events::warningsFor("system"));
  } catch (...) {
    rightOpenError = std::current_exception();
  }

  // Samples become 16-bit as they are decoded, straight into their slot of
  // the interleaved stream: about 4 bytes per output frame at the peak.
  StereoStream stream;
  stream.reserveFrames(std::max(left ? left->expectedSamples() : 0, right ? right->expectedSamples() : 0));
  std::size_t micFrames = 0, systemFrames = 0;
  try {
    std::tie(micFrames, systemFrames) = readBoth(left ? &*left : nullptr, right ? &*right : nullptr, stream);
  } catch (...) {
    Events::fatal("replay_failed", describe(std::current_exception()), 3);
  }
  if (rightOpenError) Events::fatal("replay_failed", describe(rightOpenError), 3);

  Events::emit({{"event", "ready"},
                {"sampleRate", static_cast<long long>(options.sampleRate)},
                {"mic", micFrames > 0},
                {"system", systemFrames > 0}});
  if (!Output::write(stream.samples(), outputFd)) std::exit(4);
  Events::emit({{"event", "ended"}, {"reason", "replay_finished"}});
  Events::emit({{"event", "stopped"}});
  std::exit(0);
}
