// The event loop on GLib's default main context.
#include <glib.h>

#include <vector>

#include "pdf/event_loop.h"

namespace {

class GlibEventLoop final : public EventLoop {
 public:
  GlibEventLoop() : loop_(g_main_loop_new(nullptr, FALSE)) {}
  ~GlibEventLoop() override {
    dropTimers();
    g_main_loop_unref(loop_);
  }
  GlibEventLoop(const GlibEventLoop&) = delete;
  GlibEventLoop& operator=(const GlibEventLoop&) = delete;

  void run() override { g_main_loop_run(loop_); }

  void quit() override {
    dropTimers();
    g_main_loop_quit(loop_);
  }

  void after(std::chrono::milliseconds delay, std::function<void()> callback) override {
    timers_.push_back(g_timeout_add_full(G_PRIORITY_DEFAULT, static_cast<guint>(delay.count()), fire,
                                         new std::function<void()>(std::move(callback)), forget));
  }

 private:
  static gboolean fire(gpointer data) {
    (*static_cast<std::function<void()>*>(data))();
    return G_SOURCE_REMOVE;
  }
  static void forget(gpointer data) { delete static_cast<std::function<void()>*>(data); }

  // A timer that has fired is gone already; removing its id again is harmless
  // only if we look it up first.
  void dropTimers() {
    for (const guint id : timers_) {
      if (GSource* source = g_main_context_find_source_by_id(nullptr, id)) g_source_destroy(source);
    }
    timers_.clear();
  }

  GMainLoop* loop_;
  std::vector<guint> timers_;
};

}  // namespace

std::unique_ptr<EventLoop> makeGlibEventLoop() { return std::make_unique<GlibEventLoop>(); }
