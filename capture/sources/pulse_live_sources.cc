// The live devices of this build: the sound server through the PulseAudio
// client library and GNOME's microphone switch.
#include "capture/events.h"
#include "capture/sources/live_sources.h"
#include "capture/sources/microphone_source.h"
#include "capture/sources/system_audio_source.h"

namespace {

// Both sources share pulseSoundServer() and use the default reconnect delays. Their warnings are
// tagged "mic" or "system".
class PulseLiveSources final : public LiveSources {
 public:
  // This goes through MicrophoneSource::authorize. With the GNOME switch the answer comes at once,
  // so it does not wait on a prompt.
  bool authorizeMicrophone() override { return MicrophoneSource::authorize(gnomeMicrophonePermission()); }

  std::unique_ptr<Source> makeMicrophone(std::shared_ptr<SampleRing> ring, double rate,
                                         AudioSystem& audio) override {
    return std::make_unique<MicrophoneSource>(std::move(ring), rate, pulseSoundServer(), audio, Events::warningsFor("mic"));
  }

  std::unique_ptr<Source> makeSystemAudio(std::shared_ptr<SampleRing> ring, double rate,
                                          AudioSystem& audio) override {
    return std::make_unique<SystemAudioSource>(std::move(ring), rate, pulseSoundServer(), audio,
                                               Events::warningsFor("system"));
  }
};

}  // namespace

LiveSources& platformLiveSources() {
  // The instance is created on first call and never deleted, so the reference stays valid even
  // during static destruction.
  static PulseLiveSources* sources = new PulseLiveSources;
  return *sources;
}
