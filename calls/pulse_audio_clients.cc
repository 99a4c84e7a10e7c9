// The audio clients on the PulseAudio client library. The connection runs
// its own threaded main loop: every callback runs on the loop's thread with
// the loop's lock held, and every request from the owner takes that lock.
#include <pulse/pulseaudio.h>

#include <map>
#include <optional>
#include <set>
#include <utility>

#include "calls/audio_clients.h"
#include "calls/recording_stream.h"
#include "common/host_bundle.h"

namespace {

// How long a request may wait for the server: a server that hangs must not
// hold up the polls for longer than this.
constexpr pa_usec_t kRequestTimeout = 5 * PA_USEC_PER_SEC;

// Set by pipewire-pulse for sandboxed clients, from the sandbox's own record
// rather than from anything the client says.
constexpr char kPortalAppId[] = "pipewire.access.portal.app_id";

class LoopLock {
 public:
  explicit LoopLock(pa_threaded_mainloop* loop) : loop_(loop) { pa_threaded_mainloop_lock(loop_); }
  ~LoopLock() { pa_threaded_mainloop_unlock(loop_); }
  LoopLock(const LoopLock&) = delete;
  LoopLock& operator=(const LoopLock&) = delete;

 private:
  pa_threaded_mainloop* loop_;
};

std::string property(const pa_proplist* properties, const char* key) {
  const char* value = properties ? pa_proplist_gets(properties, key) : nullptr;
  return value ? value : "";
}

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
  std::map<std::uint32_t, std::string> portalAppIds;  // by client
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
  if (info) snapshot->portalAppIds[info->index] = property(info->proplist, kPortalAppId);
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
    stream.processId = property(info->proplist, PA_PROP_APPLICATION_PROCESS_ID);
    stream.portalAppId = property(info->proplist, kPortalAppId);
    stream.appId = property(info->proplist, PA_PROP_APPLICATION_ID);
    stream.appName = property(info->proplist, PA_PROP_APPLICATION_NAME);
    snapshot->outputs.push_back(std::move(output));
  }
  snapshot->replied(eol);
}

class PulseConnection {
 public:
  explicit PulseConnection(const std::function<void()>& onChange) : onChange_(onChange) {}
  PulseConnection(const PulseConnection&) = delete;
  PulseConnection& operator=(const PulseConnection&) = delete;
  ~PulseConnection();

  // Starts the loop, connects and subscribes to recording-stream events;
  // false when the server cannot be reached or does not answer in time.
  bool open();

  // The connection failed, or a request timed out: it is of no more use.
  bool lost() {
    LoopLock lock(loop_);
    return lost_;
  }

  // The server's recording streams now; none when a request failed.
  std::optional<std::vector<AudioProcess>> processes();

 private:
  // With the lock held: waits until `done()` holds, for at most the request
  // timeout. False when the time ran out.
  template <class Done>
  bool waitUntil(Done done);
  // With the lock held: waits for `operation` to complete and releases it.
  // False when it could not be sent, failed or timed out; a timeout marks
  // the connection lost.
  bool finish(pa_operation* operation);

  static void onContextState(pa_context* context, void* self);
  static void onSubscription(pa_context* context, pa_subscription_event_type_t type, std::uint32_t index,
                             void* self);

  const std::function<void()>& onChange_;
  pa_threaded_mainloop* loop_ = nullptr;
  pa_context* context_ = nullptr;
  bool ready_ = false;  // under the loop lock
  bool lost_ = false;   // under the loop lock
};

template <class Done>
bool PulseConnection::waitUntil(Done done) {
  struct Timer {
    pa_threaded_mainloop* loop;
    bool expired = false;
  } timer{loop_};
  pa_time_event* event = pa_context_rttime_new(
      context_, pa_rtclock_now() + kRequestTimeout,
      [](pa_mainloop_api*, pa_time_event*, const struct timeval*, void* data) {
        auto* t = static_cast<Timer*>(data);
        t->expired = true;
        pa_threaded_mainloop_signal(t->loop, 0);
      },
      &timer);
  while (!done() && !timer.expired) pa_threaded_mainloop_wait(loop_);
  if (event) pa_threaded_mainloop_get_api(loop_)->time_free(event);
  return done();
}

