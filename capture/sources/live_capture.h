// What the two live sides share: a recording on the sound server that
// follows one of the server's default devices. It converts every chunk to
// mono at the session rate into its ring; when the followed default changes
// it rebuilds on the new device; when the server goes away it reconnects
// with backoff. Both are reported as warnings, and the side stays silent
// (the writer pads it) while it has no stream.
//
// One state machine per side. Every event (the server's notifications, a
// stream the server ended, a lost connection, a timer) is posted to the
// side's serial queue and handled there, one at a time; an event that names
// a connection, stream or timer other than the current one is stale and
// ignored. So there is only ever one connection, one stream and one timer
// (and, while capturing, one check timer), whatever reports a loss and
// however often. A check opens a connection of its own for a moment, for
// one question, and closes it before it does anything else.
//
//   state         has                          left by
//   idle          nothing                      start(): capturing, or waiting when the server has no
//                                              device for this side; any other failure: stopped
//   capturing     connection, stream,          a new default or the stream ended: a rebuild, to
//                 check timer                  capturing ("device_changed", unless it is the
//                                              device the host last heard of) or waiting; the
//                                              check timer: a look through a connection of the
//                                              moment, and when it names another default, a
//                                              rebuild on a new connection; the connection
//                                              lost, or no new one: reconnecting
//   waiting       connection, settle timer     a server change or the settle timer: a rebuild, to
//                                              capturing ("device_changed") or waiting; the failure
//                                              is reported ("device_change_failed") once it has
//                                              outlasted the settle time, and only when its text is
//                                              new; a settle timer once the connection is older than
//                                              the renewal time, or whose look would report: a new
//                                              connection first; the connection lost, or no new
//                                              one: reconnecting
//   reconnecting  retry timer                  the timer: connected, to capturing ("device_changed",
//                                              the server is back) or waiting; else the next timer
//   stopped       nothing                      -
//
// A loss is reported once, on leaving capturing or waiting; nothing during
// the reconnection is reported until the side captures again or has waited
// the settle time without a device.
//
// Threads: start() and stop() come from the session's main thread; the
// state machine runs on the side's serial queue; audio arrives on the
// connection's server thread and touches only the stream's own resampler
// and the ring. No exception leaves a callback of the server: a chunk that
// cannot be converted or stored becomes silence, and a side whose events
// can no longer be handled says so once and goes silent.
#pragma once

#include <atomic>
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
// then twice as long each time, never longer than `longest`; how long a
// side without a device waits for the server to settle (a device that goes
// away is often replaced a moment later) before it says so, which is also
// how often it looks again; how long it looks through one connection
// before it opens a new one; and how often a capturing side looks at the
// defaults through a connection of the moment, for a change its own missed.
struct ReconnectDelays {
  std::chrono::milliseconds first{500};
  std::chrono::milliseconds longest{5000};
  std::chrono::milliseconds settle{1500};
  std::chrono::milliseconds renew{12000};
  std::chrono::milliseconds check{12000};
};

// The messages of a side's warnings.
struct LiveTexts {
  std::string_view deviceChanged;  // "device_changed" after following a new default
  std::string_view serverLost;     // "device_change_failed" when the server went away, before the reason
  std::string_view serverBack;     // "device_changed" once capturing again on a new connection
  std::string_view broken;         // "device_change_failed" when the side can no longer work, before the reason
};

// What findDevice() throws when the server has no device for this side at
// all (no microphone, no output), as opposed to one it cannot record. The
// text is the side's own error.
class MissingDevice : public CaptureError {
 public:
  explicit MissingDevice(const CaptureError& error) : CaptureError(error) {}
};

class LiveCapture : public Source {
 public:
  ~LiveCapture() override;

  // Connects, finds the device and records from it; returns once the
  // stream records. Throws the side's own error. When the server merely has
  // no device for this side, the side goes on following the server and
  // joins when one appears (awaitsDevice()); after any other failure
  // nothing keeps running. Called once.
  void start() override;

  // Whether a failed start() left the side waiting for a device.
  bool awaitsDevice() const override { return awaitsDevice_; }

  // Tears the capture down on the serial queue and waits for that. Later
  // notifications are ignored. Any number of times.
  void stop() override;

