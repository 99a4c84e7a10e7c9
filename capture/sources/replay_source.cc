#include "capture/sources/replay_source.h"

#include <algorithm>
#include <system_error>

#include "capture/pipeline/platform_error.h"
#include "capture/sources/capture_error.h"
#include "common/worker_thread.h"

namespace {

// No recording holds more samples per second than 32 channels at 768 kHz.
// A header that claims more is refused before any buffer is sized by it.
constexpr double kMostSamplesPerSecond = 32 * 768000.0;

constexpr double kLiveChunksPerSecond = 10;
constexpr double kFastChunksPerSecond = 3;       // 16000 frames at 48000 Hz
constexpr std::size_t kTailSamples = 8192 + 64;  // what a flush yields at most, and headroom

// The frames a read may ask for: `wanted`, but never more than the part
// has left by its length (at least one frame, so that data going on past
// its length is still read).
std::uint32_t chunkFor(const AudioFile& file, double wanted) {
  const double left = static_cast<double>(file.length() - file.framePosition());
  return static_cast<std::uint32_t>(std::clamp(std::min(wanted, left), 1.0, 4294967295.0));
}

}  // namespace

ReplayFile::ReplayFile(std::string path, double rate, AudioSystem& audio, WarningSink warn,
                       std::unique_ptr<AudioFile> file)
    : path_(std::move(path)), rate_(rate), audio_(audio), warn_(std::move(warn)), file_(std::move(file)) {}

std::unique_ptr<ReplayFile> ReplayFile::open(const std::string& path, double rate, AudioSystem& audio,
                                             WarningSink warn) {
  std::unique_ptr<AudioFile> file;
  try {
    file = audio.openForReading(path);  // throws the decoder's own error
  } catch (const UnsupportedAudioFormat&) {
    throw CaptureError::unsupportedFormat(path);
  }
  std::unique_ptr<ReplayFile> opened(new ReplayFile(path, rate, audio, std::move(warn), std::move(file)));
  opened->prepareConversion();
  opened->checkHeader();
  return opened;
}

void ReplayFile::prepareConversion() {
  const AudioFormat& format = file_->processingFormat();
  if (!(format.sampleRate * format.channelCount <= kMostSamplesPerSecond)) throw CaptureError::unsupportedFormat(path_);
  resampler_ = MonoResampler::make(format, rate_, audio_);
  if (!resampler_) throw CaptureError::unsupportedFormat(path_);
}

std::size_t ReplayFile::expectedSamples() const {
  const double samples = static_cast<double>(file_->length()) * rate_ / file_->processingFormat().sampleRate;
  return samples >= 0 && samples < 1e15 ? static_cast<std::size_t>(samples) + kTailSamples : 0;
}

void ReplayFile::warnDamaged(const std::string& what) {
  warned_ = true;
  if (!warn_) return;
  const std::string where = part_ == 1 ? path_ : path_ + ", part " + std::to_string(part_);
  warn_("replay_damaged", where + ": " + what);
}

namespace {

std::string lengthsDisagree(std::int64_t headerFrames, std::int64_t heldFrames) {
  return "the header gives " + std::to_string(headerFrames) + " frames but the file holds " +
         std::to_string(heldFrames) + ", all of which are replayed";
}

}  // namespace

void ReplayFile::checkHeader() {
  if (const auto header = file_->headerLength()) warnDamaged(lengthsDisagree(*header, file_->length()));
}

double ReplayFile::convertChunk(double chunksPerSecond, const Sink& sink) {
  for (;;) {
    AudioFile& file = *file_;
    const double fileRate = file.processingFormat().sampleRate;
    if (!buffer_) {
      buffer_ = PcmBuffer::make(file.processingFormat(), chunkFor(file, fileRate / chunksPerSecond));
      if (!buffer_) throw PlatformError("no memory for reading the file");
    }
    file.read(*buffer_, std::min(buffer_->frameCapacity(), chunkFor(file, fileRate / chunksPerSecond)));
    const std::uint32_t frames = buffer_->frameLength();
    if (frames > 0) {
      resampler_->convert(*buffer_, sink);
      return frames / fileRate;
    }
    if (!endPart(sink)) return 0;
  }
}

