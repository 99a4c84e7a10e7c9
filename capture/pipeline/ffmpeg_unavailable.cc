// Built when FFmpeg's headers are not installed: MP4 audio is then a format
// this build does not read.
#include "capture/pipeline/ffmpeg_audio_file.h"
#include "capture/pipeline/platform_error.h"

std::unique_ptr<AudioFile> openWithFfmpeg(std::shared_ptr<const Descriptor>) {
  throw UnsupportedAudioFormat("MP4 audio needs FFmpeg, which this build leaves out");
}
