/*
 * Tests SoxrConverter through makeSoxrConverter. This program defines its own soxr_process in
 * front of libsoxr's, so that any input containing kRefused makes resampling fail on demand. Once
 * and endOfStream serve as the input callbacks: one hands over a single buffer, the other reports
 * the end at once.
 */
#include "capture/pipeline/soxr_converter.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <soxr.h>

#include <algorithm>
#include <cstring>
#include <numeric>

namespace {

// A sample value that libsoxr is made to refuse, below.
constexpr float kRefused = 1234.5f;

}  // namespace

// libsoxr's own soxr_process, standing in front of it in this test program:
// input that holds kRefused is refused, as libsoxr refuses what it cannot
// process; everything else goes to the real one.
extern "C" soxr_error_t soxr_process(soxr_t resampler, soxr_in_t in, size_t ilen, size_t* idone, soxr_out_t out,
                                     size_t olen, size_t* odone) {
  using Process = soxr_error_t (*)(soxr_t, soxr_in_t, size_t, size_t*, soxr_out_t, size_t, size_t*);
  // libsoxr's own definition is looked up once, as the next soxr_process after this program in
  // symbol lookup order. memcpy turns the object pointer that dlsym returns into a function
  // pointer.
  static const Process real = [] {
    Process process = nullptr;
    void* symbol = dlsym(RTLD_NEXT, "soxr_process");
    std::memcpy(&process, &symbol, sizeof process);
    return process;
  }();
  const auto* samples = static_cast<const float*>(in);
  // During a flush `in` is null, so every flush reaches the real function.
  if (samples && std::find(samples, samples + ilen, kRefused) != samples + ilen) return "refused input";
  return real(resampler, in, ilen, idone, out, olen, odone);
}

