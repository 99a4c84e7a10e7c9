/*
 * Describes formats and builds PcmBuffers. make owns one block of capacity × channels floats and
 * points each channel into it. wrap only points at the caller's arrays.
 */
#include "capture/pipeline/audio_format.h"

#include <cmath>
#include <new>
#include <sstream>

std::string AudioFormat::description() const {
  std::ostringstream s;
  // The default six significant digits would print 11025.125 as 11025.1.
  s.precision(15);
  s << sampleRate << " Hz, " << channelCount << " ch, 32-bit float, non-interleaved";
  return s.str();
}

bool AudioFormat::isUsable() const { return channelCount > 0 && sampleRate > 0 && std::isfinite(sampleRate); }

std::unique_ptr<PcmBuffer> PcmBuffer::make(const AudioFormat& format, std::uint32_t frameCapacity) {
  if (!format.isUsable() || frameCapacity == 0) return nullptr;
  // Widening before the multiply keeps the product from wrapping in 32 bits, as 2^31 frames × 2
  // channels would.
  const std::size_t samples = static_cast<std::size_t>(frameCapacity) * format.channelCount;
  try {
    std::unique_ptr<PcmBuffer> buffer(new PcmBuffer(format, frameCapacity));
    // Left uninitialised: a buffer is filled before it is read, and the
    // memory of a large one is only committed as it is filled.
    buffer->storage_.reset(new (std::nothrow) float[samples]);
    if (!buffer->storage_) return nullptr;
    for (std::uint32_t c = 0; c < format.channelCount; ++c) {
      // Channels lie end to end. With capacity 1024 and 2 channels, channel 1 starts 1024 floats
      // in.
      buffer->channels_.push_back(buffer->storage_.get() + static_cast<std::size_t>(c) * frameCapacity);
    }
    return buffer;
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

std::unique_ptr<PcmBuffer> PcmBuffer::wrap(const AudioFormat& format, std::vector<float*> channels,
                                           std::uint32_t frames) {
  if (!format.isUsable() || channels.size() != format.channelCount) return nullptr;
  // The capacity is `frames`, so a wrapping buffer's frame length can never be set past the memory
  // it was given.
  std::unique_ptr<PcmBuffer> buffer(new PcmBuffer(format, frames));
  buffer->channels_ = std::move(channels);
  buffer->frameLength_ = frames;
  return buffer;
}

// With capacity 512, setFrameLength(600) leaves 512.
void PcmBuffer::setFrameLength(std::uint32_t frames) { frameLength_ = frames < frameCapacity_ ? frames : frameCapacity_; }
