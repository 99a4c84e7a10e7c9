// The audio file layer on arbitrary bytes, through the platform's decoders
// and the resampler, the way the fast run reads a replay file: the bytes
// are a file (in memory, named by its /proc/self/fd path) read whole at a
// session rate chosen by the input's size. It either fails with the
// decoder's error or "unsupported audio format", or hands over non-empty
// spans of samples that convert to PCM, warning of damage only as
// "replay_damaged" about the file; it never crashes or hangs.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "capture/pipeline/output.h"
#include "capture/pipeline/platform_error.h"
#include "capture/sources/capture_error.h"
#include "capture/sources/replay_source.h"
#include "common/fuzz_support.h"

namespace {

using fuzz::require;

int file = -1;
std::string path;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  file = ::memfd_create("replay-fuzz", MFD_CLOEXEC);
  path = "/proc/self/fd/" + std::to_string(file);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  require(::ftruncate(file, 0) == 0 && ::pwrite(file, data, size, 0) == static_cast<ssize_t>(size),
          "cannot write the file");
  static constexpr double kRates[] = {16000, 8000, 44100.5, 48000};
  const double rate = kRates[size % 4];
  try {
    ReplayReader reader(path, rate, platformAudioSystem(), [](std::string_view code, std::string_view message) {
      require(code == "replay_damaged" && message.starts_with(path), "a warning other than a damaged file's");
    });
    reader.readAll([](std::span<const float> samples) {
      require(!samples.empty(), "an empty span handed to the sink");
      // Whatever a decoder makes of the bytes (NaN, infinities) converts.
      for (const float sample : samples) require(Output::toPcm(sample) != -32768, "a sample converted to -32768");
    });
  } catch (const PlatformError& error) {
    require(*error.what() != '\0', "a decoder error without a description");
  } catch (const CaptureError& error) {
    require(error.description() == "unsupported audio format: " + path, "a capture error other than the format's");
  }
  return 0;
}
