#include "calls/recording_stream.h"

#include <gtest/gtest.h>

namespace {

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
    RecordingStream stream = recording();
    c.change(stream);
    EXPECT_EQ(usesMicrophone(stream), c.uses) << c.what;
  }
}

TEST(RecordingStream, ProcessIdIsAWholeDecimalNumberThatFits) {
  const std::pair<const char*, std::int32_t> cases[] = {
      {"4242", 4242}, {"-7", -7}, {"2147483647", 2147483647}, {"", 0}, {"2147483648", 0},
      {"12abc", 0},   {" 12", 0}, {"+12", 0},                 {"0x10", 0}, {"1.5", 0},
  };
  for (const auto& [text, pid] : cases) {
    RecordingStream stream;
    stream.processId = text;
    EXPECT_EQ(processIdOf(stream), pid) << '"' << text << '"';
  }
}

TEST(RecordingStream, TheServersVerifiedIdComesBeforeTheAnnouncedOne) {
  RecordingStream stream;
  EXPECT_EQ(serverAppIdOf(stream), "");
  stream.appId = "org.example.Announced";
  EXPECT_EQ(serverAppIdOf(stream), "org.example.Announced");
  stream.portalAppId = "org.example.Sandboxed";
  EXPECT_EQ(serverAppIdOf(stream), "org.example.Sandboxed");
}

}  // namespace
