// Captures what the machine plays: the monitor of the sound server's
// default output, recorded in its own rate and channels and mixed to mono
// at the session rate into the system ring. Follows the default output when it
// changes ("device_changed" / "device_change_failed") and survives the
// server going away.
#pragma once

#include "capture/sources/live_capture.h"

class SystemAudioSource final : public LiveCapture {
 public:
  // Construction does not fail; start() throws CaptureError::coreAudio
  // named after the step that failed, or unsupportedFormat("tap …").
  SystemAudioSource(std::shared_ptr<SampleRing> ring, double rate, SoundServer& server, AudioSystem& audio,
                    WarningSink warn, ReconnectDelays delays = {});
  ~SystemAudioSource() override;

 private:
  std::string followedDevice(const ServerInfo& defaults) const override;
  Device findDevice(ServerConnection& connection, const ServerInfo& defaults) const override;
  CaptureError unsupportedFormat(const AudioFormat& format) const override;
  std::exception_ptr sideError(Step step, const ServerError& error) const override;
  std::uint32_t fragmentFrames(const AudioFormat& format) const override;
};
