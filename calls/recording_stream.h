// What makes a sound server's recording stream a use of the microphone, and
// how the stream's properties identify its process and application.
#pragma once

#include <cstdint>
#include <string>

// What the server tells of one recording stream (a PulseAudio source output).
struct RecordingStream {
  bool ownedByClient = false;    // false for a stream of the server's own modules
  bool sourceIsMonitor = false;  // it records what a sink plays, not an input
  bool corked = false;           // paused
  std::string resampleMethod;    // "peaks" for a level meter on PulseAudio
  std::uint32_t rate = 0;        // the rate it records at, in Hz
  // Properties; empty when absent.
  std::string processId;    // application.process.id, as the client gave it
  std::string portalAppId;  // pipewire.access.portal.app_id, set by the server itself
  std::string appId;        // application.id
  std::string appName;      // application.name
};

// A client's stream that records an input device (not a monitor), is not
// corked, and is not a level meter: meters are resampled to peaks or record
// at a few hertz (volume controls take 25 peaks a second). A meter at full
// rate cannot be told from a recording.
bool usesMicrophone(const RecordingStream& stream);

// The process id a client gave, or 0 when it gave none or not a decimal
// number that fits 32 bits.
std::int32_t processIdOf(const RecordingStream& stream);

// The server's identifier for the stream's application: the one the server
// verified (a sandboxed app's id), else the one the client announced; empty
// when there is neither.
std::string serverAppIdOf(const RecordingStream& stream);
