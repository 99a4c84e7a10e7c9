// A scripted sound server for tests: devices and defaults set by the test,
// failures injected per request, and server events fired from the test's
// thread as if from the server's own. Thread-safe.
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
  // The requests a test can make fail, by name: "connect", "serverInfo",
  // "sinkInfo", "sourceInfo", "record".
  void failRequest(const std::string& request, int code);
  void clearFailures();

  // The server's devices. A sink "name" gets the monitor "name.monitor",
  // unless `withMonitor` is false.
  void addSink(const std::string& name, AudioFormat format = {48000, 2}, bool withMonitor = true);
  void addMicrophone(const std::string& name, AudioFormat format = {48000, 1});
  void removeSink(const std::string& name);
  // Sets the defaults and, with `notify`, tells every connection.
  void setDefaults(const std::string& sink, const std::string& source, bool notify = true);
  // Tells every connection that the server changed, without changing
  // anything (as the server does for changes of no interest).
  void notifyServerChange();
  // The server kills the streams recording `source`.
  void killStreams(const std::string& source, int code);
  // Every connection is lost with `code`, and new connections are refused
  // until comeBack().
  void goAway(int code);
  void comeBack();

  // Hands `samples` (interleaved, in the stream's format) to every stream
  // recording `source`, as one chunk.
  void play(const std::string& source, const std::vector<float>& samples);

  // Runs at the start of every request, with its name, on the requesting
  // thread and without any lock held: a test can block a request here.
  std::function<void(const std::string& request)> beforeRequest;

  // What the sources asked for: every recorded source, in order; the
  // streams and connections open now.
  std::vector<std::string> recorded() const;
  std::size_t openStreams() const;
  std::size_t openConnections() const;
  // The format and fragment size of the last stream started.
  AudioFormat lastFormat() const;
  std::uint32_t lastFragmentFrames() const;

  std::unique_ptr<ServerConnection> connect(ConnectionEvents events) override;

 private:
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
  ServerInfo defaults_;
  std::map<std::string, SinkInfo> sinks_;
  std::map<std::string, SourceInfo> sources_;
  std::set<Connection*> connections_;
  std::set<Stream*> streams_;
  std::vector<std::string> recorded_;
  AudioFormat lastFormat_;
  std::uint32_t lastFragmentFrames_ = 0;
};
