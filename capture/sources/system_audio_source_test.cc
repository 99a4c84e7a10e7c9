#include "capture/sources/system_audio_source.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "capture/pipeline/refusing_audio_system.h"
#include "capture/sources/scripted_sound_server.h"
#include "capture/sources/warning_log.h"

namespace {

using Strings = std::vector<std::string>;

const std::string kChanged = "device_changed: output device changed; system audio capture restarted";

// A server with two outputs and a microphone; "speakers" is the default.
struct SystemAudioTest : ::testing::Test {
  SystemAudioTest() {
    server.addSink("speakers");
    server.addSink("headset");
    server.addMicrophone("mic");
    server.setDefaults("speakers", "mic");
  }
  std::unique_ptr<SystemAudioSource> make(AudioSystem& audio = platformAudioSystem(),
                                          std::chrono::milliseconds settle = std::chrono::milliseconds(20),
                                          std::chrono::milliseconds check = std::chrono::hours(1)) {
    return std::make_unique<SystemAudioSource>(
        ring, 16000, server, audio, warnings.sink(),
        ReconnectDelays{std::chrono::milliseconds(1), std::chrono::milliseconds(4), settle, 5 * settle, check});
  }
  std::string startError(AudioSystem& audio = platformAudioSystem()) {
    try {
      make(audio)->start();
    } catch (const CaptureError& error) {
      return error.description();
    }
    return "started";
  }

