// The sound server on the PulseAudio client library. Each connection runs
// its own threaded main loop (PulseLoop): every callback runs on that loop's
// thread with the loop's lock held, and every request from the owner takes
// the lock, so a stream torn down under the lock never sees another callback.
#include <pulse/pulseaudio.h>

#include <algorithm>
#include <exception>
#include <string>

#include "capture/pipeline/deinterleave.h"
#include "capture/sources/sound_server.h"
#include "common/pulse_loop.h"

namespace {

ServerError errorFor(int code) {
  if (code <= 0) code = PA_ERR_UNKNOWN;
  return ServerError(code, pa_strerror(code));
}

// The library calls back from C, and nothing may be thrown through it. An
// error made there cannot have its text when memory has run out: it is then
// this one, made before any callback can run. Copying it allocates nothing.
const ServerError kUnexplained(PA_ERR_UNKNOWN, "out of memory");

ServerError errorInCallback(int code) noexcept {
  try {
    return errorFor(code);
  } catch (...) {
    return kUnexplained;
  }
}

class PulseConnection;

// Interleaved float chunks from the server, handed on per channel in slices
// of at most the scratch buffer's capacity.
class PulseStream final : public RecordStream {
 public:
  PulseStream(PulseConnection& connection, pa_stream* stream, const AudioFormat& format,
              std::unique_ptr<PcmBuffer> scratch, StreamCallbacks callbacks)
      : connection_(connection), stream_(stream), format_(format), scratch_(std::move(scratch)),
        callbacks_(std::move(callbacks)) {}
  ~PulseStream() override;

  static void onState(pa_stream* stream, void* self);
  static void onRead(pa_stream* stream, std::size_t bytes, void* self);

 private:
  void deliver(const float* interleaved, std::size_t frames);

  PulseConnection& connection_;
  pa_stream* stream_;
  const AudioFormat format_;
  const std::unique_ptr<PcmBuffer> scratch_;
  const StreamCallbacks callbacks_;
  bool failed_ = false;  // under the loop lock
};

class PulseConnection final : public ServerConnection {
 public:
  explicit PulseConnection(ConnectionEvents events)
      : events_(std::move(events)), pulse_("vantro-capture", ".capture", [this](int error) {
          if (events_.onLost) events_.onLost(errorInCallback(error));
        }) {}

  // Connects and, when the owner listens for them, subscribes to the
  // server's changes; throws ServerError.
  void open();

  std::optional<ServerError> loss() const override;
  ServerInfo serverInfo() override;
  SinkInfo sinkInfo(const std::string& name) override;
  SourceInfo sourceInfo(const std::string& name) override;
  std::unique_ptr<RecordStream> record(const std::string& source, const AudioFormat& format,
                                       const std::string& channelMap, std::uint32_t fragmentFrames,
                                       StreamCallbacks callbacks) override;

  pa_threaded_mainloop* loop() const { return pulse_.loop(); }
  ServerError lastError() const { return errorFor(pulse_.lastError()); }

 private:
  // With the lock held: waits for `operation` (its callback has then run)
  // and releases it; throws when it failed or timed out.
  void finish(pa_operation* operation);

  template <class PaInfo>
  using Query = pa_operation* (*)(pa_context*, const char*, void (*)(pa_context*, const PaInfo*, int, void*),
                                  void*);
  template <class Info, class PaInfo, Info (*read)(const PaInfo&)>
  Info byName(Query<PaInfo> query, const std::string& name);

  static void onSubscription(pa_context* context, pa_subscription_event_type_t type, std::uint32_t index, void* self);

  const ConnectionEvents events_;
  PulseLoop pulse_;
};

void PulseConnection::finish(pa_operation* operation) {
  switch (pulse_.complete(operation)) {
    case PulseLoop::Outcome::done:
      return;
    case PulseLoop::Outcome::timedOut:
      throw errorFor(PA_ERR_TIMEOUT);
    case PulseLoop::Outcome::failed:
      break;
  }
  throw lastError();
}

void PulseConnection::open() {
  if (const int error = pulse_.connect()) throw errorFor(error);
  if (!events_.onServerChange) return;  // made only to ask: one round trip less
  PulseLock lock(pulse_.loop());
  pa_context_set_subscribe_callback(pulse_.context(), onSubscription, this);
  finish(pa_context_subscribe(
      pulse_.context(), PA_SUBSCRIPTION_MASK_SERVER,
      [](pa_context*, int, void* loop) { pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(loop), 0); },
      pulse_.loop()));
}

void PulseConnection::onSubscription(pa_context*, pa_subscription_event_type_t type, std::uint32_t, void* self) {
  auto* connection = static_cast<PulseConnection*>(self);
  if ((type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK) == PA_SUBSCRIPTION_EVENT_SERVER &&
      connection->events_.onServerChange) {
    connection->events_.onServerChange();
  }
}

