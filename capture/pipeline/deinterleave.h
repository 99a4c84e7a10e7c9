// Spreads interleaved frames over one array per channel: decoders and the
// sound server hand out interleaved audio, the pipeline works per channel.
// Inline: it runs on the audio paths, once per sample.
#pragma once

#include <cstddef>
#include <cstdint>

// Writes out[c][i] = convert(in[i * channels + c]) for every channel c and
// frame i < frames.
template <class Sample, class Convert>
inline void deinterleave(const Sample* in, std::size_t frames, std::uint32_t channels, float* const* out,
                         Convert convert) {
  if (channels == 2) {  // the common case, in one pass
    float* left = out[0];
    float* right = out[1];
    for (std::size_t i = 0; i < frames; ++i) {
      left[i] = convert(in[2 * i]);
      right[i] = convert(in[2 * i + 1]);
    }
    return;
  }
  for (std::uint32_t c = 0; c < channels; ++c) {
    float* channel = out[c];
    for (std::size_t i = 0; i < frames; ++i) channel[i] = convert(in[i * channels + c]);
  }
}

// For float samples that need no conversion.
inline float asIs(float sample) { return sample; }
