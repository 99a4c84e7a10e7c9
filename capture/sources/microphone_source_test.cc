#include "capture/sources/microphone_source.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "capture/pipeline/refusing_audio_system.h"
#include "capture/sources/scripted_sound_server.h"
#include "capture/sources/warning_log.h"

namespace {

using Strings = std::vector<std::string>;

class ScriptedPermission final : public MicrophonePermission {
 public:
  explicit ScriptedPermission(Status status, bool answer = false) : status_(status), answer_(answer) {}
  Status authorizationStatus() override { return status_; }
  // Answers later, from another thread, as a permission prompt does.
  void requestAccess(std::function<void(bool)> answer) override {
    ++requests;
    std::thread([answer, granted = answer_] {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      answer(granted);
    }).detach();
  }
  std::atomic<int> requests{0};

 private:
  Status status_;
  bool answer_;
};

TEST(MicrophoneAuthorization, AsksOnlyWhenTheUserHasNotDecided) {
  struct Case {
    MicrophonePermission::Status status;
    bool answer;
    bool allowed;
    int requests;
  };
  const Case cases[] = {
      {MicrophonePermission::authorized, false, true, 0},
      {MicrophonePermission::denied, true, false, 0},
      {MicrophonePermission::restricted, true, false, 0},
      {MicrophonePermission::notDetermined, true, true, 1},
      {MicrophonePermission::notDetermined, false, false, 1},
  };
  for (const Case& c : cases) {
    ScriptedPermission permission(c.status, c.answer);
    EXPECT_EQ(MicrophoneSource::authorize(permission), c.allowed) << c.status;
    EXPECT_EQ(permission.requests, c.requests) << c.status;
  }
}

struct MicrophoneTest : ::testing::Test {
  MicrophoneTest() {
    server.addSink("speakers");
    server.addMicrophone("laptop_mic", {48000, 2});
    server.setDefaults("speakers", "laptop_mic");
  }
  std::unique_ptr<MicrophoneSource> make(AudioSystem& audio = platformAudioSystem(),
                                         std::chrono::milliseconds settle = std::chrono::milliseconds(20)) {
    return std::make_unique<MicrophoneSource>(
        ring, 16000, server, audio, warnings.sink(),
        ReconnectDelays{.first = std::chrono::milliseconds(1), .longest = std::chrono::milliseconds(4),
                        .settle = settle, .check = std::chrono::hours(1)});
  }
  std::string startError(AudioSystem& audio = platformAudioSystem()) {
    try {
      make(audio)->start();
    } catch (const std::exception& error) {
      return error.what();
    }
    return "started";
  }