std::optional<ServerError> PulseConnection::loss() const {
  PulseLock lock(pulse_.loop());
  if (PA_CONTEXT_IS_GOOD(pa_context_get_state(pulse_.context()))) return std::nullopt;
  return lastError();
}

// One reply of an introspection request, filled on the loop's thread. What
// the copy throws (no memory for a name) is kept for the requester.
template <class Info>
struct Reply {
  explicit Reply(pa_threaded_mainloop* l) : loop(l) {}
  pa_threaded_mainloop* loop;
  Info info{};
  bool found = false;
  std::exception_ptr failure;

  template <class Fill>
  void take(Fill fill) noexcept {
    try {
      fill(info);
      found = true;
    } catch (...) {
      failure = std::current_exception();
    }
  }
  void rethrowFailure() const {
    if (failure) std::rethrow_exception(failure);
  }
};

ServerInfo PulseConnection::serverInfo() {
  PulseLock lock(pulse_.loop());
  Reply<ServerInfo> reply(pulse_.loop());
  finish(pa_context_get_server_info(
      pulse_.context(),
      [](pa_context*, const pa_server_info* info, void* data) {
        auto* r = static_cast<Reply<ServerInfo>*>(data);
        if (info) {
          r->take([info](ServerInfo& into) {
            into.defaultSink = info->default_sink_name ? info->default_sink_name : "";
            into.defaultSource = info->default_source_name ? info->default_source_name : "";
          });
        }
        pa_threaded_mainloop_signal(r->loop, 0);
      },
      &reply));
  reply.rethrowFailure();
  if (!reply.found) throw lastError();
  return reply.info;
}

// A device by name: `query` is the server's lookup, `read` takes what is
// wanted from its reply. No such device is PA_ERR_NOENTITY.
template <class Info, class PaInfo, Info (*read)(const PaInfo&)>
Info PulseConnection::byName(Query<PaInfo> query, const std::string& name) {
  PulseLock lock(pulse_.loop());
  Reply<Info> reply(pulse_.loop());
  finish(query(
      pulse_.context(), name.c_str(),
      [](pa_context*, const PaInfo* info, int, void* data) {
        auto* r = static_cast<Reply<Info>*>(data);
        if (info && !r->found && !r->failure) r->take([info](Info& into) { into = read(*info); });
        pa_threaded_mainloop_signal(r->loop, 0);
      },
      &reply));
  reply.rethrowFailure();
  if (!reply.found) throw errorFor(PA_ERR_NOENTITY);
  return reply.info;
}

// The name PulseAudio (module-always-sink) and pipewire-pulse both give the
// "Dummy Output" they put up while the server has no real output.
constexpr const char* kPlaceholderSink = "auto_null";

SinkInfo readSink(const pa_sink_info& info) {
  const std::string name = info.name ? info.name : "";
  return SinkInfo{name, info.monitor_source_name ? info.monitor_source_name : "", name == kPlaceholderSink};
}

SourceInfo readSource(const pa_source_info& info) {
  char positions[PA_CHANNEL_MAP_SNPRINT_MAX];
  return SourceInfo{info.name ? info.name : "",
                    AudioFormat{static_cast<double>(info.sample_spec.rate), info.sample_spec.channels},
                    pa_channel_map_valid(&info.channel_map) ? pa_channel_map_snprint(positions, sizeof positions,
                                                                                      &info.channel_map)
                                                            : "",
                    info.monitor_of_sink != PA_INVALID_INDEX};
}

SinkInfo PulseConnection::sinkInfo(const std::string& name) {
  return byName<SinkInfo, pa_sink_info, readSink>(pa_context_get_sink_info_by_name, name);
}

SourceInfo PulseConnection::sourceInfo(const std::string& name) {
  return byName<SourceInfo, pa_source_info, readSource>(pa_context_get_source_info_by_name, name);
}

