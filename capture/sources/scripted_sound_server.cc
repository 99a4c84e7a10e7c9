/*
 * Plays a sound server inside the process. Test calls edit one shared View of devices and
 * defaults, and each connection answers from that View or from a copy taken when it was frozen.
 * Every request first passes through request(), which runs the test's hook without a lock and then
 * throws any failure injected under that request's name. Connections and streams join the server's
 * sets under the state lock and leave them under the loop lock and then the state lock. deliver()
 * can therefore call into a snapshot of those sets without another thread destroying a member
 * mid-call.
 */
#include "capture/sources/scripted_sound_server.h"

#include <cstdio>
#include <cstdlib>
#include <optional>

#include "capture/pipeline/deinterleave.h"

namespace {
// Every ServerError built here carries this text, e.g. code 6 gives "scripted server error 6".
std::string describe(int code) { return "scripted server error " + std::to_string(code); }
}  // namespace

// A record stream only needs what play() and killStreams() use: its source to match against, its
// format to size buffers, and its callbacks. It is counted on its connection and listed in the
// server's streams_ from record() until its destructor.
class ScriptedSoundServer::Stream final : public RecordStream {
 public:
  Stream(Connection& connection, std::string source, AudioFormat format, StreamCallbacks callbacks);
  ~Stream() override;
  Connection& connection_;
  const std::string source_;
  const AudioFormat format_;
  const StreamCallbacks callbacks_;
};

class ScriptedSoundServer::Connection final : public ServerConnection {
 public:
  Connection(ScriptedSoundServer& server, ConnectionEvents events) : server_(server), events_(std::move(events)) {}
  ~Connection() override {
    // Loop lock before state lock, the same order as ~Stream and deliver(), so the connection
    // cannot leave connections_ while an event is being handed to it.
    std::lock_guard<std::recursive_mutex> loop(server_.loop_);
    std::lock_guard<std::mutex> state(server_.state_);
    if (streams_ != 0) {
      // The real library would free the connection under a live stream.
      std::fprintf(stderr, "ScriptedSoundServer: a connection was closed before its %d stream(s)\n", streams_);
      std::abort();
    }
    server_.connections_.erase(this);
  }

  std::optional<ServerError> loss() const override {
    std::lock_guard<std::mutex> state(server_.state_);
    // The error is rebuilt from the stored code on each call; nullopt until goAway() reaches this
    // connection.
    if (lostCode_ == 0) return std::nullopt;
    return ServerError(lostCode_, describe(lostCode_));
  }

  // A request on this connection: fails as injected, or as the server's
  // loss once it is gone. With the state lock held.
  void requireConnected() const {
    if (lostCode_ != 0) throw ServerError(lostCode_, describe(lostCode_));
  }

  // The server as this connection sees it. With the state lock held.
  const View& view() const { return frozen_ ? *frozen_ : server_.now_; }
  // A connection frozen by freezeDeviceLists() still follows the defaults, so it can be told a
  // default whose device its own lists lack.
  const ServerInfo& defaults() const { return followsDefaults_ ? server_.now_.defaults : view().defaults; }

  ServerInfo serverInfo() override {
    // Checked before taking state_, since request() locks it itself and std::mutex is not
    // recursive.
    server_.request("serverInfo");
    std::lock_guard<std::mutex> state(server_.state_);
    requireConnected();
    return defaults();
  }
  SinkInfo sinkInfo(const std::string& name) override {
    server_.request("sinkInfo");
    std::lock_guard<std::mutex> state(server_.state_);
    requireConnected();
    // A connection with frozen lists still finds a device removed since then, and misses one added
    // since.
    const auto found = view().sinks.find(name);
    if (found == view().sinks.end()) throw ServerError(kNoSuchDevice, describe(kNoSuchDevice));
    return found->second;
  }
  SourceInfo sourceInfo(const std::string& name) override {
    server_.request("sourceInfo");
    std::lock_guard<std::mutex> state(server_.state_);
    requireConnected();
    const auto found = view().sources.find(name);
    if (found == view().sources.end()) throw ServerError(kNoSuchDevice, describe(kNoSuchDevice));
    return found->second;
  }
  std::unique_ptr<RecordStream> record(const std::string& source, const AudioFormat& format,
                                       const std::string& channelMap, std::uint32_t fragmentFrames,
                                       StreamCallbacks callbacks) override {
    server_.request("record");
    std::lock_guard<std::mutex> state(server_.state_);
    requireConnected();
    // Only a source in this connection's view can be recorded, so a frozen view refuses a source
    // added later.
    if (!view().sources.count(source)) throw ServerError(kNoSuchDevice, describe(kNoSuchDevice));
    auto stream = std::make_unique<Stream>(*this, source, format, std::move(callbacks));
    // ~Connection checks this count, and ~Stream decrements it.
    ++streams_;
    server_.streams_.insert(stream.get());
    server_.recorded_.push_back(source);
    server_.lastFormat_ = format;
    server_.lastChannelMap_ = channelMap;
    server_.lastFragmentFrames_ = fragmentFrames;
    return stream;
  }

