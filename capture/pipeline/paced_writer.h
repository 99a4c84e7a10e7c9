// Paces the two sample rings out as stereo PCM: the stream grows by the
// session rate's worth of frames per second of elapsed time, in 20 ms blocks,
// lagging the clock by a 100 ms cushion. A short ring is padded with silence;
// a ring past the 400 ms backlog limit is cut back to the cushion (both
// counted on top of a replay's backlog, SampleRing::followClock). Blocks
// that fell due while a write was held up (a host that paused reading) go
// out back to back as soon as it returns, with the audio the rings gathered
// meanwhile for those positions.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "capture/pipeline/clock.h"
#include "capture/pipeline/sample_ring.h"

class PacedWriter {
 public:
  // `rate` is a session rate (8000 to 48000 Hz; REQUIRES: a block of at
  // least one frame, 50 Hz or more); `mic` is the left channel; the blocks go
  // to `fd`.
  PacedWriter(double rate, std::shared_ptr<SampleRing> mic, std::shared_ptr<SampleRing> system, Clock& clock,
              int fd);

  // Called once, on the writer thread, when a write fails while pacing.
  // Set it before run() starts.
  std::function<void()> onBrokenPipe = [] {};

  // The writer thread's body: paces until stop(), then drains both rings and
  // returns; returns at once after a failed write or once abandoned. Pairs
  // the two rings and ties them to its clock as it starts
  // (SampleRing::pairWith, SampleRing::followClock). Called once, on the
  // writer's own thread; throws std::bad_alloc when its block buffers
  // cannot be had.
  void run();

  // Ends the paced phase at the end of the current tick. Any thread, any
  // number of times; does not wait for run().
  void stop();

  // Gives up writing: nothing more is written, and run() returns as soon as
  // its thread is free, without calling onBrokenPipe. A write that the
  // reader holds up is given up when a signal (with a handler, without
  // SA_RESTART) interrupts it; the caller sends one to the writer's thread,
  // again until run() has returned, since one may arrive just before the
  // write begins. Any thread.
  void abandon();

  long block() const { return block_; }
  long cushion() const { return cushion_; }
  long backlogLimit() const { return backlogLimit_; }

 private:
  struct Buffers;
  bool isRunning();
  // Frames due by the clock since `start`.
  long long dueSince(std::uint64_t start);
  bool writeBlock(Buffers& buffers, long rest);
  bool drainBlock(Buffers& buffers);

  const double rate_;
  const std::shared_ptr<SampleRing> mic_;
  const std::shared_ptr<SampleRing> system_;
  Clock& clock_;
  const int fd_;
  const long block_;
  const long cushion_;
  const long backlogLimit_;
  std::mutex stateLock_;
  bool running_ = true;
  std::atomic<bool> abandoned_{false};
};