namespace {

// An input callback that hands `buffer` over once, then says noDataNow.
struct Once {
  const PcmBuffer* buffer;
  bool given = false;
  // The first call gives the buffer with haveData; every later call gives noDataNow, which makes
  // convert() return inputRanDry once it runs out of input.
  const PcmBuffer* operator()(ConverterInputStatus* status) {
    *status = given ? ConverterInputStatus::noDataNow : ConverterInputStatus::haveData;
    const PcmBuffer* out = given ? nullptr : buffer;
    given = true;
    return out;
  }
};

// Reports the end of input at once, so convert() only delivers pending input and the flushed tail.
const PcmBuffer* endOfStream(ConverterInputStatus* status) {
  *status = ConverterInputStatus::endOfStream;
  return nullptr;
}

// Stereo output, zero channels and a zero rate are each refused; six channels mixed down to mono
// are accepted.
TEST(SoxrConverter, RefusesAnythingButMonoOutputFromAUsableFormat) {
  EXPECT_EQ(makeSoxrConverter({48000, 2}, {16000, 2}, true), nullptr);
  EXPECT_EQ(makeSoxrConverter({48000, 0}, {16000, 1}, true), nullptr);
  EXPECT_EQ(makeSoxrConverter({0, 1}, {16000, 1}, true), nullptr);
  EXPECT_NE(makeSoxrConverter({44100, 6}, {16000, 1}, true), nullptr);
}

TEST(SoxrConverter, RefusedInputIsDroppedAndTheNextBufferConvertsNormally) {
  auto converter = makeSoxrConverter({48000, 1}, {16000, 1}, true);
  std::vector<float> refused(4800, 0.25f), good(4800, 0.25f);
  refused[100] = kRefused;
  // 1664 frames of room: 4800 input frames at 48 kHz make 1600 at 16 kHz, so each good buffer's
  // output fits in one call.
  const auto output = PcmBuffer::make({16000, 1}, 1664);
  const auto bad = PcmBuffer::wrap({48000, 1}, {refused.data()}, 4800);
  // The marked sample makes soxr_process fail, and the converter reports an error with an empty
  // output.
  EXPECT_EQ(converter->convert(*output, Once{bad.get()}), ConverterOutputStatus::error);
  EXPECT_EQ(output->frameLength(), 0u);
  std::uint32_t produced = 0;
  for (int i = 0; i < 3; ++i) {
    const auto next = PcmBuffer::wrap({48000, 1}, {good.data()}, 4800);
    EXPECT_NE(converter->convert(*output, Once{next.get()}), ConverterOutputStatus::error) << i;
    produced += output->frameLength();
  }
  // Three good buffers give 3 × 1600 = 4800 frames; 800 frames are allowed for the resampler's
  // delay.
  EXPECT_GT(produced, 3u * 1600 - 800);  // the good buffers, less the filter's delay
}

TEST(SoxrConverter, SameRateMonoIsABitExactPassThroughKeepingWhatDoesNotFit) {
  auto converter = makeSoxrConverter({16000, 1}, {16000, 1}, true);
  std::vector<float> in(100);
  std::iota(in.begin(), in.end(), -0.5f);
  // A tiny value amid the ramp checks that the copy is exact to the bit, compared with memcmp.
  in[7] = 1e-30f;
  const auto input = PcmBuffer::wrap({16000, 1}, {in.data()}, 100);
  const auto out = PcmBuffer::make({16000, 1}, 64);
  // 100 frames into 64 of room: the output fills, so haveData.
  EXPECT_EQ(converter->convert(*out, Once{input.get()}), ConverterOutputStatus::haveData);
  ASSERT_EQ(out->frameLength(), 64u);
  EXPECT_EQ(std::memcmp(out->floatChannelData()[0], in.data(), 64 * sizeof(float)), 0);
  // The other 36 come with the next call, before any new input.
  EXPECT_EQ(converter->convert(*out, endOfStream), ConverterOutputStatus::endOfStream);
  ASSERT_EQ(out->frameLength(), 36u);
  EXPECT_EQ(std::memcmp(out->floatChannelData()[0], in.data() + 64, 36 * sizeof(float)), 0);
}

TEST(SoxrConverter, DownmixIsTheMeanOfAllChannels) {
  auto converter = makeSoxrConverter({16000, 3}, {16000, 1}, true);
  float a[] = {0.3f, 1.0f}, b[] = {0.0f, -1.0f}, c[] = {0.6f, 0.0f};
  const auto input = PcmBuffer::wrap({16000, 3}, {a, b, c}, 2);
  const auto out = PcmBuffer::make({16000, 1}, 8);
  // 2 frames into 8 of room; Once then says noDataNow, hence inputRanDry. The means are
  // (0.3+0+0.6)/3 = 0.3 and (1−1+0)/3 = 0.
  EXPECT_EQ(converter->convert(*out, Once{input.get()}), ConverterOutputStatus::inputRanDry);
  ASSERT_EQ(out->frameLength(), 2u);
  EXPECT_FLOAT_EQ(out->floatChannelData()[0][0], 0.3f);
  EXPECT_FLOAT_EQ(out->floatChannelData()[0][1], 0.0f);
  auto first = makeSoxrConverter({16000, 3}, {16000, 1}, false);
  first->convert(*out, Once{input.get()});
  // Exact comparison, since the first channel is copied unscaled.
  EXPECT_EQ(out->floatChannelData()[0][1], 1.0f);  // without downmix: the first channel
}

TEST(SoxrConverter, AnInputInTheWrongFormatIsAnError) {
  auto converter = makeSoxrConverter({48000, 2}, {16000, 1}, true);
  float a[4] = {};
  const auto mono = PcmBuffer::wrap({48000, 1}, {a}, 4);
  const auto out = PcmBuffer::make({16000, 1}, 64);
  // A mono buffer where stereo was declared is rejected even though its rate matches.
  EXPECT_EQ(converter->convert(*out, Once{mono.get()}), ConverterOutputStatus::error);
  EXPECT_EQ(out->frameLength(), 0u);
}

TEST(SoxrConverter, ResamplesAndDrainsItsTailAtTheEnd) {
  auto converter = makeSoxrConverter({48000, 1}, {16000, 1}, true);
  std::vector<float> in(48000, 0.25f);
  const auto input = PcmBuffer::wrap({48000, 1}, {in.data()}, 48000);
  // Room for a whole second of output plus some margin, so one call takes the entire input.
  const auto out = PcmBuffer::make({16000, 1}, 16000 + 64);
  converter->convert(*out, Once{input.get()});
  std::size_t total = out->frameLength();
  const auto tail = PcmBuffer::make({16000, 1}, 8192);
  EXPECT_EQ(converter->convert(*tail, endOfStream), ConverterOutputStatus::endOfStream);
  total += tail->frameLength();
  // One second at 48 kHz resamples to 16000 frames at 16 kHz, within 2 frames once the tail is
  // included.
  EXPECT_NEAR(static_cast<double>(total), 16000.0, 2.0);
  // The middle frame lies well past the filter's start-up, so a constant 0.25 input should come
  // out as 0.25.
  EXPECT_NEAR(out->floatChannelData()[0][8000], 0.25f, 1e-4f);
}

}  // namespace
