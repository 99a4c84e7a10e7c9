// A scripted sound server for tests: devices and defaults set by the test,
// failures injected per request, and server events fired from the test's
// thread as if from the server's own. Thread-safe.
//
// It holds its clients to the seam's contract: a stream destroyed after its
// connection ends the test program with a message (the real library would
// touch freed memory), and a lost connection fails every request, as a real
// one does.
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "capture/sources/sound_server.h"

class ScriptedSoundServer final : public SoundServer {
 public:
  // The requests a test can make fail, by name: "connect", "subscribe"
  // (the second half of setting a connection up, once the server has
  // accepted it), "serverInfo", "sinkInfo", "sourceInfo", "record".
  void failRequest(const std::string& request, int code);
  void clearFailures();

  // The server's devices. A sink "name" gets the monitor "name.monitor",
  // unless `withMonitor` is false. `channelMap` is the device's own channel
  // positions.
  void addSink(const std::string& name, AudioFormat format = {48000, 2}, bool withMonitor = true,
               const std::string& channelMap = "front-left,front-right");
  // The server's stand-in output while it has no real one.
  void addPlaceholderSink(const std::string& name);
  void addMicrophone(const std::string& name, AudioFormat format = {48000, 1}, const std::string& channelMap = "mono");
  void removeMicrophone(const std::string& name);
  void removeSink(const std::string& name);
  // Sets the defaults and, with `notify`, tells every connection.
  void setDefaults(const std::string& sink, const std::string& source, bool notify = true);
  // Tells every connection that the server changed, without changing
  // anything (as the server does for changes of no interest).
  void notifyServerChange();
  // The connections open now stop following the server, as a server's view
  // kept for each client can (pipewire-pulse keeps one per client): they go
  // on answering with the defaults and devices of this moment and get no
  // more events. Connections made later see the server as it is.
  void freezeConnections();
  // The connections open now keep the devices of this moment, but follow
  // the defaults and get the server's events: pipewire-pulse can name a new
  // default output to a client and not list it to that client for seconds,
  // while a client that connects then sees it.
  void freezeDeviceLists();
  // The server kills the streams recording `source`.
  void killStreams(const std::string& source, int code);
  // Every connection is lost with `code` (each is told once), and new
  // connections are refused until comeBack().
  void goAway(int code);
  void comeBack();

  // Hands `samples` (interleaved, in the stream's format) to every stream
  // recording `source`, as one chunk.
  void play(const std::string& source, const std::vector<float>& samples);

  // Runs at the start of every request, with its name, on the requesting
  // thread and without any lock held: a test can block a request here, or
  // make the server go away in the middle of it.
  std::function<void(const std::string& request)> beforeRequest;

  // What the sources asked for: every recorded source, in order; the
  // streams and connections open now.
  std::vector<std::string> recorded() const;
  std::size_t openStreams() const;
  std::size_t openConnections() const;
  // The format, channel positions and fragment size of the last stream
  // started.
  AudioFormat lastFormat() const;
  std::string lastChannelMap() const;
  std::uint32_t lastFragmentFrames() const;

  std::unique_ptr<ServerConnection> connect(ConnectionEvents events) override;

 private:
  // What a connection sees of the server's devices.
  struct View {
    ServerInfo defaults;
    std::map<std::string, SinkInfo> sinks;
    std::map<std::string, SourceInfo> sources;
  };
  class Connection;
  class Stream;
  friend class Connection;
  friend class Stream;

  void request(const std::string& name);  // throws an injected failure
  // Calls `call` on each of `items` as they are now, holding the loop lock
  // as the server's thread would.
  template <class Item, class Call>
  void deliver(std::set<Item*> ScriptedSoundServer::*items, Call call);

  // Held while events are delivered and while connections and streams are
  // removed, as a server thread's loop lock.
  mutable std::recursive_mutex loop_;
  mutable std::mutex state_;
  std::map<std::string, int> failures_;
  bool down_ = false;
  View now_;  // the server as it is
  std::set<Connection*> connections_;
  std::set<Stream*> streams_;
  std::vector<std::string> recorded_;
  AudioFormat lastFormat_;
  std::string lastChannelMap_;
  std::uint32_t lastFragmentFrames_ = 0;
};
