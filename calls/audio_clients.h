// The audio system's clients as vantro-calls sees them: every client that
// may be capturing audio, with whether it is capturing from a microphone
// right now and what identifies it. One real implementation on the
// PulseAudio client library (pulse_audio_clients.cc; PipeWire desktops serve
// it through pipewire-pulse); tests script their own.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// One client of the audio system. A field whose query failed holds its
// "unknown" value: 0 for the numbers, empty for the texts.
struct AudioProcess {
  // 1 while the client is capturing audio input from a microphone; any other
  // value means it is not.
  std::uint32_t runningInput = 0;
  // The process id the client gave; a sandboxed client gives the one it has
  // inside its sandbox.
  std::int32_t pid = 0;
  // The process id the audio system itself saw at the client's connection,
  // which the client cannot choose; 0 when the audio system has none.
  std::int32_t socketPid = 0;
  // The audio system's own identifier for the client's application, which
  // it verified itself (a sandboxed application's id).
  std::string verifiedAppId;
  // What the client says of itself: the identifier and the name of its
  // application, and the file name of its program.
  std::string announcedId;
  std::string announcedName;
  std::string binary;
};

class AudioClients {
 public:
  AudioClients() = default;
  AudioClients(const AudioClients&) = delete;
  AudioClients& operator=(const AudioClients&) = delete;
  virtual ~AudioClients() = default;

  // The clients at this moment, asked afresh, in the audio system's order.
  // Empty when the audio system cannot be reached or a query fails: failures
  // are not reported. Blocks while the audio system answers, for a bounded
  // time. Call from one thread at a time (vantro-calls: the main thread).
  virtual std::vector<AudioProcess> processes() = 0;
};

// The sound server that the process environment names, through the
// PulseAudio client library. One connection, made by the first call to
// processes() and kept; when it is lost, the next call makes a new one. Every
// request waits at most 5 seconds. The connection announces application.id =
// the host's bundle identifier + ".calls".
//
// `onChange` runs on the connection's own thread whenever the server reports
// that a recording stream appeared, changed or went away, and when the
// connection is lost; it must return quickly and must not call into the
// returned object. Destroying the object closes the connection; once the
// destructor has returned `onChange` is not running and never runs again.
std::unique_ptr<AudioClients> makePulseAudioClients(std::function<void()> onChange);
