/*
 * Converts float PCM from one format into mono at another rate. makeSoxrConverter checks both
 * formats and creates a single-threaded libsoxr resampler only when the rates differ. convert()
 * then pulls buffers from the input callback, reduces each to one channel in a pending vector, and
 * either feeds that vector to libsoxr or copies it straight into the output. Pending input lasts
 * across calls, so input that did not fit one output buffer goes out first in the next call. After
 * the input reports its end, libsoxr is flushed until it yields nothing more.
 */
#include "capture/pipeline/soxr_converter.h"

#include <soxr.h>

#include <algorithm>
#include <vector>

namespace {

class SoxrConverter final : public AudioConverter {
 public:
  SoxrConverter(const AudioFormat& from, soxr_t soxr, bool downmix) : from_(from), soxr_(soxr), downmix_(downmix) {}
  ~SoxrConverter() override {
    if (soxr_) soxr_delete(soxr_);
  }

  // Each call refills the output from frame 0. The loop tries three things in order: use pending
  // input, flush once the input has ended, or ask the callback for more. haveData means the output
  // is full, inputRanDry means no progress is possible now, and endOfStream means the flush
  // produced nothing.
  ConverterOutputStatus convert(PcmBuffer& output, const ConverterInput& input) override {
    output.setFrameLength(0);
    float* out = output.floatChannelData()[0];
    const std::size_t capacity = output.frameCapacity();
    std::size_t produced = 0;
    for (;;) {
      // A full output stops here even while pending input remains; the leftover waits in pending_
      // for the next call.
      if (produced == capacity) break;
      if (start_ < pending_.size()) {
        const std::size_t available = pending_.size() - start_;
        std::size_t used = 0, made = 0;
        // Pass-through copies as much as fits, so the frames taken and the frames made are the
        // same count.
        if (!soxr_) {
          used = made = std::min(available, capacity - produced);
          std::copy_n(pending_.data() + start_, used, out + produced);
        } else if (soxr_process(soxr_, pending_.data() + start_, available, &used, out + produced,
                                capacity - produced, &made) != nullptr) {
          return refuse(output);
        }
        start_ += used;
        produced += made;
        // Resetting once everything is taken keeps pending_ from growing without bound; a partial
        // take only moves start_ forward.
        if (start_ == pending_.size()) {
          pending_.clear();
          start_ = 0;
        }
        // Without this, a step that neither takes nor makes anything would loop for ever.
        if (used == 0 && made == 0) return finish(output, produced, ConverterOutputStatus::inputRanDry);
        continue;
      }
      if (ended_) {
        if (!soxr_) return finish(output, produced, ConverterOutputStatus::endOfStream);
        std::size_t made = 0;
        // Null input of length 0 asks libsoxr for the output it still holds.
        if (soxr_process(soxr_, nullptr, 0, nullptr, out + produced, capacity - produced, &made) != nullptr) {
          return refuse(output);
        }
        produced += made;
        // ended_ stays set, so any later call flushes again, gets nothing and returns endOfStream
        // with zero frames.
        if (made == 0) return finish(output, produced, ConverterOutputStatus::endOfStream);
        continue;
      }
      ConverterInputStatus status = ConverterInputStatus::noDataNow;
      const PcmBuffer* buffer = input(&status);
      if (status == ConverterInputStatus::haveData && buffer) {
        // The format must equal from_, channel count included. A mismatch returns an error without
        // touching pending_, unlike refuse().
        if (!(buffer->format() == from_)) return fail(output);
        append(*buffer);
      } else if (status == ConverterInputStatus::endOfStream) {
        ended_ = true;
      } else {
        // noDataNow, and also haveData with a null buffer, end the call with whatever has been
        // made so far.
        return finish(output, produced, ConverterOutputStatus::inputRanDry);
      }
    }
    return finish(output, produced, ConverterOutputStatus::haveData);
  }

 private:
  static ConverterOutputStatus finish(PcmBuffer& output, std::size_t produced, ConverterOutputStatus status) {
    output.setFrameLength(static_cast<std::uint32_t>(produced));
    return status;
  }
  static ConverterOutputStatus fail(PcmBuffer& output) {
    output.setFrameLength(0);
    return ConverterOutputStatus::error;
  }
  // libsoxr refused the input: it is dropped with whatever the resampler
  // held, and the resampler starts afresh, so that the next buffer converts
  // normally instead of meeting the same input again.
  ConverterOutputStatus refuse(PcmBuffer& output) {
    pending_.clear();
    start_ = 0;
    ended_ = false;
    soxr_clear(soxr_);
    return fail(output);
  }

  // Mixes the buffer down to mono onto the end of the pending input.
  void append(const PcmBuffer& buffer) {
    const std::size_t frames = buffer.frameLength();
    const std::uint32_t channels = buffer.format().channelCount;
    float* const* data = buffer.floatChannelData();
    const std::size_t at = pending_.size();
    if (!downmix_ || channels == 1) {
      // Without downmix only the first channel is kept, whatever the channel count.
      pending_.insert(pending_.end(), data[0], data[0] + frames);
      return;
    }
    pending_.resize(at + frames);
    float* mono = pending_.data() + at;
    // The mono value is the mean of all channels: for 3 channels with 0.3, 0.0 and 0.6 it is 0.9 ×
    // 1/3 = 0.3.
    const float scale = 1.0f / static_cast<float>(channels);
    if (channels == 2) {  // the common case, in one pass
      const float* left = data[0];
      const float* right = data[1];
      for (std::size_t i = 0; i < frames; ++i) mono[i] = (left[i] + right[i]) * scale;
      return;
    }
    std::copy_n(data[0], frames, mono);
    for (std::uint32_t c = 1; c < channels; ++c) {
      const float* channel = data[c];
      for (std::size_t i = 0; i < frames; ++i) mono[i] += channel[i];
    }
    for (std::size_t i = 0; i < frames; ++i) mono[i] *= scale;
  }

  const AudioFormat from_;
  soxr_t soxr_;  // null when the rates are equal
  const bool downmix_;
  std::vector<float> pending_;  // mono input not yet taken by the resampler
  // Index of the first pending sample that the resampler has not yet taken.
  std::size_t start_ = 0;
  // Set when the input reports endOfStream; only refuse() clears it.
  bool ended_ = false;
};

}  // namespace

std::unique_ptr<AudioConverter> makeSoxrConverter(const AudioFormat& from, const AudioFormat& to, bool downmix) {
  // Gives null for a format that is not usable or for output that is not mono.
  if (!from.isUsable() || !to.isUsable() || to.channelCount != 1) return nullptr;
  soxr_t soxr = nullptr;
  // Equal rates need no resampler: soxr stays null and convert() copies.
  if (from.sampleRate != to.sampleRate) {
    // Interleaved float in and out; with a single channel the layout is just a flat array.
    const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
    const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
    const soxr_runtime_spec_t runtime = soxr_runtime_spec(1);  // no worker threads of its own
    soxr_error_t error = nullptr;
    soxr = soxr_create(from.sampleRate, to.sampleRate, 1, &error, &io, &quality, &runtime);
    // A resampler that cannot be created gives null rather than an exception.
    if (error || !soxr) return nullptr;
  }
  return std::make_unique<SoxrConverter>(from, soxr, downmix);
}