  ScriptedSoundServer& server_;
  const ConnectionEvents events_;
  int streams_ = 0;    // under the state lock
  int lostCode_ = 0;   // under the state lock; 0 while connected
  std::optional<View> frozen_;  // under the state lock; set once it stopped following
  bool followsDefaults_ = true;  // under the state lock; and gets the server's events
};

ScriptedSoundServer::Stream::Stream(Connection& connection, std::string source, AudioFormat format,
                                    StreamCallbacks callbacks)
    : connection_(connection), source_(std::move(source)), format_(format), callbacks_(std::move(callbacks)) {}

ScriptedSoundServer::Stream::~Stream() {
  // Reaches through the connection, as the real library's streams do.
  ScriptedSoundServer& server = connection_.server_;
  std::lock_guard<std::recursive_mutex> loop(server.loop_);
  std::lock_guard<std::mutex> state(server.state_);
  --connection_.streams_;
  server.streams_.erase(this);
}

void ScriptedSoundServer::request(const std::string& name) {
  // Runs before any lock, so the hook may block or call goAway() without deadlocking.
  if (beforeRequest) beforeRequest(name);
  std::lock_guard<std::mutex> state(state_);
  const auto failure = failures_.find(name);
  // An injected failure stays until clearFailures(), so every later request of that name throws.
  if (failure != failures_.end()) throw ServerError(failure->second, describe(failure->second));
}

std::unique_ptr<ServerConnection> ScriptedSoundServer::connect(ConnectionEvents events) {
  request("connect");
  std::unique_ptr<Connection> connection;
  {
    std::lock_guard<std::mutex> state(state_);
    if (down_) throw ServerError(6, describe(6));  // as PA_ERR_CONNECTIONREFUSED
    connection = std::make_unique<Connection>(*this, std::move(events));
    connections_.insert(connection.get());
  }
  // Accepted; the rest of the set-up is a request of its own, and a server
  // that goes away now tells the connection (onLost) and fails the set-up.
  request("subscribe");
  std::lock_guard<std::mutex> state(state_);
  // If goAway() ran during the "subscribe" hook, this throws. The unique_ptr then destroys the
  // connection, which has no streams, so it just leaves connections_.
  connection->requireConnected();
  return connection;
}

void ScriptedSoundServer::failRequest(const std::string& request, int code) {
  std::lock_guard<std::mutex> state(state_);
  // A second call for the same name replaces the earlier code.
  failures_[request] = code;
}

void ScriptedSoundServer::clearFailures() {
  std::lock_guard<std::mutex> state(state_);
  failures_.clear();
}

void ScriptedSoundServer::addSink(const std::string& name, AudioFormat format, bool withMonitor,
                                  const std::string& channelMap) {
  std::lock_guard<std::mutex> state(state_);
  // Re-adding a name replaces the sink; without a monitor its monitor name is empty.
  now_.sinks[name] = SinkInfo{name, withMonitor ? name + ".monitor" : "", false};
  if (withMonitor) now_.sources[name + ".monitor"] = SourceInfo{name + ".monitor", format, channelMap, true};
}

void ScriptedSoundServer::addPlaceholderSink(const std::string& name) {
  // addSink takes the state lock itself, so the flag is set under a second lock. A reader in
  // between sees the sink not yet marked as a placeholder.
  addSink(name);
  std::lock_guard<std::mutex> state(state_);
  now_.sinks[name].isPlaceholder = true;
}

void ScriptedSoundServer::addMicrophone(const std::string& name, AudioFormat format, const std::string& channelMap) {
  std::lock_guard<std::mutex> state(state_);
  now_.sources[name] = SourceInfo{name, format, channelMap, false};
}

void ScriptedSoundServer::removeMicrophone(const std::string& name) {
  std::lock_guard<std::mutex> state(state_);
  now_.sources.erase(name);
}

void ScriptedSoundServer::removeSink(const std::string& name) {
  std::lock_guard<std::mutex> state(state_);
  now_.sinks.erase(name);
  // The monitor is erased whether or not the sink was added with one.
  now_.sources.erase(name + ".monitor");
}

void ScriptedSoundServer::setDefaults(const std::string& sink, const std::string& source, bool notify) {
  {
    std::lock_guard<std::mutex> state(state_);
    now_.defaults = ServerInfo{sink, source};
  }
  // Notified outside the state lock, because deliver() and the callbacks it runs lock state_
  // themselves.
  if (notify) notifyServerChange();
}

