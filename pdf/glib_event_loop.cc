// The event loop on GLib's default main context.
#include <glib-unix.h>
#include <glib.h>
#include <signal.h>

#include <memory>
#include <vector>

#include "common/worker_thread.h"
#include "pdf/event_loop.h"

namespace {

class GlibEventLoop final : public EventLoop {
 public:
  GlibEventLoop() : loop_(g_main_loop_new(nullptr, FALSE)) {}
  ~GlibEventLoop() override {
    dropSources();
    g_main_loop_unref(loop_);
  }
  GlibEventLoop(const GlibEventLoop&) = delete;
  GlibEventLoop& operator=(const GlibEventLoop&) = delete;

  void run() override { g_main_loop_run(loop_); }

  void quit() override {
    dropSources();
    g_main_loop_quit(loop_);
  }

  void after(std::chrono::milliseconds delay, std::function<void()> callback) override {
    sources_.push_back(g_timeout_add_full(G_PRIORITY_DEFAULT, static_cast<guint>(delay.count()), fireOnce,
                                          new std::function<void()>(std::move(callback)), forget));
  }

  void onTerminationSignal(std::function<void(int)> callback) override {
    onSignal_ = std::move(callback);
    for (const int signalNumber : {SIGTERM, SIGINT, SIGHUP}) {
      signals_.push_back({this, signalNumber});
    }
    for (auto& watch : signals_) sources_.push_back(g_unix_signal_add(watch.signalNumber, signalled, &watch));
  }

  // The worker hands its result to the main context as an idle callback;
  // `alive_` (read and written on the main thread only) tells it whether
  // the loop still wants it. It leaves the termination signals to the main
  // thread, whose loop watches for them.
  void inBackground(std::function<std::function<void()>()> work) override {
    startWorkerThread([work = std::move(work), alive = alive_]() mutable {
      auto* done = new Completion{alive, work()};
      g_idle_add_full(
          G_PRIORITY_DEFAULT,
          [](gpointer data) {
            auto& completion = *static_cast<Completion*>(data);
            if (*completion.alive) completion.callback();
            return G_SOURCE_REMOVE;
          },
          done, [](gpointer data) { delete static_cast<Completion*>(data); });
    }).detach();
  }

 private:
  struct SignalWatch {
    GlibEventLoop* loop;
    int signalNumber;
  };
  struct Completion {
    std::shared_ptr<bool> alive;
    std::function<void()> callback;
  };

  static gboolean fireOnce(gpointer data) {
    (*static_cast<std::function<void()>*>(data))();
    return G_SOURCE_REMOVE;
  }
  static void forget(gpointer data) { delete static_cast<std::function<void()>*>(data); }
  static gboolean signalled(gpointer data) {
    const auto& watch = *static_cast<SignalWatch*>(data);
    watch.loop->onSignal_(watch.signalNumber);
    return G_SOURCE_CONTINUE;
  }

  // A timer that has fired is gone already; removing its id again is
  // harmless only if we look it up first.
  void dropSources() {
    *alive_ = false;
    for (const guint id : sources_) {
      if (GSource* source = g_main_context_find_source_by_id(nullptr, id)) g_source_destroy(source);
    }
    sources_.clear();
  }

  GMainLoop* loop_;
  std::vector<guint> sources_;
  std::vector<SignalWatch> signals_;
  std::function<void(int)> onSignal_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace

std::unique_ptr<EventLoop> makeGlibEventLoop() { return std::make_unique<GlibEventLoop>(); }
