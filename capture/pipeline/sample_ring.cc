#include "capture/pipeline/sample_ring.h"

#include <algorithm>
#include <cassert>

SampleRing::SampleRing(long limit, std::function<void()> onFirstOverflow)
    : limit_(limit), onFirstOverflow_(std::move(onFirstOverflow)) {
  assert(limit > 0);
}

void SampleRing::push(std::span<const float> samples) {
  if (samples.empty()) return;
  bool firstOverflow = false;
  {
    std::lock_guard<std::mutex> guard(lock_);
    if (head_ > 0 && samples_.size() + samples.size() > samples_.capacity()) {
      samples_.erase(samples_.begin(), samples_.begin() + static_cast<std::ptrdiff_t>(head_));
      head_ = 0;
    }
    reserveFor(samples.size());
    samples_.insert(samples_.end(), samples.begin(), samples.end());
    if (clock_ && streamMarked_) {
      placeNewStream(static_cast<long>(samples.size()));
    } else if (clock_ && live_) {
      keepInStep();
    }
    const long over = audioHeld() - limit_;
    if (over > 0) {
      head_ += static_cast<std::size_t>(over);
      silence_ += over;
      firstOverflow = !overflowed_;
      overflowed_ = true;
    }
  }
  if (firstOverflow && onFirstOverflow_) onFirstOverflow_();
}

// Grows the storage as a vector does, but never much past what the limit
// needs: a full ring takes its limit and a 32nd more, not twice that. The
// 32nd is room for the pushes between two compactions, so that a full ring
// moves its audio once per 32nd of its limit pushed, not on every push.
void SampleRing::reserveFor(std::size_t more) {
  const std::size_t needed = samples_.size() + more;
  if (needed <= samples_.capacity()) return;
  std::size_t grown = std::max(needed, 2 * samples_.capacity());
  if (limit_ != kUnbounded) {
    const auto limit = static_cast<std::size_t>(limit_);
    grown = std::min(grown, std::max(needed, limit + std::max(more, limit / 32)));
  }
  samples_.reserve(grown);
}

long SampleRing::count() const {
  std::lock_guard<std::mutex> guard(lock_);
  return silence_ + audioHeld();
}

// Removes up to `n` positions from the front, silence first; copies them
// to `into` unless it is null. With the lock held.
long SampleRing::takeFront(long n, float* into) {
  const long quiet = std::min(n, silence_);
  if (into) std::fill_n(into, quiet, 0.0f);
  silence_ -= quiet;
  const long audio = std::min(n - quiet, audioHeld());
  if (into) std::copy_n(samples_.begin() + static_cast<std::ptrdiff_t>(head_), audio, into + quiet);
  head_ += static_cast<std::size_t>(audio);
  if (head_ == samples_.size()) {
    samples_.clear();  // keeps the storage
    head_ = 0;
  }
  return quiet + audio;
}

long SampleRing::pull(std::span<float> out) {
  std::lock_guard<std::mutex> guard(lock_);
  const long n = takeFront(static_cast<long>(out.size()), out.data());
  std::fill(out.begin() + n, out.end(), 0.0f);
  pulled_ += static_cast<long long>(out.size());
  if (live_) {
    late_ += static_cast<long>(out.size()) - n;
  } else if (clock_) {
    replayBacklog_ += static_cast<long>(out.size()) - n;
  }
  return n;
}

void SampleRing::trim(long above, long keep) {
  assert(0 <= keep && keep <= above);
  std::lock_guard<std::mutex> guard(lock_);
  const long held = silence_ + audioHeld();
  if (!live_) {
    above += replayBacklog_;
    keep += replayBacklog_;
  }
  if (held > above) {
    late_ = std::max(0L, late_ - takeFront(held - keep, nullptr));
    behind_->store(std::min(behind_->load(), late_));
  }
}

void SampleRing::followClock(Clock& clock, std::uint64_t start, double rate) {
  std::lock_guard<std::mutex> guard(lock_);
  clock_ = &clock;
  start_ = start;
  rate_ = rate;
  pulled_ = 0;
  replayBacklog_ = live_ ? 0 : silence_ + audioHeld();
  if (live_) {
    silence_ = 0;
    samples_.clear();
    head_ = 0;
    streamMarked_ = true;
    late_ = 0;
    behind_->store(0);
  }
}

void SampleRing::markStreamStart() {
  std::lock_guard<std::mutex> guard(lock_);
  live_ = true;
  streamMarked_ = true;
  replayBacklog_ = 0;  // padding before the device came is not a replay's backlog
}

long SampleRing::dueNow() const {
  const std::uint64_t now = clock_->nowNanoseconds();
  const double elapsed = now > start_ ? static_cast<double>(now - start_) / 1e9 : 0.0;
  return static_cast<long>(static_cast<long long>(elapsed * rate_) - pulled_);
}

// The `fresh` newest samples are a new stream's first.
void SampleRing::placeNewStream(long fresh) {
  streamMarked_ = false;
  late_ = 0;
  behind_->store(0);
  settledAt_ = clock_->nowNanoseconds() + kSettleNanoseconds;
  const long held = silence_ + audioHeld();
  const long due = std::max(dueNow(), 0L);
  const auto first = samples_.end() - fresh;
  if (held > due) {
    samples_.erase(first, first + std::min(held - due, fresh));
  } else if (held < due && fresh == audioHeld()) {
    silence_ += due - held;  // nothing older than the new stream: silence before it
  } else if (held < due) {
    samples_.insert(first, static_cast<std::size_t>(due - held), 0.0f);
  }
}

// A chunk arrives when the server hands it out, some time after its audio
// was heard, never before. While a stream settles, a chunk that arrives
// closer to its audio than the one it was placed by moves it earlier, to
// where that chunk says. Afterwards only audio made up for by silence goes:
// all of it while the ring keeps half of what is due, even when the server
// now delivers later than before (as it may after a stall), since it was
// made up for. Below that the side has fallen behind for good (a device
// whose clock runs slow): cutting its audio would gap it on every chunk.
// As much padding as the other side has fallen behind by is kept.
void SampleRing::keepInStep() {
  const long held = silence_ + audioHeld();
  const long due = dueNow();
  if (clock_->nowNanoseconds() < settledAt_) {
    if (held > due) late_ = std::max(0L, late_ - takeFront(held - due, nullptr));
  } else {
    // The other side has fallen behind by more than this one keeps: this
    // one follows it with silence of its own, so that they stay aligned.
    // Steps of at least 2 ms keep it from following every jitter of a
    // position or two; the bound keeps a stalled host from growing it.
    const long otherBehind = otherBehind_ ? otherBehind_->load() : 0;
    const long follow = std::min(otherBehind - late_, 2 * due - held);
    if (follow >= static_cast<long>(rate_ / 500) && follow > 0) {
      silence_ += follow;
      late_ += follow;
    }
    if (late_ == 0) return;
    const long kept = std::min(late_, otherBehind);
    const long wanted = late_ - kept;
    const long dropped = takeFront(std::clamp(silence_ + audioHeld() - due / 2, 0L, wanted), nullptr);
    late_ -= dropped;
    behind_->store(wanted - dropped);
  }
}

void SampleRing::pairWith(const SampleRing& other) {
  if (&other == this) return;
  std::lock_guard<std::mutex> guard(lock_);
  otherBehind_ = other.behind_;
}
