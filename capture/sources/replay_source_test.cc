#include "capture/sources/replay_source.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>

#include "capture/pipeline/fake_clock.h"
#include "capture/pipeline/platform_error.h"
#include "capture/sources/capture_error.h"
#include "capture/sources/warning_log.h"
#include "common/scratch_folder.h"

namespace {

// A 16-bit WAV file that holds no frames.
void writeEmptyWav(const std::string& path, int rate, int channels) {
  const auto le = [](std::string& s, std::uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  };
  std::string h = "RIFF";
  le(h, 36, 4);
  h += "WAVEfmt ";
  le(h, 16, 4);
  le(h, 1, 2);
  le(h, static_cast<std::uint32_t>(channels), 2);
  le(h, static_cast<std::uint32_t>(rate), 4);
  le(h, static_cast<std::uint32_t>(rate * channels * 2), 4);
  le(h, static_cast<std::uint32_t>(channels * 2), 2);
  le(h, 16, 2);
  h += "data";
  le(h, 0, 4);
  std::ofstream(path, std::ios::binary) << h;
}

// A tone made by sox: `seconds` long, at `rate` with `channels`.
std::string makeTone(const std::string& name, double seconds, int rate, int channels) {
  const std::string path = scratchPath(name);
  if (seconds <= 0) {  // sox's synth takes a zero length as "forever"
    writeEmptyWav(path, rate, channels);
    return path;
  }
  const std::string command = "sox -n -r " + std::to_string(rate) + " -c " + std::to_string(channels) + " '" + path +
                              "' synth " + std::to_string(seconds) + " sine 440 vol 0.5";
  EXPECT_EQ(std::system(command.c_str()), 0) << command;
  return path;
}

// The real audio system, with faults on request: a refused converter, or a
// file whose reads fail after `readsBeforeFailure` good ones.
class FaultyAudio final : public AudioSystem {
 public:
  std::unique_ptr<AudioFile> openForReading(const std::string& path) override {
    auto file = platformAudioSystem().openForReading(path);
    if (readsBeforeFailure < 0) return file;
    return std::make_unique<FailingFile>(std::move(file), readsBeforeFailure);
  }
  std::unique_ptr<AudioConverter> makeConverter(const AudioFormat& from, const AudioFormat& to, bool downmix) override {
    if (refuseConverter) return nullptr;
    if (converterRunsOutOfMemory) return std::make_unique<OutOfMemory>();
    return platformAudioSystem().makeConverter(from, to, downmix);
  }
  bool refuseConverter = false;
  bool converterRunsOutOfMemory = false;
  int readsBeforeFailure = -1;

 private:
  class OutOfMemory final : public AudioConverter {
   public:
    ConverterOutputStatus convert(PcmBuffer&, const ConverterInput&) override { throw std::bad_alloc(); }
  };
  class FailingFile final : public AudioFile {
   public:
    FailingFile(std::unique_ptr<AudioFile> inner, int goodReads) : inner_(std::move(inner)), left_(goodReads) {}
    const AudioFormat& processingFormat() const override { return inner_->processingFormat(); }
    std::int64_t framePosition() const override { return inner_->framePosition(); }
    std::int64_t length() const override { return inner_->length(); }
    std::optional<std::int64_t> headerLength() const override { return inner_->headerLength(); }
    std::string damage() const override { return inner_->damage(); }
    void read(PcmBuffer& buffer, std::uint32_t frames) override {
      if (left_-- == 0) throw PlatformError("scripted read failure");
      inner_->read(buffer, frames);
    }
    bool nextPart() override { return inner_->nextPart(); }

   private:
    std::unique_ptr<AudioFile> inner_;
    int left_;
  };
};

// A file scripted part by part, for what real decoders rarely give: each
// part a tone in its own format that holds `held` frames while its length
// says `length`, with the header length and damage it reports.
struct ScriptedPart {
  AudioFormat format;
  std::int64_t held;
  std::int64_t length;
  std::optional<std::int64_t> header = std::nullopt;
  std::string damage = "";
};

class ScriptedFile final : public AudioFile {
 public:
  explicit ScriptedFile(std::vector<ScriptedPart> parts) : parts_(std::move(parts)) {}
  const AudioFormat& processingFormat() const override { return part().format; }
  std::int64_t framePosition() const override { return position_; }
  std::int64_t length() const override { return part().length; }
  std::optional<std::int64_t> headerLength() const override { return part().header; }
  std::string damage() const override { return position_ == part().held ? part().damage : ""; }
  void read(PcmBuffer& buffer, std::uint32_t frames) override {
    const auto n = static_cast<std::uint32_t>(std::min<std::int64_t>(std::min(frames, buffer.frameCapacity()), part().held - position_));
    for (std::uint32_t c = 0; c < part().format.channelCount; ++c) {
      for (std::uint32_t i = 0; i < n; ++i) {
        buffer.floatChannelData()[c][i] = 0.5f * static_cast<float>(std::sin(2 * M_PI * 440 * static_cast<double>(position_ + i) / part().format.sampleRate));
      }
    }
    buffer.setFrameLength(n);
    position_ += n;
  }
  bool nextPart() override {
    if (index_ + 1 == parts_.size()) return false;
    ++index_;
    position_ = 0;
    return true;
  }