template <class Item, class Call>
void ScriptedSoundServer::deliver(std::set<Item*> ScriptedSoundServer::*items, Call call) {
  // Held across every call, so no other thread can destroy an item being called. It is recursive,
  // so a callback on this thread can still destroy its own connection or stream.
  std::lock_guard<std::recursive_mutex> loop(loop_);
  std::set<Item*> snapshot;
  {
    std::lock_guard<std::mutex> state(state_);
    // The copy is taken under the state lock, which is released before the calls so callbacks can
    // make requests.
    snapshot = this->*items;
  }
  for (Item* item : snapshot) call(*item);
}

void ScriptedSoundServer::notifyServerChange() {
  deliver(&ScriptedSoundServer::connections_, [this](Connection& c) {
    {
      std::lock_guard<std::mutex> state(state_);
      // Connections frozen by freezeConnections() get no events.
      if (!c.followsDefaults_) return;
    }
    if (c.events_.onServerChange) c.events_.onServerChange();
  });
}

void ScriptedSoundServer::freezeConnections() {
  std::lock_guard<std::mutex> state(state_);
  for (Connection* connection : connections_) {
    // Each connection gets its own copy of the server as it is now; later edits to now_ do not
    // reach it.
    connection->frozen_ = now_;
    connection->followsDefaults_ = false;
  }
}

void ScriptedSoundServer::freezeDeviceLists() {
  std::lock_guard<std::mutex> state(state_);
  // Unlike freezeConnections(), followsDefaults_ stays true, so these still read live defaults and
  // get events.
  for (Connection* connection : connections_) connection->frozen_ = now_;
}

void ScriptedSoundServer::killStreams(const std::string& source, int code) {
  deliver(&ScriptedSoundServer::streams_, [&](Stream& s) {
    // The stream is only told; it stays open and counted until its owner destroys it.
    if (s.source_ == source && s.callbacks_.onFailed) s.callbacks_.onFailed(ServerError(code, describe(code)));
  });
}

void ScriptedSoundServer::goAway(int code) {
  {
    std::lock_guard<std::mutex> state(state_);
    // Set before the connections are told, so a connect() checked after this point is refused.
    down_ = true;
  }
  deliver(&ScriptedSoundServer::connections_, [&](Connection& c) {
    {
      std::lock_guard<std::mutex> state(state_);
      if (c.lostCode_ != 0) return;  // told once
      c.lostCode_ = code;
    }
    // Called without the state lock, so onLost may make requests, which then throw with this code.
    if (c.events_.onLost) c.events_.onLost(ServerError(code, describe(code)));
  });
}

void ScriptedSoundServer::comeBack() {
  std::lock_guard<std::mutex> state(state_);
  // Connections already lost stay lost; only new ones succeed.
  down_ = false;
}

void ScriptedSoundServer::play(const std::string& source, const std::vector<float>& samples) {
  deliver(&ScriptedSoundServer::streams_, [&](Stream& s) {
    if (s.source_ != source || !s.callbacks_.onAudio) return;
    const std::uint32_t channels = s.format_.channelCount;
    // Trailing samples that do not fill a frame are dropped, e.g. 5 samples for a stereo stream
    // give 2 frames.
    const auto frames = static_cast<std::uint32_t>(samples.size() / channels);
    auto buffer = PcmBuffer::make(s.format_, frames);
    // If no buffer can be made, that stream gets nothing from this chunk.
    if (!buffer) return;
    // Splits the interleaved samples into the buffer's per-channel float data before the length is
    // set.
    deinterleave(samples.data(), frames, channels, buffer->floatChannelData(), asIs);
    buffer->setFrameLength(frames);
    s.callbacks_.onAudio(*buffer);
  });
}

std::vector<std::string> ScriptedSoundServer::recorded() const {
  std::lock_guard<std::mutex> state(state_);
  // Returns a copy, so the caller reads it without holding the lock.
  return recorded_;
}

std::size_t ScriptedSoundServer::openStreams() const {
  std::lock_guard<std::mutex> state(state_);
  return streams_.size();
}

std::size_t ScriptedSoundServer::openConnections() const {
  std::lock_guard<std::mutex> state(state_);
  return connections_.size();
}

AudioFormat ScriptedSoundServer::lastFormat() const {
  std::lock_guard<std::mutex> state(state_);
  return lastFormat_;
}

std::string ScriptedSoundServer::lastChannelMap() const {
  std::lock_guard<std::mutex> state(state_);
  return lastChannelMap_;
}

std::uint32_t ScriptedSoundServer::lastFragmentFrames() const {
  std::lock_guard<std::mutex> state(state_);
  return lastFragmentFrames_;
}
