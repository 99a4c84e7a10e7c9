// How a live side lives through a sound server that goes away at awkward
// moments: whatever reports the loss, and however often, there is one
// reconnection at a time, one warning per outage and, afterwards, exactly
// one connection and one stream. The scripted server ends the test program
// if a stream outlives its connection. Run under both sanitizers.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <set>
#include <thread>

#include "capture/pipeline/audio_system.h"
#include "capture/sources/scripted_sound_server.h"
#include "capture/sources/system_audio_source.h"
#include "capture/sources/warning_log.h"

namespace {

using Strings = std::vector<std::string>;
using std::chrono::milliseconds;

const std::string kLost =
    "device_change_failed: lost the sound server; system audio is silent until it returns (scripted server error 11)";
const std::string kBack = "device_changed: sound server is back; system audio capture restarted";

struct ServerLoss : ::testing::Test {
  ServerLoss() {
    server.addSink("speakers");
    server.addSink("headset");
    server.addMicrophone("mic");
    server.setDefaults("speakers", "mic");
    server.beforeRequest = [this](const std::string& request) {
      if (request == "connect") ++connects;
      {
        std::lock_guard<std::mutex> guard(lock);
        if (!armed || request != loseDuring) return;
        armed = false;
      }
      server.goAway(11);
      lostThere.set_value();
    };
  }
  ~ServerLoss() override { source.stop(); }

  // Makes the server go away in the middle of the next `request`.
  std::future<void> loseDuringNext(const std::string& request) {
    std::lock_guard<std::mutex> guard(lock);
    loseDuring = request;
    lostThere = std::promise<void>();
    armed = true;
    return lostThere.get_future();
  }

  // The side is capturing again: one connection, one stream, and no retry
  // still under way that could replace them (the retries here are 1-4 ms
  // apart; a stray one would have run many times over).
  void expectOneCaptureAndNoMoreAttempts() {
    const int attempts = connects;
    std::this_thread::sleep_for(milliseconds(100));
    EXPECT_EQ(connects, attempts);
    EXPECT_EQ(server.openConnections(), 1u);
    EXPECT_EQ(server.openStreams(), 1u);
    server.play(server.recorded().back(), std::vector<float>(9600, 0.25f));
    EXPECT_GT(ring->count(), 0);
  }

  ScriptedSoundServer server;
  std::shared_ptr<SampleRing> ring = std::make_shared<SampleRing>();
  WarningLog warnings;
  std::atomic<int> connects{0};
  std::mutex lock;  // guards the three below
  std::string loseDuring;
  bool armed = false;
  std::promise<void> lostThere;
  SystemAudioSource source{ring, 16000, server, platformAudioSystem(), warnings.sink(),
                           ReconnectDelays{.first = milliseconds(1), .longest = milliseconds(4),
                                           .check = std::chrono::hours(1)}};
};

// The server accepts a reconnection and goes away before it is set up: the
// lost connection and the failed set-up both report it.
TEST_F(ServerLoss, DuringTheSetUpOfAReconnection) {
  source.start();
  server.goAway(11);
  EXPECT_EQ(warnings.waitFor(1), Strings{kLost});
  auto lost = loseDuringNext("subscribe");
  server.comeBack();
  lost.wait();
  server.comeBack();
  EXPECT_EQ(warnings.waitFor(2), (Strings{kLost, kBack}));
  expectOneCaptureAndNoMoreAttempts();
  EXPECT_EQ(warnings.lines().size(), 2u);
}

// The server goes away again while a reconnection, already set up, looks
// for the output and starts recording it.
TEST_F(ServerLoss, WhileARetryStartsRecording) {
  source.start();
  for (const char* request : {"serverInfo", "sinkInfo", "record"}) {
    SCOPED_TRACE(request);
    server.goAway(11);
    auto lost = loseDuringNext(request);
    server.comeBack();
    lost.wait();
    server.comeBack();
    warnings.waitFor(warnings.lines().size() + 1);  // back
    expectOneCaptureAndNoMoreAttempts();
  }
  // One outage each time as far as the host can tell: lost, then back.
  EXPECT_EQ(warnings.waitFor(6), (Strings{kLost, kBack, kLost, kBack, kLost, kBack}));
}

// The server goes away while the side follows a new default output: the
// rebuild's failed request and the lost connection both report it, and the
// host hears of one loss, not of a failed device change.
TEST_F(ServerLoss, WhileFollowingANewOutput) {
  source.start();
  auto lost = loseDuringNext("sinkInfo");
  server.setDefaults("headset", "mic");
  lost.wait();
  EXPECT_EQ(warnings.waitFor(1), Strings{kLost});
  server.comeBack();
  EXPECT_EQ(warnings.waitFor(2), (Strings{kLost, kBack}));
  expectOneCaptureAndNoMoreAttempts();
  EXPECT_EQ(server.recorded().back(), "headset.monitor");
}

// The platform's conversion, except that the chosen calls throw
// std::bad_alloc, as a converter or a ring that cannot get memory does.
class FailingConversions final : public AudioSystem {
 public:
  explicit FailingConversions(std::set<int> failing) : failing_(std::move(failing)) {}
  std::unique_ptr<AudioFile> openForReading(const std::string& path) override {
    return platformAudioSystem().openForReading(path);
  }
  std::unique_ptr<AudioConverter> makeConverter(const AudioFormat& from, const AudioFormat& to,
                                                bool downmix) override {
    struct Converter final : AudioConverter {
      std::unique_ptr<AudioConverter> real;
      FailingConversions* owner;
      ConverterOutputStatus convert(PcmBuffer& output, const ConverterInput& input) override {
        if (owner->failing_.count(++owner->calls_)) throw std::bad_alloc();
        return real->convert(output, input);
      }
    };
    auto converter = std::make_unique<Converter>();
    converter->real = platformAudioSystem().makeConverter(from, to, downmix);
    converter->owner = this;
    return converter;
  }