bool PulseConnection::finish(pa_operation* operation) {
  if (!operation) return false;
  const auto completed = [operation] { return pa_operation_get_state(operation) != PA_OPERATION_RUNNING; };
  // Once the server has let one request time out, the others are not
  // waited for.
  if (!lost_ && !waitUntil(completed)) lost_ = true;
  if (!completed()) pa_operation_cancel(operation);
  const bool done = pa_operation_get_state(operation) == PA_OPERATION_DONE;
  pa_operation_unref(operation);
  return done;
}

bool PulseConnection::open() {
  loop_ = pa_threaded_mainloop_new();
  if (!loop_) return false;
  pa_proplist* properties = pa_proplist_new();
  const std::string id = std::string(hostBundleIdentifier) + ".calls";
  pa_proplist_sets(properties, PA_PROP_APPLICATION_ID, id.c_str());
  pa_proplist_sets(properties, PA_PROP_APPLICATION_NAME, "vantro-calls");
  context_ = pa_context_new_with_proplist(pa_threaded_mainloop_get_api(loop_), "vantro-calls", properties);
  pa_proplist_free(properties);
  if (!context_) return false;
  pa_context_set_state_callback(context_, onContextState, this);
  if (pa_threaded_mainloop_start(loop_) < 0) return false;

  LoopLock lock(loop_);
  // Never start a server of our own: the desktop runs one, or there is none.
  if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) return false;
  const auto settled = [this] {
    const pa_context_state_t state = pa_context_get_state(context_);
    return state == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(state);
  };
  if (!waitUntil(settled) || pa_context_get_state(context_) != PA_CONTEXT_READY) return false;
  ready_ = true;
  pa_context_set_subscribe_callback(context_, onSubscription, this);
  return finish(pa_context_subscribe(
      context_, PA_SUBSCRIPTION_MASK_SOURCE_OUTPUT,
      [](pa_context*, int, void* loop) { pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(loop), 0); },
      loop_));
}

PulseConnection::~PulseConnection() {
  if (!loop_) return;
  if (context_) {
    LoopLock lock(loop_);
    pa_context_set_state_callback(context_, nullptr, nullptr);
    pa_context_set_subscribe_callback(context_, nullptr, nullptr);
    pa_context_disconnect(context_);
    pa_context_unref(context_);
  }
  pa_threaded_mainloop_stop(loop_);  // joins the loop's thread
  pa_threaded_mainloop_free(loop_);
}

void PulseConnection::onContextState(pa_context* context, void* self) {
  auto* connection = static_cast<PulseConnection*>(self);
  if (connection->ready_ && !connection->lost_ && !PA_CONTEXT_IS_GOOD(pa_context_get_state(context))) {
    connection->lost_ = true;
    connection->onChange_();  // the streams are gone with the server
  }
  pa_threaded_mainloop_signal(connection->loop_, 0);
}

void PulseConnection::onSubscription(pa_context*, pa_subscription_event_type_t type, std::uint32_t, void* self) {
  if ((type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK) == PA_SUBSCRIPTION_EVENT_SOURCE_OUTPUT) {
    static_cast<PulseConnection*>(self)->onChange_();
  }
}

std::optional<std::vector<AudioProcess>> PulseConnection::processes() {
  LoopLock lock(loop_);
  if (lost_) return std::nullopt;
  // The server answers requests in the order they were sent, so the three
  // replies describe one moment as closely as the protocol allows.
  Snapshot snapshot(loop_);
  pa_operation* sources = pa_context_get_source_info_list(context_, onSource, &snapshot);
  pa_operation* clients = pa_context_get_client_info_list(context_, onClient, &snapshot);
  pa_operation* outputs = pa_context_get_source_output_info_list(context_, onSourceOutput, &snapshot);
  bool answered = finish(sources);
  answered = finish(clients) && answered;  // each operation is released
  answered = finish(outputs) && answered;
  if (!answered || snapshot.failed) return std::nullopt;

  std::vector<AudioProcess> processes;
  processes.reserve(snapshot.outputs.size());
  for (SourceOutput& output : snapshot.outputs) {
    RecordingStream& stream = output.stream;
    stream.sourceIsMonitor = !snapshot.inputs.contains(output.source);  // an unknown source is no input
    if (stream.portalAppId.empty()) {
      const auto client = snapshot.portalAppIds.find(output.client);
      if (client != snapshot.portalAppIds.end()) stream.portalAppId = client->second;
    }
    processes.push_back(AudioProcess{usesMicrophone(stream) ? 1u : 0u, processIdOf(stream), serverAppIdOf(stream),
                                     stream.appId, stream.appName});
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
