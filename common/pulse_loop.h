// A connection to the sound server through the PulseAudio client library
// (which PipeWire desktops serve through pipewire-pulse), on a threaded main
// loop of its own. Every callback of the connection runs on the loop's
// thread with the loop's lock held; the owner takes the lock (PulseLock)
// around everything it asks of the connection.
//
// Threads: the constructor, connect() and the destructor run on the owner's
// thread, never on the loop's; waitUntil() and complete() with the lock held.
#pragma once

#include <pulse/pulseaudio.h>

#include <functional>

// How long any wait for the server lasts at most: a server that hangs must
// not hang the program.
inline constexpr pa_usec_t kPulseRequestTimeout = 5 * PA_USEC_PER_SEC;

// Holds a loop's lock for a scope. The lock is recursive.
class PulseLock {
 public:
  explicit PulseLock(pa_threaded_mainloop* loop) : loop_(loop) { pa_threaded_mainloop_lock(loop_); }
  ~PulseLock() { pa_threaded_mainloop_unlock(loop_); }
  PulseLock(const PulseLock&) = delete;
  PulseLock& operator=(const PulseLock&) = delete;

 private:
  pa_threaded_mainloop* loop_;
};

class PulseLoop {
 public:
  // The connection announces application.name `name` and application.id =
  // the host's bundle identifier followed by `idSuffix`, and no media role,
  // so the server neither ducks nor corks other streams for it. `onLost`
  // runs at most once, on the loop's thread, when a connection that was
  // ready fails; it gets the server's error number.
  PulseLoop(const char* name, const char* idSuffix, std::function<void(int error)> onLost);
  // Closes the connection and joins the loop's thread; no callback runs
  // after it. Streams of the connection must be gone first.
  ~PulseLoop();
  PulseLoop(const PulseLoop&) = delete;
  PulseLoop& operator=(const PulseLoop&) = delete;

  // Starts the loop and connects, waiting at most kPulseRequestTimeout.
  // 0 once ready, else the server's error number (PA_ERR_*). Never starts
  // a server of its own: the desktop runs one, or there is none. Once.
  int connect();

  pa_threaded_mainloop* loop() const { return loop_; }
  pa_context* context() const { return context_; }

  // The server's error number for the last failed call, never 0.
  int lastError() const;

  // With the lock held: waits until `done()` holds, for at most
  // kPulseRequestTimeout. False when the time ran out.
  template <class Done>
  bool waitUntil(Done done);

  enum class Outcome { done, failed, timedOut };
  // With the lock held: waits for `operation` (null when it could not be
  // sent) to finish, cancels it when the time runs out, and releases it.
  Outcome complete(pa_operation* operation);

 private:
  static void onState(pa_context* context, void* self);

  const std::function<void(int)> onLost_;
  pa_threaded_mainloop* loop_ = nullptr;
  pa_context* context_ = nullptr;
  bool ready_ = false;  // under the loop's lock
  bool lost_ = false;   // under the loop's lock
};

template <class Done>
bool PulseLoop::waitUntil(Done done) {
  struct Timer {
    pa_threaded_mainloop* loop;
    bool expired = false;
  } timer{loop_};
  pa_time_event* event = pa_context_rttime_new(
      context_, pa_rtclock_now() + kPulseRequestTimeout,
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