 private:
  std::set<int> failing_;
  int calls_ = 0;
};

// No exception leaves a callback of the server: a chunk that cannot be
// converted becomes silence and the next ones come through.
TEST(LiveCallbacks, AChunkThatCannotBeConvertedIsDroppedAndCaptureGoesOn) {
  ScriptedSoundServer server;
  server.addSink("speakers");
  server.setDefaults("speakers", "");
  auto ring = std::make_shared<SampleRing>();
  WarningLog warnings;
  FailingConversions audio({2});
  SystemAudioSource source(ring, 16000, server, audio, warnings.sink());
  source.start();
  const std::vector<float> chunk(2 * 4800, 0.25f);  // 100 ms
  EXPECT_NO_THROW(server.play("speakers.monitor", chunk));
  const long first = ring->count();
  EXPECT_NO_THROW(server.play("speakers.monitor", chunk));
  EXPECT_EQ(ring->count(), first);
  EXPECT_NO_THROW(server.play("speakers.monitor", chunk));
  EXPECT_GT(ring->count(), first);
  EXPECT_EQ(warnings.lines(), Strings{});
}

// A side that can no longer handle the server's events (here: not even its
// warning could be made) says so once, goes silent and stays so.
TEST(LiveCallbacks, ASideThatCanNoLongerWorkSaysSoOnceAndGoesSilent) {
  ScriptedSoundServer server;
  server.addSink("speakers");
  server.addSink("headset");
  server.setDefaults("speakers", "");
  auto ring = std::make_shared<SampleRing>();
  WarningLog warnings;
  std::atomic<int> calls{0};
  const WarningSink log = warnings.sink();
  SystemAudioSource source(ring, 16000, server, platformAudioSystem(),
                           [&](std::string_view code, std::string_view message) {
                             if (++calls == 1) throw std::bad_alloc();
                             log(code, message);
                           });
  source.start();
  server.setDefaults("headset", "");  // its "device_changed" cannot be made
  EXPECT_EQ(warnings.waitFor(1), Strings{"device_change_failed: system audio capture failed and is silent from "
                                         "now on (std::bad_alloc)"});
  server.play("headset.monitor", std::vector<float>(9600, 0.25f));
  server.setDefaults("speakers", "");
  server.goAway(11);
  source.stop();
  EXPECT_EQ(ring->count(), 0);
  EXPECT_EQ(warnings.lines().size(), 1u);
  EXPECT_EQ(server.openConnections(), 0u);
}

}  // namespace
