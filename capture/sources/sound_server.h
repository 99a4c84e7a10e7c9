// The sound server as the live sources reach it: connections, the server's
// default devices, device details and recording streams. One real
// implementation on the PulseAudio client library (which PipeWire desktops
// serve through pipewire-pulse); tests put a scripted server in its place.
//
// Threads: a connection and its streams are driven by one thread at a time
// (the owning source's serial queue), never from inside one of their own
// callbacks. Every callback arrives on the connection's own server thread,
// one at a time; a callback must not call back into the connection.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "capture/pipeline/audio_format.h"
#include "capture/pipeline/platform_error.h"

// A failed server request: the server's error number (PulseAudio's
// PA_ERR_*, always above 0) and its description.
class ServerError : public PlatformError {
 public:
  ServerError(int code, const std::string& description) : PlatformError(description), code_(code) {}
  int code() const { return code_; }

 private:
  int code_;
};

// The server's error number for a device that does not exist.
inline constexpr int kNoSuchDevice = 5;  // PA_ERR_NOENTITY

// The server's current defaults; a name is empty when the server has none.
struct ServerInfo {
  std::string defaultSink;
  std::string defaultSource;
};

struct SinkInfo {
  std::string name;
  std::string monitorSource;  // the source that carries what the sink plays; may be empty
  // The server's stand-in while it has no real output ("Dummy Output"):
  // nothing anyone hears plays there.
  bool isPlaceholder = false;
};

struct SourceInfo {
  std::string name;
  AudioFormat format;      // the device's own rate and channel count
  // The device's own channel positions as the server names them, such as
  // "front-left,front-right" or "aux0,aux1,aux2,aux3"; empty when unknown.
  std::string channelMap;
  bool isMonitor = false;  // it carries a sink's output, not a microphone
};

// What a connection tells its owner, on the connection's server thread.
// The callbacks must not throw: they run inside the server library. Either
// may be empty: a connection made only to ask needs no events.
struct ConnectionEvents {
  // The server's state changed (a default device, among other things); the
  // event says nothing more, so the owner reads the defaults again.
  std::function<void()> onServerChange;
  // The connection is gone (the server went away); the error says why.
  // Called at most once; nothing else arrives after it.
  std::function<void(const ServerError&)> onLost;
};

// What a recording stream tells its owner, on the connection's server
// thread. The callbacks must not throw: they run inside the server library.
struct StreamCallbacks {
  // Each chunk of audio as the server hands it out (any size), in the
  // recorded format; the buffer lives only until the call returns.
  std::function<void(const PcmBuffer&)> onAudio;
  // The server ended the stream (its device went away); the error says why.
  // Called at most once; no audio arrives after it.
  std::function<void(const ServerError&)> onFailed;
};

// A recording stream. Destroying it disconnects it; once the destructor has
// returned no callback of it runs or is running.
class RecordStream {
 public:
  virtual ~RecordStream() = default;
};

// One connection to the server. Destroying it closes the connection; its
// streams must be destroyed first. Once the destructor has returned no
// callback of it runs or is running. Every request below blocks until the
// server answers, for a bounded time, and throws ServerError on failure.
class ServerConnection {
 public:
  virtual ~ServerConnection() = default;

  // Why the connection is gone, once it is (the server went away); none
  // while it works. Tells a request that failed because the connection was
  // lost from one the server refused. Any thread.
  virtual std::optional<ServerError> loss() const = 0;

  virtual ServerInfo serverInfo() = 0;
  // A sink or a source by name; ServerError when there is no such device.
  virtual SinkInfo sinkInfo(const std::string& name) = 0;
  virtual SourceInfo sourceInfo(const std::string& name) = 0;

  // Records `source` as 32-bit float in `format` with the channel positions
  // `channelMap` (the server's default positions when empty) and server
  // fragments of `fragmentFrames`, and returns once the stream is
  // recording. The stream stays on that source: when the source goes away
  // the stream fails (it is never moved to another device).
  virtual std::unique_ptr<RecordStream> record(const std::string& source, const AudioFormat& format,
                                               const std::string& channelMap, std::uint32_t fragmentFrames,
                                               StreamCallbacks callbacks) = 0;
};

class SoundServer {
 public:
  virtual ~SoundServer() = default;

  // A new connection, ready for requests, whose events go to `events`.
  // Throws ServerError when the server cannot be reached. Any thread.
  virtual std::unique_ptr<ServerConnection> connect(ConnectionEvents events) = 0;
};

// The PulseAudio client library, on the server its environment names. Every
// connection announces application.id = the host's bundle identifier +
// ".capture" and application.name "vantro-capture", and no media role, so
// the server neither ducks nor corks other streams for it.
SoundServer& pulseSoundServer();
