#include "calls/recording_stream.h"

#include <charconv>

namespace {

// Below this a stream carries levels, not sound.
constexpr std::uint32_t kLowestSoundRate = 1000;

}  // namespace

bool usesMicrophone(const RecordingStream& stream) {
  const bool meter = stream.resampleMethod == "peaks" || stream.rate < kLowestSoundRate;
  return stream.ownedByClient && !stream.sourceIsMonitor && !stream.corked && !meter;
}

std::int32_t processIdOf(const RecordingStream& stream) {
  const std::string& text = stream.processId;
  std::int32_t pid = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), pid);
  if (error != std::errc() || end != text.data() + text.size()) return 0;
  return pid;
}

std::string serverAppIdOf(const RecordingStream& stream) {
  return stream.portalAppId.empty() ? stream.appId : stream.portalAppId;
}
