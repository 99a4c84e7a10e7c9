/*
 * Table-driven tests of usesMicrophone and audioProcessOf. Each case starts from one baseline
 * stream, changes one field or fills in the property sets, and checks the result, with the case's
 * description streamed into the failure message. The last test uses property sets shaped like real
 * clients, so each case shows which AudioProcess field comes from the stream, which from the
 * client, and when the socket's process id is dropped.
 */
#include "calls/recording_stream.h"

#include <gtest/gtest.h>

namespace {

// The baseline for every case: a client's uncorked stream on an input, at 48000 Hz with an
// ordinary resampler. It counts as using the microphone, so each case's single change alone
// decides the outcome.
RecordingStream recording() {
  RecordingStream stream;
  stream.ownedByClient = true;
  stream.resampleMethod = "speex-float-1";
  stream.rate = 48000;
  return stream;
}

TEST(RecordingStream, WhatCountsAsUsingTheMicrophone) {
  struct Case {
    const char* what;
    void (*change)(RecordingStream&);
    bool uses;
  };
  // The rate cases bracket the meter threshold: 1000 Hz still counts as recording and 999 Hz does
  // not, so the cut lies between them. 25 Hz is the volume-control rate. Of the resample methods
  // tried, only "peaks" marks a meter; an empty method and "PipeWire" count as recording.
  const Case cases[] = {
      {"a client recording an input", [](RecordingStream&) {}, true},
      {"PipeWire's resampler", [](RecordingStream& s) { s.resampleMethod = "PipeWire"; }, true},
      {"no resampler", [](RecordingStream& s) { s.resampleMethod = ""; }, true},
      {"8 kHz speech", [](RecordingStream& s) { s.rate = 8000; }, true},
      {"1 kHz", [](RecordingStream& s) { s.rate = 1000; }, true},
      {"the server's own module", [](RecordingStream& s) { s.ownedByClient = false; }, false},
      {"a monitor", [](RecordingStream& s) { s.sourceIsMonitor = true; }, false},
      {"corked", [](RecordingStream& s) { s.corked = true; }, false},
      {"a meter resampled to peaks", [](RecordingStream& s) { s.resampleMethod = "peaks"; }, false},
      {"a meter at 25 Hz", [](RecordingStream& s) { s.rate = 25; }, false},
      {"999 Hz", [](RecordingStream& s) { s.rate = 999; }, false},
  };
  for (const Case& c : cases) {
    // A fresh baseline for each case, so one case's change never carries into the next.
    RecordingStream stream = recording();
    c.change(stream);
    EXPECT_EQ(usesMicrophone(stream), c.uses) << c.what;
  }
}

TEST(RecordingStream, ProcessIdIsAWholeDecimalNumberThatFits) {
  // Only decimal digits with an optional leading minus parse. 2147483647, the largest int32, is
  // kept; 2147483648 overflows and gives 0. A leading space or plus, hex, a fraction, trailing
  // letters and the empty string also give 0.
  const std::pair<const char*, std::int32_t> cases[] = {
      {"4242", 4242}, {"-7", -7}, {"2147483647", 2147483647}, {"", 0}, {"2147483648", 0},
      {"12abc", 0},   {" 12", 0}, {"+12", 0},                 {"0x10", 0}, {"1.5", 0},
  };
  for (const auto& [text, pid] : cases) {
    // A default stream with an empty client, so the pid comes from the stream's own text alone.
    RecordingStream stream;
    stream.stream.processId = text;
    EXPECT_EQ(audioProcessOf(stream).pid, pid) << '"' << text << '"';
  }
}

// Property sets as the servers give them (pactl list source-outputs and
// clients, PulseAudio 16.1 and PipeWire 0.3.65).
TEST(RecordingStream, EachPropertyFromTheStreamElseFromItsClient) {
  struct Case {
    const char* what;
    ClientProperties stream;
    ClientProperties client;
    const char* socketPid;
    const char* api;
    AudioProcess expected;
  };
  // One set used as both stream and client: processId "22793", appName "parecord", binary "pacat",
  // the rest empty.
  const ClientProperties parecord{"22793", "", "", "parecord", "pacat"};
  // In the pipewire-pulse cases the socket pid 29509 is pipewire-pulse's own, and the expected
  // socket pid is 0. In the native cases (api empty or "alsa") it is kept, and "-1" becomes 0. A
  // stream without a processId takes its pid from the client, as pw-record's 29525 shows.
  const Case cases[] = {
      {"a PulseAudio client on PulseAudio: all on the stream, the same on the client", parecord, parecord, "", "",
       {1, 22793, 0, "", "", "parecord", "pacat"}},
      {"a PulseAudio client on pipewire-pulse: the socket is pipewire-pulse's",
       {"29528", "", "org.x.Y", "test_recorder", "test_recorder"},
       {"29528", "", "org.x.Y", "test_recorder", "test_recorder"}, "29509", "pipewire-pulse",
       {1, 29528, 0, "", "org.x.Y", "test_recorder", "test_recorder"}},
      {"pw-record: its stream has only a name", {"", "", "", "pw-record", ""},
       {"29525", "", "", "pw-cat", "pw-cat"}, "29525", "",
       {1, 29525, 29525, "", "", "pw-record", "pw-cat"}},
      {"arecord through PipeWire's ALSA plugin", {"", "", "", "PipeWire ALSA [aplay]", ""},
       {"29526", "", "", "PipeWire ALSA [aplay]", "aplay"}, "29526", "alsa",
       {1, 29526, 29526, "", "", "PipeWire ALSA [aplay]", "aplay"}},
      {"GStreamer's pipewiresrc: a stream without a name", {}, {"29527", "", "", "gst-launch-1.0", "gst-launch-1.0"},
       "29527", "", {1, 29527, 29527, "", "", "gst-launch-1.0", "gst-launch-1.0"}},
      {"a Flatpak app on pipewire-pulse: its pid is the sandbox's, the server verified its id on the client",
       {"2", "", "", "Zoom", "zoom"}, {"2", "us.zoom.Zoom", "", "Zoom", "zoom"}, "29509", "pipewire-pulse",
       {1, 2, 0, "us.zoom.Zoom", "", "Zoom", "zoom"}},
      {"a native client in a sandbox: the socket's pid is the host's", {"", "", "", "Meet", ""},
       {"3", "com.example.Meet", "", "Meet", "meet"}, "51234", "",
       {1, 3, 51234, "com.example.Meet", "", "Meet", "meet"}},
      {"a socket pid that is no process id", {}, {"77", "", "", "", ""}, "-1", "", {1, 77, 0, "", "", "", ""}},
  };
  // Every case sets all four client-side inputs on the baseline.
  for (const Case& c : cases) {
    RecordingStream stream = recording();
    stream.stream = c.stream;
    stream.client = c.client;
    stream.clientSocketPid = c.socketPid;
    stream.clientApi = c.api;
    const AudioProcess process = audioProcessOf(stream);
    // Fields are compared one by one, so a failure names both the field and the case.
    EXPECT_EQ(process.runningInput, c.expected.runningInput) << c.what;
    EXPECT_EQ(process.pid, c.expected.pid) << c.what;
    EXPECT_EQ(process.socketPid, c.expected.socketPid) << c.what;
    EXPECT_EQ(process.verifiedAppId, c.expected.verifiedAppId) << c.what;
    EXPECT_EQ(process.announcedId, c.expected.announcedId) << c.what;
    EXPECT_EQ(process.announcedName, c.expected.announcedName) << c.what;
    EXPECT_EQ(process.binary, c.expected.binary) << c.what;
  }
}

}  // namespace