  ScriptedSoundServer server;
  std::shared_ptr<SampleRing> ring = std::make_shared<SampleRing>();
  WarningLog warnings;
};

TEST_F(MicrophoneTest, NoUsableInputIsNoMicrophone) {
  const std::string none = "no microphone input device";
  server.setDefaults("speakers", "");
  EXPECT_EQ(startError(), none);
  // With no microphone the server falls back to an output's monitor.
  server.setDefaults("speakers", "speakers.monitor");
  EXPECT_EQ(startError(), none);
  server.setDefaults("speakers", "unplugged");
  EXPECT_EQ(startError(), none);
  server.addMicrophone("broken", {0, 1});
  server.setDefaults("speakers", "broken");
  EXPECT_EQ(startError(), none);
  EXPECT_TRUE(server.recorded().empty());
  EXPECT_EQ(server.openConnections(), 0u);
}

TEST_F(MicrophoneTest, OtherFailuresCarryTheirOwnTexts) {
  RefusingAudioSystem refusing;
  EXPECT_EQ(startError(refusing),
            "unsupported audio format: microphone 48000 Hz, 2 ch, 32-bit float, non-interleaved");
  server.failRequest("connect", 6);
  EXPECT_EQ(startError(), "scripted server error 6");  // the server's own description
  server.clearFailures();
  server.failRequest("record", 9);
  EXPECT_EQ(startError(), "scripted server error 9");
  EXPECT_EQ(server.openConnections(), 0u);
}

TEST_F(MicrophoneTest, RecordsTheInputInItsOwnFormatAndConvertsEachChunk) {
  auto source = make();
  source->start();
  EXPECT_EQ(server.recorded(), Strings{"laptop_mic"});
  EXPECT_EQ(server.lastFormat(), (AudioFormat{48000, 2}));
  EXPECT_EQ(server.lastChannelMap(), "mono");  // the device's own positions
  EXPECT_EQ(server.lastFragmentFrames(), 1024u);
  // Chunks of any size, each converted as it comes: a third as many mono
  // samples, less what the converter still holds back.
  long frames = 0;
  for (const int size : {1024, 7, 4000, 1024, 3000, 1}) {
    server.play("laptop_mic", std::vector<float>(2 * size, 0.5f));
    frames += size;
  }
  EXPECT_LE(ring->count(), frames / 3 + 64);
  EXPECT_GE(ring->count(), frames / 3 - 800);
  source->stop();
  EXPECT_EQ(server.openStreams(), 0u);
}

TEST_F(MicrophoneTest, FollowsTheDefaultInputButNeverOntoAMonitor) {
  auto source = make();
  source->start();
  server.addMicrophone("headset_mic", {16000, 1});
  server.setDefaults("headset", "laptop_mic");  // the output changed: not ours
  server.setDefaults("headset", "headset_mic");
  EXPECT_EQ(warnings.waitFor(1), Strings{"device_changed: input device changed; microphone capture restarted"});
  server.setDefaults("headset", "speakers.monitor");  // unplugged: the server falls back to a monitor
  EXPECT_EQ(warnings.waitFor(2)[1], "device_change_failed: no microphone input device");
  EXPECT_EQ(server.recorded(), (Strings{"laptop_mic", "headset_mic"}));
  EXPECT_EQ(server.openStreams(), 0u);
  server.setDefaults("headset", "laptop_mic");  // plugged back in
  EXPECT_EQ(warnings.waitFor(3).size(), 3u);
  EXPECT_EQ(server.recorded().back(), "laptop_mic");
}

// A multichannel input whose channels have no positions (PulseAudio's
// multichannel-input profile): recorded with its own aux positions, which
// the server cannot remix, and every channel mixed to mono.
TEST_F(MicrophoneTest, RecordsAnInputWithoutPositionsInItsOwnChannels) {
  server.addMicrophone("interface", {48000, 4}, "aux0,aux1,aux2,aux3");
  server.setDefaults("speakers", "interface");
  auto source = make();
  source->start();
  EXPECT_EQ(server.lastFormat(), (AudioFormat{48000, 4}));
  EXPECT_EQ(server.lastChannelMap(), "aux0,aux1,aux2,aux3");
  std::vector<float> chunk;
  for (int i = 0; i < 4800; ++i) chunk.insert(chunk.end(), {0.8f, 0.0f, 0.0f, 0.0f});  // a voice on input 1
  server.play("interface", chunk);
  server.play("interface", chunk);
  std::vector<float> out(2000);
  ring->pull(out);
  EXPECT_NEAR(out[1500], 0.2f, 0.01f);
}

// A headset plugged in after the start: the side that found no microphone
// keeps following the server and joins when one appears, as for a change
// of device. A start that failed for any other reason leaves nothing behind.
TEST_F(MicrophoneTest, AMicrophonePluggedInAfterTheStartIsCaptured) {
  server.setDefaults("speakers", "speakers.monitor");  // the server's fallback without a microphone
  auto source = make();
  EXPECT_THROW(source->start(), CaptureError);
  EXPECT_TRUE(source->awaitsDevice());
  EXPECT_EQ(server.openConnections(), 1u);
  server.notifyServerChange();  // nothing new: no second report of the same want
  server.addMicrophone("headset_mic", {16000, 1});
  server.setDefaults("speakers", "headset_mic");
  EXPECT_EQ(warnings.waitFor(1), Strings{"device_changed: input device changed; microphone capture restarted"});
  EXPECT_EQ(server.recorded(), Strings{"headset_mic"});
  server.play("headset_mic", std::vector<float>(1600, 0.5f));
  EXPECT_GT(ring->count(), 0);
  source->stop();
  EXPECT_EQ(server.openConnections(), 0u);

  server.setDefaults("speakers", "laptop_mic");
  server.failRequest("record", 9);
  auto refused = make();
  EXPECT_THROW(refused->start(), ServerError);
  EXPECT_FALSE(refused->awaitsDevice());
  EXPECT_EQ(server.openConnections(), 0u);
}

// Unplugging a microphone: the server ends its stream and then names
// another default, sometimes in several steps. One warning per real change.
TEST_F(MicrophoneTest, AnUnpluggedMicrophoneIsReportedOnce) {
  auto source = make(platformAudioSystem(), std::chrono::milliseconds(50));
  source->start();
  server.removeMicrophone("laptop_mic");
  server.killStreams("laptop_mic", 12);
  server.setDefaults("speakers", "speakers.monitor");
  server.notifyServerChange();
  server.setDefaults("speakers", "");
  EXPECT_EQ(warnings.waitFor(1), Strings{"device_change_failed: no microphone input device"});
  server.setDefaults("speakers", "speakers.monitor");
  server.notifyServerChange();
  server.addMicrophone("laptop_mic", {48000, 2});
  server.setDefaults("speakers", "laptop_mic");
  EXPECT_EQ(warnings.waitFor(2)[1], "device_changed: input device changed; microphone capture restarted");
  EXPECT_EQ(warnings.lines().size(), 2u);
}

}  // namespace
