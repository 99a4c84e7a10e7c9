#include "capture/sources/live_capture.h"

#include <algorithm>
#include <cassert>

#include "capture/pipeline/mono_resampler.h"

LiveCapture::LiveCapture(std::shared_ptr<SampleRing> ring, double rate, SoundServer& server, AudioSystem& audio,
                         WarningSink warn, LiveTexts texts, ReconnectDelays delays)
    : ring_(std::move(ring)),
      rate_(rate),
      server_(server),
      audio_(audio),
      warn_(std::move(warn)),
      texts_(texts),
      delays_(delays) {}

LiveCapture::~LiveCapture() { stop(); }

void LiveCapture::start() {
  queue_ = std::make_unique<SerialQueue>();
  queue_->runAndWait([this] {
    try {
      connect();
      build(readDefaults());
      state_ = State::capturing;
      announced_ = recording_;
      armCheck();
    } catch (const MissingDevice& error) {
      if (connection_->loss()) {
        tearDown();
        state_ = State::stopped;
        throw;
      }
      // The session reports this failure; the side waits for a device and
      // looks again now and then, as after any failure that outlasted the
      // settle time.
      state_ = State::waiting;
      reported_ = error.what();
      failing_ = reported_;
      awaitsDevice_ = true;
      armTimer(delays_.settle);
      throw;
    } catch (...) {
      // Nothing of a failed start keeps running: no stream, no connection.
      tearDown();
      state_ = State::stopped;
      throw;
    }
  });
}

void LiveCapture::stop() {
  if (!queue_) return;
  queue_->runAndWait([this] {
    state_ = State::stopped;
    tearDown();
  });
  queue_->close();
}

void LiveCapture::tearDown() {
  stream_.reset();
  connection_.reset();
  followed_.clear();
}

void LiveCapture::warn(std::string_view code, std::string_view message) { warn_(code, message); }

void LiveCapture::fail(Step step, const ServerError& error) const { std::rethrow_exception(sideError(step, error)); }

template <class Event>
void LiveCapture::notify(Event event) noexcept {
  try {
    queue_->post([this, event = std::move(event)] { handle(event); });
  } catch (const std::exception& error) {
    giveUp(error.what());
  } catch (...) {
    giveUp("unknown error");
  }
}

template <class Handler>
void LiveCapture::handle(const Handler& handler) {
  if (state_ == State::stopped) return;
  try {
    if (broken_->load()) throw std::runtime_error("gave up earlier");
    handler();
  } catch (const std::exception& error) {
    giveUp(error.what());
    tearDown();
    state_ = State::stopped;
  } catch (...) {
    giveUp("unknown error");
    tearDown();
    state_ = State::stopped;
  }
}

void LiveCapture::giveUp(std::string_view why) noexcept {
  if (broken_->exchange(true)) return;
  try {
    warn_("device_change_failed", std::string(texts_.broken) + " (" + std::string(why) + ")");
  } catch (...) {
    // Not even the warning could be made; the side is silent all the same.
  }
}

void LiveCapture::connect() {
  assert(!connection_ && !stream_);
  const std::uint64_t number = ++connectionNumber_;
  ConnectionEvents events{
      .onServerChange = [this, number] { notify([this, number] { serverChanged(number); }); },
      .onLost =
          [this, number](const ServerError& error) {
            notify([this, number, error] { connectionLost(number, error.what()); });
          },
  };
  try {
    connection_ = server_.connect(std::move(events));
  } catch (const ServerError& error) {
    fail(Step::connect, error);
  }
  connectedAt_ = std::chrono::steady_clock::now();
}

ServerInfo LiveCapture::readDefaults() {
  try {
    return connection_->serverInfo();
  } catch (const ServerError& error) {
    fail(Step::readDefaults, error);
  }
}

