// The main loop that every callback of a conversion arrives through: its
// one timer, the termination signals, and work handed to a worker thread.
// The real loop is GLib's main context (where WebKitGTK delivers its
// signals); tests use a scripted loop whose clock moves only when nothing
// is left to do before the next scripted event.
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

  // Makes run() return once the current callback returns, and drops every
  // callback still due (timers, signals, background results). Main thread
  // only.
  virtual void quit() = 0;

  // Calls `callback` once on the loop's thread, `delay` from now. Main
  // thread only; the timer cannot be cancelled.
  virtual void after(std::chrono::milliseconds delay, std::function<void()> callback) = 0;

  // From now on calls `callback` on the loop's thread with the signal's
  // number when the process gets SIGTERM, SIGINT or SIGHUP, which then no
  // longer end it by themselves. Main thread only; call once, before run().
  virtual void onTerminationSignal(std::function<void(int signalNumber)> callback) = 0;

  // Runs `work` on a thread of its own; the function it returns is then
  // called on the loop's thread, unless quit() came first. `work` must share
  // nothing with the loop's thread but what it owns. A job that is still
  // running when the process ends is abandoned: the process must then end
  // with std::_Exit, so that no static object is destroyed under it. Main
  // thread only.
  virtual void inBackground(std::function<std::function<void()>()> work) = 0;
};

// GLib's default main context, where WebKitGTK and GTK deliver their signals.
std::unique_ptr<EventLoop> makeGlibEventLoop();
