#include "calendar/bounded_call.h"

#include <algorithm>

struct BoundedCalls::Call {
  std::shared_ptr<State> state;
  GCancellable* cancellable;
  GSource* timer;
  Finish finish;
  bool cancelledAtLimit = false;
};

namespace {

// Rounded up, so that a timer in GLib's whole milliseconds does not end a
// call before its limit.
guint millisecondsUntil(std::chrono::steady_clock::time_point when) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(when - std::chrono::steady_clock::now());
  return static_cast<guint>(std::clamp<std::int64_t>(left.count(), 0, G_MAXINT));
}

}  // namespace

BoundedCalls::~BoundedCalls() { state_->abandoned = true; }

void BoundedCalls::start(const AsyncStart& start, Clock::time_point limit, Finish finish) {
  // Owned by the operation until its callback; one whose callback never
  // comes (see wait) is left to the end of the process.
  auto* call = new Call{state_, g_cancellable_new(), g_timeout_source_new(millisecondsUntil(limit)), std::move(finish)};
  g_source_set_callback(call->timer, limitPassed, call, nullptr);
  g_source_attach(call->timer, g_main_context_default());
  ++state_->pending;
  start(call->cancellable, completed, call);
}

gboolean BoundedCalls::limitPassed(gpointer data) {
  Call* call = static_cast<Call*>(data);
  call->cancelledAtLimit = true;
  g_cancellable_cancel(call->cancellable);
  return G_SOURCE_REMOVE;
}

void BoundedCalls::completed(GObject*, GAsyncResult* result, gpointer data) {
  Call* call = static_cast<Call*>(data);
  g_source_destroy(call->timer);
  g_source_unref(call->timer);
  --call->state->pending;
  if (!call->state->abandoned) call->finish(result, call->cancelledAtLimit);
  g_object_unref(call->cancellable);
  delete call;
}

void BoundedCalls::wait(Clock::time_point giveUp) {
  GSource* deadline = g_timeout_source_new(millisecondsUntil(giveUp));
  bool passed = false;
  g_source_set_callback(
      deadline,
      [](gpointer flag) {
        *static_cast<bool*>(flag) = true;
        return G_SOURCE_REMOVE;
      },
      &passed, nullptr);
  g_source_attach(deadline, g_main_context_default());
  while (state_->pending > 0 && !passed) g_main_context_iteration(g_main_context_default(), TRUE);
  g_source_destroy(deadline);
  g_source_unref(deadline);
}
