#include "capture/sources/replay_source.h"

#include <algorithm>
#include <system_error>
#include <thread>

#include "capture/pipeline/platform_error.h"
#include "capture/sources/capture_error.h"

namespace {

// No recording holds more samples per second than 32 channels at 768 kHz.
// A header that claims more is refused before any buffer is sized by it.
constexpr double kMostSamplesPerSecond = 32 * 768000.0;

constexpr std::uint32_t kFastChunkFrames = 16384;
constexpr std::size_t kTailSamples = 8192 + 64;  // what a flush yields at most, and headroom

// The frames a read may ask for: `wanted`, but never more than the file has
// left (at least one frame, so that the end of a file that lied about its
// length is still found).
std::uint32_t chunkFor(const AudioFile& file, double wanted) {
  const double left = static_cast<double>(file.length() - file.framePosition());
  return static_cast<std::uint32_t>(std::clamp(std::min(wanted, left), 1.0, 4294967295.0));
}

}  // namespace

ReplayFile ReplayFile::open(const std::string& path, double rate, AudioSystem& audio) {
  ReplayFile opened{audio.openForReading(path), nullptr};  // throws the decoder's own error
  const AudioFormat& format = opened.file->processingFormat();
  if (!(format.sampleRate * format.channelCount <= kMostSamplesPerSecond)) {
    throw CaptureError::unsupportedFormat(path);
  }
  opened.resampler = MonoResampler::make(format, rate, audio);
  if (!opened.resampler) throw CaptureError::unsupportedFormat(path);
  return opened;
}

ReplaySource::ReplaySource(ReplayFile opened, std::shared_ptr<SampleRing> ring, Clock& clock)
    : opened_(std::move(opened)), ring_(std::move(ring)), clock_(clock) {}

std::shared_ptr<ReplaySource> ReplaySource::make(const std::string& path, std::shared_ptr<SampleRing> ring,
                                                 double rate, AudioSystem& audio, Clock& clock) {
  return std::shared_ptr<ReplaySource>(new ReplaySource(ReplayFile::open(path, rate, audio), std::move(ring), clock));
}

void ReplaySource::start() {
  // The thread keeps the source alive until run() returns; it is never joined.
  try {
    std::thread([self = shared_from_this()] { self->run(); }).detach();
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
  } catch (...) {
    // Out of memory in the converter or the ring: the replay ends here, as
    // after a failed read. Those waiting for it are still released below.
  }
  std::lock_guard<std::mutex> guard(stateLock_);
  finished_ = true;
  ended_.notify_all();
}

void ReplaySource::play() {
  AudioFile& file = *opened_.file;
  const double fileRate = file.processingFormat().sampleRate;
  const auto buffer = PcmBuffer::make(file.processingFormat(), chunkFor(file, fileRate / 10));
  if (!buffer) return;
  const Sink push = [this](std::span<const float> samples) { ring_->push(samples); };
  const std::uint64_t start = clock_.nowNanoseconds();
  double played = 0.0;
  while (isRunning() && file.framePosition() < file.length()) {
    try {
      file.read(*buffer, std::min(buffer->frameCapacity(), chunkFor(file, fileRate / 10)));
    } catch (const std::exception&) {
      return;  // a failed read ends the replay quietly, without the tail
    }
    const std::uint32_t frames = buffer->frameLength();
    if (frames == 0) return;
    opened_.resampler->convert(*buffer, push);
    played += frames / fileRate;
    const double elapsed = static_cast<double>(clock_.nowNanoseconds() - start) / 1e9;
    const double lead = played - elapsed;
    // Ahead of real time: wait. Behind: read on at once, never skip audio.
    if (lead > 0) clock_.sleepMicroseconds(static_cast<std::uint64_t>(lead * 1000000));
  }
  opened_.resampler->flush(push);
}

ReplayReader::ReplayReader(const std::string& path, double rate, AudioSystem& audio)
    : opened_(ReplayFile::open(path, rate, audio)), expected_(0) {
  const AudioFile& file = *opened_.file;
  const double samples = static_cast<double>(file.length()) * rate / file.processingFormat().sampleRate;
  if (samples >= 0 && samples < 1e15) expected_ = static_cast<std::size_t>(samples) + kTailSamples;
}

void ReplayReader::readAll(const Sink& sink) {
  AudioFile& file = *opened_.file;
  const auto buffer = PcmBuffer::make(file.processingFormat(), chunkFor(file, kFastChunkFrames));
  if (!buffer) throw PlatformError("no memory for reading the file");
  while (file.framePosition() < file.length()) {
    file.read(*buffer, std::min(buffer->frameCapacity(), chunkFor(file, kFastChunkFrames)));
    if (buffer->frameLength() == 0) break;
    opened_.resampler->convert(*buffer, sink);
  }
  opened_.resampler->flush(sink);
}
