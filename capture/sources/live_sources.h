// The live devices as the capture session reaches them: the microphone
// permission, the microphone and the machine's audio output. Tests put
// scripted sources in their place.
#pragma once

#include <memory>

#include "capture/pipeline/audio_system.h"
#include "capture/pipeline/sample_ring.h"
#include "capture/sources/source.h"

class LiveSources {
 public:
  virtual ~LiveSources() = default;

  // Whether the program may use the microphone; may ask the user and block
  // until the answer arrives.
  virtual bool authorizeMicrophone() = 0;

  // Sources that fill `ring` at `rate` once started, converting with
  // `audio`; construction does not fail, start() may.
  virtual std::unique_ptr<Source> makeMicrophone(std::shared_ptr<SampleRing> ring, double rate,
                                                 AudioSystem& audio) = 0;
  virtual std::unique_ptr<Source> makeSystemAudio(std::shared_ptr<SampleRing> ring, double rate,
                                                  AudioSystem& audio) = 0;
};

// The devices of this build: the sound server's default input and the
// monitor of its default output, and the desktop's microphone switch.
LiveSources& platformLiveSources();
