/*
 * MicrophoneSource supplies the microphone's parts of a LiveCapture: it follows the server's
 * default input, vets it, and names its own errors and fragment size. The base class receives the
 * warning texts and reconnect delays at construction and calls these overrides for the rest of
 * capture. authorize is separate from capture: it checks the user's permission before any source
 * is made.
 */
#include "capture/sources/microphone_source.h"

#include <future>

namespace {

constexpr LiveTexts kTexts{
    .deviceChanged = "input device changed; microphone capture restarted",
    .serverLost = "lost the sound server; the microphone is silent until it returns",
    .serverBack = "sound server is back; microphone capture restarted",
    .broken = "microphone capture failed and is silent from now on",
};

constexpr std::uint32_t kFragmentFrames = 1024;

}  // namespace

MicrophoneSource::MicrophoneSource(std::shared_ptr<SampleRing> ring, double rate, SoundServer& server,
                                   AudioSystem& audio, WarningSink warn, ReconnectDelays delays)
    : LiveCapture(std::move(ring), rate, server, audio, std::move(warn), kTexts, delays) {}

MicrophoneSource::~MicrophoneSource() { stop(); }

// Only notDetermined leads to a question. Denied or restricted return false without asking.
bool MicrophoneSource::authorize(MicrophonePermission& permission) {
  const auto status = permission.authorizationStatus();
  if (status == MicrophonePermission::authorized) return true;
  if (status != MicrophonePermission::notDetermined) return false;
  std::promise<bool> answered;
  // The reference capture holds because get() blocks until answer runs. This relies on
  // requestAccess calling answer exactly once.
  permission.requestAccess([&answered](bool granted) { answered.set_value(granted); });
  return answered.get_future().get();
}

std::string MicrophoneSource::followedDevice(const ServerInfo& defaults) const { return defaults.defaultSource; }

// With no microphone the server makes an output's monitor the default
// input; recording that would put the system audio on the left channel.
LiveCapture::Device MicrophoneSource::findDevice(ServerConnection& connection, const ServerInfo& defaults) const {
  // Each rejection throws the same noMicrophone error: a missing default, an unknown name, a
  // monitor such as "speakers.monitor", or a zero rate or channel count. Any other server error
  // propagates unchanged.
  const MissingDevice none(CaptureError::noMicrophone());
  if (defaults.defaultSource.empty()) throw none;
  SourceInfo input;
  try {
    input = connection.sourceInfo(defaults.defaultSource);
  } catch (const ServerError& error) {
    if (error.code() == kNoSuchDevice) throw none;
    throw;
  }
  const AudioFormat& format = input.format;
  if (input.isMonitor || !(format.sampleRate > 0) || format.channelCount == 0) throw none;
  return Device{input.name, format, input.channelMap};
}

CaptureError MicrophoneSource::unsupportedFormat(const AudioFormat& format) const {
  return CaptureError::unsupportedFormat("microphone " + format.description());
}

// The server's own error, as the platform reports it.
std::exception_ptr MicrophoneSource::sideError(Step, const ServerError& error) const {
  // The step is ignored, so start() throws the ServerError itself, e.g. "scripted server error 9".
  return std::make_exception_ptr(error);
}

// This is the same for every format: at 48000 Hz, 1024 frames is about 21 ms per fragment.
std::uint32_t MicrophoneSource::fragmentFrames(const AudioFormat&) const { return kFragmentFrames; }
