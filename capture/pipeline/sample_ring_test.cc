#include "capture/pipeline/sample_ring.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <iterator>
#include <limits>
#include <cstring>
#include <numeric>

#include "capture/pipeline/fake_clock.h"

namespace {

std::vector<float> ramp(int n, float from = 1.0f) {
  std::vector<float> v(static_cast<std::size_t>(n));
  std::iota(v.begin(), v.end(), from);
  return v;
}

TEST(SampleRing, PullFromAShortRingPadsWithZerosAndEmptiesIt) {
  SampleRing ring;
  ring.push(ramp(100));
  std::vector<float> out(320, 7.0f);
  ring.pull(out);
  for (int i = 0; i < 320; ++i) EXPECT_EQ(out[i], i < 100 ? i + 1.0f : 0.0f) << i;
  EXPECT_EQ(ring.count(), 0);
}

TEST(SampleRing, PullFromALongRingTakesTheOldestAndKeepsTheRestInOrder) {
  SampleRing ring;
  ring.push(ramp(1000));
  std::vector<float> out(320);
  ring.pull(out);
  EXPECT_EQ(out.front(), 1.0f);
  EXPECT_EQ(out.back(), 320.0f);
  EXPECT_EQ(ring.count(), 680);
  ring.pull(out);
  EXPECT_EQ(out.front(), 321.0f);
  ring.pull(out);
  ring.pull(out);  // 40 left before this pull
  EXPECT_EQ(out[39], 1000.0f);
  EXPECT_EQ(out[40], 0.0f);
}

TEST(SampleRing, EmptySpansChangeNothing) {
  SampleRing ring;
  ring.push({});
  EXPECT_EQ(ring.count(), 0);
  ring.push(ramp(5));
  std::vector<float> none;
  ring.pull(none);
  EXPECT_EQ(ring.count(), 5);
}

TEST(SampleRing, TrimCutsOnlyAboveTheLimitDownToTheNewest) {
  struct Case {
    int held;
    long expectedCount;
    float expectedFirst;
  } cases[] = {{6400, 6400, 1.0f}, {6401, 1600, 4802.0f}, {100, 100, 1.0f}};
  for (const auto& c : cases) {
    SampleRing ring;
    ring.push(ramp(c.held));
    ring.trim(6400, 1600);
    EXPECT_EQ(ring.count(), c.expectedCount) << c.held;
    std::vector<float> out(1);
    ring.pull(out);
    EXPECT_EQ(out[0], c.expectedFirst) << c.held;
  }
}

TEST(SampleRing, StoresValuesExactlyAsPushed) {
  const float inf = std::numeric_limits<float>::infinity();
  const std::vector<float> odd = {2.5f, -7.0f, inf, -inf, std::nanf(""), -0.0f};
  SampleRing ring;
  ring.push(odd);
  std::vector<float> out(odd.size());
  ring.pull(out);
  for (std::size_t i = 0; i < odd.size(); ++i) {
    EXPECT_EQ(std::memcmp(&out[i], &odd[i], sizeof(float)), 0) << i;
  }
}

// A bounded ring that a source keeps pushing into while nothing pulls (a
// host that stopped reading): the oldest audio goes, its positions stay as
// silence, the newest audio stays in its place, and the first overflow is
// announced once.
TEST(SampleRing, PastItsLimitDropsTheOldestAudioButKeepsItsPlace) {
  int overflows = 0;
  SampleRing ring(1000, [&] { ++overflows; });
  ring.push(ramp(600));
  ring.push(ramp(600, 601.0f));
  EXPECT_EQ(overflows, 1);
  ring.push(ramp(300, 1201.0f));
  EXPECT_EQ(overflows, 1);
  EXPECT_EQ(ring.count(), 1500);  // 500 silent positions, then the newest 1000
  std::vector<float> out(1600, 7.0f);
  EXPECT_EQ(ring.pull(out), 1500);
  for (int i = 0; i < 1600; ++i) EXPECT_EQ(out[i], i < 500 || i >= 1500 ? 0.0f : i + 1.0f) << i;
  EXPECT_EQ(ring.count(), 0);
}

// A ring fed by a live device, tied to the writer's clock at 1000 Hz: the
// writer started at t0 and has pulled 100 positions, so at t0 + 250 ms a
// sample that arrives is due with 150 positions held.
struct ClockedRing {
  ClockedRing() {
    ring.markStreamStart();
    ring.push(ramp(30));  // from before the writer started: dropped
    ring.followClock(clock, t0, 1000);
    clock.now = t0 + 250'000'000;
  }
  void pullTo(long positions) {
    std::vector<float> out(static_cast<std::size_t>(positions));
    ring.pull(out);
  }
  std::vector<float> all() {
    std::vector<float> out(static_cast<std::size_t>(ring.count()));
    ring.pull(out);
    return out;
  }
  FakeClock clock;
  const std::uint64_t t0 = clock.now;
  SampleRing ring;
};

// A new stream's first push lands where the clock says: after a gap, with
// silence before it (and after what the ring already held); too early,
// without its earliest samples (never anything older).
TEST(SampleRing, PlacesANewStreamByTheClock) {
  {
    ClockedRing r;
    r.pullTo(100);  // silence: nothing had arrived
    r.ring.push(ramp(50));
    EXPECT_EQ(r.ring.count(), 150);
    const auto held = r.all();
    for (int i = 0; i < 150; ++i) EXPECT_EQ(held[i], i < 100 ? 0.0f : i - 99.0f) << i;
  }
  {
    ClockedRing r;
    r.ring.push(ramp(250));  // placed: exactly what is due
    r.pullTo(100);
    r.clock.now += 50'000'000;
    r.ring.markStreamStart();
    r.ring.push(ramp(100, 1001.0f));  // a new device: its first 50 are too early
    const auto held = r.all();
    ASSERT_EQ(held.size(), 200u);
    EXPECT_EQ(held[0], 101.0f);  // the first stream's tail is untouched
    EXPECT_EQ(held[149], 250.0f);
    EXPECT_EQ(held[150], 1051.0f);
  }
  {
    ClockedRing r;
    r.ring.push(ramp(40));  // placed: 210 positions of silence before it
    r.pullTo(100);
    r.clock.now += 100'000'000;
    r.ring.markStreamStart();
    r.ring.push(ramp(10, 501.0f));  // a new device after a gap
    const auto held = r.all();
    ASSERT_EQ(held.size(), 250u);
    EXPECT_EQ(held[109], 0.0f);  // silence, the first stream, silence, the new stream
    EXPECT_EQ(held[110], 1.0f);
    EXPECT_EQ(held[149], 40.0f);
    EXPECT_EQ(held[150], 0.0f);
    EXPECT_EQ(held[239], 0.0f);
    EXPECT_EQ(held[240], 501.0f);
  }
}

// A stream placed by a first chunk that came late (at 280 ms, with 20 ms of
// audio that ended at 270 ms) moves earlier when a chunk arrives on time;
// once it has settled (2 s) it no longer moves for that.
TEST(SampleRing, SettlesOnTheChunkThatArrivedClosestToItsAudio) {
  ClockedRing r;
  r.clock.now = r.t0 + 280'000'000;
  r.ring.push(ramp(20));  // placed at 280: 260 positions of silence before it
  EXPECT_EQ(r.ring.count(), 280);
  r.clock.now = r.t0 + 290'000'000;
  r.ring.push(ramp(20, 21.0f));  // audio up to 290, on time: 10 positions earlier
  EXPECT_EQ(r.ring.count(), 290);
  r.clock.now = r.t0 + 2'500'000'000;
  r.ring.push(ramp(3000, 41.0f));  // more than is due: not moved any more
  EXPECT_EQ(r.ring.count(), 3290);
}

// The server delivers late: the writer padded 80 positions with silence,
// then the late audio arrives with what is due now. The 80 samples whose
// positions are gone are dropped; what follows stays in place. A ring that
// no live device feeds (a replay) keeps everything.
TEST(SampleRing, DropsALiveDevicesLateAudioAsFarAsItWasPadded) {
  ClockedRing r;
  r.ring.push(ramp(20));  // placed: 230 silent positions, then these 20
  r.pullTo(300);          // through them, and 50 of silence for what had not come
  r.clock.now += 100'000'000;
  r.ring.push(ramp(100, 21.0f));  // the 100 ms since, all at once, late
  const auto held = r.all();
  ASSERT_EQ(held.size(), 50u);  // the 50 whose positions went out as silence are gone
  EXPECT_EQ(held[0], 71.0f);

  SampleRing replay;
  replay.followClock(r.clock, r.t0, 1000);
  std::vector<float> out(100);
  replay.pull(out);
  replay.push(ramp(400));
  EXPECT_EQ(replay.count(), 400);
}

// Two live devices at 1000 Hz, one per channel, behind a writer that pulls
// 20 ms blocks 100 ms behind the clock from their paired rings, as the
// paced writer does. Each device hears one sample a millisecond, valued by
// the moment it was heard (1, 2, ...), and hands out a chunk every 20 ms:
// `arrival[c]` says when chunk k of channel c (the samples heard in
// [20k, 20k + 20) ms) reaches its ring, `perChunk[c]` how many samples it
// carries. Returns what the writer wrote on each channel.
using Arrival = std::function<long(long)>;
std::array<std::vector<float>, 2> recordLive(long milliseconds, const std::array<Arrival, 2>& arrival,
                                             std::array<int, 2> perChunk = {20, 20}) {
  FakeClock clock;
  std::array<SampleRing, 2> rings;
  rings[0].pairWith(rings[1]);
  rings[1].pairWith(rings[0]);
  for (auto& ring : rings) {
    ring.markStreamStart();
    ring.followClock(clock, clock.now, 1000);
  }
  const std::uint64_t t0 = clock.now;
  std::array<std::vector<float>, 2> written;
  std::array<long, 2> next{};  // the next chunk to arrive
  for (long t = 0; t <= milliseconds; ++t) {
    clock.now = t0 + static_cast<std::uint64_t>(t) * 1'000'000;
    for (int c = 0; c < 2; ++c) {
      for (; arrival[c](next[c]) <= t; ++next[c]) {
        rings[c].push(ramp(perChunk[c], static_cast<float>(next[c] * perChunk[c] + 1)));
      }
    }
    if (t >= 120 && t % 20 == 0) {
      for (int c = 0; c < 2; ++c) {
        written[c].resize(written[c].size() + 20);
        rings[c].pull(std::span<float>(written[c]).last(20));
      }
    }
  }
  return written;
}

long onTime(long k) { return 20 * k + 30; }

long zeros(const std::vector<float>& written) { return std::count(written.begin(), written.end(), 0.0f); }

// How much later than it was heard the writer wrote position p (the
// sample heard at 0 ms is valued 1).
long lateness(const std::vector<float>& written, std::size_t p) {
  return static_cast<long>(p) - static_cast<long>(written.at(p) - 1.0f);
}

// The server stalls the stream for 130 ms, so the writer pads 31 positions,
// and from then on delivers every chunk 30 ms later than before. The late
// audio still makes up for the padding: what follows is written where it
// was before the stall, not 31 ms later than the other side.
TEST(SampleRing, MakesUpForPaddingWhenTheDeliveryStaysLaterAfterAStall) {
  const auto written = recordLive(5000, {[](long k) {
                                           if (onTime(k) < 3000) return onTime(k);
                                           if (onTime(k) < 3130) return 3130L;
                                           return onTime(k) + 30;
                                         },
                                         onTime})[0];
  ASSERT_GT(zeros(written), 20);  // it did pad
  EXPECT_EQ(lateness(written, written.size() - 1), lateness(written, 2900));
}

// A device whose clock runs slow (19 samples every 20 ms) falls further
// behind all the time; the writer pads what it lacks, and every sample the
// device delivered is written, in order: its audio is never cut to make up
// for the padding, which would gap it again on every chunk.
TEST(SampleRing, KeepsEverySampleOfADeviceThatRunsSlow) {
  const auto written = recordLive(6000, {onTime, onTime}, {19, 20})[0];
  std::vector<float> audio;
  std::copy_if(written.begin(), written.end(), std::back_inserter(audio), [](float v) { return v != 0.0f; });
  ASSERT_GT(written.size() - audio.size(), 200u);  // it did pad
  for (std::size_t i = 0; i < audio.size(); ++i) ASSERT_EQ(audio[i], static_cast<float>(i + 1)) << i;
}

// From 2.5 s to 7 s the left channel is delivered 85 ms later than before,
// every fifth chunk 25 ms later still, so it pads and cannot make up for it
// without running short on every chunk: it falls behind. The right channel
// follows it with silence of its own, and when the server stalls the right
// for 150 ms meanwhile, it keeps as much of that padding as the left has
// fallen behind by, so both stay aligned; once the left is on time again,
// both return to where they were.
TEST(SampleRing, KeepsTheChannelsAlignedWhileOneHasFallenBehind) {
  const Arrival left = [](long k) {
    const long t = onTime(k);
    return t < 2500 || t >= 7000 ? t : t + 85 + (k % 5 == 0 ? 25 : 0);
  };
  const Arrival right = [](long k) { return onTime(k) >= 5000 && onTime(k) < 5150 ? 5150L : onTime(k); };
  const auto [l, r] = recordLive(9000, {left, right});
  ASSERT_GT(lateness(l, 4900), lateness(l, 2000));  // the left has fallen behind
  for (const std::size_t p : {4900u, 6000u}) EXPECT_EQ(lateness(l, p), lateness(r, p)) << p;
  EXPECT_EQ(lateness(l, l.size() - 1), lateness(l, 2000));
  EXPECT_EQ(lateness(r, r.size() - 1), lateness(r, 2000));
}

}  // namespace
