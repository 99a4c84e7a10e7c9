#include "capture/sources/system_audio_source.h"

#include <algorithm>
#include <charconv>

namespace {

constexpr LiveTexts kTexts{
    .deviceChanged = "output device changed; system audio capture restarted",
    .serverLost = "lost the sound server; system audio is silent until it returns",
    .serverBack = "sound server is back; system audio capture restarted",
    .broken = "system audio capture failed and is silent from now on",
};

// The shortest decimal that reads back as `value`, with at least one digit
// after the point: 48000 is "48000.0", 44100.5 is "44100.5".
std::string shortestDecimal(double value) {
  char text[64];
  const auto end = std::to_chars(text, text + sizeof text, value).ptr;
  std::string result(text, end);
  if (result.find_first_of(".eEn") == std::string::npos) result += ".0";
  return result;
}

// Runs one server request as the step `operation`: its failure becomes a
// coreAudio error with the server's error number, and a device that is not
// there a MissingDevice.
template <class Request>
auto step(const char* operation, Request request) {
  try {
    return request();
  } catch (const ServerError& error) {
    const CaptureError failed = CaptureError::coreAudio(operation, error.code());
    if (error.code() == kNoSuchDevice) throw MissingDevice(failed);
    throw failed;
  }
}

}  // namespace

SystemAudioSource::SystemAudioSource(std::shared_ptr<SampleRing> ring, double rate, SoundServer& server,
                                     AudioSystem& audio, WarningSink warn, ReconnectDelays delays)
    : LiveCapture(std::move(ring), rate, server, audio, std::move(warn), kTexts, delays) {}

SystemAudioSource::~SystemAudioSource() { stop(); }

std::string SystemAudioSource::followedDevice(const ServerInfo& defaults) const { return defaults.defaultSink; }

// The default output by name, then its monitor by name: never the server's
// "default monitor" alias, which some servers resolve to the microphone.
// The server's placeholder output counts as no output.
LiveCapture::Device SystemAudioSource::findDevice(ServerConnection& connection, const ServerInfo& defaults) const {
  const MissingDevice noOutput(CaptureError::coreAudio("read default output device", kNoSuchDevice));
  if (defaults.defaultSink.empty()) throw noOutput;
  const SinkInfo sink = step("read output device UID", [&] { return connection.sinkInfo(defaults.defaultSink); });
  if (sink.isPlaceholder) throw noOutput;
  if (sink.monitorSource.empty()) throw CaptureError::coreAudio("output device UID", -1);
  const SourceInfo monitor = step("read tap format", [&] { return connection.sourceInfo(sink.monitorSource); });
  // What plays, in the output's own channels (the server cannot remix
  // channels without positions, such as a pro-audio device's aux0..auxN).
  return Device{monitor.name, monitor.format, monitor.channelMap};
}

CaptureError SystemAudioSource::unsupportedFormat(const AudioFormat& format) const {
  return CaptureError::unsupportedFormat("tap " + shortestDecimal(format.sampleRate) + " Hz, " +
                                         std::to_string(format.channelCount) + " ch");
}

std::exception_ptr SystemAudioSource::sideError(Step failed, const ServerError& error) const {
  const char* operation = "start record stream";
  if (failed == Step::connect) operation = "connect to sound server";
  if (failed == Step::readDefaults) operation = "read default output device";
  return std::make_exception_ptr(CaptureError::coreAudio(operation, error.code()));
}

// 20 ms fragments: the writer's block, so each arrives in time for it.
std::uint32_t SystemAudioSource::fragmentFrames(const AudioFormat& format) const {
  return static_cast<std::uint32_t>(std::clamp(format.sampleRate / 50, 1.0, 1048576.0));
}
