// The lock-guarded first-in first-out queue of mono samples between one
// source and the paced writer. Safe for concurrent use: every operation
// takes the ring's lock for its own duration only, so a source's thread may
// push while the writer's thread pulls.
//
// Each sample held stands for one position of the output stream, oldest
// first. A ring may be bounded: when a source pushes past the bound (a host
// that does not read), the oldest samples go, but their positions stay, as
// silence, so that the audio after them still comes out in its place.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

#include "capture/pipeline/clock.h"

class SampleRing {
 public:
  static constexpr long kUnbounded = std::numeric_limits<long>::max();

  // Holds at most `limit` samples of audio (REQUIRES: limit > 0).
  // `onFirstOverflow` runs once, on the pushing thread after the push, the
  // first time audio had to go; it must not call back into the ring.
  explicit SampleRing(long limit = kUnbounded, std::function<void()> onFirstOverflow = {});
  SampleRing(const SampleRing&) = delete;
  SampleRing& operator=(const SampleRing&) = delete;

  // Appends every sample, in order. Past the limit the oldest audio is
  // dropped and its positions are kept as silence. Throws std::bad_alloc
  // when the storage cannot grow; the ring is then unchanged.
  void push(std::span<const float> samples);

  // The number of positions held at this moment: audio and kept silence.
  long count() const;

  // Fills the whole of `out` from the front, zero-padding what the ring
  // lacks, and removes what it took. Returns how many positions it took;
  // the rest of `out` is padding.
  long pull(std::span<float> out);

  // When more than `above` positions are held, discards the oldest so that
  // exactly `keep` remain. REQUIRES: 0 <= keep <= above. For a ring fed by
  // a replay, `above` and `keep` count on top of its backlog (followClock()).
  void trim(long above, long keep);

  // Ties positions to the writer's clock: position p of the stream is due
  // at `start` + p / `rate` (on `clock`, which outlives the ring), and the
  // positions pulled from now on are the ones written. The writer calls it
  // once, as it starts. Only then do the rules below apply. A ring fed by a
  // live device drops what it holds (audio from before the stream began)
  // and places its next push as a new stream's first. A ring that no live
  // device feeds is a replay's (or has no source): a replay paces itself by
  // the clock, so what its ring holds past the cushion is audio due later,
  // never audio that came too fast. What the ring held as the writer
  // started (the replay began first) and the positions the writer has
  // padded since (the replay fell behind, and its audio follows) are its
  // backlog, which trim() leaves alone: the stream carries every sample of
  // the replay, later than the clock, and than the other channel, by as
  // much. The backlog only grows.
  void followClock(Clock& clock, std::uint64_t start, double rate);

  // The source is about to push the first audio of a new stream (a new
  // device, a new connection). From then on the ring is fed by a live
  // device, whose audio is in step with the clock, and:
  // - the new stream's first push is placed by the clock: its newest sample
  //   goes where the writer will write what arrives now, with silence before
  //   it (after a gap) or without the part that is too early (audio from
  //   before the stream was meant to begin), never touching older audio;
  //   for 2 s after, a push that arrives earlier than that placement allows
  //   (the first was delivered late) moves the stream earlier, dropping its
  //   oldest audio;
  // - audio that arrives after the writer padded its positions with silence
  //   (the server delivered late) belongs to positions already written: as
  //   much of it as was padded is dropped, so the side stays in step with
  //   the other one, even when the server goes on delivering later than
  //   before; but never below half of what is due now: a side that stays
  //   that far behind (a device whose clock runs slow) keeps its audio.
  void markStreamStart();

  // Pairs this ring with the other channel's. A side that has fallen behind
  // by silence it cannot make up for (above) shifts its channel against the
  // other; while it stays so, this ring keeps as much of its own padding
  // instead of dropping the late audio that would make up for it, and
  // where it has padded less, it adds silence of its own at its front (in
  // steps of 2 ms at least, never holding more than twice what is due), so
  // that the two channels stay aligned. When the other side catches up,
  // this one drops that silence again as it drops padding. The writer pairs
  // its two rings before it follows the clock; the other ring may be used
  // from any thread.
  void pairWith(const SampleRing& other);

 private:
  long audioHeld() const { return static_cast<long>(samples_.size() - head_); }
  long takeFront(long n, float* into);
  void reserveFor(std::size_t more);
  // With the lock held, for a ring that follows the clock: how many
  // positions it holds when its newest one arrived just now.
  long dueNow() const;
  void placeNewStream(long fresh);
  void keepInStep();

  // How long after its placement a stream may still move earlier.
  static constexpr std::uint64_t kSettleNanoseconds = 2'000'000'000;

  const long limit_;
  const std::function<void()> onFirstOverflow_;
  // Oldest first: `silence_` silent positions, then samples_[head_..]. The
  // front is removed by moving head_; the storage is compacted when a push
  // would otherwise grow it, so a steady stream stops allocating once the
  // ring is warm.
  long silence_ = 0;
  std::vector<float> samples_;
  std::size_t head_ = 0;
  bool overflowed_ = false;
  Clock* clock_ = nullptr;  // set by followClock()
  std::uint64_t start_ = 0;
  double rate_ = 0;
  long long pulled_ = 0;  // positions pulled since followClock(), padding included
  bool live_ = false;
  long replayBacklog_ = 0;  // of a ring fed by a replay: see followClock()
  bool streamMarked_ = false;
  long late_ = 0;  // positions padded since the stream was placed, not yet made up for
  // Of late_, how much the ring could not drop for want of audio above the
  // floor: how far its side has fallen behind. Read by the paired ring.
  const std::shared_ptr<std::atomic<long>> behind_ = std::make_shared<std::atomic<long>>(0);
  std::shared_ptr<const std::atomic<long>> otherBehind_;  // the paired ring's; none unpaired
  std::uint64_t settledAt_ = 0;  // until then the stream may still move earlier
  mutable std::mutex lock_;
};
