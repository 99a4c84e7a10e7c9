// The audio clients on the PulseAudio client library. The connection runs
// its own threaded main loop (PulseLoop): every callback runs on the loop's
// thread with the loop's lock held, and every request from the owner takes
// that lock.
#include <pulse/pulseaudio.h>

#include <map>
#include <optional>
#include <set>
#include <utility>

#include "calls/audio_clients.h"
#include "calls/recording_stream.h"
#include "common/pulse_loop.h"

namespace {

// Set by PipeWire for sandboxed clients, from the sandbox's own record
// rather than from anything the client says.
constexpr char kPortalAppId[] = "pipewire.access.portal.app_id";
// Set by PipeWire on its client objects from the peer of the client's socket.
constexpr char kSocketPid[] = "pipewire.sec.pid";
constexpr char kClientApi[] = "client.api";

std::string property(const pa_proplist* properties, const char* key) {
  const char* value = properties ? pa_proplist_gets(properties, key) : nullptr;
  return value ? value : "";
}

ClientProperties clientProperties(const pa_proplist* properties) {
  return ClientProperties{property(properties, PA_PROP_APPLICATION_PROCESS_ID), property(properties, kPortalAppId),
                          property(properties, PA_PROP_APPLICATION_ID), property(properties, PA_PROP_APPLICATION_NAME),
                          property(properties, PA_PROP_APPLICATION_PROCESS_BINARY)};
}

// What a client object tells of every stream it owns.
struct Client {
  ClientProperties properties;
  std::string socketPid;
  std::string api;
};

struct SourceOutput {
  std::uint32_t source;
  std::uint32_t client;
  RecordingStream stream;  // sourceIsMonitor is settled once all replies are in
};

// What one look at the server gathers, filled on the loop's thread.
struct Snapshot {
  explicit Snapshot(pa_threaded_mainloop* l) : loop(l) {}

  pa_threaded_mainloop* loop;
  bool failed = false;
  std::set<std::uint32_t> inputs;                     // sources that are not monitors
  std::map<std::uint32_t, Client> clients;            // by index
  std::vector<SourceOutput> outputs;

  // Every list reply ends with a call with `eol` set, negative on failure.
  void replied(int eol) {
    if (eol < 0) failed = true;
    if (eol) pa_threaded_mainloop_signal(loop, 0);
  }
};

void onSource(pa_context*, const pa_source_info* info, int eol, void* data) {
  auto* snapshot = static_cast<Snapshot*>(data);
  if (info && info->monitor_of_sink == PA_INVALID_INDEX) snapshot->inputs.insert(info->index);
  snapshot->replied(eol);
}

void onClient(pa_context*, const pa_client_info* info, int eol, void* data) {
  auto* snapshot = static_cast<Snapshot*>(data);
  if (info) {
    snapshot->clients[info->index] =
        Client{clientProperties(info->proplist), property(info->proplist, kSocketPid), property(info->proplist, kClientApi)};
  }
  snapshot->replied(eol);
}

void onSourceOutput(pa_context*, const pa_source_output_info* info, int eol, void* data) {
  auto* snapshot = static_cast<Snapshot*>(data);
  if (info) {
    SourceOutput output{info->source, info->client, {}};
    RecordingStream& stream = output.stream;
    stream.ownedByClient = info->client != PA_INVALID_INDEX;
    stream.corked = info->corked != 0;
    stream.resampleMethod = info->resample_method ? info->resample_method : "";
    stream.rate = info->sample_spec.rate;
    stream.stream = clientProperties(info->proplist);
    snapshot->outputs.push_back(std::move(output));
  }
  snapshot->replied(eol);
}

class PulseConnection {
 public:
  explicit PulseConnection(const std::function<void()>& onChange)
      : onChange_(onChange), pulse_("vantro-calls", ".calls", [this](int) {
          lost_ = true;
          onChange_();  // the streams are gone with the server
        }) {}

  // Connects and subscribes to recording-stream events; false when the
  // server cannot be reached or does not answer in time.
  bool open();

  // The connection failed, or a request timed out: it is of no more use.
  bool lost() {
    PulseLock lock(pulse_.loop());
    return lost_;
  }