void LiveCapture::build(const ServerInfo& defaults) {
  const Device device = findDevice(*connection_, defaults);
  std::shared_ptr<MonoResampler> resampler = MonoResampler::make(device.format, rate_, audio_);
  if (!resampler) throw unsupportedFormat(device.format);
  const std::uint64_t number = ++streamNumber_;
  StreamCallbacks callbacks{
      // On the server thread: the stream's own resampler and the ring only.
      .onAudio =
          [resampler, ring = ring_, broken = broken_](const PcmBuffer& chunk) {
            if (broken->load(std::memory_order_relaxed)) return;
            try {
              resampler->convert(chunk, [&ring](std::span<const float> samples) { ring->push(samples); });
            } catch (...) {
              // No memory for this chunk: it becomes silence, as a late one would.
            }
          },
      .onFailed = [this, number](const ServerError&) { notify([this, number] { streamEnded(number); }); },
  };
  // The writer places the new stream's first audio by the clock: after a
  // gap the side picks up in step with the other one.
  ring_->markStreamStart();
  try {
    stream_ = connection_->record(device.source, device.format, device.channelMap, fragmentFrames(device.format),
                                  std::move(callbacks));
  } catch (const ServerError& error) {
    fail(Step::startStream, error);
  }
  followed_ = followedDevice(defaults);
  recording_ = device.source;
}

// A fresh stream and resampler on the current defaults; what the old
// converter still held is dropped, not flushed. `settled`: the failure, if
// any, has outlasted the settle time and is reported now.
void LiveCapture::rebuild(bool settled) {
  stream_.reset();
  followed_.clear();
  try {
    build(readDefaults());
  } catch (const std::exception& error) {
    failedToBuild(error, settled);
    return;
  }
  captured();
}

void LiveCapture::failedToBuild(const std::exception& error, bool settled) {
  stream_.reset();
  if (const auto loss = connection_->loss()) {
    lose(loss->what());
    return;
  }
  state_ = State::waiting;
  if (failing_ != error.what()) {
    failing_ = error.what();
    failingTimer_ = timerNumber_ + 1;
  }
  if (!settled) {
    // Often only a moment of change (an output removed, its successor not
    // yet named): the next server change or the settle time decides.
    if (!timerArmed_) armTimer(delays_.settle);
    return;
  }
  // A server may name a default before it lists the device, and say nothing
  // when the device then appears: the side looks again now and then. A
  // failure that began after this timer was armed (such a default, named
  // just now) has not outlasted the settle time: the next look decides.
  const bool due = failureIsDue();
  armTimer(delays_.settle);
  if (!due) return;
  reported_ = failing_;
  warn("device_change_failed", reported_);
}

// Whether a look now reports failing_: it has outlasted the settle time
// (the current timer was armed after it began) and is not the failure last
// reported.
bool LiveCapture::failureIsDue() const { return timerNumber_ >= failingTimer_ && failing_ != reported_; }

// A stream that the server ended and that was rebuilt on the device it was
// on, with nothing reported meanwhile, is no change for the host.
void LiveCapture::captured() {
  state_ = State::capturing;
  ++timerNumber_;  // no timer of the other states is due any more
  timerArmed_ = false;
  const bool back = outage_;
  const bool same = !back && reported_.empty() && recording_ == announced_;
  outage_ = false;
  reported_.clear();
  failing_.clear();
  announced_ = recording_;
  armCheck();
  if (!same) warn("device_changed", back ? texts_.serverBack : texts_.deviceChanged);
}

// From capturing or waiting: the one place that starts a reconnection.
void LiveCapture::lose(const std::string& reason) {
  tearDown();
  state_ = State::reconnecting;
  outage_ = true;
  reported_.clear();
  failing_.clear();
  retryDelay_ = delays_.first;
  armTimer(retryDelay_);
  warn("device_change_failed", std::string(texts_.serverLost) + " (" + reason + ")");
}

void LiveCapture::armTimer(std::chrono::milliseconds delay) {
  const std::uint64_t number = ++timerNumber_;
  timerArmed_ = true;
  handleAfter(delay, [this, number] { timerDue(number); });
}

