// The main loop that every callback of a conversion arrives through, with
// its one timer. The real loop is GLib's main context (where WebKitGTK
// delivers its signals); tests use a scripted loop whose clock moves only
// when nothing is left to do before the next scripted event.
#pragma once

#include <chrono>
#include <functional>
#include <memory>

class EventLoop {
 public:
  virtual ~EventLoop() = default;

  // Dispatches callbacks on the calling thread (the main thread) until
  // quit() is called from one of them. Call once.
  virtual void run() = 0;

  // Makes run() return once the current callback returns. Main thread only.
  virtual void quit() = 0;

  // Calls `callback` once on the loop's thread, `delay` from now. Main
  // thread only; the timer cannot be cancelled and is dropped by quit().
  virtual void after(std::chrono::milliseconds delay, std::function<void()> callback) = 0;
};

// GLib's default main context, where WebKitGTK and GTK deliver their signals.
std::unique_ptr<EventLoop> makeGlibEventLoop();
