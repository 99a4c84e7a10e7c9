#include "capture/pipeline/paced_writer.h"

#include <fcntl.h>
#include <pthread.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

#include "capture/pipeline/fake_clock.h"
#include "common/scratch_folder.h"

namespace {

// A sample whose 16-bit form is exactly k (for 0 <= k < 32000).
float sampleFor(long k) { return (static_cast<float>(k % 32000) + 0.5f) / 32767.0f; }

std::vector<float> samples(long from, long n) {
  std::vector<float> v;
  for (long k = from; k < from + n; ++k) v.push_back(sampleFor(k));
  return v;
}

// A regular file as the writer's output, read back as stereo frames.
class OutputFile {
 public:
  OutputFile() : path_(scratchPath("paced_writer")) {
    fd = open(path_.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
  }
  ~OutputFile() {
    close(fd);
    unlink(path_.c_str());
  }
  long frames() const {
    struct stat st {};
    fstat(fd, &st);
    return static_cast<long>(st.st_size / 4);
  }
  std::vector<std::int16_t> channel(int which) const {
    std::vector<std::int16_t> all(static_cast<std::size_t>(frames()) * 2);
    EXPECT_EQ(pread(fd, all.data(), all.size() * 2, 0), static_cast<ssize_t>(all.size() * 2));
    std::vector<std::int16_t> out;
    for (std::size_t i = static_cast<std::size_t>(which); i < all.size(); i += 2) out.push_back(all[i]);
    return out;
  }
  int fd;

 private:
  std::string path_;
};

struct Rig {
  explicit Rig(double rate = 16000) : writer(rate, mic, system, clock, out.fd) {}
  std::shared_ptr<SampleRing> mic = std::make_shared<SampleRing>();
  std::shared_ptr<SampleRing> system = std::make_shared<SampleRing>();
  FakeClock clock;
  OutputFile out;
  PacedWriter writer;
};

TEST(PacedWriter, DerivesItsLengthsFromTheRate) {
  const struct {
    double rate;
    long block, cushion, backlog;
  } cases[] = {{8000, 160, 800, 3200},     {16000, 320, 1600, 6400}, {22050, 441, 2205, 8820},
               {44100, 882, 4410, 17640}, {48000, 960, 4800, 19200}, {16000.5, 320, 1600, 6400}};
  for (const auto& c : cases) {
    PacedWriter w(c.rate, nullptr, nullptr, systemClock(), 1);
    EXPECT_EQ(w.block(), c.block) << c.rate;
    EXPECT_EQ(w.cushion(), c.cushion) << c.rate;
    EXPECT_EQ(w.backlogLimit(), c.backlog) << c.rate;
  }
}

// The stream follows the clock, not the sources: after a tick at elapsed t it
// holds 320 * floor((floor(16000 t) - 1600) / 320) frames, all silent here.
TEST(PacedWriter, StreamLengthFollowsTheClock) {
  Rig rig;
  const std::uint64_t start = rig.clock.now;
  const std::uint64_t steps[] = {3'700'000, 11'000'000, 1'234'567, 25'000'000, 6'250'001};
  int tick = 0;
  rig.clock.onSleep = [&](std::uint64_t) {
    const double t = static_cast<double>(rig.clock.now - start) / 1e9;
    const long due = static_cast<long>(std::floor(16000 * t));
    const long expected = due < 1600 + 320 ? 0 : 320 * ((due - 1600) / 320);
    EXPECT_EQ(rig.out.frames(), expected) << "t=" << t;
    rig.clock.now += steps[tick++ % 5];
    if (t > 1.5) rig.writer.stop();
  };
  rig.writer.run();
  EXPECT_GT(rig.out.frames(), 16000);
  for (int ch = 0; ch < 2; ++ch) {
    for (const auto v : rig.out.channel(ch)) ASSERT_EQ(v, 0);
  }
}

// First block at about 120 ms; only the fed channel carries sound.
TEST(PacedWriter, FirstBlockAfterCushionAndOneBlockAndSilenceForTheUnfedSide) {
  Rig rig;
  const std::uint64_t start = rig.clock.now;
  long pushed = 0;
  rig.clock.onSleep = [&](std::uint64_t) {
    const double t = static_cast<double>(rig.clock.now - start) / 1e9;
    if (rig.out.frames() == 0) {
      EXPECT_LT(t, 0.120);
    } else if (pushed < 3200) {
      EXPECT_GE(t, 0.120);
    }
    rig.mic->push(samples(pushed, 80));  // a source delivering 5 ms per tick
    pushed += 80;
    if (pushed >= 16000) rig.writer.stop();
  };
  rig.writer.run();
  const auto left = rig.out.channel(0), right = rig.out.channel(1);
  ASSERT_GE(left.size(), 16000u);
  for (std::size_t i = 0; i < 16000; ++i) ASSERT_EQ(left[i], i % 32000) << i;
  for (const auto v : right) ASSERT_EQ(v, 0);
}

TEST(PacedWriter, TrimsARingPastTheBacklogLimitBeforeTheBlock) {
  Rig rig;
  int tick = 0;
  rig.clock.onSleep = [&](std::uint64_t) {
    if (++tick == 1) {
      // Sources that delivered more than the clock allows since the start.
      rig.mic->push(samples(0, 6401));
      rig.system->push(samples(0, 6400));
      rig.clock.now += 120'000'000;  // the next tick is due one block
    } else {
      rig.writer.stop();
    }
  };
  rig.writer.run();
  const auto left = rig.out.channel(0), right = rig.out.channel(1);
  ASSERT_GE(left.size(), 320u);
  EXPECT_EQ(left[0], 4801);  // the newest 1600 of 0..6400
  EXPECT_EQ(left[319], 5120);
  EXPECT_EQ(right[0], 0);  // exactly at the limit: left alone
  EXPECT_EQ(right[319], 319);
  // The drain then writes what is left: 1280 on the left, 6080 on the right.
  EXPECT_EQ(rig.out.frames(), 320 + 320 * 19);
}

// A replay on the left, paced by the clock, for `ticks` ticks of 20 ms:
// samples 1, 2, 3... (none silent while fewer than 32000), `before` of them
// pushed before the writer starts, then `perTick(tick)` after each tick.
// Returns the left channel.
std::vector<std::int16_t> replayedLeft(long before, const std::function<long(int)>& perTick, long* pushed,
                                       int ticks = 70) {
  Rig rig;
  *pushed = 0;
  const auto replay = [&](long n) {
    rig.mic->push(samples(1 + *pushed, n));
    *pushed += n;
  };
  replay(before);
  int tick = 0;
  rig.clock.onSleep = [&](std::uint64_t) {
    rig.clock.now += 20'000'000;
    replay(perTick(++tick));
    if (tick == ticks) rig.writer.stop();
  };
  rig.writer.run();
  return rig.out.channel(0);
}

std::vector<std::int16_t> withoutSilence(const std::vector<std::int16_t>& channel) {
  std::vector<std::int16_t> sound;
  for (const auto v : channel) {
    if (v != 0) sound.push_back(v);
  }
  return sound;
}

// The sound of a replayedLeft() stream is every sample pushed, in order.
void expectEveryReplayedSample(const std::vector<std::int16_t>& sound, long pushed) {
  ASSERT_EQ(static_cast<long>(sound.size()), pushed);
  for (long i = 0; i < pushed; ++i) ASSERT_EQ(sound[i], (1 + i) % 32000) << i;
}

// A replay paces itself by the clock, so what its ring holds past the
// cushion is audio due later, never audio that came too fast: 500 ms it
// pushed before the writer began (the writer's thread was slow to start),
// or 800 ms it pushed late, after the writer had padded their place with
// silence. The stream carries every sample, in order, and nothing is cut.
TEST(PacedWriter, AReplayThatBeganBeforeTheWriterKeepsEverySample) {
  long pushed = 0;
  const auto left = replayedLeft(8000, [](int) { return 320; }, &pushed);
  const auto sound = withoutSilence(left);
  expectEveryReplayedSample(sound, pushed);
  EXPECT_EQ(left[0], 1);  // from the first block on
}

TEST(PacedWriter, AReplayThatFellBehindKeepsEverySampleAfterTheSilence) {
  long pushed = 0;
  // The replay's first chunk before the start; nothing from tick 20 to 59,
  // then all it owes at once.
  const auto left = replayedLeft(
      1600, [](int tick) { return tick >= 20 && tick < 60 ? 0L : tick == 60 ? 41 * 320L : 320L; }, &pushed);
  const auto sound = withoutSilence(left);
  expectEveryReplayedSample(sound, pushed);
  // The writer padded while the replay was behind: silence between its
  // audio, and the rest later by as much.
  EXPECT_GT(static_cast<long>(left.size() - sound.size()), 8000);
  EXPECT_NE(left.front(), 0);
}

// Audio that does come too fast is still cut, down to the cushion on top
// of the replay's backlog: here 500 ms of head start, then 500 ms more at
// once at tick 30. What goes is that 500 ms and the block the tick pushed
// besides, the oldest first; the head start stays.
TEST(PacedWriter, AReplayThatRunsAheadIsCutBackToItsBacklog) {
  long pushed = 0;
  const auto left = replayedLeft(8000, [](int tick) { return tick == 30 ? 8320L : 320L; }, &pushed, 45);
  const auto sound = withoutSilence(left);
  const long lost = pushed - static_cast<long>(sound.size());
  EXPECT_GE(lost, 8000);
  EXPECT_LE(lost, 8000 + 2 * 320);
  // One cut, of the oldest audio held: the samples run on in order on
  // either side of it.
  long jumps = 0;
  for (std::size_t i = 1; i < sound.size(); ++i) {
    if (sound[i] != sound[i - 1] + 1) {
      ++jumps;
      EXPECT_EQ(sound[i] - sound[i - 1] - 1, lost);
    }
  }
  EXPECT_EQ(jumps, 1);
}

// A 2 s stall (the host stopped reading; the clock jumps while both sources
// go on delivering in real time): the next tick writes every overdue block
// at once, and they carry the audio of the stall, in place: the stream is
// every sample pushed, in order, with nothing lost and nothing added, and
// it is back to its 100 ms lag afterwards.
TEST(PacedWriter, CatchesUpAfterAStallWithTheAudioOfTheStall) {
  Rig rig;
  long pushed = 0;
  int tick = 0;
  long framesBeforeStall = -1;
  rig.clock.onSleep = [&](std::uint64_t) {
    ++tick;
    long n = 320;  // both sources deliver in real time
    rig.clock.now += 20'000'000;
    if (tick == 50) {
      framesBeforeStall = rig.out.frames();
      rig.clock.now += 2'000'000'000;
      n += 32000;
    }
    rig.mic->push(samples(pushed, n));
    rig.system->push(samples(pushed, n));
    pushed += n;
    if (tick == 51) rig.writer.stop();
  };
  rig.writer.run();
  const auto left = rig.out.channel(0), right = rig.out.channel(1);
  // Every overdue block of the 2 s went out in the one tick after the stall.
  const long catchUp = static_cast<long>(rig.out.frames()) - framesBeforeStall;
  EXPECT_GE(catchUp, 100 * 320);
  ASSERT_EQ(static_cast<long>(left.size()), pushed + (320 - pushed % 320) % 320);
  for (long i = 0; i < pushed; ++i) {
    ASSERT_EQ(left[i], i % 32000) << i;
    ASSERT_EQ(right[i], i % 32000) << i;
  }
}

TEST(PacedWriter, StopBeforeRunDrainsWithoutPacing) {
  Rig rig;
  rig.mic->push(samples(0, 1000));
  rig.system->push(samples(0, 10));
  rig.writer.stop();
  rig.writer.run();
  EXPECT_EQ(rig.clock.sleeps, 0);
  EXPECT_EQ(rig.out.frames(), 4 * 320);  // 1000 = 3 * 320 + 40
  const auto left = rig.out.channel(0), right = rig.out.channel(1);
  for (int i = 0; i < 1280; ++i) {
    ASSERT_EQ(left[i], i < 1000 ? i : 0) << i;
    ASSERT_EQ(right[i], i < 10 ? i : 0) << i;
  }
  EXPECT_EQ(rig.mic->count(), 0);
}

struct ClosedPipe {
  ClosedPipe() {
    std::signal(SIGPIPE, SIG_IGN);
    int fds[2];
    EXPECT_EQ(pipe(fds), 0);
    close(fds[0]);
    fd = fds[1];
  }
  ~ClosedPipe() { close(fd); }
  int fd;
};

TEST(PacedWriter, BrokenPipeWhilePacingCallsBackOnceAndReturns) {
  ClosedPipe pipe;
  auto mic = std::make_shared<SampleRing>(), system = std::make_shared<SampleRing>();
  FakeClock clock;
  clock.onSleep = [&](std::uint64_t) { clock.now += 50'000'000; };
  PacedWriter writer(16000, mic, system, clock, pipe.fd);
  int calls = 0;
  writer.onBrokenPipe = [&] { ++calls; };
  writer.run();  // never stopped: the failed write alone ends it
  EXPECT_EQ(calls, 1);
}

TEST(PacedWriter, BrokenPipeWhileDrainingIsNotReported) {
  ClosedPipe pipe;
  auto mic = std::make_shared<SampleRing>(), system = std::make_shared<SampleRing>();
  mic->push(samples(0, 1000));
  FakeClock clock;
  PacedWriter writer(16000, mic, system, clock, pipe.fd);
  int calls = 0;
  writer.onBrokenPipe = [&] { ++calls; };
  writer.stop();
  writer.run();
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(mic->count(), 680);  // returned after the first failed block
}

// Real clock, real threads: a producer pushes while the writer pulls and a
// reader drains the pipe. Run under ThreadSanitizer by scripts/test.
TEST(PacedWriter, ProducerAndWriterThreadsShareARing) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  auto mic = std::make_shared<SampleRing>(), system = std::make_shared<SampleRing>();
  PacedWriter writer(16000, mic, system, systemClock(), fds[1]);
  std::atomic<long> bytes{0};
  std::thread reader([&] {
    char buffer[4096];
    ssize_t n;
    while ((n = read(fds[0], buffer, sizeof buffer)) > 0) bytes += n;
  });
  std::thread writing([&] { writer.run(); });
  std::thread producer([&] {
    for (int i = 0; i < 40; ++i) {
      mic->push(samples(i * 160, 160));
      system->push(samples(i * 160, 160));
      systemClock().sleepMicroseconds(10000);
    }
  });
  producer.join();
  writer.stop();
  writing.join();
  close(fds[1]);
  reader.join();
  close(fds[0]);
  EXPECT_EQ(mic->count(), 0);
  EXPECT_EQ(system->count(), 0);
  EXPECT_EQ(bytes % (320 * 4), 0);
  EXPECT_GT(bytes, 0);
}

// The first audio of a live device arrives 0.6 s after the writer started
// (as a sound server may deliver it), then every 20 ms, every second chunk
// 60 ms late. The side's first audio is placed where the clock says, so the
// writer's 100 ms cushion is there from the start and absorbs the lateness:
// after the first sample, no silence is ever inserted.
TEST(PacedWriter, ALateFirstAudioStillGetsTheCushion) {
  Rig rig;
  rig.mic->markStreamStart();
  const std::uint64_t start = rig.clock.now;
  long chunks = 0;
  rig.clock.onSleep = [&](std::uint64_t) {
    rig.clock.now += 5'000'000;
    const double t = static_cast<double>(rig.clock.now - start) / 1e9;
    const auto arrival = [](long k) { return 0.6 + 0.02 * static_cast<double>(k + 1) + (k % 2 == 1 ? 0.06 : 0.0); };
    while (arrival(chunks) <= t) {
      rig.mic->push(samples(1 + 320 * chunks, 320));
      ++chunks;
    }
    if (t > 2.0) rig.writer.stop();
  };
  rig.writer.run();
  const auto left = rig.out.channel(0);
  std::size_t first = 0;
  while (first < left.size() && left[first] == 0) ++first;
  // Where the clock puts it: the first chunk, which arrived at 0.62 s,
  // holds what was heard from 0.6 s on (give or take the writer's 5 ms tick).
  EXPECT_NEAR(static_cast<double>(first), 16000 * 0.6, 80);
  ASSERT_GE(left.size(), first + 320 * static_cast<std::size_t>(chunks));
  for (long i = 0; i < 320 * chunks; ++i) ASSERT_EQ(left[first + i], (1 + i) % 32000) << i;
}

void noSignalAction(int) {}

// A host that stops reading and then asks the run to stop: the writer is
// held in write(2) and would never return. Abandoned, and interrupted by a
// signal, it returns without reporting a broken pipe.
TEST(PacedWriter, AnAbandonedWriterReturnsFromAWriteTheReaderHoldsUp) {
  struct sigaction action {};
  action.sa_handler = noSignalAction;  // no SA_RESTART: the write returns EINTR
  sigaction(SIGUSR1, &action, nullptr);
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  ASSERT_EQ(fcntl(fds[1], F_SETPIPE_SZ, 4096), 4096);  // room for three blocks, not four
  auto mic = std::make_shared<SampleRing>(), system = std::make_shared<SampleRing>();
  mic->push(samples(0, 16000));  // more than the pipe takes, paced or drained
  FakeClock clock;
  clock.onSleep = [&](std::uint64_t) { clock.now += 20'000'000; };
  PacedWriter writer(16000, mic, system, clock, fds[1]);
  int brokenPipes = 0;
  writer.onBrokenPipe = [&] { ++brokenPipes; };
  std::atomic<bool> returned{false};
  std::thread writing([&] {
    writer.run();
    returned = true;
  });
  int queued = 0;
  while (queued < 3 * 1280) {  // nobody reads: the fourth block cannot go in
    ioctl(fds[0], FIONREAD, &queued);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  writer.stop();
  EXPECT_FALSE(returned);
  writer.abandon();
  while (!returned) {
    pthread_kill(writing.native_handle(), SIGUSR1);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  writing.join();
  EXPECT_EQ(brokenPipes, 0);
  close(fds[0]);
  close(fds[1]);
}

// A write that the host holds up in the middle of a tick that owes many
// blocks (a late writer thread): the rings gather the audio of the pause
// meanwhile, and once the write returns, the rest of that tick and the next
// ones carry it, in place; nothing is cut for being more than the tick had
// planned. Here the first tick owes five blocks, the pipe takes three, and
// the host reads nothing until its pause is over.
TEST(PacedWriter, AWriteHeldUpInTheMiddleOfACatchUpLosesNothing) {
  class SteppedClock final : public Clock {
   public:
    std::uint64_t nowNanoseconds() override { return now; }
    void sleepMicroseconds(std::uint64_t) override { onSleep(); }
    std::atomic<std::uint64_t> now{1'000'000'000};
    std::function<void()> onSleep;
  } clock;
  auto mic = std::make_shared<SampleRing>(), system = std::make_shared<SampleRing>();
  // The sources: audio up to the clock's present, pushed by whichever
  // thread gets there first, in order.
  std::mutex producing;
  const std::uint64_t start = clock.now;
  long pushed = 0;
  const auto produce = [&] {
    std::lock_guard<std::mutex> guard(producing);
    const long due = static_cast<long>((clock.now - start) / 62500);  // 16000 Hz
    mic->push(samples(1 + pushed, due - pushed));
    system->push(samples(1 + pushed, due - pushed));
    pushed = due;
  };
  clock.onSleep = [&] {
    clock.now += 200'000'000;
    produce();
  };
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  ASSERT_EQ(fcntl(fds[1], F_SETPIPE_SZ, 4096), 4096);
  PacedWriter writer(16000, mic, system, clock, fds[1]);
  std::thread writing([&] { writer.run(); });

  std::vector<std::int16_t> left;
  const auto readAtLeast = [&](std::size_t frames) {  // or to the end of the stream
    std::int16_t buffer[2048];
    ssize_t n = 1;
    while (left.size() < frames && (n = read(fds[0], buffer, sizeof buffer)) > 0) {
      for (ssize_t i = 0; 2 * i < n / 2; ++i) left.push_back(buffer[2 * i]);
    }
  };
  int queued = 0;
  while (queued < 3 * 1280) {  // the pipe is full: the fourth block cannot go
    ioctl(fds[0], FIONREAD, &queued);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  clock.now += 3'000'000'000;  // a 3 s pause of the host
  produce();
  readAtLeast(left.size() + 4 * 16000);
  writer.stop();
  std::thread draining([&] { readAtLeast(SIZE_MAX); });
  writing.join();
  close(fds[1]);
  draining.join();
  close(fds[0]);
  std::size_t first = 0;
  while (left[first] == 0) ++first;
  ASSERT_GE(static_cast<long>(left.size() - first), pushed);
  for (long i = 0; i < pushed; ++i) ASSERT_EQ(left[first + i], (1 + i) % 32000) << i;
}

}  // namespace