 private:
  const ScriptedPart& part() const { return parts_[index_]; }
  std::vector<ScriptedPart> parts_;
  std::size_t index_ = 0;
  std::int64_t position_ = 0;
};

// Opens every path as the scripted parts; converts with the platform's
// converter, counting the converters made, and refusing the formats in
// `refused`.
class ScriptedAudio final : public AudioSystem {
 public:
  explicit ScriptedAudio(std::vector<ScriptedPart> parts) : parts_(std::move(parts)) {}
  std::unique_ptr<AudioFile> openForReading(const std::string&) override { return std::make_unique<ScriptedFile>(parts_); }
  std::unique_ptr<AudioConverter> makeConverter(const AudioFormat& from, const AudioFormat& to, bool downmix) override {
    if (std::find(refused.begin(), refused.end(), from) != refused.end()) return nullptr;
    ++converters;
    return platformAudioSystem().makeConverter(from, to, downmix);
  }
  std::vector<AudioFormat> refused;
  int converters = 0;

 private:
  std::vector<ScriptedPart> parts_;
};

struct Replay {
  Replay(const std::string& path, AudioSystem& audio = platformAudioSystem())
      : source(ReplaySource::make(path, ring, 16000, audio, clock, warnings.sink())) {}
  std::shared_ptr<SampleRing> ring = std::make_shared<SampleRing>();
  FakeClock clock;
  WarningLog warnings;
  std::vector<std::uint64_t> sleeps;  // microseconds
  std::vector<long> ringCounts;       // ring size at each sleep
  std::shared_ptr<ReplaySource> source;