std::unique_ptr<RecordStream> PulseConnection::record(const std::string& source, const AudioFormat& format,
                                                      const std::string& channelMap, std::uint32_t fragmentFrames,
                                                      StreamCallbacks callbacks) {
  pa_sample_spec spec{PA_SAMPLE_FLOAT32NE, 0, 0};
  if (format.sampleRate >= 1 && format.sampleRate <= PA_RATE_MAX && format.channelCount <= PA_CHANNELS_MAX) {
    spec.rate = static_cast<std::uint32_t>(format.sampleRate);
    spec.channels = static_cast<std::uint8_t>(format.channelCount);
  }
  if (!pa_sample_spec_valid(&spec) || spec.rate != format.sampleRate) throw errorFor(PA_ERR_NOTSUPPORTED);
  // The device's own positions: without them the server picks positional
  // ones, and it cannot remix aux channels into those (they come out silent).
  pa_channel_map positions;
  const bool ownPositions = !channelMap.empty() && pa_channel_map_parse(&positions, channelMap.c_str()) &&
                            pa_channel_map_compatible(&positions, &spec);
  // Slices of up to two fragments: a chunk is usually one fragment or less.
  auto scratch = PcmBuffer::make(format, std::max<std::uint32_t>(2 * fragmentFrames, 1));
  if (!scratch) throw errorFor(PA_ERR_INTERNAL);

  PulseLock lock(pulse_.loop());
  pa_stream* raw = pa_stream_new(pulse_.context(), "recording", &spec, ownPositions ? &positions : nullptr);
  if (!raw) throw lastError();
  auto stream = std::make_unique<PulseStream>(*this, raw, format, std::move(scratch), std::move(callbacks));
  pa_stream_set_state_callback(raw, PulseStream::onState, stream.get());
  pa_stream_set_read_callback(raw, PulseStream::onRead, stream.get());
  pa_buffer_attr attributes{};
  attributes.maxlength = attributes.tlength = attributes.prebuf = attributes.minreq = static_cast<std::uint32_t>(-1);
  attributes.fragsize = static_cast<std::uint32_t>(fragmentFrames * pa_frame_size(&spec));
  // Without a fragment size the server hands out audio in 2-second bursts.
  // Without DONT_MOVE it would move the stream, when its device goes away,
  // onto the default input: for an output's monitor that is the microphone.
  const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE);
  const auto failure = [&source](const ServerError& error) {
    return ServerError(error.code(), "cannot record from " + source + ": " + error.what());
  };
  if (pa_stream_connect_record(raw, source.c_str(), &attributes, flags) < 0) throw failure(lastError());
  const auto settled = [raw] {
    const pa_stream_state_t state = pa_stream_get_state(raw);
    return state == PA_STREAM_READY || !PA_STREAM_IS_GOOD(state);
  };
  if (!pulse_.waitUntil(settled)) throw failure(errorFor(PA_ERR_TIMEOUT));
  if (pa_stream_get_state(raw) != PA_STREAM_READY) throw failure(lastError());
  return stream;
}

PulseStream::~PulseStream() {
  PulseLock lock(connection_.loop());
  pa_stream_set_state_callback(stream_, nullptr, nullptr);
  pa_stream_set_read_callback(stream_, nullptr, nullptr);
  pa_stream_disconnect(stream_);
  pa_stream_unref(stream_);
}

void PulseStream::onState(pa_stream* stream, void* self) {
  auto* s = static_cast<PulseStream*>(self);
  if (pa_stream_get_state(stream) == PA_STREAM_FAILED && !s->failed_) {
    s->failed_ = true;
    if (s->callbacks_.onFailed) {
      s->callbacks_.onFailed(errorInCallback(pa_context_errno(pa_stream_get_context(stream))));
    }
  }
  pa_threaded_mainloop_signal(s->connection_.loop(), 0);
}

void PulseStream::onRead(pa_stream* stream, std::size_t, void* self) {
  auto* s = static_cast<PulseStream*>(self);
  const std::size_t frameBytes = sizeof(float) * s->format_.channelCount;
  while (pa_stream_readable_size(stream) > 0) {
    const void* data = nullptr;
    std::size_t bytes = 0;
    if (pa_stream_peek(stream, &data, &bytes) < 0 || bytes == 0) return;
    // A hole (no data) is dropped: the writer fills gaps with silence.
    if (data) s->deliver(static_cast<const float*>(data), bytes / frameBytes);
    pa_stream_drop(stream);
  }
}

void PulseStream::deliver(const float* interleaved, std::size_t frames) {
  if (!callbacks_.onAudio) return;
  const std::uint32_t channels = format_.channelCount;
  float* const* out = scratch_->floatChannelData();
  while (frames > 0) {
    const std::size_t slice = std::min<std::size_t>(frames, scratch_->frameCapacity());
    deinterleave(interleaved, slice, channels, out, asIs);
    scratch_->setFrameLength(static_cast<std::uint32_t>(slice));
    callbacks_.onAudio(*scratch_);
    interleaved += slice * channels;
    frames -= slice;
  }
}

class PulseSoundServer final : public SoundServer {
 public:
  std::unique_ptr<ServerConnection> connect(ConnectionEvents events) override {
    auto connection = std::make_unique<PulseConnection>(std::move(events));
    try {
      connection->open();
    } catch (const ServerError& error) {
      throw ServerError(error.code(), std::string("cannot connect to the sound server: ") + error.what());
    }
    return connection;
  }
};

}  // namespace

SoundServer& pulseSoundServer() {
  static PulseSoundServer* server = new PulseSoundServer;
  return *server;
}
