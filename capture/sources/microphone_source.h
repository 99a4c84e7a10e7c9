// Captures the user's own voice: the sound server's default input, recorded
// at its own rate and channel count and mixed to mono at the session rate
// into the microphone ring. Follows the default input when it changes (a
// headset plugged in or out), never onto a monitor of an output, and
// survives the server going away.
#pragma once

#include "capture/sources/live_capture.h"
#include "capture/sources/microphone_permission.h"

class MicrophoneSource final : public LiveCapture {
 public:
  // Construction does not fail; start() throws CaptureError::noMicrophone,
  // CaptureError::unsupportedFormat("microphone …") or the server's own
  // ServerError.
  MicrophoneSource(std::shared_ptr<SampleRing> ring, double rate, SoundServer& server, AudioSystem& audio,
                   WarningSink warn, ReconnectDelays delays = {});
  ~MicrophoneSource() override;

  // Whether the program may record the microphone; when the user has not
  // decided yet, asks and blocks until the answer arrives.
  static bool authorize(MicrophonePermission& permission);

 private:
  std::string followedDevice(const ServerInfo& defaults) const override;
  Device findDevice(ServerConnection& connection, const ServerInfo& defaults) const override;
  CaptureError unsupportedFormat(const AudioFormat& format) const override;
  std::exception_ptr sideError(Step step, const ServerError& error) const override;
  std::uint32_t fragmentFrames(const AudioFormat& format) const override;
};