  void record() {
    clock.onSleep = [this](std::uint64_t us) {
      sleeps.push_back(us);
      ringCounts.push_back(ring->count());
    };
  }
  void playToTheEnd() {
    source->start();
    source->waitUntilFinished();
  }
};

TEST(ReplaySource, Plays48kStereoAt16kInTenthSecondChunksPacedByTheClock) {
  Replay replay(makeTone("a.wav", 1.0, 48000, 2));
  replay.record();
  replay.playToTheEnd();
  // Ten chunks of 4800 frames: each puts about 1600 samples in the ring and
  // sleeps the lead, 100 ms, since the fake clock only moves by sleeping.
  ASSERT_EQ(replay.sleeps.size(), 10u);
  for (std::size_t i = 0; i < replay.sleeps.size(); ++i) {
    EXPECT_NEAR(static_cast<double>(replay.sleeps[i]), 100000, 1) << i;
    // The converter may hold back up to about 50 ms of its filter's work.
    EXPECT_LE(replay.ringCounts[i], 1600 * static_cast<long>(i + 1) + 64) << i;
    EXPECT_GE(replay.ringCounts[i], 1600 * static_cast<long>(i + 1) - 800) << i;
  }
  EXPECT_NEAR(static_cast<double>(replay.ring->count()), 16000, 2);  // the flush adds the tail
}

TEST(ReplaySource, ALateReplayCatchesUpWithoutSkipping) {
  const std::string path = makeTone("b.wav", 1.0, 44100, 1);
  // Each read finds the clock 250 ms on: the thread never gets ahead again.
  struct Late final : Clock {
    std::uint64_t now = 0;
    int sleeps = 0;
    std::uint64_t nowNanoseconds() override { return now += 250'000'000; }
    void sleepMicroseconds(std::uint64_t) override { ++sleeps; }
  } late;
  auto ring = std::make_shared<SampleRing>();
  auto source = ReplaySource::make(path, ring, 16000, platformAudioSystem(), late, nullptr);
  source->start();
  source->waitUntilFinished();
  EXPECT_EQ(late.sleeps, 0);
  EXPECT_NEAR(static_cast<double>(ring->count()), 16000, 2);
}

TEST(ReplaySource, StopEndsAfterTheCurrentChunkAndStillFlushes) {
  Replay replay(makeTone("c.wav", 1.0, 48000, 1));
  int sleeps = 0;
  replay.clock.onSleep = [&](std::uint64_t) {
    if (++sleeps == 3) replay.source->stop();  // stopped while it sleeps
  };
  replay.playToTheEnd();
  EXPECT_EQ(sleeps, 3);
  EXPECT_NEAR(static_cast<double>(replay.ring->count()), 4800, 30);  // three chunks plus the tail
}

TEST(ReplaySource, StopBeforeTheFirstCheckReadsNothing) {
  Replay replay(makeTone("d.wav", 1.0, 48000, 1));
  replay.record();
  replay.source->stop();
  replay.playToTheEnd();
  EXPECT_TRUE(replay.sleeps.empty());
  EXPECT_EQ(replay.ring->count(), 0);  // a converter given nothing has no tail
}

TEST(ReplaySource, EmptyAndShortFiles) {
  {
    Replay empty(makeTone("e.wav", 0.0, 48000, 1));
    empty.record();
    empty.playToTheEnd();
    EXPECT_TRUE(empty.sleeps.empty());
    EXPECT_EQ(empty.ring->count(), 0);
  }
  Replay shortFile(makeTone("f.wav", 0.05, 48000, 1));
  shortFile.record();
  shortFile.playToTheEnd();
  ASSERT_EQ(shortFile.sleeps.size(), 1u);
  EXPECT_NEAR(static_cast<double>(shortFile.sleeps[0]), 50000, 1);
  EXPECT_NEAR(static_cast<double>(shortFile.ring->count()), 800, 2);
}

TEST(ReplaySource, AFailedReadEndsTheReplayWithoutTheFlushAndSaysWhy) {
  FaultyAudio audio;
  audio.readsBeforeFailure = 2;
  Replay replay(makeTone("g.wav", 1.0, 48000, 1), audio);
  replay.record();
  replay.playToTheEnd();
  EXPECT_EQ(replay.sleeps.size(), 2u);
  const long twoChunks = replay.ring->count();
  EXPECT_GT(twoChunks, 2400);
  EXPECT_LT(twoChunks, 3100);  // a flush would have brought the two chunks to 3200
  EXPECT_EQ(replay.warnings.lines(), std::vector<std::string>{"replay_failed: scripted read failure"});
}

TEST(ReplaySource, AReplayThatFailsMidwayStillEndsAndReleasesItsWaiters) {
  FaultyAudio audio;
  audio.converterRunsOutOfMemory = true;
  Replay replay(makeTone("oom.wav", 1.0, 48000, 1), audio);
  replay.playToTheEnd();  // returns instead of ending the process
  EXPECT_TRUE(replay.source->waitUntilFinished(std::chrono::milliseconds(0)));  // and again, for a second waiter
  EXPECT_EQ(replay.ring->count(), 0);
}

TEST(ReplaySource, ConstructionFailures) {
  EXPECT_THROW(Replay(scratchPath("missing.wav")), PlatformError);
  FaultyAudio refusing;
  refusing.refuseConverter = true;
  const std::string odd = makeTone("Räume a b.wav", 0.1, 8000, 1);
  try {
    Replay replay(odd, refusing);
    ADD_FAILURE() << "constructed";
  } catch (const CaptureError& error) {
    EXPECT_EQ(error.description(), "unsupported audio format: " + odd);
  }
}

// Every sample of the file, the converter's tail included.
std::vector<float> readWhole(const std::string& path, AudioSystem& audio = platformAudioSystem(),
                             WarningSink warn = nullptr) {
  ReplayReader reader(path, 16000, audio, std::move(warn));
  std::vector<float> samples;
  reader.readAll([&](std::span<const float> s) { samples.insert(samples.end(), s.begin(), s.end()); });
  return samples;
}

TEST(ReplayReader, ReadsTheWholeFileWhateverItsRateAndChannels) {
  for (const auto& [rate, channels] : {std::pair{48000, 2}, std::pair{44100, 1}, std::pair{8000, 6}}) {
    const std::string path = makeTone(std::to_string(rate) + ".flac", 10.0, rate, channels);
    EXPECT_NEAR(static_cast<double>(ReplayReader(path, 16000, platformAudioSystem(), nullptr).expectedSamples()),
                160000 + 8256, 1);
    EXPECT_NEAR(static_cast<double>(readWhole(path).size()), 160000, 2) << rate;
  }
}

TEST(ReplayReader, Failures) {
  EXPECT_THROW(readWhole(scratchPath("missing.wav")), PlatformError);
  FaultyAudio audio;
  audio.readsBeforeFailure = 1;
  const std::string path = makeTone("i.wav", 3.0, 48000, 1);
  EXPECT_THROW(readWhole(path, audio), PlatformError);
  audio.readsBeforeFailure = -1;
  audio.refuseConverter = true;
  EXPECT_THROW(readWhole(path, audio), CaptureError);
}

}  // namespace

