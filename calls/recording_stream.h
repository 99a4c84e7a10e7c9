// What makes a sound server's recording stream a use of the microphone, and
// what the stream and its client tell of the process and application
// behind it.
#pragma once

#include <cstdint>
#include <string>

#include "calls/audio_clients.h"

// Properties that describe a client's process and application, as a stream
// or its client carries them; empty when absent.
struct ClientProperties {
  std::string processId;    // application.process.id, as the client gave it
  std::string portalAppId;  // pipewire.access.portal.app_id, set by the server itself
  std::string appId;        // application.id
  std::string appName;      // application.name
  std::string binary;       // application.process.binary
};

// What the server tells of one recording stream (a PulseAudio source output)
// and of the client it belongs to.
struct RecordingStream {
  bool ownedByClient = false;    // false for a stream of the server's own modules
  bool sourceIsMonitor = false;  // it records what a sink plays, not an input
  bool corked = false;           // paused
  std::string resampleMethod;    // "peaks" for a level meter on PulseAudio
  std::uint32_t rate = 0;        // the rate it records at, in Hz
  // A PulseAudio-protocol client puts its properties on every stream; a
  // native PipeWire client (pw-record, GStreamer, ALSA programs through
  // PipeWire's plugin) leaves most of them to its client object.
  ClientProperties stream;
  ClientProperties client;
  // The client's pipewire.sec.pid: the process id PipeWire read from the
  // client's socket, and client.api. For clients that speak the PulseAudio
  // protocol (client.api "pipewire-pulse") the socket is pipewire-pulse's
  // own, and so is that process id.
  std::string clientSocketPid;
  std::string clientApi;
};

// A client's stream that records an input device (not a monitor), is not
// corked, and is not a level meter: meters are resampled to peaks or record
// at a few hertz (volume controls take 25 peaks a second). A meter at full
// rate cannot be told from a recording.
bool usesMicrophone(const RecordingStream& stream);

// The stream as one client of the audio system: each property from the
// stream, else from its client; process ids that are not decimal numbers
// that fit 32 bits count as unknown (0).
AudioProcess audioProcessOf(const RecordingStream& stream);
