#include "capture/sources/live_capture.h"

#include <algorithm>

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
  try {
    queue_->runAndWait([this] {
      connect();
      build(readDefaults());
    });
  } catch (...) {
    // Nothing of a failed start keeps running: no stream, no connection.
    queue_->runAndWait([this] { tearDown(); });
    throw;
  }
}

void LiveCapture::stop() {
  if (!queue_) return;
  queue_->runAndWait([this] {
    stopped_ = true;
    tearDown();
  });
  queue_->close();
}

void LiveCapture::tearDown() {
  stream_.reset();
  connection_.reset();
}

void LiveCapture::fail(Step step, const ServerError& error) const { std::rethrow_exception(sideError(step, error)); }

void LiveCapture::connect() {
  const std::uint64_t number = ++connectionNumber_;
  ConnectionEvents events{
      .onServerChange = [this, number] { queue_->post([this, number] { defaultsChanged(number); }); },
      .onLost =
          [this, number](const ServerError& error) {
            queue_->post([this, number, reason = std::string(error.what())] { serverLost(number, reason); });
          },
  };
  try {
    connection_ = server_.connect(std::move(events));
  } catch (const ServerError& error) {
    fail(Step::connect, error);
  }
}

ServerInfo LiveCapture::readDefaults() {
  try {
    return connection_->serverInfo();
  } catch (const ServerError& error) {
    fail(Step::readDefaults, error);
  }
}

void LiveCapture::build(const ServerInfo& defaults) {
  followed_ = followedDevice(defaults);
  const Device device = findDevice(*connection_, defaults);
  std::shared_ptr<MonoResampler> resampler = MonoResampler::make(device.format, rate_, audio_);
  if (!resampler) throw unsupportedFormat(device.format);
  const std::uint64_t number = ++streamNumber_;
  StreamCallbacks callbacks{
      // On the server thread: the stream's own resampler and the ring only.
      .onAudio =
          [resampler, ring = ring_](const PcmBuffer& chunk) {
            resampler->convert(chunk, [&ring](std::span<const float> samples) { ring->push(samples); });
          },
      .onFailed = [this, number](const ServerError&) { queue_->post([this, number] { streamEnded(number); }); },
  };
  try {
    stream_ = connection_->record(device.source, device.format, fragmentFrames(device.format), std::move(callbacks));
  } catch (const ServerError& error) {
    fail(Step::startStream, error);
  }
}

// A fresh stream and resampler on the current defaults; what the old
// converter still held is dropped, not flushed.
void LiveCapture::rebuild(const ServerInfo& defaults, std::string_view success) {
  stream_.reset();
  try {
    build(defaults);
    warn_("device_changed", success);
  } catch (const std::exception& error) {
    warn_("device_change_failed", error.what());
  }
}

void LiveCapture::defaultsChanged(std::uint64_t connection) {
  if (stopped_ || connection != connectionNumber_ || !connection_) return;
  ServerInfo defaults;
  try {
    defaults = connection_->serverInfo();
  } catch (const ServerError&) {
    return;  // the connection is failing; its loss is reported on its own
  }
  // The server reports many changes at once, some twice; only a new default
  // for this side (or a stream the server ended) is worth a rebuild. After a
  // failed rebuild the side waits for the next real change.
  if (followed_ && *followed_ == followedDevice(defaults)) return;
  rebuild(defaults, texts_.deviceChanged);
}

void LiveCapture::streamEnded(std::uint64_t stream) {
  if (stopped_ || stream != streamNumber_ || !stream_) return;
  // The device went away. Follow the server's new default at once if it
  // has one already; else the next notification rebuilds.
  stream_.reset();
  followed_.reset();
  defaultsChanged(connectionNumber_);
}

void LiveCapture::serverLost(std::uint64_t connection, const std::string& reason) {
  if (stopped_ || connection != connectionNumber_) return;
  tearDown();
  warn_("device_change_failed", std::string(texts_.serverLost) + " (" + reason + ")");
  retryDelay_ = delays_.first;
  queue_->post([this] { reconnect(); }, retryDelay_);
}

void LiveCapture::reconnect() {
  if (stopped_) return;
  try {
    connect();
  } catch (const std::exception&) {
    retryDelay_ = std::min(retryDelay_ * 2, delays_.longest);
    queue_->post([this] { reconnect(); }, retryDelay_);
    return;
  }
  try {
    build(readDefaults());
    warn_("device_changed", texts_.serverBack);
  } catch (const std::exception& error) {
    // Connected, but with nothing to record: wait for a change of defaults.
    stream_.reset();
    warn_("device_change_failed", error.what());
  }
}