namespace {

const AudioFormat k48kStereo{48000, 2}, k16kMono{16000, 1};

// Parts in another format go through a resampler of their own, after the
// last one's tail; parts in the same format go on through the same one.
TEST(ReplayReader, EveryPartAtItsOwnRateThroughAResamplerForItsFormat) {
  ScriptedAudio audio({{k48kStereo, 48000, 48000}, {k16kMono, 8000, 8000}, {k16kMono, 8000, 8000}, {k48kStereo, 24000, 24000}});
  WarningLog warnings;
  const auto samples = readWhole("scripted.wav", audio, warnings.sink());
  EXPECT_NEAR(static_cast<double>(samples.size()), 16000 + 8000 + 8000 + 8000, 4);
  EXPECT_EQ(audio.converters, 3);
  EXPECT_TRUE(warnings.lines().empty());
  // No seam is lost: the tone runs on at the session rate around each change.
  double energy = 0;
  for (std::size_t i = 15500; i < 16500; ++i) energy += samples[i] * samples[i];
  EXPECT_NEAR(std::sqrt(energy / 1000), 0.5 / std::sqrt(2), 0.05);
}

// What each kind of damage says, and when: a header the file's size shows
// wrong at once, a part that ends short of its length or breaks off when
// it ends.
TEST(ReplayReader, DamageIsReportedOncePerPartAsItIsFound) {
  struct Case {
    const char* what;
    std::vector<ScriptedPart> parts;
    std::vector<std::string> warnings;
  };
  const Case cases[] = {
      {"intact", {{k16kMono, 16000, 16000}}, {}},
      {"header corrected from the size",
       {{k16kMono, 16000, 16000, 0}},
       {"replay_damaged: f.wav: the header gives 0 frames but the file holds 16000, all of which are replayed"}},
      {"ends short of its length",
       {{k16kMono, 8000, 16000}},
       {"replay_damaged: f.wav: the header gives 16000 frames but the file holds 8000, all of which are replayed"}},
      {"breaks off",
       {{k16kMono, 8000, 16000, std::nullopt, "lost sync"}},
       {"replay_damaged: f.wav: the audio breaks off after 8000 frames, all of which are replayed (lost sync)"}},
      {"unknown length, ends cleanly", {{k16kMono, 8000, AudioFile::kUnknownLength}}, {}},
      {"the second part ends short",
       {{k16kMono, 8000, 8000}, {k48kStereo, 4800, 9600}},
       {"replay_damaged: f.wav, part 2: the header gives 9600 frames but the file holds 4800, all of which are replayed"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScriptedAudio audio(c.parts);
    WarningLog warnings;
    std::size_t samples = 0;
    std::vector<std::size_t> warnedAt;
    ReplayReader reader("f.wav", 16000, audio, [&](std::string_view code, std::string_view message) {
      warnings.sink()(code, message);
      warnedAt.push_back(samples);
    });
    reader.readAll([&](std::span<const float> s) { samples += s.size(); });
    EXPECT_EQ(warnings.lines(), c.warnings);
    if (c.parts[0].header) {
      EXPECT_EQ(warnedAt, std::vector<std::size_t>{0});  // before any audio
    }
  }
}

TEST(ReplayReader, APartInAFormatThatCannotBeConvertedFailsTheRead) {
  ScriptedAudio audio({{k16kMono, 8000, 8000}, {k48kStereo, 4800, 4800}});
  audio.refused = {k48kStereo};
  try {
    readWhole("f.wav", audio);
    ADD_FAILURE() << "read";
  } catch (const CaptureError& error) {
    EXPECT_EQ(error.description(), "unsupported audio format: f.wav");
  }
}

// A file that ends before its length: the live replay still hands over the
// converter's tail (it used to end without it) and says what it found.
TEST(ReplaySource, AFileEndingBeforeItsLengthIsFlushedAndReported) {
  ScriptedAudio audio({{k48kStereo, 24000, 48000}});
  Replay replay("short.wav", audio);
  replay.playToTheEnd();
  EXPECT_NEAR(static_cast<double>(replay.ring->count()), 8000, 2);
  EXPECT_EQ(replay.warnings.lines(),
            std::vector<std::string>{"replay_damaged: short.wav: the header gives 48000 frames but the file holds "
                                     "24000, all of which are replayed"});
}

TEST(ReplaySource, APartThatCannotBeConvertedEndsTheReplayAndSaysWhy) {
  ScriptedAudio audio({{k16kMono, 8000, 8000}, {k48kStereo, 4800, 4800}});
  audio.refused = {k48kStereo};
  Replay replay("f.wav", audio);
  replay.playToTheEnd();
  EXPECT_NEAR(static_cast<double>(replay.ring->count()), 8000, 2);  // the first part and its tail
  EXPECT_EQ(replay.warnings.lines(), std::vector<std::string>{"replay_failed: unsupported audio format: f.wav"});
}

}  // namespace
