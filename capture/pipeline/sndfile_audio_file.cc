#include "capture/pipeline/sndfile_audio_file.h"

#include <sndfile.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "capture/pipeline/deinterleave.h"
#include "capture/pipeline/file_parts.h"
#include "capture/pipeline/mpg123_audio_file.h"
#include "capture/pipeline/platform_error.h"
#include "capture/pipeline/wav_data.h"

namespace {

// libsndfile reads through a FileView. A failed read looks like the end of
// the file to it; the view remembers the failure for read() to report.
FileView& viewOf(void* user) { return *static_cast<FileView*>(user); }
sf_count_t viewLength(void* user) { return viewOf(user).size(); }
sf_count_t viewSeek(sf_count_t offset, int whence, void* user) { return viewOf(user).seek(offset, whence); }
sf_count_t viewRead(void* into, sf_count_t count, void* user) { return std::max<sf_count_t>(viewOf(user).read(into, count), 0); }
sf_count_t viewWrite(const void*, sf_count_t, void*) { return 0; }
sf_count_t viewTell(void* user) { return viewOf(user).tell(); }
SF_VIRTUAL_IO viewIo{viewLength, viewSeek, viewRead, viewWrite, viewTell};

// The view's own failure if it had one, else libsndfile's description.
[[noreturn]] void fail(const FileView& view, SNDFILE* file) {
  if (view.failed()) throw PlatformError(std::string("cannot read the file: ") + std::strerror(view.failed()));
  throw PlatformError(sf_strerror(file));
}

class SndfileAudioFile final : public AudioFile {
 public:
  // One view per part, and whether the file was cut off inside it. Takes
  // `first`, already open on views[0].
  SndfileAudioFile(std::vector<std::unique_ptr<FileView>> views, std::vector<bool> cutShort, SNDFILE* first,
                   const SF_INFO& info, std::optional<std::int64_t> headerLength)
      : views_(std::move(views)), cutShort_(std::move(cutShort)) {
    enter(first, info);
    headerLength_ = headerLength;
  }
  ~SndfileAudioFile() override { sf_close(file_); }

  const AudioFormat& processingFormat() const override { return format_; }
  std::int64_t framePosition() const override { return position_; }
  std::int64_t length() const override { return length_; }
  std::optional<std::int64_t> headerLength() const override { return headerLength_; }

  std::string damage() const override { return damage_; }

  void read(PcmBuffer& buffer, std::uint32_t frameCount) override {
    const std::uint32_t channels = format_.channelCount;
    const auto wanted = static_cast<sf_count_t>(damage_.empty() ? std::min(frameCount, buffer.frameCapacity()) : 0);
    float* const* out = buffer.floatChannelData();
    if (pcm16_) {
      // 16-bit PCM, the usual recording format: read the integers and scale
      // them while spreading the channels, in one pass. The scale is
      // libsndfile's own (1/32768, a power of two), so the floats are
      // bit-identical to its float reads at a fraction of the cost.
      shorts_.resize(static_cast<std::size_t>(wanted) * channels);
      const std::size_t got = settle(wanted > 0 ? sf_readf_short(file_, shorts_.data(), wanted) : 0);
      deinterleave(shorts_.data(), got, channels, out,
                   [](std::int16_t sample) { return static_cast<float>(sample) * (1.0f / 32768.0f); });
      finish(buffer, got);
    } else if (channels == 1) {  // mono needs no reordering
      finish(buffer, settle(wanted > 0 ? sf_readf_float(file_, out[0], wanted) : 0));
    } else {
      interleaved_.resize(static_cast<std::size_t>(wanted) * channels);
      const std::size_t got = settle(wanted > 0 ? sf_readf_float(file_, interleaved_.data(), wanted) : 0);
      deinterleave(interleaved_.data(), got, channels, out, asIs);
      finish(buffer, got);
    }
  }

  bool nextPart() override {
    if (part_ + 1 >= views_.size()) return false;
    sf_close(file_);
    file_ = nullptr;
    FileView& view = *views_[++part_];
    SF_INFO info{};
    SNDFILE* next = sf_open_virtual(&viewIo, SFM_READ, &info, &view);
    if (!next) fail(view, nullptr);
    enter(next, info);
    return true;
  }