  ScriptedSoundServer server;
  std::shared_ptr<SampleRing> ring = std::make_shared<SampleRing>();
  WarningLog warnings;
};

TEST_F(SystemAudioTest, EachFailingStepIsNamedWithTheServersErrorNumber) {
  struct Case {
    std::string request;
    int code;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"connect", 6, "connect to sound server failed (OSStatus 6)"},
      {"serverInfo", 11, "read default output device failed (OSStatus 11)"},
      {"sinkInfo", 7, "read output device UID failed (OSStatus 7)"},
      {"sourceInfo", 3, "read tap format failed (OSStatus 3)"},
      {"record", 4, "start record stream failed (OSStatus 4)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request);
    server.clearFailures();
    server.failRequest(c.request, c.code);
    EXPECT_EQ(startError(), c.text);
    EXPECT_EQ(server.openStreams(), 0u);  // a failed start leaves nothing running
    EXPECT_EQ(server.openConnections(), 0u);
  }
}

TEST_F(SystemAudioTest, OutputsThatCannotBeRecordedFailWithTheirOwnTexts) {
  server.setDefaults("", "mic");
  EXPECT_EQ(startError(), "read default output device failed (OSStatus 5)");
  server.addSink("hdmi", {48000, 2}, /*withMonitor=*/false);
  server.setDefaults("hdmi", "mic");
  EXPECT_EQ(startError(), "output device UID failed (OSStatus -1)");

  RefusingAudioSystem refusing;
  server.setDefaults("speakers", "mic");
  EXPECT_EQ(startError(refusing), "unsupported audio format: tap 48000.0 Hz, 2 ch");
  server.addSink("odd", {22050.5, 6});
  server.setDefaults("odd", "mic");
  EXPECT_EQ(startError(refusing), "unsupported audio format: tap 22050.5 Hz, 6 ch");
}

// In the output's own channels and positions, so that the server never has
// to remix channels it cannot (a pro-audio device's aux0..auxN come out
// silent when asked for as front-left and front-right), then every channel
// mixed to mono.
TEST_F(SystemAudioTest, RecordsTheDefaultOutputsMonitorInItsOwnChannelsAndMixesThemToMono) {
  const struct {
    std::string name;
    AudioFormat format;
    std::string positions;
  } outputs[] = {
      {"surround", {44100, 6}, "front-left,front-right,rear-left,rear-right,front-center,lfe"},
      {"pro_audio", {44100, 4}, "aux0,aux1,aux2,aux3"},
  };
  for (const auto& output : outputs) {
    SCOPED_TRACE(output.name);
    server.addSink(output.name, output.format, true, output.positions);
    server.setDefaults(output.name, "mic");
    auto source = make();
    source->start();
    EXPECT_EQ(server.recorded().back(), output.name + ".monitor");
    EXPECT_EQ(server.lastFormat(), output.format);
    EXPECT_EQ(server.lastChannelMap(), output.positions);
    EXPECT_EQ(server.lastFragmentFrames(), 882u);  // 20 ms

    // Half a second of channels at 0.5, 0.1, 0, 0, ... in 20 ms chunks:
    // 8000 samples of their mean, less what the converter still holds back.
    std::vector<float> chunk;
    for (int i = 0; i < 882; ++i) {
      chunk.insert(chunk.end(), {0.5f, 0.1f});
      chunk.insert(chunk.end(), output.format.channelCount - 2, 0.0f);
    }
    for (int i = 0; i < 25; ++i) server.play(output.name + ".monitor", chunk);
    EXPECT_LE(ring->count(), 8000 + 64);
    EXPECT_GE(ring->count(), 8000 - 800);
    std::vector<float> out(4000);
    ring->pull(out);
    EXPECT_NEAR(out[3000], 0.6f / static_cast<float>(output.format.channelCount), 0.01f);
    source->stop();
    std::vector<float> rest(8000);
    ring->pull(rest);
    EXPECT_EQ(server.openStreams(), 0u);
    EXPECT_EQ(server.openConnections(), 0u);
  }
}

TEST_F(SystemAudioTest, FollowsANewDefaultOutputOnlyWhenItReallyChanged) {
  auto source = make();
  source->start();
  server.notifyServerChange();       // something else changed
  server.setDefaults("speakers", "");  // the default input changed
  server.setDefaults("headset", "mic");
  server.notifyServerChange();       // the same change reported twice
  EXPECT_EQ(warnings.waitFor(1), Strings{kChanged});
  server.setDefaults("speakers", "mic");  // handled after the ones before it
  EXPECT_EQ(warnings.waitFor(2), (Strings{kChanged, kChanged}));
  EXPECT_EQ(server.recorded(), (Strings{"speakers.monitor", "headset.monitor", "speakers.monitor"}));
  EXPECT_EQ(server.openStreams(), 1u);
}

TEST_F(SystemAudioTest, TwoQuickChangesAreFollowedOneAfterTheOther) {
  auto source = make();
  source->start();
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<bool> holding{true};
  std::promise<void> held;
  server.beforeRequest = [&](const std::string& request) {
    if (request == "record" && holding.exchange(false)) {
      held.set_value();
      released.wait();
    }
  };
  server.setDefaults("headset", "mic");
  held.get_future().wait();  // the first rebuild is under way...
  server.addSink("dock");
  server.setDefaults("dock", "mic");  // ...when the second change arrives
  release.set_value();
  EXPECT_EQ(warnings.waitFor(2), (Strings{kChanged, kChanged}));
  EXPECT_EQ(server.recorded(), (Strings{"speakers.monitor", "headset.monitor", "dock.monitor"}));
}

TEST_F(SystemAudioTest, AFailedRebuildIsReportedAndTheNextChangeRecovers) {
  auto source = make();
  source->start();
  server.addSink("hdmi", {48000, 2}, /*withMonitor=*/false);
  server.setDefaults("hdmi", "mic");
  EXPECT_EQ(warnings.waitFor(1), Strings{"device_change_failed: output device UID failed (OSStatus -1)"});
  server.notifyServerChange();  // the same failed default: not retried
  server.setDefaults("headset", "mic");
  EXPECT_EQ(warnings.waitFor(2)[1], kChanged);
  EXPECT_EQ(warnings.lines().size(), 2u);
  EXPECT_EQ(server.recorded(), (Strings{"speakers.monitor", "headset.monitor"}));
}

TEST_F(SystemAudioTest, AStreamEndedWithItsOutputIsRebuiltOnTheNextDefault) {
  auto source = make();
  source->start();
  // The output goes away; the server names the next default, then ends
  // the stream, then reports the change.
  server.removeSink("speakers");
  server.setDefaults("headset", "mic", /*notify=*/false);
  server.killStreams("speakers.monitor", 12);
  EXPECT_EQ(warnings.waitFor(1), Strings{kChanged});
  server.notifyServerChange();

  // The stream ends while the server still names its vanished output: that
  // rebuild fails, and the next default is followed.
  server.removeSink("headset");
  server.killStreams("headset.monitor", 12);
  EXPECT_EQ(warnings.waitFor(2)[1], "device_change_failed: read output device UID failed (OSStatus 5)");
  server.addSink("speakers");
  server.setDefaults("speakers", "mic");
  EXPECT_EQ(warnings.waitFor(3)[2], kChanged);
  EXPECT_EQ(server.recorded(), (Strings{"speakers.monitor", "headset.monitor", "speakers.monitor"}));
  EXPECT_EQ(server.openStreams(), 1u);
}

TEST_F(SystemAudioTest, StopWaitsForARebuildUnderWayAndTearsDownWhatItBuilt) {
  auto source = make();
  source->start();
  std::promise<void> release, held;
  std::shared_future<void> released = release.get_future().share();
  server.beforeRequest = [&](const std::string& request) {
    if (request == "record") {
      held.set_value();
      released.wait();
    }
  };
  server.setDefaults("headset", "mic");
  held.get_future().wait();
  std::atomic<bool> stopped{false};
  std::thread stopper([&] {
    source->stop();
    stopped = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(stopped);  // the teardown waits behind the rebuild
  release.set_value();
  stopper.join();
  EXPECT_EQ(warnings.lines(), Strings{kChanged});
  EXPECT_EQ(server.openStreams(), 0u);
  EXPECT_EQ(server.openConnections(), 0u);

  server.beforeRequest = nullptr;
  server.setDefaults("speakers", "mic");  // after stop(): ignored
  server.goAway(11);
  EXPECT_EQ(server.recorded(), (Strings{"speakers.monitor", "headset.monitor"}));
  EXPECT_EQ(warnings.lines(), Strings{kChanged});
}

TEST_F(SystemAudioTest, ALostServerIsReportedOnceAndCaptureResumesWhenItReturns) {
  auto source = make();
  source->start();
  std::atomic<int> attempts{0};
  server.beforeRequest = [&](const std::string& request) {
    if (request == "connect") ++attempts;
  };
  server.goAway(11);
  EXPECT_EQ(warnings.waitFor(1),
            Strings{"device_change_failed: lost the sound server; system audio is silent until it returns "
                    "(scripted server error 11)"});
  EXPECT_EQ(server.openConnections(), 0u);
  while (attempts < 3) std::this_thread::sleep_for(std::chrono::milliseconds(1));  // retrying, quietly
  server.comeBack();
  EXPECT_EQ(warnings.waitFor(2)[1], "device_changed: sound server is back; system audio capture restarted");
  EXPECT_EQ(warnings.lines().size(), 2u);
  EXPECT_EQ(server.openStreams(), 1u);
  EXPECT_EQ(server.openConnections(), 1u);
  server.play("speakers.monitor", std::vector<float>(9600, 0.25f));
  EXPECT_GT(ring->count(), 0);
}

// The default output removed: the server ends the stream while it still
// names the vanished output, and names its successor a moment later. That
// moment is no failure worth a warning: only the change is reported.
TEST_F(SystemAudioTest, ARemovedOutputIsOneChangeNotAFailureAndAChange) {
  auto source = make(platformAudioSystem(), std::chrono::seconds(10));
  source->start();
  server.removeSink("speakers");
  server.killStreams("speakers.monitor", 12);
  server.notifyServerChange();  // still naming "speakers"
  server.setDefaults("headset", "mic");
  EXPECT_EQ(warnings.waitFor(1), Strings{kChanged});
  EXPECT_EQ(server.recorded(), (Strings{"speakers.monitor", "headset.monitor"}));
  source->stop();
  EXPECT_EQ(warnings.lines(), Strings{kChanged});
}

// The server ends the stream of an output that stays the default (as
// PipeWire may while it relinks its graph): recording goes on on the same
// output, and for the host nothing changed.
TEST_F(SystemAudioTest, AStreamEndedOnAnOutputThatStaysIsResumedQuietly) {
  auto source = make();
  source->start();
  server.killStreams("speakers.monitor", 12);
  while (server.recorded().size() < 2) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  source->stop();  // after the rebuild has finished
  EXPECT_EQ(server.recorded(), (Strings{"speakers.monitor", "speakers.monitor"}));
  EXPECT_EQ(warnings.lines(), Strings{});
}

// An output that appears after the start: the side that found none joins
// when the server names one.
TEST_F(SystemAudioTest, AnOutputThatAppearsAfterTheStartIsCaptured) {
  server.setDefaults("", "mic");
  auto source = make();
  try {
    source->start();
    FAIL() << "started without an output";
  } catch (const CaptureError& error) {
    EXPECT_EQ(error.description(), "read default output device failed (OSStatus 5)");
  }
  EXPECT_TRUE(source->awaitsDevice());
  server.setDefaults("headset", "mic");
  EXPECT_EQ(warnings.waitFor(1), Strings{kChanged});
  EXPECT_EQ(server.recorded(), Strings{"headset.monitor"});
}

// A server can name a default before it lists the device (PipeWire after a
// restart), and announce nothing more when the device then appears.
TEST_F(SystemAudioTest, ADefaultOutputThatAppearsWithoutAnEventIsCapturedAllTheSame) {
  auto source = make();
  source->start();
  server.setDefaults("late", "mic");
  const std::string failed = "device_change_failed: read output device UID failed (OSStatus 5)";
  EXPECT_EQ(warnings.waitFor(1), Strings{failed});
  server.addSink("late");
  EXPECT_EQ(warnings.waitFor(2), (Strings{failed, kChanged}));
  EXPECT_EQ(server.recorded(), (Strings{"speakers.monitor", "late.monitor"}));
}

// No output at the start; then the server names one before it lists it
// (PipeWire does on a busy machine), and the side's periodic look falls in
// that moment. A failure that has only just begun is no failure worth a
// warning yet: only the output's arrival is reported.
TEST_F(SystemAudioTest, AFailureThatHasJustBegunIsNotReportedYet) {
  server.setDefaults("", "mic");
  std::atomic<int> lookups{0};
  server.beforeRequest = [&](const std::string& request) {
    if (request == "sinkInfo" && ++lookups == 3) server.addSink("late");  // listed at the third look
  };
  auto source = make();
  EXPECT_THROW(source->start(), CaptureError);
  server.setDefaults("late", "mic");
  EXPECT_EQ(warnings.waitFor(1), Strings{kChanged});
  source->stop();
  EXPECT_EQ(warnings.lines(), Strings{kChanged});
  EXPECT_EQ(server.recorded(), Strings{"late.monitor"});
}

// A connection whose view of the server stopped following it (pipewire-
// pulse keeps one per client): a side that waits for an output looks
// through a new connection now and then, and finds the output the server
// names.
TEST_F(SystemAudioTest, ASideThatWaitsOnAConnectionThatNoLongerFollowsTheServerFindsTheOutput) {
  server.setDefaults("", "mic");
  auto source = make();
  EXPECT_THROW(source->start(), CaptureError);
  server.freezeConnections();
  server.setDefaults("headset", "mic");
  EXPECT_EQ(warnings.waitFor(1), Strings{kChanged});
  EXPECT_EQ(server.recorded(), Strings{"headset.monitor"});
  EXPECT_EQ(server.openConnections(), 1u);
}

// A capturing side whose connection stopped following the server misses a
// new default output: no event comes, and every answer names the old one.
// It looks through a new connection now and then: a look that finds what
// it follows, or finds no server, changes nothing; one that finds another
// output moves the side there.
TEST_F(SystemAudioTest, ACapturingSideWhoseConnectionMissedANewDefaultFollowsIt) {
  std::atomic<int> connects{0};
  server.beforeRequest = [&](const std::string& request) {
    if (request == "connect") ++connects;
  };
  // Waits for `count` more connections (for at most 20 s, against a hang).
  const auto waitForLooks = [&](int count) {
    const int until = connects + count;
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (connects < until && std::chrono::steady_clock::now() < limit) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return connects >= until;
  };
  auto source = make(platformAudioSystem(), std::chrono::milliseconds(20), std::chrono::milliseconds(10));
  source->start();
  ASSERT_TRUE(waitForLooks(3));
  server.failRequest("connect", 6);
  ASSERT_TRUE(waitForLooks(3));
  server.clearFailures();
  EXPECT_EQ(warnings.lines(), Strings{});
  EXPECT_EQ(server.recorded(), Strings{"speakers.monitor"});

  server.freezeConnections();
  server.setDefaults("headset", "mic");
  EXPECT_EQ(warnings.waitFor(1), Strings{kChanged});
  EXPECT_TRUE(waitForLooks(3));
  source->stop();
  EXPECT_EQ(warnings.lines(), Strings{kChanged});
  EXPECT_EQ(server.recorded(), (Strings{"speakers.monitor", "headset.monitor"}));
  EXPECT_EQ(server.openConnections(), 0u);
}

// The output the server names now is one the side's connection does not
// list: the side looks through a new connection before it reports the
// failure, and there finds the output.
TEST_F(SystemAudioTest, AFailureIsCheckedOnANewConnectionBeforeItIsReported) {
  server.setDefaults("", "mic");
  auto source = make();
  EXPECT_THROW(source->start(), CaptureError);
  server.freezeDeviceLists();
  server.addSink("late");
  server.setDefaults("late", "mic");
  EXPECT_EQ(warnings.waitFor(1), Strings{kChanged});
  source->stop();
  EXPECT_EQ(warnings.lines(), Strings{kChanged});
  EXPECT_EQ(server.recorded(), Strings{"late.monitor"});
}

// The server comes back with only its placeholder output ("Dummy
// Output"), and the real outputs a while later: capture resumes, and is
// announced, only on a real output.
TEST_F(SystemAudioTest, ThePlaceholderOutputIsNoOutput) {
  auto source = make(platformAudioSystem(), std::chrono::seconds(10));
  std::atomic<int> lookups{0};
  server.beforeRequest = [&](const std::string& request) {
    if (request == "sinkInfo") ++lookups;
  };
  source->start();
  server.goAway(11);
  EXPECT_EQ(warnings.waitFor(1)[0],
            "device_change_failed: lost the sound server; system audio is silent until it returns "
            "(scripted server error 11)");
  server.addPlaceholderSink("auto_null");
  server.setDefaults("auto_null", "auto_null.monitor", false);
  lookups = 0;
  server.comeBack();
  while (lookups == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ(server.openConnections(), 1u);  // connected, and waiting for an output
  server.setDefaults("speakers", "mic");
  EXPECT_EQ(warnings.waitFor(2)[1], "device_changed: sound server is back; system audio capture restarted");
  EXPECT_EQ(server.recorded(), (Strings{"speakers.monitor", "speakers.monitor"}));
  EXPECT_EQ(warnings.lines().size(), 2u);
}

}  // namespace
