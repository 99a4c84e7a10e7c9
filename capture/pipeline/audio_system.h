// The audio platform as the pipeline and the sources reach it: file decoding
// and format conversion. One real implementation (libsndfile and libsoxr);
// tests put scripted ones in its place to reach the failure paths.
#pragma once

#include <memory>
#include <string>

#include "capture/pipeline/audio_converter.h"
#include "capture/pipeline/audio_file.h"

class AudioSystem {
 public:
  virtual ~AudioSystem() = default;

  // Opens `path` (relative to the current directory) for reading; only a
  // regular file is opened. Throws UnsupportedAudioFormat when the file is
  // audio that no decoder here reads, and PlatformError with the decoder's
  // own description for every other failure. Any thread; the file returned
  // belongs to the caller and is used by one thread at a time.
  virtual std::unique_ptr<AudioFile> openForReading(const std::string& path) = 0;

  // A converter from `from` to the mono format `to`, mixing all channels
  // with equal weights when `downmix` is set (else taking the first); none
  // when the conversion is refused. Any thread; the converter belongs to
  // the caller and is used by one thread at a time.
  virtual std::unique_ptr<AudioConverter> makeConverter(const AudioFormat& from, const AudioFormat& to,
                                                        bool downmix) = 0;
};

// The platform's: libsndfile for decoding (WAV, AIFF, CAF, FLAC, Ogg Vorbis,
// Opus, MP3, ...), FFmpeg's libraries for MP4 audio (AAC, ALAC), loaded when
// the first such file is opened, and libsoxr for rate conversion. Never
// destroyed.
AudioSystem& platformAudioSystem();
