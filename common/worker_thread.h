// Threads that leave the termination signals to the main thread.
//
// The kernel hands a signal sent to the process to any thread that does not
// block it, and runs the handler on that thread. A program that handles
// SIGTERM, SIGINT or SIGHUP wants them on its main thread: under
// ThreadSanitizer a signal handed to a thread that sits in a system call
// (the standard input watcher, in read(2) for a whole run) waits until that
// thread next enters the sanitizer's runtime, possibly for ever. So every
// thread a program starts blocks them from its first instruction on, by
// inheriting the mask of the thread that starts it.
#pragma once

#include <signal.h>

#include <thread>
#include <utility>

// Blocks the termination signals in the calling thread while it lives, then
// restores the thread's mask as it was. Such a signal that arrives meanwhile
// is kept pending by the kernel and taken once it ends (or by a thread that
// does not block it).
class TerminationSignalsBlocked {
 public:
  TerminationSignalsBlocked();
  ~TerminationSignalsBlocked();
  TerminationSignalsBlocked(const TerminationSignalsBlocked&) = delete;
  TerminationSignalsBlocked& operator=(const TerminationSignalsBlocked&) = delete;

 private:
  sigset_t previous_;
};

// std::thread(body), with the termination signals blocked in the new thread
// and the caller's own mask unchanged. Any thread; throws what std::thread
// throws.
template <class Body>
std::thread startWorkerThread(Body&& body) {
  const TerminationSignalsBlocked blocked;
  return std::thread(std::forward<Body>(body));
}
