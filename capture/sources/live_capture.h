// What the two live sides share: a recording on the sound server that
// follows one of the server's default devices. It converts every chunk to
// mono at the session rate into its ring; when the followed default changes
// it rebuilds on the new device; when the server goes away it reconnects
// with backoff. Both are reported as warnings, and the side stays silent
// (the writer pads it) while it has no stream.
//
// Threads: start() and stop() come from the session's main thread; device
// handling, reconnection and teardown run one at a time on the source's
// serial queue; audio arrives on the connection's server thread and touches
// only the stream's own resampler and the ring.
#pragma once

#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "capture/pipeline/audio_system.h"
#include "capture/pipeline/sample_ring.h"
#include "capture/sources/capture_error.h"
#include "capture/sources/serial_queue.h"
#include "capture/sources/sound_server.h"
#include "capture/sources/source.h"
#include "capture/sources/warning_sink.h"

// How long to wait before each attempt to reach a lost server: `first`,
// then twice as long each time, never longer than `longest`.
struct ReconnectDelays {
  std::chrono::milliseconds first{500};
  std::chrono::milliseconds longest{5000};
};

// The messages of a side's warnings.
struct LiveTexts {
  std::string_view deviceChanged;  // "device_changed" after following a new default
  std::string_view serverLost;     // "device_change_failed" when the server went away, before the reason
  std::string_view serverBack;     // "device_changed" once capturing again on a new connection
};

class LiveCapture : public Source {
 public:
  ~LiveCapture() override;

  // Connects, finds the device and records from it; returns once audio
  // flows. Throws the side's own error (see fail()) and leaves nothing
  // running. Called once.
  void start() override;

  // Tears the capture down on the serial queue and waits for that. Later
  // notifications are ignored. Any number of times.
  void stop() override;

 protected:
  enum class Step { connect, readDefaults, startStream };
  struct Device {
    std::string source;
    AudioFormat format;
  };

  LiveCapture(std::shared_ptr<SampleRing> ring, double rate, SoundServer& server, AudioSystem& audio,
              WarningSink warn, LiveTexts texts, ReconnectDelays delays);

  // The name of the default device this side follows.
  virtual std::string followedDevice(const ServerInfo& defaults) const = 0;
  // The device to record for these defaults and the format to record it
  // in; throws the side's own error.
  virtual Device findDevice(ServerConnection& connection, const ServerInfo& defaults) const = 0;
  // The error for a format the resampler refuses.
  virtual CaptureError unsupportedFormat(const AudioFormat& format) const = 0;
  // The side's own error for a server request that failed at `step`.
  virtual std::exception_ptr sideError(Step step, const ServerError& error) const = 0;
  // The server fragment size for recording in `format`.
  virtual std::uint32_t fragmentFrames(const AudioFormat& format) const = 0;

 private:
  [[noreturn]] void fail(Step step, const ServerError& error) const;
  // All below run on the serial queue.
  void connect();
  ServerInfo readDefaults();
  void build(const ServerInfo& defaults);
  void rebuild(const ServerInfo& defaults, std::string_view success);
  void defaultsChanged(std::uint64_t connection);
  void streamEnded(std::uint64_t stream);
  void serverLost(std::uint64_t connection, const std::string& reason);
  void reconnect();
  void tearDown();

  const std::shared_ptr<SampleRing> ring_;
  const double rate_;
  SoundServer& server_;
  AudioSystem& audio_;
  const WarningSink warn_;
  const LiveTexts texts_;
  const ReconnectDelays delays_;

  std::unique_ptr<SerialQueue> queue_;  // made by start(); outlives the connection
  // Owned by the serial queue once start() has begun. The stream goes
  // before its connection.
  std::unique_ptr<ServerConnection> connection_;
  std::unique_ptr<RecordStream> stream_;
  std::uint64_t connectionNumber_ = 0;  // tells stale notifications from current ones
  std::uint64_t streamNumber_ = 0;
  // The followed device the capture was last built for; empty when its
  // stream was ended by the server, so that any notification rebuilds.
  std::optional<std::string> followed_;
  std::chrono::milliseconds retryDelay_{0};
  bool stopped_ = false;
};