bool ReplayFile::endPart(const Sink& sink) {
  AudioFile& file = *file_;
  if (!warned_) {
    if (const std::string damage = file.damage(); !damage.empty()) {
      warnDamaged("the audio breaks off after " + std::to_string(file.framePosition()) +
                  " frames, all of which are replayed (" + damage + ")");
    } else if (file.length() != AudioFile::kUnknownLength && file.framePosition() != file.length()) {
      warnDamaged(lengthsDisagree(file.length(), file.framePosition()));
    }
  }
  const AudioFormat last = file.processingFormat();
  if (!file.nextPart()) return false;
  ++part_;
  warned_ = false;
  buffer_.reset();
  checkHeader();
  // A part in the same format goes on through the same resampler, without a
  // seam; a new format gets a resampler of its own once the last one's tail
  // is out.
  if (!(file.processingFormat() == last)) {
    resampler_->flush(sink);
    prepareConversion();
  }
  return true;
}

void ReplayFile::flush(const Sink& sink) { resampler_->flush(sink); }

ReplaySource::ReplaySource(std::unique_ptr<ReplayFile> opened, std::shared_ptr<SampleRing> ring, Clock& clock,
                           WarningSink warn)
    : opened_(std::move(opened)), ring_(std::move(ring)), clock_(clock), warn_(std::move(warn)) {}

std::shared_ptr<ReplaySource> ReplaySource::make(const std::string& path, std::shared_ptr<SampleRing> ring,
                                                 double rate, AudioSystem& audio, Clock& clock, WarningSink warn) {
  return std::shared_ptr<ReplaySource>(
      new ReplaySource(ReplayFile::open(path, rate, audio, warn), std::move(ring), clock, warn));
}

void ReplaySource::start() {
  // The thread keeps the source alive until run() returns; it is never joined.
  try {
    startWorkerThread([self = shared_from_this()] { self->run(); }).detach();
  } catch (const std::system_error& error) {
    throw PlatformError(std::string("cannot start the replay thread: ") + error.what());
  }
}

void ReplaySource::stop() {
  std::lock_guard<std::mutex> guard(stateLock_);
  running_ = false;
}

bool ReplaySource::isRunning() {
  std::lock_guard<std::mutex> guard(stateLock_);
  return running_;
}

void ReplaySource::waitUntilFinished() {
  std::unique_lock<std::mutex> guard(stateLock_);
  ended_.wait(guard, [this] { return finished_; });
}

bool ReplaySource::waitUntilFinished(std::chrono::milliseconds limit) {
  std::unique_lock<std::mutex> guard(stateLock_);
  return ended_.wait_for(guard, limit, [this] { return finished_; });
}

void ReplaySource::run() {
  try {
    play();
  } catch (const std::exception& error) {
    // A read that failed midway, a part that cannot be converted, or no
    // memory: the replay ends here, without the converter's tail, and says
    // why, since the rest of the file is not heard.
    try {
      if (warn_) warn_("replay_failed", error.what());
    } catch (...) {
    }
  }
  // Those waiting for the replay are released whatever happened.
  std::lock_guard<std::mutex> guard(stateLock_);
  finished_ = true;
  ended_.notify_all();
}

void ReplaySource::play() {
  const Sink push = [this](std::span<const float> samples) { ring_->push(samples); };
  const std::uint64_t start = clock_.nowNanoseconds();
  double played = 0.0;
  while (isRunning()) {
    const double seconds = opened_->convertChunk(kLiveChunksPerSecond, push);
    if (seconds == 0) break;
    played += seconds;
    const double elapsed = static_cast<double>(clock_.nowNanoseconds() - start) / 1e9;
    const double lead = played - elapsed;
    // Ahead of real time: wait. Behind: read on at once, never skip audio.
    if (lead > 0) clock_.sleepMicroseconds(static_cast<std::uint64_t>(lead * 1000000));
  }
  opened_->flush(push);
}

ReplayReader::ReplayReader(const std::string& path, double rate, AudioSystem& audio, WarningSink warn)
    : opened_(ReplayFile::open(path, rate, audio, std::move(warn))) {}

void ReplayReader::readAll(const Sink& sink) {
  while (opened_->convertChunk(kFastChunksPerSecond, sink) > 0) {
  }
  opened_->flush(sink);
}
