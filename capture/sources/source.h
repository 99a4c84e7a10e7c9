// The common interface of the capture sources: each fills one sample ring
// with mono samples at the session rate.
#pragma once

class Source {
 public:
  virtual ~Source() = default;

  // Begins delivering samples into the source's ring, from the source's own
  // thread. Throws CaptureError or PlatformError when capture cannot begin;
  // the source is then dropped without stop(). Called once, from the
  // session's main thread.
  virtual void start() = 0;

  // After a failed start(): whether the source goes on by itself, waiting
  // for its device to appear (a live side with no device yet). The session
  // then keeps it, and stops it with the others.
  virtual bool awaitsDevice() const { return false; }

  // Stops delivering and releases the capture resources. Never fails; for a
  // replay it is only a request that the replay thread honours shortly.
  // Called once after a successful start(), from the session's main thread.
  virtual void stop() = 0;
};
