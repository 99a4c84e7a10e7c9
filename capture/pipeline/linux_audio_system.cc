#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "capture/pipeline/audio_system.h"
#include "capture/pipeline/ffmpeg_audio_file.h"
#include "capture/pipeline/platform_error.h"
#include "capture/pipeline/sndfile_audio_file.h"
#include "capture/pipeline/soxr_converter.h"

namespace {

// Only a regular file is opened: opening a FIFO waits for a writer that may
// never come, and a device or a directory holds no recording.
std::shared_ptr<const Descriptor> openRegularFile(const std::string& path) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) throw PlatformError(path + ": " + std::strerror(errno));
  if (!S_ISREG(status.st_mode)) throw PlatformError(path + ": not a regular file");
  // The path may name something else by now; O_NONBLOCK keeps even that
  // open from waiting, and fstat() tells what was opened.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) throw PlatformError(path + ": " + std::strerror(errno));
  auto file = std::make_shared<const Descriptor>(fd);
  if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) throw PlatformError(path + ": not a regular file");
  return file;
}

class LinuxAudioSystem final : public AudioSystem {
 public:
  // libsndfile first; FFmpeg only for what it does not recognise and is
  // laid out as MP4, so that no other file loads FFmpeg.
  std::unique_ptr<AudioFile> openForReading(const std::string& path) override {
    const auto file = openRegularFile(path);
    if (auto decoded = openWithSndfile(file)) return decoded;
    if (isMp4File(FileView(file, ByteRange{0, file->size()}))) return openWithFfmpeg(file);
    throw PlatformError(sndfileUnrecognisedDescription());
  }

  std::unique_ptr<AudioConverter> makeConverter(const AudioFormat& from, const AudioFormat& to,
                                                bool downmix) override {
    return makeSoxrConverter(from, to, downmix);
  }
};

}  // namespace

AudioSystem& platformAudioSystem() {
  static LinuxAudioSystem* system = new LinuxAudioSystem;  // never destroyed: replay threads outlive exit
  return *system;
}
