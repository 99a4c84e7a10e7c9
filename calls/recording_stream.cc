/*
 * Turns one recording stream into an AudioProcess: it counts as microphone use only when owned by
 * a client, on a real input, uncorked and not a level meter, and each identifier comes from the
 * stream's own properties, else its client's.
 */
#include "calls/recording_stream.h"

#include <algorithm>
#include <charconv>

namespace {

// Below this a stream carries levels, not sound.
constexpr std::uint32_t kLowestSoundRate = 1000;

// The API of the clients that pipewire-pulse connects on their behalf.
constexpr char kPulseProtocolApi[] = "pipewire-pulse";

// Parses the whole text as a decimal number, sign allowed: "42" gives 42, while "", "42x" or an
// out-of-range value give 0.
std::int32_t processIdIn(const std::string& text) {
  std::int32_t pid = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), pid);
  if (error != std::errc() || end != text.data() + text.size()) return 0;
  return pid;
}

// An empty stream value falls back to the client's.
const std::string& eitherOf(const std::string& own, const std::string& clients) {
  return own.empty() ? clients : own;
}

}  // namespace

bool usesMicrophone(const RecordingStream& stream) {
  // A "peaks" resampler or a rate such as 25 Hz marks a meter.
  const bool meter = stream.resampleMethod == "peaks" || stream.rate < kLowestSoundRate;
  return stream.ownedByClient && !stream.sourceIsMonitor && !stream.corked && !meter;
}

AudioProcess audioProcessOf(const RecordingStream& stream) {
  const ClientProperties& own = stream.stream;
  const ClientProperties& client = stream.client;
  AudioProcess process;
  process.runningInput = usesMicrophone(stream) ? 1 : 0;
  process.pid = processIdIn(eitherOf(own.processId, client.processId));
  // For pipewire-pulse clients the socket pid is not taken; otherwise a negative or unparsable one
  // becomes 0.
  if (stream.clientApi != kPulseProtocolApi) process.socketPid = std::max(processIdIn(stream.clientSocketPid), 0);
  process.verifiedAppId = eitherOf(own.portalAppId, client.portalAppId);
  process.announcedId = eitherOf(own.appId, client.appId);
  process.announcedName = eitherOf(own.appName, client.appName);
  process.binary = eitherOf(own.binary, client.binary);
  return process;
}