 protected:
  enum class Step { connect, readDefaults, startStream };
  struct Device {
    std::string source;
    AudioFormat format;
    std::string channelMap;  // the device's own, as the server names it
  };

  LiveCapture(std::shared_ptr<SampleRing> ring, double rate, SoundServer& server, AudioSystem& audio,
              WarningSink warn, LiveTexts texts, ReconnectDelays delays);

  // The name of the default device this side follows.
  virtual std::string followedDevice(const ServerInfo& defaults) const = 0;
  // The device to record for these defaults and the format to record it
  // in; throws the side's own error, MissingDevice when there is none.
  virtual Device findDevice(ServerConnection& connection, const ServerInfo& defaults) const = 0;
  // The error for a format the resampler refuses.
  virtual CaptureError unsupportedFormat(const AudioFormat& format) const = 0;
  // The side's own error for a server request that failed at `step`.
  virtual std::exception_ptr sideError(Step step, const ServerError& error) const = 0;
  // The server fragment size for recording in `format`.
  virtual std::uint32_t fragmentFrames(const AudioFormat& format) const = 0;

 private:
  enum class State { idle, capturing, waiting, reconnecting, stopped };

  [[noreturn]] void fail(Step step, const ServerError& error) const;
  // Posts an event from a server callback; never throws.
  template <class Event>
  void notify(Event event) noexcept;
  // Runs one event on the queue; a side that cannot handle it gives up.
  template <class Handler>
  void handle(const Handler& handler);
  // Runs `handler` as an event on the queue once `delay` has passed.
  template <class Handler>
  void handleAfter(std::chrono::milliseconds delay, Handler handler);
  // The side can no longer work: one warning, and silence from now on.
  void giveUp(std::string_view why) noexcept;

  // All below run on the serial queue.
  void connect();
  ServerInfo readDefaults();
  void build(const ServerInfo& defaults);
  void rebuild(bool settled);
  void failedToBuild(const std::exception& error, bool settled);
  void captured();
  void lose(const std::string& reason);
  void armTimer(std::chrono::milliseconds delay);
  void serverChanged(std::uint64_t connection);
  void streamEnded(std::uint64_t stream);
  void connectionLost(std::uint64_t connection, const std::string& reason);
  void timerDue(std::uint64_t timer);
  void armCheck();
  void checkDue(std::uint64_t check);
  bool missedChange();
  bool renewConnection();
  bool failureIsDue() const;
  void retry();
  void tearDown();
  void warn(std::string_view code, std::string_view message);

  const std::shared_ptr<SampleRing> ring_;
  const double rate_;
  SoundServer& server_;
  AudioSystem& audio_;
  const WarningSink warn_;
  const LiveTexts texts_;
  const ReconnectDelays delays_;

  std::unique_ptr<SerialQueue> queue_;  // made by start(); outlives the connection
  // Set once, from any thread: the side no longer works. Shared with the
  // audio callbacks, which then drop everything.
  const std::shared_ptr<std::atomic<bool>> broken_ = std::make_shared<std::atomic<bool>>(false);
  bool awaitsDevice_ = false;  // written by start() before it returns

  // Owned by the serial queue once start() has begun. The stream goes
  // before its connection.
  State state_ = State::idle;
  std::unique_ptr<ServerConnection> connection_;
  std::unique_ptr<RecordStream> stream_;
  std::uint64_t connectionNumber_ = 0;  // tells stale events from current ones
  std::chrono::steady_clock::time_point connectedAt_;
  std::uint64_t streamNumber_ = 0;
  std::uint64_t timerNumber_ = 0;
  bool timerArmed_ = false;
  std::uint64_t checkNumber_ = 0;  // the check timer of the current spell of capturing
  std::string followed_;     // capturing: the default the stream was built for
  std::string recording_;    // the device of the last stream built
  std::string announced_;    // the device the host last heard the side captures
  std::string reported_;     // the last failure reported since the side last captured
  std::string failing_;      // the failure of the last attempt to build
  // The first timer whose look may report failing_: one armed after that
  // failure began, so that it has lasted the settle time at least.
  std::uint64_t failingTimer_ = 0;
  bool outage_ = false;      // the server was lost since the side last captured
  std::chrono::milliseconds retryDelay_{0};
};