 private:
  void enter(SNDFILE* file, const SF_INFO& info) {
    file_ = file;
    if (info.channels < 1 || info.samplerate < 1) throw PlatformError("the file holds no audio channels");
    format_ = {static_cast<double>(info.samplerate), static_cast<std::uint32_t>(info.channels)};
    length_ = info.frames;
    headerLength_.reset();
    damage_.clear();
    position_ = 0;
    pcm16_ = (info.format & SF_FORMAT_SUBMASK) == SF_FORMAT_PCM_16;
  }

  // The frames a read gave. A failed read of the file is an error; an
  // error of the decoder's (libsndfile reports it along with the frames
  // before it, then clears it) is damaged data, which ends the part.
  // A part that ends where the file was cut off is damaged too, though
  // its decoder may stop there without a word.
  std::size_t settle(sf_count_t got) {
    if (views_[part_]->failed()) fail(*views_[part_], file_);
    if (sf_error(file_) != SF_ERR_NO_ERROR) damage_ = sf_strerror(file_);
    if (got <= 0 && damage_.empty() && cutShort_[part_]) damage_ = "the file is cut off";
    return got > 0 ? static_cast<std::size_t>(got) : 0;
  }

  void finish(PcmBuffer& buffer, std::size_t got) {
    buffer.setFrameLength(static_cast<std::uint32_t>(got));
    position_ += static_cast<std::int64_t>(got);
  }

  std::vector<std::unique_ptr<FileView>> views_;  // one per part; libsndfile reads through them
  std::vector<bool> cutShort_;
  std::size_t part_ = 0;
  SNDFILE* file_ = nullptr;  // open on views_[part_]
  AudioFormat format_;
  std::int64_t length_ = 0;
  std::optional<std::int64_t> headerLength_;
  std::string damage_;  // why the part's data ended early; no more reads then
  std::int64_t position_ = 0;
  bool pcm16_ = false;
  std::vector<float> interleaved_;
  std::vector<std::int16_t> shorts_;
};

}  // namespace

std::unique_ptr<AudioFile> openWithSndfile(std::shared_ptr<const Descriptor> file) {
  const ByteRange all{0, file->size()};
  auto whole = std::make_unique<FileView>(file, all);
  const auto wav = checkWavData(*whole);
  if (wav && !wav->repair.empty()) whole = std::make_unique<FileView>(file, all, wav->repair);
  SF_INFO info{};
  SNDFILE* first = sf_open_virtual(&viewIo, SFM_READ, &info, whole.get());
  if (!first) {
    if (!whole->failed() && sf_error(nullptr) == SF_ERR_UNRECOGNISED_FORMAT) return nullptr;
    fail(*whole, nullptr);
  }

  const int container = info.format & SF_FORMAT_TYPEMASK;
  if (container == SF_FORMAT_MPEG) {
    sf_close(first);
    return openWithMpg123(file);
  }
  std::vector<FilePart> parts;
  try {
    if (container == SF_FORMAT_OGG) parts = oggLinks(*whole);
  } catch (...) {
    sf_close(first);
    throw;
  }
  std::vector<std::unique_ptr<FileView>> views;
  std::vector<bool> cutShort;
  for (const FilePart& part : parts) cutShort.push_back(part.cutShort);
  if (parts.size() > 1) {
    sf_close(first);
    for (const FilePart& part : parts) views.push_back(std::make_unique<FileView>(file, part.bytes));
    info = {};
    first = sf_open_virtual(&viewIo, SFM_READ, &info, views[0].get());
    if (!first) fail(*views[0], nullptr);
  } else {
    views.push_back(std::move(whole));
    cutShort.resize(1);
  }
  const std::optional<std::int64_t> headerLength = wav ? std::optional(wav->headerFrames) : std::nullopt;
  try {
    return std::make_unique<SndfileAudioFile>(std::move(views), std::move(cutShort), first, info, headerLength);
  } catch (...) {
    sf_close(first);
    throw;
  }
}

const char* sndfileUnrecognisedDescription() { return sf_error_number(SF_ERR_UNRECOGNISED_FORMAT); }
