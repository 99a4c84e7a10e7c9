// For tests: the platform's file decoding, but every conversion refused, so
// that the paths for a format that cannot be converted are reached.
#pragma once

#include "capture/pipeline/audio_system.h"

class RefusingAudioSystem final : public AudioSystem {
 public:
  std::unique_ptr<AudioFile> openForReading(const std::string& path) override {
    return platformAudioSystem().openForReading(path);
  }
  std::unique_ptr<AudioConverter> makeConverter(const AudioFormat&, const AudioFormat&, bool) override {
    return nullptr;
  }
};