  // The server's recording streams now; none when a request failed.
  std::optional<std::vector<AudioProcess>> processes();

 private:
  // With the lock held: waits for `operation` and releases it. False when
  // it could not be sent, failed or timed out. Once the server has let one
  // request time out, the connection is lost and the others are not
  // waited for.
  bool finish(pa_operation* operation);

  static void onSubscription(pa_context* context, pa_subscription_event_type_t type, std::uint32_t index,
                             void* self);

  const std::function<void()>& onChange_;
  bool lost_ = false;  // under the loop's lock
  PulseLoop pulse_;    // destroyed first: no callback outlives the members
};

bool PulseConnection::finish(pa_operation* operation) {
  if (lost_ && operation) {
    pa_operation_cancel(operation);
    pa_operation_unref(operation);
    return false;
  }
  const PulseLoop::Outcome outcome = pulse_.complete(operation);
  if (outcome == PulseLoop::Outcome::timedOut) lost_ = true;
  return outcome == PulseLoop::Outcome::done;
}

bool PulseConnection::open() {
  if (pulse_.connect() != 0) return false;
  PulseLock lock(pulse_.loop());
  pa_context_set_subscribe_callback(pulse_.context(), onSubscription, this);
  return finish(pa_context_subscribe(
      pulse_.context(), PA_SUBSCRIPTION_MASK_SOURCE_OUTPUT,
      [](pa_context*, int, void* loop) { pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(loop), 0); },
      pulse_.loop()));
}

void PulseConnection::onSubscription(pa_context*, pa_subscription_event_type_t type, std::uint32_t, void* self) {
  if ((type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK) == PA_SUBSCRIPTION_EVENT_SOURCE_OUTPUT) {
    static_cast<PulseConnection*>(self)->onChange_();
  }
}

std::optional<std::vector<AudioProcess>> PulseConnection::processes() {
  PulseLock lock(pulse_.loop());
  if (lost_) return std::nullopt;
  // The server answers requests in the order they were sent, so the three
  // replies describe one moment as closely as the protocol allows.
  Snapshot snapshot(pulse_.loop());
  pa_context* context = pulse_.context();
  pa_operation* sources = pa_context_get_source_info_list(context, onSource, &snapshot);
  pa_operation* clients = pa_context_get_client_info_list(context, onClient, &snapshot);
  pa_operation* outputs = pa_context_get_source_output_info_list(context, onSourceOutput, &snapshot);
  bool answered = finish(sources);
  answered = finish(clients) && answered;  // each operation is released
  answered = finish(outputs) && answered;
  if (!answered || snapshot.failed) return std::nullopt;

  std::vector<AudioProcess> processes;
  processes.reserve(snapshot.outputs.size());
  for (SourceOutput& output : snapshot.outputs) {
    RecordingStream& stream = output.stream;
    stream.sourceIsMonitor = !snapshot.inputs.contains(output.source);  // an unknown source is no input
    if (const auto client = snapshot.clients.find(output.client); client != snapshot.clients.end()) {
      stream.client = client->second.properties;
      stream.clientSocketPid = client->second.socketPid;
      stream.clientApi = client->second.api;
    }
    processes.push_back(audioProcessOf(stream));
  }
  return processes;
}

class PulseAudioClients final : public AudioClients {
 public:
  explicit PulseAudioClients(std::function<void()> onChange) : onChange_(std::move(onChange)) {}

  std::vector<AudioProcess> processes() override {
    if (connection_ && connection_->lost()) connection_.reset();
    if (!connection_) {
      auto connection = std::make_unique<PulseConnection>(onChange_);
      if (!connection->open()) return {};
      connection_ = std::move(connection);
    }
    return connection_->processes().value_or(std::vector<AudioProcess>{});
  }

 private:
  const std::function<void()> onChange_;        // outlives every connection
  std::unique_ptr<PulseConnection> connection_;  // destroyed first
};

}  // namespace

std::unique_ptr<AudioClients> makePulseAudioClients(std::function<void()> onChange) {
  return std::make_unique<PulseAudioClients>(std::move(onChange));
}
