#include "capture/pipeline/paced_writer.h"

#include <algorithm>
#include <cassert>

#include "capture/pipeline/output.h"

namespace {
constexpr std::uint64_t kTickSleepMicroseconds = 5000;
}

// Allocated once per run() and reused for every block.
struct PacedWriter::Buffers {
  explicit Buffers(long block)
      : mic(static_cast<std::size_t>(block)), system(mic.size()), stereo(2 * mic.size()) {}
  std::vector<float> mic;
  std::vector<float> system;
  std::vector<std::int16_t> stereo;
};

PacedWriter::PacedWriter(double rate, std::shared_ptr<SampleRing> mic, std::shared_ptr<SampleRing> system,
                         Clock& clock, int fd)
    : rate_(rate),
      mic_(std::move(mic)),
      system_(std::move(system)),
      clock_(clock),
      fd_(fd),
      block_(static_cast<long>(rate / 50.0)),
      cushion_(static_cast<long>(rate / 10.0)),
      backlogLimit_(static_cast<long>(rate * 0.4)) {
  assert(block_ >= 1);  // a session rate of at least 50 Hz
}

void PacedWriter::stop() {
  std::lock_guard<std::mutex> guard(stateLock_);
  running_ = false;
}

bool PacedWriter::isRunning() {
  std::lock_guard<std::mutex> guard(stateLock_);
  return running_;
}

void PacedWriter::abandon() { abandoned_ = true; }

// One paced block. `rest`: the frames this tick still writes after it, more
// than none while the writer catches up. The rings then hold the audio of
// those overdue positions too: the backlog limit and the cushion are
// counted from where the catch-up will end, so that none of it is cut.
bool PacedWriter::writeBlock(Buffers& buffers, long rest) {
  mic_->trim(backlogLimit_ + rest, cushion_ + rest);
  system_->trim(backlogLimit_ + rest, cushion_ + rest);
  return drainBlock(buffers);
}

bool PacedWriter::drainBlock(Buffers& buffers) {
  mic_->pull(buffers.mic);
  system_->pull(buffers.system);
  Output::interleave(buffers.mic, buffers.system, buffers.stereo);
  return Output::write(buffers.stereo, fd_, &abandoned_);
}

long long PacedWriter::dueSince(std::uint64_t start) {
  const std::uint64_t elapsed = clock_.nowNanoseconds() - start;
  return static_cast<long long>(static_cast<double>(elapsed) / 1e9 * rate_);
}

void PacedWriter::run() {
  const std::uint64_t start = clock_.nowNanoseconds();
  Buffers buffers(block_);
  mic_->pairWith(*system_);
  system_->pairWith(*mic_);
  mic_->followClock(clock_, start, rate_);
  system_->followClock(clock_, start, rate_);
  if (isRunning()) {
    long long written = 0;
    do {
      const long long target = dueSince(start) - cushion_;
      // A late tick catches up completely, block after block. What is
      // overdue after each block is read from the clock afresh: a write the
      // reader held up makes more of it than the tick had planned.
      while (target >= written + block_) {
        const long long overdue = dueSince(start) - cushion_ - written;
        const long rest = static_cast<long>(std::max(overdue / block_ - 1, 0LL)) * block_;
        written += block_;
        if (!writeBlock(buffers, rest)) {
          if (!abandoned_) onBrokenPipe();
          return;
        }
      }
      clock_.sleepMicroseconds(kTickSleepMicroseconds);
    } while (isRunning() && !abandoned_);
  }
  // The sources have stopped: write out what is left, without pacing. A
  // failed write here is not reported; the session is already stopping.
  while (!abandoned_ && (mic_->count() != 0 || system_->count() != 0)) {
    if (!drainBlock(buffers)) return;
  }
}
