#include "capture/pipeline/mpg123_audio_file.h"

#include <mpg123.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "capture/pipeline/deinterleave.h"
#include "capture/pipeline/file_parts.h"
#include "capture/pipeline/platform_error.h"

namespace {

// libmpg123 reads through a FileView; a failed read looks like the end of
// the file to it, and the view remembers the failure.
mpg123_ssize_t viewRead(void* view, void* into, std::size_t count) {
  return std::max<std::int64_t>(static_cast<FileView*>(view)->read(into, static_cast<std::int64_t>(count)), 0);
}
off_t viewSeek(void* view, off_t offset, int whence) { return static_cast<FileView*>(view)->seek(offset, whence); }

class Mpg123AudioFile final : public AudioFile {
 public:
  Mpg123AudioFile(std::shared_ptr<const Descriptor> file, std::vector<FilePart> parts) : parts_(std::move(parts)) {
    for (const FilePart& part : parts_) views_.push_back(std::make_unique<FileView>(file, part.bytes));
  }
  ~Mpg123AudioFile() override { close(); }

  // Opens the current part and settles its format.
  void openPart() {
    close();
    int error = MPG123_OK;
    handle_ = mpg123_new(nullptr, &error);
    if (!handle_) throw PlatformError(mpg123_plain_strerror(error));
    // Float samples at the stream's own rate and channel count, whatever
    // they are and wherever they change; nothing printed.
    mpg123_param(handle_, MPG123_ADD_FLAGS, MPG123_QUIET | MPG123_GAPLESS | MPG123_FORCE_FLOAT, 0);
    mpg123_param(handle_, MPG123_REMOVE_FLAGS, MPG123_AUTO_RESAMPLE, 0);
    mpg123_format_none(handle_);
    const long* rates = nullptr;
    std::size_t count = 0;
    mpg123_rates(&rates, &count);
    for (std::size_t i = 0; i < count; ++i) mpg123_format(handle_, rates[i], MPG123_MONO | MPG123_STEREO, MPG123_ENC_FLOAT_32);
    FileView& view = *views_[part_];
    if (mpg123_replace_reader_handle(handle_, viewRead, viewSeek, nullptr) != MPG123_OK ||
        mpg123_open_handle(handle_, &view) != MPG123_OK) {
      fail();
    }
    if (!readFormat()) fail();
    // Without a Xing or Info header the length is a guess from the size.
    const off_t frames = mpg123_length(handle_);
    length_ = parts_[part_].declaresLength && frames >= 0 ? frames : kUnknownLength;
    position_ = 0;
    damage_.clear();
  }

  const AudioFormat& processingFormat() const override { return format_; }
  std::int64_t framePosition() const override { return position_; }
  std::int64_t length() const override { return length_; }
  std::optional<std::int64_t> headerLength() const override { return std::nullopt; }
  std::string damage() const override { return damage_; }

  void read(PcmBuffer& buffer, std::uint32_t frameCount) override {
    const std::uint32_t channels = format_.channelCount;
    const std::size_t wanted = std::min(frameCount, buffer.frameCapacity());
    interleaved_.resize(wanted * channels);
    std::size_t got = 0;  // frames
    while (got < wanted && !ended_ && !changed_) {
      std::size_t bytes = 0;
      const int status = mpg123_read(handle_, interleaved_.data() + got * channels,
                                     (wanted - got) * channels * sizeof(float), &bytes);
      if (views_[part_]->failed()) fail();
      got += bytes / (channels * sizeof(float));
      if (status == MPG123_NEW_FORMAT) {
        const AudioFormat last = format_;
        if (!readFormat()) fail();
        if (!(format_ == last)) {  // the frames ahead make a part of their own
          pending_ = format_;
          format_ = last;
          changed_ = true;
        }
      } else if (status == MPG123_DONE) {
        ended_ = true;
        if (parts_[part_].cutShort) damage_ = "the file is cut off";
      } else if (status != MPG123_OK) {
        ended_ = true;
        damage_ = mpg123_strerror(handle_);
      } else if (bytes == 0) {
        ended_ = true;
      }
    }
    deinterleave(interleaved_.data(), got, channels, buffer.floatChannelData(), asIs);
    buffer.setFrameLength(static_cast<std::uint32_t>(got));
    position_ += static_cast<std::int64_t>(got);
  }

  bool nextPart() override {
    if (changed_) {  // the same file goes on in another format
      format_ = pending_;
      changed_ = false;
      length_ = kUnknownLength;
      position_ = 0;
      return true;
    }
    if (part_ + 1 >= views_.size()) return false;
    ++part_;
    ended_ = false;
    openPart();
    return true;
  }

 private:
  // The stream's format as libmpg123 now decodes it, into format_.
  bool readFormat() {
    long rate = 0;
    int channels = 0, encoding = 0;
    if (mpg123_getformat(handle_, &rate, &channels, &encoding) != MPG123_OK || rate <= 0 || channels <= 0) return false;
    format_ = {static_cast<double>(rate), static_cast<std::uint32_t>(channels)};
    return true;
  }

  [[noreturn]] void fail() const {
    const FileView& view = *views_[part_];
    if (view.failed()) throw PlatformError(std::string("cannot read the file: ") + std::strerror(view.failed()));
    throw PlatformError(handle_ ? mpg123_strerror(handle_) : "cannot read the file");
  }

  void close() {
    if (!handle_) return;
    mpg123_close(handle_);
    mpg123_delete(handle_);
    handle_ = nullptr;
  }

  std::vector<FilePart> parts_;
  std::vector<std::unique_ptr<FileView>> views_;  // one per part
  std::size_t part_ = 0;
  mpg123_handle* handle_ = nullptr;  // open on views_[part_]
  AudioFormat format_;
  AudioFormat pending_;   // the format the stream changed to
  bool changed_ = false;  // the current part ended with a change of format
  bool ended_ = false;
  std::int64_t length_ = kUnknownLength;
  std::int64_t position_ = 0;
  std::string damage_;
  std::vector<float> interleaved_;
};

}  // namespace

std::unique_ptr<AudioFile> openWithMpg123(std::shared_ptr<const Descriptor> file) {
  mpg123_init();  // does nothing after the first call
  auto parts = mp3Parts(FileView(file, ByteRange{0, file->size()}));
  auto opened = std::make_unique<Mpg123AudioFile>(file, std::move(parts));
  opened->openPart();
  return opened;
}