template <class Handler>
void LiveCapture::handleAfter(std::chrono::milliseconds delay, Handler handler) {
  queue_->post([this, handler = std::move(handler)] { handle(handler); }, delay);
}

void LiveCapture::serverChanged(std::uint64_t connection) {
  if (connection != connectionNumber_) return;
  if (state_ == State::waiting) {
    rebuild(false);
    return;
  }
  if (state_ != State::capturing) return;
  ServerInfo defaults;
  try {
    defaults = connection_->serverInfo();
  } catch (const ServerError&) {
    if (const auto loss = connection_->loss()) lose(loss->what());
    return;
  }
  // The server reports many changes at once, some twice; only a new default
  // for this side is worth a rebuild.
  if (followedDevice(defaults) == followed_) return;
  rebuild(false);
}

void LiveCapture::streamEnded(std::uint64_t stream) {
  // The device went away: follow the server's default, which is the new
  // device once the server has named one.
  if (stream == streamNumber_ && state_ == State::capturing) rebuild(false);
}

void LiveCapture::connectionLost(std::uint64_t connection, const std::string& reason) {
  if (connection == connectionNumber_ && (state_ == State::capturing || state_ == State::waiting)) lose(reason);
}

void LiveCapture::timerDue(std::uint64_t timer) {
  if (timer != timerNumber_) return;
  timerArmed_ = false;
  if (state_ == State::reconnecting) {
    retry();
  } else if (state_ == State::waiting) {
    // A failure this look would report is first checked through a new
    // connection: pipewire-pulse can name a new default output to a client
    // and not list it to that client for many seconds, while a client that
    // connects then sees it.
    const bool old = std::chrono::steady_clock::now() - connectedAt_ >= delays_.renew;
    if ((old || failureIsDue()) && !renewConnection()) return;
    rebuild(true);
  }
}

// The check timer of this spell of capturing; one armed before it is stale.
void LiveCapture::armCheck() {
  const std::uint64_t number = ++checkNumber_;
  handleAfter(delays_.check, [this, number] { checkDue(number); });
}

// A connection can miss a new default for good: pipewire-pulse keeps a view
// of the server per client, and a capture has been seen to stay on the old
// output, without a word, while a new client named the new one. So a
// capturing side looks now and then through a connection of the moment,
// and follows what that one names through a new connection of its own.
void LiveCapture::checkDue(std::uint64_t check) {
  if (check != checkNumber_ || state_ != State::capturing) return;
  if (!missedChange()) {
    armCheck();
    return;
  }
  if (renewConnection()) rebuild(false);
}

// Whether a connection made now names a default other than the one this
// side follows. No when the look fails: the side's own connection reports
// a server that went away, and a look that could not be made is no reason
// to give the side up.
bool LiveCapture::missedChange() {
  ServerInfo defaults;
  try {
    defaults = server_.connect({})->serverInfo();
  } catch (const std::exception&) {
    return false;
  }
  return followedDevice(defaults) != followed_;
}

// A new connection for the side, whose stream is gone with the old one: what
// a server tells one client can stop following it (pipewire-pulse keeps a
// view of the server per client), and a new client gets a fresh view. For a
// side that has waited long for a device, and for one whose look found a
// default its own connection missed. False when the server cannot be
// reached: the side is then reconnecting.
bool LiveCapture::renewConnection() {
  tearDown();
  try {
    connect();
  } catch (const std::exception& error) {
    lose(error.what());
    return false;
  }
  return true;
}

// One attempt of the reconnection; the next is armed unless it captures or
// finds the server without a device for this side.
void LiveCapture::retry() {
  try {
    connect();
    build(readDefaults());
  } catch (const std::exception& error) {
    if (!connection_ || connection_->loss()) {
      // Not there, or gone again during the set-up: the same outage.
      tearDown();
      retryDelay_ = std::min(retryDelay_ * 2, delays_.longest);
      armTimer(retryDelay_);
      return;
    }
    failedToBuild(error, false);
    return;
  }
  captured();
}
